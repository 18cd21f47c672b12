// A real NPU relay and a real GWU relay, each in network, UTS and IPC
// namespaces of its own, link up end to end; the NPU refuses link number 2,
// a second binder, a silent connection and an address of no system.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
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
  bench.down();
}

}  // namespace
