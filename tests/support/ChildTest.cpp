/*
 * Runs one gtest test in a fresh copy of this program. testRunChildTest puts the test's name in
 * the child's environment before the exec, and the predicates below read it back there. Status 0
 * comes back only when the output also shows the test as passed or skipped.
 */
#include "support/ChildTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ChildRun.h"

namespace {

const char* const CHILD_ENV = "KVR_TEST_CHILD";

std::string currentTest() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

TestChildRun testRunChildTest(const std::string& test) {
  TestChildRun r;
  r.status = testRunCapture({"/proc/self/exe", "--gtest_filter=" + test}, &r.out,
                            [&] { return setenv(CHILD_ENV, test.c_str(), 1) == 0; });
  r.skipped = r.status == 0 && r.out.find("[  SKIPPED ] " + test) != std::string::npos;
  // A filter that matched nothing would pass as well.
  if (r.status == 0 && !r.skipped && r.out.find("[       OK ] " + test) == std::string::npos) r.status = -1;
  return r;
}

bool testIsChildRun() { return getenv(CHILD_ENV) != nullptr; }

bool testInChild() {
  const char* want = getenv(CHILD_ENV);
  return want != nullptr && currentTest() == want;
}

// Compares names without asking gtest for the current test, so it also works during registration,
// when none is running.
bool testIsChildRunOf(const std::string& test) {
  const char* want = getenv(CHILD_ENV);
  return want != nullptr && test == want;
}
