/*
 * Plays the two blocks that talk to ETEPH: it turns script commands and incoming start messages
 * into card messages, built as hex text and handed to the relay by fakeToTeph. A start message
 * that reaches fakeWirlOnCard sets a timer, and fakeAnswerNow then sends both parameter bodies.
 * The answer mode, the delay and the RTP base are file-wide state that the wirl commands change
 * and later answers read. The cfgq command is the exception to the relay path: it puts the same
 * bodies, reordered, on a System V message queue.
 */
#include "FakeCall.h"

#include <sys/msg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "FakePeer.h"
#include "FakeRecord.h"
#include "FakeScript.h"
#include "cm/CmCardMsg.h"

namespace {

constexpr uint8_t TEPH_TASK = 0x31;
constexpr uint8_t CFG_QEV_START = 0x20;
constexpr int32_t FAKE_TICK_MS = 10;
constexpr long FAKE_CFGQ_KEY = 780806;

enum class Answer { EACH, ONCE, NEVER };
Answer fakeAnswer = Answer::EACH;
int fakeAnswerMs = 100;
// Set by an answer in any mode and not reset when the mode changes, so ONCE also counts an answer
// given before it was chosen.
bool fakeAnswered = false;
// Set by "wirl rtpbase"; until then the unit's base (KVR_UNIT_RTP_BASE,
// which the run command sets so that units side by side keep apart).
long fakeRtpBase = 0;

// Returns 0 for null, empty or non-numeric text, trailing characters ("30000x") and ports outside
// 10000..60000, so callers can use 0 as "no port".
long fakeRtpPortOf(const char* text) {
  char* end = nullptr;
  long port = text != nullptr ? strtol(text, &end, 10) : 0;
  return end != text && *end == '\0' && port >= 10000 && port <= 60000 ? port : 0;
}

uint16_t fakeRtpBaseNow() {
  if (fakeRtpBase != 0) return uint16_t(fakeRtpBase);
  long unit = fakeRtpPortOf(getenv("KVR_UNIT_RTP_BASE"));
  return uint16_t(unit != 0 ? unit : 30000);
}

std::string fakeCardHex(uint8_t src, uint8_t code, uint8_t sub, uint8_t ch, const std::string& body) {
  uint16_t len = uint16_t(CARD_HDR_LEN + body.size());
  // The length counts the header as well as the body and goes high byte first. The channel is byte
  // 3; destination, source, code and sub-code are bytes 8 to 11.
  uint8_t head[CARD_HDR_LEN] = {CARD_MSG_FLAG, CARD_SYS_FLAG, 0, ch, uint8_t(len >> 8), uint8_t(len), 0, 0,
                                TEPH_TASK, src, code, sub};
  return fakeHex(head, sizeof head) + fakeHex(body.data(), body.size());
}

// To ETEPH through the relay, as the named block sends it.
bool fakeToTeph(const char* from, uint8_t src, uint8_t code, uint8_t sub, uint8_t ch, const std::string& body) {
  return fakeCommand(std::string("card ") + from + ">ETEPH " + fakeCardHex(src, code, sub, ch, body));
}

// Serves both as timer callback and as a direct call, hence the unused argument. The bodies are
// built here, not when the start message came, so an rtpbase command given during the delay still
// takes effect.
int32_t fakeAnswerNow(SkPTmCbInfo*) {
  fakeToTeph("WIRL", CARD_TASK_WIRL, 16, 0, 0, fakeWirlDspPara());
  fakeToTeph("WIRL", CARD_TASK_WIRL, 19, 0, 0, fakeWirlTonePara());
  return 0;
}

// False means the words were not understood. A queue that cannot be opened or written to is noted
// as cfgq-fail and still returns true.
bool fakeCfgq(std::istream& in) {
  std::string which;
  long key = FAKE_CFGQ_KEY;
  if (!(in >> which) || (which != "dsp" && which != "tone")) return false;
  in >> key;
  std::string card = which == "dsp" ? fakeWirlDspPara() : fakeWirlTonePara();
  // The download form carries 16-bit values little-endian, and its
  // fxoDtmfTime one byte later than the card body.
  std::string data = card;
  if (which == "dsp") {
    // The 600 ms at card bytes 5 and 6 (02 58) become 58 02 at bytes 6 and 7, with byte 5 cleared.
    // The line below swaps the two port fields in place.
    data[5] = 0, data[6] = card[6], data[7] = card[5];
    data[8] = card[9], data[9] = card[8], data[10] = card[11], data[11] = card[10];
  } else {
    // Every value of the tone body is 16 bits wide, so swapping each pair converts it all: 350
    // goes from 01 5E to 5E 01.
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  }
  struct {
    long type;
    // An 8-byte head and room for the larger body, the tone table of 12 x 8 x 2 = 192 bytes. The
    // size given to msgsnd leaves out the leading long, as that call requires.
    uint8_t rec[8 + 192];
  } msg = {1, {2, 0, 0, uint8_t(which == "dsp" ? 1 : 4)}};
  memcpy(msg.rec + 8, data.data(), data.size());
  // Without IPC_CREAT this only finds a queue that already exists, and IPC_NOWAIT makes a full
  // queue fail at once instead of blocking the peer.
  int qid = msgget(key_t(key), 0);
  if (qid < 0 || msgsnd(qid, &msg, 8 + data.size(), IPC_NOWAIT) != 0) {
    fakeRecordNote("cfgq-fail", which);
    return true;
  }
  fakeRecordNote("cfgq", which);
  return true;
}

}  // namespace

std::string fakeWirlDspPara() {
  // Country 1, A-law, pass-through fax, RFC 2833, 600 ms, ports 30000,
  // codec G.711 A-law, 20/20/30 ms, EC on, gains 32, jitter 30..150.
  uint8_t b[32] = {0, 1, 0, 1, 1, 0x02, 0x58, 0, 0x75, 0x30, 0x75, 0x30, 2, 20, 20, 30,
                   1, 0, 32, 64, 0, 0, 32, 32, 30, 150, 1, 250, 1, 3, 5, 0};
  const uint16_t base = fakeRtpBaseNow();
  // High byte first, as in the card body: a base of 31000 is stored as 79 18.
  b[8] = uint8_t(base >> 8);
  b[9] = uint8_t(base);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string fakeWirlTonePara() {
  const uint16_t tones[12][8] = {
      {350, 440, 1000, 250, 1000, 250, 0, 0}, {480, 620, 500, 500, 500, 500, 0, 0},
      {480, 620, 250, 250, 250, 250, 0, 0},   {350, 440, 100, 100, 100, 100, 0, 0},
      {350, 620, 1000, 250, 1000, 250, 0, 0}, {350, 440, 1000, 2000, 1000, 2000, 0, 0},
      {440, 480, 1000, 3000, 1000, 3000, 0, 0}, {350, 440, 50, 550, 50, 50, 0, 0},
      {400, 400, 250, 250, 250, 250, 0, 0},   {400, 400, 250, 200, 0, 0, 0, 0},
      {350, 440, 500, 100, 0, 0, 0, 0},       {350, 440, 300, 100, 300, 300, 0, 0}};
  std::string b;
  for (const auto& t : tones)
    for (uint16_t v : t) b += std::string{char(v >> 8), char(v & 0xFF)};
  return b;
}

void fakeWirlOnCard(const uint8_t* card, uint32_t len) {
  // The length is tested first, so the source and code bytes are read only from a complete header.
  if (len < CARD_HDR_LEN || card[CARD_OFF_SRC] != TEPH_TASK || card[CARD_OFF_CODE] != CFG_QEV_START) return;
  if (fakeAnswer == Answer::NEVER || (fakeAnswer == Answer::ONCE && fakeAnswered)) {
    fakeRecordNote("start-unanswered", "");
    return;
  }
  fakeAnswered = true;
  // Rounds up to whole ticks: 100 ms gives 10, 105 ms gives 11. A delay of 0 gives no tick, and
  // the answer then goes out directly, as it also does when the timer cannot be set.
  int32_t ticks = (fakeAnswerMs + FAKE_TICK_MS - 1) / FAKE_TICK_MS;
  if (ticks < 1 || skPTmSet(fakeTimer, ticks, 1, nullptr, nullptr, 0, fakeAnswerNow, nullptr) == 0)
    fakeAnswerNow(nullptr);
}

bool fakeWirlCommand(std::istream& in) {
  std::string what;
  if (!(in >> what)) return false;
  if (what == "answer") {
    std::string mode;
    if (!(in >> mode)) return false;
    if (mode == "each")
      fakeAnswer = Answer::EACH;
    else if (mode == "once")
      fakeAnswer = Answer::ONCE;
    else if (mode == "never")
      fakeAnswer = Answer::NEVER;
    else
      return false;
    int ms = 0;
    // Without a number the delay set earlier stays in force; a negative one counts as 0.
    if (in >> ms) fakeAnswerMs = ms < 0 ? 0 : ms;
    return true;
  }
  if (what == "rtpbase") {
    std::string word;
    if (!(in >> word) || fakeRtpPortOf(word.c_str()) == 0) return false;
    fakeRtpBase = fakeRtpPortOf(word.c_str());
    return true;
  }
  if (what == "alive") return fakeToTeph("WIRL", CARD_TASK_WIRL, 17, 0, 0, "");
  if (what == "clear") return fakeToTeph("WIRL", CARD_TASK_WIRL, 22, 0, 0, "");
  if (what == "cfgq") return fakeCfgq(in);
  return false;
}

bool fakePelvaCommand(std::istream& in) {
  std::string what;
  if (!(in >> what)) return false;
  if (what == "mgcp") {
    int sub = 0, ch = 0, media = 0, rtp = 40000, mode = 3;
    if (!(in >> sub >> ch) || sub < 1 || sub > 5 || ch < 0 || ch > 63) return false;
    // Each optional word is read on its own: a failed read would zero it.
    int word = 0;
    if (in >> word) {
      media = word;
      if (in >> word) rtp = word;
      if (in >> word) mode = word;
    }
    // The limit is 65534 because the next port, rtp + 1, must also fit in 16 bits.
    if (rtp < 1 || rtp > 65534 || mode < 0 || mode > 255) return false;
    std::string body(114, '\0');
    const uint8_t head[4] = {127, 0, 0, 1};
    memcpy(&body[0], head, 4);
    const uint8_t mid[16] = {uint8_t(rtp >> 8), uint8_t(rtp), uint8_t((rtp + 1) >> 8), uint8_t(rtp + 1), 2,
                             uint8_t(media), uint8_t(mode), 20, 0, 32, 32, 0, 1, 1, 0, 101};
    memcpy(&body[16], mid, sizeof mid);
    // Media type 0 sends only the 32 bytes filled above; any other type sends all 114, the rest
    // zero.
    if (media == 0) body.resize(32);
    return fakeToTeph("PELVA", CARD_TASK_PELVA, 18, uint8_t(sub), uint8_t(ch), body);
  }
  if (what == "tone") {
    int sub = 0, ch = 0, tone = 0;
    if (!(in >> sub >> ch >> tone) || sub < 0 || sub > 1 || ch < 0 || ch > 63) return false;
    std::string body{char(tone), 0, 1};
    return fakeToTeph("PELVA", CARD_TASK_PELVA, 20, uint8_t(sub), uint8_t(ch), body);
  }
  if (what == "dtmf") {
    int ch = 0;
    std::string list;
    if (!(in >> ch >> list) || ch < 0 || ch > 63) return false;
    std::string digits;
    std::istringstream each(list);
    // Empty items are skipped, so "1,,2" gives two digits. The body is a zero byte, the count,
    // then the codes: "1,2,3" becomes 0 3 1 2 3.
    for (std::string d; std::getline(each, d, ',');)
      if (!d.empty()) digits.push_back(char(atoi(d.c_str())));
    std::string body = std::string{0, char(digits.size())} + digits;
    return fakeToTeph("PELVA", CARD_TASK_PELVA, 21, 0, uint8_t(ch), body);
  }
  return false;
}
