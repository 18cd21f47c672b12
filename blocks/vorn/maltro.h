// The sensor simulation file /tmp/MALTRO.ini: when it exists at bring-up,
// the board monitors read supply, temperature and fan values from it, and a
// fan speed setting writes the file instead of the fan controllers.
//
// The file's checks are the board layer's (hw/HwMaltro.h).
#pragma once

#include <cstdint>

// Set at bring-up: the file was there and usable then.
extern uint8_t sensorSimActive;

// Whether the file is there and usable now.
bool maltroUsable();
// A value of the file ("uCfgGetInt", separators " \t"); 1, or 0 when the
// file is unusable or has no such key.
int maltroGetInt(const char* section, const char* key, int32_t* value);
// Rewrites a value; 1/0.
int maltroSetInt(const char* section, const char* key, int32_t value);
