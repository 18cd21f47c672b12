// What the unit's programs start with (scripts/unit-env.sh, sourced by the
// run command): the system directories of their PATH that no other user
// can change, in their order, and an environment of the listed variables
// alone.  Each runs the sourced functions in a bash of its own on real
// directories in a sandbox, standing in for the system's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

const std::string kSources = std::string(". \"$0\"/trusted-path.sh; . \"$0\"/unit-env.sh; ");

TestScriptRun sourced(const std::string& script, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "set -euo pipefail; " + kSources + script, KVR_SCRIPTS_DIR};
  argv.insert(argv.end(), args.begin(), args.end());
  return testRunScript(argv, "/", "", env, false);
}

void makeDir(const std::string& path, mode_t mode) {
  testMakeDirs(path);
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// A system directory another user could write, or one on a way another
// user could change, is left out with a line that names it and why; one
// that is not there is left out without a word; the rest keep their order,
// a link by its own name.  With none left the judgement fails.
TEST(UnitEnv, ASystemDirectoryAnotherUserCouldChangeIsLeftOutAndTheRestKeepTheirOrder) {
  TestSandbox sb;
  const std::string a = sb.path("/a"), b = sb.path("/b"), open = sb.path("/open"), shared = sb.path("/shared"),
                    under = shared + "/bin", sticky = sb.path("/sticky"), link = sb.path("/link"),
                    theirs = sb.path("/theirs"), missing = sb.path("/missing");
  makeDir(a, 0755);
  makeDir(b, 0755);
  makeDir(open, 0777);
  makeDir(shared, 0777);
  makeDir(under, 0755);
  makeDir(sticky, 01777);
  ASSERT_EQ(0, symlink(a.c_str(), link.c_str()));
  std::vector<std::string> dirs = {a, open, under, missing, sticky, link};
  std::vector<std::string> said = {
      "run-unit: " + open + " is left out of the unit's PATH: " + open + " can be written by others (mode 777)",
      "run-unit: " + under + " is left out of the unit's PATH: " + shared + ", on the way to " + under +
          ", can be written by others (mode 777)",
      "run-unit: " + sticky + " is left out of the unit's PATH: " + sticky + " can be written by others (mode 1777)",
  };
  if (geteuid() == 0) {
    ASSERT_TRUE(testMakeDirAs(theirs, 65534));
    dirs.push_back(theirs);
    said.push_back("run-unit: " + theirs + " is left out of the unit's PATH: " + theirs + " is uid 65534's");
  }
  dirs.push_back(b);
  const std::string judge =
      "UNIT_SYSTEM_DIRS=(\"$@\"); if unit_system_path_judge; then printf 'PATH=%s\\n' \"$unit_system_path\"; "
      "else printf 'refused: %s\\n' \"$unsafe_why\"; fi";
  const TestScriptRun r = sourced(judge, dirs);
  ASSERT_EQ(0, r.status) << r.err;
  std::string want;
  for (const std::string& line : said) want += line + "\n";
  EXPECT_EQ(want + "PATH=" + a + ":" + link + ":" + b + "\n", r.out);

  const TestScriptRun none = sourced(judge, {open, under, missing});
  ASSERT_EQ(0, none.status) << none.err;
  EXPECT_NE(std::string::npos, none.out.find("refused: none of the system's directories of the unit's PATH")) << none.out;
}

// The unit's programs get the PATH given, the caller's unit settings, HOME,
// TERM and the locale, and (asked with "run") what the run exported for
// them; nothing else of the caller's: no LD_* variable, no variable of
// another name, no shell variable that was not exported.
TEST(UnitEnv, TheUnitsProgramsStartWithTheListedVariablesAlone) {
  const std::vector<std::pair<std::string, std::string>> env = {
      {"LD_LIBRARY_PATH", ":"},   {"LD_PRELOAD", "/nowhere.so"}, {"KVR_TEST_MARKER", "x"},
      {"KVR_TEPH_CLI", "1"},      {"KVR_TEPH_PASS_TICKS", "3"},  {"KVR_UNIT_PORTS", "1 2 3"},
      {"KVR_ROOT", "/callers"},   {"HOME", "/home/h"},           {"TERM", "dumb"},
      {"LANG", "C.UTF-8"},        {"LC_ALL", "C"},               {"BASH_ENV", "/nowhere"},
      {"ASAN_OPTIONS", "a=1"},    {"UBSAN_OPTIONS", "u=1"},      {"LSAN_OPTIONS", "l=1"},
      {"TSAN_OPTIONS", "t=1"},    {"TZ", "Europe/Oslo"}};
  const TestScriptRun r = sourced(
      "LC_UNEXPORTED=1; unit_env_make /p/bin; \"${unit_env[@]}\" /usr/bin/env; echo --; "
      "export KVR_ROOT=/r KVR_HOSTNAME=127.0.0.2; unit_env_make /r/bin:/p/bin run; \"${unit_env[@]}\" /usr/bin/env",
      {}, env);
  ASSERT_EQ(0, r.status) << r.err;
  std::istringstream lines(r.out);
  std::set<std::string> before, after, *into = &before;
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      into = &after;
      continue;
    }
    // The test's own locale variables pass as the caller's.
    const size_t eq = line.find('=');
    const char* own = eq == std::string::npos ? nullptr : getenv(line.substr(0, eq).c_str());
    if (line.rfind("LC_", 0) == 0 && line != "LC_ALL=C" && own != nullptr && line.substr(eq + 1) == own) continue;
    into->insert(line);
  }
  const std::set<std::string> common = {"KVR_TEPH_CLI=1", "KVR_TEPH_PASS_TICKS=3", "HOME=/home/h", "TERM=dumb",
                                        "LANG=C.UTF-8",   "LC_ALL=C",           "ASAN_OPTIONS=a=1", "UBSAN_OPTIONS=u=1",
                                        "LSAN_OPTIONS=l=1", "TSAN_OPTIONS=t=1", "TZ=Europe/Oslo"};
  std::set<std::string> want = common;
  want.insert("PATH=/p/bin");
  EXPECT_EQ(want, before);
  want = common;
  want.insert({"PATH=/r/bin:/p/bin", "KVR_ROOT=/r", "KVR_HOSTNAME=127.0.0.2"});
  EXPECT_EQ(want, after);
}

}  // namespace
