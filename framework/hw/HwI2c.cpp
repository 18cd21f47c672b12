#include "hw/HwI2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"

namespace {

// The simulated bus has one descriptor; no real descriptor can be this high.
constexpr int HW_I2C_SIM_FD = 0x7FFFFF00;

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
  if (data != nullptr) memcpy(&kernel, data, sizeof kernel < sizeof *data ? sizeof kernel : sizeof *data);
  struct i2c_smbus_ioctl_data args;
  args.read_write = readWrite;
  args.command = command;
  args.size = size;
  args.data = &kernel;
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
