// DES and triple DES: known answers, key checks, and CBC against the
// crypto library's des-ede3-cbc.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sec/SecDES.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes digits of either case, two to a byte: "85E8" gives 85 and E8. A lone last digit is
// dropped.
Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Repeatable filler. Each byte is 8 * 13 + 2 = 106 more, modulo 256, than the one a block earlier,
// which keeps the eight blocks of a 64-byte text distinct. Seed 4 starts at 228, and byte 4 is 228
// + 52 + 1 = 281, stored as 25.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 57 + i * 13 + (i >> 2));
  return b;
}

// The last argument 0 turns the key checks off. The two-key test needs that: its byte 5C has four
// one bits, which is even parity. Success is 0 here, not 1 as with the AES key setup.
SecDESKeySchedule schedule(const Bytes& key) {
  SecDESKeySchedule ks;
  EXPECT_EQ(0, secDESSetKey(key.data(), &ks, 0));
  return ks;
}

// A block in the word form of the block functions and back.
void toWords(const unsigned char* b, uint32_t w[2]) {
  // The first byte goes lowest, so 01 23 45 67 becomes 0x67452301. Each byte is widened to
  // uint32_t before the shift; as an int, a byte of 80 or more shifted by 24 would run into the
  // sign bit.
  for (int i = 0; i < 2; ++i)
    w[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
           uint32_t{b[4 * i + 3]} << 24;
}

// Undoes toWords: byte 5, for example, is the second lowest byte of w[1].
Bytes fromWords(const uint32_t w[2]) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(w[i / 4] >> (8 * (i % 4)));
  return b;
}

Bytes libraryEde3Cbc(const Bytes& key24, const Bytes& iv, const Bytes& in, int enc) {
  Bytes out(in.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key24.data(), iv.data(), enc));
  // Without this the library would append a padding block and its output would be 8 bytes longer
  // than that of sec3DES on whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Cuts a 24-byte key into three schedules of 8 bytes each. A two-key set has to be extended to 24
// bytes by the caller first.
struct Keys3 {
  SecDESKeySchedule k1, k2, k3;
  explicit Keys3(const Bytes& key24)
      : k1(schedule(Bytes(key24.begin(), key24.begin() + 8))),
        k2(schedule(Bytes(key24.begin() + 8, key24.begin() + 16))),
        k3(schedule(Bytes(key24.begin() + 16, key24.end()))) {}
};

}  // namespace

TEST(SecDESBlock, KnownAnswers) {
  const struct {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SecDESKeySchedule ks = schedule(hex(c.key));
    uint32_t w[2];
    toWords(hex(c.plain).data(), w);
    secDESEncrypt1(w, ks, 1);
    EXPECT_EQ(hex(c.cipher), fromWords(w));
    // The same schedule serves both directions and only the flag changes, so no inverted copy is
    // needed as it is for AES. The block is worked on in place, so this call starts from the
    // cipher text just made.
    secDESEncrypt1(w, ks, 0);
    EXPECT_EQ(hex(c.plain), fromWords(w));
  }
}

// The triple-DES example of the TDEA recommendation (three keys, ECB).
TEST(SecDESBlock, TripleDesExample) {
  Keys3 k(hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
  // 24 characters, exactly three blocks. The odd spelling belongs to the example: correcting it
  // would change the first cipher block and break the comparison.
  std::string text = "The qufck brown fox jump";
  Bytes plain(text.begin(), text.end()), out;
  Bytes expect = hex("A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
  for (size_t i = 0; i < plain.size(); i += 8) {
    uint32_t w[2];
    toWords(plain.data() + i, w);
    secDESEncrypt3(w, k.k1, k.k2, k.k3, 1);
    Bytes c = fromWords(w);
    out.insert(out.end(), c.begin(), c.end());
    // Decryption is given the keys in the same order as encryption; the function itself has to
    // apply them in reverse.
    secDESEncrypt3(w, k.k1, k.k2, k.k3, 0);
    EXPECT_EQ(Bytes(plain.begin() + i, plain.begin() + i + 8), fromWords(w));
  }
  EXPECT_EQ(expect, out);
}

TEST(SecDESKey, ParityAndWeakKeys) {
  // A zero byte has no one bits and so even parity. Setting odd parity changes only the lowest
  // bit, which turns each 00 into 01.
  Bytes zero(8, 0);
  EXPECT_EQ(0, secDESCheckParity(zero.data()));
  SecDESKeySchedule ks;
  memset(&ks, 0x5a, sizeof ks);
  SecDESKeySchedule before = ks;
  EXPECT_EQ(-1, secDESSetKey(zero.data(), &ks, 1));  // parity comes before the weak test
  EXPECT_EQ(0, memcmp(&before, &ks, sizeof ks));
  secDESSetOddParity(zero.data());
  EXPECT_EQ(Bytes(8, 1), zero);
  EXPECT_EQ(1, secDESCheckParity(zero.data()));
  Bytes fixed = hex("133457799BBCDFF1");  // already odd; parity keeps it
  secDESSetOddParity(fixed.data());
  EXPECT_EQ(hex("133457799BBCDFF1"), fixed);

  // The four weak keys of DES, then the twelve semi-weak ones in pairs where one key undoes the
  // other. All have odd parity, so with the checks on they get past the parity test and fail with
  // -2, not -1.
  const char* weak[] = {"0101010101010101", "FEFEFEFEFEFEFEFE", "E0E0E0E0F1F1F1F1",
                        "1F1F1F1F0E0E0E0E", "01FE01FE01FE01FE", "FE01FE01FE01FE01",
                        "1FE01FE00EF10EF1", "E01FE01FF10EF10E", "01E001E001F101F1",
                        "E001E001F101F101", "1FFE1FFE0EFE0EFE", "FE1FFE1FFE0EFE0E",
                        "011F011F010E010E", "1F011F010E010E01", "E0FEE0FEF1FEF1FE",
                        "FEE0FEE0FEF1FEF1"};
  for (const char* w : weak) {
    SCOPED_TRACE(w);
    Bytes key = hex(w);
    // The unchecked call further down fills ks, so each round has to restore the known bytes
    // before testing that a refusal leaves them alone.
    ks = before;
    EXPECT_EQ(1, secDESIsWeakKey(key.data()));
    EXPECT_EQ(-2, secDESSetKey(key.data(), &ks, 1));
    EXPECT_EQ(0, memcmp(&before, &ks, sizeof ks));
    EXPECT_EQ(0, secDESSetKey(key.data(), &ks, 0));
    // DES itself ignores the lowest bit of each key byte, but the weak-key test compares it: 01
    // turned into 00 no longer matches. The test therefore means something only for a key whose
    // parity is right.
    for (int byte = 0; byte < 8; ++byte) {
      Bytes flipped = key;
      flipped[byte] ^= 1;
      EXPECT_EQ(0, secDESIsWeakKey(flipped.data()));
    }
  }
  EXPECT_EQ(0, secDESSetKey(hex("133457799BBCDFF1").data(), &ks, 1));
}

TEST(SecDESCbc, TripleDesMatchesTheCryptoLibrary) {
  Bytes iv0 = pattern(8, 4), plain = pattern(64, 8);
  const char* keys[] = {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
                        "8A3B5C7D9E1F2031A4B6C8DAECFE1023"};
  // Three keys, and two keys (k3 = k1).
  Bytes three = hex(keys[0]);
  Bytes two = hex(keys[1]);
  // Two-key triple DES uses the first key again as the third, so the first 8 bytes are appended to
  // make 24.
  two.insert(two.end(), two.begin(), two.begin() + 8);
  for (const Bytes& key : {three, two}) {
    Keys3 k(key);
    Bytes iv = iv0, ct(64, '#'), pt(64, '#');
    ASSERT_NE(nullptr, sec3DES(plain.data(), 64, k.k1, k.k2, k.k3, 1, iv.data(), ct.data(),
                               SEC_3DES_CBC_KEEP));
    EXPECT_EQ(libraryEde3Cbc(key, iv0, plain, 1), ct);
    EXPECT_EQ(iv0, iv);
    // Keep mode left iv at iv0, so this decryption starts correctly. Being a chain call, it then
    // replaces iv with the last cipher block, taken from ct and not from the plain text.
    ASSERT_NE(nullptr, sec3DES(ct.data(), 64, k.k1, k.k2, k.k3, 0, iv.data(), pt.data(),
                               SEC_3DES_CBC_CHAIN));
    EXPECT_EQ(plain, pt);
    EXPECT_EQ(Bytes(ct.end() - 8, ct.end()), iv);
  }
}

TEST(SecDESCbc, ThreeEqualKeysAreSingleDes) {
  // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two steps cancel
  // out and one plain encryption remains.
  SecDESKeySchedule ks = schedule(hex("133457799BBCDFF1"));
  // Each call gets its own copy of the vector because chain mode overwrites it; the copies must
  // also end up equal.
  Bytes plain = pattern(24, 2), iv1 = pattern(8, 3), iv3 = iv1, a(24), b(24);
  ASSERT_NE(nullptr, secDES(plain.data(), 24, ks, 1, iv1.data(), a.data(), SEC_DES_CBC_CHAIN));
  ASSERT_NE(nullptr, sec3DES(plain.data(), 24, ks, ks, ks, 1, iv3.data(), b.data(), SEC_3DES_CBC_CHAIN));
  EXPECT_EQ(a, b);
  EXPECT_EQ(iv1, iv3);
}

TEST(SecDESCbc, PartialTailAndChaining) {
  SecDESKeySchedule ks = schedule(hex("0123456789ABCDEF"));
  Bytes iv0 = pattern(8, 7), plain = pattern(12, 1), iv = iv0;
  Bytes ct(24, '#');
  // 12 bytes are one block and a tail of 4, which 4 zeros complete to 16. The last 8 bytes of the
  // buffer stay as a guard.
  ASSERT_NE(nullptr, secDES(plain.data(), 12, ks, 1, iv.data(), ct.data(), SEC_DES_CBC_KEEP));
  EXPECT_EQ(Bytes(8, '#'), Bytes(ct.begin() + 16, ct.end()));  // 16 bytes written
  EXPECT_EQ(iv0, iv);
  Bytes whole(ct.begin(), ct.begin() + 16), pt(24, '#');
  // Decrypting all 16 bytes brings the zero fill back as part of the text. The call with length 12
  // below stops after the tail, though it is still given both cipher blocks.
  ASSERT_NE(nullptr, secDES(whole.data(), 16, ks, 0, iv.data(), pt.data(), SEC_DES_CBC_KEEP));
  Bytes padded = plain;
  padded.resize(16, 0);
  EXPECT_EQ(padded, Bytes(pt.begin(), pt.begin() + 16));
  pt.assign(24, '#');
  ASSERT_NE(nullptr, secDES(whole.data(), 12, ks, 0, iv.data(), pt.data(), SEC_DES_CBC_KEEP));
  EXPECT_EQ(plain, Bytes(pt.begin(), pt.begin() + 12));
  EXPECT_EQ(Bytes(12, '#'), Bytes(pt.begin() + 12, pt.end()));

  // Two chained calls on the halves equal one call on the whole.
  Bytes msg = pattern(32, 9), one(32), two(32);
  iv = iv0;
  secDES(msg.data(), 32, ks, 1, iv.data(), one.data(), SEC_DES_CBC_CHAIN);
  // The single call moved iv on to its last cipher block, so the split run needs the starting
  // vector again.
  iv = iv0;
  secDES(msg.data(), 16, ks, 1, iv.data(), two.data(), SEC_DES_CBC_CHAIN);
  secDES(msg.data() + 16, 16, ks, 1, iv.data(), two.data() + 16, SEC_DES_CBC_CHAIN);
  EXPECT_EQ(one, two);

  // An allocated output holds the rounded length.
  unsigned char* mine = secDES(plain.data(), 12, ks, 1, iv0.data(), nullptr, SEC_DES_CBC_KEEP);
  ASSERT_NE(nullptr, mine);
  // ct still holds the first encryption, made from the same text and vector, so it serves as the
  // expected value.
  EXPECT_EQ(0, memcmp(mine, ct.data(), 16));
  free(mine);
  // Nothing to do with a caller's buffer: the buffer comes back unwritten.
  Bytes untouched(8, '#');
  EXPECT_EQ(untouched.data(), secDES(plain.data(), 0, ks, 1, iv0.data(), untouched.data(), 1));
  EXPECT_EQ(Bytes(8, '#'), untouched);
}

TEST(SecDESCbc, RefusedCallsReturnNull) {
  TestSandbox box;
  TestLogCapture log(box);
  SecDESKeySchedule ks = schedule(hex("133457799BBCDFF1"));
  Bytes in(16, 1), iv(8, 0), out(16, '#');
  // triple picks the function, and log is the end of the expected line. Mode numbers do not carry
  // over between the two: 4 gets as far as the vector check in secDES, while sec3DES refuses it as
  // a mode. An empty input is an error for sec3DES, but secDES accepts it.
  struct Case {
    const char* name;
    bool triple;
    const unsigned char* in;
    int inLen;
    unsigned char* iv;
    unsigned char* out;
    int mode;
    const char* log;
  } cases[] = {
      {"des null input", false, nullptr, 16, iv.data(), out.data(), 1, "Invalid NULL input for secDES"},
      {"des negative length", false, in.data(), -8, iv.data(), out.data(), 1,
       "Invalid input inLen for secDES"},
      {"des mode 2, allocating", false, in.data(), 16, iv.data(), nullptr, 2,
       "under construction for secDES"},
      {"des mode 0", false, in.data(), 16, iv.data(), out.data(), 0, "under construction for secDES"},
      {"des mode 5", false, in.data(), 16, iv.data(), out.data(), 5, "Invalid Mode input for secDES"},
      {"des negative mode", false, in.data(), 16, iv.data(), out.data(), -1,
       "Invalid Mode input for secDES"},
      {"des null ivec, allocating", false, in.data(), 16, nullptr, nullptr, 4,
       "Invalid NULL input ivec for secDES CBCmode"},
      {"3des null input", true, nullptr, 16, iv.data(), out.data(), 5, "Invalid NULL input for sec3DES"},
      {"3des empty", true, in.data(), 0, iv.data(), out.data(), 5, "Invalid input inLen for sec3DES"},
      {"3des mode 1", true, in.data(), 16, iv.data(), nullptr, 1, "Invalid input mode for sec3DES"},
      {"3des bad mode before null ivec", true, in.data(), 16, nullptr, out.data(), 4,
       "Invalid input mode for sec3DES"},
      {"3des null ivec", true, in.data(), 16, nullptr, nullptr, 6, "Invalid input ivec for sec3DES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same text, so the log is emptied to make sure the line comes from
    // this call.
    log.clear();
    unsigned char* r = c.triple ? sec3DES(c.in, c.inLen, ks, ks, ks, 1, c.iv, c.out, c.mode)
                                : secDES(c.in, c.inLen, ks, 1, c.iv, c.out, c.mode);
    EXPECT_EQ(nullptr, r);
    EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
    EXPECT_EQ(Bytes(16, '#'), out);
  }
}
