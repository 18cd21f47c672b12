/*
 * Holds the simulation flag and passes the file calls straight on to the board layer's functions.
 */
#include "maltro.h"

#include "hw/HwMaltro.h"

uint8_t sensorSimActive = 0;

bool maltroUsable() { return hwMaltroUsable(); }

int maltroGetInt(const char* section, const char* key, int32_t* value) { return hwMaltroGetInt(section, key, value); }

int maltroSetInt(const char* section, const char* key, int32_t value) { return hwMaltroSetInt(section, key, value); }
