// The call-progress tone sets by country: the cadences of dial, ringback,
// busy and unobtainable tone that the DSP's call-progress detector uses,
// loaded into the DSP's call-progress slots.
#pragma once

#include <cstdint>

constexpr int CP_COUNTRY_NAME = 20;
constexpr int CP_CADENCES = 16;
// The slot the DSP keeps for a user-defined country.
constexpr uint16_t CP_USER_SLOT = 7;

struct CpCountry {
  uint16_t natCode;  // 0xFFFF marks the last row
  uint16_t cpIndex;  // the DSP call-progress slot of the set
  char name[CP_COUNTRY_NAME];
  uint16_t cadence[CP_CADENCES];  // four each: dial, ringback, busy, unobtainable
};

// The row of a national code: the first row with that code, else the last.
const CpCountry* cpCountryFind(uint16_t natCode);

// Sends the set of a national code into its slot.  0, or -1 on failure.
int8_t mm_cp_set_country_code_params(uint16_t natCode);
// Sends the preset sets, then the requested country's when it takes the
// user-defined slot; a failed set does not stop the others.
void mm_cp_load_country_tones(uint16_t natCode);
