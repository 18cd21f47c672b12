// The block's i2c access through the board layer: every operation opens
// the bus, selects its slave with force, makes one SMBus transfer and
// closes the bus again, so no descriptor is held between calls.  The
// temperature reading uses the pointer selection and the word read; the
// other operations are there for the board's other devices.
#pragma once

#include <cstdint>

constexpr uint8_t FAROX_I2C_TEMP = 0x49;  // temperature sensor
constexpr uint8_t FAROX_I2C_MUX = 0x70;   // multiplexer

// The bus descriptor, or -1 with a MIN line.
int I2cOpenDevice();
// Points the sensor at a register: 0, or -1 when the bus cannot be opened,
// the slave not selected or the transfer failed.
int I2cSelectTempPointer(uint8_t reg);
// The word 0..65535 (first byte on the bus low), or -1.
int I2cReadWord(uint8_t slave, uint8_t reg);
// 0 or -1.
int I2cWriteWord(uint8_t slave, uint8_t reg, uint16_t value);
// The byte 0..255, or -1.
int I2cReadByte(uint8_t slave, uint8_t reg);
// 0 or -1.
int I2cWriteByte(uint8_t slave, uint8_t reg, uint8_t value);
// Switches the multiplexer to a channel: 0 or -1.
int I2cSelectMux(uint8_t channel);
