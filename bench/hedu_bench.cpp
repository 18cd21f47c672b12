// One relay hop between two units, each in a network namespace of its own
// (a veth pair, as the two-unit bench lays them out), against the direct
// connection of two blocks over the same veth and the plain TCP floor.
//
// The relay path of a round trip: the GWU block (this process, as the GWU's
// supervisor EZUV) -> GWU relay -> link -> NPU relay -> NPU block (a child,
// as the NPU's EZUV), which turns the relay header round and sends the
// message back the same way: three connections each way.  The direct path:
// this process to the NPU block's own listener, one connection.  The floor:
// a blocking TCP ping-pong of the direct path's bytes (framework header and
// body) with an echo child.
//
// Both relays run with log levels CRIT to INFO, as on a board.  Needs root
// (namespaces); without it the program says so and exits 0.  Every wait is
// bounded (a pass waits at most until its deadline, the floor's socket has
// time-outs): a path that stalls fails its benchmark, and the program then
// exits 1.  KVR_BENCH_SMOKE=1 runs each benchmark once with a tiny count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "BenchSmoke.h"
#include "ce/CeAuth.h"
#include "ce/CeEntity.h"
#include "cm/CmRelay.h"
#include "netbench/NetBench.h"
#include "sk/SkWorld.h"

namespace {

constexpr uint32_t NPU_EZUV = 0x01010000;
constexpr uint32_t NPU_RELAY = 0x01050000;
constexpr uint32_t GWU_EZUV = 0x02010000;
constexpr uint32_t GWU_RELAY = 0x02050000;
constexpr uint32_t MSG_PING = 0x06070001;
constexpr uint32_t MSG_DIRECT = 0x06070002;
constexpr uint32_t OAMS_nfStartup = 0x03000002;
constexpr uint32_t IPCS_nfIpcStatus = 0x03020012;
constexpr uint16_t DIRECT_PORT = 18100;
constexpr uint16_t FLOOR_PORT = 18101;
const int ROUND_TRIPS = benchCount(3000, 20);
const int FLOOD_COUNT = benchCount(20000, 200);
constexpr int FLOOD_WINDOW = 32;
constexpr double BOUND_SEC = 15.0;
// What one round trip may take before its path counts as stalled.
constexpr int STALL_SEC = 2;

using Clock = std::chrono::steady_clock;

// Set when a benchmark failed: the program's exit status says so.
bool benchFailed = false;
// Set by SIGTERM or SIGINT: every wait ends, the benchmarks fail, and the
// program still takes down what it laid out (namespaces, relays, files).
volatile sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

// A forked child ends at SIGTERM or SIGINT (it has nothing to take down).
void childSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

bool pastDeadline(Clock::time_point end) { return stopAsked != 0 || Clock::now() >= end; }

void failBench(benchmark::State& state, const char* why) {
  benchFailed = true;
  state.SkipWithError(why);
}

char progName[] = "hedu_bench";
char* progArgv[] = {progName, nullptr};

void initWorld() {
  static SkWorld world(1, progArgv);
  SkWorld::init(0, 2050, 10, 2050, 10, 100, 0, 0, 0);
}

// The handshake's access multiplier: the unit's key file, as its relay has.
void useKeyOf(const NetBench& bench, const NetUnit& unit) {
  setenv(CE_ACCESS_KEY_ENV, bench.accessKeyFile(unit).c_str(), 1);
  ceAuthForget();
}

bool joinNetns(const std::string& ns) {
  int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool ioAll(int fd, void* buf, size_t n, bool write) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = write ? ::write(fd, p, n) : ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// A blocking read or write on the floor's sockets gives up after a while.
void setTimeouts(int fd) {
  struct timeval t = {STALL_SEC, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

sockaddr_in addrOf(const char* ip, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

void sendPlain(CeConn* conn, uint32_t msgId, uint32_t src, uint32_t dest, const void* body, uint32_t len) {
  CeMsgHead head;
  memset(&head, 0, sizeof head);
  head.bodyLen = len;
  head.msgId = msgId;
  head.src = src;
  head.dest = dest;
  conn->sendBody(&head, body);
}

// ---- the NPU side (children) ----

// The relay's message comes back the way it came: header turned round.
void npuEchoRelayed(CeMsg* msg, CeEntity*, CeConn* conn) {
  GhedMsgHead h;
  if (!cmRelayHeadRead(msg->body, msg->head.bodyLen, &h)) return;
  std::swap(h.srcEntId, h.dstEntId);
  h.linkNo = 0;
  memcpy(msg->body, &h, sizeof h);
  msg->head.src = NPU_EZUV;
  msg->head.dest = NPU_RELAY;
  conn->sendBody(&msg->head, msg->body);
}

void npuEchoDirect(CeMsg* msg, CeEntity*, CeConn* conn) { conn->sendBody(&msg->head, msg->body); }

[[noreturn]] void runNpuBlock(const NetBench& bench, uint16_t relayPort) {
  childSignals();
  if (!joinNetns(bench.npu().ns)) _exit(2);
  useKeyOf(bench, bench.npu());
  static const CeMsgHandler table[] = {
      {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, npuEchoRelayed},
      {"MSG_DIRECT", MSG_DIRECT, 1, npuEchoDirect},
      {nullptr, 0, 1, nullptr},
  };
  initWorld();
  CeEntity* e = new CeEntity(NPU_EZUV, 1, 1 << 20, 3, 65000, 2048);
  e->registerMsgHandler(table);
  e->serverInitialize(NetBench::NPU_ADDR, DIRECT_PORT, 0, CE_IPV_4);
  e->requestConnection(NPU_RELAY, "127.0.0.1", relayPort, nullptr, 0, 0, CE_IPV_4);
  CeConn* relay = nullptr;
  auto end = Clock::now() + std::chrono::seconds(20);
  while ((relay = e->findConnected(NPU_RELAY)) == nullptr) {
    if (Clock::now() > end) _exit(4);
    benchPassUntil(end);
  }
  sendPlain(relay, OAMS_nfStartup, NPU_EZUV, NPU_RELAY, nullptr, 0);
  SkWorld::sRun();
  _exit(0);
}

[[noreturn]] void runFloorEcho(const std::string& ns) {
  childSignals();
  if (!joinNetns(ns)) _exit(2);
  int lst = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lst, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addrOf(NetBench::NPU_ADDR, FLOOR_PORT);
  if (bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lst, 4) != 0) _exit(3);
  for (;;) {
    int fd = accept(lst, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint32_t len = 0;
    std::vector<char> buf;
    // The first word of each round names its length.
    while (ioAll(fd, &len, 4, false)) {
      buf.resize(len);
      if (!ioAll(fd, buf.data(), len, false) || !ioAll(fd, buf.data(), len, true)) break;
    }
    close(fd);
  }
}

// ---- the GWU side (this process) ----

struct Rig {
  NetBench* bench = nullptr;
  std::string scratch;
  std::vector<pid_t> children;
  CeEntity* entity = nullptr;
  CeConn* relay = nullptr;
  CeConn* direct = nullptr;
  int floor = -1;
  std::string why;
  static inline int replies = 0;
  static inline int linkUp = 0;

  static void onReply(CeMsg*, CeEntity*, CeConn*) { ++replies; }
  static void onStatus(CeMsg* msg, CeEntity*, CeConn*) {
    uint32_t up = 0;
    if (msg->head.bodyLen >= 4) memcpy(&up, msg->body, 4);
    linkUp = up == 1;
  }

  bool waitLoop(bool (*done)(Rig*), double sec) {
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec));
    while (!done(this)) {
      if (pastDeadline(end)) return false;
      benchPassUntil(end);
    }
    return true;
  }

  bool up() {
    char tmpl[] = "/tmp/kvr-hedu-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return fail("no scratch directory");
    scratch = tmpl;
    bench = new NetBench(scratch);
    if (!bench->up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) return false;
    for (const NetUnit* u : {&bench->npu(), &bench->gwu()}) {
      std::ofstream levels(u->root + "/GW/config/QK_LOG_LEVEL.ini", std::ios::trunc);
      levels << "[EHEDU_0]\nloglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO\nlogformat: DATE\n"
                "destmask: FILE\ndestfile: /GW/log/EHEDU.log\nprocmask: APP\n";
      children.push_back(bench->startProgram(*u, {"HEDU", "0"}));
    }
    pid_t p = fork();
    if (p == 0) runNpuBlock(*bench, bench->heduPort());
    children.push_back(p);
    p = fork();
    if (p == 0) runFloorEcho(bench->npu().ns);
    children.push_back(p);
    if (!joinNetns(bench->gwu().ns)) return fail("cannot join the GWU's namespace");
    useKeyOf(*bench, bench->gwu());
    return connectAll();
  }

  bool connectAll() {
    static const CeMsgHandler table[] = {
        {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, onReply},
        {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, onStatus},
        {"MSG_DIRECT", MSG_DIRECT, 1, onReply},
        {nullptr, 0, 1, nullptr},
    };
    initWorld();
    entity = new CeEntity(GWU_EZUV, 2, 1 << 20, 3, 65000, 2048);
    entity->registerMsgHandler(table);
    entity->requestConnection(GWU_RELAY, "127.0.0.1", bench->heduPort(), nullptr, 0, 0, CE_IPV_4);
    if (!waitLoop([](Rig* r) { return (r->relay = r->entity->findConnected(GWU_RELAY)) != nullptr; }, 20))
      return fail("the GWU relay did not take the connection");
    sendPlain(relay, OAMS_nfStartup, GWU_EZUV, GWU_RELAY, nullptr, 0);
    if (!waitLoop([](Rig*) { return linkUp == 1; }, 30)) return fail("the link did not come up");
    entity->requestConnection(NPU_EZUV, NetBench::NPU_ADDR, DIRECT_PORT, nullptr, 0, 0, CE_IPV_4);
    if (!waitLoop([](Rig* r) { return (r->direct = r->entity->findConnected(NPU_EZUV)) != nullptr; }, 10))
      return fail("the NPU block's listener did not take the connection");
    floor = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(floor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setTimeouts(floor);
    sockaddr_in a = addrOf(NetBench::NPU_ADDR, FLOOR_PORT);
    bool connected = false;
    for (int i = 0; i < 100 && !(connected = connect(floor, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0); ++i)
      usleep(50000);
    if (!connected) {
      close(floor);
      floor = -1;
      return fail("the floor's echo did not take the connection");
    }
    return true;
  }

  bool fail(const std::string& reason) {
    why = reason;
    return false;
  }

  ~Rig() {
    if (floor >= 0) close(floor);
    for (pid_t p : children)
      if (p > 0) kill(p, SIGKILL);
    for (pid_t p : children)
      if (p > 0) waitpid(p, nullptr, 0);
    delete bench;
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  }
};

Rig* theRig = nullptr;

// The bench, made at first use; null when it did not come up.
Rig* rig() {
  if (theRig == nullptr) {
    theRig = new Rig;
    if (!theRig->up()) fprintf(stderr, "hedu_bench: %s\n", theRig->why.c_str());
  }
  return theRig->floor >= 0 ? theRig : nullptr;
}

// One round trip by a path; false when it could not be made.
bool roundTrip(int path, uint32_t bodyLen, std::vector<char>& buf) {
  Rig* r = rig();
  if (stopAsked) return false;
  if (path == 2) {
    uint32_t len = bodyLen + CE_MSG_HEAD_LEN;
    return ioAll(r->floor, &len, 4, true) && ioAll(r->floor, buf.data(), len, true) &&
           ioAll(r->floor, buf.data(), len, false);
  }
  int want = Rig::replies + 1;
  if (path == 0) {
    GhedMsgHead h = {GWU_EZUV, NPU_EZUV, 0, bodyLen, MSG_PING, 0};
    memcpy(buf.data(), &h, sizeof h);
    sendPlain(r->relay, IPCS_rqMsgRelay, GWU_EZUV, GWU_RELAY, buf.data(), bodyLen + CM_RELAY_HEAD_LEN);
  } else {
    sendPlain(r->direct, MSG_DIRECT, GWU_EZUV, NPU_EZUV, buf.data(), bodyLen);
  }
  auto end = Clock::now() + std::chrono::seconds(STALL_SEC);
  while (Rig::replies < want) {
    if (pastDeadline(end)) return false;
    benchPassUntil(end);
  }
  return true;
}

// The pct-th percentile of the times (sorts them).
double percentile(std::vector<double>& us, int pct) {
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, us.size() * size_t(pct) / 100)];
}

const char* const PATH_NAMES[] = {"relay", "direct", "tcp floor"};

// Round trips of one path: arg 0 the path (0 relay, 1 direct, 2 floor),
// arg 1 the body length.
void BM_RoundTrip(benchmark::State& state) {
  if (rig() == nullptr) {
    failBench(state, "the two-unit bench did not come up (see the line above)");
    return;
  }
  int path = int(state.range(0));
  uint32_t bodyLen = uint32_t(state.range(1));
  std::vector<char> buf(bodyLen + CE_MSG_HEAD_LEN + CM_RELAY_HEAD_LEN, 0x5A);
  std::vector<double> us;
  auto start = Clock::now();
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!roundTrip(path, bodyLen, buf)) {
      failBench(state, "a round trip was lost");
      return;
    }
    double d = std::chrono::duration<double>(Clock::now() - t0).count();
    us.push_back(d * 1e6);
    state.SetIterationTime(d);
    if (std::chrono::duration<double>(Clock::now() - start).count() > BOUND_SEC) break;
  }
  state.counters["p50_us"] = percentile(us, 50);
  state.counters["p99_us"] = percentile(us, 99);
  state.counters["rt_per_s"] = benchmark::Counter(double(us.size()), benchmark::Counter::kIsRate);
  state.SetLabel(PATH_NAMES[path]);
}
BENCHMARK(BM_RoundTrip)
    ->ArgsProduct({{0, 1, 2}, {64, 4096}})
    ->Iterations(ROUND_TRIPS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Relay and direct round trips in turn, so that both meet the same load of
// the machine: the relay's median over the direct one's is the hop's cost
// (arg: the body length).  Per connection: a sixth of the relay's median
// against half of the direct one's.
void BM_HopRatio(benchmark::State& state) {
  if (rig() == nullptr) {
    failBench(state, "the two-unit bench did not come up (see the line above)");
    return;
  }
  uint32_t bodyLen = uint32_t(state.range(0));
  std::vector<char> buf(bodyLen + CE_MSG_HEAD_LEN + CM_RELAY_HEAD_LEN, 0x5A);
  std::vector<double> us[2];
  auto start = Clock::now();
  for (auto _ : state) {
    double both = 0;
    for (int path = 0; path < 2; ++path) {
      auto t0 = Clock::now();
      if (!roundTrip(path, bodyLen, buf)) {
        failBench(state, "a round trip was lost");
        return;
      }
      double d = std::chrono::duration<double>(Clock::now() - t0).count();
      us[path].push_back(d * 1e6);
      both += d;
    }
    state.SetIterationTime(both);
    if (std::chrono::duration<double>(Clock::now() - start).count() > BOUND_SEC) break;
  }
  double relay = percentile(us[0], 50), direct = percentile(us[1], 50);
  state.counters["relay_p50_us"] = relay;
  state.counters["direct_p50_us"] = direct;
  state.counters["ratio_p50"] = relay / direct;
  state.counters["per_conn_ratio"] = (relay / 6) / (direct / 2);
  state.counters["relay_p99_us"] = percentile(us[0], 99);
  state.counters["direct_p99_us"] = percentile(us[1], 99);
}
BENCHMARK(BM_HopRatio)->Arg(64)->Arg(4096)->Iterations(ROUND_TRIPS)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Messages per second with FLOOD_WINDOW round trips in flight (relay or
// direct).
void BM_Flood(benchmark::State& state) {
  Rig* r = rig();
  if (r == nullptr) {
    failBench(state, "the two-unit bench did not come up (see the line above)");
    return;
  }
  int path = int(state.range(0));
  uint32_t bodyLen = uint32_t(state.range(1));
  std::vector<char> buf(bodyLen + CM_RELAY_HEAD_LEN, 0x5A);
  GhedMsgHead h = {GWU_EZUV, NPU_EZUV, 0, bodyLen, MSG_PING, 0};
  memcpy(buf.data(), &h, sizeof h);
  for (auto _ : state) {
    int base = Rig::replies, sent = 0;
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(BOUND_SEC));
    while (Rig::replies - base < FLOOD_COUNT) {
      if (pastDeadline(end)) {
        failBench(state, "the flood stalled (or the program was stopped)");
        return;
      }
      while (sent < FLOOD_COUNT && sent - (Rig::replies - base) < FLOOD_WINDOW) {
        if (path == 0)
          sendPlain(r->relay, IPCS_rqMsgRelay, GWU_EZUV, GWU_RELAY, buf.data(), bodyLen + CM_RELAY_HEAD_LEN);
        else
          sendPlain(r->direct, MSG_DIRECT, GWU_EZUV, NPU_EZUV, buf.data() + CM_RELAY_HEAD_LEN, bodyLen);
        ++sent;
      }
      benchPassUntil(end);
    }
    double d = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(d);
    state.counters["msgs_per_s"] = double(Rig::replies - base) / d;
  }
  state.SetLabel(PATH_NAMES[path]);
}
BENCHMARK(BM_Flood)->ArgsProduct({{0, 1}, {64, 4096}})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!NetBench::available(&why)) {
    printf("hedu_bench skipped: %s\n", why.c_str());
    return 0;
  }
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = askStop;  // no SA_RESTART: a blocking call returns
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // A peer that went (a relay stopped with the bench) fails a write, not
  // the program.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete theRig;
  return benchFailed ? 1 : 0;
}
