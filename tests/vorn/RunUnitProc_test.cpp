// The run command's process-table readers, on a process table written
// here: a process that ends while it is read can leave a short or empty
// line, and the script (under set -u) must take that for a process that is
// gone, not die reading a field that is not there.  The search for the
// unit's supervisor takes only the DOWKE of the root that leads a session of
// its own, and says why it passed over each other process named DOWKE.
#include <gtest/gtest.h>

#include <string>

#include "support/ChildRun.h"
#include "support/Sandbox.h"

namespace {

std::string procLib() {
  std::string script = KVR_RUN_UNIT_SCRIPT;
  return script.substr(0, script.rfind('/')) + "/run-unit-proc.sh";
}

// A full stat line; the process started at tick 987654.
std::string statLine(int pid, const std::string& name, char state, int session) {
  const std::string id = std::to_string(pid);
  std::string line = id + " (" + name + ") " + state + " 1 " + std::to_string(session) + " " + std::to_string(session) +
                     " 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654 1000 200";
  for (int i = 0; i < 30; ++i) line += " 0";
  return line + "\n";
}
// Pid 4242, whose name has ") " in it and which leads its session.
std::string fullStat(char state) { return statLine(4242, "DO) WKE", state, 4242); }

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
      "if read_stat 4242; then echo \"stat $stat_name|${stat[0]} ${stat[3]} ${stat[19]}\"; else echo \"stat none$stat_name\"; fi\n"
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
        StatCase{"running", fullStat('S'), true, "stat DO) WKE|S 4242 987654\nalive\nstart 987654\nrecorded\n"},
        StatCase{"zombie", fullStat('Z'), true, "stat DO) WKE|Z 4242 987654\ngone\nstart 987654\nunrecorded\n"},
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

// A process table of several processes named DOWKE and others.
class SupervisorSearchTest : public ::testing::Test {
 protected:
  // A process of that user (real and effective uid), by default the
  // caller's.
  void addProcess(int pid, const std::string& name, int session, const std::string& environ,
                  uid_t uid = getuid()) {
    const std::string dir = sb_.makeDir("/proc/" + std::to_string(pid));
    testWriteFile(dir + "/stat", statLine(pid, name, 'S', session));
    testWriteFile(dir + "/environ", environ);
    const std::string id = std::to_string(uid);
    testWriteFile(dir + "/status", "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t" +
                                       std::to_string(pid) + "\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id +
                                       "\nGid:\t0\t0\t0\t0\n");
  }
  // What find_supervisor found for the root, then each process it passed
  // over, a line each.
  std::string search(const std::string& root) {
    const std::string body = "set -euo pipefail; . '" + procLib() + "'; proc_dir='" + sb_.path("/proc") +
                             "'\n"
                             "find_supervisor '" + root + "'\n"
                             "echo \"found ${supervisor:-none}, $root_seen more of the root\"\n"
                             "for i in \"${!passed_pids[@]}\"; do echo \"${passed_pids[$i]}: ${passed_why[$i]}\"; done\n"
                             "procs_named DOWKE; echo \"named ${named[*]}\"\n";
    std::string out;
    EXPECT_EQ(0, testRunCapture({"/bin/bash", "-c", body}, &out));
    return out;
  }
  TestSandbox sb_;
};

// An environment as /proc gives it: each variable ends with a NUL.
std::string environOf(std::initializer_list<std::string> vars) {
  std::string text;
  for (const std::string& v : vars) text += v + '\0';
  return text;
}
const std::string kUnitEnv = environOf({"PATH=/bin", "KVR_ROOT_OLD=/unit", "KVR_ROOT=/unit"});

TEST_F(SupervisorSearchTest, TakesOnlyTheSessionLeaderOfTheRootAndSaysWhyItPassedOverTheRest) {
  sb_.makeDir("/proc/self");
  addProcess(100, "DOWKE", 100, environOf({"KVR_ROOT=/other"}));  // another unit's supervisor
  addProcess(101, "DOWKE", 104, kUnitEnv);                             // a fork for a block
  addProcess(102, "DOWKE", 102, environOf({"KVR_ROOT_OLD=/unit"}));  // no KVR_ROOT
  addProcess(103, "DOWKEX", 103, kUnitEnv);                            // another program
  addProcess(104, "DOWKE", 104, kUnitEnv);                             // the supervisor
  testWriteFile(sb_.makeDir("/proc/105") + "/stat", "105 (DOWKE) S 1 105\n");  // ending
  EXPECT_EQ("found 104, 1 more of the root\n"
            "100: KVR_ROOT is /other\n"
            "101: it does not lead a session of its own (state S)\n"
            "102: KVR_ROOT is not in its environment\n"
            "named 100 101 102 104\n",
            search("/unit"));
}

// Another user's process that takes the supervisor's name and the root's
// environment, and leads its session: never taken, nor counted as a
// process of the unit (the run would signal it), and said why.
TEST_F(SupervisorSearchTest, PassesOverAnotherUsersProcessThatLooksLikeTheSupervisor) {
  const uid_t other = getuid() == 65534 ? 65533 : 65534;
  addProcess(100, "DOWKE", 100, kUnitEnv, other);
  addProcess(101, "DOWKE", 101, kUnitEnv, 0);  // root's counts as the caller's
  const std::string found = search("/unit");
  EXPECT_EQ("found 101, 0 more of the root\n"
            "100: it runs as uid " + std::to_string(other) + ", neither yours nor root's\n"
            "named 101\n",
            found);
  addProcess(101, "DOWKE", 101, kUnitEnv, other);
  EXPECT_EQ("found none, 0 more of the root\n"
            "100: it runs as uid " + std::to_string(other) + ", neither yours nor root's\n"
            "101: it runs as uid " + std::to_string(other) + ", neither yours nor root's\n"
            "named \n",
            search("/unit"));
}

TEST_F(SupervisorSearchTest, FindsNoneWhereOnlyForksOrNoProcessOfTheRootRun) {
  addProcess(101, "DOWKE", 104, kUnitEnv);
  EXPECT_EQ("found none, 1 more of the root\n"
            "101: it does not lead a session of its own (state S)\n"
            "named 101\n",
            search("/unit"));
  EXPECT_EQ("found none, 0 more of the root\n"
            "101: KVR_ROOT is /unit\n"
            "named 101\n",
            search("/unit2"));
}

}  // namespace
