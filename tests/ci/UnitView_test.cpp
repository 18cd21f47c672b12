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
             "hold_root \"$(stat -c %d:%i .)\" .; PATH=$PATH:$4:$6; "
             "view_unit test \"$root\" \"$1\" \"$5\" || { echo \"$unsafe_why\"; exit 3; }; "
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

// The directories the root lies in under the covered directory, the covered
// one itself included, on the run's PATH (/tmp there, for a root in /tmp):
// each is left out of the view, saying so, since bound it would show the
// machine's directory over the cover, and the root's name would lead to
// whatever stands at it there.  The root is a mount of its own in the
// view: once it is moved outside and its name made again, the view's name
// still leads to it.  Both run commands' views take the PATH alike: a
// directory of it under the cover is there for in-unit-view.sh's command.
TEST_F(UnitView, APathDirectoryTheRootLiesInIsLeftOutAndEveryRunCommandBindsThePathAlike) {
  const std::string tools = sb_.path("/tools");
  testMakeDirs(tools);
  testWriteFile(tools + "/kvr-view-tool", "#!/bin/sh\necho tool-ran\n");
  ASSERT_EQ(0, chmod((tools + "/kvr-view-tool").c_str(), 0755));
  const std::string moved = sb_.path("/moved");
  const TestScriptRun r = inView(
      root_,
      "machine_root=/proc/self/fd/8; view_cover \"$root\"; PATH=$PATH:$cover:${root%/*}:$1; "
      "echo \"$cover\" >&2; hold_root \"$(stat -c %d:%i .)\" .; "
      "view_unit test \"$root\" || { echo \"$unsafe_why\"; exit 3; }; "
      "mv \"$machine_root$root\" \"$machine_root$2\"; mkdir \"$machine_root$root\"; "
      "[ \"$root\" -ef . ] && echo root-held; root_in_place || echo moved",
      {tools, moved});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("root-held\nmoved\n", r.out) << r.err;
  const std::string cover = r.err.substr(0, r.err.find('\n'));
  ASSERT_FALSE(cover.empty()) << r.err;
  std::vector<std::string> leftOut = {root_.substr(0, root_.rfind('/'))};
  if (cover != leftOut[0]) leftOut.push_back(cover);
  for (const std::string& dir : leftOut)
    EXPECT_NE(std::string::npos, r.err.find("test: " + dir + " of the run's PATH is left out of the unit's view: the "
                                            "way to the root " + root_ + " goes through it\n"))
        << r.err;

  testMakeDirs(root_);
  const TestScriptRun two = inView(
      root_, "PATH=$PATH:$1; exec bash \"$0\"/in-unit-view.sh \"$(stat -c %d:%i .)\" \"$root\" -- kvr-view-tool", {tools});
  EXPECT_EQ(0, two.status) << two.out << two.err;
  EXPECT_EQ("tool-ran\n", two.out) << two.err;
}

}  // namespace
