/*
 * Checks a stream that collects appended text and writes it to the log as lines. The first part
 * follows the path to the log file: a header sets level and source position, text piles up until
 * the buffer overflows, a new header comes or the line is ended, and the written lines are read
 * back from the sandbox. The second part looks at the pending text alone, running a table of value
 * kinds through the append operators. The log settings are global, so the fixture saves and
 * restores them around its tests.
 */
#include "ulog/LogStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "ulog/ULog.h"

namespace {

// Points the log file into a fresh sandbox and restores the log state after
// each test.  Checks look at line ends only: the writer puts a time and
// level prefix in front of each text.
class LogStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLev_ = uLogCtx.logLev;
    savedMask_ = uLogCtx.procMask;
    memcpy(savedFile_, uLogCtx.destFile, sizeof savedFile_);
    // destFile is a board path: the writer places it under the sandbox root.
    sandbox_.makeDir("/GW/log");
    logPath_ = sandbox_.path("/GW/log/stream.log");
    snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/log/stream.log");
    // CRIT stays off unless a test looks for the stream's own CRIT lines.
    uLogCtx.logLev = ULOG_FILE | ULOG_INFO | ULOG_WARN;
    uLogCtx.procMask = ULOG_CAT_APP;
  }

  void TearDown() override {
    uLogCtx.logLev = savedLev_;
    uLogCtx.procMask = savedMask_;
    memcpy(uLogCtx.destFile, savedFile_, sizeof savedFile_);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string text = testReadFile(logPath_);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    // start ends up just behind the last newline, so it equals the text size when the last line is
    // complete.
    EXPECT_EQ(text.size(), start) << "last line without newline";
    return out;
  }

  // The written lines end with `expected`, one for one.
  void expectLinesEndWith(const std::vector<std::string>& expected) const {
    std::vector<std::string> got = lines();
    // A wrong count leaves this helper before the loop could index past the end of got; the
    // calling test goes on.
    ASSERT_EQ(expected.size(), got.size()) << testReadFile(logPath_);
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string& g = got[i];
      const std::string& e = expected[i];
      // The size check comes first, because the subtraction would wrap for a line shorter than the
      // expected text.
      EXPECT_TRUE(g.size() >= e.size() && g.compare(g.size() - e.size(), e.size(), e) == 0)
          << "line " << i << " is \"" << g << "\", expected to end with \"" << e << "\"";
    }
  }

  TestSandbox sandbox_;
  std::string logPath_;
  uint32_t savedLev_ = 0, savedMask_ = 0;
  char savedFile_[ULOG_PATH_SIZE] = {};
};

TEST_F(LogStreamTest, FullBufferFlushesUnderTheSameHeader) {
  LogStream stream(4);
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "abcdefghij";
  // Ten characters meet a buffer of four: e pushes out abcd, i pushes out efgh, and ij stays
  // pending.
  expectLinesEndWith({"abcd", "efgh"});
  EXPECT_STREQ("ij", stream.mCStr());
  EXPECT_EQ(2, stream.len);
}

TEST_F(LogStreamTest, ExactlyFullTextWaitsForTheNextCharacter) {
  LogStream stream(4);
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "abcd";
  // A full buffer is not flushed yet; that happens when a further character finds no room.
  expectLinesEndWith({});
  stream << 'e';
  expectLinesEndWith({"abcd"});
  EXPECT_STREQ("e", stream.mCStr());
}

TEST_F(LogStreamTest, EndOfLineAndNewHeaderFlush) {
  LogStream stream;
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "one " << 1;
  // Setting the second header writes out "one 1", which belongs to the first. LOG_ENDL writes "two
  // 2" and the header stays in force, so "three" needs none of its own.
  stream.mSetHeader(ULOG_WARN, __FILE__, __LINE__) << "two " << 2 << LOG_ENDL;
  stream << "three" << LOG_ENDL;
  expectLinesEndWith({"one 1", "two 2", "three"});
  EXPECT_EQ(0, stream.len);
}

TEST_F(LogStreamTest, FirstHeaderKeepsTextAppendedBeforeIt) {
  LogStream stream;
  stream << "early ";
  // No header was set before, so this one does not flush and "early " joins the line that follows.
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__);
  expectLinesEndWith({});
  stream << "late" << LOG_ENDL;
  expectLinesEndWith({"early late"});
}

TEST_F(LogStreamTest, HeaderlessFlushIsMarkedNotInit) {
  LogStream stream;
  stream << "orphan";
  stream.mFlush();
  EXPECT_STREQ("NOT INIT", stream.file);
  EXPECT_EQ(0u, stream.level);
  // A flush leaves the text pending; only the end-of-line action clears it.
  EXPECT_STREQ("orphan", stream.mCStr());
  expectLinesEndWith({"orphan"});
}

TEST_F(LogStreamTest, PercentSignsAreWrittenLiterally) {
  LogStream stream;
  // The text must reach the writer as data. Used as a format, %s and %n would take arguments that
  // were never passed.
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "100% %s %d %n" << LOG_ENDL;
  expectLinesEndWith({"100% %s %d %n"});
}

TEST_F(LogStreamTest, InvalidActionLogsAndKeepsPendingText) {
  LogStream stream;
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "kept";
  // 1 is not a known action. This first try is silent because CRIT is off; the second, with CRIT
  // on, gives the single expected line.
  stream << static_cast<LogAction>(1);
  uLogCtx.logLev |= ULOG_CRIT;
  stream << static_cast<LogAction>(1);
  expectLinesEndWith({"LogStream::Invalid Action"});
  EXPECT_STREQ("kept", stream.mCStr());
  EXPECT_EQ(ULOG_INFO, stream.level);
}

TEST_F(LogStreamTest, InitIsLoggedOnlyUnderCritAndApp) {
  // The sizes 64, 65 and 66 tell the streams apart in the log. The first has CRIT and the APP
  // category on, the second lacks the category, the third lacks CRIT.
  uLogCtx.logLev |= ULOG_CRIT;
  { LogStream logged(64); }
  uLogCtx.procMask = ULOG_CAT_CFG;
  { LogStream quiet(65); }
  uLogCtx.procMask = ULOG_CAT_APP;
  uLogCtx.logLev = ULOG_FILE | ULOG_INFO;
  { LogStream quietToo(66); }
  expectLinesEndWith({"LogStream::init: maxSize(64)"});
}

TEST_F(LogStreamTest, ReInitDropsPendingTextAndTakesTheNewSize) {
  LogStream stream(100);
  stream.mSetHeader(ULOG_INFO, __FILE__, __LINE__) << "dropped";
  // Text and header are forgotten without being written. With the new size 3, xyzw then comes out
  // as xyz and w.
  stream.mReInit(3);
  EXPECT_EQ(3, stream.maxSize);
  EXPECT_EQ(nullptr, stream.file);
  stream << "xyzw" << LOG_ENDL;
  expectLinesEndWith({"xyz", "w"});
}

TEST_F(LogStreamTest, SizeBelowOneIsRaisedToOne) {
  LogStream stream(-5);
  EXPECT_EQ(1, stream.maxSize);
  stream << "ab" << LOG_ENDL;
  expectLinesEndWith({"a", "b"});
}

TEST(LogStreamDefault, IsOneStreamOfTheDefaultSize) {
  LogStream& stream = logStreamDefault();
  EXPECT_EQ(&stream, &logStreamDefault());
  EXPECT_EQ(10240, stream.maxSize);
  EXPECT_EQ(10240, LogStream().maxSize);
}

struct AppendCase {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*append)(LogStream&);
  const char* expected;
};

// Boolean values other than 0 and 1 show their number beside the word. The smallest long is
// written as a subtraction because 9223372036854775808 does not fit a long. Views stop at the
// given length or at a zero byte, whichever comes first: "abc" with length 10 gives abc, the bytes
// h, i, 0, x give hi.
const AppendCase appendCases[] = {
    {"byte true", [](LogStream& s) { s << true; }, "true"},
    {"byte false", [](LogStream& s) { s << false; }, "false"},
    {"byte 2", [](LogStream& s) { s << static_cast<LogByteBool>(2); }, "true(2)"},
    {"byte 255", [](LogStream& s) { s << static_cast<LogByteBool>(255); }, "true(255)"},
    {"int 0", [](LogStream& s) { s << LOG_INT_FALSE; }, "False"},
    {"int 1", [](LogStream& s) { s << LOG_INT_TRUE; }, "True"},
    {"int -3", [](LogStream& s) { s << static_cast<LogIntBool>(-3); }, "True(-3)"},
    {"int", [](LogStream& s) { s << -42; }, "-42"},
    {"unsigned", [](LogStream& s) { s << 4294967295u; }, "4294967295"},
    {"long", [](LogStream& s) { s << -9223372036854775807L - 1; }, "-9223372036854775808"},
    {"unsigned long", [](LogStream& s) { s << 18446744073709551615UL; }, "18446744073709551615"},
    {"double", [](LogStream& s) { s << 2.5; }, "2.500000"},
    {"float", [](LogStream& s) { s << 0.25f; }, "0.250000"},
    {"char", [](LogStream& s) { s << 'x'; }, "x"},
    {"unsigned char text", [](LogStream& s) { s << reinterpret_cast<const unsigned char*>("uc"); }, "uc"},
    {"signed char text", [](LogStream& s) { s << reinterpret_cast<const signed char*>("sc"); }, "sc"},
    {"null text", [](LogStream& s) { s << static_cast<const char*>(nullptr); }, ""},
    {"hex digits", [](LogStream& s) { s << logHexDigits(255, 4); }, "0x00ff"},
    {"hex", [](LogStream& s) { s << logHex(255); }, "0xff"},
    {"hex max", [](LogStream& s) { s << logHex(0xFFFFFFFFu); }, "0xffffffff"},
    {"fixed", [](LogStream& s) { s << logFixed(1.5f, 2); }, "1.50"},
    {"fixed 0", [](LogStream& s) { s << logFixed(2.75f, 0); }, "3"},
    {"view long len", [](LogStream& s) { s << logText("abc", 10); }, "abc"},
    {"view short len", [](LogStream& s) { s << logText("abcdef", 2); }, "ab"},
    {"view zero len", [](LogStream& s) { s << logText("abc", 0); }, ""},
    {"view negative len", [](LogStream& s) { s << logText("abc", -1); }, ""},
    {"view null text", [](LogStream& s) { s << logText(static_cast<const char*>(nullptr), 5); }, ""},
    {"view bytes",
     [](LogStream& s) {
       unsigned char bytes[] = {'h', 'i', 0, 'x'};
       s << logText(bytes, 4);
     },
     "hi"},
};

TEST(LogStreamAppend, EachKindAppendsItsText) {
  for (const AppendCase& c : appendCases) {
    // 64 is more than the longest row needs, so nothing is flushed and mCStr holds the whole text.
    // The brackets prove that empty rows append nothing.
    LogStream stream(64);
    stream << "[";
    c.append(stream);
    stream << "]";
    EXPECT_EQ(std::string("[") + c.expected + "]", stream.mCStr()) << c.name;
  }
}

TEST(LogStreamAppend, OversizedNumbersAreCutToTheScratchText) {
  LogStream stream(200);
  // The full number has 301 digits before the point and is cut to 31 characters. Just 17 are
  // compared, as the later digits of a double are not all zeros.
  stream << 1e300;
  EXPECT_EQ(31, stream.len);
  EXPECT_EQ(0, strncmp(stream.mCStr(), "10000000000000000", 17));

  // The makers share their view, so the checks on big have to come before the next call.
  const LogText& big = logFixed(1e30f, 2);
  EXPECT_EQ(31, big.len);
  EXPECT_EQ(31u, strlen(big.text));
  const LogText& precise = logFixed(1.0f, 100);
  EXPECT_EQ(31, precise.len);
  // The 1, the point and 29 of the 100 zeros make up the 31 characters.
  EXPECT_EQ(0, strncmp(precise.text, "1.00000000000000000000000000000", 31));
  EXPECT_EQ(31, logHexDigits(1, 200).len);
}

TEST(LogStreamAppend, ViewsAreSharedUntilTheNextMaker) {
  const LogText& first = logHex(1);
  const LogText& second = logHex(2);
  EXPECT_EQ(&first, &second);
  // first now shows the second value. A view has to be appended or copied before the next one is
  // made.
  EXPECT_STREQ("0x2", first.text);
  EXPECT_EQ(&logText("a", 1), &logText("b", 1));
}

}  // namespace
