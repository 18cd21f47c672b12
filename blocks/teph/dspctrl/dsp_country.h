// The DSP's country value for the unit's country code, which nobody in the
// block asks for at run time.
#pragma once

#include <cstdint>

constexpr uint16_t DSP_COUNTRY_NONE = 0xffff;

// The DSP country value of the first table row for this country code (its
// low 8 bits), DSP_COUNTRY_NONE when none has it.
uint16_t get_country_code(uint32_t code);
