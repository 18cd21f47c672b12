// The card-message dispatcher behind the relay handler: what reaches a
// service, what is dropped and with which line.
#include "VornInProc.h"
#include "vorn/dispatch.h"

using namespace vorntest;

namespace {

class DispatchTest : public VornInProc {
 protected:
  void SetUp() override {
    VornInProc::SetUp();
    relay_ = connectRelay();
  }
  // Delivers a relay body and lets the block handle it.
  void deliver(const std::string& body) {
    relaySend(relay_, body);
    settle();
  }
  CeEntity* relay_ = nullptr;
};

}  // namespace

TEST_F(DispatchTest, MessagesThatAreDropped) {
  struct Case {
    const char* what;
    std::string body;
    const char* line;  // the line the drop leaves; null: dropped without one
  };
  std::vector<uint8_t> sli = cardMsg(CARD_RX_SLI, 3, 0, 16);
  std::vector<uint8_t> shortTulq = cardMsg(CARD_RX_TULQ_PARAM, 0, 0, 59);
  std::vector<uint8_t> longClaim = cardMsg(CARD_RX_SLOT_STATUS_REQ, 0);
  cardPut16(longClaim.data() + CARD_OFF_LEN, 40);  // claims more than arrived
  std::vector<uint8_t> tinyClaim = cardMsg(CARD_RX_SLOT_STATUS_REQ, 0);
  cardPut16(tinyClaim.data() + CARD_OFF_LEN, 4);
  const Case cases[] = {
      {"port 0xFFFF", relayBody(cardMsg(CARD_RX_CARD_START, 0xFFFF)), "port Number 0xFFFF is wrong!"},
      {"slot not in service", relayBody(sli), nullptr},
      {"body shorter than the relay header", std::string(10, '\0'),
       "[cb_rqIPCMsgRelay] relayed message dropped: relay body of 10 bytes is shorter than the 24-byte relay header"},
      {"relay header claims more", relayBody(cardMsg(CARD_RX_SLOT_STATUS_REQ, 0), 100),
       "[cb_rqIPCMsgRelay] relayed message dropped: relay header announces 100 inner bytes, the body holds 12"},
      {"no card header", relayBody(std::vector<uint8_t>(8, 0x7E)),
       "[cb_rqIPCMsgRelay] relayed message dropped: card message of 8 bytes is shorter than its 12-byte header"},
      {"card length beyond what arrived", relayBody(longClaim),
       "[cb_rqIPCMsgRelay] relayed message dropped: card message length 40 outside 12..12 received"},
      {"card length below its header", relayBody(tinyClaim),
       "[cb_rqIPCMsgRelay] relayed message dropped: card message length 4 outside 12..12 received"},
      {"short TULQ_PARAM", relayBody(shortTulq), "[TulqParamMsgSrv] TULQ_PARAM of 59 bytes, at least 60: dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    ceMsgNoteReset();  // each case's line as the first of its sender
    deliver(c.body);
    if (c.line != nullptr) {
      EXPECT_EQ(1, log_.countEnding(c.line)) << log_.text();
    }
    EXPECT_FALSE(log_.mentions("no card service")) << log_.text();
    EXPECT_TRUE(relayRx.empty());
    EXPECT_TRUE(msgTxQueue.mEmpty());
  }
  // The same SLI message reaches its service once the slot is in service,
  // behind a flood of malformed ones from the same sender, which wrote
  // their line once.
  slotRec[0].slotState = SLOT_SERVICE;
  log_.clear();
  for (int n = 0; n < 200; ++n) relaySend(relay_, n % 2 ? std::string(10, '\0') : relayBody(tinyClaim));
  relaySend(relay_, relayBody(sli));
  EXPECT_TRUE(runUntil([&] { return log_.hasLineEndingWith("[SliMsgSrv] Slot 0 Port 3 SLI Ring Stop Msg Rcv."); }))
      << log_.text();
  EXPECT_EQ(1, log_.countContaining("[cb_rqIPCMsgRelay] relayed message dropped")) << log_.text();
}

// A peer that repeats a refused message without end gets its line once,
// worded as for a single one; the repeats are only counted.  A message
// behind the flood shows that all of it was handled.
TEST_F(DispatchTest, ARefusalRepeatedWithoutEndWritesItsLineOnce) {
  struct Case {
    const char* what;
    std::vector<uint8_t> msg;
    const char* line;
    const char* family;  // in every line of the kind, counted or not
  };
  const Case cases[] = {
      {"CALL_CLEAR for port 200", cardMsg(CARD_RX_CALL_CLEAR, 200), "port Number 0x00C8 is wrong!", "0x00C8"},
      {"TONE without its ports", cardMsg(CARD_RX_TONE, 1, 1, 13), "[ToneMsgSrv] message of 13 bytes too short: dropped",
       "[ToneMsgSrv]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    for (int n = 0; n < 1000; ++n) relaySend(relay_, relayBody(c.msg));
    relaySend(relay_, relayBody(cardMsg(CARD_RX_CALL_CLEAR, 201)));
    EXPECT_TRUE(runUntil([&] { return log_.hasLineEndingWith("port Number 0x00C9 is wrong!"); })) << log_.text();
    EXPECT_EQ(1, log_.countEnding(c.line)) << log_.text();
    EXPECT_EQ(1, log_.countContaining(c.family)) << log_.text();
    ceMsgNoteReset();
  }
}

TEST_F(DispatchTest, TraceNamesTheCodeAndServicesAnswer) {
  // Whatever the inner message id, the card message is dispatched; the trace
  // shows at most 99 bytes.
  std::vector<uint8_t> big = cardMsg(0x27, 2, 0, 120);
  deliver(relayBody(big));
  std::vector<std::string> traces = log_.linesFrom("[MSG RX:]");
  ASSERT_EQ(1u, traces.size());
  EXPECT_EQ(std::string("[MSG RX:]").size() + 99 * 3, traces[0].size());

  // SLOT_STATUS_REQ and SLOT_POWER_STS answer from the board's registers
  // (VornBoard_test); here: they reach their services and queue answers of
  // their lengths.
  deliver(relayBody(cardMsg(CARD_RX_SLOT_STATUS_REQ, 0)));
  deliver(relayBody(cardMsg(CARD_RX_SLOT_POWER_STS, 0)));
  ASSERT_EQ(2u, msgTxQueue.mCount());
  uint16_t len = 0;
  const uint8_t* resp = msgTxQueue.mFront(&len);
  EXPECT_EQ(CARD_LEN_SLOT_STATUS_RESP, len);
  EXPECT_EQ(CARD_TX_SLOT_STATUS_RESP, resp[CARD_OFF_CODE]);
  msgTxQueue.mPop();
  resp = msgTxQueue.mFront(&len);
  EXPECT_EQ(CARD_LEN_SLOT_POWER_STS_RESP, len);
  EXPECT_EQ(CARD_TX_SLOT_POWER_STS_RESP, resp[CARD_OFF_CODE]);

  // LINK_CHK_ACK sets the flag and nothing else.
  deliver(relayBody(cardMsg(CARD_RX_LINK_CHK_ACK, 0)));
  EXPECT_EQ(1, cfgLinkAcked);
  EXPECT_TRUE(log_.hasLineEndingWith("[MSG RX:LINK_CHK_ACK] 7E 80 00 00 00 0C 00 00 30 20 61 00"));
}

TEST_F(DispatchTest, CardStartBySubCode) {
  struct Case {
    uint8_t sub;
    uint8_t allReset;
    uint32_t stateBefore;
    uint32_t stateAfter;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, SLOT_BLOCK, SLOT_INIT_TRIGGER, "[CardStartMsgSrv] Slot 0 Start Msg Rcv"},
      {0, 1, SLOT_BLOCK, SLOT_BLOCK, "[CardStartMsgSrv] Slot 0 Start Msg Rcv"},
      {1, 0, SLOT_SERVICE, SLOT_INIT_TRIGGER, "[CardStartMsgSrv] Slot 0 Restart Msg Rcv"},
      {2, 0, SLOT_SERVICE, SLOT_BLOCK, "[CardStartMsgSrv] Slot 0 Block Msg Rcv"},
      {3, 0, SLOT_SERVICE, SLOT_POWER_RESET, "[CardStartMsgSrv] Slot 0 Power Reset Msg Rcv"},
      {4, 0, SLOT_SERVICE, SLOT_BLOCK, "[CardStartMsgSrv] Slot 0 Power Down Msg Rcv"},
      {5, 0, SLOT_SERVICE, SLOT_SERVICE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.sub));
    log_.clear();
    allSlotsReset = c.allReset;
    half1Enabled = 0;
    half2Enabled = 0;
    slotRec[0].slotState = c.stateBefore;
    slotRec[0].slotRetryCount = 7;
    CardStartMsgSrv(cardMsg(CARD_RX_CARD_START, 5, c.sub).data(), CARD_HDR_LEN);
    EXPECT_EQ(c.stateAfter, slotRec[0].slotState);
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    }
    // Block leaves the retry count; every other known sub code clears it.
    EXPECT_EQ(c.sub == 2 || c.sub > 4 ? 7u : 0u, slotRec[0].slotRetryCount);
    EXPECT_EQ(c.sub <= 1, half1Enabled == 1 && half2Enabled == 1);
  }
}

TEST_F(DispatchTest, TulqParamStoresItsFieldsAndSendsTheToneParametersToTheDsp) {
  std::vector<uint8_t> m = cardMsg(CARD_RX_TULQ_PARAM, 0, 0, 60);
  cardPut16(&m[12], 0x0102);
  m[15] = 3;  // United Kingdom
  cardPut16(&m[24], 300);
  cardPut16(&m[30], 80);
  m[37] = 1;
  m[38] = 0;
  m[39] = 1;
  cardPut16(&m[40], 500);
  cardPut16(&m[50], 375);
  m[58] = 20;
  tulqParam.dspEcKind = 7;
  tulqParam.ringDetTime = 111;
  deliver(relayBody(m));
  EXPECT_EQ(0x0102, tulqParam.startPort);
  EXPECT_EQ(44, tulqParam.countryCode);
  EXPECT_EQ(300, tulqParam.hookOffTime);
  EXPECT_EQ(80, tulqParam.hookFlashMin);
  EXPECT_EQ(1, tulqParam.dspVoiceOption);
  EXPECT_EQ(0, tulqParam.dspEcSwitch);
  EXPECT_EQ(7, tulqParam.dspEcKind);  // switch off: the kind stays
  EXPECT_EQ(375, tulqParam.busyOnTime);
  EXPECT_EQ(20, tulqParam.busyMargin);
  // The tone-detection parameters go to the DSP block's supervisor
  // channel, then the trunk timers are taken.
  EXPECT_TRUE(log_.hasLineEndingWith("mm_cptone_set Complete!"));
  EXPECT_EQ(500, tulqParam.ringDetTime);
  uint16_t len = 0;
  const uint8_t* rec = dspTxQueue.mFront(&len);
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(0x041C, rec[6] | rec[7] << 8);
  EXPECT_EQ(300, rec[14 + 18] | rec[15 + 18] << 8);  // busy on 375 less 20 %
  // A DSP transmit ring that refuses the record: the trunk timers stay.
  while (!dspTxQueue.mFull()) dspMsgQueuePut(rec);
  cardPut16(&m[40], 900);
  deliver(relayBody(m));
  EXPECT_TRUE(log_.hasLineEndingWith("mm_cptone_set ERROR!"));
  EXPECT_EQ(500, tulqParam.ringDetTime);
}

TEST(CountryByte, Codes) {
  const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255};
  const uint16_t codes[] = {82, 82, 1, 44, 39, 49, 82, 82, 61, 27, 82, 82};
  for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(codes[i], countryByteToCode(bytes[i])) << int(bytes[i]);
}
