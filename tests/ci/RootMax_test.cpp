// The run scripts take the same longest root as the unit's programs:
// scripts/root-max.sh states GEN_ROOT_MAX for them, and its check counts
// the root's bytes (not its trailing slashes), whatever the caller's
// locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/GenBoardPath.h"
#include "support/ScriptRun.h"

namespace {

TEST(RootMax, TheScriptsTakeTheLongestRootTheProgramsTake) {
  const std::string longest = "/" + std::string(GEN_ROOT_MAX - 1, 'r');
  // The number itself is pinned: the log writer's tests show that 223 bytes
  // of root are where its longest names stop fitting.
  ASSERT_EQ(223u, GEN_ROOT_MAX);
  const std::string limit = "223";
  std::string accented = "/";  // one byte more than the limit, in fewer characters
  while (accented.size() + 2 <= GEN_ROOT_MAX) accented += "\xc3\xa9";
  accented += std::string(GEN_ROOT_MAX + 1 - accented.size(), 'r');
  const std::string odd = longest + TEST_ODD_NAME;
  const std::vector<std::string> argv = {
      "/bin/bash", "-c",
      ". \"$0\"; printf '%s\\n' \"$KVR_ROOT_MAX\"\n"
      "for r; do root_length_ok \"$r\" && echo taken || printf '%s\\n' \"$unsafe_why\"; done",
      std::string(KVR_SCRIPTS_DIR) + "/root-max.sh", longest + "//", longest + "r", accented, odd};
  const TestScriptRun run = testRunScript(argv, "/", "", {{"LC_ALL", "C.UTF-8"}}, false);
  ASSERT_EQ(0, run.status) << run.err;
  const std::string tail = " bytes long; the unit's programs take a root of at most " + limit + " bytes\n";
  EXPECT_EQ(limit + "\n" + "taken\n" +
                "the root " + longest + "r is " + std::to_string(GEN_ROOT_MAX + 1) + tail +
                "the root " + accented + " is " + std::to_string(GEN_ROOT_MAX + 1) + tail +
                "the root " + longest + TEST_ODD_NAME_SHOWN + " is " + std::to_string(odd.size()) + tail,
            run.out);
  EXPECT_EQ("", run.err);
}

}  // namespace
