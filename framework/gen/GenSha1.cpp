/*
 * Turns a message into a 20-byte digest. sha1Init comes first; sha1Update then counts the message
 * bits and gathers the bytes into 64-byte blocks, with sha1Transform mixing each full block into
 * the state, and sha1Final pads the rest and adds the bit count for the last transform.
 * genSha1Digest runs this whole sequence on a context of its own.
 */
#include "gen/GenSha1.h"

#include <cstring>

#include "gen/GenDigestBlock.h"

using gendigest::WordOrder;

namespace {

unsigned char sha1Result[GEN_SHA1_SIZE];

// n has to be 1 to 31, since n = 0 would shift a 32-bit word by 32, which is undefined.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha1Transform(uint32_t state[5], const uint32_t block[16]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = block[t];
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t temp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1Init(Sha1Ctx* ctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
}

void sha1Update(Sha1Ctx* ctx, const void* data, uint32_t len) {
  if (len == 0) return;
  gendigest::addBitCount(ctx->count, len);
  gendigest::feed(ctx->buffer, ctx->bufLen, data, len, WordOrder::Big,
                  [ctx] { sha1Transform(ctx->state, ctx->buffer); });
}

void sha1Final(unsigned char digest[GEN_SHA1_SIZE], Sha1Ctx* ctx) {
  gendigest::pad(ctx->buffer, ctx->bufLen, WordOrder::Big, [ctx] { sha1Transform(ctx->state, ctx->buffer); });
  // count keeps its low word first, so the two swap: a 3-byte message gives word 14 = 0 and word
  // 15 = 24.
  ctx->buffer[14] = ctx->count[1];  // the bit count ends the block big-endian
  ctx->buffer[15] = ctx->count[0];
  sha1Transform(ctx->state, ctx->buffer);
  for (int w = 0; w < 5; ++w)
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<unsigned char>(ctx->state[w] >> (24 - 8 * i));
  ctx->bufLen = 0;
}

unsigned char* genSha1Digest(const void* data, uint32_t len, unsigned char* out) {
  unsigned char* digest = out != nullptr ? out : sha1Result;
  Sha1Ctx ctx;
  sha1Init(&ctx);
  sha1Update(&ctx, data, len);
  sha1Final(digest, &ctx);
  // The context still holds the last block and the state.
  gendigest::wipe(&ctx, sizeof ctx);
  return digest;
}
