// A test program for the skip guard's own test (not a test of the tree):
// one test that passes, one that skips for a missing program, and one skip
// that the guard allows by name and message.  For the process guard's
// test: suites that leave the process changed, one that changes it for its
// tests and gives it back at its end, and one that enters the private IPC
// namespace from its set-up.  For the child-test helper's test: a test
// with a body that exists in its child run only.  For the caller settings'
// test: a test that prints the unit's settings and the harness's variables
// it sees, and those a child run sees that it starts with a setting of its
// own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/ChildTest.h"
#include "support/PrivateIpc.h"

extern char** environ;

namespace {

TEST(CiProbe, Passes) { SUCCEED(); }

TEST(CiProbe, NeedsAMissingProgram) { GTEST_SKIP() << "frobd missing (package frobd)"; }

class LargeFd : public ::testing::TestWithParam<int> {};

TEST_P(LargeFd, SkipsByDesign) { GTEST_SKIP() << "the descriptor limit cannot be raised above 20480 here"; }

TEST_P(LargeFd, SkipsForAnotherReason) { GTEST_SKIP() << "frobd missing"; }

INSTANTIATE_TEST_SUITE_P(Modes, LargeFd, ::testing::Values(0));

TEST(LeavesChanged, Environment) { setenv("KVR_PROBE_LEFT", "1", 1); }

TEST(LeavesChanged, UmaskAndSignal) {
  umask(077);
  signal(SIGUSR2, SIG_IGN);
}

class GivesBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("KVR_PROBE_SUITE", "1", 1); }
  static void TearDownTestSuite() { unsetenv("KVR_PROBE_SUITE"); }
};

TEST_F(GivesBack, First) { EXPECT_NE(nullptr, getenv("KVR_PROBE_SUITE")); }

TEST_F(GivesBack, Second) { EXPECT_NE(nullptr, getenv("KVR_PROBE_SUITE")); }

// A suite whose set-up moves the program into a private IPC namespace (a
// user namespace too, for a user other than root): its test world, not a
// change it leaves behind.
class EntersPrivateIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testEnterPrivateIpc(&why)) << why;
  }
};

TEST_F(EntersPrivateIpc, UsesAQueue) {
  int qid = msgget(IPC_PRIVATE, 0600);
  ASSERT_GE(qid, 0);
  EXPECT_EQ(0, msgctl(qid, IPC_RMID, nullptr));
}

// For the child-test helper's test: a test whose body runs in its child
// run only.
TEST(ChildProbe, RunsItsChild) {
  TestChildRun r = testRunChildTest("ChildProbeChild.Body");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("the child's body ran")) << r.out;
}

TEST_CHILD_F(testing::Test, ChildProbeChild, Body) { printf("the child's body ran\n"); }

// For the caller settings' test: every KVR_* and QK_* variable this
// process sees, one line each, behind who sees it.
void printSeen(const char* who) {
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "KVR_", 4) == 0 || strncmp(*e, "QK_", 3) == 0) printf("%s sees %s\n", who, *e);
}

TEST(SettingsProbe, PrintsWhatItAndItsChildRunSee) {
  printSeen("the program");
  const char* had = getenv("KVR_UNIT_NETNS");
  const std::string old = had != nullptr ? had : "";
  setenv("KVR_UNIT_NETNS", "own", 1);
  TestChildRun r = testRunChildTest("SettingsProbeChild.Prints");
  if (had != nullptr)
    setenv("KVR_UNIT_NETNS", old.c_str(), 1);
  else
    unsetenv("KVR_UNIT_NETNS");
  EXPECT_EQ(0, r.status) << r.out;
  printf("%s", r.out.c_str());
}

TEST_CHILD_F(testing::Test, SettingsProbeChild, Prints) { printSeen("its child run"); }

}  // namespace
