// The test programs' main fails a suite that leaves the process changed and
// names what changed; a suite that gives back at its end what it set up for
// its tests passes.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/ChildRun.h"
#include "support/Sandbox.h"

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

// A developer runs the tests as a user of their own: the private IPC
// namespace the first such test enters (with a user namespace) is where
// the suite's tests run, not a change the suite made.  As root the probe
// runs as nobody, from a copy every user can reach.
TEST(ProcessGuard, ASuiteThatEntersThePrivateIpcFromItsSetUpPassesForAUserOtherThanRoot) {
  TestSandbox sb;
  std::string bin = KVR_CI_SKIP_PROBE_BIN;
  std::function<bool()> asNobody;
  if (geteuid() == 0) {
    const std::string dir = sb.path("/nobody");
    testMakeDirs(dir);
    bin = dir + "/probe";
    std::string copied;
    ASSERT_EQ(0, testRunCapture({"/bin/cp", KVR_CI_SKIP_PROBE_BIN, bin}, &copied)) << copied;
    for (const std::string& p : {sb.path(""), dir}) ASSERT_EQ(0, chmod(p.c_str(), 0755)) << p;
    asNobody = [dir] {
      const uid_t nobody = 65534;
      return setenv("TMPDIR", dir.c_str(), 1) == 0 && setgroups(0, nullptr) == 0 &&
             setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0;
    };
  }
  std::string out;
  int status = testRunCapture({bin, "--gtest_filter=EntersPrivateIpc.*"}, &out, asNobody);
  EXPECT_EQ(0, status) << out;
  EXPECT_TRUE(has(out, "[       OK ] EntersPrivateIpc.UsesAQueue")) << out;
  EXPECT_FALSE(has(out, "left the process changed")) << out;
}

}  // namespace
