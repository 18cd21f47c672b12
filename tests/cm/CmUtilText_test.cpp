/*
 * Checks the text helpers: replacing a substring, turning hex digits into bytes, finding a slot
 * for a group and kind, and reading the language encoding from a board file. Replacing takes two
 * calls, first for the buffer size and then for the text, and both must agree on what they refuse.
 * Output buffers are filled beforehand, so a refused call or a write too far can be seen.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cm/CmUtil.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

class TextTest : public testing::Test {
 protected:
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

}  // namespace

TEST_F(TextTest, ReplaceEveryOccurrenceFromTheLeftInABufferOfTheComputedSize) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    // The size is the text length plus the number of matches times the difference in length, taken
    // without its sign, plus 1: "abcabc" with "b" to "XYZ" gives 6 + 2 x 2 + 1 = 11, and "xx" with
    // "x" to "" gives 2 + 2 x 1 + 1 = 5.
    int32_t size;
    const char* replaced;
  } cases[] = {
      {"abcabc", "b", "XYZ", 11, "aXYZcaXYZc"},
      {"abcabc", "bc", "Q", 9, "aQaQ"},  // the size is generous when shrinking
      {"abcabc", "bc", "de", 7, "adeade"},
      {"a.b.c", ".", "::", 8, "a::b::c"},
      {"aaa", "aa", "b", 5, "ba"},
      {"plain", "x", "yy", 6, "plain"},
      {"", "x", "yy", 1, ""},
      {"xx", "x", "", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search + " / " + c.replacement);
    int32_t size = cmUtilStrReplaceLen(c.text, c.search, c.replacement);
    EXPECT_EQ(c.size, size);
    // Checked before the buffer is made, because a size too small would let the call below write
    // past it.
    ASSERT_GE(size, int32_t(strlen(c.replaced) + 1));
    // Exactly the computed size, so a write past it shows under ASan.
    std::vector<char> out(static_cast<size_t>(size));
    EXPECT_EQ(out.data(), cmUtilStrReplace(out.data(), c.text, c.search, c.replacement));
    EXPECT_STREQ(c.replaced, out.data());
  }
}

TEST_F(TextTest, ReplaceRefusesAnEmptySearchTextAndNullTexts) {
  char out[16] = "keep";
  EXPECT_EQ(-1, cmUtilStrReplaceLen("abc", "", "x"));
  EXPECT_EQ(nullptr, cmUtilStrReplace(out, "abc", "", "x"));
  EXPECT_EQ(-1, cmUtilStrReplaceLen(nullptr, "a", "x"));
  EXPECT_EQ(nullptr, cmUtilStrReplace(out, "abc", "a", nullptr));
  EXPECT_EQ(nullptr, cmUtilStrReplace(nullptr, "abc", "a", "x"));
  // None of the refused calls may have touched the buffer.
  EXPECT_STREQ("keep", out);
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilStrReplace] refused: a null text or an empty search text"));
}

TEST_F(TextTest, HexTextToBytes) {
  const struct {
    const char* text;
    int n;
    int ok;
    std::vector<uint8_t> bytes;  // with the closing 0
  } cases[] = {
      {"0aff7f", 3, 1, {0x0A, 0xFF, 0x7F, 0x00}},
      {"0AFF7F", 3, 1, {0x0A, 0xFF, 0x7F, 0x00}},
      {"aBcD", 2, 1, {0xAB, 0xCD, 0x00}},
      {"0aff7f99", 3, 1, {0x0A, 0xFF, 0x7F, 0x00}},  // the rest is not read
      {"", 0, 1, {0x00}},
      {"0g", 1, 0, {}},
      {"0a", 2, 0, {}},  // shorter than 2 x n
      {"0 ", 1, 0, {}},
      {nullptr, 1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    uint8_t out[8];
    // The fill marks bytes the function did not write: on success the one behind the closing 0, on
    // failure the first one.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(c.ok, cmUtilHexToBytes(c.text, out, c.n));
    if (c.ok) {
      EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + c.n + 1));
      EXPECT_EQ(0xEE, out[c.n + 1]);
    } else {
      EXPECT_EQ(0xEE, out[0]);
    }
  }
  // Positions count from 0, so in "0g" the bad character is number 1, and 2 x n = 2 characters
  // were wanted.
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilHexToBytes] character 1 of the text is not a hex digit (2 wanted)"));
}

TEST_F(TextTest, SlotOfAKindInItsGroup) {
  // The group number is the first slot of its group, so kind 1 gives 0 in group 0 and 11 in group
  // 11, and kind 20 gives 9 and 11 + 9 = 20. Groups that do not exist give -1.
  const struct {
    int32_t group, kind, slot;
  } cases[] = {
      {0, 1, 0},   {0, 10, 6},   {0, 20, 9},   {0, 7, 10},  {11, 1, 11}, {11, 20, 20},
      {11, 30, 21}, {22, 8, 27}, {22, 12, 28}, {22, 5, 29}, {5, 1, -1},  {-1, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << "/" << c.kind);
    EXPECT_EQ(c.slot, cmUtilGetKindIndex(c.group, c.kind));
  }
}

TEST_F(TextTest, LanguageEncodingFromTheBoardFile) {
  // The directory does not exist yet, so this is the answer for a file that cannot be opened.
  EXPECT_EQ(2, GetLangEncoding());
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Cannot open language encoding information"));
  sb_.makeDir("/var/KVR");
  // UTF-8 wins when both names are on the line, the comparison is case-sensitive, and only the
  // first line is read.
  const struct {
    const char* text;
    int encoding;
    const char* line;
  } cases[] = {
      {"LANG=EUC-KR\n", 1, "[GetLangEncoding] Language Encoding EUC-KR"},
      {"EUC-KR UTF-8\n", 0, "[GetLangEncoding] Language Encoding UTF-8"},
      {"utf-8\n", 2, "[GetLangEncoding] Unknown Language Encoding"},
      {"LANG=C\nUTF-8\n", 2, "[GetLangEncoding] Unknown Language Encoding"},
      {"", 2, "Error : Cannot read language encoding information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Two rows expect the same line, so the log of the previous row must be gone.
    log_.clear();
    testWriteFile(sb_.path("/var/KVR/lang_encoding"), c.text);
    EXPECT_EQ(c.encoding, GetLangEncoding());
    EXPECT_TRUE(log_.hasLineEndingWith(c.line));
  }
}
