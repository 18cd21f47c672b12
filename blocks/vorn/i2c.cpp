/*
 * Gives the block its register-level i2c calls on top of the hardware layer. Most go through one
 * helper that performs a complete transfer and reduces its outcome to three codes, which each
 * caller turns into its own result and message. Nothing is held between calls, so a mux selection
 * and the access that depends on it are separate transfers.
 */
#include "i2c.h"

#include <cstdio>
#include <cstring>

#include "ulog/ULog.h"

namespace {

// One transfer on its own opening of the bus: 0, -1 when the device could
// not be reached, -2 when the transfer failed.
int i2cOnce(uint8_t addr, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  HwI2cOnceResult rc = hwI2cOnce(addr, readWrite, command, size, data);
  return rc == HW_I2C_ONCE_OK ? 0 : rc == HW_I2C_ONCE_NO_DEVICE ? -1 : -2;
}

}  // namespace

int i2cSmbusAccess(int fd, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  return hwI2cSmbus(fd, readWrite, command, size, data);
}

int i2cSetSlaveAddr(int fd, uint8_t addr, int force) {
  // The forced path returns the layer's result without a message; only the unforced one prints the
  // error.
  if (force) return hwI2cSelect(fd, addr);
  int rc = hwI2cSetAddr(fd, addr, force);
  if (rc < 0) fprintf(stderr, "Error: Could not set address to 0x%02x: %s\n", addr, strerror(-rc));
  return rc;
}

int I2cOpenDevice() { return hwI2cOpenDevice(); }

// The register number travels as the command byte, with no data byte after it. Only an unreachable
// device gives -1; a failed transfer is a warning and still returns 0.
int I2cSelectTempPointer(uint8_t reg) {
  HwI2cData data = {};
  int rc = i2cOnce(I2C_ADDR_TEMP, HW_I2C_WRITE, reg, HW_I2C_BYTE, &data);
  if (rc == -1) return -1;
  if (rc == -2) fprintf(stderr, "Warning - device select write failed\n");
  return 0;
}

int I2cReadWord(uint8_t addr, uint8_t reg) {
  HwI2cData data = {};
  if (i2cOnce(addr, HW_I2C_READ, reg, HW_I2C_WORD_DATA, &data) != 0) {
    fprintf(stderr, "Error: Read failed\n");
    return -1;
  }
  // A word is 0 to 65535, so it cannot be mistaken for the -1 of a failure.
  return data.word;
}

int I2cWriteWord(uint8_t addr, uint8_t reg, uint16_t value) {
  HwI2cData data = {};
  data.word = value;
  if (i2cOnce(addr, HW_I2C_WRITE, reg, HW_I2C_WORD_DATA, &data) != 0) {
    fprintf(stderr, "Error: Write failed\n");
    return -1;
  }
  return 0;
}

int I2cReadByte(uint8_t addr, uint8_t reg) {
  HwI2cData data = {};
  if (i2cOnce(addr, HW_I2C_READ, reg, HW_I2C_BYTE_DATA, &data) != 0) {
    fprintf(stderr, "Error: Read failed\n");
    return -1;
  }
  return data.byte;
}

int I2cWriteByte(uint8_t addr, uint8_t reg, uint8_t value) {
  HwI2cData data = {};
  data.byte = value;
  if (i2cOnce(addr, HW_I2C_WRITE, reg, HW_I2C_BYTE_DATA, &data) != 0) {
    fprintf(stderr, "Error: Write failed\n");
    return -1;
  }
  return 0;
}

// Unlike I2cSelectTempPointer, a failed transfer is an error here too, since the next access could
// reach the wrong device. An unreachable mux gives -1 without a log line from this function.
int I2cSelectMux(uint8_t channel) {
  HwI2cData data = {};
  int rc = i2cOnce(I2C_ADDR_MUX, HW_I2C_WRITE, channel, HW_I2C_BYTE, &data);
  if (rc == -2) ULOG(ULOG_MIN, ULOG_CAT_APP, "Warning - write failed");
  return rc == 0 ? 0 : -1;
}
