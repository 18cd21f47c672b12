// DES key utilities and the key schedule.
#include <cstring>

#include "sec/SecDESPriv.h"

using namespace secdes;

namespace {

// Entries are bit numbers counted from 1 at the top bit of key[0]. The first 28 fill C and the
// rest D; multiples of 8, the parity bits, do not occur, so parity has no effect on the round
// keys.
constexpr unsigned char PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The rotations accumulate from round to round and add up to 28, so the last round uses both
// halves back in their starting position.
constexpr int SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint32_t MASK28 = 0x0fffffff;

// Permuted choice 1 into the 28-bit halves C and D (bit 1 in bit 27).
void permutedChoice1(const unsigned char key[8], uint32_t& c, uint32_t& d) {
  c = d = 0;
  for (int i = 0; i < 56; ++i) {
    // For i = 0, bit 57 becomes index 56: byte 7, shift 7, so the top bit of key[7] lands in bit
    // 27 of c.
    int bit = PC1[i] - 1;
    uint32_t v = (key[bit / 8] >> (7 - bit % 8)) & 1;
    if (i < 28)
      c |= v << (27 - i);
    else
      d |= v << (55 - i);
  }
}

uint32_t rotl28(uint32_t x, int n) { return ((x << n) | (x >> (28 - n))) & MASK28; }

}  // namespace

void secDESSetOddParity(unsigned char key[8]) {
  for (int i = 0; i < 8; ++i) key[i] = ODD_PARITY[key[i]];
}

int secDESCheckParity(const unsigned char key[8]) {
  for (int i = 0; i < 8; ++i)
    if (key[i] != ODD_PARITY[key[i]]) return 0;
  return 1;
}

int secDESIsWeakKey(const unsigned char key[8]) {
  for (const auto& weak : WEAK_KEYS)
    if (memcmp(key, weak, 8) == 0) return 1;
  return 0;
}

int secDESSetKey(const unsigned char key[8], SecDESKeySchedule* schedule, int check) {
  if (check != 0) {
    // Parity is tested first because secDESIsWeakKey compares whole bytes with odd-parity forms; a
    // weak key with wrong parity bits would not match there.
    if (!secDESCheckParity(key)) return -1;
    if (secDESIsWeakKey(key)) return -2;
  }
  uint32_t c, d;
  permutedChoice1(key, c, d);
  for (int round = 0; round < 16; ++round) {
    c = rotl28(c, SHIFTS[round]);
    d = rotl28(d, SHIFTS[round]);
    // Each lookup sets only the round-key bits of its own group, so OR joins the eight parts into
    // both words.
    uint64_t w = PC2[0][(c >> 21) & 127] | PC2[1][(c >> 14) & 127] | PC2[2][(c >> 7) & 127] |
                 PC2[3][c & 127] | PC2[4][(d >> 21) & 127] | PC2[5][(d >> 14) & 127] |
                 PC2[6][(d >> 7) & 127] | PC2[7][d & 127];
    schedule->k[2 * round] = static_cast<uint32_t>(w >> 32);
    schedule->k[2 * round + 1] = static_cast<uint32_t>(w);
  }
  explicit_bzero(&c, sizeof c);
  explicit_bzero(&d, sizeof d);
  return 0;
}
