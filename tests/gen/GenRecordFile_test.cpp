// Record files kept to a size: the limit turns the file into its one old
// piece, lines stay whole, and writers in several processes at once turn
// it once per fill, never into each other's fresh file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gen/GenRecordFile.h"
#include "support/Sandbox.h"

namespace {

class GenRecordFileTest : public testing::Test {
 protected:
  void TearDown() override { unsetenv("KVR_RECORD_MAX_BYTES"); }

  static std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(testReadFile(path));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Every line of the file is one a writer wrote in full.
  static bool wholeLines(const std::string& path, size_t width) {
    std::string text = testReadFile(path);
    if (!text.empty() && text.back() != '\n') return false;
    for (const std::string& l : lines(path))
      if (l.size() != width - 1 || l[0] != 'w') return false;
    return true;
  }
  static std::string line(int writer, int n) {
    char buf[64];
    snprintf(buf, sizeof buf, "w%d line %08d ..............................\n", writer, n);
    return buf;
  }

  TestSandbox sb_;
};

}  // namespace

TEST_F(GenRecordFileTest, FullFileBecomesTheOnlyOldPiece) {
  const std::string path = sb_.path("/rec.jsonl");
  const size_t width = line(0, 0).size();
  struct Case {
    const char* limit;
    bool turns;
  };
  for (const Case& c : {Case{"0", false}, Case{"", false}, Case{"1000", true}}) {
    SCOPED_TRACE(std::string("limit '") + c.limit + "'");
    unlink(path.c_str());
    unlink((path + ".1").c_str());
    setenv("KVR_RECORD_MAX_BYTES", c.limit, 1);
    for (int n = 0; n < 100; ++n) {
      std::string l = line(0, n);
      ASSERT_EQ(1, genRecordAppend(path.c_str(), l.data(), l.size()));
    }
    if (!c.turns) {
      // No limit, or the default far above what was written: all of it.
      EXPECT_EQ(long(100 * width), testFileSize(path));
      EXPECT_FALSE(testFileExists(path + ".1"));
      continue;
    }
    // The file turned as it reached 1000 bytes; the newest lines are in
    // it, the ones before in the one old piece, and none is cut.
    EXPECT_LT(testFileSize(path), long(1000 + width));
    EXPECT_GE(testFileSize(path + ".1"), 1000);
    EXPECT_LT(testFileSize(path + ".1"), long(1000 + width));
    EXPECT_FALSE(testFileExists(path + ".2"));
    std::vector<std::string> now = lines(path), old = lines(path + ".1");
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(line(0, 99), now.back() + "\n");
    EXPECT_EQ(line(0, 99 - int(now.size())), old.back() + "\n");
  }
  // A file that cannot be opened: 0 and the reason.
  EXPECT_EQ(0, genRecordAppend(sb_.path("/missing/dir/rec").c_str(), "x\n", 2));
}

TEST_F(GenRecordFileTest, WritersInSeveralProcessesKeepWholeLinesAndOnePiece) {
  const std::string path = sb_.path("/board.jsonl");
  const size_t width = line(0, 0).size();
  constexpr int WRITERS = 4, EACH = 400;
  constexpr long LIMIT = 4096;
  setenv("KVR_RECORD_MAX_BYTES", std::to_string(LIMIT).c_str(), 1);
  std::vector<pid_t> kids;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int n = 0; n < EACH; ++n) {
        std::string l = line(w, n);
        if (genRecordAppend(path.c_str(), l.data(), l.size()) != 1) _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(k, waitpid(k, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Both pieces hold whole lines only and stay near the limit: a writer
  // that opened the file just before it turned adds its line to the old
  // piece, one line per writer at most.
  for (const std::string& p : {path, path + ".1"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(wholeLines(p, width));
    EXPECT_LT(testFileSize(p), long(LIMIT + WRITERS * width));
  }
  EXPECT_FALSE(testFileExists(path + ".2"));
  EXPECT_GE(testFileSize(path + ".1"), LIMIT);
}
