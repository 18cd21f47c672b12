// Every path that switches a DSP channel's time slot onto a port (TONE,
// DTMF_SEND, trunk detection and the debug line's fake messages) takes the
// channels the switch can address and refuses the rest, leaving the switch
// and the channel's requests as they were.
#include <functional>
#include <string>

#include "VornChip.h"
#include "vorn/cardmsg.h"
#include "vorn/cli_srv.h"
#include "vorn/dsp_service.h"
#include "vorn/slot.h"
#include "vorn/trk.h"
#include "vorn/trk_core.h"
#include "vorn/tsw.h"
#include "vorn/vornsvc.h"

using namespace vorntest;

namespace {

// Sends the same request through seven entry points for channels on both sides of the switch limit
// and compares the state before and after. Card messages go straight to their handlers and the
// fake ones go through the command line parser, but all end in the same switch registers and dspCh
// request flags. Each round first rebuilds that shared state and connects the port to another
// slot, then takes a snapshot, sends the request and compares. The order matters, since the
// snapshot must already hold the earlier call.
constexpr uint16_t SLOT_LIMIT_PORT = 1;

// The length in the header covers header and body together, so the body has to be complete when
// this is called.
std::vector<uint8_t> slotLimitMsg(uint8_t code, uint8_t sub, std::vector<uint8_t> body) {
  std::vector<uint8_t> m(CARD_HDR_LEN, 0);
  msgHdrBuild(m.data(), SLOT_LIMIT_PORT, uint16_t(CARD_HDR_LEN + body.size()));
  m[CARD_OFF_CODE] = code;
  m[CARD_OFF_SUB] = sub;
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The parser takes a writable character pointer, so it gets a copy and not the caller's constant
// string.
void slotLimitCli(const std::string& line) {
  std::string buf = line;
  cliCmdProc(&buf[0]);
}

// Reads one register for each time slot from the chip itself, so a change to any slot shows, not
// only one to the port under test.
std::vector<uint8_t> switchRegisters() {
  std::vector<uint8_t> regs;
  for (int t = 0; t < TSW_SLOT_COUNT; ++t) regs.push_back(uint8_t(vaMemRead(TSW_REG_BASE + uint32_t(t))));
  return regs;
}

// The range check comes first because a channel past the table has no record to read.
bool anyRequest(uint8_t ch) {
  if (ch >= DSP_CH_COUNT) return false;
  const DspChRec& r = dspCh[ch];
  return r.toneGenReq || r.dtmfSendReq || r.toneDetReq || r.cidDetReq;
}

class VornDspSlotLimit : public VornChip {
 protected:
  // The channel records are cleared before the service is initialised, so it starts with no
  // request pending.
  void SetUp() override {
    VornChip::SetUp();
    memset(dspCh, 0, sizeof dspCh);
    dspServiceInit();
    memset(trkPort, 0, sizeof trkPort);
    portCount = 40;
  }
  void TearDown() override {
    // slotRec and dspCh are globals that outlive the fixture, so the card type set by the last
    // path must not reach other tests.
    slotRec[0] = SlotRec{};
    memset(dspCh, 0, sizeof dspCh);
    VornChip::TearDown();
  }
};

}  // namespace

TEST_F(VornDspSlotLimit, EveryPathTakesTheAddressableChannelsOnly) {
  struct Path {
    const char* what;
    uint8_t cardType;
    std::function<void(uint8_t ch)> send;
    std::string refusedLog;  // %d: the channel; empty: the refusal is on the debug line
  } paths[] = {
      {"TONE start", CARD_TYPE_40SLI,
       [](uint8_t ch) {
         std::vector<uint8_t> m = slotLimitMsg(CARD_RX_TONE, 1, {2, ch});
         ToneMsgSrv(m.data(), uint16_t(m.size()));
       },
       "[ToneMsgSrv] DSP channel %d out of range: dropped"},
      {"DTMF_SEND", CARD_TYPE_40SLI,
       [](uint8_t ch) {
         // The body is port, channel, digit count, a zero byte and the digit: one digit, 5.
         std::vector<uint8_t> m = slotLimitMsg(CARD_RX_DTMF_SEND, 0, {SLOT_LIMIT_PORT, ch, 1, 0, 5});
         DtmfSendMsgSrv(m.data(), uint16_t(m.size()));
       },
       "[DtmfSendMsgSrv] DSP channel %d out of range: dropped"},
      {"trunk tone detection", CARD_TYPE_4TRK,
       [](uint8_t ch) {
         std::vector<uint8_t> m = slotLimitMsg(CARD_RX_TRUNK, 4, {1, ch});
         TrkMsgSrv(m.data(), uint16_t(m.size()));
       },
       "[TrkMsgSrv] Slot 0 Port 1 DSP channel %d out of range: dropped"},
      {"trunk caller-ID detection", CARD_TYPE_4TRK,
       [](uint8_t ch) {
         std::vector<uint8_t> m = slotLimitMsg(CARD_RX_TRUNK, 5, {1, ch});
         TrkMsgSrv(m.data(), uint16_t(m.size()));
       },
       "[TrkMsgSrv] Slot 0 Port 1 DSP channel %d out of range: dropped"},
      {"fake TONEGEN", CARD_TYPE_40SLI,
       [](uint8_t ch) { slotLimitCli("FAKEMSG TONEGEN 0 1 2 " + std::to_string(ch)); }, ""},
      {"fake DTMFSEND", CARD_TYPE_40SLI,
       [](uint8_t ch) { slotLimitCli("FAKEMSG DTMFSEND 0 1 " + std::to_string(ch)); }, ""},
      {"fake TONEDET", CARD_TYPE_4TRK,
       [](uint8_t ch) { slotLimitCli("FAKEMSG TONEDET ON 0 1 " + std::to_string(ch)); }, ""},
  };
  for (const Path& p : paths) {
    // 63 is the last channel below the limit, 64 the first above it, and 81 lies well past it.
    for (uint8_t ch : {uint8_t(63), uint8_t(64), uint8_t(81)}) {
      SCOPED_TRACE(std::string(p.what) + " channel " + std::to_string(ch));
      // Without this, a request accepted for channel 63 by the path before would satisfy the check
      // for this one.
      memset(dspCh, 0, sizeof dspCh);
      slotRec[0].cardType = p.cardType;
      tswInit();
      uint8_t portTs = cardApiPortTimeSlot(0, SLOT_LIMIT_PORT);
      // With a call in place, a refused request that cut the port off would show as well as one
      // that switched it over.
      TSWConnect(portTs, 0x10);  // the port's call before the request
      std::vector<uint8_t> before = switchRegisters();
      log_.clear();
      cliLines.clear();
      p.send(ch);
      if (ch < TSW_DSP_CHANNELS) {
        // An accepted request must do both: switch the slot and leave a request for the service to
        // carry out.
        EXPECT_NE(before, switchRegisters());
        EXPECT_TRUE(anyRequest(ch));
        continue;
      }
      EXPECT_EQ(before, switchRegisters());
      EXPECT_FALSE(anyRequest(ch));
      // The fake commands answer on the debug line with a text that names slot and port but not
      // the channel, so it is the same for 64 and 81.
      if (p.refusedLog.empty()) {
        EXPECT_TRUE(cliHas("Slot 0 Port 1 Input error.")) << testing::PrintToString(cliLines);
      } else {
        char line[128];
        snprintf(line, sizeof line, p.refusedLog.c_str(), ch);
        EXPECT_TRUE(log_.hasLineEndingWith(line)) << log_.text();
      }
    }
  }
}
