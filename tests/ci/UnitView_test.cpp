// The unit's view of its root (scripts/unit-view.sh): in a mount namespace
// of its own, the topmost directory on the root's way that others may write
// (the sandbox's /tmp) is covered, and the root held, with what else the
// unit reaches there, bound where it was.  Each case runs the sourced
// functions in a bash of its own under unshare, in a root in a sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

// Runs script in bash under `unshare --mount`, in root, the machine's / on
// fd 8 (opened before the namespace is made, as the run commands hand it);
// $0 is the scripts' directory, $1 the root, then args.
TestScriptRun inView(const std::string& root, const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "/bin/bash", "-c", "exec 8</ && exec /usr/bin/unshare --mount -- /bin/bash -c \"$0\" \"$@\"",
      "set -euo pipefail; . \"$0\"/trusted-path.sh; . \"$0\"/unit-view.sh; root=$1; shift; " + script,
      KVR_SCRIPTS_DIR, root};
  argv.insert(argv.end(), args.begin(), args.end());
  return testRunScript(argv, root, "", {}, false);
}

class UnitView : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a mount namespace with a tmpfs of its own";
    testMakeDirs(root_);
  }
  TestSandbox sb_;
  const std::string root_ = sb_.path("/unit");
};

// A path given is bound where it lies, as the caller judged it (a build
// directory reached through a link of the checkout comes as where the link
// leads), and so are the directories of the run's PATH there: one that is
// a link, at its name, and one reached through a link of the checkout,
// where that leads.  What no one asked for under the cover is not seen.
TEST_F(UnitView, WhatTheUnitReachesUnderTheCoveredDirectoryIsBoundAndNothingElse) {
  const std::string target = sb_.path("/elsewhere/build"), link = sb_.path("/co/build");
  const std::string tools = sb_.path("/elsewhere/tools"), toolsLink = sb_.path("/tools");
  testMakeDirs(target);
  testMakeDirs(sb_.path("/co"));
  testMakeDirs(tools);
  testWriteFile(target + "/prog", "built\n");
  testWriteFile(tools + "/tool", "tool\n");
  testWriteFile(sb_.path("/unasked"), "unasked\n");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  ASSERT_EQ(0, symlink(tools.c_str(), toolsLink.c_str()));
  const std::string inCheckout = sb_.path("/elsewhere/co-tools");
  testMakeDirs(inCheckout);
  testWriteFile(inCheckout + "/co-tool", "co-tool\n");
  ASSERT_EQ(0, symlink(inCheckout.c_str(), sb_.path("/co/tools").c_str()));
  // The checkout ($1) holds the build directory's link ($2), handed on as
  // where it leads ($5), and a link to a PATH directory ($6); the other
  // PATH directory ($4) is a link.
  const TestScriptRun r =
      inView(root_,
             "hold_root \"$(stat -c %d:%i .)\" .; PATH=$PATH:$4:$6; view_path_dirs; "
             "view_make \"$root\" \"$1\" \"$5\" \"${path_dirs[@]}\" || { echo \"$unsafe_why\"; exit 3; }; "
             "cat \"$2/prog\" \"$4/tool\" \"$6/co-tool\"; [ -e \"$3\" ] || echo unasked-gone; "
             "[ \"$root\" -ef . ] && echo root-held",
             {sb_.path("/co"), link, sb_.path("/unasked"), toolsLink, target, sb_.path("/co/tools")});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("built\ntool\nco-tool\nunasked-gone\nroot-held\n", r.out) << r.err;
}

// Once the root is moved outside and its old name made again with a link of
// another's, a write by the root's name in the view lands in the root where
// it went, and the machine's lookup of the name tells the move.
TEST_F(UnitView, AMovedRootIsWrittenWhereItWentAndTheMachinesLookupTellsTheMove) {
  const std::string moved = sb_.path("/moved"), target = sb_.path("/target");
  const TestScriptRun r = inView(
      root_,
      "machine_root=/proc/self/fd/8; hold_root \"$(stat -c %d:%i .)\" .; view_make \"$root\"; "
      "root_in_place && echo in-place; "
      "mv \"$machine_root$root\" \"$machine_root$1\"; mkdir \"$machine_root$root\"; "
      "ln -s \"$2\" \"$machine_root$root/f\"; echo written >\"$root/f\"; root_in_place || echo moved",
      {moved, target});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("in-place\nmoved\n", r.out) << r.err;
  EXPECT_EQ("written\n", testReadFile(moved + "/f"));
  EXPECT_FALSE(testFileExists(target));
}

}  // namespace
