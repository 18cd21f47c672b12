// SHA-1 message digest: an incremental context and a one-shot digest.
#pragma once

#include <cstdint>

constexpr uint32_t GEN_SHA1_SIZE = 20;

struct Sha1Ctx {
  uint32_t state[5];
  uint32_t count[2];    // message bits taken in so far, low word first
  uint32_t buffer[16];  // current block, byte 4k the top byte of word k
  uint32_t bufLen;      // block bytes waiting, 0 to 63
};

void sha1Init(Sha1Ctx* ctx);
void sha1Update(Sha1Ctx* ctx, const void* data, uint32_t len);
// Writes the 20-byte digest.  The context keeps its state and bit count and
// must be initialised again before it is reused.
void sha1Final(unsigned char digest[GEN_SHA1_SIZE], Sha1Ctx* ctx);
void sha1Transform(uint32_t state[5], const uint32_t block[16]);

// Digest of len bytes into out, or into a process-wide result that the next
// such call overwrites when out is null; returns the buffer written.
unsigned char* genSha1Digest(const void* data, uint32_t len, unsigned char* out);
