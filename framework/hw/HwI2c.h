// i2c transfers: open the bus, set the device address, one SMBus transfer,
// close.  On a board the bus is /dev/i2c-0 (i2c-dev); under KVR_ROOT, or
// with the in-memory register space of a test, it is the simulated board's
// scripted i2c model (HwSimBoard.h), whose devices answer in this process
// and whose every operation is recorded in /sim/board.jsonl.  Under
// KVR_ROOT without /sim/board.ini there is no model: the bus is absent.
#pragma once

#include <cstdint>

constexpr uint8_t HW_I2C_WRITE = 0;
constexpr uint8_t HW_I2C_READ = 1;
constexpr uint32_t HW_I2C_BYTE = 1;       // send or receive one byte (command = the byte sent)
constexpr uint32_t HW_I2C_BYTE_DATA = 2;  // a byte at a register
constexpr uint32_t HW_I2C_WORD_DATA = 3;  // a 16-bit word at a register, first byte low

union HwI2cData {
  uint8_t byte;
  uint16_t word;
  uint8_t block[34];
};

// The bus descriptor, or -1 with the reason in genErrText.
int hwI2cOpen();
// The device address for the transfers of fd: 0, or the negative error
// number.  force: take the address even when a driver holds it.
int hwI2cSetAddr(int fd, uint8_t addr, int force);
// One SMBus transfer: 0, or -1 when the device did not answer.
int hwI2cSmbus(int fd, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data);
void hwI2cClose(int fd);

// What the blocks' i2c helpers do for each transfer: the bus opened ("Error:
// Could not open i2c device driver" at MIN when it cannot be), the device
// selected with force (the reason on standard error when it cannot be),
// one transfer, the bus closed again.
enum HwI2cOnceResult { HW_I2C_ONCE_OK = 0, HW_I2C_ONCE_NO_DEVICE = 1, HW_I2C_ONCE_FAILED = 2 };
int hwI2cOpenDevice();
int hwI2cSelect(int fd, uint8_t addr);
HwI2cOnceResult hwI2cOnce(uint8_t addr, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data);

// Tests: the i2c-dev back end on the board path /dev/i2c-0 even under
// KVR_ROOT (true), or the choice by the register back end again (false).
void hwI2cUseDevice(bool device);
