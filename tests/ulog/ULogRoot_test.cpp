// The log writer under a sandbox root: a board path that begins like the
// root is still placed under it, and the longest root the unit's programs
// take (GEN_ROOT_MAX) still holds the longest file names a block's log
// has, while a longer one keeps the block from opening its log at all.
#include <fcntl.h>
#include <sys/file.h>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "ulog/ULogCfg.h"
#include "ULogTestFixture.h"

namespace {

// A root of exactly len bytes inside the sandbox, with its /GW/log.
std::string rootOfLength(const TestSandbox& box, size_t len, char fill) {
  const std::string root = box.makeDirOfLength(len, fill);
  testMakeDirs(root + "/GW/log");
  return root;
}

bool jobsDone(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = waitUntil([fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; });
  close(fd);
  return free;
}

void writeSettings(const TestSandbox& box, const std::string& destFile) {
  box.makeDir("/GW/config");
  testWriteFile(box.path("/GW/config/QK_LOG_LEVEL.ini"),
                "[GFAROX_0]\nloglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO\nlogformat: DATE\n"
                "destmask: FILE\ndestfile: " + destFile + "\nprocmask: APP\n");
}

// GFAROX is the longest name a block of the unit logs under.  Its longest
// file names: the archive with the most generations the settings allow
// (<root>/GW/log/GFAROX0.log.old.1000.tar) and a piece numbered with the
// most digits.  With one byte more of root the archive names no longer fit
// and the rotation fails (the line still reaches the current log): the
// limit is exactly where the names stop fitting.
TEST_F(ULogTest, TheLongestLogNamesFitARootOfGenRootMaxBytesAndNoLonger) {
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const std::string root = rootOfLength(*box_, GEN_ROOT_MAX + extra, char('a' + extra));
    const std::string dir = root + "/GW/log";
    setenv("KVR_ROOT", root.c_str(), 1);
    snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/log/GFAROX.log");
    snprintf(uLogCtx.archivePath, sizeof uLogCtx.archivePath, "%s", "/GW/log/GFAROX0.log");
    uLogCtx.oldCount = ULOG_OLD_COUNT_MAX;
    uLogCtx.logSize = 10;
    uLogCtx.gzBudget = 0;  // no room for pieces: the rotation archives
    uLogCtx.logLev = ULOG_FILE | ULOG_INFO;
    testWriteFile(dir + "/GFAROX.log.9999998.gz", "an earlier piece");
    testWriteFile(dir + "/GFAROX.log", std::string(100, 'x'));
    const int rotated = uLogGen(ULOG_INFO, __FILE__, __LINE__, "after the rotation");
    ASSERT_TRUE(jobsDone(dir));
    EXPECT_NE(std::string::npos, testReadFile(dir + "/GFAROX.log").find("after the rotation"));
    if (extra == 0) {
      EXPECT_EQ(1, rotated);
      EXPECT_TRUE(testFileExists(dir + "/GFAROX0.log.old.tar"));
    } else {
      EXPECT_EQ(0, rotated);
      EXPECT_TRUE(testFileExists(dir + "/GFAROX.log.9999998.gz"));
    }
  }
}

// A block whose root is too long does not start logging nowhere: its log
// opening fails and says why.
TEST_F(ULogTest, ALogIsOpenedUnderARootOfGenRootMaxBytesAndRefusedUnderALongerOne) {
  writeSettings(*box_, "/GW/log/GFAROX.log");
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const std::string root = rootOfLength(*box_, GEN_ROOT_MAX + extra, char('a' + extra));
    setenv("KVR_ROOT", root.c_str(), 1);
    genErrText[0] = '\0';
    const int opened = uLogOpen("GFAROX", 0, nullptr);
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "a line of the block");
    if (extra == 0) {
      EXPECT_EQ(1, opened);
      EXPECT_NE(std::string::npos, testReadFile(root + "/GW/log/GFAROX.log").find("a line of the block"));
    } else {
      EXPECT_EQ(0, opened);
      EXPECT_NE(nullptr, strstr(genErrText, ("the unit's programs take a root of at most " +
                                             std::to_string(GEN_ROOT_MAX) + " bytes").c_str()))
          << genErrText;
    }
  }
}

// With KVR_ROOT=<R>/mnt a destfile "<R>/mnt/nand1/log/x.log" is the board's
// <R>/mnt/nand1/log, placed under the root like any board path; the same
// file named through a variable is a path of the machine that already lies
// in the root, and stays there.
TEST_F(ULogTest, ADestFileThatBeginsLikeTheRootIsStillABoardPath) {
  const std::string root = box_->makeDir("/mnt");
  setenv("KVR_ROOT", root.c_str(), 1);
  const struct {
    std::string setting;
    std::string file;
  } cases[] = {
      {root + "/nand1/log/x.log", root + root + "/nand1/log/x.log"},
      {"$KVR_ROOT/nand1/log/y.log", root + "/nand1/log/y.log"},
  };
  testMakeDirs(root + root + "/nand1/log");
  testMakeDirs(root + "/nand1/log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    writeSettings(*box_, c.setting);
    ASSERT_EQ(1, uLogOpen("GFAROX", 0, nullptr));
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "where is this line");
    EXPECT_NE(std::string::npos, testReadFile(c.file).find("where is this line"));
  }
  EXPECT_FALSE(testFileExists(root + "/nand1/log/x.log"));
}

}  // namespace
