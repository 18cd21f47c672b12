// The line-card block in the test's own process: the sample unit's system
// tables in a sandbox, the block's skeleton state, entity and handlers as
// its start-up leaves them, and a relay block and a DSP block of the test
// that connect to it over loopback sockets and record what they receive.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ce/CeConn.h"
#include "gen/GenErr.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "sk/SkWorld.h"
#include "support/LoopTest.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "unit/SampleUnit.h"
#include "uswc/USwc.h"
#include "vorn/VornIpc.h"
#include "vorn/VornMain.h"
#include "vorn/cardmsg.h"
#include "vorn/ipc.h"
#include "vorn/slot.h"

namespace vorntest {

struct Received {
  CeMsgHead head;
  std::string body;
};

inline std::vector<Received> relayRx;  // what the test's relay block received
inline std::vector<Received> dspRx;    // what the test's DSP block received

inline void recordRelay(CeMsg* msg, CeEntity*, CeConn*) {
  relayRx.push_back({msg->head, std::string(msg->body != nullptr ? msg->body : "", msg->head.bodyLen)});
}
inline void recordDsp(CeMsg* msg, CeEntity*, CeConn*) {
  dspRx.push_back({msg->head, std::string(msg->body != nullptr ? msg->body : "", msg->head.bodyLen)});
}

inline const CeMsgHandler relayTable[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordRelay},
    {nullptr, 0, 1, nullptr},
};
inline const CeMsgHandler dspTable[] = {
    {"YOSK_rqMsg_FromVORN", YOSK_rqMsg_FromVORN, 1, recordDsp},
    {nullptr, 0, 1, nullptr},
};

// A card message from the configuration block.
inline std::vector<uint8_t> cardMsg(uint8_t code, uint16_t port, uint8_t sub = 0, uint16_t len = CARD_HDR_LEN) {
  std::vector<uint8_t> m(len, 0);
  msgHdrBuild(m.data(), port, len);
  m[CARD_OFF_DST] = CARD_TASK_VORN;
  m[CARD_OFF_SRC] = CARD_TASK_WIRL;
  m[CARD_OFF_CODE] = code;
  m[CARD_OFF_SUB] = sub;
  return m;
}

class VornInProc : public testing::Test {
 protected:
  void SetUp() override {
    ceMsgNoteReset();
    static char name[] = "/usr/bin/VORN";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0)) << genErrText;
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    ports_ = testFreePorts(SampleUnit::PORT_COUNT);
    ASSERT_EQ(size_t(SampleUnit::PORT_COUNT), ports_.size());
    SampleUnit unit(ports_);
    std::string why;
    unit.setDebug(true);  // the tests read the blocks' debug lines
    ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", &why)) << why;
    resetState();
    ASSERT_EQ(1, uSwcInit("DEREZ", 0));
    cmBlockReset(vornBlockDef(), 0);
    ASSERT_EQ(1, cmBlockInitLinkType());
    ASSERT_EQ(1, uSwcSetSysName());
    ASSERT_EQ(1, cmBlockInitSysBlkInfo());
    ASSERT_EQ(1, cmBlockInitEntity()) << log_.text();
    ASSERT_EQ(1, cmBlk.entity->registerMsgHandler(vornBlockDef()->handlers));
  }

  void TearDown() override {
    for (CeEntity* e : peers_) delete e;
    peers_.clear();
    delete cmBlk.entity;
    cmBlk.entity = nullptr;
    ceConnReapNow();
    SkWorld::term();
    resetState();
    cmBlockForget();
    unsetenv("KVR_HOSTNAME");
  }

  static void resetState() {
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    msgTxQueue.mClear();
    msgTxQueue.mDropped = 0;
    alarmTxQueue.mClear();
    alarmTxQueue.mDropped = 0;
    dspTxQueue.mClear();
    dspTxQueue.mDropped = 0;
    ipcLinkUp = 0;
    cfgLinkAcked = 0;
    txFailCount = 0;
    portCount = VORN_PORT_COUNT_START;
    slotRec[0] = SlotRec{};
    allSlotsReset = 0;
    relayRx.clear();
    dspRx.clear();
  }

  // A peer block of the test connected to the line-card block's listener;
  // the block's state hook has put it into its row by then.
  CeEntity* connectPeer(const char* name, const CeMsgHandler* table, int32_t row) {
    uint32_t id = cmBlk.table[row].info.entityID;
    CeEntity* e = new CeEntity(id, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                               CM_BLK_GROW_SIZE);
    peers_.push_back(e);
    e->registerMsgHandler(table);
    EXPECT_NE(nullptr, e->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4))
        << name;
    EXPECT_TRUE(runUntil([&] { return cmBlk.table[row].conn != nullptr && e->findConnected(swcOwnEntityID); }))
        << name;
    return e;
  }
  CeEntity* connectRelay() { return connectPeer("EHEDU", relayTable, VORN_ROW_RELAY); }
  CeEntity* connectDsp() { return connectPeer("EYOSK", dspTable, VORN_ROW_DSP); }

  // Sends a relay body from the test's relay block to the line-card block.
  void relaySend(CeEntity* relay, const std::string& body, uint32_t msgId = IPCS_rqMsgRelay) {
    CeConn* conn = relay->findConnected(swcOwnEntityID);
    ASSERT_NE(nullptr, conn);
    static CeMsgBuf buf;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = msgId;
    buf.head.bodyLen = uint32_t(body.size());
    buf.head.src = relay->entId;
    buf.head.dest = swcOwnEntityID;
    memcpy(buf.body, body.data(), body.size());
    ASSERT_EQ(1, conn->send(&buf));
  }
  // A card message behind a relay header, as the relay delivers it.
  static std::string relayBody(const std::vector<uint8_t>& card, int32_t innerLen = -1) {
    std::string body(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&body[0], 0x030A0100, swcOwnEntityID, innerLen < 0 ? uint32_t(card.size()) : uint32_t(innerLen),
                     0);
    return body + std::string(card.begin(), card.end());
  }

  void pass(int waitMs) { testLoopPass(waitMs); }
  bool runUntil(const std::function<bool()>& pred, int maxMs = 20000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pass(2);
    }
    return true;
  }
  void settle(int passes = 10) {
    for (int i = 0; i < passes; ++i) pass(2);
  }

  // Runs the transmit service once, as its timer does.
  static int32_t txService() {
    SkPTmCbInfo info = {};
    return cbMsgTxSrv(&info);
  }

  // The card messages the test's relay received, in order.
  static std::vector<std::string> relayedCards() {
    std::vector<std::string> cards;
    for (const Received& r : relayRx)
      if (r.body.size() >= CM_RELAY_HEAD_LEN) cards.push_back(r.body.substr(CM_RELAY_HEAD_LEN));
    return cards;
  }
  static uint8_t codeOf(const std::string& card) { return uint8_t(card[CARD_OFF_CODE]); }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  std::vector<uint16_t> ports_;
  std::vector<CeEntity*> peers_;
};

}  // namespace vorntest
