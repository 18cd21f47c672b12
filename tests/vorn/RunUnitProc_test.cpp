// The run command's process-table readers, on stat lines written here: a
// process that ends while it is read can leave a short or empty line, and
// the script (under set -u) must take that for a process that is gone, not
// die reading a field that is not there.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildRun.h"
#include "support/Sandbox.h"

namespace {

std::string procLib() {
  std::string script = KVR_RUN_UNIT_SCRIPT;
  return script.substr(0, script.rfind('/')) + "/run-unit-proc.sh";
}

// A full stat line of pid 4242: its name has ") " in it, its session is
// 4242 and it started at tick 987654.
std::string fullStat(char state) {
  std::string line = "4242 (DO) WKE) ";
  line += state;
  line += " 1 4242 4242 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654 1000 200";
  for (int i = 0; i < 30; ++i) line += " 0";
  return line + "\n";
}

struct StatCase {
  const char* name;
  std::string content;  // "" with exists false: no such process
  bool exists;
  const char* says;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class RunUnitProcTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(RunUnitProcTest, EachReaderAnswersWithoutEndingTheScript) {
  TestSandbox sb;
  const StatCase& c = GetParam();
  const std::string dir = sb.makeDir("/proc/4242");
  if (c.exists) testWriteFile(dir + "/stat", c.content);
  const std::string body =
      "set -euo pipefail; . '" + procLib() + "'; proc_dir='" + sb.path("/proc") +
      "'\n"
      "if read_stat 4242; then echo \"stat ${stat[0]} ${stat[3]} ${stat[19]}\"; else echo 'stat none'; fi\n"
      "alive 4242 && echo alive || echo gone\n"
      "echo \"start $(proc_start 4242 || true)\"\n"
      "recorded_alive 4242 987654 && echo recorded || echo unrecorded\n"
      "echo end\n";
  std::string out;
  EXPECT_EQ(0, testRunCapture({"/bin/bash", "-c", body}, &out));
  EXPECT_EQ(std::string(c.says) + "end\n", out) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RunUnitProcTest,
    ::testing::Values(
        StatCase{"running", fullStat('S'), true, "stat S 4242 987654\nalive\nstart 987654\nrecorded\n"},
        StatCase{"zombie", fullStat('Z'), true, "stat Z 4242 987654\ngone\nstart 987654\nunrecorded\n"},
        StatCase{"cut after its session", "4242 (DOWKE) S 1 4242 4242\n", true,
                 "stat none\ngone\nstart \nunrecorded\n"},
        StatCase{"empty line", "\n", true, "stat none\ngone\nstart \nunrecorded\n"},
        StatCase{"no name", "4242\n", true, "stat none\ngone\nstart \nunrecorded\n"},
        StatCase{"no process", "", false, "stat none\ngone\nstart \nunrecorded\n"}),
    [](const ::testing::TestParamInfo<StatCase>& i) {
      std::string n;
      for (char ch : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

}  // namespace
