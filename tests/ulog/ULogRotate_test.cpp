// Rotation with the real gzip and tar, in the sandbox.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ulog/ULog.h"
#include "ulog/ULogTestFixture.h"

namespace {

std::string gunzip(const std::string& path) { return commandOutput("gzip -dc '" + path + "'"); }
std::string tarList(const std::string& path) { return commandOutput("tar -tf '" + path + "'"); }

class ULogRotate : public ULogTest {
 protected:
  void SetUp() override {
    ULogTest::SetUp();
    uLogCtx.logLev = ULOG_FILE;
    box_->makeDir("/GW/arch");
    snprintf(uLogCtx.archivePath, sizeof uLogCtx.archivePath, "%s", "/GW/arch/DEREZ0.log");
  }

  std::string piece(int k) const { return logFile() + "." + std::to_string(k); }
  std::string gz(int k) const { return piece(k) + ".gz"; }
  std::string archive(const std::string& suffix) const { return box_->path("/GW/arch/DEREZ0.log") + suffix; }

  // After the jobs: piece k compressed, nothing of it left uncompressed.
  bool compressed(int k) { return waitForJobs() && testFileExists(gz(k)) && !testFileExists(piece(k)); }

  // After the jobs: the archive copied and gone from the log directory.
  bool archived() {
    return waitForJobs() && testFileExists(archive(".old.tar")) && !testFileExists(logFile() + ".old.tar");
  }

  std::vector<std::string> uncompressedPieces() const {
    std::vector<std::string> found;
    DIR* d = opendir(box_->path("/GW/log").c_str());
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("DEREZ0.log.", 0) == 0 && name.find(".gz") == std::string::npos) found.push_back(name);
    }
    closedir(d);
    return found;
  }
};

TEST_F(ULogRotate, FileOfExactlyLogSizeStaysOneByteMoreRotates) {
  uLogCtx.logSize = 100;
  std::string full(99, 'a');
  full += "\n";
  testWriteFile(logFile(), full);
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "stays"));
  EXPECT_EQ(full + "09:43:33.0412 INF stays\n", testReadFile(logFile()));
  EXPECT_FALSE(testFileExists(piece(0)) || testFileExists(gz(0)));

  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "rotated"));
  EXPECT_EQ("09:43:33.0412 INF rotated\n", testReadFile(logFile()));
  ASSERT_TRUE(compressed(0));
  EXPECT_EQ(full + "09:43:33.0412 INF stays\n", gunzip(gz(0)));
}

struct ArchiveCase {
  int oldCount;
  const char* second;  // A.old.2.tar afterwards
  const char* third;   // A.old.3.tar afterwards
};

class ULogArchive : public ULogRotate, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ULogArchive, PiecesArePackedAndOlderArchivesMoveUp) {
  const ArchiveCase& c = GetParam();
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 1000;
  uLogCtx.oldCount = c.oldCount;
  // (4 + 2) x 300 exceeds the budget.
  for (int k = 0; k < 4; ++k) testWriteFile(gz(k), std::string(300, static_cast<char>('0' + k)));
  testWriteFile(archive(".old.tar"), "old1");
  testWriteFile(archive(".old.2.tar"), "old2");
  testWriteFile(archive(".old.3.tar"), "old3");
  testWriteFile(logFile(), "the full log\n");

  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  EXPECT_EQ("09:43:33.0412 INF after\n", testReadFile(logFile()));
  ASSERT_TRUE(archived());

  EXPECT_EQ("DEREZ0.log.0.gz\nDEREZ0.log.1.gz\nDEREZ0.log.2.gz\nDEREZ0.log.3.gz\nDEREZ0.log.4.gz\n",
            tarList(archive(".old.tar")));
  EXPECT_EQ("the full log\n",
            commandOutput("tar -xOf '" + archive(".old.tar") + "' DEREZ0.log.4.gz | gzip -dc"));
  EXPECT_EQ(c.second, testReadFile(archive(".old.2.tar")));
  EXPECT_EQ(c.third, testReadFile(archive(".old.3.tar")));
  for (int k = 0; k <= 4; ++k) EXPECT_FALSE(testFileExists(gz(k))) << k;
}

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << "oldCount " << c.oldCount; }

INSTANTIATE_TEST_SUITE_P(OldCounts, ULogArchive,
                         ::testing::Values(ArchiveCase{1, "old2", "old3"}, ArchiveCase{3, "old1", "old2"}));

struct BudgetCase {
  std::vector<int> pieces;
  long pieceSize;
  int budget;
  bool archive;
  int next;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
  *os << c.pieces.size() << " pieces of " << c.pieceSize << ", budget " << c.budget;
}

class ULogBudget : public ULogRotate, public ::testing::WithParamInterface<BudgetCase> {};

// The budget counts the pieces present; the next piece goes above the
// highest, whatever gaps lie below it.
TEST_P(ULogBudget, ChoosesBetweenCompressionAndArchive) {
  const BudgetCase& c = GetParam();
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = c.budget;
  for (int k : c.pieces) testWriteFile(gz(k), std::string(static_cast<size_t>(c.pieceSize), 'p'));
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  if (c.archive) {
    ASSERT_TRUE(archived());
    std::string listed = tarList(archive(".old.tar"));
    EXPECT_EQ(c.pieces.size() + 1, splitLines(listed).size());
    EXPECT_NE(std::string::npos, listed.find("DEREZ0.log." + std::to_string(c.next) + ".gz"));
    for (int k : c.pieces) EXPECT_FALSE(testFileExists(gz(k))) << k;
  } else {
    ASSERT_TRUE(compressed(c.next));
    EXPECT_EQ("the full log\n", gunzip(gz(c.next)));
    for (int k = 0; k < c.next; ++k) {
      bool present = std::find(c.pieces.begin(), c.pieces.end(), k) != c.pieces.end();
      EXPECT_EQ(present, testFileExists(gz(k))) << k;
    }
  }
}

std::vector<int> upTo(int n) {
  std::vector<int> v;
  for (int k = 0; k < n; ++k) v.push_back(k);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Pieces, ULogBudget,
                         ::testing::Values(BudgetCase{{}, 0, 0, false, 0},
                                           BudgetCase{{0, 2}, 100, 400, false, 3},
                                           BudgetCase{{0, 2}, 100, 399, true, 3},
                                           BudgetCase{upTo(100), 1, 1000000000, true, 100}));

TEST_F(ULogRotate, NegativeLogSizeRotatesOncePerLine) {
  uLogCtx.logSize = -1;
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "one"));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "two"));
  EXPECT_EQ("09:43:33.0412 INF two\n", testReadFile(logFile()));
  ASSERT_TRUE(compressed(0));
  ASSERT_TRUE(compressed(1));
  EXPECT_EQ("09:43:33.0412 INF one\n", gunzip(gz(1)));
  EXPECT_FALSE(testFileExists(gz(2)));
}

TEST_F(ULogRotate, LogNameBeginningWithADashIsStillAName) {
  snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/log/-x.log");
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 0;  // pieces present: straight to the archive
  testWriteFile(inLog("-x.log.0.gz"), "piece");
  testWriteFile(inLog("-x.log"), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  ASSERT_TRUE(waitForJobs());
  EXPECT_EQ("-x.log.0.gz\n-x.log.1.gz\n", tarList(archive(".old.tar")));
  EXPECT_FALSE(testFileExists(inLog("-x.log.old.tar")));
}

TEST_F(ULogRotate, FailedRenameStillWritesTheLine) {
  uLogCtx.logSize = 10;
  box_->makeDir("/GW/log/DEREZ0.log.0/blocker");  // a directory cannot be renamed over
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(0, uLogGen(ULOG_INFO, __FILE__, __LINE__, "kept"));
  EXPECT_EQ("the full log\n09:43:33.0412 INF kept\n", testReadFile(logFile()));
}

TEST_F(ULogRotate, FailedTarKeepsThePieces) {
  std::string bin = box_->makeDir("/bin");
  testWriteFile(bin + "/tar", "#!/bin/sh\necho ran > '" + box_->path("/tar-ran") + "'\nexit 1\n");
  chmod((bin + "/tar").c_str(), 0755);
  std::string path = getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 1000;
  for (int k = 0; k < 4; ++k) testWriteFile(gz(k), std::string(300, 'p'));
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  ASSERT_TRUE(waitForJobs());
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(testFileExists(box_->path("/tar-ran")));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(300, testFileSize(gz(k))) << k;
  EXPECT_EQ("the full log\n", gunzip(gz(4)));
  EXPECT_FALSE(testFileExists(archive(".old.tar")));
}

class ULogThreads : public ULogRotate, public ::testing::WithParamInterface<uint32_t> {};

// Eight writers with rotations in between: every line whole, the sequence
// numbers distinct and in file order across all pieces.
TEST_P(ULogThreads, LinesStayWholeAndNumbered) {
  constexpr int THREADS = 8;
  constexpr int LINES = 400;
  const std::string pad(40, 'z');
  uLogCtx.logLev = ULOG_FILE | ULOG_SEQNO | GetParam();
  uLogCtx.logSize = 20000;
  uLogCtx.gzBudget = 1 << 30;
  std::vector<std::thread> writers;
  std::vector<int> failures(THREADS, 0);
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < LINES; ++i)
        failures[t] += 1 - uLogGen(ULOG_INFO, __FILE__, __LINE__, "thread %d line %d %s", t, i, pad.c_str());
    });
  }
  for (std::thread& w : writers) w.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(0, failures[t]);
  ASSERT_TRUE(waitForJobs());
  EXPECT_TRUE(uncompressedPieces().empty());

  std::string all;
  int pieces = 0;
  while (testFileExists(gz(pieces))) all += gunzip(gz(pieces++));
  all += testReadFile(logFile());
  EXPECT_GT(pieces, 3);
  std::vector<std::string> lines = splitLines(all);
  ASSERT_EQ(static_cast<size_t>(THREADS * LINES), lines.size());
  std::map<int, std::set<int>> seen;
  int lastSeq = 0;
  for (const std::string& line : lines) {
    int seq = 0, t = -1, i = -1, used = 0;
    ASSERT_EQ(3, sscanf(line.c_str(), "[%d] 09:43:33.0412 INF thread %d line %d %n", &seq, &t, &i, &used)) << line;
    EXPECT_EQ(pad, line.substr(static_cast<size_t>(used))) << line;
    EXPECT_EQ(lastSeq + 1, seq);
    lastSeq = seq;
    seen[t].insert(i);
  }
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(static_cast<size_t>(LINES), seen[t].size()) << t;
}

INSTANTIATE_TEST_SUITE_P(OpenModes, ULogThreads, ::testing::Values(0u, ULOG_ONCEOPEN));

}  // namespace
