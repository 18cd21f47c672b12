// The media-gateway block's card-message side under test: the block's
// entity and handlers in the test process (TephInProc) with the test's relay
// block, the internal queues of a 16-channel unit in a private IPC
// namespace, and, when a test asks, the real IPCW and configuration
// threads.  The voice part counts as ready and no media thread runs, so
// tests read the channel mailboxes themselves.
#pragma once

#include <sys/msg.h>

#include <string>

#include "TephFixture.h"
#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilOams.h"
#include "support/PrivateIpc.h"
#include "teph/config/cfg_main.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/foip_ring.h"
#include "teph/ipc_alive.h"
#include "teph/ipc_mail.h"
#include "teph/ipcw_main.h"
#include "teph/mgcpmgr/call_info.h"
#include "teph/teph_flags.h"

namespace tephtest {

constexpr int CARD_TEST_CHANNELS = 16;

inline std::vector<Received> otherRx;  // replies the test's relay block got (heartbeats)
inline void recordOther(CeMsg* msg, CeEntity*, CeConn*) { record(&otherRx, msg); }

class TephCardTest : public TephInProc {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    TephInProc::SetUp();
    oalQueueKey = OAL_QUEUE_KEY_FIRST;
    qev_max_ch = CARD_TEST_CHANNELS;
    IPCW = OAL_queue_create();
    CFGQ = OAL_queue_create();
    for (int ch = 0; ch < CARD_TEST_CHANNELS; ++ch) MGCPQ[ch] = OAL_queue_create();
    callInfoResetAll();
    qevFoipReset();
    qevAliveReset();
    qevParaRxFlags = 0;
    qevParaPut(QevParaSet{});
    qevCardStartWait = 0;
    qevParaReady = 0;
    qevSecondsCount = 0;
    qevOwnIf = QevIfRecord{};
    voipReady = 1;
    otherRx.clear();
    connectRelay();
    relay_->unknownMsgFn = recordOther;
    ASSERT_EQ(1, ipcwOutboxOpen());
  }

  void TearDown() override {
    if (oalTaskRuns(&qevIpcwThread)) {
      OAL_task_cancel(&qevIpcwThread);
      OAL_task_join(&qevIpcwThread);
    }
    if (oalTaskRuns(&qevCfgThread)) {
      OAL_task_cancel(&qevCfgThread);
      OAL_task_join(&qevCfgThread);
    }
    ipcwOutboxClose();
    voipReady = 0;
    qevCardStartWait = 1;
    qevParaReady = 1;
    OAL_queue_delete(IPCW.exchange(-1));
    OAL_queue_delete(CFGQ.exchange(-1));
    for (auto& q : MGCPQ) {
      int id = q.exchange(-1);
      if (id >= 0) OAL_queue_delete(id);
    }
    qev_max_ch = QEV_CHANNEL_MAX;
    if (relay_ != nullptr) TephInProc::TearDown();
  }

  void startIpcw() { ASSERT_EQ(0, OAL_task_create(&qevIpcwThread, "IPCW_main", 47, OAL_TASK_STACK, IPCW_main, nullptr)); }
  void startCfg() { ASSERT_EQ(0, OAL_task_create(&qevCfgThread, "CFG_main", 49, OAL_TASK_STACK, CFG_main, nullptr)); }

  // The next record of a queue, or "" when there is none.
  static std::string next(int qid) {
    char buf[OAL_QUEUE_DATA_MAX];
    int n = OAL_queue_receive(qid, buf, sizeof buf, IPC_NOWAIT);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  static std::string mail(int ch) { return next(MGCPQ[ch].load()); }

  // A card message of PELVA or WIRL for the block, relayed or direct,
  // served by the block's loop.
  void toTeph(const std::string& card, bool relayed) {
    if (relayed)
      relaySend(IPCS_rqMsgRelay, relayBody(card, uint32_t(card.size())));
    else
      relaySend(GTEPH_rqMsg, card);
    settle();
  }
  static std::string card(uint8_t src, uint8_t code, uint8_t sub, int ch, const std::string& body) {
    std::string m = cardMsg(src, code, uint16_t(ch), uint16_t(CARD_HDR_LEN + body.size()));
    m[CARD_OFF_SUB] = char(sub);
    for (size_t i = 0; i < body.size(); ++i) m[CARD_HDR_LEN + i] = body[i];
    return m;
  }

  // The inner card messages the test's relay block received, in order.
  static std::vector<std::string> relayedCards() {
    std::vector<std::string> out;
    for (const Received& r : relayRx)
      if (r.body.size() >= CM_RELAY_HEAD_LEN) out.push_back(r.body.substr(CM_RELAY_HEAD_LEN));
    return out;
  }
  // The port the relay wrapping writes for a port number.
  static uint16_t destPort(uint16_t port) { return cmUtilGetDestPort(cmBlk.linkType, port); }
};

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}
inline uint32_t le16(const std::string& s, size_t off) {
  return uint8_t(s[off]) | uint32_t(uint8_t(s[off + 1])) << 8;
}
inline uint32_t le32(const std::string& s, size_t off) { return le16(s, off) | le16(s, off + 2) << 16; }

}  // namespace tephtest
