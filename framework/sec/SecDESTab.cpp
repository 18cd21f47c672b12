// The constant tables of DES, computed at compile time from the S-boxes
// and permutations of the standard.
#include <array>

#include "sec/SecDESPriv.h"

namespace {

// Each box is four rows of 16 nibbles stored one after the other; makeSP turns a 6-bit input into
// the row and column.
constexpr unsigned char SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bit numbers count from 1 at the most significant bit.
constexpr unsigned char P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 24 entries are all 28 or less and the last 24 all 29 or more, so groups 1 to 4 of a
// round key depend on C alone and groups 5 to 8 on D alone. Eight of the 56 bits are left out of
// each round key.
constexpr unsigned char PC2_BITS[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                        23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                        41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                        44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Output bit i, counted from the top, is input bit P[i]. For i = 0, P[0] = 16 tests x >> 16 and
// sets bit 31 of y.
constexpr uint32_t permuteP(uint32_t x) {
  uint32_t y = 0;
  for (int i = 0; i < 32; ++i)
    if ((x >> (32 - P[i])) & 1) y |= 1u << (31 - i);
  return y;
}

// P only moves bits, so permuting each box's nibble on its own and joining the results gives the
// same word as permuting all eight nibbles together. That is what lets the table hold S-box and
// permutation in one entry.
constexpr secdes::SpTable makeSP() {
  secdes::SpTable t{};
  for (int i = 0; i < 8; ++i)
    for (int v = 0; v < 64; ++v) {
      // The outer two of the six input bits choose the row, the inner four the column. For v = 27
      // (binary 011011) the row is 1 and the column 13, which in the first box gives 5.
      int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
      // The shift puts the nibble of box 0 in bits 31-28 and that of box 7 in bits 3-0, the places
      // P numbers from.
      t[i][v] = permuteP(uint32_t{SBOX[i][row * 16 + col]} << (28 - 4 * i));
    }
  return t;
}

// The two round-key words of a 56-bit C||D value (bit 1 in bit 55).
constexpr uint64_t pc2Words(uint64_t cd) {
  uint32_t w[2] = {0, 0};
  for (int i = 0; i < 48; ++i) {
    // Bit number b of C||D sits at position 56 - b, so bit 14, the first entry, is read from
    // position 42.
    if (((cd >> (56 - PC2_BITS[i])) & 1) == 0) continue;
    int group = i / 6, bit = i % 6;  // bit 0 is the top bit of the group
    // Even groups go to the first word and odd ones to the second, each pair one byte lower. For i
    // = 12, group 2 and bit 0 set bit 23 of w[0].
    w[group & 1] |= 1u << (31 - 8 * (group / 2) - bit);
  }
  return (uint64_t{w[0]} << 32) | w[1];
}

// Entry v of table g is the result for a C||D value that is zero outside its g-th group of seven
// bits: g = 0 covers bits 55-49, g = 7 bits 6-0. These groups must match the shifts by 21, 14, 7
// and 0 in secDESSetKey.
constexpr secdes::Pc2Table makePC2() {
  secdes::Pc2Table t{};
  for (int g = 0; g < 8; ++g)
    for (int v = 0; v < 128; ++v) t[g][v] = pc2Words(uint64_t(v) << (49 - 7 * g));
  return t;
}

constexpr std::array<unsigned char, 256> makeOddParity() {
  std::array<unsigned char, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int ones = 0;
    // Bit 0 is left out of the count because it is the parity bit being replaced. 0x03 has one bit
    // set above it, already odd, so it maps to 0x02; 0x00 maps to 0x01.
    for (int b = 1; b < 8; ++b) ones += (v >> b) & 1;
    t[v] = static_cast<unsigned char>((v & 0xfe) | (ones % 2 == 0 ? 1 : 0));
  }
  return t;
}

}  // namespace

namespace secdes {

// constexpr generators: the tables are constant-initialised.
const SpTable SP = makeSP();
const Pc2Table PC2 = makePC2();
// An entry equals its index exactly when the index has odd parity. secDESCheckParity relies on
// that, and setting parity twice changes nothing.
const std::array<unsigned char, 256> ODD_PARITY = makeOddParity();

// The 4 weak and 12 semi-weak keys (the latter in pairs that undo each
// other), in their odd-parity form.
const unsigned char WEAK_KEYS[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

}  // namespace secdes
