// A test whose body must run in a child process exists in that child run
// only: a plain run of the program neither lists it nor counts an empty
// pass for it, and the parent test still runs its body in the child.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildRun.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ChildTest, TheChildsBodyRunsInItsChildAndIsNoTestOfThePlainRun) {
  std::string list;
  ASSERT_EQ(0, testRunCapture({KVR_CI_SKIP_PROBE_BIN, "--gtest_list_tests"}, &list)) << list;
  EXPECT_TRUE(has(list, "ChildProbe.")) << list;
  EXPECT_FALSE(has(list, "ChildProbeChild")) << list;

  std::string out;
  EXPECT_EQ(0, testRunCapture({KVR_CI_SKIP_PROBE_BIN, "--gtest_filter=ChildProbe*"}, &out)) << out;
  EXPECT_TRUE(has(out, "[==========] 1 test from 1 test suite ran.")) << out;
  EXPECT_TRUE(has(out, "[       OK ] ChildProbe.RunsItsChild")) << out;
}

}  // namespace
