// The country call-progress row a national code selects: from a
// user-defined table while one is loaded, else from the built-in table the
// call-progress commands send.
#pragma once

#include <cstdint>

#include "dspctrl/mm_country.h"

static_assert(sizeof(CpCountry) == 56, "a country row is 56 bytes");

// The row whose key matches, else the end row (key 0xFFFF).
const CpCountry* qevCountryRow(uint16_t key);
// Loads a user-defined table of rows ended by the key 0xFFFF (copied; a
// table without an end row within maxRows is refused, 0).  Null unloads
// it.  1 on success.
int qevCountryUserTableLoad(const CpCountry* rows, int maxRows);
