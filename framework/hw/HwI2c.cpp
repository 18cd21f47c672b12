/*
 * Carries SMBus transfers either through the kernel's i2c-dev driver or into the in-process board
 * model. hwI2cOpen picks the back end, and later calls recognise the simulated one by its
 * descriptor value. The order is open, set address, transfer, close; hwI2cOnce runs all four for a
 * single transfer.
 */
#include "hw/HwI2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "ulog/ULog.h"

namespace {

// The simulated bus has one descriptor; no real descriptor can be this high.
constexpr int HW_I2C_SIM_FD = 0x7FFFFF00;

// Read only when the bus is opened; a descriptor already open keeps its back end.
bool hwI2cDeviceChosen = false;

}  // namespace

void hwI2cUseDevice(bool device) { hwI2cDeviceChosen = device; }

int hwI2cOpen() {
  if (!hwI2cDeviceChosen && hwSimActive()) return hwSimI2cOpen() ? HW_I2C_SIM_FD : -1;
  std::string path = genBoardPathStr("/dev/i2c-0");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) genErrSet("%s: %s", path.c_str(), strerror(errno));
  return fd;
}

int hwI2cSetAddr(int fd, uint8_t addr, int force) {
  if (fd == HW_I2C_SIM_FD) return hwSimI2cAddress(addr);
  if (ioctl(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, long(addr)) < 0) return -errno;
  return 0;
}

int hwI2cSmbus(int fd, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  if (fd == HW_I2C_SIM_FD) return hwSimI2cTransfer(readWrite, command, size, data);
  union i2c_smbus_data kernel;
  memset(&kernel, 0, sizeof kernel);
  // The caller's union and the kernel's are separate types, so both copies take the smaller size.
  // A write gets its value from this copy, a read returns through the one after the transfer.
  if (data != nullptr) memcpy(&kernel, data, sizeof kernel < sizeof *data ? sizeof kernel : sizeof *data);
  struct i2c_smbus_ioctl_data args;
  args.read_write = readWrite;
  args.command = command;
  args.size = size;
  args.data = &kernel;
  // On failure the caller's data stays as it was, because the copy back is not reached.
  if (ioctl(fd, I2C_SMBUS, &args) < 0) return -1;
  if (data != nullptr) memcpy(data, &kernel, sizeof kernel < sizeof *data ? sizeof kernel : sizeof *data);
  return 0;
}

void hwI2cClose(int fd) {
  if (fd == HW_I2C_SIM_FD)
    hwSimI2cClose();
  else if (fd >= 0)
    close(fd);
}

int hwI2cOpenDevice() {
  int fd = hwI2cOpen();
  if (fd < 0) ULOG(ULOG_MIN, ULOG_CAT_APP, "Error: Could not open i2c device driver");
  return fd;
}

int hwI2cSelect(int fd, uint8_t addr) {
  int rc = hwI2cSetAddr(fd, addr, 1);
  // strerror wants the positive number, so -EBUSY is turned back into EBUSY.
  if (rc < 0) fprintf(stderr, "Error: Could not set address to 0x%02x: %s\n", addr, strerror(-rc));
  return rc;
}

HwI2cOnceResult hwI2cOnce(uint8_t addr, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data) {
  int fd = hwI2cOpenDevice();
  if (fd < 0) return HW_I2C_ONCE_NO_DEVICE;
  // The bus is open by now, so this exit must close it too.
  if (hwI2cSelect(fd, addr) < 0) {
    hwI2cClose(fd);
    return HW_I2C_ONCE_NO_DEVICE;
  }
  int rc = hwI2cSmbus(fd, readWrite, command, size, data);
  hwI2cClose(fd);
  return rc == 0 ? HW_I2C_ONCE_OK : HW_I2C_ONCE_FAILED;
}
