// Block-buffer plumbing shared by the MD5 and SHA-1 contexts: both keep
// their 64-byte block as sixteen 32-bit words, MD5 little-endian and SHA-1
// big-endian, and count message bits in two words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gendigest {

enum class WordOrder { Little, Big };

inline void putByte(uint32_t block[16], uint32_t index, unsigned char byte, WordOrder order) {
  uint32_t shift = order == WordOrder::Little ? 8 * (index & 3) : 8 * (3 - (index & 3));
  uint32_t& word = block[index >> 2];
  word = (word & ~(0xffu << shift)) | (uint32_t(byte) << shift);
}

inline void addBitCount(uint32_t count[2], uint32_t len) {
  uint32_t low = count[0];
  count[0] = low + (len << 3);
  if (count[0] < low) ++count[1];
  count[1] += len >> 29;
}

// Feeds bytes into the block, running transform on every completed block.
template <typename Transform>
void feed(uint32_t block[16], uint32_t& bufLen, const void* data, uint32_t len, WordOrder order,
          Transform transform) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < len; ++i) {
    putByte(block, bufLen++, p[i], order);
    if (bufLen == 64) {
      transform();
      bufLen = 0;
    }
  }
}

// Appends 0x80 and zeros up to byte 56 (an extra block when the bit count
// no longer fits), leaving the block ready for its last two words.
template <typename Transform>
void pad(uint32_t block[16], uint32_t& bufLen, WordOrder order, Transform transform) {
  putByte(block, bufLen++, 0x80, order);
  if (bufLen > 56) {
    while (bufLen < 64) putByte(block, bufLen++, 0, order);
    transform();
    bufLen = 0;
  }
  while (bufLen < 56) putByte(block, bufLen++, 0, order);
}

// Clearing that the compiler may not drop as a dead store.
inline void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace gendigest
