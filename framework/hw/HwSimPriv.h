// Shared inside the simulated board's files.
#pragma once

#include <cstdint>
#include <string>

#include "hw/HwSimBoard.h"

// The device of a name in board.ini and board.ctl (mux, temp, fan, 0x40), or -1.
int hwSimDevByName(const std::string& name);
// The i2c model at power-on, from the [I2C] section of the ini file.
void hwSimI2cInit(HwSimI2c* i2c, const std::string& iniPath);
// A number of the ini file, decimal or 0x..; fallback when missing.
long hwSimIniNumber(const std::string& iniPath, const char* section, const char* key, long fallback);
// A transfer on the model, unrecorded: 0, or -1 when no device answers.
int hwSimI2cServe(uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data);
