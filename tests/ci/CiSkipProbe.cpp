// A test program for the skip guard's own test (not a test of the tree):
// one test that passes, one that skips for a missing program, and one skip
// that the guard allows by name and message.
#include <gtest/gtest.h>

namespace {

TEST(CiProbe, Passes) { SUCCEED(); }

TEST(CiProbe, NeedsAMissingProgram) { GTEST_SKIP() << "frobd missing (package frobd)"; }

class SkStatusSensor : public ::testing::Test {};

TEST_F(SkStatusSensor, SkipsByDesign) { GTEST_SKIP() << "status sensors are served in select mode only"; }

TEST_F(SkStatusSensor, SkipsForAnotherReason) { GTEST_SKIP() << "frobd missing"; }

}  // namespace
