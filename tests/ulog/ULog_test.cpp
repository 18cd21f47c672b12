/*
 * Checks the log writers against real files in a sandbox: a test sets flags and limits in the
 * shared uLogCtx, calls a writer, then compares the file or captured standard output byte for
 * byte. The fixture resets uLogCtx and the clock before each of its tests, so flags must be set in
 * the test body before the first write. Because the clock stands still, whole prefixes can be
 * compared as literals.
 */
#include "ulog/ULog.h"

#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "ulog/ULogTestFixture.h"

namespace {

struct PrefixCase {
  uint32_t flags;
  uint32_t level;
  long usec;
  const char* prefix;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PrefixCase. Without it, failure messages would dump the raw bytes of the struct.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << '"' << c.prefix << '"'; }

class ULogPrefix : public ULogTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(ULogPrefix, LineBeginsWithThePrefix) {
  const PrefixCase& c = GetParam();
  uLogCtx.logLev = ULOG_FILE | c.flags;
  // The counter is raised before it is printed, so a stored 6 appears as [7].
  uLogCtx.seqNo = 6;
  fixedUsec = c.usec;
  EXPECT_EQ(1, uLogGen(c.level, __FILE__, __LINE__, "text %d", 5));
  EXPECT_EQ(std::string(c.prefix) + "text 5\n", testReadFile(logFile()));
}

// The fraction is the first four of six microsecond digits, cut and not rounded: 41234 gives
// .0412, 42 gives .0000 and 999999 gives .9999. With the year but no date, no space separates year
// and hour, hence 202609:43:33.
INSTANTIATE_TEST_SUITE_P(
    Formats, ULogPrefix,
    ::testing::Values(PrefixCase{ULOG_SEQNO | ULOG_YEAR | ULOG_DATE, ULOG_INFO, 41234, "[7] 20261212 09:43:33.0412 INF "},
                      PrefixCase{ULOG_SEQNO | ULOG_YEAR, ULOG_INFO, 41234, "[7] 202609:43:33.0412 INF "},
                      PrefixCase{ULOG_DATE, ULOG_WARN, 123456, "1212 09:43:33.1234 WAR "},
                      PrefixCase{0, ULOG_CRIT, 42, "09:43:33.0000 CRI "},
                      PrefixCase{0, 0x300, 999999, "09:43:33.9999 ??? "},
                      PrefixCase{0, 0, 0, "09:43:33.0000 ??? "},
                      PrefixCase{0, ULOG_DEB3, 0, "09:43:33.0000 DB3 "}));

TEST(ULogLevelTag, OneTagPerLevelBit) {
  const struct {
    uint32_t level;
    const char* tag;
  } tags[] = {{ULOG_INFO, "INF"},  {ULOG_WARN, "WAR"},  {ULOG_MIN, "MIN"},   {ULOG_MAJ, "MAJ"},
              {ULOG_CRIT, "CRI"},  {ULOG_DEB0, "DB0"},  {ULOG_DEB1, "DB1"},  {ULOG_DEB2, "DB2"},
              {ULOG_DEB3, "DB3"},  {ULOG_MSGHD, "MHD"}, {ULOG_MSGBD, "MBD"}, {ULOG_FILE, "???"},
              {0xFFFFFFFF, "???"}};
  for (const auto& t : tags) EXPECT_STREQ(t.tag, uLogLevelTag(t.level)) << std::hex << t.level;
}

TEST_F(ULogTest, MessageLevelsWriteTheirFixedTextWithoutReadingArguments) {
  uLogCtx.logLev = ULOG_FILE;
  // The argument would crash the formatting if it were read.
  const char* poison = reinterpret_cast<const char*>(static_cast<uintptr_t>(1));
  uLogGen(ULOG_MSGHD, __FILE__, __LINE__, "%s", poison);
  uLogGen(ULOG_MSGBD, __FILE__, __LINE__, "%s", poison);
  EXPECT_EQ(
      "09:43:33.0412 MHD Msg header will be displayed !!\n"
      "09:43:33.0412 MBD Msg body will be displayed !!\n",
      testReadFile(logFile()));
}

// SetUp leaves logLev at 0, which stands for a log not yet opened. The writers still return 1, and
// no sequence number is used up.
TEST_F(ULogTest, NothingIsWrittenBeforeTheLogIsOpened) {
  StdoutCapture out(box_->path("/stdout"));
  EXPECT_EQ(1, uLogGen(ULOG_CRIT, __FILE__, __LINE__, "early"));
  EXPECT_EQ(1, uLogGenNoTime(ULOG_CRIT, __FILE__, __LINE__, "early"));
  EXPECT_EQ(1, uLogRaw("name", "early"));
  EXPECT_EQ("", out.finish());
  EXPECT_FALSE(testFileExists(logFile()));
  EXPECT_EQ(0, uLogCtx.seqNo);
}

TEST_F(ULogTest, TerminalGetsTheLineAlsoWhenTheFileCannotBeOpened) {
  uLogCtx.logLev = ULOG_FILE | ULOG_TTY | ULOG_ONCEOPEN | ULOG_SEQNO;
  snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/missing/x.log");
  StdoutCapture out(box_->path("/stdout"));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "still here"));
  // finish() puts the real standard output back before it reads the capture, so the second line
  // below is not part of it.
  EXPECT_EQ("[1] 09:43:33.0412 INF still here\n", out.finish());
  EXPECT_EQ(-1, uLogCtx.logFd);
  // The next line tries again and succeeds once the directory exists.
  box_->makeDir("/GW/missing");
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "now in the file");
  // Number 1 went to the line that reached just the terminal, so the file starts at [2].
  EXPECT_EQ("[2] 09:43:33.0412 INF now in the file\n", testReadFile(box_->path("/GW/missing/x.log")));
}

TEST_F(ULogTest, OnceOpenKeepsOneDescriptor) {
  uLogCtx.logLev = ULOG_FILE | ULOG_ONCEOPEN;
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "one");
  int kept = uLogCtx.logFd;
  ASSERT_GE(kept, 0);
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "two");
  EXPECT_EQ(kept, uLogCtx.logFd);
  EXPECT_EQ("09:43:33.0412 INF one\n09:43:33.0412 INF two\n", testReadFile(logFile()));
  uLogCloseFd();
  EXPECT_EQ(-1, uLogCtx.logFd);
  // F_GETFD fails on a closed descriptor. Nothing may be opened between the close and this check,
  // since the system could hand out the same number again.
  EXPECT_EQ(-1, fcntl(kept, F_GETFD));
}

// Other users may read the log, never write it: 0644 less the umask.
TEST_F(ULogTest, LogFileIsCreatedReadableByOthersWritableOnlyByItsUser) {
  uLogCtx.logLev = ULOG_FILE;
  const struct {
    mode_t mask;
    mode_t mode;
  } cases[] = {{027, 0640}, {0, 0644}, {077, 0600}};
  for (const auto& c : cases) {
    // The mode and umask apply only when a file is created, so the file of the previous case has
    // to go first.
    unlink(logFile().c_str());
    mode_t saved = umask(c.mask);
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "line");
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(saved);
    struct stat st = {};
    ASSERT_EQ(0, stat(logFile().c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 0777u) << std::oct << c.mask;
  }
}

TEST_F(ULogTest, OverlongTextIsCutAndKeepsItsNewline) {
  uLogCtx.logLev = ULOG_FILE;
  // Far more than fits: of the 99916 bytes from 80 to 99996, the prefix takes 18 and the newline
  // 1, leaving 99897 for the text.
  std::string text(150000, 'x');
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "%s", text.c_str());
  std::string line = testReadFile(logFile());
  // The line proper starts at byte 80 and ends at byte 99996 at the latest.
  ASSERT_EQ(static_cast<size_t>(ULOG_LINE_END - ULOG_NAME_FIELD), line.size());
  EXPECT_EQ('\n', line.back());
  EXPECT_EQ("09:43:33.0412 INF xxx", line.substr(0, 21));
}

TEST_F(ULogTest, UnterminatedFileNameIsRefused) {
  uLogCtx.logLev = ULOG_FILE | ULOG_ONCEOPEN;
  // Fills the whole array, leaving no terminating zero. The name would also be relative, so the
  // test moves into an empty directory where a file created by mistake would show up.
  memset(uLogCtx.destFile, 'a', sizeof uLogCtx.destFile);
  std::string dir = box_->makeDir("/cwd");
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir.c_str()));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "nowhere"));
  EXPECT_EQ(0, uLogRaw("name", "nowhere"));  // its file cannot be opened
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(-1, uLogCtx.logFd);
  // The -A option lists hidden names too, so empty output means that no file was created.
  EXPECT_EQ("", commandOutput("ls -A '" + dir + "'"));
}

TEST_F(ULogTest, RelativeFileNameIsNotMovedUnderTheRoot) {
  uLogCtx.logLev = ULOG_FILE;
  std::string dir = box_->makeDir("/cwd");
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir.c_str()));
  // Absolute names such as the default one land inside the sandbox root, while this one must
  // resolve against the current directory.
  snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "./temp.log");
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "here");
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ("09:43:33.0412 INF here\n", testReadFile(dir + "/temp.log"));
}

TEST_F(ULogTest, NoTimeWriterHasNoPrefixButCountsAndRenamesToOld) {
  uLogCtx.logLev = ULOG_FILE | ULOG_SEQNO;
  uLogCtx.logSize = 10;
  uLogCtx.oldCount = 2;
  // With two old copies kept, .old moves to .old.2 before the log takes its place. The log holds
  // 12 bytes, over the limit of 10, so this one write triggers both renames.
  testWriteFile(logFile() + ".old", "older\n");
  testWriteFile(logFile(), "current log\n");
  EXPECT_EQ(1, uLogGenNoTime(ULOG_INFO, __FILE__, __LINE__, "bare %s", "text"));
  EXPECT_EQ("bare text\n", testReadFile(logFile()));
  EXPECT_EQ("current log\n", testReadFile(logFile() + ".old"));
  EXPECT_EQ("older\n", testReadFile(logFile() + ".old.2"));
  // The line was counted although ULOG_SEQNO put no number into it.
  EXPECT_EQ(1, uLogCtx.seqNo);
}

TEST_F(ULogTest, RawWriterAddsNothingAndMovesAnOversizedFileToOld) {
  uLogCtx.logLev = ULOG_FILE;
  uLogCtx.logSize = 5;
  testWriteFile(logFile(), "too long already");
  EXPECT_EQ(1, uLogRaw("name", "raw %d", 1));
  // The file now holds "raw 1", exactly the limit of 5 bytes, and is not moved: the size must
  // exceed the limit, as the first 16 bytes did. This write therefore appends, even though it
  // takes the file to 10 bytes.
  EXPECT_EQ(1, uLogRaw("name", "raw %d", 2));
  EXPECT_EQ("raw 1raw 2", testReadFile(logFile()));
  EXPECT_EQ("too long already", testReadFile(logFile() + ".old"));
}

}  // namespace
