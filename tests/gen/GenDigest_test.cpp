/*
 * Checks MD5 and SHA-1 results against known digests, through the one-shot functions and through
 * the init, update and final calls. Helpers turn each way of hashing into a hex string, so one
 * table of messages can drive both the one-shot and the split tests. Message lengths cluster
 * around multiples of the 64-byte block, where padding and the buffering of partial blocks change.
 * The remaining tests cover a long input, the result buffer used when the caller gives none, and
 * the context state after final.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gen/GenMd5.h"
#include "gen/GenSha1.h"

namespace {

std::string hex(const unsigned char* d, size_t n) {
  std::string s;
  // Two digits and the terminator. The zero padding keeps every byte two digits wide, so 0x0a
  // becomes "0a".
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string md5Hex(const std::string& data) {
  unsigned char d[GEN_MD5_SIZE];
  // Reads the digest through the returned pointer, so this also relies on the function returning
  // the buffer it was given.
  return hex(genMd5Digest(data.data(), uint32_t(data.size()), d), GEN_MD5_SIZE);
}

std::string sha1Hex(const std::string& data) {
  unsigned char d[GEN_SHA1_SIZE];
  return hex(genSha1Digest(data.data(), uint32_t(data.size()), d), GEN_SHA1_SIZE);
}

// Incremental digests over the pieces [0, cut1), an empty update, [cut1, cut2), [cut2, end).
std::string md5Split(const std::string& data, size_t cut1, size_t cut2) {
  // Needs cut1 <= cut2 <= data.size(); otherwise the unsigned subtractions below wrap to huge
  // lengths.
  Md5Ctx ctx;
  md5Init(&ctx);
  md5Update(&ctx, data.data(), uint32_t(cut1));
  // An empty update between two pieces must leave the bytes buffered so far untouched.
  md5Update(&ctx, "", 0);
  md5Update(&ctx, data.data() + cut1, uint32_t(cut2 - cut1));
  md5Update(&ctx, data.data() + cut2, uint32_t(data.size() - cut2));
  unsigned char d[GEN_MD5_SIZE];
  md5Final(d, &ctx);
  return hex(d, GEN_MD5_SIZE);
}

std::string sha1Split(const std::string& data, size_t cut1, size_t cut2) {
  Sha1Ctx ctx;
  sha1Init(&ctx);
  sha1Update(&ctx, data.data(), uint32_t(cut1));
  sha1Update(&ctx, "", 0);
  sha1Update(&ctx, data.data() + cut1, uint32_t(cut2 - cut1));
  sha1Update(&ctx, data.data() + cut2, uint32_t(data.size() - cut2));
  unsigned char d[GEN_SHA1_SIZE];
  sha1Final(d, &ctx);
  return hex(d, GEN_SHA1_SIZE);
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Gives 3, 10, 17 and so on, wrapping from 255 to 6 at i = 37. The values repeat only after 256
  // bytes, so in the lengths used here no two bytes are equal and a misplaced one changes the
  // message.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xff);
  return s;
}

// A null digest means that the message has no expected value for that algorithm, and the tests
// skip it.
struct Vector {
  std::string data;
  const char* md5;
  const char* sha1;
};

// RFC 1321 and FIPS 180-1 suites, plus messages around the padding
// boundaries (55 bytes fit one block, 56 need a second; 64 is a full block).
const std::vector<Vector>& vectors() {
  // Lengths 119 and 120 repeat the 55/56 boundary one block later: padding needs at least 9 bytes,
  // so 119 + 9 = 128 fills two blocks and 120 spills into a third.
  static const std::vector<Vector> v = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
       nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {pattern(56), "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {pattern(63), "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {pattern(64), "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {pattern(65), "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {pattern(119), "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
      {pattern(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
      {pattern(128), "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
  };
  return v;
}

}  // namespace

TEST(GenDigest, OneShotVectors) {
  for (const Vector& v : vectors()) {
    if (v.md5 != nullptr) {
      EXPECT_EQ(v.md5, md5Hex(v.data)) << "md5 of " << v.data.size() << " bytes";
    }
    if (v.sha1 != nullptr) {
      EXPECT_EQ(v.sha1, sha1Hex(v.data)) << "sha1 of " << v.data.size() << " bytes";
    }
  }
}

TEST(GenDigest, EverySplitOverUpdatesGivesTheSameDigest) {
  for (const Vector& v : vectors()) {
    const size_t n = v.data.size();
    // Setting cut2 to cut1 empties the middle piece, and setting it to n empties the last one. For
    // n = 128 and cut1 = 0 the second cuts are 0, 64 and 128.
    for (size_t cut1 = 0; cut1 <= n; ++cut1) {
      // Every first cut, with the second cut at each block-relevant place.
      for (size_t cut2 : {cut1, (cut1 + n) / 2, n}) {
        if (v.md5 != nullptr) {
          ASSERT_EQ(v.md5, md5Split(v.data, cut1, cut2)) << n << " " << cut1 << " " << cut2;
        }
        if (v.sha1 != nullptr) {
          ASSERT_EQ(v.sha1, sha1Split(v.data, cut1, cut2)) << n << " " << cut1 << " " << cut2;
        }
      }
    }
  }
}

TEST(GenDigest, MillionA) {
  std::string a(1000000, 'a');
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5Hex(a));
  EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1Hex(a));
  // Fed in uneven pieces through the incremental interface.
  Md5Ctx m;
  Sha1Ctx s;
  md5Init(&m);
  sha1Init(&s);
  // Piece sizes run 1, 2, up to 97 and then start again at 1. The offset must advance before step
  // changes, or it would move by the next piece's size and skip bytes. The last piece is cut to
  // what remains.
  for (size_t off = 0, step = 1; off < a.size(); off += step, step = step % 97 + 1) {
    uint32_t len = uint32_t(std::min(step, a.size() - off));
    md5Update(&m, a.data() + off, len);
    sha1Update(&s, a.data() + off, len);
  }
  unsigned char dm[GEN_MD5_SIZE], ds[GEN_SHA1_SIZE];
  md5Final(dm, &m);
  sha1Final(ds, &s);
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", hex(dm, sizeof dm));
  EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", hex(ds, sizeof ds));
}

TEST(GenDigest, NullOutputSharesOneResultBuffer) {
  unsigned char* first = genMd5Digest("abc", 3, nullptr);
  // The text is taken before the second call, because that call overwrites the same buffer;
  // afterwards first shows the digest of the empty message.
  std::string firstHex = hex(first, GEN_MD5_SIZE);
  unsigned char* second = genMd5Digest("", 0, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", firstHex);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(first, GEN_MD5_SIZE));

  unsigned char* s1 = genSha1Digest("abc", 3, nullptr);
  unsigned char* s2 = genSha1Digest("", 0, nullptr);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hex(s1, GEN_SHA1_SIZE));

  unsigned char own[GEN_MD5_SIZE];
  EXPECT_EQ(own, genMd5Digest("abc", 3, own));
}

TEST(GenDigest, FinalResetsOnlyTheBufferedCount) {
  Md5Ctx ctx;
  md5Init(&ctx);
  md5Update(&ctx, "abc", 3);
  unsigned char d[GEN_MD5_SIZE];
  md5Final(d, &ctx);
  EXPECT_EQ(0u, ctx.bufLen);
  // The count is in bits, 3 bytes x 8 = 24, and excludes the padding. Since final leaves it
  // standing, a new message needs md5Init first.
  EXPECT_EQ(24u, ctx.count[0]);
  EXPECT_EQ(0u, ctx.count[1]);
}
