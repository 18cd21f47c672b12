// .ci/run makes the sanitizer, ThreadSanitizer and fuzz builds in the
// background at the lowest priority while the stages before theirs run, and each
// of those stages starts only once its build is done; a run that ends
// early leaves none of those builds running.  The scripts .ci/run calls
// are stand-ins in a sandbox checkout that record when they begin and end
// and at what priority.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

class CiRun : public ::testing::Test {
 protected:
  void SetUp() override {
    checkout_ = sb_.root() + "/checkout";
    record_ = sb_.root() + "/calls";
    testMakeDirs(checkout_ + "/scripts");
    testCopyTree(std::string(KVR_SCRIPTS_DIR) + "/../.ci", checkout_ + "/.ci");
    testWriteProgram(checkout_ + "/scripts/whole-output.sh",
                     testReadFile(std::string(KVR_SCRIPTS_DIR) + "/whole-output.sh"));
  }

  // A stand-in for scripts/<name>: records "begin <name> <args> <nice>
  // <group nice>" (its nice value and its session's scheduling group's, or
  // "-" where the kernel has no such groups, from /proc), runs body, then
  // records "end <name> <args>".
  void standIn(const std::string& name, const std::string& body) {
    testWriteProgram(checkout_ + "/scripts/" + name,
                     "#!/bin/sh\ngroup=$(sed -n 's/.* nice //p' /proc/$$/autogroup 2>/dev/null)\n"
                     "echo \"begin " + name + " $* $(cut -d' ' -f19 /proc/$$/stat) ${group:--}\""
                     " >> '" + record_ + "'\n" + body + "\necho \"end " + name + " $*\" >> '" + record_ + "'\n");
  }

  TestScriptRun run() {
    return testRunScript({checkout_ + "/.ci/run"}, checkout_, "", {{"CI", "true"}}, false);
  }

  std::vector<std::string> recorded() {
    std::vector<std::string> all;
    std::istringstream in(testReadFile(record_));
    for (std::string l; std::getline(in, l);) all.push_back(l);
    return all;
  }

  // The index of the recorded line "<what> <name> <args>" (a begin line's
  // last two words, its priority, left out); -1 for none.
  static int at(const std::vector<std::string>& lines, const std::string& what, const std::string& call) {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string l = lines[i];
      if (what == "begin")
        for (int word = 0; word < 2 && l.rfind(' ') != std::string::npos; ++word) l.erase(l.rfind(' '));
      if (l == what + " " + call) return int(i);
    }
    return -1;
  }

  TestSandbox sb_;
  std::string checkout_, record_;
};

// A begin line's last two words: nice 19, in a scheduling group of nice 19
// where the kernel groups by session.
bool atLowestPriority(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words.size() >= 2 && words[words.size() - 2] == "19" && (words.back() == "19" || words.back() == "-");
}

// Each build in the background takes longer than the stages before its
// own: a stage that did not wait would begin before its build ended.
TEST_F(CiRun, EachLaterStageBeginsAfterItsBuildWhichRanInTheBackgroundAtTheLowestPriority) {
  standIn("setup-deps.sh", "");
  standIn("bench.sh", "");
  standIn("test.sh", "case \" $* \" in *' --build-only '*) sleep 1 ;; esac");
  standIn("fuzz.sh", "[ \"$1\" != --build-only ] || sleep 1");
  const TestScriptRun r = run();
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> lines = recorded();
  const std::string all = testReadFile(record_);

  // The packages are in place before any build begins.
  const int deps = at(lines, "end", "setup-deps.sh --bench");
  ASSERT_GE(deps, 0) << all;
  struct Stage {
    std::string build, stage;
  };
  const Stage stages[] = {{"test.sh --sanitize --build-only", "test.sh --sanitize"},
                          {"test.sh --tsan --build-only", "test.sh --tsan"},
                          {"fuzz.sh --build-only", "fuzz.sh 20"}};
  int previous = -1;
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.stage);
    const int begun = at(lines, "begin", s.build);
    const int built = at(lines, "end", s.build);
    const int stage = at(lines, "begin", s.stage);
    ASSERT_GE(begun, 0) << all;
    EXPECT_GT(begun, deps) << all;
    EXPECT_TRUE(atLowestPriority(lines[size_t(begun)])) << lines[size_t(begun)];
    EXPECT_GT(begun, previous) << "the builds run one after the other\n" << all;
    previous = built;
    ASSERT_GE(stage, 0) << all;
    EXPECT_GT(stage, built) << all;
    EXPECT_FALSE(atLowestPriority(lines[size_t(stage)])) << lines[size_t(stage)];
  }
  // The plain stage did not wait for them.
  const int plain = at(lines, "end", "test.sh ");
  ASSERT_GE(plain, 0) << all;
  EXPECT_LT(plain, at(lines, "end", "test.sh --sanitize --build-only")) << all;
}

// A plain stage that fails ends the run at once, the build then under way
// in the background stopped with it.
TEST_F(CiRun, ARunThatFailsEarlyLeavesNoBuildRunning) {
  const std::string pidFile = sb_.root() + "/build-pid";
  standIn("setup-deps.sh", "");
  standIn("test.sh",
          "case \" $* \" in *' --build-only '*) echo $$ > '" + pidFile + "'; sleep 300 ;;"
          " *) n=0; while [ ! -s '" + pidFile + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done; exit 1 ;; esac");
  const auto begun = std::chrono::steady_clock::now();
  const TestScriptRun r = run();
  EXPECT_NE(0, r.status) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60)) << "waited for the build";
  const std::string all = testReadFile(record_);
  EXPECT_LT(at(recorded(), "end", "test.sh --sanitize --build-only"), 0) << all;
  EXPECT_LT(at(recorded(), "begin", "test.sh --sanitize"), 0) << all;
  ASSERT_FALSE(testReadFile(pidFile).empty()) << "the build in the background never began\n" << all;
  const pid_t build = pid_t(std::stol(testReadFile(pidFile)));
  // Gone, or a zombie its new parent has yet to reap.
  const std::string stat = "/proc/" + std::to_string(build) + "/stat";
  if (kill(build, 0) == 0 && testFileExists(stat)) {
    const std::string s = testReadFile(stat);
    const size_t paren = s.rfind(')');
    ASSERT_NE(std::string::npos, paren) << s;
    EXPECT_EQ('Z', s[paren + 2]) << "the build is still running: " << s;
  } else {
    EXPECT_EQ(ESRCH, errno);
  }
}

}  // namespace
