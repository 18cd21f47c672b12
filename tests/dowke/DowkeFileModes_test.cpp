// What another user of the machine may do with the files a running unit
// makes: read them, never write them -- whatever file-creation mask the
// supervisor was started with.
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "DowkeUnitFixture.h"

namespace {

constexpr uid_t NOBODY = 65534;

std::map<std::string, ino_t>* walkSeen = nullptr;

int walkNote(const char* path, const struct stat* st, int, struct FTW*) {
  (*walkSeen)[path] = st->st_ino;
  return 0;
}

// Every path under root with its inode.
std::map<std::string, ino_t> treeOf(const std::string& root) {
  std::map<std::string, ino_t> seen;
  walkSeen = &seen;
  nftw(root.c_str(), walkNote, 32, FTW_PHYS);
  walkSeen = nullptr;
  return seen;
}

// The paths made (or replaced) since `before` that uid 65534 may write: by
// their mode bits, and by access() in a child running as that user.
std::vector<std::string> writableByNobody(const std::string& root, const std::map<std::string, ino_t>& before) {
  std::vector<std::string> fresh;
  for (const auto& entry : treeOf(root)) {
    auto old = before.find(entry.first);
    if (old == before.end() || old->second != entry.second) fresh.push_back(entry.first);
  }
  std::vector<std::string> bad;
  for (const std::string& path : fresh) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      bad.push_back(path + " (mode bits)");
  }
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
    for (const std::string& path : fresh) {
      if (access(path.c_str(), W_OK) != 0) continue;
      std::string line = path + " (access)\n";
      if (write(fds[1], line.data(), line.size()) < 0) _exit(3);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bad.push_back("the check as uid 65534 did not run");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) bad.push_back(line);
  return bad;
}

TEST_F(DowkeUnitTest, NoFileTheUnitMakesIsWritableByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the check switches to uid 65534";
  addProbe("PRBA", 0x0A00, 1, "NORM", 2);
  unit_.write(sb_);
  // An earlier log: the start keeps its tail in the history file.
  testWriteFile(sb_.path("/GW/log/EZUV.log"), "an earlier run\n");
  // Files an earlier run left open to everyone, which this run appends to:
  // the unit closes them to others before it writes to them again.
  const std::vector<std::pair<std::string, mode_t>> leftOpen = {
      {"/GW/log/EZUV.log", 0666}, {"/GW/log/EZUV.log.history", 0666}, {"/GW/log/PRBA.log", 0777}};
  for (const auto& f : leftOpen) {
    if (!testFileExists(sb_.path(f.first))) testWriteFile(sb_.path(f.first), "an earlier run\n");
    ASSERT_EQ(0, chmod(sb_.path(f.first).c_str(), f.second)) << f.first;
  }
  std::map<std::string, ino_t> before = treeOf(sb_.root());
  // uid 65534 must reach the files to try them; the sandbox root is private.
  ASSERT_EQ(0, chmod(sb_.root().c_str(), 0755));

  // The widest mask a caller may leave: the unit narrows it itself.
  mode_t saved = umask(0);
  double t0 = dowke_.start();
  umask(saved);
  ASSERT_GT(t0, 0);
  ASSERT_TRUE(waitLogLine("Block[PRBA] Started Successfully", 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return testFileExists(sb_.path("/GW/config/KVR_BLOCK_PRIORITY.ini")); }, 30.0));
  ASSERT_TRUE(simWaitFor([&] { return testFileExists(sb_.path("/GW/log/PRBA.log")); }, 30.0));
  dowke_.killAll();

  std::vector<std::string> bad = writableByNobody(sb_.root(), before);
  for (const auto& f : leftOpen) {
    struct stat st;
    if (stat(sb_.path(f.first).c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      bad.push_back(f.first + " (left open by an earlier run)");
  }
  std::string text;
  for (const std::string& b : bad) text += b + "\n";
  EXPECT_TRUE(bad.empty()) << text;
  // Not a test that passes because nothing was made.
  EXPECT_TRUE(testFileExists(sb_.path("/GW/log/EZUV.log")));
}

}  // namespace

namespace {

// A user who keeps his files private (umask 077) keeps them so: the unit
// only adds to the mask, never opens what the user closed.
TEST_F(DowkeUnitTest, AStricterMaskOfTheUserStays) {
  addProbe("PRBA", 0x0A00, 1, "NORM", 2);
  unit_.write(sb_);
  mode_t saved = umask(077);
  double t0 = dowke_.start();
  umask(saved);
  ASSERT_GT(t0, 0);
  ASSERT_TRUE(waitLogLine("Block[PRBA] Started Successfully", 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return testFileExists(sb_.path("/GW/log/PRBA.log")); }, 30.0));
  dowke_.killAll();
  struct stat st;
  ASSERT_EQ(0, stat(sb_.path("/GW/log/PRBA.log").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
