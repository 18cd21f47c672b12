// The media side of the media-gateway block under test: the DSP builders
// against the fake API-server block (TephBuilderFixture), a unit at
// 10.0.0.1/24 with gateway 10.0.0.254 and RTP base 30000, every channel
// created with its parameters set, the internal IPCW queue, and a table
// resolver of the test in place of the kernel's neighbour table.
#pragma once

#include <sys/ipc.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "TephBuilderFixture.h"
#include "support/LoopTest.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_ether.h"
#include "teph/ipc_mail.h"
#include "teph/ipcw_main.h"
#include "teph/mgcpmgr/call_history.h"
#include "teph/mgcpmgr/call_info.h"
#include "teph/mgcpmgr/mgcp_chan.h"
#include "teph/mgcpmgr/mgcp_conn.h"
#include "teph/mgcpmgr/mgcp_main.h"
#include "teph/teph_flags.h"

namespace mediatest {

constexpr uint32_t OWN_IP = 0x0A000001;   // 10.0.0.1
constexpr uint32_t GATEWAY = 0x0A0000FE;  // 10.0.0.254
constexpr uint32_t NETMASK = 0xFFFFFF00;
constexpr uint32_t PEER = 0x0A000005;     // 10.0.0.5
constexpr uint16_t BASE = 30000;
constexpr uint8_t OWN_MAC[6] = {0x02, 0, 0, 0, 0, 0x01};

// The MAC the table resolver gives an address: 02:ip bytes:ee.
inline std::vector<uint8_t> macOf(uint32_t ip) {
  return {0x02, uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip), 0xEE};
}

// Every address resolves to macOf(ip) except those marked unresolved,
// which stay incomplete however often the kernel is nudged.
struct TableResolver {
  std::mutex mutex;
  std::set<uint32_t> unresolved;
  std::vector<uint32_t> lookedUp;
  int kicks = 0;

  static int lookup(uint32_t ip, uint8_t mac[6], void* user) {
    auto* self = static_cast<TableResolver*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lookedUp.push_back(ip);
    if (self->unresolved.count(ip)) return -2;
    auto m = macOf(ip);
    memcpy(mac, m.data(), 6);
    return 0;
  }
  static int kick(uint32_t, void* user) {
    auto* self = static_cast<TableResolver*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->kicks;
    return 0;
  }
  QevResolver resolver() { return QevResolver{lookup, kick, this, 0, 0}; }
};

// A connection record.
inline std::vector<uint8_t> record(uint8_t type, uint16_t ch, uint32_t ip = PEER, uint16_t rtp = 40000,
                                   uint16_t rtcp = 40001, uint8_t codec = 1, uint8_t mode = 3, uint8_t dtmfDetect = 1,
                                   uint8_t dtmfType = 0) {
  std::vector<uint8_t> r(MGCP_MAIL_LEN);
  mgcpRecordBuild(r.data(), type, ch, ip, rtp, rtcp, codec, mode, 20);
  r[36] = dtmfDetect;
  r[37] = dtmfType;
  r[39] = 101;
  return r;
}

inline std::vector<uint16_t> fcodes(const std::vector<DspCmdMsg>& recs) {
  std::vector<uint16_t> out;
  for (const auto& r : recs) out.push_back(r.usFCode);
  return out;
}

// Byte i of the IPv4/UDP template in a 0x9000 command.
inline uint8_t headerByte(const DspCmdMsg& r, int i) { return uint8_t(r.ausParam[2 + i / 2] >> (8 * (i % 2))); }
inline uint16_t headerPort(const DspCmdMsg& r, int at) { return uint16_t(headerByte(r, at) << 8 | headerByte(r, at + 1)); }
// Byte off of the wire record.
inline uint8_t wireByte(const DspCmdMsg& r, int off) { return uint8_t(dsptest::wire(r)[size_t(off)]); }

class Media : public dsptest::Builders {
 protected:
  void beforeThreads() override {
    Builders::beforeThreads();
    QevParaSet set{};
    qevParaGet(&set);
    set.para.localRtpPort = BASE;
    set.para.ownIp = OWN_IP;
    set.para.ownNetmask = NETMASK;
    set.para.ownGateway = GATEWAY;
    set.para.toRtpGain = 32;
    set.para.toPcmGain = 32;
    set.para.ecGain = 32;
    set.para.minJitter = 4;
    set.para.maxJitter = 20;
    set.para.dtmfGenType = 1;
    set.para.pcmType = 0;
    set.para.vlanUse = 0;
    qevParaPut(set);
    savedOwnIf_ = qevOwnIf;
    snprintf(qevOwnIf.name, sizeof qevOwnIf.name, "eth0");
    memcpy(qevOwnIf.mac, OWN_MAC, 6);
    qevOwnIf.ipAddr = OWN_IP;
    qevOwnIf.netmask = NETMASK;
    qevOwnIf.gateway = GATEWAY;
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
      call_info[ch].create_channel_exist = QEV_CH_PRESENT;
      call_info[ch].set_parameter_exist = QEV_CH_PRESENT;
      call_info[ch].params_ready = 1;
      call_info[ch].history_index = -1;
    }
    callHistoryReset();
    QevResolver r = table_.resolver();
    qevResolverSet(&r);
    oalQueueKey = OAL_QUEUE_KEY_FIRST;
    IPCW = OAL_queue_create();
  }
  void TearDown() override {
    Builders::TearDown();
    qevResolverSet(nullptr);
    qevOwnIf = savedOwnIf_;
    int q = IPCW.exchange(-1);
    if (q >= 0) OAL_queue_delete(q);
    mgcpParamsWaitMs = 2000;
  }
  // One record handled on the test's thread; the commands it sent.
  std::vector<DspCmdMsg> run(std::vector<uint8_t> rec) {
    taken();
    MGCPmgr_msg_proc(rec.data());
    return taken();
  }
  // The records waiting on the IPCW queue.
  std::vector<std::vector<uint8_t>> ipcwRecords() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[OAL_QUEUE_DATA_MAX];
    int n;
    while ((n = OAL_queue_receive(IPCW.load(), buf, sizeof buf, IPC_NOWAIT)) > 0) out.emplace_back(buf, buf + n);
    return out;
  }
  TableResolver table_;
  QevIfRecord savedOwnIf_{};
};

// The media threads of the first n channels on their own mailboxes.
class MediaOnThreads : public Media {
 protected:
  void startThreads(int n) {
    for (int ch = 0; ch < n; ++ch) MGCPQ[ch] = OAL_queue_create();
    for (int ch = 0; ch < n; ++ch) {
      before_[ch] = mgcpServedCount(ch);
      ASSERT_EQ(0, OAL_task_create(&qevMgcpThread[ch], "mgcp", VOIP_PRIO_MGCP, OAL_TASK_STACK, MGCPmgr_main,
                                   reinterpret_cast<void*>(intptr_t(ch))));
    }
    // A channel counts as served by its thread only once the thread runs;
    // until then its records would be done on the caller's thread.
    for (int ch = 0; ch < n; ++ch) ASSERT_TRUE(dsptest::waitFor([ch] { return mgcpThreadServes(ch) == 1; })) << ch;
  }
  void TearDown() override {
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
      if (oalTaskRuns(&qevMgcpThread[ch])) {
        OAL_task_cancel(&qevMgcpThread[ch]);
        OAL_task_join(&qevMgcpThread[ch]);
      }
      int q = MGCPQ[ch].exchange(-1);
      if (q >= 0) OAL_queue_delete(q);
    }
    Media::TearDown();
  }
  void post(int ch, const std::vector<uint8_t>& rec) {
    ASSERT_EQ(0, OAL_queue_send(MGCPQ[ch].load(), rec.data(), int(rec.size())));
  }
  // Waits until channel ch's thread has taken n more records.
  bool served(int ch, uint32_t n) {
    return dsptest::waitFor([&] { return mgcpServedCount(ch) >= before_[ch] + n; }, 10000);
  }
  // A call between channels 3 and 7 over loopback: an RTP base whose ports
  // of both channels are free, the unit's address and every channel marked
  // created at the fake.  The base, 0 when none was found.
  static constexpr uint32_t LOOPBACK = 0x7F000001;
  uint16_t loopbackCallSetUp() {
    uint16_t base = 0;
    // Channel 3 at p, 7 at p + 8: the ten ports from p on are claimed.
    for (int tries = 0; tries < 50 && base == 0; ++tries) {
      std::vector<uint16_t> range = testFreePortRange(10);
      if (range.empty()) break;
      uint16_t p = range.front();
      if (p >= 6 && testUdpPortFree(p) && testUdpPortFree(uint16_t(p + 8))) base = uint16_t(p - 6);
    }
    QevParaSet set;
    qevParaGet(&set);
    set.para.localRtpPort = base;
    set.para.ownIp = LOOPBACK;
    set.para.ownNetmask = 0xFF000000;
    qevParaPut(set);
    qevOwnIf.ipAddr = LOOPBACK;
    qevOwnIf.netmask = 0xFF000000;
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) fake_.markCreated(uint16_t(ch));
    return base;
  }
  uint32_t before_[QEV_CHANNEL_MAX] = {};
};

// The random source of calls: every draw gives 0x34, 0x12 ... so the
// first sequence number is 0x1234.
inline int fixedRtpRandom(uint8_t* buf, int n, void*) {
  for (int i = 0; i < n; ++i) buf[i] = i % 2 ? 0x12 : 0x34;
  return 1;
}

}  // namespace mediatest
