// Big-endian (network order) fields written into the byte images the block
// builds: DSP command bodies, IP and UDP headers.
#pragma once

#include <cstdint>

inline void tephPutBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

inline void tephPutBe32(uint8_t* p, uint32_t v) {
  tephPutBe16(p, uint16_t(v >> 16));
  tephPutBe16(p + 2, uint16_t(v));
}
