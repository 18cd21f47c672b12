// DES and triple-DES blocks.  The rounds run on the block in the standard's
// bit order (see SecDESPriv.h); each is eight lookups in the merged S-box
// and P tables.
#include <byteswap.h>
#include <cstring>

#include "sec/SecDESPriv.h"

using namespace secdes;

namespace {

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The cipher function f(half, round key), already through P.
inline uint32_t feistel(uint32_t half, const uint32_t* rk) {
  uint32_t a = rotr(half, 1) ^ rk[0];
  uint32_t b = rotr(half, 29) ^ rk[1];
  return SP[0][(a >> 26) & 63] | SP[2][(a >> 18) & 63] | SP[4][(a >> 10) & 63] |
         SP[6][(a >> 2) & 63] | SP[1][(b >> 26) & 63] | SP[3][(b >> 18) & 63] |
         SP[5][(b >> 10) & 63] | SP[7][(b >> 2) & 63];
}

// Two rounds without exchanging the halves: round keys i and i + step.
inline void roundPair(uint32_t& l, uint32_t& r, const uint32_t* k, int i, int step) {
  l ^= feistel(r, k + 2 * i);
  r ^= feistel(l, k + 2 * (i + step));
}

// A block's words as the caller holds them (bytes little-endian) and back.
inline void toHalves(const uint32_t data[2], uint32_t& l, uint32_t& r) {
  l = bswap_32(data[0]);
  r = bswap_32(data[1]);
}

inline void fromHalves(uint32_t l, uint32_t r, uint32_t data[2]) {
  data[0] = bswap_32(l);
  data[1] = bswap_32(r);
}

}  // namespace

namespace secdes {

void rounds(uint32_t& l, uint32_t& r, const SecDESKeySchedule& ks, int enc) {
  const uint32_t* k = ks.k;
  int first = enc ? 0 : 15, step = enc ? 1 : -1;
  roundPair(l, r, k, first, step);
  roundPair(l, r, k, first + 2 * step, step);
  roundPair(l, r, k, first + 4 * step, step);
  roundPair(l, r, k, first + 6 * step, step);
  roundPair(l, r, k, first + 8 * step, step);
  roundPair(l, r, k, first + 10 * step, step);
  roundPair(l, r, k, first + 12 * step, step);
  roundPair(l, r, k, first + 14 * step, step);
  uint32_t t = l;  // the output is R16 L16
  l = r;
  r = t;
}

}  // namespace secdes

void secDESEncrypt2(uint32_t data[2], SecDESKeySchedule schedule, int enc) {
  rounds(data[0], data[1], schedule, enc);
  explicit_bzero(&schedule, sizeof schedule);
}

void secDESEncrypt1(uint32_t data[2], SecDESKeySchedule schedule, int enc) {
  uint32_t l, r;
  toHalves(data, l, r);
  initialPerm(l, r);
  rounds(l, r, schedule, enc);
  finalPerm(l, r);
  fromHalves(l, r, data);
  explicit_bzero(&l, sizeof l);
  explicit_bzero(&r, sizeof r);
  explicit_bzero(&schedule, sizeof schedule);
}

void secDESEncrypt3(uint32_t data[2], SecDESKeySchedule s1, SecDESKeySchedule s2,
                    SecDESKeySchedule s3, int enc) {
  uint32_t l, r;
  toHalves(data, l, r);
  initialPerm(l, r);
  if (enc) {
    rounds(l, r, s1, 1);
    rounds(l, r, s2, 0);
    rounds(l, r, s3, 1);
  } else {
    rounds(l, r, s3, 0);
    rounds(l, r, s2, 1);
    rounds(l, r, s1, 0);
  }
  finalPerm(l, r);
  fromHalves(l, r, data);
  explicit_bzero(&l, sizeof l);
  explicit_bzero(&r, sizeof r);
  explicit_bzero(&s1, sizeof s1);
  explicit_bzero(&s2, sizeof s2);
  explicit_bzero(&s3, sizeof s3);
}
