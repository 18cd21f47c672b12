// Rotation with the real gzip and tar, in the sandbox.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

  // A piece's text, compressed or not.
  std::string pieceText(int k) const { return testFileExists(gz(k)) ? gunzip(gz(k)) : testReadFile(piece(k)); }

  // Stands for a job of another rotation that is still running.
  int holdDirectoryLock() const {
    int fd = open(box_->path("/GW/log").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    return fd;
  }

  // A stub for a program of the jobs, first in PATH until the test ends.
  void stubProgram(const std::string& name, const std::string& script) {
    std::string bin = box_->makeDir("/bin");
    testWriteFile(bin + "/" + name, "#!/bin/sh\n" + script);
    chmod((bin + "/" + name).c_str(), 0755);
    if (savedPath_.empty()) {
      savedPath_ = getenv("PATH");
      setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
    }
  }

  void TearDown() override {
    ULogTest::TearDown();
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
  }

 private:
  std::string savedPath_;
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

// The default settings name the log itself as the archive stem: the tar the
// job packs is then already the archive and must survive.
TEST_F(ULogRotate, ArchiveStemThatIsTheLogKeepsItsArchive) {
  snprintf(uLogCtx.archivePath, sizeof uLogCtx.archivePath, "%s", uLogCtx.destFile);
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 1000;
  uLogCtx.oldCount = 2;
  for (int k = 0; k < 4; ++k) testWriteFile(gz(k), std::string(300, static_cast<char>('0' + k)));
  testWriteFile(logFile() + ".old.tar", "old1");
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  ASSERT_TRUE(waitForJobs());
  EXPECT_EQ("DEREZ0.log.0.gz\nDEREZ0.log.1.gz\nDEREZ0.log.2.gz\nDEREZ0.log.3.gz\nDEREZ0.log.4.gz\n",
            tarList(logFile() + ".old.tar"));
  EXPECT_EQ("old1", testReadFile(logFile() + ".old.2.tar"));
  for (int k = 0; k <= 4; ++k) EXPECT_FALSE(testFileExists(gz(k))) << k;
}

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

// The budget counts every compressed piece present, gaps or not, so pieces
// left above an earlier archive are archived in their turn; the next piece
// goes above the highest.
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
                                           BudgetCase{{5, 6}, 100, 399, true, 7},
                                           BudgetCase{upTo(100), 1, 1000000000, true, 100}));

TEST_F(ULogRotate, NegativeLogSizeRotatesOncePerLine) {
  uLogCtx.logSize = -1;
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "one"));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "two"));
  EXPECT_EQ("09:43:33.0412 INF two\n", testReadFile(logFile()));
  ASSERT_TRUE(compressed(0));
  // Compressed only if the job of the first rotation had ended already.
  EXPECT_EQ("09:43:33.0412 INF one\n", pieceText(1));
  EXPECT_FALSE(testFileExists(gz(2)) || testFileExists(piece(2)));
}

// While a job of the directory runs (here: the test holds its lock) a
// rotation only moves the log aside, above the piece still being compressed;
// the next job compresses every piece left, oldest first.
TEST_F(ULogRotate, RotationDuringARunningJobLeavesItsPieceToTheNextJob) {
  uLogCtx.logSize = 10;
  testWriteFile(piece(0), "piece zero\n");
  testWriteFile(logFile(), "the full log\n");
  int lock = holdDirectoryLock();
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  EXPECT_EQ("piece zero\n", testReadFile(piece(0)));
  EXPECT_EQ("the full log\n", testReadFile(piece(1)));
  EXPECT_FALSE(testFileExists(gz(0)) || testFileExists(gz(1)));
  close(lock);

  testWriteFile(logFile(), "the second log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "later"));
  ASSERT_TRUE(compressed(0) && compressed(1) && compressed(2));
  EXPECT_EQ("piece zero\n", gunzip(gz(0)));
  EXPECT_EQ("the full log\n", gunzip(gz(1)));
  EXPECT_EQ("the second log\n", gunzip(gz(2)));
}

// A compressed piece that the scan of the directory did not count is not
// overwritten: the next piece goes above it.  A running job's gzip makes
// F.N.gz and removes F.N while a rotation reads the directory, and the
// listing may show neither; here the name is taken by a directory, which
// the scan does not count as a piece either.
TEST_F(ULogRotate, CompressedNameTheScanMissedIsSteppedOver) {
  uLogCtx.logSize = 10;
  testMakeDirs(gz(0));
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  ASSERT_TRUE(compressed(1));
  EXPECT_EQ("the full log\n", gunzip(gz(1)));
  EXPECT_FALSE(testFileExists(piece(0)));
  EXPECT_EQ("09:43:33.0412 INF after\n", testReadFile(logFile()));
}

// Processes of the group `group` that still run (the group's leader not
// counted), and zombies whose parent is `parent`.
struct ProcessCount {
  int running = 0;
  int zombies = 0;
};

ProcessCount countProcesses(pid_t group, pid_t parent) {
  ProcessCount count;
  DIR* d = opendir("/proc");
  while (struct dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = testReadFile(std::string("/proc/") + e->d_name + "/stat");
    size_t end = stat.rfind(')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (end == std::string::npos || sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (state == 'Z' && ppid == parent) ++count.zombies;
    if (state != 'Z' && pgrp == group && pid != group) ++count.running;
  }
  closedir(d);
  return count;
}

// Every line's number from the archives, the pieces and the log.
std::map<int, int> numberedLines(const std::string& text) {
  std::map<int, int> seen;
  for (const std::string& line : splitLines(text)) {
    int i = -1;
    if (sscanf(line.c_str(), "09:43:33.0412 INF line %d", &i) == 1) ++seen[i];
  }
  return seen;
}

// A rotation before every line: jobs never pile up, nothing is left for the
// writer to reap, and no line is lost.  The writer runs in a child process
// leading a process group of its own, so its jobs can be counted.
TEST_F(ULogRotate, RotationPerLineNeitherPilesUpJobsNorLeavesZombies) {
  constexpr int LINES = 300;
  uLogCtx.logSize = -1;
  uLogCtx.oldCount = 50;
  int report[2];
  ASSERT_EQ(0, pipe(report));
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    setpgid(0, 0);
    int result[3] = {0, 0, 0};  // most jobs running, jobs running at the end, zombies
    for (int i = 0; i < LINES; ++i) {
      uLogGen(ULOG_INFO, __FILE__, __LINE__, "line %d", i);
      if (i % 20 == 0) result[0] = std::max(result[0], countProcesses(getpid(), getpid()).running);
    }
    ProcessCount atEnd = countProcesses(getpid(), getpid());
    result[1] = atEnd.running;
    result[2] = atEnd.zombies;
    ssize_t ignored = write(report[1], result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  int result[3] = {-1, -1, -1};
  EXPECT_EQ(static_cast<ssize_t>(sizeof result), read(report[0], result, sizeof result));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  ASSERT_TRUE(waitForJobs());
  // One job with its gzip or tar, and perhaps one more just ending.
  EXPECT_LE(result[0], 3);
  EXPECT_LE(result[1], 3);
  EXPECT_EQ(0, result[2]);

  std::string all = testReadFile(logFile());
  for (int k = 1; k <= uLogCtx.oldCount; ++k) {
    std::string tar = archive(k == 1 ? ".old.tar" : ".old." + std::to_string(k) + ".tar");
    if (testFileExists(tar)) all += commandOutput("tar -xOf '" + tar + "' | gzip -dc");
  }
  std::string gzipped;
  DIR* d = opendir(box_->path("/GW/log").c_str());
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("DEREZ0.log.", 0) != 0) continue;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
      gzipped += " '" + inLog(name) + "'";
    else
      all += testReadFile(inLog(name));
  }
  closedir(d);
  if (!gzipped.empty()) all += commandOutput("gzip -dc" + gzipped);
  std::map<int, int> seen = numberedLines(all);
  EXPECT_EQ(static_cast<size_t>(LINES), seen.size());
  for (const auto& [i, times] : seen) EXPECT_EQ(1, times) << "line " << i;
}

bool ended(pid_t pid) {
  std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || stat.compare(end, 3, ") Z") == 0;
}

// A block may ignore or block signals; its jobs still end when the unit is
// stopped.
TEST_F(ULogRotate, JobEndsOnSignalsTheWriterIgnoresOrBlocks) {
  std::string pids = box_->path("/pids");
  stubProgram("gzip", "echo $$ $PPID > '" + pids + ".new'\nmv '" + pids + ".new' '" + pids + "'\nexec sleep 30\n");
  uLogCtx.logSize = 10;
  testWriteFile(logFile(), "the full log\n");
  struct sigaction ignore = {};
  struct sigaction savedTerm = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &savedTerm);
  sigset_t intr;
  sigset_t savedMask;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intr, &savedMask);
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGTERM, &savedTerm, nullptr);

  ASSERT_TRUE(waitUntil([&] { return testFileExists(pids); }));
  int gzip = 0, job = 0;
  ASSERT_EQ(2, sscanf(testReadFile(pids).c_str(), "%d %d", &gzip, &job));
  ASSERT_EQ(0, kill(job, SIGTERM));
  EXPECT_TRUE(waitUntil([&] { return ended(job); }));
  EXPECT_FALSE(ended(gzip));  // so the job did not just finish
  ASSERT_EQ(0, kill(gzip, SIGINT));
  EXPECT_TRUE(waitUntil([&] { return ended(gzip); }));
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

TEST_F(ULogRotate, FailedTarKeepsThePiecesAndTheArchives) {
  stubProgram("tar", "echo ran > '" + box_->path("/tar-ran") + "'\nexit 1\n");
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 1000;
  uLogCtx.oldCount = 2;
  for (int k = 0; k < 4; ++k) testWriteFile(gz(k), std::string(300, 'p'));
  testWriteFile(archive(".old.tar"), "old1");
  testWriteFile(archive(".old.2.tar"), "old2");
  testWriteFile(logFile(), "the full log\n");
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "after"));
  ASSERT_TRUE(waitForJobs());
  ASSERT_TRUE(testFileExists(box_->path("/tar-ran")));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(300, testFileSize(gz(k))) << k;
  EXPECT_EQ("the full log\n", gunzip(gz(4)));
  EXPECT_EQ("old1", testReadFile(archive(".old.tar")));
  EXPECT_EQ("old2", testReadFile(archive(".old.2.tar")));
}

// The log cannot be moved aside (its next piece name is taken by a
// directory): every line tries again, and no try moves the archives up.
TEST_F(ULogRotate, RotationThatCannotMoveTheLogLeavesTheArchives) {
  uLogCtx.logSize = 10;
  uLogCtx.gzBudget = 1000;
  uLogCtx.oldCount = 3;
  for (int k = 0; k < 4; ++k) testWriteFile(gz(k), std::string(300, 'p'));
  const char* old[] = {".old.tar", ".old.2.tar", ".old.3.tar"};
  for (int k = 0; k < 3; ++k) testWriteFile(archive(old[k]), "old" + std::to_string(k + 1));
  box_->makeDir("/GW/log/DEREZ0.log.4/blocker");
  testWriteFile(logFile(), "the full log\n");
  for (int i = 0; i < 3; ++i) uLogGen(ULOG_INFO, __FILE__, __LINE__, "line %d", i);
  ASSERT_TRUE(waitForJobs());
  for (int k = 0; k < 3; ++k) EXPECT_EQ("old" + std::to_string(k + 1), testReadFile(archive(old[k]))) << k;
}

// With every descriptor in use the directory cannot be read: no piece
// number is guessed, so the oldest compressed piece is not overwritten.
TEST_F(ULogRotate, UnreadableDirectoryRotatesNothing) {
  uLogCtx.logSize = 10;
  uLogCtx.logLev = ULOG_FILE | ULOG_ONCEOPEN;
  testWriteFile(gz(0), "oldest piece");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "first line makes the file large enough");
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &lim);
    while (dup(0) >= 0) {
    }
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "rotates");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(waitForJobs());
  EXPECT_EQ("oldest piece", testReadFile(gz(0)));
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

  std::string all;
  int pieces = 0;
  while (testFileExists(gz(pieces)) || testFileExists(piece(pieces))) all += pieceText(pieces++);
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

// The bytes of every file in a directory.
long long directoryBytes(const std::string& dir) {
  long long total = 0;
  DIR* d = opendir(dir.c_str());
  while (d != nullptr) {
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  if (d != nullptr) closedir(d);
  return total;
}

// A flood while a job holds the directory and compressed pieces are already
// there: the waiting pieces count with the compressed ones and the log
// against the budget, the oldest go, and the directory never holds more
// than the budget and one line; the newest lines stay.
TEST_F(ULogRotate, PiecesWaitingForABusyJobStayWithinTheBudget) {
  uLogCtx.logSize = 2000;
  uLogCtx.gzBudget = 1000;
  const std::string dir = box_->path("/GW/log");
  testWriteFile(gz(0), std::string(300, 'z'));
  testWriteFile(gz(1), std::string(300, 'z'));
  int lock = holdDirectoryLock();
  const std::string filler(90, 'x');
  const long long line = 200;  // one line of this test, with its stamp
  long long most = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "line %d %s", i, filler.c_str()));
    most = std::max(most, directoryBytes(dir));
  }
  // About 100 KB were written.
  EXPECT_LE(most, 2000 + 1000 + line);
  EXPECT_TRUE(testFileExists(gz(0)) && testFileExists(gz(1))) << "compressed pieces are not the ones to drop";
  EXPECT_NE(std::string::npos, testReadFile(logFile()).find("line 999 "));
  close(lock);
}

// A rotation's pieces, compressed or not, and the log itself are the
// unit's files: no write for other users, whatever the mask.
TEST_F(ULogRotate, LogAndPiecesAreNotWritableByOthersUnderAnOpenMask) {
  uLogCtx.logSize = 10;
  mode_t saved = umask(0);
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "first line, long enough to rotate"));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "second"));
  umask(saved);
  ASSERT_TRUE(compressed(0));
  for (const std::string& path : {logFile(), gz(0)}) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << path << " mode " << std::oct << (st.st_mode & 07777);
  }
}

// A rotation from a real-time thread (the media-gateway block logs from
// SCHED_FIFO threads): its job runs as a normal process at nice 19, not at
// the thread's real-time priority, which no normal process could preempt.
TEST_F(ULogRotate, JobForkedFromARealTimeThreadRunsAsANormalProcess) {
  uLogCtx.logSize = 10;
  const std::string seen = box_->path("/GW/gzip.seen");
  // Fields 41 (policy) and 19 (nice) of the stub's own stat line.
  stubProgram("gzip", "set -- $(sed 's/^.*) //' /proc/$$/stat)\necho \"${39} ${17}\" > '" + seen + "'\n");
  testWriteFile(logFile(), "the full log\n");
  int rc = -1;
  int refused = 0;
  std::thread writer([&] {
    struct sched_param rt;
    memset(&rt, 0, sizeof rt);
    rt.sched_priority = 10;
    refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt);
    if (refused != 0) return;
    rc = uLogGen(ULOG_INFO, __FILE__, __LINE__, "from a real-time thread");
  });
  writer.join();
  if (refused == EPERM) GTEST_SKIP() << "needs root: a SCHED_FIFO thread (or CAP_SYS_NICE, or an RLIMIT_RTPRIO of 10)";
  ASSERT_EQ(1, rc) << "the writer thread did not get SCHED_FIFO";
  ASSERT_TRUE(waitForJobs());
  EXPECT_EQ("0 19\n", testReadFile(seen));
}
