// The cm AES-128: the FIPS-197 example in both directions, key checks and
// the 128-bit counter.
#include "cm/CmUtilAes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time, so "00ff" gives 0x00, 0xff, and an odd last digit is dropped.
// Comparing i + 1 with the size also keeps an empty text out of the loop.
Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace

TEST(CmUtilAes, ExampleVectorBothDirections) {
  Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  Bytes plain = hex("00112233445566778899aabbccddeeff");
  Bytes cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  CmAesKey* enc = cmAesNewEncKey(key.data(), 16);
  CmAesKey* dec = cmAesNewDecKey(key.data(), 16);
  ASSERT_NE(nullptr, enc);
  ASSERT_NE(nullptr, dec);
  Bytes block = plain;
  // Input and output are the same buffer, so the result must not be stored before the input has
  // been read.
  cmAesEncryptBlock(enc, block.data(), block.data());  // in place
  EXPECT_EQ(cipher, block);
  cmAesDecryptBlock(dec, block.data(), block.data());
  EXPECT_EQ(plain, block);

  // A schedule the caller keeps gives the same blocks.
  CmAesKey kept;
  // The schedule lives in the caller's own object and is not passed to cmAesFreeKey, which is for
  // keys from the two New functions and accepts null.
  cmAesSetDecKey(&kept, key.data());
  Bytes out(16);
  cmAesDecryptBlock(&kept, cipher.data(), out.data());
  EXPECT_EQ(plain, out);
  cmAesFreeKey(enc);
  cmAesFreeKey(dec);
  cmAesFreeKey(nullptr);
}

// 24 and 32 bytes are valid AES key lengths in general but are refused here. The buffer holds 32
// bytes, so no length tried reaches past it.
TEST(CmUtilAes, OnlySixteenByteKeys) {
  Bytes key(32, 7);
  for (int len : {0, 15, 17, 24, 32}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(nullptr, cmAesNewEncKey(key.data(), len));
    EXPECT_EQ(nullptr, cmAesNewDecKey(key.data(), len));
  }
}

// The last byte is the lowest: it is raised first, and a carry moves left only while bytes roll
// over from ff to 00. In 0d00ffff it stops at the 00, giving 0d010000. A counter of all ones wraps
// to zero.
TEST(CmUtilAes, CounterCarries) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000001"},
      {"000000000000000000000000000000fe", "000000000000000000000000000000ff"},
      {"0000000000000000000000000000ffff", "00000000000000000000000000010000"},
      {"0102030405060708090a0b0c0d00ffff", "0102030405060708090a0b0c0d010000"},
      {"00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Bytes b = hex(c.in);
    cmUtilIncCounter128(b.data());
    EXPECT_EQ(hex(c.out), b);
  }
}
