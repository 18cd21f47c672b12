// The board's i2c devices as the block reaches them: each operation opens
// the bus, sets the device address (forced), makes one SMBus transfer and
// closes the bus again (framework board layer, hw/HwI2c.h).
#pragma once

#include <cstdint>

#include "hw/HwI2c.h"

constexpr uint8_t I2C_ADDR_MUX = 0x70;
constexpr uint8_t I2C_ADDR_TEMP = 0x49;
constexpr uint8_t I2C_ADDR_FAN = 0x1B;
constexpr uint8_t I2C_ADDR_FAN_CTRL = 0x40;

int i2cSmbusAccess(int fd, uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data);
// 0, or the negative error number after a line on standard error.
int i2cSetSlaveAddr(int fd, uint8_t addr, int force);
// The bus, or -1 after a MIN line.
int I2cOpenDevice();
int I2cSelectTempPointer(uint8_t reg);
// The word / byte read, or -1.
int I2cReadWord(uint8_t addr, uint8_t reg);
int I2cWriteWord(uint8_t addr, uint8_t reg, uint16_t value);
int I2cReadByte(uint8_t addr, uint8_t reg);
int I2cWriteByte(uint8_t addr, uint8_t reg, uint8_t value);
int I2cSelectMux(uint8_t channel);
