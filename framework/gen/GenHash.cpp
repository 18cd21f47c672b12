/*
 * Turns byte keys into 32-bit hashes and bucket indexes for the hash containers. The bucket
 * callbacks share one signature, so a map can hold whichever it was given; each computes a hash or
 * digest word and folds it below the bucket count. Keys are read byte by byte, so neither
 * alignment nor host byte order changes a bucket.
 */
#include "gen/GenHash.h"

#include <cstring>

#include "gen/GenMd5.h"
#include "gen/GenSha1.h"

namespace {

// No caller passes a bucket count of 0; answering 0 keeps the modulo
// defined should one ever do so.
uint32_t reduce(uint32_t value, uint32_t bucketCount) { return bucketCount == 0 ? 0 : value % bucketCount; }

uint32_t littleEndianWord(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void jenkinsMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

}  // namespace

uint32_t genHashStr(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  // Tested before the loop because the last line also divides by the count, which reduce would not
  // cover.
  if (bucketCount == 0) return 0;
  const unsigned char* k = static_cast<const unsigned char*>(key);
  uint32_t h = 0;
  for (uint32_t i = 0; i < keyLen; ++i) {
    uint32_t b = k[i];
    // A zero byte skips the multiplication, which would otherwise wipe out all earlier bytes.
    if (b != 0) h *= b;
    h = b + (h >> 1);
  }
  // The quotient is added so that the high part of h also moves the bucket. "ab" gives h = 97,
  // then 98 + 9506 / 2 = 4851; with 128 buckets, (4851 + 37) % 128 = 24.
  return (h + h / bucketCount) % bucketCount;
}

uint32_t genHashBytes(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  uint32_t h = 0;
  // Each step shifts older bytes up by one bit, so a byte followed by 32 or more others no longer
  // affects the result.
  for (uint32_t i = 0; i < keyLen; ++i) h = (h << 1) ^ k[i];
  return reduce(h, bucketCount);
}

uint32_t genHashJenkins(const void* key, uint32_t keyLen, uint32_t initval) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initval;
  uint32_t left = keyLen;
  while (left >= 12) {
    a += littleEndianWord(k);
    b += littleEndianWord(k + 4);
    c += littleEndianWord(k + 8);
    jenkinsMix(a, b, c);
    k += 12;
    left -= 12;
  }
  // The length takes the low byte of c, which is why the tail bytes for c start at bit 8. A
  // 14-byte key runs one round of 12 and leaves two bytes, both added to a; an empty key reads
  // nothing and still gets the final mix.
  c += keyLen;
  switch (left) {  // every case falls through, as in the published code
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  jenkinsMix(a, b, c);
  return c;
}

uint32_t genBktJenkins(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  return reduce(genHashJenkins(key, keyLen, GEN_JENKINS_INITVAL), bucketCount);
}

uint32_t genBktStr(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  return genHashStr(key, keyLen, bucketCount);
}

uint32_t genBktBytes(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  return genHashBytes(key, keyLen, bucketCount);
}

uint32_t genBktMd5(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  return reduce(littleEndianWord(genMd5Digest(key, keyLen, nullptr)), bucketCount);
}

uint32_t genBktSha1(const void* key, uint32_t keyLen, uint32_t bucketCount) {
  return reduce(littleEndianWord(genSha1Digest(key, keyLen, nullptr)), bucketCount);
}

int genIntEqual(const void* a, const void* b) {
  uint32_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x == y ? 1 : 0;
}

// The comparison is unsigned, so a stored -1 counts as the largest value; memcpy lets the
// arguments be unaligned.
int genUIntLess(const void* a, const void* b) {
  uint32_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? 1 : 0;
}
