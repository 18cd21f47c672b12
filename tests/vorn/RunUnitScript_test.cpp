// The run command as its user meets it: scripts/run-unit.sh lays out the
// sample unit on ports of this test, starts DOWKE detached and follows the
// logs; a killed block comes back and finishes its start-up, a crashed one
// leaves its stack record, the relay drops a card message for it while it
// is down and delivers the next one, quick kills make the supervisor give
// up, a closed terminal leaves nothing running, and a second run refuses
// to start over the first.  The unit's relay is the relay block HEDU; the
// configuration block WIRL and the call block PELVA are fake blocks of the
// NPU behind its link, whose fake NPU end records the link in EHEDU.jsonl.
//
// The script runs in a process group of its own; the unit's processes are
// found by the KVR_ROOT in their environment, so tests can run side by side.
#include <dirent.h>

#include <algorithm>
#include <map>

#include "VornUnit.h"

using namespace vorntest;

namespace {

class RunUnitScriptTest : public VornUnitTest {
 protected:
  void TearDown() override {
    for (pid_t s : scripts_) {
      kill(-s, SIGKILL);
      reap(s, 1000);
    }
    for (pid_t p : unitPids()) kill(p, SIGKILL);
    VornUnitTest::TearDown();
  }

  // The unit's ports and, last, the maintenance block's and the NPU
  // relay's.
  std::string portsText() const {
    std::string text;
    for (uint16_t p : ports_) text += (text.empty() ? "" : " ") + std::to_string(p);
    return text + " " + std::to_string(faroxPort_) + " " + std::to_string(heduPort_);
  }
  uint16_t faroxPort_ = testFreePorts(1).at(0);
  // The NPU relay's link listener takes its port + 1: two free ports in a
  // row.
  static uint16_t pairedPort() {
    std::vector<uint16_t> p = testFreePorts(8);
    for (size_t i = 0; i + 1 < p.size(); ++i)
      if (p[i + 1] == p[i] + 1) return p[i];
    return p.at(0);
  }
  uint16_t heduPort_ = pairedPort();

  // Starts the run command for a root; what it writes goes to outFile.
  pid_t runScript(const std::string& root, const std::string& outFile) {
    std::string ports = portsText();
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      setenv("KVR_BUILD_DIR", KVR_BUILD_DIR, 1);
      setenv("KVR_UNIT_PORTS", ports.c_str(), 1);
      execl("/bin/bash", "bash", KVR_RUN_UNIT_SCRIPT, root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    scripts_.push_back(pid);
    return pid;
  }
  pid_t runUnit() { return runScript(sb_.root(), sb_.path("/terminal.out")); }

  // The processes other than this one whose KVR_ROOT is the sandbox root
  // (ended ones show no environment).
  std::vector<pid_t> unitPids() const {
    std::vector<pid_t> pids;
    std::string want = "KVR_ROOT=" + sb_.root();
    DIR* d = opendir("/proc");
    if (d == nullptr) return pids;
    for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || pid == getpid()) continue;
      std::string env = testReadFile("/proc/" + std::string(e->d_name) + "/environ");
      for (size_t at = 0; at < env.size();) {
        size_t nul = env.find('\0', at);
        if (nul == std::string::npos) nul = env.size();
        if (env.compare(at, nul - at, want) == 0) {
          pids.push_back(pid_t(pid));
          break;
        }
        at = nul + 1;
      }
    }
    closedir(d);
    return pids;
  }
  // The unit's process of that program name, 0 when none runs.
  pid_t unitPid(const std::string& comm) const {
    for (pid_t p : unitPids())
      if (testCommOf(p) == comm) return p;
    return 0;
  }
  // Waits for a process of that name other than `old`.
  pid_t awaitNew(const std::string& comm, pid_t old, int maxMs) {
    pid_t now = 0;
    runUntil(
        [&] {
          now = unitPid(comm);
          return now != 0 && now != old;
        },
        maxMs);
    return now != old ? now : 0;
  }

  int logCount(const std::string& log, const std::string& part, const std::string& andPart = "") const {
    int n = 0;
    for (const std::string& l : fileLines("/GW/log/" + log + ".log"))
      if (l.find(part) != std::string::npos && l.find(andPart) != std::string::npos) ++n;
    return n;
  }
  int ezuv(const std::string& part, const std::string& andPart = "") const { return logCount("EZUV", part, andPart); }
  int hedu(const std::string& part) const { return logCount("EHEDU", part); }

  // The unit is up: VORN finished its start-up (its boot-time link check
  // was answered).
  void awaitUnitUp() {
    ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 1; }, 60000))
        << testReadFile(sb_.path("/terminal.out"));
  }

  std::vector<pid_t> scripts_;
};

}  // namespace

TEST_F(RunUnitScriptTest, KilledVornRecoversAndQuickKillsMakeTheSupervisorGiveUp) {
  runUnit();
  awaitUnitUp();
  // The terminal follows the supervisor's log, line by line behind its file.
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/terminal.out")).find("\nEZUV.log: ") != std::string::npos; }));
  // The relay has its connection to the maintenance block as well.
  EXPECT_TRUE(runUntil([&] { return hedu("[ceEntityStateChanged] EFAROX Connected") == 1; }, 15000));

  pid_t vorn = unitPid("VORN");
  ASSERT_NE(0, vorn);
  ASSERT_EQ(0, kill(vorn, SIGKILL));
  // Back within 10 s, and through its start-up: the relay told the new
  // VORN the link state as it connected, so its link check went out and
  // was answered.
  ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 2; }, 10000));
  EXPECT_NE(0, awaitNew("VORN", vorn, 1000));
  EXPECT_EQ(1, ezuv("KILLED mActCnt 3 VORN 0"));
  EXPECT_EQ(2, vornLogCount("HEDUs are connected."));
  EXPECT_GE(records("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\""}).size(), 2u);

  // Its start check passes: four starts again.  Four kills, each before
  // the start check: the fourth end is not restarted.
  ASSERT_TRUE(runUntil([&] { return ezuv(",VORN 0", "TM_INIT_RUN_CHECK mActCnt 4") == 2; }, 15000));
  for (int kills = 0; kills < 4; ++kills) {
    SCOPED_TRACE(kills);
    pid_t now = unitPid("VORN");
    ASSERT_NE(0, now);
    ASSERT_EQ(0, kill(now, SIGKILL));
    if (kills < 3) {
      ASSERT_NE(0, awaitNew("VORN", now, 5000));
    }
  }
  EXPECT_TRUE(runUntil([&] { return ezuv("Process : ReRun 4 times Fail  DEREZ") == 1; }, 5000));
  runUntil([] { return false; }, 2500);
  EXPECT_EQ(0, unitPid("VORN")) << "restarted after the give-up";
}

TEST_F(RunUnitScriptTest, CrashedBlockLeavesItsStackRecordAndFakePeerKeepsItsRecords) {
  runUnit();
  awaitUnitUp();

  const std::initializer_list<std::string> slotAnswer = {"\"event\":\"rx\"", "\"name\":\"CfgMsgSlotStatusResp\""};
  ASSERT_TRUE(awaitRecord("WIRL", slotAnswer, 10000));

  // A fatal signal: the stack tool stub's text in the sandbox's crash
  // record, and the block back.
  pid_t vorn = unitPid("VORN");
  ASSERT_NE(0, vorn);
  ASSERT_EQ(0, kill(vorn, SIGSEGV));
  std::string stamp = "(process " + std::to_string(vorn) + ") [sample unit stack stub]";
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/tmp/XCRITLOG")).find(stamp) != std::string::npos; }))
      << testReadFile(sb_.path("/tmp/XCRITLOG"));
  // A card message of the NPU's WIRL while VORN is down: the relay has
  // nowhere to hand it and drops it; the same message once the new VORN is
  // connected is answered.
  ASSERT_TRUE(runUntil([&] { return hedu("[ceEntityStateChanged] DEREZ Conn DESTROYED") == 1; }, 5000));
  const std::string slotRequest = "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00";
  control("EHEDU", slotRequest);
  EXPECT_TRUE(runUntil([&] { return hedu("[gheduUtilProcGhedLinkRxMsg] DEREZ Conn is NULL") == 1; }, 3000))
      << testReadFile(sb_.path("/GW/log/EHEDU.log"));
  EXPECT_NE(0, awaitNew("VORN", vorn, 10000));
  ASSERT_TRUE(runUntil([&] { return vornLogCount("HEDUs are connected.") == 2; }, 10000));
  EXPECT_EQ(1u, records("WIRL", slotAnswer).size());
  control("EHEDU", slotRequest);
  EXPECT_TRUE(runUntil([&] { return records("WIRL", slotAnswer).size() == 2; }, 15000));

  // A fake peer restarted mid-run: what it recorded before stays, and the
  // new start begins with its line.
  size_t before = fileLines("/sim/EYOSK.jsonl").size();
  ASSERT_GT(before, 2u);
  pid_t dsp = 0;
  for (pid_t p : unitPids()) {
    if (testCommOf(p) == "FAKEPEER" && testReadFile("/proc/" + std::to_string(p) + "/cmdline").find("EYOSK") !=
                                       std::string::npos)
      dsp = p;
  }
  ASSERT_NE(0, dsp);
  std::string earlier = testReadFile(sb_.path("/sim/EYOSK.jsonl"));
  ASSERT_EQ(0, kill(dsp, SIGKILL));
  ASSERT_TRUE(runUntil([&] { return records("EYOSK", {"\"event\":\"new-start\""}).size() == 2; }, 10000));
  std::string now = testReadFile(sb_.path("/sim/EYOSK.jsonl"));
  EXPECT_EQ(earlier, now.substr(0, earlier.size()));
  EXPECT_NE(std::string::npos, now.find("\"event\":\"new-start\"", earlier.size()));
}

TEST_F(RunUnitScriptTest, SecondRunRefusesAndHangupLeavesNothingRunning) {
  pid_t script = runUnit();
  awaitUnitUp();
  pid_t dowke = unitPid("DOWKE");
  ASSERT_NE(0, dowke);

  // What a second run must not touch: the configuration, what the records
  // and logs hold so far, the processes.
  std::map<std::string, std::string> kept;
  for (const char* f : {"/GW/config/SYS_INFO.ini", "/sim/EHEDU.script", "/sim/EHEDU.jsonl", "/sim/WIRL.jsonl",
                        "/GW/log/EZUV.log", "/GW/log/DEREZ.log"})
    kept[f] = testReadFile(sb_.path(f));
  std::vector<pid_t> running;
  for (pid_t p : unitPids())
    if (testCommOf(p) == "DOWKE" || testCommOf(p) == "VORN" || testCommOf(p) == "FAKEPEER") running.push_back(p);
  ASSERT_EQ(6u, running.size());

  struct Case {
    const char* what;
    std::string root;
    std::string says;
  };
  std::string other = sb_.path("/other-root");
  const Case cases[] = {
      {"same root", sb_.root(),
       "a unit of " + sb_.root() + " is already running (DOWKE pid " + std::to_string(dowke) + " on port " +
           std::to_string(ports_[0]) + ")"},
      {"other root, same ports", other,
       "port " + std::to_string(ports_[0]) + " of the unit is held by pid " + std::to_string(dowke) + " (DOWKE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = sb_.path("/second.out");
    pid_t second = runScript(c.root, out);
    int status = reap(second, 20000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(0, WEXITSTATUS(status));
    std::string said = testReadFile(out);
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_EQ(1u, std::count(said.begin(), said.end(), '\n')) << said;
  }
  EXPECT_FALSE(testFileExists(other + "/GW"));
  for (const auto& f : kept) {
    std::string now = testReadFile(sb_.path(f.first));
    EXPECT_EQ(f.second, now.substr(0, f.second.size())) << f.first;
  }
  EXPECT_EQ(kept["/GW/config/SYS_INFO.ini"], testReadFile(sb_.path("/GW/config/SYS_INFO.ini")));
  for (const std::string role : {"EHEDU", "WIRL"}) EXPECT_EQ(1u, records(role, {"\"event\":\"new-start\""}).size());
  for (pid_t p : running) EXPECT_NE("", testCommOf(p)) << p;

  // The terminal closes: the script stops the unit and ends, and nothing
  // of the unit is left, nor on its ports.
  ASSERT_EQ(0, kill(script, SIGHUP));
  int status = reap(script, 20000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 5000)) << unitPids().size();
  for (uint16_t p : ports_) EXPECT_FALSE(listening(p)) << p;
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/terminal.out")).find("unit stopped"));
}
