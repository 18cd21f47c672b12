#include "sec/SecUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  int ok;
  int outLen;           // meaningful bytes on success
  std::string written;  // bytes in the buffer afterwards (3 per group)
  std::string log;      // the failure's log line, where one is checked
};

// Decodes into a buffer pre-filled with '#' so that writes are visible.
std::string decodeInto(const std::string& text, int cap, int* ok, int* outLen) {
  unsigned char buf[64];
  memset(buf, '#', sizeof buf);
  *outLen = -7;
  *ok = secUtilBase64Decode(text.data(), static_cast<int>(text.size()), buf, cap, outLen);
  return std::string(reinterpret_cast<char*>(buf), 12);
}

}  // namespace

TEST(SecUtilBase64, DecodeTable) {
  const DecodeCase cases[] = {
      {"plain", "YWJj", 1, 3, std::string("abc") + "#########", ""},
      {"trailing line feed and blanks", "YWJj\n  ", 1, 3, std::string("abc") + "#########", ""},
      {"leading blank too", " \tYWJj\r\n", 1, 3, std::string("abc") + "#########", ""},
      {"trailing end marker", "YWJj-", 1, 3, std::string("abc") + "#########", ""},
      {"one pad gives 2 bytes, 3 written", "YWI=", 1, 2, std::string("ab\0", 3) + "#########", ""},
      {"two pads give 1 byte, 3 written", "YQ==", 1, 1, std::string("a\0\0", 3) + "#########", ""},
      {"two groups", "YWJjZGU=", 1, 5, std::string("abcde\0", 6) + "######", ""},
      {"high bit counts as its low 7 bits", "YWJ\xea", 1, 3, std::string("abc") + "#########", ""},
      {"length 5 after trimming", "YWJjZ\n", 0, -7, std::string(12, '#'),
       "secUtilBase64Decode invalid length(5)"},
      {"blank inside the only group", "Y Jj", 0, -7, std::string(12, '#'),
       "secUtilBase64Decode invalid input(0x18 0xf0 0x09 0x23) pos(4)"},
      {"blank inside the second group", "YWJjY Jj", 0, -7, std::string("abc") + "#########", ""},
      {"invalid character", "YWJj*WJj", 0, -7, std::string("abc") + "#########",
       "secUtilBase64Decode invalid input(0xff 0x16 0x09 0x23) pos(8)"},
      {"empty", "", 0, -7, std::string(12, '#'), "secUtilBase64Decode invalid input(empty) pos(0)"},
      {"blanks only", "   \n", 0, -7, std::string(12, '#'), ""},
  };
  TestSandbox box;
  TestLogCapture log(box);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    int ok, outLen;
    std::string written = decodeInto(c.text, 64, &ok, &outLen);
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.outLen, outLen);
    EXPECT_EQ(c.written, written);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
    }
  }
}

TEST(SecUtilBase64, DecodeNeverWritesPastTheCapacity) {
  int ok, outLen;
  // Two groups need 6 bytes even though only 4 are meaningful.
  std::string written = decodeInto("YWJjZA==", 5, &ok, &outLen);
  EXPECT_EQ(0, ok);
  EXPECT_EQ(std::string(12, '#'), written);
  written = decodeInto("YWJjZA==", 6, &ok, &outLen);
  EXPECT_EQ(1, ok);
  EXPECT_EQ(4, outLen);
  EXPECT_EQ(std::string("abcd\0\0", 6) + "######", written);
  EXPECT_EQ(0, secUtilBase64Decode("YWJj", 4, reinterpret_cast<unsigned char*>(&written[0]), -1,
                                   &outLen));
}

TEST(SecUtilBase64, DecodeRefusesNullAndNegativeLength) {
  unsigned char buf[8];
  int outLen = -7;
  EXPECT_EQ(0, secUtilBase64Decode(nullptr, 4, buf, sizeof buf, &outLen));
  EXPECT_EQ(0, secUtilBase64Decode("YWJj", 4, nullptr, sizeof buf, &outLen));
  EXPECT_EQ(0, secUtilBase64Decode("YWJj", 4, buf, sizeof buf, nullptr));
  EXPECT_EQ(0, secUtilBase64Decode("YWJj", -4, buf, sizeof buf, &outLen));
  EXPECT_EQ(-7, outLen);
}

TEST(SecUtilBase64, EncodeTable) {
  const struct {
    std::string in;
    std::string text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {std::string("\xff\x00\xfe\x7f", 4), "/wD+fw=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[32];
    memset(out, '#', sizeof out);
    int outLen = -7;
    ASSERT_EQ(1, secUtilBase64Encode(reinterpret_cast<const unsigned char*>(c.in.data()),
                                     static_cast<int>(c.in.size()), out, &outLen));
    EXPECT_EQ(static_cast<int>(c.text.size()), outLen);
    EXPECT_EQ(c.text, std::string(out));
  }
  char out[8];
  int outLen;
  EXPECT_EQ(0, secUtilBase64Encode(nullptr, 1, out, &outLen));
  EXPECT_EQ(0, secUtilBase64Encode(reinterpret_cast<const unsigned char*>("a"), -1, out, &outLen));
}

TEST(SecUtilBase64, EveryByteValueRoundTrips) {
  unsigned char in[256];
  for (int i = 0; i < 256; ++i) in[i] = static_cast<unsigned char>(255 - i);
  for (int n : {0, 1, 2, 3, 254, 255, 256}) {
    SCOPED_TRACE(n);
    char text[400];
    int textLen = 0;
    ASSERT_EQ(1, secUtilBase64Encode(in, n, text, &textLen));
    unsigned char back[258];
    int backLen = 0;
    if (n == 0) {
      EXPECT_EQ(0, secUtilBase64Decode(text, textLen, back, sizeof back, &backLen));
      continue;
    }
    ASSERT_EQ(1, secUtilBase64Decode(text, textLen, back, sizeof back, &backLen));
    ASSERT_EQ(n, backLen);
    EXPECT_EQ(0, memcmp(in, back, static_cast<size_t>(n)));
  }
}
