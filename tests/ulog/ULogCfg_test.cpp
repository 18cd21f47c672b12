/*
 * Checks how the log's settings and commands end up in the one global state, uLogCtx. The uLogOpen
 * tests write a settings file into a sandbox, open the log, then compare the fields of uLogCtx and
 * the text that reached the log, its history or a UDP socket. The uLogSet tests start from a log
 * already captured in the sandbox and change its level and category words by command, while the
 * last group reads the keyword table directly. Because uLogCtx outlives a single uLogOpen call,
 * loops over cases either put the fields they check back first or count on what the previous round
 * left.
 */
#include "ulog/ULogCfg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"
#include "ulog/ULogTestFixture.h"

namespace {

// Resumes one character behind the last hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A sandbox with /GW/log and /GW/config, the log state of a program that
// has not opened its log yet, and the settings file QK_HOME points at.
class ULogOpenTest : public ::testing::Test {
 protected:
  // The copy in saved_ has to come first, since the lines below overwrite the global state. The
  // values chosen are the "unchanged" ones that the tests compare against when a settings line is
  // refused or absent.
  void SetUp() override {
    saved_ = uLogCtx;
    box_.makeDir("/GW/log");
    box_.makeDir("/GW/config");
    // With no level and no destination on, uLogOpen writes nothing unless the settings or the test
    // itself switch something on.
    uLogCtx.logLev = 0;
    uLogCtx.procMask = 0xFFFFFFFFu;
    uLogCtx.logFd = -1;
    uLogCtx.logSize = 4000000;
    uLogCtx.gzBudget = 1000000;
    snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/log/start.log");
    uLogCtx.destAddr[0] = '\0';
    uLogCtx.destPort = 0;
    snprintf(uLogCtx.archivePath, sizeof uLogCtx.archivePath, "%s", "/GW/log/");
    snprintf(uLogCtx.logDir, sizeof uLogCtx.logDir, "%s", "/GW/log/");
    snprintf(uLogCtx.logBase, sizeof uLogCtx.logBase, "%s", "start.log");
    uLogCtx.oldCount = 1;
    uLogCtx.netSock = -1;
    uLogCtx.seqNo = 0;
  }

  // Both descriptors are closed while uLogCtx still holds the test's values. Copying saved_ back
  // first would lose their numbers and leave them open.
  void TearDown() override {
    if (uLogCtx.netSock >= 0) close(uLogCtx.netSock);
    uLogCloseFd();
    uLogCtx = saved_;
  }

  std::string settingsPath() const { return box_.path("/GW/config/QK_LOG_LEVEL.ini"); }
  void writeSettings(const std::string& text) const { testWriteFile(settingsPath(), text); }
  // The settings lines as the only section DEREZ_0.
  void writeDerez0(const std::string& lines) const { writeSettings("# log settings\n[DEREZ_0]\n" + lines); }
  std::string startLog() const { return testReadFile(box_.path("/GW/log/start.log")); }

  TestSandbox box_;

 private:
  ULogCtx saved_;
};

// The configured size is a total, split one to four: 1000 becomes 200 for the compressed pieces
// and 800 for the log. Zero gives a total of 2000000, and a number too long for 64 bits ends at
// the same 100000000 as the largest case. A missing key or an empty value leaves both sizes alone.
TEST_F(ULogOpenTest, LogSizeSplitsTheBudgetBetweenLogAndCompressedPieces) {
  const struct {
    const char* line;
    int gzBudget;
    int logSize;
  } cases[] = {
      {"logsize: 0\n", 400000, 1600000},
      {"logsize: 200000000\n", 20000000, 80000000},
      {"logsize: 99999999999999999999\n", 20000000, 80000000},
      {"logsize: 1000\n", 200, 800},
      {"loglevel: LOG_INFO\n", 1000000, 4000000},
      {"logsize:\n", 1000000, 4000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this reset the last two rows, which expect the sizes to stay, would find the 200 and
    // 800 left by the row before them.
    uLogCtx.gzBudget = 1000000;
    uLogCtx.logSize = 4000000;
    writeDerez0(c.line);
    EXPECT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(c.gzBudget, uLogCtx.gzBudget);
    EXPECT_EQ(c.logSize, uLogCtx.logSize);
  }
}

// A refused size does not fail the opening: uLogOpen still returns 1, and just the complaint in
// the log shows that the line was dropped.
TEST_F(ULogOpenTest, UnreadableOrNegativeLogSizeIsRefusedAndTheSizesStay) {
  // The lines of the settings go to the destinations that were on before.
  uLogCtx.logLev = ULOG_FILE;
  for (const char* line : {"logsize: many\n", "logsize: -5\n"}) {
    SCOPED_TRACE(line);
    writeDerez0(line);
    EXPECT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(1000000, uLogCtx.gzBudget);
    EXPECT_EQ(4000000, uLogCtx.logSize);
  }
  // One complaint for each of the two rounds, as the second opening appends to the same start.log.
  // The MIN lines appear although logLev holds only the FILE bit and no level bit.
  EXPECT_EQ(2, countOf(startLog(), "MIN invalid logsize\n"));
}

TEST_F(ULogOpenTest, LevelFormatAndDestinationKeysMakeOneNewWord) {
  writeDerez0(
      "loglevel: LOG_INFO LOG_CRIT\n"
      "destmask: FILE\n"
      "destfile: /GW/log/DEREZ.log\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  // LOG_INFO is 0x100, LOG_CRIT is 0x1000 and FILE is 0x1, which together make 0x1101.
  EXPECT_EQ(0x1101u, uLogCtx.logLev);
  EXPECT_STREQ("/GW/log/DEREZ.log", uLogCtx.destFile);
  EXPECT_STREQ("/GW/log/", uLogCtx.logDir);
  EXPECT_STREQ("DEREZ.log", uLogCtx.logBase);
  // The destfile line appends block name, instance and ".log" to the stem "/GW/log/" set in SetUp.
  // The stem is extended, not replaced, which the tests on repeated destfile lines rely on.
  EXPECT_STREQ("/GW/log/DEREZ0.log", uLogCtx.archivePath);
  EXPECT_STREQ("DEREZ", uLogCtx.blkName);

  std::string log = testReadFile(box_.path("/GW/log/DEREZ.log"));
  std::string opening = "INF uLogOpen(blkName=DEREZ, instId=0)\n\tcfgFile=" + settingsPath() +
                        "\n\tlogLev=0x00001101, procMask=0xffffffff, destFile=/GW/log/DEREZ.log,\n"
                        "\tdestAddr=, logSize=4000000 bytes\n";
  EXPECT_NE(std::string::npos, log.find(opening)) << log;
  // The opening line was in the file when its tail went to the history.
  std::string history = testReadFile(box_.path("/GW/log/DEREZ.log.history"));
  EXPECT_NE(std::string::npos, history.find("uLogOpen(blkName=DEREZ")) << history;
  EXPECT_NE(std::string::npos, history.find("START A NEW LOG SESSION")) << history;
}

// Names match in either case and may be parted by a comma, a space or both. A name that is not
// known is reported and skipped while its neighbours on the line still count. The complaint says
// "loglevel" for a bad destmask name as well.
TEST_F(ULogOpenTest, FormatNamesAddToTheWordAndUnknownNamesAreReported) {
  uLogCtx.logLev = ULOG_FILE;
  writeDerez0(
      "logformat: seqno, Date\n"
      "loglevel: LOG_WARN LOG_LOUD # a comment\n"
      "destmask: FILE PRINTER\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_EQ(ULOG_SEQNO | ULOG_DATE | ULOG_WARN | ULOG_FILE, uLogCtx.logLev);
  std::string log = startLog();
  EXPECT_NE(std::string::npos, log.find("MIN unknown loglevel(=LOG_LOUD)\n")) << log;
  EXPECT_NE(std::string::npos, log.find("MIN unknown loglevel(=PRINTER)\n")) << log;
}

// Settings lines want the level names with their LOG_ prefix, so INFO and CRIT miss here, although
// uLogSet takes exactly those bare names. With the word still 0 no destination is on, hence no log
// file appears.
TEST_F(ULogOpenTest, SectionWhoseNamesAllMissLeavesTheWord) {
  writeDerez0("loglevel: INFO CRIT\ndestmask: FILES\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_EQ(0u, uLogCtx.logLev);
  EXPECT_FALSE(testFileExists(box_.path("/GW/log/start.log")));
}

TEST_F(ULogOpenTest, InstanceWithoutSectionUsesTheSharedOneWithAFileOfItsOwn) {
  writeSettings(
      "[DEREZ_0]\n"
      "loglevel: LOG_INFO\n"
      "destmask: FILE\n"
      "destfile: /GW/log/DEREZ.log\n"
      "[DEREZ_2]\n"
      "destfile: /GW/log/two.log\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 1, nullptr));
  EXPECT_EQ(ULOG_INFO | ULOG_FILE, uLogCtx.logLev);
  EXPECT_EQ(1, uLogCtx.instId);
  EXPECT_STREQ("/GW/log/DEREZ_1.log", uLogCtx.destFile);
  EXPECT_STREQ("DEREZ_1.log", uLogCtx.logBase);
  EXPECT_STREQ("/GW/log/DEREZ1.log", uLogCtx.archivePath);
  EXPECT_NE(std::string::npos,
            testReadFile(box_.path("/GW/log/DEREZ_1.log")).find("uLogOpen(blkName=DEREZ, instId=1)"));
  // Instances sharing a section must not write into one file, so the name as configured stays
  // unused here.
  EXPECT_FALSE(testFileExists(box_.path("/GW/log/DEREZ.log")));

  // An instance with a section of its own takes its file as it stands.
  ASSERT_EQ(1, uLogOpen("DEREZ", 2, nullptr));
  EXPECT_STREQ("/GW/log/two.log", uLogCtx.destFile);
}

// Starting from 7 tells a value that was set to 1 from one left alone: zero, negative and
// unreadable counts all become 1 instead of keeping the 7.
TEST_F(ULogOpenTest, OldCountIsAtLeastOne) {
  const struct {
    const char* line;
    int oldCount;
  } cases[] = {{"oldcount: 0\n", 1}, {"oldcount: -5\n", 1}, {"oldcount: 3\n", 3}, {"oldcount: x\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    uLogCtx.oldCount = 7;
    writeDerez0(c.line);
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(c.oldCount, uLogCtx.oldCount);
  }
}

// A procmask line replaces the mask with the bits of its known names: APP (0x1) and STK
// (0x3E80ED78) give 0x3E80ED79. If no name is known, or there is none, the old mask stays rather
// than becoming 0. One known name is enough to replace it, as in "APP FOO".
TEST_F(ULogOpenTest, ProcMaskTakesTheKnownCategoryNames) {
  const struct {
    const char* line;
    uint32_t procMask;
  } cases[] = {
      {"procmask: APP STK\n", 0x3E80ED79u},
      {"procmask: FOO BAR\n", 0xFFFFFFFFu},
      {"procmask: cfg, ce, sk\n", ULOG_CAT_CFG | ULOG_CAT_CE | ULOG_CAT_SK},
      {"procmask: APP FOO\n", ULOG_CAT_APP},
      {"procmask:\n", 0xFFFFFFFFu},
  };
  uLogCtx.logLev = ULOG_FILE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    uLogCtx.procMask = 0xFFFFFFFFu;
    writeDerez0(c.line);
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(c.procMask, uLogCtx.procMask);
  }
  std::string log = startLog();
  // FOO stands in two of the rows and BAR in one, and the log collects the complaints of the whole
  // loop.
  EXPECT_EQ(2, countOf(log, "MIN unknown loglevel (FOO)\n")) << log;
  EXPECT_EQ(1, countOf(log, "MIN unknown loglevel (BAR)\n")) << log;
}

// Walks the table up to the row with the empty name that ends it. The mask starts with all bits
// set, so equality with the row's bit also shows that the old bits were dropped and not merely
// added to.
TEST_F(ULogOpenTest, ProcMaskKnowsEveryCategoryOfTheKeywordTableWithItsBit) {
  for (const ULogKeyword* row = uLogKeywords; row->name[0] != '\0'; ++row) {
    if (row->kind != ULOG_KIND_MASK) continue;
    SCOPED_TRACE(row->name);
    uLogCtx.procMask = 0xFFFFFFFFu;
    writeDerez0(std::string("procmask: ") + row->name + "\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(row->bit, uLogCtx.procMask);
  }
}

// Both spellings, with and without parentheses, expand to the same path, and the directory and
// base name are cut from the expanded text.
TEST_F(ULogOpenTest, DestFileMayBeginWithAnEnvironmentVariable) {
  const std::string home = getenv("QK_HOME");
  for (const char* value : {"$(QK_HOME)/GW/log/x.log", "$QK_HOME/GW/log/x.log"}) {
    SCOPED_TRACE(value);
    writeDerez0(std::string("destfile: ") + value + "\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_EQ(home + "/GW/log/x.log", uLogCtx.destFile);
    EXPECT_EQ(home + "/GW/log/", uLogCtx.logDir);
    EXPECT_STREQ("x.log", uLogCtx.logBase);
  }
  // Each destfile: line extends the archive stem once.
  EXPECT_STREQ("/GW/log/DEREZ0.logDEREZ0.log", uLogCtx.archivePath);

  // The file is written where QK_HOME names it, not moved under the sandbox
  // root a second time.
  testMakeDirs(home + "/GW/log");
  // The settings above named no level or destination, so nothing has been written yet. The word is
  // set by hand once the directory exists.
  uLogCtx.logLev = ULOG_FILE | ULOG_INFO;
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "under QK_HOME");
  EXPECT_NE(std::string::npos, testReadFile(home + "/GW/log/x.log").find("under QK_HOME"));
}

// A refused destfile line leaves the file name, the base name and the archive stem as they were.
// The complaint quotes the value as it stands in the settings, before the variable is expanded,
// and goes to the old file, which is still the destination.
TEST_F(ULogOpenTest, DestFileThatCannotBeUsedIsReportedAndTheOldOneStays) {
  uLogCtx.logLev = ULOG_FILE;
  // The variable could be set in the environment the tests are started from, and the first row
  // needs it to be absent.
  unsetenv("KVR_TEST_NO_SUCH_VAR");
  const struct {
    std::string value;
    const char* why;
  } cases[] = {
      {"$(KVR_TEST_NO_SUCH_VAR)/x.log", "names a variable that is not set"},
      {"$QK_HOME", "has no \"/\" behind the variable"},
      {"/GW/log/" + std::string(120, 'a') + ".log", "too long"},
      {"$QK_HOME/" + std::string(125, 'b'), "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writeDerez0("destfile: " + c.value + "\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_STREQ("/GW/log/start.log", uLogCtx.destFile);
    EXPECT_STREQ("start.log", uLogCtx.logBase);
    EXPECT_STREQ("/GW/log/", uLogCtx.archivePath);
    EXPECT_NE(std::string::npos,
              startLog().find("MIN destfile: (" + c.value + ") " + c.why + ", destFile stays /GW/log/start.log\n"));
  }
}

// The name has 122 characters with its "_0", and instance 3 has no section of its own. The opening
// still returns 1, but the destfile line of the shared section must not take effect.
TEST_F(ULogOpenTest, SharedSectionNameThatDoesNotFitIsRefused) {
  const std::string longName(120, 'N');
  writeSettings("[" + longName + "_0]\ndestfile: /GW/log/x.log\n");
  ASSERT_EQ(1, uLogOpen(longName.c_str(), 3, nullptr));
  EXPECT_STREQ("/GW/log/start.log", uLogCtx.destFile);
}

TEST_F(ULogOpenTest, ArchiveStemNeverGrowsPastItsField) {
  uLogCtx.logLev = ULOG_FILE;
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "destfile: /GW/log/DEREZ.log\n";
  writeDerez0(lines);
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  // Eleven stems fit behind "/GW/log/" in 127 characters, a twelfth does not.
  std::string expected = "/GW/log/";
  for (int i = 0; i < 11; ++i) expected += "DEREZ0.log";
  // strnlen bounds the read by the field's size, so the comparison cannot run past it even if the
  // terminating zero were missing.
  EXPECT_EQ(expected, std::string(uLogCtx.archivePath, strnlen(uLogCtx.archivePath, sizeof uLogCtx.archivePath)));
  EXPECT_NE(std::string::npos, testReadFile(box_.path("/GW/log/DEREZ.log")).find("too long, archivePath stays"));
}

// A bare file name gets "./" as its directory, so logDir followed by logBase is still a usable
// path. Doubled slashes are reduced to one.
TEST_F(ULogOpenTest, RelativeDestFileKeepsARelativeDirectory) {
  const struct {
    const char* value;
    const char* dir;
    const char* base;
  } cases[] = {{"log/x.log", "log/", "x.log"}, {"x.log", "./", "x.log"}, {"//GW//log/y.log", "/GW/log/", "y.log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writeDerez0(std::string("destfile: ") + c.value + "\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_STREQ(c.dir, uLogCtx.logDir);
    EXPECT_STREQ(c.base, uLogCtx.logBase);
  }
}

// Host and port change together or not at all: a value without a port, or with one that is not a
// number, leaves the earlier pair in place.
TEST_F(ULogOpenTest, DestAddrNamesTheCollector) {
  uLogCtx.logLev = ULOG_FILE;
  writeDerez0("destaddr: 10.1.2.3:5000\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_STREQ("10.1.2.3", uLogCtx.destAddr);
  EXPECT_EQ(5000, uLogCtx.destPort);
  EXPECT_EQ(-1, uLogCtx.netSock);  // NET is not on

  for (const char* bad : {"10.9.9.9", "10.9.9.9:port"}) {
    SCOPED_TRACE(bad);
    writeDerez0(std::string("destaddr: ") + bad + "\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    EXPECT_STREQ("10.1.2.3", uLogCtx.destAddr);
    EXPECT_EQ(5000, uLogCtx.destPort);
    EXPECT_NE(std::string::npos,
              startLog().find(std::string("destaddr: (") + bad + ") is not host:port, destAddr stays 10.1.2.3:5000"));
  }
}

// Binding with port 0 lets the system pick a free port, which getsockname then reports for the
// settings line. The collector is bound before uLogOpen so that the datagram sent during the
// opening waits in its queue.
TEST_F(ULogOpenTest, NetDestinationSendsTheOpeningLineToTheCollector) {
  int collector = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(collector, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(collector, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(collector, reinterpret_cast<struct sockaddr*>(&addr), &len));

  writeDerez0("loglevel: LOG_INFO\ndestmask: NET\ndestaddr: 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
              "\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_GE(uLogCtx.netSock, 0);

  struct pollfd pfd = {collector, POLLIN, 0};
  // The wait is bounded to five seconds, so a datagram that never comes fails the test instead of
  // blocking it in recv.
  ASSERT_EQ(1, poll(&pfd, 1, 5000));
  char buf[2048] = {};
  ssize_t n = recv(collector, buf, sizeof buf - 1, 0);
  close(collector);
  // A datagram begins with a field of ULOG_NAME_FIELD bytes holding the zero-terminated name, and
  // the log text follows it. The size must exceed that field before the text behind it is looked
  // at.
  ASSERT_GT(n, ULOG_NAME_FIELD);
  EXPECT_STREQ("log/DEREZ0.netlog", buf);
  EXPECT_NE(nullptr, strstr(buf + ULOG_NAME_FIELD, "uLogOpen(blkName=DEREZ, instId=0)"));
}

// Runs once without and once with ONCEOPEN, because emptying the file must work in both ways of
// holding it open.
TEST_F(ULogOpenTest, CreateFlagStartsAnEmptyLogAfterItsTailWentToTheHistory) {
  for (const char* format : {"", "logformat: ONCEOPEN\n"}) {
    SCOPED_TRACE(format);
    testWriteFile(box_.path("/GW/log/DEREZ.log"), "old line\n");
    // The history is emptied too, or the second round would find the lines of the first.
    testWriteFile(box_.path("/GW/log/DEREZ.log.history"), "");
    writeDerez0(std::string(format) +
                "loglevel: LOG_INFO\n"
                "destmask: FILE\n"
                "destfile: /GW/log/DEREZ.log\n"
                "fileflag: create\n");
    ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "after opening");
    std::string log = testReadFile(box_.path("/GW/log/DEREZ.log"));
    EXPECT_EQ(std::string::npos, log.find("old line")) << log;
    EXPECT_EQ(1, countOf(log, "uLogOpen(blkName=DEREZ")) << log;
    // "after opening\n" has 14 characters. Comparing the end of the file shows that a line written
    // after the file was emptied lands behind the opening line.
    EXPECT_TRUE(log.size() > 14 && log.compare(log.size() - 14, 14, "after opening\n") == 0) << log;
    std::string history = testReadFile(box_.path("/GW/log/DEREZ.log.history"));
    size_t old = history.find("old line\n");
    size_t opening = history.find("uLogOpen(blkName=DEREZ");
    size_t marker = history.find("START A NEW LOG SESSION");
    // The old content comes first, then the opening line, then the marker: the tail is copied
    // after the opening line was written and before the log is emptied.
    EXPECT_TRUE(old < opening && opening < marker) << history;
    // Any descriptor still open belongs to the file the next round rewrites, so it is closed
    // before that.
    uLogCloseFd();
  }
}

TEST_F(ULogOpenTest, OnceOpenIsAnnounced) {
  writeDerez0("logformat: ONCEOPEN\ndestmask: FILE\nloglevel: LOG_INFO\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_NE(std::string::npos, startLog().find("INF ONCEOPEN detected\n"));
}

// A fileflag other than create does not empty the file: the old line is still at offset 0 and new
// lines go behind it.
TEST_F(ULogOpenTest, WithoutFileFlagTheOldLogGoesOn) {
  testWriteFile(box_.path("/GW/log/DEREZ.log"), "old line\n");
  writeDerez0("loglevel: LOG_INFO\ndestmask: FILE\ndestfile: /GW/log/DEREZ.log\nfileflag: KEEP\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 0, nullptr));
  EXPECT_EQ(0u, testReadFile(box_.path("/GW/log/DEREZ.log")).find("old line\n"));
}

// The sections for instance 1 and for another block are there to be wrongly picked; instance 2 may
// use just DEREZ_2 or DEREZ_0. The failure is reported through the destination that was on before.
TEST_F(ULogOpenTest, WithoutEitherSectionNothingChanges) {
  uLogCtx.logLev = ULOG_FILE;
  writeSettings("[DEREZ_1]\nloglevel: LOG_CRIT\nlogsize: 1000\n[OTHER_0]\nloglevel: LOG_CRIT\n");
  EXPECT_EQ(0, uLogOpen("DEREZ", 2, nullptr));
  EXPECT_EQ(ULOG_FILE, uLogCtx.logLev);
  EXPECT_EQ(4000000, uLogCtx.logSize);
  EXPECT_STREQ("/GW/log/start.log", uLogCtx.destFile);
  EXPECT_NE(std::string::npos,
            startLog().find("WAR uLogOpen()::uCfgGetSection(" + settingsPath() + ") fail ==> Open Fail\n"));

  // A missing file is the same failure; the path given is the one read.
  std::string missing = box_.path("/GW/config/none.ini");
  EXPECT_EQ(0, uLogOpen("DEREZ", 0, missing.c_str()));
  EXPECT_NE(std::string::npos, startLog().find("uLogOpen()::uCfgGetSection(" + missing + ") fail ==> Open Fail\n"));
  EXPECT_EQ(0, uLogOpen(nullptr, 0, nullptr));
}

// Section names and keys match in either case. The default file is filled as well, so LOG_INFO in
// the word would show that the wrong file was read.
TEST_F(ULogOpenTest, GivenSettingsPathIsReadInsteadOfTheDefault) {
  std::string other = box_.path("/other.ini");
  testWriteFile(other, "[derez_4]\nLOGLEVEL: LOG_MAJ\n");
  writeDerez0("loglevel: LOG_INFO\n");
  ASSERT_EQ(1, uLogOpen("DEREZ", 4, other.c_str()));
  EXPECT_EQ(ULOG_MAJ, uLogCtx.logLev);
}

TEST(ULogGetEnv, ValueOrDot) {
  TestSandbox box;
  EXPECT_EQ(box.root(), uGetEnv("QK_HOME"));
  unsetenv("KVR_TEST_NO_SUCH_VAR");
  EXPECT_STREQ(".", uGetEnv("KVR_TEST_NO_SUCH_VAR"));
  EXPECT_STREQ(".", uGetEnv(nullptr));
}

// uLogSet on a log captured in the sandbox, standard output captured too
// because commands can switch TTY on.
class ULogSetTest : public ::testing::Test {
 protected:
  ULogSetTest() : log_(box_, ULOG_INFO), out_(box_.path("/stdout")) {}

  // Members are built in the order declared here, and log_ and out_ both take paths from box_, so
  // it has to stay first.
  TestSandbox box_;
  TestLogCapture log_;
  StdoutCapture out_;
};

// The word starts as INFO | FILE, 0x101. Clearing FILE leaves 0x100, +tty makes it 0x104 and DEB1,
// with no sign, adds 0x20000, giving 0x20104.
TEST_F(ULogSetTest, SignsSetAndClearBitsOfBothWords) {
  uLogCtx.procMask = 0;
  EXPECT_EQ(1, uLogSet("-FILE,  +tty DEB1", nullptr));
  EXPECT_EQ(ULOG_INFO | ULOG_TTY | ULOG_DEB1, uLogCtx.logLev);
  std::string out = out_.finish();
  // The command line went to the file; the done lines, written after FILE
  // was cleared, to the terminal only.
  EXPECT_TRUE(log_.hasLineEndingWith("WAR uLogSet() cmd   :: -FILE,  +tty DEB1"));
  EXPECT_FALSE(log_.mentions("done"));
  EXPECT_NE(std::string::npos, out.find("WAR uLogSet() done   : OLD logLev=0x00000101, procMask=0x00000000\n"));
  EXPECT_NE(std::string::npos, out.find("WAR uLogSet() done   : NEW logLev=0x00020104, procMask=0x00000000\n"));
}

// Unlike a settings line, a command changes the word it finds: a bare name or a plus adds bits, a
// minus clears them. The STK group covers 0x8 and 0x10 but neither APP nor SK, so "APP SK -STK"
// leaves exactly those two. On success the error buffer is not written.
TEST_F(ULogSetTest, KeywordsChangeTheirWord) {
  const struct {
    const char* cmd;
    uint32_t levBefore, maskBefore, lev, mask;
  } cases[] = {
      {"info", ULOG_FILE, 0, ULOG_FILE | ULOG_INFO, 0},
      {"Seqno\tYEAR\ndate ONCEOPEN", ULOG_FILE, 0, ULOG_FILE | 0xF0, 0},
      {"STK", ULOG_FILE, 0, ULOG_FILE, ULOG_CAT_STK},
      {"-STK", ULOG_FILE, 0xFFFFFFFF, ULOG_FILE, ~ULOG_CAT_STK},
      {"APP SK -STK", ULOG_FILE, 0x8 | 0x10, ULOG_FILE, ULOG_CAT_APP | ULOG_CAT_SK},
      {"+app -cfg,ce", ULOG_FILE, ULOG_CAT_CFG, ULOG_FILE, ULOG_CAT_APP | ULOG_CAT_CE},
      {"", ULOG_FILE, 0x5, ULOG_FILE, 0x5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    uLogCtx.logLev = c.levBefore;
    uLogCtx.procMask = c.maskBefore;
    char err[ULOG_SET_ERR_SIZE] = "untouched";
    EXPECT_EQ(1, uLogSet(c.cmd, err));
    EXPECT_EQ(c.lev, uLogCtx.logLev);
    EXPECT_EQ(c.mask, uLogCtx.procMask);
    EXPECT_STREQ("untouched", err);
  }
}

// The command stops at the unknown name without undoing what went before: DEB2 stays set and DEB3
// is never reached. A lone minus counts as an unknown keyword with an empty name.
TEST_F(ULogSetTest, UnknownKeywordWithErrorBufferEndsTheCommand) {
  uLogCtx.logLev = ULOG_FILE;
  char err[ULOG_SET_ERR_SIZE] = {};
  EXPECT_EQ(0, uLogSet("DEB2 FOO DEB3", err));
  EXPECT_STREQ("'FOO' UNKNOWN PARAMETER", err);
  EXPECT_EQ(ULOG_FILE | ULOG_DEB2, uLogCtx.logLev);
  EXPECT_TRUE(log_.hasLineEndingWith("WAR uLogSet() fail  :: unknown FOO"));
  EXPECT_FALSE(log_.mentions("done"));

  EXPECT_EQ(0, uLogSet("-", err));
  EXPECT_STREQ("'' UNKNOWN PARAMETER", err);
  EXPECT_EQ(0, uLogSet(nullptr, err));
}

// With no buffer for the reason, the unknown name is only logged and reading goes on, so DEB3
// takes effect here and the call returns 1.
TEST_F(ULogSetTest, UnknownKeywordWithoutErrorBufferIsSkipped) {
  uLogCtx.logLev = ULOG_FILE;
  EXPECT_EQ(1, uLogSet("FOO", nullptr));
  EXPECT_EQ(ULOG_FILE, uLogCtx.logLev);
  EXPECT_EQ(0xFFFFFFFFu, uLogCtx.procMask);
  EXPECT_EQ(1, uLogSet("DEB2 FOO - DEB3", nullptr));
  EXPECT_EQ(ULOG_FILE | ULOG_DEB2 | ULOG_DEB3, uLogCtx.logLev);
  EXPECT_TRUE(log_.hasLineEndingWith("WAR uLogSet() fail  :: unknown FOO"));
  EXPECT_TRUE(log_.hasLineEndingWith("WAR uLogSet() fail  :: unknown "));
  EXPECT_TRUE(log_.hasLineEndingWith("WAR uLogSet() done   : NEW logLev=0x000c0001, procMask=0xffffffff"));
}

TEST_F(ULogSetTest, LongCommandsAndNamesStayInsideTheirBuffers) {
  uLogCtx.logLev = ULOG_FILE;
  // The reason never runs past the buffer's ULOG_SET_ERR_SIZE bytes.
  struct {
    char err[ULOG_SET_ERR_SIZE];
    char guard[16];
  } buf;
  // The guard lies directly behind err, so a byte written past the end would change one of its 'g'
  // characters.
  memset(&buf, 'g', sizeof buf);
  std::string longName(700, 'Z');
  EXPECT_EQ(0, uLogSet(longName.c_str(), buf.err));
  EXPECT_EQ(std::string(16, 'g'), std::string(buf.guard, 16));
  EXPECT_EQ(ULOG_SET_ERR_SIZE - 1, static_cast<int>(strlen(buf.err)));
  EXPECT_EQ(0, strncmp(buf.err, "'ZZZ", 4));
  EXPECT_TRUE(log_.mentions("uLogSet() cmd cut to 511 of 700 characters"));

  // Keywords behind the first 511 characters are not read.
  std::string cmd = std::string(506, ' ') + "DEB0 DEB1";
  EXPECT_EQ(1, uLogSet(cmd.c_str(), buf.err));
  EXPECT_EQ(ULOG_FILE | ULOG_DEB0, uLogCtx.logLev);
}

// Works on the two words passed in and leaves uLogCtx alone. Unknown names and a lone minus are
// skipped without a line in the log, unlike in uLogSet. INFO is cleared and NET set, so lev goes
// from 0x100 to 0x2.
TEST_F(ULogSetTest, SetMaskChangesOnlyTheCallersWords) {
  uint32_t lev = ULOG_INFO;
  uint32_t mask = 0;
  EXPECT_EQ(1, uLogSetMask("APP -INFO, net FOO stk -", &lev, &mask));
  EXPECT_EQ(ULOG_NET, lev);
  EXPECT_EQ(ULOG_CAT_APP | ULOG_CAT_STK, mask);
  EXPECT_EQ(ULOG_INFO | ULOG_FILE, uLogCtx.logLev);
  EXPECT_EQ(0xFFFFFFFFu, uLogCtx.procMask);
  EXPECT_FALSE(log_.mentions("FOO"));
  EXPECT_TRUE(log_.hasLineEndingWith("INF uLogSet() done   : OLD logLev=0x00000100, procMask=0x00000000"));
  EXPECT_TRUE(log_.hasLineEndingWith("INF uLogSet() done   : NEW logLev=0x00000002, procMask=0x3e80ed79"));
  EXPECT_EQ(0, uLogSetMask("APP", nullptr, &mask));
}

TEST_F(ULogSetTest, CloseWritesItsLineAndClosesNothing) {
  EXPECT_EQ(1, uLogClose());
  EXPECT_TRUE(log_.hasLineEndingWith("INF uLogClose"));
  EXPECT_EQ(ULOG_INFO | ULOG_FILE, uLogCtx.logLev);
}

// A row is named as soon as it shares one bit with the word, so 0x8 yields the three rows that own
// it and also the STK group. Names follow the order of the table, and a bit that belongs to no
// level row, such as 0x800000, adds nothing.
TEST(ULogKeywords, MaskToStrNamesTheRowsWithSetBits) {
  const struct {
    uint32_t lev, mask;
    const char* text;
  } cases[] = {
      {ULOG_INFO | ULOG_FILE, ULOG_CAT_APP, "INFO FILE APP "},
      {0, 0x8, "GEN HASH LIST STK "},
      {0, ULOG_CAT_CFG | ULOG_CAT_CE | ULOG_CAT_SK, "CFG CE SK "},
      {0x800000, 0x80000000, "PG "},
      {0xFFFFFFFF, 0xFFFFFFFF,
       "INFO WARN MIN MAJ CRIT DEB0 DEB1 DEB2 DEB3 MSGHD MSGBD SEQNO YEAR DATE ONCEOPEN FILE NET TTY "
       "APP CFG LOG STR CE SK TRS CM SEC HW DSP GEN HASH LIST POOL SHM SEM TRIE TM SIG TCP UDP SOCK ADDR NETLOG "
       "AES DES B64 PEM DIGEST TZ TIME MSGQ PG STK "},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, uLogMaskToStr(c.lev, c.mask));
}

// Compares the bits in table order, so moving a row fails this test just as changing its bit does.
// Level rows must come before the category rows.
TEST(ULogKeywords, TableHoldsTheBitsOfEveryRowInOrder) {
  // Level, format and destination rows, then APP, the library categories
  // and the STK group: the bits the boards' settings and commands rely on.
  const uint32_t levBits[] = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x10000, 0x20000, 0x40000, 0x80000,
                              0x100000, 0x200000, 0x10, 0x20, 0x40, 0x80, 0x1, 0x2, 0x4};
  const uint32_t maskBits[] = {0x1,       0x2,       0x4,       0x100,      0x10000,    0x20000,    0x40000,
                               0x80000,   0x100000,  0x200000,  0x400000,   0x8,        0x8,        0x8,
                               0x10,      0x20,      0x40,      0x80,       0x200,      0x400,      0x800,
                               0x1000,    0x2000,    0x4000,    0x8000,     0x800000,   0x2000000,  0x4000000,
                               0x8000000, 0x10000000, 0x20000000, 0x40000000, 0x1000000, 0x80000000, 0x3E80ED78};
  std::vector<uint32_t> lev, mask;
  uint32_t libraries = 0;
  for (const ULogKeyword* row = uLogKeywords; row->name[0] != '\0'; ++row) {
    EXPECT_LT(strlen(row->name), 40u);
    (row->kind == ULOG_KIND_LEV ? lev : mask).push_back(row->bit);
    if (row->kind == ULOG_KIND_LEV) {
      EXPECT_TRUE(mask.empty()) << row->name << " after a category row";
    }
  }
  EXPECT_EQ(std::vector<uint32_t>(std::begin(levBits), std::end(levBits)), lev);
  // The checks below read the last element and leave out the first and last rows, which makes
  // sense only if the list is as expected; hence the test stops here otherwise.
  ASSERT_EQ(std::vector<uint32_t>(std::begin(maskBits), std::end(maskBits)), mask);
  // Leaves out APP at the front and the STK group at the end. The rows between them must together
  // cover every bit except APP's 0x1.
  for (size_t n = 1; n + 1 < mask.size(); ++n) libraries |= mask[n];
  EXPECT_EQ(0xFFFFFFFEu, libraries);
  EXPECT_EQ(ULOG_CAT_STK, mask.back());
  EXPECT_EQ(53u, lev.size() + mask.size());
}

// Comparing row addresses, not bits, catches two rows whose names differ only in case. The empty
// name must not find the row that ends the table, and the start of a name, like DEB, is no match.
TEST(ULogKeywords, TableFindIgnoresCaseAndKnowsEveryRowByItsName) {
  for (const ULogKeyword* row = uLogKeywords; row->name[0] != '\0'; ++row)
    EXPECT_EQ(row, uLogTableFind(row->name)) << row->name;
  const ULogKeyword* stk = uLogTableFind("stk");
  ASSERT_NE(nullptr, stk);
  EXPECT_EQ(ULOG_CAT_STK, stk->bit);
  EXPECT_EQ(ULOG_KIND_MASK, stk->kind);
  EXPECT_EQ(nullptr, uLogTableFind(""));
  EXPECT_EQ(nullptr, uLogTableFind(nullptr));
  EXPECT_EQ(nullptr, uLogTableFind("DEB"));
}

// The name is followed by pairs of name and value, closed by a null pointer. Case is ignored and
// the first match wins, so "two" gives the 2 of "TWO" and not the 3 of the exact spelling behind
// it. A value of 0 is a hit; -1 means not found.
TEST(ULogKeywords, NameToValue) {
  const char* end = nullptr;
  EXPECT_EQ(2, uNameToValue("two", "ONE", 1, "TWO", 2, "two", 3, end));
  EXPECT_EQ(0, uNameToValue("zero", "Zero", 0, end));
  EXPECT_EQ(-1, uNameToValue("three", "ONE", 1, "TWO", 2, end));
  EXPECT_EQ(-1, uNameToValue("one", end));
  EXPECT_EQ(-1, uNameToValue(nullptr, "ONE", 1, end));
}

}  // namespace
