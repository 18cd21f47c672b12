// A test program for the skip guard's own test (not a test of the tree):
// one test that passes, one that skips for a missing program, and one skip
// that the guard allows by name and message.  For the process guard's
// test: suites that leave the process changed, and one that changes it for
// its tests and gives it back at its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {

TEST(CiProbe, Passes) { SUCCEED(); }

TEST(CiProbe, NeedsAMissingProgram) { GTEST_SKIP() << "frobd missing (package frobd)"; }

class SkStatusSensor : public ::testing::Test {};

TEST_F(SkStatusSensor, SkipsByDesign) { GTEST_SKIP() << "status sensors are served in select mode only"; }

TEST_F(SkStatusSensor, SkipsForAnotherReason) { GTEST_SKIP() << "frobd missing"; }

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

}  // namespace
