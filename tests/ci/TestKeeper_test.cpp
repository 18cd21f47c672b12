// A test program killed in the middle of a test (ctest's time-out), or one
// whose tests end by themselves, takes with it what the test started
// detached, as a unit test starts its supervisor.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/ChildTest.h"
#include "support/Sandbox.h"
#include "support/TestKeeper.h"

namespace {

const char* const PID_FILE_ENV = "KVR_KEEPER_PROBE_PID_FILE";
const char* const CHILD_TEST = "TestKeeperChild.LeavesADetachedProcessRunning";
const char* const ENDING_CHILD_TEST = "TestKeeperChild.DetachesAProcessAndEnds";

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Waits (up to a hang guard) for cond; true when it came.
template <class Cond>
bool waitFor(Cond cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts this program on the child's test alone, as ctest starts a program:
// with no keeper above it.
pid_t startProgramOnChildTest(const std::string& pidFile, const char* test = CHILD_TEST) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  unsetenv(TEST_KEEPER_ENV);
  setenv("KVR_TEST_CHILD", test, 1);
  setenv(PID_FILE_ENV, pidFile.c_str(), 1);
  std::string filter = std::string("--gtest_filter=") + test;
  execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

class TestKeeperTest : public testing::Test {
 protected:
  TestSandbox sb_;
};

// The pid a detached process wrote in the file, 0 while there is none.
pid_t namedPid(const std::string& pidFile) {
  FILE* f = fopen(pidFile.c_str(), "re");
  if (f == nullptr) return 0;
  int pid = 0;
  bool ok = fscanf(f, "%d", &pid) == 1 && pid > 0;
  fclose(f);
  return ok ? pid_t(pid) : 0;
}

// Detaches a process as a supervisor's start does (a grandchild in a
// session of its own) that names itself in the pid file and waits.
void detachNamedProcess() {
  const char* pidFile = getenv(PID_FILE_ENV);
  ASSERT_NE(nullptr, pidFile);
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    if (fork() == 0) {
      setsid();
      std::string tmp = std::string(pidFile) + ".tmp";
      FILE* f = fopen(tmp.c_str(), "we");
      if (f != nullptr) {
        fprintf(f, "%d\n", int(getpid()));
        fclose(f);
        rename(tmp.c_str(), pidFile);
      }
      for (;;) pause();
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
}

// Leaves a detached process and waits to be killed.
TEST_CHILD_F(testing::Test, TestKeeperChild, LeavesADetachedProcessRunning) {
  detachNamedProcess();
  for (;;) pause();
}

// Leaves a detached process once it has named itself, and passes.
TEST_CHILD_F(testing::Test, TestKeeperChild, DetachesAProcessAndEnds) {
  detachNamedProcess();
  const std::string pidFile = getenv(PID_FILE_ENV);
  ASSERT_TRUE(waitFor([&] { return namedPid(pidFile) != 0; }));
}

TEST_F(TestKeeperTest, AProgramKilledMidTestTakesWhatTheTestDetached) {
  const std::string pidFile = sb_.path("/detached.pid");
  pid_t program = startProgramOnChildTest(pidFile);
  ASSERT_GT(program, 0);
  pid_t detached = 0;
  bool named = waitFor([&] {
    FILE* f = fopen(pidFile.c_str(), "re");
    if (f == nullptr) return false;
    int pid = 0;
    bool ok = fscanf(f, "%d", &pid) == 1 && pid > 0;
    fclose(f);
    detached = pid;
    return ok;
  });
  kill(program, SIGKILL);
  int status = 0;
  ASSERT_EQ(program, waitpid(program, &status, 0));
  ASSERT_TRUE(named) << "the child's test never named its detached process";
  bool ended = waitFor([&] { return gone(detached); });
  if (!ended) kill(detached, SIGKILL);
  EXPECT_TRUE(ended) << "pid " << detached << " outlived its test program";
}


TEST_F(TestKeeperTest, AProgramWhoseTestsEndTakesWhatTheTestDetached) {
  const std::string pidFile = sb_.path("/detached.pid");
  pid_t program = startProgramOnChildTest(pidFile, ENDING_CHILD_TEST);
  ASSERT_GT(program, 0);
  int status = 0;
  ASSERT_EQ(program, waitpid(program, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  pid_t detached = namedPid(pidFile);
  ASSERT_GT(detached, 0) << "the child's test never named its detached process";
  bool ended = waitFor([&] { return gone(detached); });
  if (!ended) kill(detached, SIGKILL);
  EXPECT_TRUE(ended) << "pid " << detached << " outlived its test program";
}

}  // namespace
