// DOWKE as a process: messages relayed from the NPU through the unit's relay
// block (a probe named EHEDU), the reports that go back, and who may send
// them.
#include <unistd.h>

#include <cstring>

#include "DowkePeer.h"
#include "DowkeUnitFixture.h"
#include "cm/CmUtilTime.h"

namespace {

// Entity ids of the GWU (system id 2 in the top byte).
constexpr uint32_t EZUV_ENT = 0x02050000;  // the supervisor (block 0x0500)
constexpr uint32_t GZUV_ENT = 0x02050100;  // another unit's supervisor
constexpr uint32_t BLKA_ENT = 0x020A0000;
constexpr uint32_t EHEDU_ENT = 0x02020000;
constexpr uint32_t ANY_LINK = 0xFFFFFFFF;
constexpr uint32_t RELAY_MSG = 0x0102000F;  // IPCS_rqMsgRelay
constexpr uint32_t IPC_STATUS_MSG = 0x03020012;
constexpr uint32_t REBOOT_MSG = 0x0100000B;
constexpr uint32_t SET_LEVELS_MSG = 0x03000020;
constexpr uint32_t UNKNOWN_MSG = 0x0300ABCD;

class DowkeRelayTest : public DowkeUnitTest {
 protected:
  // A unit of that type with the relay probe EHEDU and one further probe
  // BLKA, both in its load section; waits until both are connected.
  void startUnit(int unitType, const std::string& name) {
    unit_ = SimUnit(unitType, name);
    unit_.setSupervisorPort(port(0));
    setenv("KVR_HOSTNAME", name.c_str(), 1);
    addProbe("EHEDU", 0x0200, 1, "NORM", 10);
    addProbe("BLKA", 0x0A00, 2, "NORM", 10);
    unit_.write(sb_);
    ASSERT_GT(dowke_.start(), 0);
    ASSERT_TRUE(waitLogLine("Block[BLKA] Started Successfully", 30.0)) << log();
    ASSERT_TRUE(waitLogLine("Block[EHEDU] Started Successfully", 30.0)) << log();
  }
  // Sends IPCS_rqMsgRelay from the probe `via` with the relay header's
  // source `src` and the inner message of those words.
  void relay(const std::string& via, uint32_t src, uint32_t innerId, const std::vector<uint32_t>& inner) {
    std::string cmd = "send 0102000f " + std::to_string(src) + " " + std::to_string(EZUV_ENT) + " 0 " +
                      std::to_string(inner.size() * 4) + " " + std::to_string(innerId) + " 0";
    for (uint32_t w : inner) cmd += " " + std::to_string(w);
    simProbeCommand(sb_, via, cmd);
  }
  std::vector<SimRecord> received(const std::string& block, const std::string& id) const {
    std::vector<SimRecord> out;
    for (const SimRecord& r : simProbeRecords(sb_, block, "rx"))
      if (r.field("id") == id) out.push_back(r);
    return out;
  }
  bool waitReceived(const std::string& block, const std::string& id, size_t count, double timeoutSec) const {
    return simWaitFor([&] { return received(block, id).size() >= count; }, timeoutSec);
  }
  // The bodies of the relayed messages EHEDU received with that inner id.
  std::vector<std::vector<uint8_t>> relayedTo(uint32_t innerId) const {
    std::vector<std::vector<uint8_t>> out;
    for (const SimRecord& r : received("EHEDU", "0102000f")) {
      std::vector<uint8_t> b = bodyOf(r);
      if (wordAt(b, 16) == innerId) out.push_back(b);
    }
    return out;
  }
  static std::vector<uint8_t> bodyOf(const SimRecord& r) {
    std::string hex = r.field("body");
    std::vector<uint8_t> out;
    for (size_t n = 0; n + 1 < hex.size(); n += 2) out.push_back(uint8_t(std::stoul(hex.substr(n, 2), nullptr, 16)));
    return out;
  }
  static uint32_t wordAt(const std::vector<uint8_t>& b, size_t off) {
    uint32_t w = 0;
    if (off + 4 <= b.size()) memcpy(&w, b.data() + off, 4);
    return w;
  }
  // The record of the log-level messages: slot s's flags and id.
  static std::string flagsOf(const std::vector<uint8_t>& rec, int s) {
    size_t off = s < 66 ? size_t(9 * s) : size_t(726 + 9 * (s - 66));
    std::string out;
    for (size_t f = 0; f < 9; ++f) out += char('0' + rec.at(off + f));
    return out;
  }
  static int idOf(const std::vector<uint8_t>& rec, int s) {
    size_t off = s < 66 ? size_t(594 + 2 * s) : size_t(816 + 2 * (s - 66));
    return int16_t(uint16_t(rec.at(off) | (rec.at(off + 1) << 8)));
  }
  // IPCS_rqMsgRelay as it travels, from the relay header's source src.
  static std::string relayWire(uint32_t src, uint32_t innerId, const std::vector<uint32_t>& inner) {
    std::vector<uint32_t> words = {src, EZUV_ENT, 0, uint32_t(inner.size() * 4), innerId, 0};
    words.insert(words.end(), inner.begin(), inner.end());
    return cetest::wireMsg(RELAY_MSG, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4));
  }
  // A log-level record that sets only BLKA's slot (10, id 102) to flags.
  static std::vector<uint32_t> blkaLevels(const std::vector<uint8_t>& flags) {
    std::vector<uint8_t> set(836, 1);
    for (int s = 0; s < 76; ++s) {
      size_t off = s < 66 ? size_t(594 + 2 * s) : size_t(816 + 2 * (s - 66));
      set[off] = set[off + 1] = 0xFF;
    }
    memcpy(set.data() + 9 * 10, flags.data(), 9);
    set[594 + 20] = 102;
    set[594 + 21] = 0;
    return wordsOf(set);
  }
  // The level texts BLKA was told.
  std::vector<std::string> blkaLevelTexts() const {
    std::vector<std::string> out;
    for (const SimRecord& r : received("BLKA", "04000005")) {
      std::vector<uint8_t> b = bodyOf(r);
      out.emplace_back(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    return out;
  }
  // The lines written from the first one containing `from` on.
  std::vector<std::string> linesFrom(const std::string& from) const {
    std::vector<std::string> all = logLines();
    for (size_t n = 0; n < all.size(); ++n)
      if (all[n].find(from) != std::string::npos) return std::vector<std::string>(all.begin() + long(n), all.end());
    return {};
  }
  static std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

TEST_F(DowkeRelayTest, RelayedRebootRestartsAGwuThroughTheRestartScript) {
  startUnit(2, "gwu");
  simSetStubStatus(sb_, "restart_system.sh", 0);
  relay("EHEDU", GZUV_ENT, 0x0100000B, {0});
  int status = dowke_.waitExit(5.0);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ(std::vector<std::string>{"restart_system.sh rb"}, simStubCalls(sb_));
  EXPECT_EQ(1, countEnding("[RebootSystem] Rebooting reason : NPU requested board reboot."));
  EXPECT_EQ(0, countContaining("Fail : reboot system"));
}

TEST_F(DowkeRelayTest, RelayedRebootAndRestartDoNothingOnAnNpu) {
  startUnit(1, "npu");
  relay("EHEDU", GZUV_ENT, 0x0100000B, {0});
  relay("EHEDU", GZUV_ENT, 0x03000014, {});
  ASSERT_TRUE(waitLogLine("[dowkeMsgRelayHandler] NPU -> GWU/ECU (nfNpuRestart)", 30.0)) << log();
  EXPECT_EQ(1, countEnding("[dowkeMsgRelayHandler] NPU -> GWU/ECU (rqRequestReboot)"));
  EXPECT_TRUE(simStubCalls(sb_).empty());
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
}

TEST_F(DowkeRelayTest, RelayedRequestsFromAnotherSourceOrConnectionAreDropped) {
  startUnit(2, "gwu");
  simSetStubStatus(sb_, "restart_system.sh", 0);
  // A block of the unit named as source, and the right source over a
  // connection that is not the relay block's.
  // A flood of them over one connection writes its line once, and the
  // inner messages are not traced.
  relay("EHEDU", BLKA_ENT, 0x0100000B, {0});
  ASSERT_TRUE(waitLogLine("[dowkeMsgRelayHandler] msg_id (0x0100000b) from 0x020a0000 [BLKA] over [EHEDU] dropped: "
                          "not a relayed request",
                          30.0))
      << log();
  for (int n = 0; n < 50; ++n) relay("BLKA", GZUV_ENT, n % 2 ? 0x0100000B : 0x03000014, {0});
  // Behind them on the same connection: a log-level answer for an entry
  // that is not BLKA's, whose refusal line shows they were all read.
  simProbeCommand(sb_, "BLKA", "send 02000007 7 7");
  ASSERT_TRUE(waitLogLine("ignored: only the block of the entry it names sends it", 30.0)) << log();
  EXPECT_EQ(1, countContaining("[dowkeMsgRelayHandler] msg_id (0x03000014) from 0x02050100 [GZUV] over [BLKA] dropped: "
                               "not a relayed request"))
      << log();
  EXPECT_EQ(1, countContaining("[dowkeMsgRelayHandler] msg_id (0x0100000b) from 0x020a0000 [BLKA] over [EHEDU]"));
  EXPECT_EQ(2, countContaining("not a relayed request"));
  EXPECT_EQ(0, countContaining("waitSec["));
  EXPECT_TRUE(simStubCalls(sb_).empty());
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
  EXPECT_EQ(0, countContaining("not supported in this build"));
}

// Anyone with the access code can be accepted under the relay's id: what
// comes over such a connection is not acted on, while the connection the
// supervisor opened to the relay block still carries its requests.
TEST_F(DowkeRelayTest, RelayedControlOverAConnectionTheSupervisorDidNotOpenDoesNothing) {
  startUnit(2, "gwu");
  simSetStubStatus(sb_, "restart_system.sh", 0);
  int fd = dowkePresentAs(port(0), EHEDU_ENT);
  ASSERT_GE(fd, 0);
  // BLKA's levels all off, a reboot, and behind them a message whose line
  // shows they were all read.
  ASSERT_TRUE(dowkeWriteAll(fd, relayWire(GZUV_ENT, SET_LEVELS_MSG, blkaLevels(std::vector<uint8_t>(9, 0))) +
                                    relayWire(GZUV_ENT, REBOOT_MSG, {0}) + cetest::wireMsg(UNKNOWN_MSG, "")));
  ASSERT_TRUE(simWaitFor([&] { return countContaining("ERROR:unknown msgId=300abcd") == 1 || !simStubCalls(sb_).empty(); },
                         30.0))
      << log();
  EXPECT_TRUE(simStubCalls(sb_).empty());
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
  EXPECT_EQ(0, countContaining("waitSec[")) << "the inner messages are not traced";
  EXPECT_EQ(1, countContaining("[dowkeMsgRelayHandler] msg_id (0x03000020) from [EHEDU] at 127.0.0.1 dropped: not "
                               "the supervisor's connection to the relay block"))
      << log();
  EXPECT_EQ(0, countContaining("dropped: not the supervisor's connection to the relay block (")) << "one line";

  // The relay block's own requests still count: BLKA's first level text
  // is the one it sets.
  relay("EHEDU", GZUV_ENT, SET_LEVELS_MSG, blkaLevels({1, 1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(waitReceived("BLKA", "04000005", 1, 30.0)) << log();
  EXPECT_EQ("+crit +maj -min -warn -info -deb0 -deb1 -deb2 -deb3", blkaLevelTexts().front());
  relay("EHEDU", GZUV_ENT, REBOOT_MSG, {0});
  int status = dowke_.waitExit(10.0);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(std::vector<std::string>{"restart_system.sh rb"}, simStubCalls(sb_));
  close(fd);
}

// Link reports from such a connection cost a few lines in all: nothing is
// reported or looked up for them.
TEST_F(DowkeRelayTest, AFloodOfLinkReportsOverAConnectionTheSupervisorDidNotOpenWritesAFewLines) {
  startUnit(2, "gwu");
  // As each of the two blocks starts, the supervisor reports the log levels
  // to the relay, a report that fails while its connection to the relay is
  // not up yet: the count is taken once both reports have arrived or failed.
  ASSERT_TRUE(simWaitFor(
      [&] {
        return relayedTo(0x03000021).size() + countContaining("Message Send Fail (OAMS_nfLogLevel, GZUV)") >= 2;
      },
      30.0))
      << log();
  int fd = dowkePresentAs(port(0), EHEDU_ENT);
  ASSERT_GE(fd, 0);
  const size_t reportsBefore = relayedTo(0x03000021).size() + relayedTo(0x03000023).size();
  const uint32_t linkUp[2] = {1, 0};
  const std::string status = cetest::wireMsg(IPC_STATUS_MSG, std::string(reinterpret_cast<const char*>(linkUp), 8));
  std::string flood;
  for (int n = 0; n < 20000; ++n) flood += status;
  ASSERT_TRUE(dowkeWriteAll(fd, flood + relayWire(GZUV_ENT, UNKNOWN_MSG, {})));
  ASSERT_TRUE(simWaitFor([&] { return countContaining("(0x0300abcd)") >= 1; }, 60.0)) << log();

  std::vector<std::string> lines = linesFrom("IPCS_nfIpcStatus [0]th Link Status : LINK UP");
  ASSERT_FALSE(lines.empty()) << "its first line is gone: the log was turned over";
  EXPECT_LE(lines.size(), 10u) << log();
  for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("[GetServiceStatus]")) << line;
  char sink[256];
  EXPECT_LT(recv(fd, sink, sizeof sink, MSG_DONTWAIT), 1) << "nothing was sent to it";
  EXPECT_EQ(reportsBefore, relayedTo(0x03000021).size() + relayedTo(0x03000023).size());
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
  close(fd);
}

// The relay can send malformed messages without end: one line for them,
// the rest counted.
TEST_F(DowkeRelayTest, MalformedRelayedMessagesCostOneLine) {
  startUnit(2, "gwu");
  for (int n = 0; n < 20; ++n) simProbeCommand(sb_, "EHEDU", "send 0102000f 1 2");  // no whole relay header
  relay("EHEDU", GZUV_ENT, 0x0300ABCD, {});  // behind them in the same connection
  ASSERT_TRUE(waitLogLine("[dowkeMsgRelayHandler] Unknown msg_id (0x0300abcd)", 3.0)) << log();
  EXPECT_EQ(1, countContaining("[dowkeMsgRelayHandler] relayed message of 8 bytes dropped: ")) << log();
}

TEST_F(DowkeRelayTest, LinkUpReportsLogLevelsAndServiceStatusAndASetRecordReachesTheBlock) {
  startUnit(2, "gwu");
  // Every block's log-level answer is reported too; the link-up report is
  // the last one before the service status.
  simProbeCommand(sb_, "EHEDU", "send 03020012 1 0");
  ASSERT_TRUE(simWaitFor([&] { return relayedTo(0x03000023).size() == 1; }, 3.0)) << log();
  std::vector<uint8_t> service = relayedTo(0x03000023)[0];
  std::vector<std::vector<uint8_t>> reports = relayedTo(0x03000021);
  ASSERT_FALSE(reports.empty());

  // The log levels: relay header, then the 836-byte record of the GWU's
  // range (slot 8 its supervisor, 9 and 10 its two blocks, with the levels
  // of their log settings), every other slot empty with the default flags.
  std::vector<uint8_t> levels = reports.back();
  ASSERT_EQ(860u, levels.size());
  EXPECT_EQ(EZUV_ENT, wordAt(levels, 0));
  EXPECT_EQ(GZUV_ENT, wordAt(levels, 4));
  EXPECT_EQ(836u, wordAt(levels, 12));
  EXPECT_EQ(ANY_LINK, wordAt(levels, 20));
  std::vector<uint8_t> rec(levels.begin() + 24, levels.end());
  for (int s = 0; s < 76; ++s) {
    SCOPED_TRACE(s);
    int id = s == 8 ? 100 : s == 9 ? 101 : s == 10 ? 102 : -1;
    EXPECT_EQ(id, idOf(rec, s));
    EXPECT_EQ(id < 0 ? "111110000" : "111111110", flagsOf(rec, s));
  }

  // The service status: only the GWU's entry 1 (no sshd running, marker 0).
  ASSERT_EQ(72u, service.size());
  EXPECT_EQ(ANY_LINK, wordAt(service, 20));
  for (size_t n = 0; n < 12; ++n) EXPECT_EQ(n == 1 ? 0u : 0xFFFFFFFFu, wordAt(service, 24 + 4 * n)) << n;

  // A set record with BLKA's slot all off: BLKA is told the level text,
  // and the new levels are reported back.
  std::vector<uint8_t> set(836, 1);
  for (int s = 0; s < 76; ++s) {
    size_t off = s < 66 ? size_t(594 + 2 * s) : size_t(816 + 2 * (s - 66));
    set[off] = set[off + 1] = 0xFF;
  }
  memset(set.data() + 9 * 10, 0, 9);
  set[594 + 20] = 102;
  set[594 + 21] = 0;
  relay("EHEDU", GZUV_ENT, 0x03000020, wordsOf(set));
  ASSERT_TRUE(waitReceived("BLKA", "04000005", 1, 30.0)) << log();
  std::vector<uint8_t> text = bodyOf(received("BLKA", "04000005")[0]);
  ASSERT_EQ(52u, text.size());
  EXPECT_STREQ("-crit -maj -min -warn -info -deb0 -deb1 -deb2 -deb3", reinterpret_cast<const char*>(text.data()));
  ASSERT_TRUE(simWaitFor([&] { return relayedTo(0x03000021).size() > reports.size(); }, 3.0)) << log();
  std::vector<uint8_t> after = relayedTo(0x03000021).back();
  ASSERT_EQ(860u, after.size());
  std::vector<uint8_t> rec2(after.begin() + 24, after.end());
  EXPECT_EQ(102, idOf(rec2, 10));
  EXPECT_EQ("000000000", flagsOf(rec2, 10));
  EXPECT_EQ("111111110", flagsOf(rec2, 9));
}

TEST_F(DowkeRelayTest, RelayedTimeChangeLinksTheTablesZoneAndRestartsTheUnit) {
  sb_.makeDir("/etc");
  ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Asia/Seoul", sb_.path("/etc/localtime").c_str()));
  startUnit(2, "gwu");
  // The zone read at start is the table's row.
  EXPECT_EQ(1, countContaining("Zone(Country) and TimeZone[Asia/Seoul] Matched [360:Asia/Seoul]")) << log();
  EXPECT_EQ(0, countContaining("Matching Fail"));

  cmUtilInitTimeZoneTable();
  simSetStubStatus(sb_, "restart_system.sh", 0);
  relay("EHEDU", GZUV_ENT, 0x03000009, {0, uint32_t(time(nullptr)), uint32_t(CM_TZ_LONDON)});
  int status = dowke_.waitExit(5.0);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(1, WEXITSTATUS(status));
  char target[256] = {};
  ASSERT_GT(readlink(sb_.path("/etc/localtime").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string("/usr/share/zoneinfo/") + cmTimeZoneTable[CM_TZ_LONDON].zoneName, target);
  EXPECT_EQ(std::vector<std::string>{"restart_system.sh rs"}, simStubCalls(sb_));
  EXPECT_EQ(1, countEnding("[RebootSystem] Rebooting reason : TimeZone Changed"));
}

TEST_F(DowkeRelayTest, RelayedTimeChangeWithTheCurrentZoneSetsOnlyTheClock) {
  sb_.makeDir("/etc");
  ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Asia/Seoul", sb_.path("/etc/localtime").c_str()));
  startUnit(2, "gwu");
  uint32_t now = uint32_t(time(nullptr));
  relay("EHEDU", GZUV_ENT, 0x03000009, {0, now, 360});
  ASSERT_TRUE(waitLogLine("[dowkeMsgRelayHandler] stme(" + std::to_string(now) + ")", 3.0)) << log();
  EXPECT_EQ(1, countEnding("[dowkeMsgRelayHandler] dowkeSetTimeZoneIdx(360)"));
  EXPECT_EQ(std::to_string(now) + "\n", testReadFile(sb_.path("/sim/clock")));
  EXPECT_TRUE(simStubCalls(sb_).empty());
  // An NPU ignores a relayed time change (it gets its own directly).
}

}  // namespace
