/*
 * Wraps single i2c transfers so that callers see a value or 0 on success and -1 on failure. The
 * register and multiplexer functions zero a HwI2cData, pass it to faroxI2cTransfer and reduce its
 * three results to those two. A failed transfer (-1) also leaves a message here, while a missing
 * bus or slave (-2) returns -1 without one.
 */
#include "FaroxHw.h"

#include <cstdio>
#include <cstring>

#include "cm/CmFuncTrace.h"
#include "hw/HwI2c.h"
#include "ulog/ULog.h"

namespace {

// One transfer on its own opening of the bus: 0, -1 when it failed, -2
// when the bus or the slave could not be had.
int faroxI2cTransfer(uint8_t slave, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  HwI2cOnceResult rc = hwI2cOnce(slave, readWrite, command, size, data);
  // The two failures stay apart only so that the callers can choose whether to print their own
  // message.
  return rc == HW_I2C_ONCE_OK ? 0 : rc == HW_I2C_ONCE_NO_DEVICE ? -2 : -1;
}

}  // namespace

// Stands apart from the rest: the transfers below do not use the descriptor it returns.
int I2cOpenDevice() { return hwI2cOpenDevice(); }

int I2cSelectTempPointer(uint8_t reg) {
  CmFuncTrace trace("I2cSelectTempPointer", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  // The register number goes out in the command argument of a plain byte write, so data stays
  // zero.
  int rc = faroxI2cTransfer(FAROX_I2C_TEMP, HW_I2C_WRITE, reg, HW_I2C_BYTE, &data);
  if (rc == -1) fprintf(stderr, "Warning - Select Pointer failed\n");
  // A pointer that did not reach the sensor would make the next word read
  // come from whatever register it pointed at before.
  return rc == 0 ? 0 : -1;
}

int I2cReadWord(uint8_t slave, uint8_t reg) {
  CmFuncTrace trace("I2cReadWord", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  int rc = faroxI2cTransfer(slave, HW_I2C_READ, reg, HW_I2C_WORD_DATA, &data);
  if (rc == -1) fprintf(stderr, "Error: Read Word failed\n");
  // Widening to int keeps a valid 0xFFFF (65535) distinct from the failure value -1.
  return rc == 0 ? int(data.word) : -1;
}

int I2cWriteWord(uint8_t slave, uint8_t reg, uint16_t value) {
  CmFuncTrace trace("I2cWriteWord", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  // Set after the memset, which would otherwise wipe the value to be written.
  data.word = value;
  int rc = faroxI2cTransfer(slave, HW_I2C_WRITE, reg, HW_I2C_WORD_DATA, &data);
  if (rc == -1) fprintf(stderr, "Error: Write Word failed\n");
  return rc == 0 ? 0 : -1;
}

int I2cReadByte(uint8_t slave, uint8_t reg) {
  CmFuncTrace trace("I2cReadByte", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  int rc = faroxI2cTransfer(slave, HW_I2C_READ, reg, HW_I2C_BYTE_DATA, &data);
  if (rc == -1) fprintf(stderr, "Error: Read failed\n");
  // As with words, a valid 0xFF comes back as 255 and cannot be mistaken for -1.
  return rc == 0 ? int(data.byte) : -1;
}

int I2cWriteByte(uint8_t slave, uint8_t reg, uint8_t value) {
  CmFuncTrace trace("I2cWriteByte", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  data.byte = value;
  int rc = faroxI2cTransfer(slave, HW_I2C_WRITE, reg, HW_I2C_BYTE_DATA, &data);
  if (rc == -1) fprintf(stderr, "Error: Write failed\n");
  return rc == 0 ? 0 : -1;
}

int I2cSelectMux(uint8_t channel) {
  CmFuncTrace trace("I2cSelectMux", __FILE__, __LINE__);
  HwI2cData data;
  memset(&data, 0, sizeof data);
  // The channel takes the place of the command byte, as the register does in I2cSelectTempPointer;
  // the caller passes the value exactly as the multiplexer expects it.
  int rc = faroxI2cTransfer(FAROX_I2C_MUX, HW_I2C_WRITE, channel, HW_I2C_BYTE, &data);
  if (rc == -1) ULOG(ULOG_MIN, ULOG_CAT_APP, "Warning - Select failed");
  return rc == 0 ? 0 : -1;
}
