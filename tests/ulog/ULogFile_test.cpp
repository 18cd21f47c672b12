// The size-limited streams of the writer family and the log history.
#include <string>

#include "ulog/ULog.h"
#include "ulog/ULogTestFixture.h"

namespace {

// The history tests compare the whole file, so this text has to match byte for byte, including the
// leading newline and the blank line at the end.
const std::string MARKER = "\nSTART A NEW LOG SESSION ------------------------------------------\n\n";

class ULogFile : public ULogTest {
 protected:
  std::string board(const std::string& name) const { return "/GW/log/" + name; }

  static void append(FILE* stream, const std::string& text) {
    // A failed ASSERT leaves only this helper, not the calling test: a null stream skips the
    // write, and the content checks of the caller still run.
    ASSERT_NE(nullptr, stream);
    fputs(text.c_str(), stream);
    uLogFileClose(stream);
  }
};

TEST_F(ULogFile, OversizedFileMovesToOldAndAFreshOneOpens) {
  testWriteFile(inLog("x.log"), std::string(101, 'a'));
  testWriteFile(inLog("x.log.old"), "earlier old");
  // The 101 bytes are one more than the limit of 100, so the log moves and replaces the "earlier
  // old" text.
  append(uLogFileOpen(board("x.log").c_str(), 100), "fresh");
  EXPECT_EQ("fresh", testReadFile(inLog("x.log")));
  EXPECT_EQ(std::string(101, 'a'), testReadFile(inLog("x.log.old")));

  // At the limit the file is kept and appended to.
  append(uLogFileOpen(board("x.log").c_str(), 5), "+more");
  // "fresh" is 5 bytes and the limit is 5, so a file moves only when it is strictly larger.
  EXPECT_EQ("fresh+more", testReadFile(inLog("x.log")));
}

TEST_F(ULogFile, NegativeLimitMovesOnceAndStillGivesAStream) {
  testWriteFile(inLog("x.log"), "content");
  // Any size exceeds -1, even the 0 bytes of the fresh file. A second move would put that empty
  // file over "content" in x.log.old.
  append(uLogFileOpen(board("x.log").c_str(), -1), "next");
  EXPECT_EQ("next", testReadFile(inLog("x.log")));
  EXPECT_EQ("content", testReadFile(inLog("x.log.old")));
}

TEST_F(ULogFile, OpenFailureGivesNull) {
  EXPECT_EQ(nullptr, uLogFileOpen("/GW/missing/x.log", 100));
  EXPECT_EQ(nullptr, uLogFileOpen(nullptr, 100));
  uLogFileClose(nullptr);
}

TEST_F(ULogFile, NumberedOldFilesShiftUpAndReportANewFile) {
  testWriteFile(inLog("n.log"), "third");
  testWriteFile(inLog("n.log.old.01"), "second");
  testWriteFile(inLog("n.log.old.02"), "first");
  int isNew = 0;
  // "third" is 5 bytes against a limit of 3, so each file moves up one number. With a count of 2,
  // "first" has no place left and is dropped.
  FILE* stream = uLogFileOpenNum(board("n.log").c_str(), 3, 2, &isNew);
  EXPECT_EQ(1, isNew);
  append(stream, "fourth");
  EXPECT_EQ("fourth", testReadFile(inLog("n.log")));
  EXPECT_EQ("third", testReadFile(inLog("n.log.old.01")));
  EXPECT_EQ("second", testReadFile(inLog("n.log.old.02")));
  EXPECT_FALSE(testFileExists(inLog("n.log.old.03")));

  isNew = 0;
  append(uLogFileOpenNum(board("n.log").c_str(), 100, 2, &isNew), "!");
  EXPECT_EQ(0, isNew);
  EXPECT_EQ("fourth!", testReadFile(inLog("n.log")));
}

TEST_F(ULogFile, NumberedWithCountBelowOneKeepsOneOldFile) {
  testWriteFile(inLog("n.log"), "too large");
  // The count of 0 acts as 1, and the null pointer shows that a caller need not ask whether the
  // file is new.
  append(uLogFileOpenNum(board("n.log").c_str(), 3, 0, nullptr), "new");
  EXPECT_EQ("new", testReadFile(inLog("n.log")));
  EXPECT_EQ("too large", testReadFile(inLog("n.log.old.01")));
}

struct HistoryCase {
  size_t logBytes;
  // The smaller of logBytes and 40000.
  size_t kept;
};

class ULogHistory : public ULogFile, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(ULogHistory, KeepsTheTailAndTheMarker) {
  std::string log;
  // Counting lines make each stretch of the log different, so a tail taken from the wrong offset
  // would not compare equal.
  for (size_t i = 0; log.size() < GetParam().logBytes; ++i) log += std::to_string(i) + "\n";
  log.resize(GetParam().logBytes);
  testWriteFile(logFile(), log);
  testWriteFile(logFile() + ".history", "earlier\n");
  EXPECT_EQ(1, uLogFnHistory("/GW/log/DEREZ0.log"));
  EXPECT_STREQ("/GW/log/DEREZ0.log.history", uLogCtx.historyPath);
  EXPECT_EQ("earlier\n" + log.substr(log.size() - GetParam().kept) + MARKER,
            testReadFile(logFile() + ".history"));
}

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.logBytes << " bytes"; }

INSTANTIATE_TEST_SUITE_P(LogSizes, ULogHistory,
                         ::testing::Values(HistoryCase{100000, 40000}, HistoryCase{39999, 39999},
                                           HistoryCase{0, 0}));

TEST_F(ULogFile, HistoryMovesToOldOnceLargerThanHalfTheLogSize) {
  // Half of 2000 is 1000, so the history of 1001 bytes is just large enough to move.
  uLogCtx.logSize = 2000;
  testWriteFile(logFile(), std::string(500, 'l'));
  testWriteFile(logFile() + ".history", std::string(1001, 'h'));
  EXPECT_EQ(1, uLogFnHistory("/GW/log/DEREZ0.log"));
  EXPECT_EQ(std::string(1001, 'h'), testReadFile(logFile() + ".history.old"));
  EXPECT_EQ(std::string(500, 'l') + MARKER, testReadFile(logFile() + ".history"));
}

TEST_F(ULogFile, HistoryOfAMissingLogFails) {
  EXPECT_EQ(0, uLogFnHistory("/GW/log/none.log"));
  EXPECT_EQ(0, uLogFnHistory(nullptr));
  EXPECT_FALSE(testFileExists(inLog("none.log.history")));
}

}  // namespace
