// The test programs' main under CI=true: a skip fails and names what is
// missing, a skip by design stays a skip, and outside CI a skip is a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ChildRun.h"

namespace {

struct ProbeRun {
  int status;
  std::string out;
};

// The probe program with CI set to ci (unset when null), its tests chosen by filter.
ProbeRun runProbe(const char* ci, const std::string& filter) {
  ProbeRun r;
  r.status = testRunCapture({KVR_CI_SKIP_PROBE_BIN, "--gtest_filter=" + filter}, &r.out, [ci] {
    if (ci != nullptr) return setenv("CI", ci, 1) == 0;
    return unsetenv("CI") == 0;
  });
  return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CiSkipGuard, OutsideCiASkipStaysASkip) {
  ProbeRun r = runProbe(nullptr, "CiProbe.*:Modes/LargeFd.*");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "[  SKIPPED ] CiProbe.NeedsAMissingProgram")) << r.out;
  EXPECT_FALSE(has(r.out, "FAILED")) << r.out;
}

TEST(CiSkipGuard, UnderCiASkipFailsNamingWhatIsMissing) {
  for (const char* ci : {"true", "1"}) {
    SCOPED_TRACE(ci);
    ProbeRun r = runProbe(ci, "CiProbe.*");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "skipped under CI=true, which must run every test: frobd missing (package frobd)")) << r.out;
    EXPECT_TRUE(has(r.out, "[  FAILED  ] CiProbe.NeedsAMissingProgram (")) << r.out;
    EXPECT_TRUE(has(r.out, "[       OK ] CiProbe.Passes")) << r.out;
    // ctest takes any "[  SKIPPED ]" line for a skip, whatever the exit status.
    EXPECT_FALSE(has(r.out, "[  SKIPPED ]")) << r.out;
  }
}

TEST(CiSkipGuard, UnderCiOnlyTheAllowedSkipOfAnAllowedTestStays) {
  ProbeRun r = runProbe("true", "Modes/LargeFd.SkipsByDesign/*");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "[  SKIPPED ] Modes/LargeFd.SkipsByDesign/0")) << r.out;
  r = runProbe("true", "Modes/LargeFd.SkipsForAnotherReason/*");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_TRUE(has(r.out, "[  FAILED  ] Modes/LargeFd.SkipsForAnotherReason/0")) << r.out;
}

TEST(CiSkipGuard, OtherValuesOfCiDoNotCount) {
  ProbeRun r = runProbe("false", "CiProbe.*");
  EXPECT_EQ(0, r.status) << r.out;
}

}  // namespace
