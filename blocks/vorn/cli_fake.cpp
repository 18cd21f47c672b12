// FAKEMSG of the debug command line: card messages as the call block would
// send them, handed straight to the services.  Slot, port, DSP channel and
// tone are checked before a message is built, so no service sees a port or
// channel outside its tables from here.
#include <cstring>

#include "card_api.h"
#include "cardmsg.h"
#include "cli.h"
#include "cli_check.h"
#include "cli_cmd.h"
#include "ipc.h"
#include "slot.h"
#include "vornsvc.h"

namespace {

// The caller ID of the fake ring (date-and-time, number, name).
constexpr char FAKE_CID_DATE[] = "12141230";
constexpr char FAKE_CID_NUMBER[] = "01098765432";
constexpr char FAKE_CID_NAME[] = "FAKE CALLER1";
// sizeof counts the terminator, hence the -1. Each text with its length byte must fit before the
// next field of the ring message: 9 bytes of the 17 from 16 to 33, 12 of the 33 up to 66, and 13
// of the 33 up to the end at 99.
static_assert(sizeof FAKE_CID_DATE - 1 == 8 && sizeof FAKE_CID_NUMBER - 1 == 11 && sizeof FAKE_CID_NAME - 1 == 12,
              "caller-ID field lengths");

constexpr uint16_t RING_MSG_LEN = 99, SHORT_MSG_LEN = 16, DIALPULSE_MSG_LEN = 30, DTMF_MSG_LEN = 32;
constexpr uint8_t NO_RING_CADENCE = 100;
constexpr uint16_t FAKE_LOOP_OPEN_MS = 2000;

// The buffer has the full message size, while len is the part the service is told about.
struct FakeMsg {
  uint8_t b[CARD_MSG_MAX];
  uint16_t len;
};

bool is(const char* token, const char* word) { return strcmp(token, word) == 0; }

// The slot must be checked beforehand, as it indexes slotBasePort here. The buffer starts zeroed,
// so callers fill in only the bytes that differ from 0. With a base port of 100, port 3 is
// addressed as 103.
FakeMsg fakeMsg(uint8_t slot, uint8_t port, uint8_t code, uint8_t sub, uint16_t len) {
  FakeMsg m{};
  m.len = len;
  msgHdrBuild(m.b, uint16_t(slotBasePort[slot] + port), len);
  m.b[CARD_OFF_DST] = CARD_TASK_VORN;
  m.b[CARD_OFF_SRC] = CARD_TASK_PELVA;
  m.b[CARD_OFF_CODE] = code;
  m.b[CARD_OFF_SUB] = sub;
  return m;
}

// Writes a length byte and then the text without its terminator: the date puts 8 at offset 16 and
// its characters at 17 to 24. Nothing is bounded here, so the caller must leave room.
void putField(uint8_t* at, const char* text) {
  size_t n = strlen(text);
  at[0] = uint8_t(n);
  memcpy(at + 1, text, n);
}

// Ring on (with caller ID) or off; noRing: the no-ring cadence.
void sendRing(uint8_t slot, uint8_t port, bool on, bool noRing) {
  // Ring off has the same length as ring on, with the ring and caller-ID bytes simply left unset.
  FakeMsg m = fakeMsg(slot, port, CARD_RX_SLI, 0, RING_MSG_LEN);
  if (on) {
    m.b[12] = 1;
    m.b[13] = noRing ? NO_RING_CADENCE : 0;
    m.b[14] = 1;
    putField(m.b + 16, FAKE_CID_DATE);
    putField(m.b + 33, FAKE_CID_NUMBER);
    putField(m.b + 66, FAKE_CID_NAME);
  }
  cliPrint("Slot %d Port %d Fake SLI Ring %s Msg Generated.", slot, port, on ? "On" : "Off");
  // The message lives in this stack frame, so its bytes are valid only until the service returns.
  SliMsgSrv(m.b, m.len);
}

void fakeRing(const CliTokens& t, bool noRing) {
  bool on = cliTokenIsOn(cliTok(t, 2));
  // ALL takes the place of the slot and rings every port of slot 0. It applies to SLIRING only; in
  // SLINORING the word would be read as a number.
  if (!noRing && is(cliTok(t, 3), "ALL")) {
    if (!cardApiIsSliCard(0)) return;
    // The 16-bit counter can reach a count of 256, where an 8-bit one would wrap to 0 and loop for
    // ever.
    for (uint16_t port = 0; port < cardApiPortCount(0); ++port) sendRing(0, uint8_t(port), on, false);
    return;
  }
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  if (!cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  sendRing(slot, port, on, noRing);
}

void fakeLoopOpen(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3);
  // The token count is tested before the checks that print, so a line of the wrong length ends
  // silently. Reading the tokens above is harmless even then, since missing ones count as 0.
  if (t.n != 4 || !cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  FakeMsg m = fakeMsg(slot, port, CARD_RX_SLI, 1, SHORT_MSG_LEN);
  // Fills bytes 14 and 15, the last two of the 16-byte message.
  cardPut16(m.b + 14, FAKE_LOOP_OPEN_MS);
  cliPrint("Slot %d Port %d Fake SLI Loop Open Msg Generated.", slot, port);
  SliMsgSrv(m.b, m.len);
}

void fakeMw(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  if (t.n != 5 || !cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  bool on = cliTokenIsOn(cliTok(t, 2));
  FakeMsg m = fakeMsg(slot, port, CARD_RX_SLI, 2, SHORT_MSG_LEN);
  m.b[12] = on ? 1 : 0;
  cliPrint("Slot %d Port %d Fake SLI MW %s Msg Generated.", slot, port, on ? "On" : "Off");
  SliMsgSrv(m.b, m.len);
}

// Slot 0 with the port on its card: the tone and DTMF services switch the
// port's time slot.
bool slotAndPort(uint8_t slot, uint8_t port) {
  if (slot >= VORN_SLOT_COUNT) {
    cliPrint("Slot %d Port %d Input error.", slot, port);
    return false;
  }
  return cliCardPortCheck(slot, port);
}

void fakeToneGen(const CliTokens& t) {
  if (t.n != 6) return;
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3), tone = cliTokByte(t, 4), dsp = cliTokByte(t, 5);
  // The port is checked against whichever card the slot holds, so tones work on line and trunk
  // ports alike. The first failing check prints and ends the command, so only one refusal appears.
  if (!slotAndPort(slot, port) || !cliToneCheck(slot, port, tone) || !cliDspCheck(slot, port, dsp)) return;
  FakeMsg m = fakeMsg(slot, port, CARD_RX_TONE, 1, SHORT_MSG_LEN);
  m.b[12] = tone;
  m.b[13] = dsp;
  cliPrint("Slot %d Port %d Fake ToneGen Msg Generated.", slot, port);
  ToneMsgSrv(m.b, m.len);
}

void fakeToneStop(const CliTokens& t) {
  if (t.n != 5) return;
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3), dsp = cliTokByte(t, 4);
  if (!slotAndPort(slot, port) || !cliDspCheck(slot, port, dsp)) return;
  // Sub code 0 stops what sub code 1 starts. The tone byte stays 0 and only the DSP channel is
  // given, in the same byte 13 as for the start.
  FakeMsg m = fakeMsg(slot, port, CARD_RX_TONE, 0, SHORT_MSG_LEN);
  m.b[13] = dsp;
  cliPrint("Slot %d Port %d Fake ToneOff Msg Generated.", slot, port);
  ToneMsgSrv(m.b, m.len);
}

void fakeDialPulse(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3);
  // No separate slot check is needed, because this one tests the slot range before it asks about
  // the card.
  if (!cliTrunkPortCheck(slot, port)) return;
  FakeMsg m = fakeMsg(slot, port, CARD_RX_DIALPULSE_SEND, 4, DIALPULSE_MSG_LEN);
  // Puts 1, 2, 3 and 4 in bytes 12 to 15; what follows up to byte 29 is left unset.
  for (uint8_t i = 0; i < 4; ++i) m.b[12 + i] = uint8_t(i + 1);
  cliPrint("Slot %d Port %d Fake Dialpulse Send Msg Generated.", slot, port);
  TrkDialpulseSendMsgSrv(m.b, m.len);
}

void fakeDtmfSend(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3), dsp = cliTokByte(t, 4);
  if (!slotAndPort(slot, port) || !cliDspCheck(slot, port, dsp)) return;
  FakeMsg m = fakeMsg(slot, port, CARD_RX_DTMF_SEND, 0, DTMF_MSG_LEN);
  m.b[13] = dsp;
  // The number of digits, which must agree with the loop below. It stores the plain values 0 to 9,
  // not characters, in bytes 16 to 25.
  m.b[14] = 10;
  for (uint8_t d = 0; d < 10; ++d) m.b[16 + d] = d;
  cliPrint("Slot %d Port %d DSP %d Fake DTMF Send Msg Generated.", slot, port, dsp);
  DtmfSendMsgSrv(m.b, m.len);
}

// ON stays silent on a slot without the trunk card; the stop names its error.
void fakeToneDet(const CliTokens& t) {
  bool on = cliTokenIsOn(cliTok(t, 2));
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4), dsp = cliTokByte(t, 5);
  // The slot range comes first here too, so the card is never asked about a slot outside the
  // board.
  if (on && (slot >= VORN_SLOT_COUNT || !cardApiIsTrunkCard(slot))) return;
  if (!cliTrunkPortCheck(slot, port) || !cliDspCheck(slot, port, dsp)) return;
  FakeMsg m = fakeMsg(slot, port, CARD_RX_TRUNK, 4, SHORT_MSG_LEN);
  m.b[12] = on ? 1 : 0;
  m.b[13] = dsp;
  cliPrint("Slot %d Port %d DSP %d Fake Tone Det %s Msg Generated.", slot, port, dsp, on ? "Start" : "Stop");
  TrkMsgSrv(m.b, m.len);
}

}  // namespace

// An unknown second word gives 0, so cliCmdProc goes on to answer with "Unknown command". A known
// one gives 1 even if its arguments were refused.
int cliCmdFake(const CliTokens& tokens) {
  if (!is(tokens.text[0], "FAKEMSG")) return 0;
  const char* sub = cliTok(tokens, 1);
  if (is(sub, "SLIRING"))
    fakeRing(tokens, false);
  else if (is(sub, "SLINORING"))
    fakeRing(tokens, true);
  else if (is(sub, "SLILOOPOPEN"))
    fakeLoopOpen(tokens);
  else if (is(sub, "SLIMW"))
    fakeMw(tokens);
  else if (is(sub, "TONEGEN"))
    fakeToneGen(tokens);
  else if (is(sub, "TONESTOP"))
    fakeToneStop(tokens);
  else if (is(sub, "DIALPULSE"))
    fakeDialPulse(tokens);
  else if (is(sub, "DTMFSEND"))
    fakeDtmfSend(tokens);
  else if (is(sub, "TONEDET"))
    fakeToneDet(tokens);
  else if (is(sub, "POWERCUT")) {
    // The one word here that needs CLI_MAINT, and the one that builds no card message through
    // fakeMsg.
    if (cliMaintCheck()) SendCfgMsgPowerCutAlarm("POWER CUT by Command");
  } else {
    return 0;
  }
  return 1;
}
