// The scripted i2c model of the simulated board: the multiplexer at 0x70,
// the temperature sensor at 0x49 behind channel 2 (or another channel, or
// on the bus itself), the two fan controllers at 0x1B behind channels 4
// and 8, and the device at 0x40.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "hw/HwSimPriv.h"
#include "ucfg/UCfg.h"

namespace {

int hwSimDevOf(uint8_t addr) {
  switch (addr) {
    case HW_SIM_ADDR_MUX:
      return HW_SIM_DEV_MUX;
    case HW_SIM_ADDR_TEMP:
      return HW_SIM_DEV_TEMP;
    case HW_SIM_ADDR_FAN:
      return HW_SIM_DEV_FAN;
    case HW_SIM_ADDR_CTRL:
      return HW_SIM_DEV_CTRL;
    default:
      return -1;
  }
}

// The fan controller the multiplexer connects, or -1.
int hwSimFanCtrl(const HwSimI2c& i2c) {
  // The channel byte is compared whole, so 4 or 8 connects a controller and 12 connects neither.
  if (i2c.muxChannel == 4) return 0;
  if (i2c.muxChannel == 8) return 1;
  return -1;
}

// A device that answers this transfer (its address on the bus, behind the
// multiplexer where it sits, and no fault left to play).
bool hwSimAnswers(HwSimI2c& i2c, int dev) {
  if (dev < 0) return false;
  if (dev == HW_SIM_DEV_TEMP && i2c.tempChannel != 0 && i2c.muxChannel != i2c.tempChannel) return false;
  if (dev == HW_SIM_DEV_FAN && hwSimFanCtrl(i2c) < 0) return false;
  // Counted once the device is reachable, refused transfers included. A positive nack is used up
  // one refusal at a time, so 2 refuses two transfers and lets the third through; a negative one
  // keeps refusing.
  ++i2c.transfers[dev];
  if (i2c.nack[dev] != 0) {
    if (i2c.nack[dev] > 0) --i2c.nack[dev];
    return false;
  }
  return true;
}

// Needs a connected controller: hwSimAnswers has already turned away the case where ctrl would be
// -1 and no valid index.
int hwSimFanTransfer(HwSimI2c& i2c, uint8_t readWrite, uint8_t reg, uint32_t size, HwI2cData* data) {
  int ctrl = hwSimFanCtrl(i2c);
  if (size != HW_I2C_BYTE_DATA || reg > 7) return -1;
  uint8_t* regs = i2c.fanReg[ctrl];
  if (readWrite == HW_I2C_READ) {
    if (reg <= 1) {
      // Registers 0 and 1 give a fan's speed in steps of 50 rpm, capped at 255: 5000 rpm reads 100
      // and 2000 reads 40. Register 6 chooses which of the two speeds applies, and controller 1
      // uses entries 2 and 3.
      bool high = regs[6] == HW_SIM_FAN_HIGH;
      uint16_t rpm = high ? i2c.fanHighRpm[ctrl * 2 + reg] : i2c.fanLowRpm[ctrl * 2 + reg];
      data->byte = uint8_t(rpm / 50 > 255 ? 255 : rpm / 50);
    } else {
      data->byte = regs[reg];
    }
    return 0;
  }
  if (reg <= 1) return 0;  // speeds are measured, not set
  regs[reg] = data->byte;
  if (reg == 6) {
    char buf[96];
    snprintf(buf, sizeof buf, "{\"event\":\"fanSpeed\",\"ctrl\":%d,\"value\":%u}", ctrl, data->byte);
    hwSimBoardRecord(buf);
  }
  return 0;
}

const char* hwSimOpName(uint8_t readWrite, uint32_t size) {
  bool read = readWrite == HW_I2C_READ;
  switch (size) {
    case HW_I2C_BYTE:
      return read ? "receive-byte" : "send-byte";
    case HW_I2C_BYTE_DATA:
      return read ? "read-byte" : "write-byte";
    case HW_I2C_WORD_DATA:
      return read ? "read-word" : "write-word";
    default:
      return read ? "read" : "write";
  }
}

void hwSimRecordOp(const char* op) {
  char buf[64];
  snprintf(buf, sizeof buf, "{\"event\":\"i2c\",\"op\":\"%s\"}", op);
  hwSimBoardRecord(buf);
}

// A transfer as the bus saw it: for a send-byte the byte is its command.
void hwSimRecordTransfer(uint8_t addr, uint8_t readWrite, uint8_t command, uint32_t size, const HwI2cData* data,
                         bool ok) {
  // The command byte serves as the value unless the transfer carries data of its own; a
  // receive-byte shows what is in the data buffer after serving.
  unsigned value = command;
  if (data != nullptr && size == HW_I2C_WORD_DATA) value = data->word;
  if (data != nullptr && size == HW_I2C_BYTE_DATA) value = data->byte;
  if (data != nullptr && size == HW_I2C_BYTE && readWrite == HW_I2C_READ) value = data->byte;
  bool word = size == HW_I2C_WORD_DATA;
  char buf[160];
  snprintf(buf, sizeof buf,
           "{\"event\":\"i2c\",\"op\":\"%s\",\"addr\":\"0x%02X\",\"cmd\":\"0x%02X\",\"value\":\"0x%0*X\","
           "\"ok\":%s}",
           hwSimOpName(readWrite, size), addr, command, word ? 4 : 2, value, ok ? "true" : "false");
  hwSimBoardRecord(buf);
}

}  // namespace

int hwSimDevByName(const std::string& name) {
  if (name == "mux") return HW_SIM_DEV_MUX;
  if (name == "temp") return HW_SIM_DEV_TEMP;
  if (name == "fan") return HW_SIM_DEV_FAN;
  if (name == "0x40") return HW_SIM_DEV_CTRL;
  return -1;
}

// Base 0 also takes a leading 0 as octal, so 010 is 8. Text after a number is ignored (12x gives
// 12), and a value that does not start with a number gives the fallback.
long hwSimIniNumber(const std::string& iniPath, const char* section, const char* key, long fallback) {
  char buf[32] = "";
  if (!uCfgGetStr(iniPath.c_str(), section, key, buf, sizeof buf, 0, " \t")) return fallback;
  char* end = nullptr;
  long v = strtol(buf, &end, 0);
  return end == buf ? fallback : v;
}

void hwSimI2cInit(HwSimI2c* i2c, const std::string& iniPath) {
  // Also zeroes the selected address and the transfer counts, and relies on HwSimI2c being plain
  // data.
  memset(i2c, 0, sizeof *i2c);
  i2c->temp = int8_t(hwSimIniNumber(iniPath, "I2C", "TEMP", 35));
  i2c->tempFrac = uint8_t(hwSimIniNumber(iniPath, "I2C", "TEMP_FRAC", 0));
  i2c->tempChannel = uint8_t(hwSimIniNumber(iniPath, "I2C", "TEMP_CHANNEL", 2));
  i2c->muxChannel = uint8_t(hwSimIniNumber(iniPath, "I2C", "MUX_CHANNEL", 0));
  i2c->failSelect = int32_t(hwSimIniNumber(iniPath, "I2C", "FAIL_SELECT", 0));
  long low = hwSimIniNumber(iniPath, "I2C", "FAN_LOW", 2000);
  long high = hwSimIniNumber(iniPath, "I2C", "FAN_HIGH", 5000);
  for (int f = 0; f < 4; ++f) {
    i2c->fanLowRpm[f] = uint16_t(low);
    i2c->fanHighRpm[f] = uint16_t(high);
  }
  // Both controllers start at the high setting, so with the default FAN_HIGH their speed registers
  // read 100.
  for (auto& regs : i2c->fanReg) regs[6] = HW_SIM_FAN_HIGH;
  i2c->nack[HW_SIM_DEV_MUX] = int32_t(hwSimIniNumber(iniPath, "I2C", "NACK_MUX", 0));
  i2c->nack[HW_SIM_DEV_TEMP] = int32_t(hwSimIniNumber(iniPath, "I2C", "NACK_TEMP", 0));
  i2c->nack[HW_SIM_DEV_FAN] = int32_t(hwSimIniNumber(iniPath, "I2C", "NACK_FAN", 0));
  i2c->nack[HW_SIM_DEV_CTRL] = int32_t(hwSimIniNumber(iniPath, "I2C", "NACK_0x40", 0));
}

bool hwSimI2cOpen() {
  // A test's in-memory board needs no description; a sandboxed unit's does.
  struct stat st;
  if (!hwMemInMemory() && stat(genBoardPathStr(HW_SIM_INI_FILE).c_str(), &st) != 0) {
    genErrSet("/dev/i2c-0: no i2c model (%s missing)", HW_SIM_INI_FILE);
    errno = ENOENT;
    return false;
  }
  // Comes after the check, so an open that fails there installs no board and records nothing.
  hwSimBoardInstall();
  hwSimRecordOp("open");
  return true;
}

void hwSimI2cClose() { hwSimRecordOp("close"); }

// Selects the device for the transfers that follow. failSelect works like nack: a positive count
// fails that many selects, a negative one fails them all. A failed select returns -EIO and leaves
// the earlier address in force.
int hwSimI2cAddress(uint8_t addr) {
  hwSimBoardPoll();
  HwSimI2c& i2c = hwSimBoard()->i2c;
  bool fail = i2c.failSelect != 0;
  if (i2c.failSelect > 0) --i2c.failSelect;
  char buf[96];
  snprintf(buf, sizeof buf, "{\"event\":\"i2c\",\"op\":\"select\",\"addr\":\"0x%02X\",\"ok\":%s}", addr,
           fail ? "false" : "true");
  hwSimBoardRecord(buf);
  if (fail) return -EIO;
  i2c.address = addr;
  return 0;
}

// Serves first, so that the record can show the byte or word a read brought back; failed transfers
// are recorded too.
int hwSimI2cTransfer(uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  int rc = hwSimI2cServe(readWrite, command, size, data);
  hwSimRecordTransfer(hwSimBoard()->i2c.address, readWrite, command, size, data, rc == 0);
  return rc;
}

int hwSimI2cServe(uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  hwSimBoardPoll();
  HwSimI2c& i2c = hwSimBoard()->i2c;
  int dev = hwSimDevOf(i2c.address);
  // The pointer is tested first, so a call without a buffer neither counts as a transfer nor uses
  // up a nack.
  if (data == nullptr || !hwSimAnswers(i2c, dev)) {
    errno = ENXIO;
    return -1;
  }
  switch (dev) {
    case HW_SIM_DEV_MUX:
      if (size != HW_I2C_BYTE) return -1;
      // The channel travels as the command byte of a send-byte, so a write does not look at the
      // contents of data.
      if (readWrite == HW_I2C_WRITE)
        i2c.muxChannel = command;
      else
        data->byte = i2c.muxChannel;
      return 0;
    case HW_SIM_DEV_TEMP:
      if (readWrite == HW_I2C_WRITE && size == HW_I2C_BYTE) return 0;  // register pointer
      if (readWrite != HW_I2C_READ || size != HW_I2C_WORD_DATA) return -1;
      // The uint8_t cast keeps a negative temperature from filling the high byte with ones: with a
      // fraction of 0x80, -5 gives 0x80FB and 35 gives 0x8023.
      data->word = uint16_t(uint8_t(i2c.temp) | i2c.tempFrac << 8);  // the first byte received is the degrees
      return 0;
    case HW_SIM_DEV_FAN:
      return hwSimFanTransfer(i2c, readWrite, command, size, data);
    // The device at 0x40 keeps register 0x12 alone: byte writes to other registers succeed without
    // effect, and reading them gives 0.
    default:
      if (size != HW_I2C_BYTE_DATA) return -1;
      if (readWrite == HW_I2C_WRITE && command == 0x12) {
        i2c.ctrlReg12 = data->byte;
        char buf[96];
        snprintf(buf, sizeof buf, "{\"event\":\"fanControllerDefault\",\"value\":\"0x%02X\"}", data->byte);
        hwSimBoardRecord(buf);
      } else if (readWrite == HW_I2C_READ) {
        data->byte = command == 0x12 ? i2c.ctrlReg12 : 0;
      }
      return 0;
  }
}
