#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sec/SecAES.h"
#include "sec/SecUtil.h"

namespace {

constexpr char KEY[] = "mkqzwtpr58203916";  // the built-in configuration key

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes encrypt(const Bytes& plain, const char* key = KEY) {
  Bytes out(static_cast<size_t>(secAESEcbCipherLen(static_cast<int>(plain.size()))));
  int outLen = -7;
  int n = secAESEcbEncrypt(plain.data(), static_cast<int>(plain.size()), key, out.data(), &outLen);
  EXPECT_EQ(n, outLen);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Decrypts into a buffer of exactly the input size, pre-filled with '#'.
int decrypt(const Bytes& cipher, Bytes* plain, int* outLen, const char* key = KEY) {
  plain->assign(cipher.size(), '#');
  *outLen = -7;
  return secAESEcbDecrypt(cipher.data(), static_cast<int>(cipher.size()), key, plain->data(),
                          outLen);
}

Bytes base64Decode(const std::string& text) {
  Bytes out(text.size());
  int outLen = 0;
  EXPECT_EQ(1, secUtilBase64Decode(text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size()), &outLen));
  out.resize(static_cast<size_t>(outLen));
  return out;
}

// A raw last block whose decryption is `plainBlock`, to forge paddings.
Bytes cipherOfBlock(const Bytes& plainBlock) {
  Bytes c = encrypt(plainBlock);  // 16 bytes in -> the block, then a padding block
  c.resize(16);
  return c;
}

}  // namespace

// Made with the openssl command line tool and the built-in key (hex):
//   printf %s '<plain>' |
//     openssl enc -aes-128-ecb -K 6d6b717a777470723538323033393136 -nosalt | base64 -w0
TEST(SecAESEcb, ValuesOfAnOutsideToolDecryptAndEncryptAlike) {
  const struct {
    const char* plain;
    const char* base64;
  } cases[] = {
      {"Secr3t-Pa55w0rd!x", "58oEpCqGRD5IImYB+CfbTJnhu+jqGzYT2b63U8254s0="},
      {"db-pass", "TROJ/w8bpA+YANn+xLLitg=="},
      {"0123456789abcdef", "cc5urQgXnryRj/ChKAkysovl/MKlCBILymdacme727o="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    Bytes cipher = base64Decode(c.base64);
    Bytes plain;
    int outLen;
    int n = decrypt(cipher, &plain, &outLen);
    ASSERT_EQ(static_cast<int>(strlen(c.plain)), n);
    EXPECT_EQ(n, outLen);
    EXPECT_EQ(std::string(c.plain), std::string(plain.begin(), plain.begin() + n));
    EXPECT_EQ(cipher, encrypt(bytesOf(c.plain)));
  }
}

TEST(SecAESEcb, EncryptAlwaysEndsInAPaddingBlock) {
  for (int len : {0, 1, 15, 16, 17, 31, 32, 100}) {
    SCOPED_TRACE(len);
    Bytes plain(static_cast<size_t>(len), 'p');
    Bytes cipher = encrypt(plain);
    ASSERT_EQ(static_cast<size_t>(16 * (len / 16 + 1)), cipher.size());
    Bytes back;
    int outLen;
    ASSERT_EQ(len, decrypt(cipher, &back, &outLen));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
    // Nothing past the plain text is written: the padding stays out.
    EXPECT_TRUE(
        std::all_of(back.begin() + len, back.end(), [](unsigned char b) { return b == '#'; }));
  }
  // 16 bytes give 32: the second block is sixteen 16s on their own.
  Bytes sixteen = encrypt(Bytes(16, 'x'));
  EXPECT_EQ(cipherOfBlock(Bytes(16, 16)), Bytes(sixteen.begin() + 16, sixteen.end()));
}

TEST(SecAESEcb, BadCipherTextsFailAndLeaveNoPlainText) {
  Bytes good = encrypt(bytesOf("a secret value of 33 characters.."));
  ASSERT_EQ(48u, good.size());
  Bytes block15(16, 'v');  // a block whose pad claims 1..16 in a bad way
  auto forged = [&](Bytes last) {
    Bytes c(good.begin(), good.begin() + 16);
    Bytes l = cipherOfBlock(last);
    c.insert(c.end(), l.begin(), l.end());
    return c;
  };
  Bytes padZero = block15;
  padZero[15] = 0;
  Bytes padTooBig = block15;
  padTooBig[15] = 17;
  Bytes padUneven = block15;  // ends in 3 3 but the third from last is not 3
  padUneven[14] = 3;
  padUneven[15] = 3;
  const struct {
    const char* name;
    Bytes cipher;
  } cases[] = {
      {"20 bytes", Bytes(good.begin(), good.begin() + 20)},
      {"47 bytes", Bytes(good.begin(), good.begin() + 47)},
      {"empty", Bytes()},
      {"pad byte 0", forged(padZero)},
      {"pad byte 17", forged(padTooBig)},
      {"pad bytes differ", forged(padUneven)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes plain;
    int outLen;
    EXPECT_EQ(-1, decrypt(c.cipher, &plain, &outLen));
    EXPECT_EQ(-7, outLen);
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](unsigned char b) { return b == '#'; }));
  }
  // A whole padding of one byte is good whatever precedes it.
  Bytes padOne = block15;
  padOne[15] = 1;
  Bytes plain;
  int outLen;
  EXPECT_EQ(31, decrypt(forged(padOne), &plain, &outLen));
}

TEST(SecAESEcb, OnlyTheFirstSixteenKeyCharactersCount) {
  Bytes plain = bytesOf("value");
  Bytes base = encrypt(plain);
  EXPECT_EQ(base, encrypt(plain, "mkqzwtpr58203916-and-more-text"));
  EXPECT_NE(base, encrypt(plain, "mkqzwtpr58203917"));
  Bytes back;
  int outLen;
  EXPECT_EQ(5, decrypt(base, &back, &outLen, "mkqzwtpr58203916XYZ"));
  // Under a wrong key the padding almost surely breaks; either way it is
  // not the plain text.
  int n = decrypt(base, &back, &outLen, "mkqzwtpr58203917");
  EXPECT_FALSE(n == 5 && std::equal(plain.begin(), plain.end(), back.begin()));
}

TEST(SecAESEcb, BadArgumentsAreRefused) {
  unsigned char in[16] = {0}, out[32];
  int outLen = -7;
  const char* badKeys[] = {nullptr, "", "fifteen-chars.." /* 15 */,
                           "123456789012345678901234567890123" /* 33 */};
  for (const char* key : badKeys) {
    EXPECT_EQ(-1, secAESEcbEncrypt(in, 16, key, out, &outLen));
    EXPECT_EQ(-1, secAESEcbDecrypt(in, 16, key, out, &outLen));
  }
  EXPECT_EQ(-1, secAESEcbEncrypt(in, -1, KEY, out, &outLen));
  EXPECT_EQ(-1, secAESEcbDecrypt(in, -16, KEY, out, &outLen));
  EXPECT_EQ(-1, secAESEcbEncrypt(nullptr, 16, KEY, out, &outLen));
  EXPECT_EQ(-1, secAESEcbDecrypt(in, 16, KEY, nullptr, &outLen));
  EXPECT_EQ(-7, outLen);
  EXPECT_EQ(32, secAESEcbEncrypt(in, 16, "12345678901234567890123456789012", out, &outLen));
}
