// The test programs' main fails a suite that leaves the process changed and
// names what changed; a suite that gives back at its end what it set up for
// its tests passes.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildRun.h"

namespace {

std::string probe(const std::string& filter, int* status) {
  std::string out;
  *status = testRunCapture({KVR_CI_SKIP_PROBE_BIN, "--gtest_filter=" + filter}, &out);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ProcessGuard, ASuiteThatLeavesTheProcessChangedFailsNamingTheChange) {
  struct Case {
    const char* filter;
    std::vector<std::string> lines;
  } cases[] = {
      {"LeavesChanged.Environment", {"+env KVR_PROBE_LEFT=1"}},
      {"LeavesChanged.UmaskAndSignal", {"+umask\t0077", "-signal 12 default", "+signal 12 ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    int status = 0;
    std::string out = probe(c.filter, &status);
    EXPECT_EQ(1, status) << out;
    EXPECT_TRUE(has(out, "the tests of LeavesChanged left the process changed:")) << out;
    for (const std::string& l : c.lines) EXPECT_TRUE(has(out, "\n" + l + "\n")) << l << "\n" << out;
  }
}

TEST(ProcessGuard, ASuiteThatGivesBackAtItsEndPasses) {
  int status = 0;
  std::string out = probe("GivesBack.*", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_FALSE(has(out, "left the process changed")) << out;
}

}  // namespace
