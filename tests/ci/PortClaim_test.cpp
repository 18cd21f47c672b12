// Test ports are claimed for the whole machine: two test runs side by side,
// each with a temporary directory of its own, never hand out one port to
// both, and a port in use names who holds it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/LoopTest.h"

namespace {

// Sets TMPDIR to a fresh directory of its own for as long as it lives.
class OwnTmpDir {
 public:
  OwnTmpDir() {
    char tmpl[] = "/tmp/kvr-claim-XXXXXX";
    dir_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~OwnTmpDir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

TEST(PortClaim, TwoClaimantsWithDifferentTempDirsNeverGetTheSamePort) {
  constexpr int COUNT = 20;
  // The child starts from the same place in the port sequence as this
  // program (its start is set before the fork, neither has claimed yet),
  // so only the claims keep the two apart.
  testFreePorts(0);
  int go[2], back[2];
  ASSERT_EQ(0, pipe(go));
  ASSERT_EQ(0, pipe(back));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    close(back[0]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(1);
    OwnTmpDir other;
    std::vector<uint16_t> ports = testFreePorts(COUNT);
    ssize_t n = write(back[1], ports.data(), ports.size() * sizeof ports[0]);
    rmdir(other.dir().c_str());  // _exit skips its destructor
    _exit(n == ssize_t(ports.size() * sizeof ports[0]) ? 0 : 1);
  }
  close(go[0]);
  close(back[1]);
  std::vector<uint16_t> mine;
  {
    OwnTmpDir own;
    mine = testFreePorts(COUNT);
  }
  ASSERT_EQ(size_t(COUNT), mine.size());
  ASSERT_EQ(1, write(go[1], "g", 1));
  std::vector<uint16_t> theirs(COUNT);
  size_t got = 0;
  while (got < theirs.size() * sizeof theirs[0]) {
    ssize_t n = read(back[0], reinterpret_cast<char*>(theirs.data()) + got, theirs.size() * sizeof theirs[0] - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  close(go[1]);
  close(back[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(theirs.size() * sizeof theirs[0], got);
  for (uint16_t p : theirs)
    EXPECT_EQ(mine.end(), std::find(mine.begin(), mine.end(), p)) << "port " << p << " handed out twice";

  // A claimed port names this program as its holder.
  const std::string holder = testPortHolder(mine[0]);
  EXPECT_NE(std::string::npos, holder.find("claimed by pid " + std::to_string(getpid()))) << holder;
  EXPECT_NE(std::string::npos, holder.find("bound by no socket")) << holder;
  // Asking again and again, more often than a claim socket queues
  // connections, still answers at once.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(holder, testPortHolder(mine[0])) << i;
}

}  // namespace
