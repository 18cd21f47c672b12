// The line-card block as a program in a simulated unit: the sample unit's
// files in a sandbox, VORN and the fake peers as child processes, and the
// test itself in the supervisor's place (EZUV), talking to VORN over a
// loopback connection from its own event world.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gen/GenErr.h"
#include "VornInProc.h"
#include "support/ChildRun.h"

namespace vorntest {

struct Proc {
  std::string name;
  pid_t pid;
};

inline std::vector<Received> ezuvRx;  // what the test, as the supervisor, received
inline void recordEzuv(CeMsg* msg, CeEntity*, CeConn*) {
  ezuvRx.push_back({msg->head, std::string(msg->body != nullptr ? msg->body : "", msg->head.bodyLen)});
}

class VornUnitTest : public testing::Test {
 protected:
  VornUnitTest() : ports_(testFreePorts(SampleUnit::PORT_COUNT)), unit_(ports_) {}

  void SetUp() override {
    ASSERT_EQ(size_t(SampleUnit::PORT_COUNT), ports_.size());
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    ezuvRx.clear();
  }

  void TearDown() override {
    delete ezuv_;
    ezuv_ = nullptr;
    if (worldUp_) {
      ceConnReapNow();
      SkWorld::term();
    }
    for (const Proc& p : procs_) kill(p.pid, SIGTERM);
    for (const Proc& p : procs_) reap(p.pid);
    unsetenv("KVR_HOSTNAME");
  }

  void writeUnit() {
    std::string why;
    unit_.setDebug(true);  // the tests read the blocks' debug lines
    ASSERT_EQ(1, unit_.write(sb_.root(), "", KVR_VORN_BIN, KVR_FAKEPEER_BIN, &why)) << why;
  }

  // Starts a program of the unit's bin directory from the sandbox root.
  pid_t start(const std::string& prog, const std::vector<std::string>& args) {
    std::string path = sb_.path("/bin/" + prog);
    std::string name = args.size() > 1 ? args[1] : prog;  // a fake peer by its role
    std::string out = sb_.path("/sim/" + name + ".out");
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (chdir(sb_.root().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    procs_.push_back({name, pid});
    return pid;
  }
  pid_t startVorn() { return start("VORN", {"0"}); }
  pid_t startFake(const std::string& role) { return start("FAKEPEER", {"0", role}); }

  // Waits for a process's end: its wait status, or -1 when it is still running.
  static int reap(pid_t pid, int maxMs = 3000) {
    for (int waited = 0;; waited += 10) {
      int status = 0;
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) return status;
      if (got < 0) return -1;
      if (waited >= maxMs) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // ---- the test in the supervisor's place ----

  uint32_t entId(const std::string& name) const {
    for (const SampleBlock& b : unit_.blocks())
      if (b.name == name) return uint32_t(SampleUnit::UNIT_TYPE) << 24 | uint32_t(b.blkId) << 8;
    return 0;
  }
  uint16_t portOf(const std::string& name) const {
    for (const SampleBlock& b : unit_.blocks())
      if (b.name == name) return b.port;
    return 0;
  }

  // Whether a socket listens on 127.0.0.1 at the port (from /proc/net/tcp).
  static bool listening(uint16_t port) {
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      if (f >> slot >> local >> remote >> state && local == want && state == "0A") return true;
    }
    return false;
  }

  // VORN with the fake relay and DSP, the given call blocks connected to the
  // relay, and the test connected to VORN as the supervisor.
  void startWithPeers(std::initializer_list<const char*> callBlocks) {
    writeUnit();
    startVorn();
    ASSERT_TRUE(runUntil([&] { return listening(portOf("DEREZ")); }));
    startFake("EHEDU");
    startFake("EYOSK");
    ASSERT_TRUE(runUntil([&] { return listening(portOf("EHEDU")) && listening(portOf("EYOSK")); }));
    for (const char* b : callBlocks) startFake(b);
    for (const char* b : callBlocks)
      ASSERT_TRUE(awaitRecord(b, {"\"event\":\"connected\"", "\"peer\":\"EHEDU\""})) << b;
    connectSupervisor();
  }

  // Connects to VORN as EZUV once VORN listens.
  void connectSupervisor() {
    ASSERT_TRUE(runUntil([&] { return listening(portOf("DEREZ")); }, 5000));
    static char name[] = "/usr/bin/EZUV";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0)) << genErrText;
    worldUp_ = true;
    ezuv_ = new CeEntity(entId("EZUV"), SampleUnit::UNIT_TYPE, CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                         CE_BUFF_LEN_SUPERVISOR, 0);
    ezuv_->unknownMsgFn = recordEzuv;
    ASSERT_NE(nullptr, ezuv_->requestConnection(entId("DEREZ"), "127.0.0.1", portOf("DEREZ"), nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] { return ezuv_->findConnected(entId("DEREZ")) != nullptr; }, 8000));
  }

  void sendToVorn(uint32_t msgId, const std::string& body) {
    CeConn* conn = ezuv_->findConnected(entId("DEREZ"));
    ASSERT_NE(nullptr, conn);
    static CeMsgBuf buf;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = msgId;
    buf.head.bodyLen = uint32_t(body.size());
    buf.head.src = ezuv_->entId;
    buf.head.dest = entId("DEREZ");
    memcpy(buf.body, body.data(), body.size());
    ASSERT_EQ(1, conn->send(&buf));
  }
  static std::string words(std::initializer_list<uint32_t> w) {
    std::string s;
    for (uint32_t v : w) s.append(reinterpret_cast<const char*>(&v), sizeof v);
    return s;
  }
  // The first message of that id the supervisor received, waiting for it.
  const Received* awaitRx(uint32_t msgId, size_t nth = 1, int maxMs = 5000) {
    const Received* found = nullptr;
    runUntil(
        [&] {
          size_t seen = 0;
          for (const Received& r : ezuvRx)
            if (r.head.msgId == msgId && ++seen == nth) found = &r;
          return found != nullptr;
        },
        maxMs);
    return found;
  }

  void pass(int waitMs) { testLoopPass(waitMs); }
  // Passes of the test's world (when it has one) until pred holds.
  bool runUntil(const std::function<bool()>& pred, int maxMs = 20000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (worldUp_)
        pass(10);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // ---- what the unit wrote ----

  std::vector<std::string> fileLines(const std::string& boardPath) const {
    std::vector<std::string> lines;
    std::istringstream in(testReadFile(sb_.path(boardPath)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int vornLogCount(const std::string& part) const {
    int n = 0;
    for (const std::string& l : fileLines("/GW/log/DEREZ.log"))
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
  // Lines of a fake peer's record that hold every one of the parts.
  std::vector<std::string> records(const std::string& role, std::initializer_list<std::string> parts) const {
    std::vector<std::string> out;
    for (const std::string& l : fileLines("/sim/" + role + ".jsonl")) {
      bool all = true;
      for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
      if (all) out.push_back(l);
    }
    return out;
  }
  bool awaitRecord(const std::string& role, std::initializer_list<std::string> parts, int maxMs = 8000) {
    return runUntil([&] { return !records(role, parts).empty(); }, maxMs);
  }
  void control(const std::string& role, const std::string& line) const {
    std::ofstream out(sb_.path("/sim/" + role + ".ctl"), std::ios::app);
    out << line << "\n";
  }

  TestSandbox sb_;
  std::vector<uint16_t> ports_;
  SampleUnit unit_;
  std::vector<Proc> procs_;
  CeEntity* ezuv_ = nullptr;
  bool worldUp_ = false;
};

}  // namespace vorntest
