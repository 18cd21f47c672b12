// The DSP service in the test's own process: its records go to the DSP
// transmit ring (no DSP block connected), its card messages to the card
// ring (relay link down), and the DSP block's answers are handed to the
// block's handler as the messaging entity would.
#pragma once

#include <string>
#include <vector>

#include "VornInProc.h"
#include "vorn/dsp_service.h"
#include "vorn/vornsvc.h"

namespace vorntest {

using Rec = std::vector<uint8_t>;

inline uint16_t le16(const Rec& r, size_t at) { return uint16_t(r[at] | r[at + 1] << 8); }
inline int16_t word(const Rec& r, int n) { return int16_t(le16(r, 14 + 2 * n)); }
inline uint16_t fcodeOf(const Rec& r) { return le16(r, 6); }

class VornDsp : public VornInProc {
 protected:
  void SetUp() override {
    VornInProc::SetUp();
    memset(dspCh, 0, sizeof dspCh);
    tulqParam = TulqParam{};
    dspServiceInit();
    dspHandshakeTimeoutMs = 2000;
    portCount = 40;
  }

  // Records the DSP transmit path holds, oldest first; the ring is emptied.
  static std::vector<Rec> takeDsp() {
    std::vector<Rec> out;
    uint16_t len = 0;
    for (const uint8_t* r = dspTxQueue.mFront(&len); r != nullptr; r = dspTxQueue.mFront(&len)) {
      out.emplace_back(r, r + len);
      dspTxQueue.mPop();
    }
    return out;
  }
  static std::vector<uint16_t> fcodes(const std::vector<Rec>& recs) {
    std::vector<uint16_t> out;
    for (const Rec& r : recs) out.push_back(fcodeOf(r));
    return out;
  }
  // Card messages waiting for the relay link; the ring is emptied.
  static std::vector<Rec> takeCards() {
    std::vector<Rec> out;
    uint16_t len = 0;
    for (const uint8_t* r = msgTxQueue.mFront(&len); r != nullptr; r = msgTxQueue.mFront(&len)) {
      out.emplace_back(r, r + len);
      msgTxQueue.mPop();
    }
    return out;
  }

  // One record from the DSP block, through the block's handler.
  static void fromDsp(const Rec& rec, uint32_t bodyLen = DSP_CMD_MSG_LEN) {
    CeMsg msg;
    msg.head.msgId = VORN_rqMsg_FromHOLMA;
    msg.head.bodyLen = bodyLen;
    msg.body = new char[DSP_CMD_MSG_LEN];
    memcpy(msg.body, rec.data(), DSP_CMD_MSG_LEN);
    cb_YARLMsgRx(&msg, nullptr, nullptr);
  }
  static Rec dspRecord(uint16_t ch, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t p0) {
    Rec r(DSP_CMD_MSG_LEN, 0);
    r[0] = uint8_t(ch);
    r[1] = uint8_t(ch >> 8);
    r[4] = cls;
    r[5] = type;
    r[6] = uint8_t(fcode);
    r[7] = uint8_t(fcode >> 8);
    r[14] = uint8_t(p0);
    r[15] = uint8_t(p0 >> 8);
    return r;
  }
  static void answer(uint16_t ch, uint16_t fcode, uint16_t result = 0) { fromDsp(dspRecord(ch, 2, 2, fcode, result)); }
  static void indication(uint16_t ch, uint16_t fcode, uint16_t p0, uint32_t time = 0) {
    Rec r = dspRecord(ch, 2, 3, fcode, p0);
    for (int i = 0; i < 4; ++i) r[16 + i] = uint8_t(time >> (8 * i));
    fromDsp(r);
  }

  static void run(int times = 1) {
    for (int i = 0; i < times; ++i) dspChannelService(10);
  }
  // Runs the service until the channel is connected, answering its
  // mm_enable_rtp; what the connect sent is returned.
  static std::vector<Rec> connect(uint16_t ch) {
    run();
    std::vector<Rec> sent = takeDsp();
    answer(ch, 0x8000);
    run();
    EXPECT_EQ(DSP_CH_CONNECTED, dspCh[ch].state);
    return sent;
  }

  static std::vector<uint8_t> toneMsg(uint16_t port, uint8_t sub, uint8_t tone, uint8_t ch) {
    std::vector<uint8_t> m = cardMsg(CARD_RX_TONE, port, sub, CARD_HDR_LEN + 2);
    m[12] = tone;
    m[13] = ch;
    return m;
  }
  static std::vector<uint8_t> dtmfMsg(uint16_t port, uint8_t ch, uint8_t countByte, std::vector<uint8_t> digits,
                                      uint8_t portByte = 0xFF) {
    std::vector<uint8_t> m = cardMsg(CARD_RX_DTMF_SEND, port, 0, uint16_t(CARD_HDR_LEN + 4 + digits.size()));
    m[12] = portByte == 0xFF ? uint8_t(port) : portByte;
    m[13] = ch;
    m[14] = countByte;
    for (size_t i = 0; i < digits.size(); ++i) m[16 + i] = digits[i];
    return m;
  }
};

}  // namespace vorntest
