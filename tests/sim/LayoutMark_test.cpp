// The layouts' marks as the scripts judge a directory (scripts/unit-layout.sh)
// and as the layout programs do (kvr-sample-unit, kvr-two-units): the same
// files and texts, compared the same way, so that no directory a script
// takes is refused by its program, nor one a script refuses taken by it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "netbench/NetBench.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"
#include "unit/SampleUnit.h"

namespace {

// The constants of the script, each against the literal a layout of an
// earlier build wrote (roots laid out by it are taken again) and against
// the program's.
TEST(LayoutMark, TheScriptsMarksAreTheProgramsByteForByte) {
  const std::vector<std::string> bash = {
      "/bin/bash", "-c",
      ". \"$0\"; printf '%s\\0' \"$LAYOUT_MARK\" \"$LAYOUT_MARK_TEXT\" \"$EARLIER_LAYOUT_FILE\" "
      "\"$EARLIER_LAYOUT_TEXT\" \"$TWO_UNITS_MARK\" \"$TWO_UNITS_MARK_TEXT\" \"$TWO_UNITS_EARLIER_FILE\" "
      "\"$TWO_UNITS_EARLIER_TEXT\"",
      std::string(KVR_SCRIPTS_DIR) + "/unit-layout.sh"};
  const TestScriptRun r = testRunScript(bash, "/", "", {}, false);
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> script = testSplitNul(r.out);
  ASSERT_EQ(8u, script.size()) << r.out;
  const struct {
    const char* what;
    std::string literal, program;
  } marks[] = {
      {"kvr-sample-unit's mark", "/sim/sample-unit.mark", SAMPLE_LAYOUT_MARK},
      {"its text", "laid out by kvr-sample-unit\n", SAMPLE_LAYOUT_MARK_TEXT},
      {"the older layouts' version copy", "/sim/layout/version.ini", std::string(SAMPLE_LAYOUT_COPIES) + "/version.ini"},
      {"its text", "KVR-SIM 1.0.0\n", SAMPLE_VERSION_TEXT},
      {"kvr-two-units' mark", "/two-units.mark", NET_BENCH_MARK},
      {"its text", "laid out by kvr-two-units\n", NET_BENCH_MARK_TEXT},
      {"the hosts file of kvr-two-units' older layouts", "/npu/etc/hosts", NET_BENCH_EARLIER_FILE},
      {"its text", "127.0.0.1 localhost\n10.77.0.1 npu-unit\n10.77.0.2 gwu-unit\n", NET_BENCH_EARLIER_TEXT},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE(marks[i].what);
    EXPECT_EQ(marks[i].literal, script[i]) << "scripts/unit-layout.sh";
    EXPECT_EQ(marks[i].literal, marks[i].program) << "the program";
  }
}

// Directories, each in a directory of its own, judged by the script's
// laid_out_before for each layout and by the programs' own checks: both
// take the same ones, a mark counting only with its whole text in a plain
// file.
TEST(LayoutMark, TheScriptsAndTheProgramsTakeTheSameDirectories) {
  TestSandbox sb;
  using Files = std::vector<std::pair<std::string, std::string>>;  // text, or "->target" for a link
  const std::string sampleMark = "laid out by kvr-sample-unit\n", twoMark = "laid out by kvr-two-units\n";
  const std::string version = "KVR-SIM 1.0.0\n";
  const std::string hosts = "127.0.0.1 localhost\n10.77.0.1 npu-unit\n10.77.0.2 gwu-unit\n";
  const struct Case {
    const char* what;
    Files files;
    bool sample, two;  // taken by kvr-sample-unit's rule, by kvr-two-units'
  } cases[] = {
      {"empty", {}, true, true},
      {"kvr-sample-unit's mark", {{"/sim/sample-unit.mark", sampleMark}}, true, false},
      {"that mark with a line more", {{"/sim/sample-unit.mark", sampleMark + "mine\n"}}, false, false},
      {"that mark without its newline", {{"/sim/sample-unit.mark", "laid out by kvr-sample-unit"}}, false, false},
      {"that mark a link to its text", {{"/elsewhere", sampleMark}, {"/sim/sample-unit.mark", "->../elsewhere"}}, false, false},
      {"an older layout's version copy", {{"/sim/layout/version.ini", version}}, true, false},
      {"that copy with a line more", {{"/sim/layout/version.ini", version + "KVR-SIM 1.0.1\n"}}, false, false},
      {"kvr-two-units' mark", {{"/two-units.mark", twoMark}}, false, true},
      {"that mark with a line more", {{"/two-units.mark", twoMark + "\n"}}, false, false},
      {"that mark of other text", {{"/two-units.mark", "laid out by someone\n"}}, false, false},
      {"the hosts file of kvr-two-units' older layouts, with their logs",
       {{"/npu/etc/hosts", hosts}, {"/npu/GW/log/EHEDU.log", "started\n"}, {"/gwu/etc/hosts", hosts}}, false, true},
      {"that hosts file with a host more", {{"/npu/etc/hosts", hosts + "10.1.2.3 printer\n"}}, false, false},
      {"that hosts file as the GWU's alone", {{"/gwu/etc/hosts", hosts}}, false, false},
      {"the owner's files", {{"/npu/etc/hosts", "10.0.0.1 mine\n"}, {"/npu/GW/config/SYS_INFO.ini", "[mine]\n"}}, false, false},
  };
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      ". \"$0\"; for d; do\n"
      "  laid_out_before \"$d\" d u \"$LAYOUT_MARK\" \"$LAYOUT_MARK_TEXT\" \"$EARLIER_LAYOUT_FILE\" \"$EARLIER_LAYOUT_TEXT\""
      " && printf 1 || printf 0\n"
      "  laid_out_before \"$d\" d u \"$TWO_UNITS_MARK\" \"$TWO_UNITS_MARK_TEXT\" \"$TWO_UNITS_EARLIER_FILE\""
      " \"$TWO_UNITS_EARLIER_TEXT\" && printf '1\\n' || printf '0\\n'\n"
      "done",
      std::string(KVR_SCRIPTS_DIR) + "/unit-layout.sh"};
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = sb.path("/case" + std::to_string(++n));
    testMakeDirs(dir);
    for (const auto& f : c.files) {
      const std::string path = dir + f.first;
      testMakeDirs(path.substr(0, path.rfind('/')));
      if (f.second.rfind("->", 0) == 0)
        ASSERT_EQ(0, symlink(f.second.substr(2).c_str(), path.c_str())) << path;
      else
        testWriteFile(path, f.second);
    }
    argv.push_back(dir);
  }
  const TestScriptRun r = testRunScript(argv, "/", "", {}, false);
  ASSERT_EQ(0, r.status) << r.err;
  std::istringstream script(r.out);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string dir = argv[4 + i];
    std::string line, why;
    ASSERT_TRUE(std::getline(script, line)) << r.out;
    EXPECT_EQ(std::string(c.sample ? "1" : "0") + (c.two ? "1" : "0"), line) << "unit-layout.sh";
    EXPECT_EQ(c.sample ? 1 : 0, sampleUnitRootTaken(dir, &why)) << why;
    EXPECT_EQ(c.two ? 1 : 0, netBenchDirTaken(dir, &why)) << why;
  }
}

}  // namespace
