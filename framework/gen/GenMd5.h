// MD5 message digest: an incremental context and a one-shot digest.
#pragma once

#include <cstdint>

constexpr uint32_t GEN_MD5_SIZE = 16;

struct Md5Ctx {
  uint32_t state[4];    // A, B, C, D
  uint32_t count[2];    // message bits taken in so far, low word first
  uint32_t buffer[16];  // current block, byte i in bits 8*(i%4).. of word i/4
  uint32_t bufLen;      // block bytes waiting, 0 to 63
};

void md5Init(Md5Ctx* ctx);
void md5Update(Md5Ctx* ctx, const void* data, uint32_t len);
// Writes the 16-byte digest.  The context keeps its state and bit count and
// must be initialised again before it is reused.
void md5Final(unsigned char digest[GEN_MD5_SIZE], Md5Ctx* ctx);
void md5Transform(uint32_t state[4], const uint32_t block[16]);

// Digest of len bytes into out, or into a process-wide result that the next
// such call overwrites when out is null; returns the buffer written.
unsigned char* genMd5Digest(const void* data, uint32_t len, unsigned char* out);
