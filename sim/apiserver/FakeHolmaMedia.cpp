// The media side of the fake API server's channels: SRTP contexts, RTCP
// reports and the end of tone and digit generation, driven by the commands
// the media-gateway block sends.
#include <openssl/crypto.h>

#include <cstring>

#include "FakeHolma.h"

namespace {

constexpr uint16_t FC_CHANNEL = 0x8000;
constexpr uint16_t FC_GENERATE = 0x8009;
constexpr uint16_t FC_GEN_COMPLETE = 0x8010;
constexpr uint16_t FC_TONE_STOP = 0x8014;
constexpr uint16_t FC_RTCP_CONTROL = 0x80A0;
constexpr uint16_t FC_RTCP_SR_IND = 0x80A5;
constexpr uint16_t FC_RTCP_PERIOD = 0x80AC;
constexpr uint16_t FC_SRTP_OPTION = 0x8200;
constexpr uint16_t FC_SRTP_KEY = 0x8201;
constexpr uint16_t FC_IP_HEADER = 0x9000;
constexpr uint16_t RTCP_ON = 0x04BF;
constexpr uint16_t STREAM_RTCP = 0x0101;
constexpr int KEY_WORD = 13;  // record byte 38
constexpr int KEY_RECORD_LONG = 92;  // the length of a key record with a 24-byte key
constexpr int GEN_FIRST_SEGMENT = 9;
constexpr int GEN_SEGMENT_WORDS = 8;

// The bytes of little-endian parameter words from word `first` on.
void wordsToBytes(const DspCmdMsg& r, int first, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    uint16_t w = r.ausParam[first + i / 2];
    // Low byte first whatever the host's order: word 0x3412 gives 0x12, then 0x34.
    out[i] = uint8_t(i % 2 == 0 ? w : w >> 8);
  }
}

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Start and stop must build the same key, or cancel would miss the timer; channel 5 gives
// 0x100000005.
uint64_t genKey(uint16_t chn) { return (uint64_t(1) << 32) | chn; }

}  // namespace

FakeRtcp& FakeHolma::rtcp() {
  std::lock_guard<std::mutex> lock(lazyMutex_);
  if (!rtcp_) rtcp_.reset(new FakeRtcp(&FakeHolma::rtcpReport, this));
  return *rtcp_;
}

FakeTimers& FakeHolma::timers() {
  std::lock_guard<std::mutex> lock(lazyMutex_);
  if (!timers_) timers_.reset(new FakeTimers);
  return *timers_;
}

// The scale is read when a command is served, so a period or tone already started keeps the old
// one. Zero or less becomes 1.
void FakeHolma::setTimeScale(int msPerSecond) { timeScaleMs_ = msPerSecond > 0 ? msPerSecond : 1; }

// send() may wait on a full response queue, so holding srtpMutex_ across this call would stall the
// SRTP of every channel.
void FakeHolma::indicate(uint16_t chn, uint16_t fcode, uint16_t p1, uint16_t p2) {
  DspCmdMsg ind;
  memset(&ind, 0, sizeof ind);
  ind.chnId = chn;
  ind.cmdCls = 2;
  ind.cmdType = 3;
  ind.usFCode = fcode;
  ind.length = 52;
  ind.ausParam[1] = p1;
  ind.ausParam[2] = p2;
  send(ind);
}

void FakeHolma::rtcpReport(void* user, uint16_t chn) {
  static_cast<FakeHolma*>(user)->indicate(chn, FC_RTCP_SR_IND, 0, 0);
}

void FakeHolma::mediaCommand(const DspCmdMsg& cmd) {
  // The SRTP handlers index the per-channel arrays with chnId unchecked, so this test is what
  // keeps them in bounds.
  if (cmd.cmdCls != 2 || cmd.chnId >= FAKE_RTCP_CHANNELS) return;
  switch (cmd.usFCode) {
    case FC_SRTP_OPTION: srtpOption(cmd); break;
    case FC_SRTP_KEY: srtpKey(cmd); break;
    case FC_IP_HEADER:
    case FC_RTCP_CONTROL:
    case FC_RTCP_PERIOD:
    case FC_CHANNEL: rtcpCommand(cmd); break;
    case FC_GENERATE:
    case FC_TONE_STOP: generation(cmd); break;
    default: break;
  }
}

// Word 1 holds the apply flag in bit 15, the direction in bits 10 and 11 and the suite choice in
// bits 1 to 6. So 0x8032 with word 2 equal to 5 applies suite 3 to direction 0, and 0x0800 ends
// both directions. Direction 3 changes nothing. Repeating the suite already keyed leaves its key
// in use.
void FakeHolma::srtpOption(const DspCmdMsg& cmd) {
  uint16_t word = cmd.ausParam[1];
  int dir = (word >> 10) & 0x3;
  bool apply = (word & 0x8000) != 0;
  uint8_t suite = (word & 0x7E) == 0x32 ? (cmd.ausParam[2] == 5 ? 3 : 2) : 1;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  for (int d = 0; d < 2; ++d) {
    if (dir != d && dir != 2) continue;  // 2 (the connection delete) ends both
    srtpSuite_[cmd.chnId][d] = apply ? suite : 0;
    // Keys of another suite (or none applied) protect nothing any more.
    if (!apply || srtp_[cmd.chnId][d].suite() != suite) srtp_[cmd.chnId][d].clear();
  }
}

void FakeHolma::srtpKey(const DspCmdMsg& cmd) {
  // Unlike the option's direction this one is not masked: 1024 gives 1, while 2048 and up return
  // without being counted as unused.
  int dir = cmd.ausParam[1] / 1024;
  if (dir > 1) return;
  uint8_t material[FAKE_SRTP_KEY_LEN_MAX + FAKE_SRTP_SALT_LEN];
  int keyLen = cmd.length >= KEY_RECORD_LONG ? FAKE_SRTP_KEY_LEN_MAX : FAKE_SRTP_KEY_LEN;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  uint8_t suite = srtpSuite_[cmd.chnId][dir];
  FakeSrtpContext& c = srtp_[cmd.chnId][dir];
  // A DSP takes keys only for a direction whose option applies SRTP, and
  // only in the length of that option's suite: anything else is not used.
  int wanted = suite == 3 ? FAKE_SRTP_KEY_LEN_MAX : FAKE_SRTP_KEY_LEN;
  // The option must come before its key. A refused key also clears the one in use, so packets then
  // pass unchanged until a fitting key arrives.
  if (suite == 0 || keyLen != wanted) {
    c.clear();
    ++srtpUnused_[cmd.chnId][dir];
    return;
  }
  // The salt follows the key directly, so its place moves with the key length: a 24-byte key fills
  // words 13 to 24 and the salt starts at word 25.
  wordsToBytes(cmd, KEY_WORD, material, keyLen + FAKE_SRTP_SALT_LEN);
  c.setKey(suite, material);
  OPENSSL_cleanse(material, sizeof material);
}

int FakeHolma::srtpSend(uint16_t chn, uint8_t* pkt, size_t len, size_t cap, size_t* outLen) {
  if (chn >= FAKE_RTCP_CHANNELS) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  FakeSrtpContext& c = srtp_[chn][FAKE_SRTP_SEND];
  if (!c.active()) {
    *outLen = len;
    return 1;
  }
  if (c.protect(pkt, len, cap, outLen)) return 1;
  ++srtpFail_[chn][FAKE_SRTP_SEND];
  return 0;
}

int FakeHolma::srtpReceive(uint16_t chn, uint8_t* pkt, size_t len, size_t* outLen) {
  if (chn >= FAKE_RTCP_CHANNELS) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  FakeSrtpContext& c = srtp_[chn][FAKE_SRTP_RECEIVE];
  if (!c.active()) {
    *outLen = len;
    return 1;
  }
  // unprotect() fails for a replay and for a bad packet alike; the count before and after tells
  // them apart, and the lock keeps other packets from moving it in between.
  uint32_t replays = c.replayed();
  if (c.unprotect(pkt, len, outLen)) return 1;
  if (c.replayed() == replays) ++srtpFail_[chn][FAKE_SRTP_RECEIVE];  // a replay has its own count
  return 0;
}

int FakeHolma::srtpActive(uint16_t chn, int dir) {
  if (chn >= FAKE_RTCP_CHANNELS || dir < 0 || dir > 1) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  return srtp_[chn][dir].active();
}

uint32_t FakeHolma::srtpFailures(uint16_t chn, int dir) {
  if (chn >= FAKE_RTCP_CHANNELS || dir < 0 || dir > 1) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  return srtpFail_[chn][dir];
}

uint32_t FakeHolma::srtpReplays(uint16_t chn) {
  if (chn >= FAKE_RTCP_CHANNELS) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  return srtp_[chn][FAKE_SRTP_RECEIVE].replayed();
}

// Gives the suite of the keyed context, not srtpSuite_, which the option sets before its key
// arrives.
int FakeHolma::srtpSuite(uint16_t chn, int dir) {
  if (chn >= FAKE_RTCP_CHANNELS || dir < 0 || dir > 1) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  return srtp_[chn][dir].suite();
}

uint32_t FakeHolma::srtpKeysUnused(uint16_t chn, int dir) {
  if (chn >= FAKE_RTCP_CHANNELS || dir < 0 || dir > 1) return 0;
  std::lock_guard<std::mutex> lock(srtpMutex_);
  return srtpUnused_[chn][dir];
}

int FakeHolma::mediaSend(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t cap, size_t* outLen) {
  return static_cast<FakeHolma*>(user)->srtpSend(chn, pkt, len, cap, outLen);
}

int FakeHolma::mediaReceive(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t* outLen) {
  return static_cast<FakeHolma*>(user)->srtpReceive(chn, pkt, len, outLen);
}

uint32_t FakeHolma::rtcpSent(uint16_t chn) { return rtcp().sent(chn); }
uint32_t FakeHolma::rtcpReceived(uint16_t chn) { return rtcp().received(chn); }

void FakeHolma::rtcpCommand(const DspCmdMsg& cmd) {
  switch (cmd.usFCode) {
    case FC_IP_HEADER: {
      if (cmd.ausParam[1] != STREAM_RTCP) return;
      // An IPv4 header without options (20 bytes) and a UDP header (8), from words 2 to 15: source
      // address at byte 12, destination at 16, ports at 20 and 22.
      uint8_t h[28];
      wordsToBytes(cmd, 2, h, sizeof h);
      rtcp().setStream(cmd.chnId, be32(h + 12), be16(h + 20), be32(h + 16), be16(h + 22));
      break;
    }
    case FC_RTCP_CONTROL: rtcp().enable(cmd.chnId, cmd.ausParam[1] == RTCP_ON); break;
    // Seconds times milliseconds per second: 5 gives 5000 ms at the default scale and 500 ms at a
    // scale of 100.
    case FC_RTCP_PERIOD: rtcp().setPeriodMs(cmd.chnId, int(cmd.ausParam[1]) * timeScaleMs_.load()); break;
    case FC_CHANNEL:
      if (cmd.ausParam[1] == 0) rtcp().enable(cmd.chnId, 0);  // the channel's media stops
      break;
    default: break;
  }
}

void FakeHolma::generation(const DspCmdMsg& cmd) {
  uint16_t chn = cmd.chnId;
  if (cmd.usFCode == FC_TONE_STOP) {
    // A stop that finds no timer to cancel raises nothing. Word 1 is 1 for a stopped generation
    // and 0 for one that played out.
    if (timers().cancel(genKey(chn))) indicate(chn, FC_GEN_COMPLETE, 1, 0);
    return;
  }
  // 24 bytes are counted before the segments and 16 for each: length 56 gives 2, and a part
  // segment is left out.
  int segments = cmd.length > 24 ? (cmd.length - 24) / (2 * GEN_SEGMENT_WORDS) : 0;
  if (segments == 0) return;  // nothing to play, nothing ends
  int64_t ms = 0;
  for (int k = 0; k < segments; ++k) {
    const uint16_t* w = &cmd.ausParam[GEN_FIRST_SEGMENT + GEN_SEGMENT_WORDS * k];
    ms += int64_t(w[4]) + w[5];
  }
  // Two segments of 200 + 100 make 600 ms, or 60 ms at a scale of 100.
  ms = ms * timeScaleMs_.load() / 1000;
  // A cadence that repeats plays until it is stopped.
  bool repeats = cmd.ausParam[1] != 0;
  if (repeats) {
    // The day-long timer does nothing when it fires; it is there so that a tone stop finds
    // something to cancel and reports the end.
    timers().arm(genKey(chn), 24 * 3600 * 1000, [] {});
    return;
  }
  timers().arm(genKey(chn), int(ms), [this, chn] { indicate(chn, FC_GEN_COMPLETE, 0, 0); });
}
