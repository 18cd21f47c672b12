// Tables and block steps shared by the DES sources.
//
// Inside, a block is two words big-endian: l holds bytes 0 to 3 (byte 0 in
// bits 24 to 31), r bytes 4 to 7, so bit 1 of the standard's numbering is
// the top bit of l.  A round key is two words: the 6-bit groups 1, 3, 5, 7
// of the 48 key bits in bits 31-26, 23-18, 15-10 and 7-2 of the first,
// groups 2, 4, 6, 8 at the same places in the second.  The expansion of a
// half then needs only two rotations: rotr(r, 1) lines up the inputs of
// S-boxes 1, 3, 5, 7 with the first word, rotl(r, 3) those of 2, 4, 6, 8
// with the second.
#pragma once

#include <array>
#include <cstdint>

#include "sec/SecDES.h"

namespace secdes {

// S-box i merged with the permutation P: entry v is P of S_i(v) in its
// output nibble.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;
extern const SpTable SP;
// Permuted choice 2 by 7-bit groups of C (tables 0-3) and D (4-7): both
// round-key words of the group's bits, the first in the top half.
using Pc2Table = std::array<std::array<uint64_t, 128>, 8>;
extern const Pc2Table PC2;
extern const std::array<unsigned char, 256> ODD_PARITY;
extern const unsigned char WEAK_KEYS[16][8];

// Swaps of bit groups between the halves that make the initial
// permutation; the final permutation runs them backwards.
inline void permOp(uint32_t& a, uint32_t& b, int n, uint32_t m) {
  uint32_t t = ((a >> n) ^ b) & m;
  b ^= t;
  a ^= t << n;
}

inline void initialPerm(uint32_t& l, uint32_t& r) {
  permOp(l, r, 4, 0x0f0f0f0f);
  permOp(l, r, 16, 0x0000ffff);
  permOp(r, l, 2, 0x33333333);
  permOp(r, l, 8, 0x00ff00ff);
  permOp(l, r, 1, 0x55555555);
}

inline void finalPerm(uint32_t& l, uint32_t& r) {
  permOp(l, r, 1, 0x55555555);
  permOp(r, l, 8, 0x00ff00ff);
  permOp(r, l, 2, 0x33333333);
  permOp(l, r, 16, 0x0000ffff);
  permOp(l, r, 4, 0x0f0f0f0f);
}

// The 16 rounds and the exchange on a permuted block (l, r).
void rounds(uint32_t& l, uint32_t& r, const SecDESKeySchedule& ks, int enc);

inline uint32_t load(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store(uint32_t w, unsigned char* p) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

}  // namespace secdes
