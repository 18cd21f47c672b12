// The framework's own AES: FIPS-197 example vectors, schedule checks and
// CBC against the crypto library's aes-cbc.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sec/SecAES.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two digits make one byte, so "69c4" gives 69 and c4. The bound i + 1 < size drops a lone last
// digit instead of reading past the end, and std::stoul throws on a pair such as "zz".
Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Repeatable filler for keyless data. From one 16-byte block to the next each byte grows by 16 * 7
// + 2 = 114 modulo 256, so the four blocks of a 64-byte text differ and a swapped or repeated
// block shows up.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 3));
  return b;
}

// ASSERT macros need a void function, so a refused key is recorded with EXPECT and k is returned
// all the same.
SecAESKey encKey(const Bytes& key, int type) {
  SecAESKey k;
  EXPECT_EQ(1, secAESetKey(key.data(), &k, type));
  return k;
}

// The inversion reworks an encryption schedule in place, so the key has to be expanded first.
// Decryptions that are to succeed take this form; encryptions take encKey's.
SecAESKey decKey(const Bytes& key, int type) {
  SecAESKey k = encKey(key, type);
  EXPECT_EQ(1, secAESInvertKey(&k));
  return k;
}

// One key size. type, the length of key (32, 48 or 64 hex digits) and cbc must agree, or the two
// libraries would be compared on different ciphers.
struct KeyCase {
  int type;
  const char* key;
  const char* cipher;
  const EVP_CIPHER* (*cbc)();
};

// Tests below pick rows by index: KEYS[0] for 128 bits and KEYS[2] for 256, so the order matters.
const KeyCase KEYS[] = {
    {SEC_AES_KEY_128, "009e604a6e419cd6a010ed980eea3d8a", "691f40f880bf48bf793a4bd923d220f5",
     EVP_aes_128_cbc},
    {SEC_AES_KEY_192, "00409c63d0243109bd5b24f2db8e7218a2f4230f377e400e",
     "dda97ca4864cdfe06eaf70a0ec0d7191", EVP_aes_192_cbc},
    {SEC_AES_KEY_256, "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0",
     "8ea2b7ca516745bfeafc49904b496089", EVP_aes_256_cbc},
};

const char* const PLAIN = "00112233445566778899aabbccddeeff";

// The crypto library's CBC over whole blocks, without padding.
Bytes libraryCbc(const KeyCase& c, const Bytes& iv, const Bytes& in, int enc) {
  Bytes key = hex(c.key), out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, c.cbc(), nullptr, key.data(), iv.data(), enc));
  // With padding left on, the library would add a block when encrypting, 64 bytes becoming 80, and
  // would look for one to strip when decrypting. With it off, the input has to be a multiple of 16
  // bytes or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The '#' fill shows which bytes were written when outSize is larger than the result. iv goes in
// by pointer because chain mode stores the next vector there.
Bytes cbc(const Bytes& in, const SecAESKey& k, int enc, Bytes* iv, int mode, size_t outSize) {
  Bytes out(outSize, '#');
  EXPECT_EQ(out.data(), secAES(in.data(), static_cast<int>(in.size()), k, enc, iv->data(),
                               out.data(), mode));
  return out;
}

}  // namespace

TEST(SecAESBlock, ExampleVectorsBothDirections) {
  for (const KeyCase& c : KEYS) {
    SCOPED_TRACE(c.key);
    Bytes key = hex(c.key), block = hex(PLAIN);
    EXPECT_EQ(1, secAESEncryptBlock(block.data(), encKey(key, c.type), block.data()));  // in place
    EXPECT_EQ(hex(c.cipher), block);
    Bytes plain(16);
    EXPECT_EQ(1, secAESDecryptBlock(block.data(), decKey(key, c.type), plain.data()));
    EXPECT_EQ(hex(PLAIN), plain);
  }
}

TEST(SecAESBlock, RefusedInputsWriteNothing) {
  TestSandbox box;
  TestLogCapture log(box);
  SecAESKey k;
  // A known fill lets the memcmp below catch even a partly written schedule after a refused call.
  memset(&k, 0x5a, sizeof k);
  SecAESKey before = k;
  Bytes key = hex(KEYS[0].key);
  EXPECT_EQ(0, secAESetKey(key.data(), &k, 3));
  EXPECT_EQ(0, memcmp(&before, &k, sizeof k));
  EXPECT_TRUE(log.hasLineEndingWith("secAESetKey invalid Key Length"));
  EXPECT_EQ(0, secAESetKey(nullptr, &k, SEC_AES_KEY_128));
  EXPECT_TRUE(log.hasLineEndingWith("secAESetKey invalid input null"));

  k = encKey(key, SEC_AES_KEY_128);
  // AES runs 10, 12 or 14 rounds, so 11 fits no key size and all three functions have to refuse
  // the schedule.
  k.rounds = 11;
  Bytes in = hex(PLAIN), out(16, '#');
  EXPECT_EQ(0, secAESEncryptBlock(in.data(), k, out.data()));
  EXPECT_EQ(0, secAESDecryptBlock(in.data(), k, out.data()));
  EXPECT_EQ(0, secAESInvertKey(&k));
  EXPECT_EQ(Bytes(16, '#'), out);
  EXPECT_EQ(0, secAESInvertKey(nullptr));
}

TEST(SecAESCbc, WholeBlocksMatchTheCryptoLibrary) {
  Bytes iv0 = pattern(16, 9), plain = pattern(64, 3);
  for (const KeyCase& c : KEYS) {
    SCOPED_TRACE(c.key);
    Bytes iv = iv0;
    Bytes ct = cbc(plain, encKey(hex(c.key), c.type), 1, &iv, SEC_AES_CBC_KEEP, 64);
    EXPECT_EQ(libraryCbc(c, iv0, plain, 1), ct);
    EXPECT_EQ(iv0, iv);
    // This starts from the same iv variable, which works only because keep mode left it equal to
    // iv0 in the encryption above.
    Bytes pt = cbc(ct, decKey(hex(c.key), c.type), 0, &iv, SEC_AES_CBC_KEEP, 64);
    EXPECT_EQ(plain, pt);
  }
}

TEST(SecAESCbc, PartialTailIsCompletedWithZeros) {
  const KeyCase& c = KEYS[0];
  SecAESKey ek = encKey(hex(c.key), c.type);
  Bytes iv0 = pattern(16, 1), plain = pattern(20, 2), iv = iv0;
  // 20 bytes are one block and a tail of 4, completed with 12 zeros to 32. The buffer of 40 leaves
  // 8 guard bytes behind them.
  Bytes ct = cbc(plain, ek, 1, &iv, SEC_AES_CBC_KEEP, 40);
  EXPECT_EQ(Bytes(8, '#'), Bytes(ct.begin() + 32, ct.end()));  // 32 bytes written
  Bytes padded = plain;
  padded.resize(32, 0);
  Bytes expect = libraryCbc(c, iv0, padded, 1);
  EXPECT_EQ(expect, Bytes(ct.begin(), ct.begin() + 32));

  // Decrypting with the tail's length writes only the tail's bytes.
  Bytes whole(ct.begin(), ct.begin() + 32);
  Bytes out(32, '#');
  SecAESKey dk = decKey(hex(c.key), c.type);
  // The length is 20 but the input still holds both cipher blocks: all 16 bytes of the second are
  // needed to recover its 4 bytes of text.
  ASSERT_NE(nullptr, secAES(whole.data(), 20, dk, 0, iv.data(), out.data(), SEC_AES_CBC_KEEP));
  EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + 20));
  EXPECT_EQ(Bytes(12, '#'), Bytes(out.begin() + 20, out.end()));

  // Without an output buffer one of the rounded length is allocated.
  unsigned char* mine = secAES(plain.data(), 20, ek, 1, iv.data(), nullptr, SEC_AES_CBC_KEEP);
  // The caller owns the allocated buffer and releases it with free, not delete.
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(0, memcmp(mine, expect.data(), 32));
  free(mine);
}

TEST(SecAESCbc, ChainModeContinuesAcrossCalls) {
  const KeyCase& c = KEYS[2];
  SecAESKey ek = encKey(hex(c.key), c.type), dk = decKey(hex(c.key), c.type);
  Bytes iv0 = pattern(16, 5), plain = pattern(64, 6);
  Bytes iv = iv0;
  Bytes one = cbc(plain, ek, 1, &iv, SEC_AES_CBC_CHAIN, 64);
  EXPECT_EQ(Bytes(one.end() - 16, one.end()), iv);  // the last cipher block
  for (int enc : {1, 0}) {
    SCOPED_TRACE(enc);
    const Bytes& in = enc ? plain : one;
    iv = iv0;
    // The second call starts from the vector the first one left in iv. In both directions that has
    // to be the last cipher block of the first half, so when decrypting it comes from the input,
    // not from the output.
    Bytes a = cbc(Bytes(in.begin(), in.begin() + 32), enc ? ek : dk, enc, &iv, SEC_AES_CBC_CHAIN, 32);
    Bytes b = cbc(Bytes(in.begin() + 32, in.end()), enc ? ek : dk, enc, &iv, SEC_AES_CBC_CHAIN, 32);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(enc ? one : plain, a);
  }
}

TEST(SecAESCbc, RefusedCallsReturnNull) {
  TestSandbox box;
  TestLogCapture log(box);
  SecAESKey k = encKey(hex(KEYS[0].key), SEC_AES_KEY_128);
  Bytes in(32, 1), iv(16, 0), out(32, '#');
  struct Case {
    const char* name;
    const unsigned char* in;
    int inLen;
    int rounds;
    unsigned char* iv;
    unsigned char* out;
    int mode;
    const char* log;
  } cases[] = {
      {"null input", nullptr, 32, 10, iv.data(), out.data(), 0, "Invalid NULL input for secAES"},
      {"negative length", in.data(), -1, 10, iv.data(), out.data(), 0, "Invalid input inLen for secAES"},
      {"null ivec, own buffer", in.data(), 32, 10, nullptr, out.data(), 0,
       "Invalid NULL input ivec for secAES CBCmode"},
      {"null ivec, allocated buffer", in.data(), 32, 10, nullptr, nullptr, 1,
       "Invalid NULL input ivec for secAES CBCmode"},
      {"unknown mode", in.data(), 32, 10, iv.data(), nullptr, 2, "Invalid input mode(2) for secAES"},
      {"bad rounds", in.data(), 32, 11, iv.data(), out.data(), 0,
       "Invalid key schedule rounds(11) for secAES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one schedule, so each sets the round count itself: 10 is right for the
    // 128-bit key, and 11 is the fault under test.
    k.rounds = c.rounds;
    EXPECT_EQ(nullptr, secAES(c.in, c.inLen, k, 1, c.iv, c.out, c.mode));
    EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
    EXPECT_EQ(Bytes(32, '#'), out);
    EXPECT_EQ(Bytes(16, 0), iv);
  }
}
