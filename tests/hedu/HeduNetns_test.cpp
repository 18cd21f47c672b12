// A real NPU relay and a real GWU or ECU relay, each in network, UTS and
// IPC namespaces of its own, link up end to end; the NPU refuses link
// number 2, an ECU's link-init from the GWU's address, a silent connection
// and an address of no system; idle connections cost it no lasting memory;
// the ECU reconnecting takes its record back from another connection; an
// NPU block's message reaches the unit's block, its generic destination
// rewritten for an ECU and kept for a GWU.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "linkpeer/LinkPeer.h"
#include "netbench/NetBench.h"
#include "support/Sandbox.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits for a process's log to hold the text `times` times (from the
// offset on): each process's line is waited for itself, since nothing
// orders it after what another process (or the test's peer) saw.
bool logHas(const std::string& log, const std::string& text, int times = 1, size_t from = 0) {
  return waitFor([&] {
    std::string t = fileText(log);
    int n = 0;
    for (size_t at = t.find(text, from); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n >= times;
  }, 20000);
}

// The body of the first relayed message a probe recorded ("" while none).
std::string relayedBody(const std::string& rec) {
  std::istringstream lines(fileText(rec));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rx ", 0) != 0 || line.find(" id=0102000f ") == std::string::npos) continue;
    size_t at = line.find(" body=");
    return at == std::string::npos ? "" : line.substr(at + 6);
  }
  return "";
}

// A 32-bit word as the probe's hex of host-order bytes shows it.
std::string wordHex(uint32_t w) {
  char text[9];
  snprintf(text, sizeof text, "%02x%02x%02x%02x", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
  return text;
}

void appendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// The NPU's probe block GVORN dials its relay and, once the relay has told
// it the link state, hands it a message for GTEPH over link `link`.
bool npuBlockRelays(const NetBench& bench, uint32_t link, const std::string& innerHex) {
  std::string ctl = bench.npu().root + "/sim/GVORN.ctl";
  std::string rec = bench.npu().root + "/sim/GVORN.rec";
  if (!waitFor([&] { return fileText(rec).find("start ") != std::string::npos; }, 20000)) return false;
  if (fileText(rec).find("dial blk=NHEDU ok=1") == std::string::npos) {
    appendLine(ctl, "dial NHEDU");
    if (!waitFor([&] { return fileText(rec).find("id=03020012") != std::string::npos; }, 10000)) return false;
  }
  std::string before = fileText(rec);
  appendLine(ctl, "relay NHEDU 03070042 GTEPH " + std::to_string(link) + " " + innerHex);
  return waitFor([&] { return fileText(rec).size() > before.size() &&
                              fileText(rec).find("relay ", before.size()) != std::string::npos; }, 20000);
}

// The bench's two units up, each with its supervisor, relay and probe, the
// relays configured by `config`: 1, or 0 with the reason in why.
int heduBenchUp(NetBench& bench, const std::string& config, std::string* why) {
  // The units' processes that lose their parent are reaped here, not by init.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, config, why) != 1) return 0;
  if (bench.startUnit(bench.npu()) <= 0 || bench.startUnit(bench.gwu()) <= 0) {
    *why = "a unit's supervisor did not start";
    return 0;
  }
  return 1;
}

// Where a unit's relay writes its log.
std::string relayLog(const NetUnit& unit) { return unit.root + "/GW/log/EHEDU.log"; }

constexpr const char* INNER_HEX = "7e80000102030405060708090a0b0c0d0e0f10ff";

constexpr uint32_t GWU_RELAY = 0x02050000;
constexpr uint32_t ECU_RELAY = 0x03050000;

// In the second unit's network namespace: a connection to the NPU's link
// port from `from`, which sends a link-init of `src` for `initLink` (none
// when negative: silent) and must be closed by the NPU within `ms`.  0
// when it was.
int refusedFrom(const std::string& from, uint32_t src, int initLink, int ms) {
  LinkPeer peer;
  int c = peer.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, from);
  if (c < 0) return 2;
  // A send that fails met a connection the NPU closed already.
  if (initLink >= 0) peer.sendNext(c, src, 0x01050000, LINK_RQ_INIT, uint32_t(initLink));
  return waitFor([&] { return peer.peerClosed(c); }, ms) ? 0 : 1;
}

// A silent connection of the second unit's address, then one from an
// address of no system: 0 when the second is closed while the first still
// waits out its bind wait (refused as it is accepted, not left to that
// wait, which would close it after the first) and the first is closed
// after it.
int strangerClosedBeforeSilent(int ms) {
  LinkPeer peer;
  int silent = peer.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, NetBench::GWU_ADDR);
  int stranger = peer.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, NetBench::STRANGER_ADDR);
  if (silent < 0 || stranger < 0) return 2;
  if (!waitFor([&] { return peer.peerClosed(stranger); }, ms)) return 1;
  if (peer.peerClosed(silent)) return 3;
  return waitFor([&] { return peer.peerClosed(silent); }, ms) ? 0 : 4;
}

// A link-init of `src` for `link` from the second unit's address that the
// NPU answers: 0 once answered, and when `heldMs` is above 0, once the NPU
// closed it again within that time (another binder took the record).
int bindsFromUnit(uint32_t src, uint32_t link, int heldMs) {
  LinkPeer peer;
  int c = peer.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, NetBench::GWU_ADDR);
  if (c < 0 || peer.sendNext(c, src, 0x01050000, LINK_RQ_INIT, link) != 1) return 2;
  LinkFrame rs;
  if (!waitFor([&] { return peer.tryRead(c, &rs); }, 15000) || rs.head.msgId != LINK_RS_INIT) return 3;
  if (heldMs <= 0) return 0;
  return waitFor([&] { while (peer.tryRead(c, &rs)) {} return peer.peerClosed(c); }, heldMs) ? 0 : 4;
}

// VmRSS of the NPU's relay in kB, 0 when it is not found.
long npuRelayRssKb(const NetBench& bench) {
  for (pid_t pid : bench.pidsOf(bench.npu())) {
    std::string dir = "/proc/" + std::to_string(pid);
    if (fileText(dir + "/comm") != "HEDU\n") continue;
    std::istringstream status(fileText(dir + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// 400 idle connections from the GWU's address: the NPU holds at most 8 of
// them, and a GWU link-init on a further connection still binds.  0 when
// all of that held.
int idleFloodFromGwu() {
  LinkPeer flood;
  for (int i = 0; i < 400; ++i)
    if (flood.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, NetBench::GWU_ADDR) < 0) return 2;
  // The relay closes the surplus as it accepts them, well before the bind
  // wait (LINK_INIT_TOUT) could: waited for, however long accepting takes.
  auto openNow = [&] {
    int open = 0;
    for (int c : flood.conns()) open += flood.peerClosed(c) ? 0 : 1;
    return open;
  };
  auto waitOpen = [&](int most) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (openNow() > most && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return openNow() <= most;
  };
  if (!waitOpen(8)) return 3;
  if (bindsFromUnit(GWU_RELAY, 0, 0) != 0) return 4;
  // The bind wait closes what was left.
  return waitOpen(0) ? 0 : 5;
}

TEST(HeduNetns, TwoUnitsLinkUpAndTheNpuRefusesStrangers) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  NetBench bench(sb.root());
  ASSERT_EQ(1, heduBenchUp(bench, "[LINK]\nLINK_INIT_TOUT 1\n", &why)) << why;
  std::string npuLog = relayLog(bench.npu());
  std::string gwuLog = relayLog(bench.gwu());
  std::string derez = bench.gwu().root + "/sim/DEREZ.rec";
  ASSERT_TRUE(waitFor([&] { return fileText(derez).find("id=03020012 len=108") != std::string::npos; }, 20000))
      << fileText(gwuLog);
  EXPECT_TRUE(logHas(gwuLog, "IPC_LINK_STS_UP. IP ADDR:10.77.0.1")) << fileText(gwuLog);
  EXPECT_TRUE(logHas(npuLog, "IPC_LINK_STS_UP. IP ADDR:10.77.0.2")) << fileText(npuLog);
  // The line-card probe heard "up, link 0" with the NPU's address.
  EXPECT_NE(std::string::npos, fileText(derez).find("body=010000000000000031302e37372e302e31000000"));
  // From here on (its link-init, within a bind wait of a second, may have
  // needed a second try on a loaded machine).
  size_t upTo = fileText(gwuLog).size();

  const NetUnit& gwu = bench.gwu();
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::GWU_ADDR, GWU_RELAY, 2, 15000); }))
      << "link number 2";
  EXPECT_TRUE(logHas(npuLog, "link_num(2) error")) << fileText(npuLog);
  // A second connection of the GWU's address claiming to be ECU 1 binds
  // nothing; the bind wait closes it.
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::GWU_ADDR, ECU_RELAY, 1, 15000); }))
      << "an ECU's link-init from the GWU's address";
  EXPECT_TRUE(logHas(npuLog, "link-init of system 3 from 10.77.0.2 for link_num(1) not bound")) << fileText(npuLog);
  EXPECT_EQ(std::string::npos, fileText(npuLog).find("[link_num=1] IPC_LINK_STS_UP")) << fileText(npuLog);
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return strangerClosedBeforeSilent(15000); })) << "silent, then no system";
  EXPECT_TRUE(logHas(npuLog, "connection from 10.77.0.9 refused")) << fileText(npuLog);
  // The real link stayed up through all of it.
  EXPECT_EQ(std::string::npos, fileText(gwuLog).find("IPC_LINK_STS_DOWN", upTo)) << fileText(gwuLog);

  // An NPU block's message over link 0 keeps its generic destination for
  // the GWU; the inner body arrives byte for byte.
  ASSERT_TRUE(npuBlockRelays(bench, 0, INNER_HEX)) << fileText(bench.npu().root + "/sim/GVORN.rec");
  std::string eteph = gwu.root + "/sim/ETEPH.rec";
  ASSERT_TRUE(waitFor([&] { return !relayedBody(eteph).empty(); }, 20000)) << fileText(npuLog);
  std::string body = relayedBody(eteph);
  EXPECT_EQ(wordHex(0x01020000), body.substr(0, 8)) << "source: the NPU's GVORN";
  EXPECT_EQ(wordHex(0x01030000), body.substr(8, 8)) << "GTEPH as the NPU's tables give it";
  EXPECT_EQ(wordHex(20) + wordHex(0x03070042) + wordHex(0), body.substr(24, 24));
  EXPECT_EQ(INNER_HEX, body.substr(48));
  bench.down();
}

// Idle connections from a unit's address cost the NPU's relay no lasting
// memory, and a rightful link binds while they are held.
TEST(HeduNetns, IdleConnectionsLeaveTheNpuRelaysMemoryAsItWas) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  NetBench bench(sb.root());
  ASSERT_EQ(1, heduBenchUp(bench, "[LINK]\nLINK_INIT_TOUT 5\n", &why)) << why;
  std::string npuLog = relayLog(bench.npu());
  ASSERT_TRUE(waitFor([&] { return fileText(npuLog).find("IPC_LINK_STS_UP") != std::string::npos; }, 20000))
      << fileText(npuLog);
  long before = npuRelayRssKb(bench);
  ASSERT_GT(before, 0);
  EXPECT_EQ(0, bench.inNetns(bench.gwu(), idleFloodFromGwu)) << fileText(npuLog).substr(0, 20000);
  long after = npuRelayRssKb(bench);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory in its quarantine, so a sanitized
  // relay's size tells nothing; the plain build's run checks it.
  (void)after;
#else
  EXPECT_LT(after, before + 4096) << "VmRSS " << before << " kB before, " << after << " kB after";
#endif
  EXPECT_TRUE(logHas(npuLog, "closed unbound: too many connections of this address")) << fileText(npuLog);
  bench.down();
}

TEST(HeduNetns, AnNpuBlocksMessageReachesTheEcusBlockRewritten) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  NetBench bench(sb.root(), 3);
  ASSERT_EQ(1, heduBenchUp(bench, "", &why)) << why;
  std::string npuLog = relayLog(bench.npu());
  std::string ecuLog = relayLog(bench.gwu());
  std::string eteph = bench.gwu().root + "/sim/ETEPH.rec";
  // ECU number 1 binds link record 1.
  ASSERT_TRUE(waitFor([&] { return fileText(eteph).find("id=03020012 len=108") != std::string::npos; }, 20000))
      << fileText(ecuLog);
  EXPECT_TRUE(logHas(npuLog, "[link_num=1] IPC_LINK_STS_UP. IP ADDR:10.77.0.2")) << fileText(npuLog);

  ASSERT_TRUE(npuBlockRelays(bench, 1, INNER_HEX)) << fileText(bench.npu().root + "/sim/GVORN.rec");
  ASSERT_TRUE(waitFor([&] { return !relayedBody(eteph).empty(); }, 20000)) << fileText(npuLog);
  std::string body = relayedBody(eteph);
  EXPECT_EQ(wordHex(0x01020000), body.substr(0, 8));
  EXPECT_EQ(wordHex(0x03030000), body.substr(8, 8)) << "GTEPH rewritten to the ECU's ETEPH";
  EXPECT_EQ(wordHex(20) + wordHex(0x03070042) + wordHex(1), body.substr(24, 24));
  EXPECT_EQ(INNER_HEX, body.substr(48));

  // A link number outside 0-1: dropped with the line, nothing arrives.
  ASSERT_TRUE(npuBlockRelays(bench, 5, "00"));
  ASSERT_TRUE(waitFor([&] { return fileText(npuLog).find("[cb_rqIPCMsgRelay] link_num(5) error") !=
                                   std::string::npos; }, 20000)) << fileText(npuLog);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t relayed = 0;
  std::istringstream lines(fileText(eteph));
  for (std::string line; std::getline(lines, line);) relayed += line.find(" id=0102000f ") != std::string::npos;
  EXPECT_EQ(1u, relayed);
  bench.down();
}

// While another connection of the ECU's address holds link record 1, the
// ECU's relay reconnecting binds it back.
TEST(HeduNetns, TheRightfulEcuBindsWhileAnotherConnectionHoldsItsRecord) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  NetBench bench(sb.root(), 3);
  ASSERT_EQ(1, heduBenchUp(bench, "[LINK]\nLINK_INIT_DEAD 1\n", &why)) << why;
  std::string npuLog = relayLog(bench.npu());
  std::string ecuLog = relayLog(bench.gwu());
  ASSERT_TRUE(waitFor([&] { return fileText(npuLog).find("[link_num=1] IPC_LINK_STS_UP") != std::string::npos; },
                      20000)) << fileText(ecuLog);
  // The squatter takes the record and holds it until the ECU, whose link
  // the NPU closed, comes back for it.
  EXPECT_EQ(0, bench.inNetns(bench.gwu(), [] { return bindsFromUnit(ECU_RELAY, 1, 15000); })) << fileText(npuLog);
  EXPECT_TRUE(logHas(npuLog, "link_num=1 taken over", 2)) << fileText(npuLog);
  ASSERT_TRUE(waitFor([&] {
    std::string l = fileText(npuLog);
    return l.rfind("[link_num=1] IPC_LINK_STS_UP") > l.rfind("link_num=1 taken over");
  }, 20000)) << fileText(npuLog);
  EXPECT_EQ(std::string::npos, fileText(ecuLog).find("second binder"));
  bench.down();
}

}  // namespace
