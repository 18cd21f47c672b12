// A real NPU relay and a real GWU or ECU relay, each in network, UTS and
// IPC namespaces of its own, link up end to end; the NPU refuses link
// number 2, a second binder, a silent connection and an address of no
// system; an NPU block's message reaches the unit's block, its generic
// destination rewritten for an ECU and kept for a GWU.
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
                              fileText(rec).find("relay ", before.size()) != std::string::npos; }, 5000);
}

constexpr const char* INNER_HEX = "7e80000102030405060708090a0b0c0d0e0f10ff";

// In the GWU's network namespace: a connection to the NPU's link port from
// `from`, which sends `initLink` (none: silent) and must be closed by the
// NPU within `ms`.  0 when it was.
int refusedFrom(const std::string& from, int initLink, int ms) {
  LinkPeer peer;
  int c = peer.connect(NetBench::NPU_ADDR, NetBench::PORT_BASE + 5, from);
  if (c < 0) return 2;
  // A send that fails met a connection the NPU closed already.
  if (initLink >= 0) peer.sendNext(c, 0x02050000, 0x01050000, LINK_RQ_INIT, uint32_t(initLink));
  return waitFor([&] { return peer.peerClosed(c); }, ms) ? 0 : 1;
}

TEST(HeduNetns, TwoUnitsLinkUpAndTheNpuRefusesStrangers) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  NetBench bench(sb.root());
  ASSERT_EQ(1, bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "[LINK]\nLINK_INIT_TOUT 1\n", &why)) << why;
  ASSERT_GT(bench.startUnit(bench.npu()), 0);
  ASSERT_GT(bench.startUnit(bench.gwu()), 0);
  std::string npuLog = bench.npu().root + "/GW/log/EHEDU.log";
  std::string gwuLog = bench.gwu().root + "/GW/log/EHEDU.log";
  std::string derez = bench.gwu().root + "/sim/DEREZ.rec";
  ASSERT_TRUE(waitFor([&] { return fileText(derez).find("id=03020012 len=108") != std::string::npos; }, 20000))
      << fileText(gwuLog);
  EXPECT_NE(std::string::npos, fileText(gwuLog).find("IPC_LINK_STS_UP. IP ADDR:10.77.0.1"));
  EXPECT_NE(std::string::npos, fileText(npuLog).find("IPC_LINK_STS_UP. IP ADDR:10.77.0.2"));
  // The line-card probe heard "up, link 0" with the NPU's address.
  EXPECT_NE(std::string::npos, fileText(derez).find("body=010000000000000031302e37372e302e31000000"));

  const NetUnit& gwu = bench.gwu();
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::GWU_ADDR, 2, 3000); })) << "link number 2";
  EXPECT_NE(std::string::npos, fileText(npuLog).find("link_num(2) error"));
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::GWU_ADDR, 0, 3000); })) << "second binder";
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::GWU_ADDR, -1, 4000); })) << "silent";
  EXPECT_EQ(0, bench.inNetns(gwu, [] { return refusedFrom(NetBench::STRANGER_ADDR, -1, 500); })) << "no system";
  EXPECT_NE(std::string::npos, fileText(npuLog).find("connection from 10.77.0.9 refused"));
  // The real link stayed up through all of it.
  EXPECT_EQ(std::string::npos, fileText(gwuLog).find("IPC_LINK_STS_DOWN"));

  // An NPU block's message over link 0 keeps its generic destination for
  // the GWU; the inner body arrives byte for byte.
  ASSERT_TRUE(npuBlockRelays(bench, 0, INNER_HEX)) << fileText(bench.npu().root + "/sim/GVORN.rec");
  std::string eteph = gwu.root + "/sim/ETEPH.rec";
  ASSERT_TRUE(waitFor([&] { return !relayedBody(eteph).empty(); }, 5000)) << fileText(npuLog);
  std::string body = relayedBody(eteph);
  EXPECT_EQ(wordHex(0x01020000), body.substr(0, 8)) << "source: the NPU's GVORN";
  EXPECT_EQ(wordHex(0x01030000), body.substr(8, 8)) << "GTEPH as the NPU's tables give it";
  EXPECT_EQ(wordHex(20) + wordHex(0x03070042) + wordHex(0), body.substr(24, 24));
  EXPECT_EQ(INNER_HEX, body.substr(48));
  bench.down();
}

TEST(HeduNetns, AnNpuBlocksMessageReachesTheEcusBlockRewritten) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  NetBench bench(sb.root(), 3);
  ASSERT_EQ(1, bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) << why;
  ASSERT_GT(bench.startUnit(bench.npu()), 0);
  ASSERT_GT(bench.startUnit(bench.gwu()), 0);
  std::string npuLog = bench.npu().root + "/GW/log/EHEDU.log";
  std::string ecuLog = bench.gwu().root + "/GW/log/EHEDU.log";
  std::string eteph = bench.gwu().root + "/sim/ETEPH.rec";
  // ECU number 1 binds link record 1.
  ASSERT_TRUE(waitFor([&] { return fileText(eteph).find("id=03020012 len=108") != std::string::npos; }, 20000))
      << fileText(ecuLog);
  EXPECT_NE(std::string::npos, fileText(npuLog).find("[link_num=1] IPC_LINK_STS_UP. IP ADDR:10.77.0.2"));

  ASSERT_TRUE(npuBlockRelays(bench, 1, INNER_HEX)) << fileText(bench.npu().root + "/sim/GVORN.rec");
  ASSERT_TRUE(waitFor([&] { return !relayedBody(eteph).empty(); }, 5000)) << fileText(npuLog);
  std::string body = relayedBody(eteph);
  EXPECT_EQ(wordHex(0x01020000), body.substr(0, 8));
  EXPECT_EQ(wordHex(0x03030000), body.substr(8, 8)) << "GTEPH rewritten to the ECU's ETEPH";
  EXPECT_EQ(wordHex(20) + wordHex(0x03070042) + wordHex(1), body.substr(24, 24));
  EXPECT_EQ(INNER_HEX, body.substr(48));

  // A link number outside 0-1: dropped with the line, nothing arrives.
  ASSERT_TRUE(npuBlockRelays(bench, 5, "00"));
  ASSERT_TRUE(waitFor([&] { return fileText(npuLog).find("[cb_rqIPCMsgRelay] link_num(5) error") !=
                                   std::string::npos; }, 5000)) << fileText(npuLog);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t relayed = 0;
  std::istringstream lines(fileText(eteph));
  for (std::string line; std::getline(lines, line);) relayed += line.find(" id=0102000f ") != std::string::npos;
  EXPECT_EQ(1u, relayed);
  bench.down();
}

}  // namespace
