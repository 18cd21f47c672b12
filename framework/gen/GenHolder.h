// Small element records used by the containers' own list and map
// instances: number holders and a string holder that owns its text.
#pragma once

#include <cstdint>

#include "gen/GenErr.h"

struct GenIntHolder {
  int32_t mVal = 0;
  GenIntHolder() = default;
  explicit GenIntHolder(int32_t v) : mVal(v) {}
  ~GenIntHolder() { genValClear(&mVal); }
};

struct GenUIntHolder {
  uint32_t mVal = 0;
  GenUIntHolder() = default;
  explicit GenUIntHolder(uint32_t v) : mVal(v) {}
  ~GenUIntHolder() { genValClear(&mVal); }
};

// Owns a text made with new[].  Value lists transfer it byte for byte, so it
// has no copy constructor of its own.
struct GenStrHolder {
  char* mStr = nullptr;
  GenStrHolder() = default;
  explicit GenStrHolder(char* text) : mStr(text) {}
  GenStrHolder(const GenStrHolder&) = delete;
  GenStrHolder& operator=(const GenStrHolder&) = delete;
  ~GenStrHolder() {
    delete[] mStr;
    mStr = nullptr;
  }
};
