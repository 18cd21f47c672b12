// The benchmarks' command (scripts/bench.sh) runs cmake's build in its
// build directory (KVR_BENCH_BUILD) and the benchmarks from there, as its
// caller, root included: a build directory another user could change, or
// the way to it, is refused before cmake runs, named escaped, and nothing
// is made there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

TEST(BenchScript, ABuildDirectoryAnotherUserCouldChangeIsRefusedBeforeCmakeRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give the build directory to another user";
  TestSandbox sb;
  const std::string theirs = sb.root() + "/" + TEST_ODD_NAME, shown = sb.root() + "/" + TEST_ODD_NAME_SHOWN;
  const std::string built = sb.root() + "/built", noStubs = sb.makeDir("/no-stubs");
  ASSERT_TRUE(testMakeDirAs(theirs, 65534, 0755));
  // A build tree as cmake --build takes it, whose make program is theirs.
  testWriteFile(theirs + "/CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=kvr\nCMAKE_GENERATOR:INTERNAL=Unix Makefiles\n"
                                            "CMAKE_MAKE_PROGRAM:FILEPATH=" + theirs + "/make\n");
  testWriteProgram(theirs + "/make", "#!/bin/sh\ntouch '" + built + "'\n");
  const struct {
    const char* what;
    std::string build, says;
  } cases[] = {
      {"theirs", theirs, "the build directory " + shown + " is uid 65534's"},
      {"missing, in theirs", theirs + "/sub",
       shown + ", on the way to the build directory " + shown + "/sub, is uid 65534's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestScriptRun r = testRunScript({std::string(KVR_SCRIPTS_DIR) + "/bench.sh", "--smoke"}, sb.root(), noStubs,
                                          {{"KVR_BENCH_BUILD", c.build}}, false);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ("bench.sh: " + c.says + ": another user could change what is built and run there; nothing built\n",
              r.err);
    EXPECT_FALSE(testFileExists(built)) << "their make program ran";
    EXPECT_FALSE(testFileExists(theirs + "/sub")) << "made in their directory";
  }
}

}  // namespace
