// The transmit rings: what waits while the relay link is down, what a full
// ring does, and the order the transmit service keeps.
#include "VornInProc.h"

using namespace vorntest;

namespace {

class RingTest : public VornInProc {};

}  // namespace

TEST_F(RingTest, FullRingRefusesTheNewMessageAndKeepsWhatItHolds) {
  // Link down: nothing goes out, everything but link checks and cabinet
  // status waits.
  SendCfgMsgLinkCheck();
  SendCfgMsgCabinetStatus(-1, 1, 2, 3);
  EXPECT_TRUE(msgTxQueue.mEmpty());
  for (int n = 0; n < int(VORN_MSG_RING_SLOTS); ++n) SendCallMsgSliDigit(0, uint8_t(n % 40), uint8_t(n % 10));
  EXPECT_EQ(VORN_MSG_RING_SLOTS - 1, msgTxQueue.mCount());
  EXPECT_EQ(1u, msgTxQueue.mDropped);
  EXPECT_EQ(1, log_.countEnding("Message Tx Queue Overflow! Message CallMsgSliDigit dropped (1 dropped in all)"));
  SendCfgMsgInitSuccess(0);
  EXPECT_EQ(2u, msgTxQueue.mDropped);

  // The relay link comes up: the service sends every held message, oldest
  // first, the 1024th (refused) one not among them.
  connectRelay();
  ipcLinkUp = 1;
  EXPECT_EQ(1, txService());
  ASSERT_TRUE(runUntil([] { return relayRx.size() == VORN_MSG_RING_SLOTS - 1; }, 5000)) << relayRx.size();
  std::vector<std::string> cards = relayedCards();
  EXPECT_EQ(0, cards.front()[CARD_OFF_SUB]);
  EXPECT_EQ(2, cards[1022][CARD_OFF_SUB]);  // message 1022 carried digit 1022 % 10
  EXPECT_TRUE(msgTxQueue.mEmpty());
  EXPECT_EQ(0u, txFailCount);
}

TEST_F(RingTest, AlarmWaitsForTheLinkAckThenGoesFirst) {
  connectRelay();
  // Queued while the link is down: a non-alarm, an alarm, another non-alarm.
  SendCfgMsgInitSuccess(0);
  SendCfgMsgFanErrAlarm();
  SendCallMsgSliHookOff(0, 3);
  ASSERT_EQ(2u, msgTxQueue.mCount());
  ASSERT_EQ(1u, alarmTxQueue.mCount());

  // Link up, not yet acknowledged: the non-alarms go, the alarm stays.
  ipcLinkUp = 1;
  txService();
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 2; }));
  EXPECT_EQ(CARD_TX_INIT_RESULT, codeOf(relayedCards()[0]));
  EXPECT_EQ(CARD_TX_SLI_HOOK_OFF, codeOf(relayedCards()[1]));
  EXPECT_EQ(1u, alarmTxQueue.mCount());

  // A direct alarm before the ack joins the ring too.
  SendCfgMsgPower1ErrAlarm();
  EXPECT_TRUE(log_.hasLineEndingWith("[SendMsg] Alarm&Fault will be sent after link is set up"));
  EXPECT_EQ(2u, alarmTxQueue.mCount());

  // More non-alarms wait while the link is down again; after the ack both
  // alarms go out first, in order.
  ipcLinkUp = 0;
  SendCfgMsgInitFail(0);
  cfgLinkAcked = 1;
  ipcLinkUp = 1;
  relayRx.clear();
  txService();
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 3; }));
  std::vector<std::string> cards = relayedCards();
  EXPECT_EQ(CARD_TX_ALARM, codeOf(cards[0]));
  EXPECT_EQ(CARD_ALM_FAN_ERR, uint8_t(cards[0][CARD_OFF_SUB]));
  EXPECT_EQ(CARD_ALM_POWER1, uint8_t(cards[1][CARD_OFF_SUB]));
  EXPECT_EQ(CARD_TX_INIT_RESULT, codeOf(cards[2]));
  EXPECT_EQ(1, cards[2][CARD_OFF_SUB]);
}

TEST_F(RingTest, AlarmRingOverflowIsLoggedForTheAlarm) {
  for (size_t n = 0; n < VORN_ALARM_RING_SLOTS; ++n) SendCfgMsgHighTempAlarm();
  EXPECT_EQ(VORN_ALARM_RING_SLOTS - 1, alarmTxQueue.mCount());
  EXPECT_EQ(1, log_.countEnding("Alarm Tx Queue Overflow! Alarm CfgMsgHighTempAlarm dropped (1 dropped in all)"));
  EXPECT_TRUE(msgTxQueue.mEmpty());
}

TEST_F(RingTest, RelayMessageCarriesTheRelayHeaderAndTheUnitsPort) {
  CeEntity* relay = connectRelay();
  ipcLinkUp = 1;
  SendCallMsgSliHookOn(0, 1);
  SendCfgMsgInitSuccess(0);
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 2; }));
  struct Want {
    uint32_t dst;
    uint32_t innerId;
    uint16_t port;
  };
  // ECU 1: local port p becomes 0x0A40 + p.
  const Want want[] = {{0x030A0200, PELVA_rqMsg, 0x0A41}, {0x030A0100, WIRL_rqMsg, 0x0A40}};
  for (size_t i = 0; i < 2; ++i) {
    const Received& r = relayRx[i];
    EXPECT_EQ(IPCS_rqMsgRelay, r.head.msgId);
    EXPECT_EQ(CM_RELAY_HEAD_LEN + CARD_HDR_LEN, r.head.bodyLen);
    EXPECT_EQ(swcOwnEntityID, r.head.src);
    EXPECT_EQ(relay->entId, r.head.dest);
    EXPECT_EQ(0u, r.head.param1);
    GhedMsgHead h;
    ASSERT_EQ(1, cmRelayHeadRead(r.body.data(), r.body.size(), &h));
    EXPECT_EQ(swcOwnEntityID, h.srcEntId);
    EXPECT_EQ(want[i].dst, h.dstEntId);
    EXPECT_EQ(0u, h.seqNo);
    EXPECT_EQ(CARD_HDR_LEN, h.bodyLen);
    EXPECT_EQ(want[i].innerId, h.msgId);
    EXPECT_EQ(0u, h.linkNo);
    const uint8_t* card = reinterpret_cast<const uint8_t*>(r.body.data()) + CM_RELAY_HEAD_LEN;
    EXPECT_EQ(want[i].port, cardMsgPort(card));
  }
}

TEST_F(RingTest, DirectSendOnlyBehindAnEmptyRing) {
  connectRelay();
  ipcLinkUp = 1;
  // Ring empty: straight out.
  SendCallMsgSliHookOn(0, 1);
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 1; }));
  // Ring holding one: the new message queues behind it even with the link up.
  ipcLinkUp = 0;
  SendCallMsgSliHookFlash(0, 2);
  ipcLinkUp = 1;
  SendCallMsgSliLoopOpenEnd(0, 3);
  EXPECT_EQ(2u, msgTxQueue.mCount());
  // A destination task the block has no peer for waits and is discarded by
  // the service.
  uint8_t odd[CARD_HDR_LEN] = {};
  msgHdrBuild(odd, 0, CARD_HDR_LEN);
  odd[CARD_OFF_DST] = 0x21;
  odd[CARD_OFF_CODE] = CARD_TX_SLI_HOOK_OFF;
  SendMsg(odd, "odd");
  EXPECT_EQ(3u, msgTxQueue.mCount());
  txService();
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 3; }));
  settle();
  EXPECT_EQ(3u, relayRx.size());
  EXPECT_TRUE(msgTxQueue.mEmpty());
  std::vector<std::string> cards = relayedCards();
  EXPECT_EQ(CARD_TX_SLI_HOOK_FLASH, codeOf(cards[1]));
  EXPECT_EQ(CARD_TX_SLI_LOOP_OPEN_END, codeOf(cards[2]));
}

// Between the link acknowledgement and the next service run, an alarm end
// waits behind the alarm it ends.
TEST_F(RingTest, AlarmEndDoesNotOvertakeItsAlarm) {
  connectRelay();
  SendCfgMsgFanErrAlarm();  // link down: waits in the alarm ring
  ASSERT_EQ(1u, alarmTxQueue.mCount());
  cfgLinkAcked = 1;
  ipcLinkUp = 1;
  SendCfgMsgFanErrAlarmEnd();
  EXPECT_EQ(2u, alarmTxQueue.mCount());
  txService();
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 2; }));
  std::vector<std::string> cards = relayedCards();
  EXPECT_EQ(1, cards[0][CARD_HDR_LEN]);  // the alarm, then its end
  EXPECT_EQ(0, cards[1][CARD_HDR_LEN]);
}

TEST_F(RingTest, FailedSendStaysFirstAndIsCounted) {
  // The link is reported up but no relay connection exists.
  SendCallMsgTrkPrs(0, 0);
  SendCallMsgTrkNoRing(0, 0);
  ipcLinkUp = 1;
  EXPECT_EQ(1, txService());
  EXPECT_EQ(1, txService());
  EXPECT_EQ(2u, txFailCount);
  EXPECT_EQ(2u, msgTxQueue.mCount());
  connectRelay();
  txService();
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 2; }));
  EXPECT_EQ(CARD_TX_TRK_PRS, codeOf(relayedCards()[0]));
  EXPECT_EQ(0u, txFailCount);
  // Without a timer record the service ends.
  EXPECT_EQ(0, cbMsgTxSrv(nullptr));
  EXPECT_TRUE(log_.hasLineEndingWith("skPTm is NULL"));
}

TEST_F(RingTest, DspRecordsWaitForTheDspBlockAndKeepTheirOrder) {
  uint8_t rec[DSP_CMD_MSG_LEN];
  for (uint8_t n = 1; n <= 3; ++n) {
    memset(rec, n, sizeof rec);
    dspMsgQueuePut(rec);
  }
  EXPECT_EQ(3u, dspTxQueue.mCount());
  EXPECT_TRUE(log_.hasLineEndingWith("[sendMsgtoBlk] Blk Conn(1)is NULL"));
  connectDsp();
  SkPTmCbInfo info = {};
  EXPECT_EQ(1, cbDspMsgTxSrv(&info));
  ASSERT_TRUE(runUntil([] { return dspRx.size() == 3; }));
  for (uint8_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(DSP_CMD_MSG_LEN, dspRx[n - 1].body.size());
    EXPECT_EQ(char(n), dspRx[n - 1].body[0]);
    EXPECT_EQ(YOSK_rqMsg_FromVORN, dspRx[n - 1].head.msgId);
  }
  // Ring empty and the DSP block connected: straight out.
  memset(rec, 9, sizeof rec);
  dspMsgQueuePut(rec);
  EXPECT_TRUE(dspTxQueue.mEmpty());
  ASSERT_TRUE(runUntil([] { return dspRx.size() == 4; }));
}
