/*
 * Checks the shared error text and the hex dump, mostly at their size limits. Reasons are
 * formatted into one global buffer that can be quoted in the next reason, and long output is cut
 * rather than written past its end.
 */
#include "gen/GenErr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(GenErrText, SetQuotesTheEarlierReasonWhole) {
  genErrSet("inner reason %d", 7);
  // The argument is the buffer being replaced, so the new text must be complete before the old one
  // is overwritten.
  genErrSet("mMyID->mIsUsed Fail (%s)", genErrText);
  EXPECT_STREQ("mMyID->mIsUsed Fail (inner reason 7)", genErrText);
}

TEST(GenErrText, LongReasonIsCutNotOverrun) {
  std::string longText(5000, 'x');
  genErrSet("%s", longText.c_str());
  EXPECT_EQ(GEN_ERR_TEXT_SIZE - 1, strlen(genErrText));
}

TEST(GenErrText, AppendStopsAtTheLimit) {
  genErrSet("%s", "");
  // The limit covers the whole text, not the piece added: 5 + 5 reaches 10, and the next piece is
  // refused.
  EXPECT_EQ(1, genErrAppend(10, "%s", "12345"));
  EXPECT_EQ(1, genErrAppend(10, "%s", "67890"));
  EXPECT_EQ(0, genErrAppend(10, "%s", "x"));
  EXPECT_STREQ("1234567890", genErrText);
}

TEST(GenHexDump, NullInput) { EXPECT_STREQ("NULL Input", genHexDump(nullptr, 10, 1)); }

TEST(GenHexDump, SmallBuffers) {
  const unsigned char five[] = {0, 1, 2, 3, 4};
  EXPECT_STREQ("Hex Len (0)\n", genHexDump(five, 0, 1));
  EXPECT_STREQ("Hex Len (5)\n00010203 04", genHexDump(five, 5, 1));
  const unsigned char high[] = {0x80, 0xff};
  EXPECT_STREQ("80ff", genHexDump(high, 2, 0));
}

TEST(GenHexDump, LineBreakAfterTwentyBytes) {
  std::vector<unsigned char> bytes(21, 0xab);
  std::string text = genHexDump(bytes.data(), 21, 0);
  EXPECT_EQ(std::string("abababab abababab abababab abababab abababab \nab"), text);
}

TEST(GenHexDump, LongBuffersAreCut) {
  std::vector<unsigned char> bytes(4096, 0x11);
  std::string withHeader = genHexDump(bytes.data(), 1000, 1);
  EXPECT_EQ(2043u, withHeader.size());
  std::string noHeader = genHexDump(bytes.data(), 4096, 0);
  // 889 bytes give 1778 digits, 222 group spaces and 44 line breaks, together 2044.
  EXPECT_EQ(2044u, noHeader.size());
  // 889 bytes shown: count the digit pairs.
  size_t digits = 0;
  for (char c : noHeader) digits += (c == '1');
  EXPECT_EQ(889u * 2, digits);
}
