/*
 * Checks the string helpers: delimiter test, bounded copy, tokenising, trimming, splitting, case
 * change and picking a field by number. The tests pin down edge cases such as null, empty and
 * overlong input, often in tables of input and expected output. Several helpers use storage of
 * their own when the caller gives no buffer, so the tests check where a result lies and how much
 * text fits. uStrTok also carries its position from call to call, which makes the order of its
 * calls matter, even across tests.
 */
#include "ucfg/UStr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(UStrIsDelim, MembersOfTheSetOnly) {
  EXPECT_EQ(1, uStrIsDelim(' ', " \t"));
  EXPECT_EQ(1, uStrIsDelim('\t', " \t"));
  EXPECT_EQ(0, uStrIsDelim('a', " \t"));
  EXPECT_EQ(0, uStrIsDelim('\0', " \t"));      // the set's terminator is no member
  EXPECT_EQ(1, uStrIsDelim(0x100 | ',', ","));  // low 8 bits only
  EXPECT_EQ(1, uStrIsDelim(static_cast<char>(0xE9), "\xE9"));
  EXPECT_EQ(0, uStrIsDelim(' ', nullptr));
}

TEST(UStrLCopy, CutsTerminatesAndReportsTheSourceLength) {
  char dst[8];
  memset(dst, 'Z', sizeof dst);
  // The result is the full source length, so 10 against a size of 4 tells the caller that the text
  // was cut. The size includes the terminator, and the Z behind it shows that nothing is written
  // further.
  EXPECT_EQ(10, uStrLCopy(dst, "0123456789", 4));
  EXPECT_STREQ("012", dst);
  EXPECT_EQ('Z', dst[4]);

  memset(dst, 'Z', sizeof dst);
  EXPECT_EQ(10, uStrLCopy(dst, "0123456789", 0));
  EXPECT_EQ('Z', dst[0]);
  EXPECT_EQ(10, uStrLCopy(dst, "0123456789", 1));
  EXPECT_EQ('\0', dst[0]);
  EXPECT_EQ('Z', dst[1]);

  EXPECT_EQ(3, uStrLCopy(dst, "abc", sizeof dst));
  EXPECT_STREQ("abc", dst);
  EXPECT_EQ(3, uStrLCopy(dst, "abc", 4));  // exact fit: nothing cut
  EXPECT_STREQ("abc", dst);

  EXPECT_EQ(-1, uStrLCopy(nullptr, "abc", 4));
  EXPECT_EQ(-1, uStrLCopy(dst, nullptr, 4));
}

TEST(UStrTok, WalksTokensOfTheStoredCopy) {
  // Runs first in this program: null before any string finds the copy empty.
  EXPECT_EQ(nullptr, uStrTok(nullptr, " "));

  std::string source = "  one,two  three ,";
  char* tok = uStrTok(source.c_str(), " ,");
  ASSERT_NE(nullptr, tok);
  EXPECT_STREQ("one", tok);
  EXPECT_NE(source.c_str(), tok);  // works in its own copy
  // Null goes on where the last call stopped, so no other uStrTok call may come in between. Once
  // the tokens run out, null keeps giving null.
  EXPECT_STREQ("two", uStrTok(nullptr, " ,"));
  EXPECT_STREQ("three", uStrTok(nullptr, " ,"));
  EXPECT_EQ(nullptr, uStrTok(nullptr, " ,"));
  EXPECT_EQ(nullptr, uStrTok(nullptr, " ,"));
  EXPECT_EQ("  one,two  three ,", source);

  EXPECT_EQ(nullptr, uStrTok(" ,, ", " ,"));
  EXPECT_EQ(nullptr, uStrTok("", " "));
  EXPECT_STREQ("a b", uStrTok("a b", nullptr));  // no delimiters: one token
}

TEST(UStrTok, TextLongerThanTheCopyIsCut) {
  std::string text(USTR_TOK_SIZE + 100, 'a');
  text[10] = ' ';
  EXPECT_STREQ("aaaaaaaaaa", uStrTok(text.c_str(), " "));
  char* rest = uStrTok(nullptr, " ");
  ASSERT_NE(nullptr, rest);
  // The copy holds USTR_TOK_SIZE - 1 characters and a terminator. The first token and the blank
  // take 11 of them.
  EXPECT_EQ(static_cast<size_t>(USTR_TOK_SIZE - 1 - 11), strlen(rest));
}

TEST(UStrTrimRight, BlanksOnlyAndNeverTheFirstCharacter) {
  // result is the length before trimming: "abc  " gives 5 although 3 characters remain. A tab is
  // not trimmed.
  struct Case {
    const char* in;
    const char* out;
    int result;
  } cases[] = {
      {"abc  ", "abc", 5}, {"   ", " ", 3}, {" ", " ", 1}, {"", "", 0}, {"a\t ", "a\t", 3}, {" a b ", " a b", 5},
  };
  for (const Case& c : cases) {
    char buf[16];
    strcpy(buf, c.in);
    EXPECT_EQ(c.result, uStrTrimRight(buf)) << '"' << c.in << '"';
    EXPECT_STREQ(c.out, buf) << '"' << c.in << '"';
  }
  EXPECT_EQ(-1, uStrTrimRight(nullptr));
}

TEST(UStrTrim, TrimAndStopSets) {
  // Trimming takes a whole run from each end, then at most one stop character goes from each side.
  // A null set leaves out its step.
  struct Case {
    const char* in;
    const char* trim;
    const char* stop;
    const char* out;
  } cases[] = {
      {"  abc  ", " ", nullptr, "abc"},
      {"  \"a b\"  ", " ", "\"", "a b"},
      {"\"\"quoted\"\"", " ", "\"", "\"quoted\""},  // one pair only
      {" \t x \t ", " \t", nullptr, "x"},
      {"     ", " ", nullptr, ""},
      {"", " ", nullptr, ""},
      {"abc", "", nullptr, "abc"},
      {"xxabcxx", nullptr, "x", "xabcx"},  // stop set alone: one each side
      {"  'v'  ", " ", "'\"", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.out, uStrTrim(c.in, c.trim, c.stop, nullptr)) << '"' << c.in << '"';
    char own[32];
    char* r = uStrTrim(c.in, c.trim, c.stop, own);
    EXPECT_STREQ(c.out, r) << '"' << c.in << '"';
    // The result may start anywhere inside own, so a caller must use r, not own.
    EXPECT_TRUE(r >= own && r < own + sizeof own);
  }
  EXPECT_EQ(nullptr, uStrTrim(nullptr, " ", nullptr, nullptr));
}

TEST(UStrTrim, LongStringWithoutBufferGivesTheMessage) {
  // The limit applies before trimming: 254 characters pass, 255 are refused even though trimming
  // would leave 254. Refusal comes back as a message text, so a null check does not detect it.
  std::string fits = " " + std::string(252, 'a') + " ";
  EXPECT_EQ(std::string(252, 'a'), uStrTrim(fits.c_str(), " ", nullptr, nullptr));

  std::string tooLong(254, 'a');
  tooLong += ' ';
  EXPECT_STREQ("Internal Buffer Is 256", uStrTrim(tooLong.c_str(), " ", nullptr, nullptr));

  // A caller's buffer takes any length.
  std::vector<char> own(400);
  std::string padded = "  " + std::string(300, 'b') + "  ";
  EXPECT_EQ(std::string(300, 'b'), uStrTrim(padded.c_str(), " ", nullptr, own.data()));
}

TEST(UStrTrim, InPlaceInTheCallersBuffer) {
  char text[] = "  \"in place\"  ";
  EXPECT_STREQ("in place", uStrTrim(text, " ", "\"", text));
}

TEST(UStrSplit, StoresTheFirstTokensAndEmptiesTheRest) {
  char* parts[3] = {};
  EXPECT_EQ(2, uStrSplit("hello world", parts, 3, nullptr, " "));
  EXPECT_STREQ("hello", parts[0]);
  EXPECT_STREQ("world", parts[1]);
  // Slots without a token point at an empty string, not null.
  ASSERT_NE(nullptr, parts[2]);
  EXPECT_STREQ("", parts[2]);

  // Runs of separators count once, so no empty tokens appear. Five tokens meet three slots: the
  // first three are stored and the result is 3, not 5.
  EXPECT_EQ(3, uStrSplit(",a,,b c,d e", parts, 3, nullptr, ", "));
  EXPECT_STREQ("a", parts[0]);
  EXPECT_STREQ("b", parts[1]);
  EXPECT_STREQ("c", parts[2]);

  // With a work buffer the tokens point into it and are usable only as long as it lives.
  char work[32];
  EXPECT_EQ(1, uStrSplit("  solo\t", parts, 3, work, " \t"));
  EXPECT_STREQ("solo", parts[0]);
  EXPECT_TRUE(parts[0] >= work && parts[0] < work + sizeof work);
  EXPECT_STREQ("", parts[1]);

  EXPECT_EQ(0, uStrSplit("   ", parts, 3, nullptr, " "));
  EXPECT_STREQ("", parts[0]);
  EXPECT_EQ(0, uStrSplit(nullptr, parts, 3, nullptr, " "));
  EXPECT_STREQ("", parts[0]);
  EXPECT_EQ(0, uStrSplit("a b", parts, 0, nullptr, " "));
  EXPECT_EQ(0, uStrSplit("a b", nullptr, 3, nullptr, " "));
}

TEST(UStrSplit, TextLongerThanTheStaticCopyIsCut) {
  std::string text = std::string(1000, 'x') + " " + std::string(100, 'y');
  char* parts[2] = {};
  EXPECT_EQ(2, uStrSplit(text.c_str(), parts, 2, nullptr, " "));
  EXPECT_EQ(1000u, strlen(parts[0]));
  // The x token and the blank use 1001 of the USTR_SPLIT_SIZE - 1 characters kept.
  EXPECT_EQ(static_cast<size_t>(USTR_SPLIT_SIZE - 1 - 1001), strlen(parts[1]));
}

TEST(UStrCase, UpperAndLowerInPlace) {
  char text[] = "Mixed 123 case_Z\xE9";
  EXPECT_STREQ("MIXED 123 CASE_Z\xE9", uStrUpper(text));
  EXPECT_STREQ("mixed 123 case_z\xE9", uStrLower(text));
  EXPECT_EQ(nullptr, uStrUpper(nullptr));
  EXPECT_EQ(nullptr, uStrLower(nullptr));
}

TEST(UStrField, FieldsOfADottedAddress) {
  // Unlike in uStrSplit, each separator counts, so 10..3 has an empty field 1. Three dots make
  // four fields: index 3 is the last, index 4 gives null.
  struct Case {
    const char* text;
    const char* sep;
    int index;
    const char* field;  // null: no such field
  } cases[] = {
      {"10.1.2.3", ".", 0, "10"},  {"10.1.2.3", ".", 3, "3"},    {"10.1.2.3", ".", 4, nullptr},
      {"10.1.2.3", ".", 1, "1"},   {"10..3", ".", 1, ""},        {"a.b", ".x", 1, "b"},
      {"a.b", ".", -1, nullptr},   {"abc", "", 0, "abc"},        {"abc", "", 1, nullptr},
      {"", ".", 0, ""},            {".", ".", 1, ""},            {"1.2", ".", 2, nullptr},
  };
  for (const Case& c : cases) {
    char* got = uStrField(c.text, c.sep, c.index);
    if (c.field == nullptr)
      EXPECT_EQ(nullptr, got) << c.text << " [" << c.index << "]";
    else
      EXPECT_STREQ(c.field, got) << c.text << " [" << c.index << "]";
  }
  EXPECT_STREQ("y", uStrFieldDef("x,y,z", 1));
  EXPECT_EQ(nullptr, uStrField(nullptr, ".", 0));
  EXPECT_EQ(nullptr, uStrField("a", nullptr, 0));
}

TEST(UStrField, FieldLongerThanTheBufferIsRefused) {
  // USTR_FIELD_SIZE includes the terminator. A longer field gives null instead of a cut text, and
  // later fields can still be found.
  std::string fits = "a," + std::string(USTR_FIELD_SIZE - 1, 'f') + ",b";
  char* got = uStrField(fits.c_str(), ",", 1);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(static_cast<size_t>(USTR_FIELD_SIZE - 1), strlen(got));
  std::string tooLong = "a," + std::string(USTR_FIELD_SIZE, 'f') + ",b";
  EXPECT_EQ(nullptr, uStrField(tooLong.c_str(), ",", 1));
  EXPECT_STREQ("b", uStrField(tooLong.c_str(), ",", 2));
}

}  // namespace
