// A test program takes none of its caller's settings of the unit: started
// with a unit's settings exported, as a developer exports them for a unit
// of their own, the probe program sees none of them, a setting added later
// neither; it still sees the harness's own variables, and a child run of
// one of its tests sees what that test set for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildRun.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CallerSettings, ATestProgramSeesNoneOfTheCallersSettingsButTheHarnesssOwnAndItsChildRunWhatItsTestSet) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const Vars settings = {{"KVR_UNIT_NETNS", "host"},
                         {"KVR_UNIT_IPC", "host"},
                         {"KVR_UNIT_PIDNS", "none"},
                         {"KVR_UNIT_PORTS", "1 2 3 4 5 6 7 8 9"},
                         {"KVR_ROOT", "/nonexistent"},
                         {"QK_HOME", "/nonexistent"},
                         {"KVR_BUILD_DIR", "/nonexistent"},
                         {"KVR_HOSTNAME", "elsewhere"},
                         {"KVR_TEPH_START_TICKS", "7"},
                         {"KVR_RECORD_MAX_BYTES", "1"},
                         {"KVR_ACCESS_KEY_FILE", "/nonexistent"},
                         {"KVR_CFG_KEY_FILE", "/nonexistent"},
                         {"KVR_DWO_SCRAMBLE_FILE", "/nonexistent"},
                         {"KVR_FAROX_TEMP", "1"},
                         {"KVR_A_SETTING_ADDED_LATER", "1"}};
  const Vars harness = {{"KVR_TEST_MARK", "kept"}, {"KVR_PROBE_MARK", "kept"}};
  std::string out;
  int status = testRunCapture({KVR_CI_SKIP_PROBE_BIN, "--gtest_filter=SettingsProbe.*"}, &out, [&] {
    for (const Vars* vars : {&settings, &harness})
      for (const auto& v : *vars)
        if (setenv(v.first.c_str(), v.second.c_str(), 1) != 0) return false;
    return true;
  });
  ASSERT_EQ(0, status) << out;
  ASSERT_TRUE(has(out, "[       OK ] SettingsProbe.PrintsWhatItAndItsChildRunSee")) << out;
  for (const auto& s : settings) {
    EXPECT_FALSE(has(out, "the program sees " + s.first + "=")) << s.first << "\n" << out;
    EXPECT_FALSE(has(out, "its child run sees " + s.first + "=" + s.second + "\n")) << s.first << "\n" << out;
  }
  for (const auto& h : harness) {
    EXPECT_TRUE(has(out, "the program sees " + h.first + "=" + h.second + "\n")) << h.first << "\n" << out;
    EXPECT_TRUE(has(out, "its child run sees " + h.first + "=" + h.second + "\n")) << h.first << "\n" << out;
  }
  EXPECT_TRUE(has(out, "its child run sees KVR_UNIT_NETNS=own\n")) << out;
}

}  // namespace
