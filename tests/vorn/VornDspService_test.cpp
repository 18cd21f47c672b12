// The DSP channel service: tone and DTMF requests carried out on a channel
// it connects, the handshakes with the DSP block, CALL_CLEAR and requests
// that name nothing.
#include "VornDsp.h"

using namespace vorntest;

namespace {

class DspServiceTest : public VornDsp {};

std::vector<uint16_t> cardCodes(const std::vector<Rec>& cards) {
  std::vector<uint16_t> out;
  for (const Rec& c : cards) out.push_back(c[CARD_OFF_CODE]);
  return out;
}

}  // namespace

TEST_F(DspServiceTest, ToneStartConnectsThenGeneratesAndStopEndsIt) {
  std::vector<uint8_t> m = toneMsg(5, 1, 2, 7);
  ToneMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_TRUE(log_.hasLineEndingWith("[TSWConnect] TS 0x05 <- 0x47 Connect"));
  EXPECT_TRUE(log_.hasLineEndingWith("[ToneMsgSrv] Port 5 DSP 7 Tone 2 Start"));
  std::vector<Rec> sent = connect(7);
  EXPECT_EQ((std::vector<uint16_t>{0x8001, 0x8006, 0x8090, 0x8005, 0x805A, 0x805B, 0x8002, 0x8000}), fcodes(sent));
  for (const Rec& r : sent) EXPECT_EQ(7, le16(r, 0));
  // Connected: the tone goes out once the next run comes.
  EXPECT_TRUE(takeDsp().empty());
  run();
  std::vector<Rec> tone = takeDsp();
  ASSERT_EQ(1u, tone.size());
  EXPECT_EQ(0x8009, fcodeOf(tone[0]));
  run(3);
  EXPECT_TRUE(takeDsp().empty());
  m = toneMsg(5, 0, 0, 7);
  ToneMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_TRUE(log_.hasLineEndingWith("[TSWDisconnect] TS 0x05 Disconnect"));
  run();
  EXPECT_EQ((std::vector<uint16_t>{0x8014}), fcodes(takeDsp()));
  // Nothing requested any more: disconnect, idle on the answer.
  run();
  EXPECT_EQ((std::vector<uint16_t>{0x8000}), fcodes(takeDsp()));
  EXPECT_EQ(DSP_CH_DISCONNECTING, dspCh[7].state);
  answer(7, 0x8000);
  run();
  EXPECT_EQ(DSP_CH_IDLE, dspCh[7].state);
}

TEST_F(DspServiceTest, DtmfDigitsGoOutInBatchesThenTheCallBlockIsTold) {
  std::vector<uint8_t> m = dtmfMsg(3, 2, 0x05, {1, 2, 3, 4, 5}, 0x42);
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_TRUE(log_.hasLineEndingWith("[DtmfSendMsgSrv] Slot 0 Port 3 DTMF Send Msg Rcv"));
  connect(2);
  run();
  std::vector<Rec> batch = takeDsp();
  ASSERT_EQ(1u, batch.size());
  EXPECT_EQ(88, batch[0][2]);  // 4 digits
  EXPECT_EQ(1209, word(batch[0], 8));  // digit 1
  run(5);  // the batch runs: nothing more until its end
  EXPECT_TRUE(takeDsp().empty());
  indication(2, 0x8010, 0);
  EXPECT_EQ(DSP_CH_CONNECTED, dspCh[2].state);  // an indication answers nothing
  run();
  batch = takeDsp();
  ASSERT_EQ(1u, batch.size());
  EXPECT_EQ(40, batch[0][2]);  // 1 digit
  EXPECT_EQ(1336, word(batch[0], 8));  // digit 5
  EXPECT_TRUE(takeCards().empty());
  indication(2, 0x8010, 0);
  log_.clear();
  run();
  std::vector<Rec> cards = takeCards();
  EXPECT_EQ((std::vector<uint16_t>{CARD_TX_DTMF_SEND_END}), cardCodes(cards));
  SendCallMsgDtmfSendEnd(0, 3);  // the same message for slot 0 port 3
  EXPECT_EQ(takeCards(), cards);
  EXPECT_TRUE(log_.hasLineEndingWith("[TSWConnect] TS 0x03 <- 0x42 Connect"));  // switched back
  EXPECT_EQ(0, dspCh[2].dtmfSendReq);
}

TEST_F(DspServiceTest, DigitCountIsTheLowNibbleAndAFullRingRefusesTheNewDigit) {
  std::vector<uint8_t> m = dtmfMsg(1, 4, 0x13, {7, 8, 9});
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_EQ(3, dspCh[4].digitWr);
  // 16 more digits: 19 wait, the ring is full; the 20th is refused.
  m = dtmfMsg(1, 4, 15, std::vector<uint8_t>(15, 1));
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  m = dtmfMsg(1, 4, 2, {2, 3});
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_EQ(1, log_.countEnding("[DtmfSendMsgSrv] DSP 4 digit ring full: digit 3 refused"));
  connect(4);
  int digits = 0;
  for (int i = 0; i < 10 && dspCh[4].dtmfSendReq; ++i) {
    run();
    for (const Rec& r : takeDsp()) digits += (r[2] - 24) / 16;
    indication(4, 0x8010, 0);
  }
  EXPECT_EQ(19, digits);
  EXPECT_EQ((std::vector<uint16_t>{CARD_TX_DTMF_SEND_END}), cardCodes(takeCards()));
}

TEST_F(DspServiceTest, CallClearEndsEveryRequestSoTheNextOneIsCarriedOut) {
  dspReqCidDetStart(9, 2);
  connect(9);
  run();
  EXPECT_EQ((std::vector<uint16_t>{0x80B1, 0x80AE}), fcodes(takeDsp()));
  dspChResetAll();
  run();
  EXPECT_EQ((std::vector<uint16_t>{0x8000}), fcodes(takeDsp()));
  answer(9, 0x8000);
  run();
  EXPECT_EQ(DSP_CH_IDLE, dspCh[9].state);
  // A new detection connects again and sends its enable.
  dspReqCidDetStart(9, 2);
  connect(9);
  run();
  std::vector<Rec> recs = takeDsp();
  ASSERT_EQ((std::vector<uint16_t>{0x80B1, 0x80AE}), fcodes(recs));
  EXPECT_EQ(1, word(recs[0], 0));
}

TEST_F(DspServiceTest, UnansweredOrRefusedHandshakesGiveTheChannelBack) {
  dspHandshakeTimeoutMs = 200;
  std::vector<uint8_t> m = dtmfMsg(6, 1, 1, {5}, 6);
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  run();
  takeDsp();
  // An answer to a set-up command is logged but does not connect.
  answer(1, 0x8002, 7);
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_MAIN](01) ReadData(): Function code [0x8002] is fail(result=0x7) "));
  indication(1, 0x8011, 3);
  run(3);
  EXPECT_EQ(DSP_CH_CONNECTING, dspCh[1].state);
  log_.clear();
  run(1);  // 4 x 50 ms: given up
  EXPECT_EQ(DSP_CH_IDLE, dspCh[1].state);
  EXPECT_TRUE(log_.hasLineEndingWith(" [API_LIB](01) CreateConnection(): mm_enable_rtp     ERROR!"));
  EXPECT_TRUE(log_.hasLineEndingWith("[dspChannelService](01) connect not answered: channel back to idle"));
  EXPECT_TRUE(log_.hasLineEndingWith("[TSWConnect] TS 0x06 <- 0x06 Connect"));
  // The call block is told the send ended, as for any send that ends.
  std::vector<Rec> cards = takeCards();
  EXPECT_EQ((std::vector<uint16_t>{CARD_TX_DTMF_SEND_END}), cardCodes(cards));
  SendCallMsgDtmfSendEnd(0, 6);
  EXPECT_EQ(takeCards(), cards);
  run(3);
  EXPECT_TRUE(takeDsp().empty());  // the request went with it
  // A later request, answered, works; a refused connect gives it back too.
  m = toneMsg(6, 1, 0, 1);
  ToneMsgSrv(m.data(), uint16_t(m.size()));
  connect(1);
  run();
  EXPECT_EQ((std::vector<uint16_t>{0x8009}), fcodes(takeDsp()));
  dspReqToneDetStart(12, 3);
  run();
  answer(12, 0x8000, 5);
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_MAIN](12) ReadData(): Function code [0x8000] is fail(result=0x5) "));
  run();
  EXPECT_EQ(DSP_CH_IDLE, dspCh[12].state);
  EXPECT_EQ(0, dspCh[12].toneDetReq);
  EXPECT_TRUE(log_.hasLineEndingWith(" [API_LIB](12) CreateConnection(): mm_enable_rtp     ERROR!"));
  EXPECT_TRUE(takeCards().empty());  // no DTMF send waited
  // A refused enable under a DTMF send ends the send for the call block.
  m = dtmfMsg(9, 13, 1, {5}, 9);
  DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
  run();
  answer(13, 0x8000, 5);
  run();
  EXPECT_EQ(DSP_CH_IDLE, dspCh[13].state);
  EXPECT_EQ(0, dspCh[13].dtmfSendReq);
  EXPECT_EQ((std::vector<uint16_t>{CARD_TX_DTMF_SEND_END}), cardCodes(takeCards()));
}

TEST_F(DspServiceTest, RequestsNamingNothingAreDropped) {
  struct {
    const char* name;
    std::vector<uint8_t> msg;
    const char* line;
  } cases[] = {
      {"tone 12", toneMsg(5, 1, 12, 7), "[ToneMsgSrv] Tone 12 out of range: dropped"},
      {"tone channel 82", toneMsg(5, 1, 0, 82), "[ToneMsgSrv] DSP channel 82 out of range: dropped"},
      {"tone port 40", toneMsg(40, 1, 0, 3), "[ToneMsgSrv] Port 40 out of range: dropped"},
      {"dtmf port byte 200", dtmfMsg(5, 3, 1, {1}, 200), "[DtmfSendMsgSrv] Port byte 200 out of range: dropped"},
      {"dtmf channel 82", dtmfMsg(5, 82, 1, {1}), "[DtmfSendMsgSrv] DSP channel 82 out of range: dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    if (c.msg[CARD_OFF_CODE] == CARD_RX_TONE)
      ToneMsgSrv(c.msg.data(), uint16_t(c.msg.size()));
    else
      DtmfSendMsgSrv(c.msg.data(), uint16_t(c.msg.size()));
    EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    EXPECT_FALSE(log_.mentions("[TSWConnect]"));
    run();
    EXPECT_TRUE(takeDsp().empty());
  }
  dspReqToneDetStart(82, 1);
  EXPECT_TRUE(log_.hasLineEndingWith("[dspReqToneDetStart] DSP channel 82 out of range: dropped"));
  // A stop for a channel never started only records the stop.
  std::vector<uint8_t> stop = toneMsg(5, 0, 0, 8);
  ToneMsgSrv(stop.data(), uint16_t(stop.size()));
  run();
  EXPECT_TRUE(takeDsp().empty());
  EXPECT_EQ(DSP_CH_IDLE, dspCh[8].state);
}
