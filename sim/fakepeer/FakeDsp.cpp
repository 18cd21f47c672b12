/*
 * Plays the DSP side of a fixed-size, little-endian record exchange. An incoming record is first
 * logged, then answered according to the shared settings resultOf, muted and endDelayMs, and may
 * start a timer for the end of its tone. The script commands change those settings or send an
 * indication of their own. Whatever goes out passes through sendRecord to the DEREZ connection.
 */
#include "FakeDsp.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "FakePeer.h"
#include "FakeRecord.h"
#include "FakeScript.h"
#include "vorn/ipc.h"

namespace {

constexpr int32_t FAKE_DSP_TICK_MS = 10;
constexpr uint16_t FC_TONE_SEND = 0x8009;
constexpr uint16_t FC_TONE_END = 0x8010;

std::map<uint16_t, uint16_t> resultOf;
bool muted = false;
long endDelayMs = 100;  // negative: no end reported

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int sendRecord(const uint8_t* rec) {
  return fakeSend(fakeConnOf("DEREZ"), VORN_rqMsg_FromHOLMA, rec, uint32_t(DSP_CMD_MSG_LEN));
}

// The time is split into two words, low word first: 70000 is stored as 0x1170 and then 1.
int sendIndication(uint16_t ch, uint16_t fcode, uint16_t p0, uint32_t time) {
  uint8_t rec[DSP_CMD_MSG_LEN] = {};
  put16(rec, ch);
  rec[4] = 2;
  rec[5] = 3;
  put16(rec + 6, fcode);
  put16(rec + 14, p0);
  put16(rec + 16, uint16_t(time));
  put16(rec + 18, uint16_t(time >> 16));
  return sendRecord(rec);
}

int32_t toneEndDue(SkPTmCbInfo* info) {
  // The argument holds the channel, the first two bytes of the record that set the timer.
  if (info == nullptr || info->mArg == nullptr || info->mArgLen < 2) return 0;
  sendIndication(le16(info->mArg), FC_TONE_END, 0, 0);
  return 0;
}

void recordDecoded(const uint8_t* rec) {
  std::string words;
  uint8_t len = rec[2];
  // The length in byte 2 is 8 more than the parameter bytes: 12 gives two words, at bytes 14 and
  // 16. The second condition keeps a large length from reading past the record.
  for (int n = 0; 8 + 2 * n < len && 14 + 2 * n + 1 < int(DSP_CMD_MSG_LEN); ++n)
    words += (n ? "," : "") + std::to_string(int16_t(le16(rec + 14 + 2 * n)));
  char text[128];
  snprintf(text, sizeof text, "ch=%u cls=%u type=%u fc=0x%04X", le16(rec), rec[4], rec[5], le16(rec + 6));
  fakeRecordNote("dsp-rx", std::string(text) + " words=" + words);
}

bool readUnsigned(std::istream& in, int base, unsigned long* v) {
  std::string w;
  if (!(in >> w)) return false;
  char* end = nullptr;
  *v = strtoul(w.c_str(), &end, base);
  // The whole word must be a number: "12x" is refused, though *v has been written by then.
  return end != nullptr && *end == 0;
}

}  // namespace

void fakeOnDspRecord(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr || conn == nullptr) return;
  fakeRecordMsg("rx", msg->head, msg->body, conn->remoteEntId);
  // A record that is too short is logged but neither decoded nor answered.
  if (msg->body == nullptr || msg->head.bodyLen < DSP_CMD_MSG_LEN) return;
  uint8_t rec[DSP_CMD_MSG_LEN];
  memcpy(rec, msg->body, sizeof rec);
  recordDecoded(rec);
  // Muting also keeps a new tone end from being scheduled; one already on the timer is still sent.
  if (muted) return;
  uint16_t fcode = le16(rec + 6);
  // Any nonzero byte among 8 to 11 asks for an answer. The answer copies the first 8 bytes, which
  // hold channel, class and function code, and then overwrites the type.
  if (rec[8] | rec[9] | rec[10] | rec[11]) {
    uint8_t ans[DSP_CMD_MSG_LEN] = {};
    memcpy(ans, rec, 8);
    ans[5] = 2;
    auto it = resultOf.find(fcode);
    put16(ans + 14, it == resultOf.end() ? 0 : it->second);
    sendRecord(ans);
  }
  if (fcode == FC_TONE_SEND && le16(rec + 14) == 0 && endDelayMs >= 0) {
    int32_t ticks = int32_t((endDelayMs + FAKE_DSP_TICK_MS - 1) / FAKE_DSP_TICK_MS);
    // At least one tick, so even a delay of 0 goes through the timer and not straight out from
    // here.
    skPTmSet(fakeTimer, ticks < 1 ? 1 : ticks, 1, nullptr, rec, 2, toneEndDue, nullptr);
  }
}

bool fakeDspCommand(std::istream& in) {
  std::string what;
  if (!(in >> what)) return false;
  unsigned long ch = 0, a = 0, b = 0;
  if (what == "result") {
    if (!readUnsigned(in, 16, &a) || !readUnsigned(in, 10, &b)) return false;
    resultOf[uint16_t(a)] = uint16_t(b);
    return true;
  }
  if (what == "mute") {
    std::string v;
    if (!(in >> v) || (v != "on" && v != "off")) return false;
    muted = v == "on";
    return true;
  }
  if (what == "end") {
    std::string v;
    if (!(in >> v)) return false;
    endDelayMs = v == "none" ? -1 : atol(v.c_str());
    return true;
  }
  if (what == "event" || what == "tone") {
    if (!readUnsigned(in, 10, &ch) || !readUnsigned(in, 16, &a) || !readUnsigned(in, 10, &b)) return false;
    // False also when the send does not return 1, not just for unreadable words.
    return sendIndication(uint16_t(ch), what == "event" ? 0x8017 : 0x800D, uint16_t(a), uint32_t(b)) == 1;
  }
  if (what == "fax") {
    if (!readUnsigned(in, 10, &ch) || !readUnsigned(in, 16, &a)) return false;
    return sendIndication(uint16_t(ch), 0x8011, uint16_t(a), 0) == 1;
  }
  if (what == "cid") {
    std::vector<uint8_t> bytes;
    if (!readUnsigned(in, 10, &ch) || !readUnsigned(in, 10, &a) || !fakeHexArgs(in, &bytes) ||
        bytes.size() > DSP_CMD_MSG_LEN - 16)
      return false;
    uint8_t rec[DSP_CMD_MSG_LEN] = {};
    put16(rec, uint16_t(ch));
    rec[4] = 2;
    rec[5] = 3;
    put16(rec + 6, 0x80AD);
    put16(rec + 14, uint16_t(a));
    memcpy(rec + 16, bytes.data(), bytes.size());
    return sendRecord(rec) == 1;
  }
  return false;
}
