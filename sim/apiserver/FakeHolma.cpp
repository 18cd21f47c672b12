/*
 * Plays the device at the far end of a command queue and an answer queue. run() takes records from
 * the command queue and hands each to serve(), which applies the fail, drop, hold and delay rules,
 * updates the models of the registered client and the created channels, records the command and
 * answers through send(). Answers go to the answer queue or, when switched, to a delivery
 * function. Rules are set by direct calls or by script lines, also while run() is serving, so
 * mutex_ guards them along with the models and records. send() takes mutex_ itself and must be
 * called without it. open() has to succeed before run(), and stop() ends it.
 */
#include "FakeHolma.h"

#include <arpa/inet.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "adapt/os_queue.h"
#include "gen/GenRecordFile.h"
#include "dspctrl/dsp_api.h"

namespace {

// Steady clock time: only differences between two values mean anything, not the time of day.
int64_t fakeNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Base 0 lets a script write 16, 0x10 or 020 for the same number. The whole word must be a number,
// so "12x" is refused, and the word is used up either way.
bool fakeNumber(std::istringstream& in, unsigned long* out) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  *out = strtoul(word.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// Channel in the upper half, function code in the lower: channel 5 with code 0x0010 gives
// 0x00050010, so no two pairs share a key.
uint32_t fakeChanKey(uint16_t chn, uint16_t fcode) { return (uint32_t(chn) << 16) | fcode; }

constexpr uint16_t FAKE_FC_IP_ADDRESS = 0x0303;
constexpr uint16_t FAKE_CLIENT_STILL_REGISTERED = 0x0B04;
constexpr int FAKE_DEVICE_CHANNELS = 64;

}  // namespace

FakeHolma::FakeHolma(int cmdKey, int rspKey, const std::string& recordPath)
    : cmdKey_(cmdKey), rspKey_(rspKey), recordPath_(recordPath) {
  media_.setSrtpHooks(&FakeHolma::mediaSend, &FakeHolma::mediaReceive, this);
}

FakeHolma::~FakeHolma() {
  // The media threads send through the queues and use the SRTP contexts:
  // they end first.
  media_.stopAll();
  rtcp_.reset();
  timers_.reset();
  // Only a queue that this object created is removed; one that was already there is left to its
  // owner.
  if (createdCmd_) msgctl(cmdId_, IPC_RMID, nullptr);
  if (createdRsp_) msgctl(rspId_, IPC_RMID, nullptr);
}

// Returns 0 with the reason in error_. If the second queue fails, the first stays open until the
// destructor, which removes it if it was created here.
int FakeHolma::open() {
  char why[OAL_WHY_SIZE];
  cmdId_ = oalQueueOpenShared(key_t(cmdKey_), &createdCmd_, why);
  if (cmdId_ < 0) {
    error_ = why;
    return 0;
  }
  rspId_ = oalQueueOpenShared(key_t(rspKey_), &createdRsp_, why);
  if (rspId_ < 0) {
    error_ = why;
    return 0;
  }
  if (!recordPath_.empty()) {
    // The record is appended to across starts: each begins with this line.
    std::string line = "{\"ms\":" + std::to_string(fakeNowMs()) +
                       ",\"event\":\"new-start\",\"text\":\"FAKEHOLMA started, pid " + std::to_string(getpid()) +
                       "\"}\n";
    genRecordAppend(recordPath_.c_str(), line.data(), line.size());
  }
  return 1;
}

// Builds the answer from the command alone and changes no state, so serve() can make it at once or
// keep it for later.
DspCmdMsg FakeHolma::answerFor(const DspCmdMsg& cmd, uint16_t result) {
  DspCmdMsg a;
  memset(&a, 0, sizeof a);
  a.chnId = cmd.chnId;
  a.cmdCls = cmd.cmdCls;
  a.cmdType = cmd.cmdType;
  a.usFCode = cmd.usFCode;
  // The length counts 8 bytes ahead of the parameters plus 2 for each word from ausParam[1] on: 10
  // means one word, the result.
  a.length = 10;
  if (cmd.cmdCls == 2 || cmd.cmdCls == 6) a.cmdType = cmd.cmdType == 1 ? 4 : 2;  // query answer : response
  if (cmd.cmdCls == 0xC1 || cmd.cmdCls == 0xC2) a.cmdType = 0x79;
  // A device-class command sent on a voice channel (the time-slot mode)
  // is answered as a channel response, the kind the block's reader wakes on.
  if (cmd.cmdCls == 6 && cmd.chnId != DSP_SUPVSR_CHNL) a.cmdCls = 2;
  a.ausParam[1] = result;
  if (cmd.chnId == DSP_SUPVSR_CHNL && cmd.cmdCls == 6 && cmd.usFCode == 0x0010) {
    a.ausParam[2] = cmd.ausParam[2];  // the channel asked for, on its own time slot
    a.ausParam[3] = cmd.ausParam[2];
    // Three words now: the result and the channel twice, 8 + 3 * 2.
    a.length = 14;
  }
  if (cmd.chnId == DSP_SUPVSR_CHNL && cmd.cmdCls == 6 && cmd.usFCode == 0x0011) a.ausParam[2] = cmd.ausParam[1];
  return a;
}

// Returns 1 when the command is for a channel that does not exist, and keeps a copy for
// uncreated(). On the supervisor channel, code 0x0010 creates a channel and 0x0011 removes one,
// but only with result 0. The caller holds mutex_.
int FakeHolma::channelModel(const DspCmdMsg& cmd, uint16_t result) {
  if (cmd.chnId != DSP_SUPVSR_CHNL) {
    if (created_.count(cmd.chnId)) return 0;
    uncreated_.push_back(cmd);
    if (seenLimit_ != 0 && uncreated_.size() > seenLimit_) uncreated_.pop_front();
    return 1;
  }
  if (cmd.cmdCls == 6 && result == 0 && cmd.usFCode == 0x0010) created_[cmd.ausParam[2]] = 1;
  if (cmd.cmdCls == 6 && result == 0 && cmd.usFCode == 0x0011) created_.erase(cmd.ausParam[1]);
  return 0;
}

uint16_t FakeHolma::clientModel(const DspCmdMsg& cmd) {
  if (cmd.chnId != DSP_SUPVSR_CHNL || cmd.cmdCls != 6 || cmd.usFCode != FAKE_FC_IP_ADDRESS) return 0;
  // The address as the block puts it: first octet in the low byte of word 1.
  uint32_t addr = uint32_t(cmd.ausParam[1] & 0xff) << 24 | uint32_t(cmd.ausParam[1] >> 8) << 16 |
                  uint32_t(cmd.ausParam[2] & 0xff) << 8 | uint32_t(cmd.ausParam[2] >> 8);
  // One client at a time: a different address is refused until the registration is cleared, while
  // the same one may register again. The parameter words 0x010A and 0x0302 give the address
  // 0x0A010203.
  if (registered_ != 0 && registered_ != addr) return FAKE_CLIENT_STILL_REGISTERED;
  registerLocked(addr, 1);
  return 0;
}

// The caller holds mutex_. `deviceInit` is 1 when the client's own command registers it and 0 when
// a test or script sets the address.
void FakeHolma::registerLocked(uint32_t addr, int deviceInit) {
  registered_ = addr;
  // Clearing the address from outside does not bring the device up. Once it is up the channels are
  // not created again, so one removed later stays removed when a client registers anew.
  if ((addr == 0 && !deviceInit) || deviceUp_) return;
  deviceUp_ = 1;
  for (int ch = 0; ch < FAKE_DEVICE_CHANNELS; ++ch) created_[uint16_t(ch)] = 1;
}

void FakeHolma::setRegistered(uint32_t addr) {
  std::lock_guard<std::mutex> lock(mutex_);
  registerLocked(addr, 0);
}

uint32_t FakeHolma::registered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return registered_;
}

void FakeHolma::markCreated(uint16_t chn) {
  std::lock_guard<std::mutex> lock(mutex_);
  created_[chn] = 1;
}

int FakeHolma::created(uint16_t chn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_.count(chn) ? 1 : 0;
}

std::vector<DspCmdMsg> FakeHolma::uncreated() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<DspCmdMsg>(uncreated_.begin(), uncreated_.end());
}

// Called with mutex_ held. keepSeen_ governs only the list in memory; the file is written whenever
// a path was given.
void FakeHolma::record(const DspCmdMsg& rec, int64_t ms, int uncreated) {
  if (keepSeen_) seen_.push_back({ms, rec});
  // A limit of 0 means the list may grow without end; otherwise the oldest entry goes.
  if (seenLimit_ != 0 && seen_.size() > seenLimit_) seen_.pop_front();
  if (recordPath_.empty()) return;
  std::ostringstream out;
  out << "{\"ms\":" << ms << ",\"chnId\":" << rec.chnId << ",\"cls\":" << int(rec.cmdCls)
      << ",\"type\":" << int(rec.cmdType) << ",\"fcode\":" << rec.usFCode << ",\"index\":" << int(rec.index)
      << ",\"waitAck\":" << rec.waitAck << (uncreated ? ",\"uncreated\":1" : "") << ",\"params\":[";
  // A length of 14 gives (14 - 8) / 2 = 3 words; a length below 8 gives none instead of a negative
  // count.
  int words = rec.length >= 8 ? (rec.length - 8) / 2 : 0;
  // A key record's key and salt are never written: its direction word only.
  bool key = rec.usFCode == 0x8201 && rec.cmdCls == 2;
  if (key && words > 1) words = 1;
  for (int i = 1; i <= words && i < DSP_PARAM_WORDS; ++i) out << (i > 1 ? "," : "") << rec.ausParam[i];
  out << "]" << (key ? ",\"key\":\"masked\"" : "") << "}\n";
  const std::string line = out.str();
  genRecordAppend(recordPath_.c_str(), line.data(), line.size());
}

void FakeHolma::serve(const DspCmdMsg& cmd) {
  // Runs before mutex_ is taken, so the watcher may call methods of this object that lock it, for
  // example to add a rule for this very command.
  if (watchFn_ != nullptr) watchFn_(watchUser_, cmd);
  int64_t ms = fakeNowMs();
  uint16_t result = 0;
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t key = fakeChanKey(cmd.chnId, cmd.usFCode);
    int dropped = drop_.count(cmd.usFCode) || dropOn_.count(key);
    auto f = fail_.find(cmd.usFCode);
    if (f != fail_.end()) result = f->second;
    // Looked up second so that a rule for one channel overrides the rule for all channels. A
    // channel rule with result 0 thereby exempts that channel from a general failure.
    auto fc = failOn_.find(key);
    if (fc != failOn_.end()) result = fc->second;
    // Skipped when a rule fails or drops the command, so such a command cannot register a client.
    if (result == 0 && !dropped) result = clientModel(cmd);
    // A dropped command is passed on as failed, which keeps it from creating or removing a
    // channel. It is still recorded, because the return for dropped commands comes after this.
    record(cmd, ms, channelModel(cmd, dropped ? 1 : result));
    if (dropped) return;
    // The answer is fixed now, with the result of this moment. A held command skips the media
    // model, the delay and the packet counts that follow.
    if (holdOn_.count(key)) {
      held_.push_back(answerFor(cmd, result));
      return;
    }
    auto d = delay_.find(cmd.usFCode);
    if (d != delay_.end()) delay = d->second;
  }
  // The media model follows the command before the block hears its answer.
  if (result == 0 && keepMedia_.load()) {
    media_.observe(cmd);
    mediaCommand(cmd);
  }
  // Sleeps on the serving thread, so commands behind this one wait too. mutex_ is free by now, and
  // other threads can still change rules.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  DspCmdMsg answer = answerFor(cmd, result);
  // Takes mutex_ itself, which is why it stands outside the locked block.
  addPacketCounts(cmd, &answer);
  send(answer);
}

void FakeHolma::setPacketCounts(uint16_t chn, uint32_t sent, uint32_t received) {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_[chn] = {sent, received};
}

void FakeHolma::addPacketCounts(const DspCmdMsg& cmd, DspCmdMsg* answer) {
  if (cmd.cmdCls != 1 || (cmd.cmdType != 8 && cmd.cmdType != 9)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = packets_.find(cmd.chnId);
  if (it == packets_.end()) return;
  // Command type 8 asks for the packets sent, type 9 for those received.
  uint32_t count = cmd.cmdType == 8 ? it->second.first : it->second.second;
  // The low word comes first: a count of 70000 is 0x11170 and goes out as 0x1170 and 1. The count
  // takes the place of the result word, and length 12 covers both words.
  answer->ausParam[1] = uint16_t(count);
  answer->ausParam[2] = uint16_t(count >> 16);
  answer->length = 12;
}

void FakeHolma::run() {
  uint8_t buf[DSP_ACOM_MSG_MAX];
  while (!stopping_.load()) {
    ssize_t n = oalMsgReceive(cmdId_, DSP_ACOM_MSG_TYPE, buf, sizeof buf, 0);
    // A failed receive ends the loop as well as a stop does. The flag is tested again here because
    // the message that woke the receive may be the empty one from stop().
    if (n < 0 || stopping_.load()) return;
    // A record of any other size is passed over without an answer.
    if (n != ssize_t(DSP_RECORD_LEN)) continue;
    DspCmdMsg cmd;
    dspRecordDecode(buf, &cmd);
    serve(cmd);
  }
}

void FakeHolma::stop() {
  // Set before the wake-up message, so that run() sees it as soon as the receive returns. If the
  // queue is too full for that message, IPC_NOWAIT keeps stop() from blocking, and the commands
  // waiting there wake the receive instead.
  stopping_ = 1;
  oalMsgSend(cmdId_, DSP_ACOM_MSG_TYPE, "", 0, IPC_NOWAIT);  // wakes the receive
}

int FakeHolma::send(const DspCmdMsg& rec) {
  uint8_t wire[DSP_RECORD_LEN];
  dspRecordEncode(rec, wire);
  FakeHolmaDeliverFn fn = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Function and user pointer are copied together under the lock and the call is made after it
    // is released, so the delivery function may call back into this object.
    if (byMessage_) {
      fn = deliverFn_;
      user = deliverUser_;
    }
  }
  if (fn != nullptr) return fn(user, wire, DSP_RECORD_LEN);
  return queueSend(wire);
}

// A blocking send would never see stop(): once the block stops reading its
// answers (stopped, or gone) the queue stays full, and the serving thread
// with it.  So the wait for room is taken in short steps that look at it.
int FakeHolma::queueSend(const uint8_t* wire) {
  for (;;) {
    if (oalMsgSend(rspId_, DSP_ACOM_MSG_TYPE, wire, DSP_RECORD_LEN, IPC_NOWAIT) == 0) return 1;
    // EAGAIN means the queue is full and is worth another try; any other error, or a stop, gives
    // the answer up.
    if (errno != EAGAIN || stopping_.load()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(FAKE_HOLMA_FULL_STEP_MS));
  }
}

void FakeHolma::setMessagePath(FakeHolmaDeliverFn fn, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliverFn_ = fn;
  deliverUser_ = user;
  // Keeps the rule that byMessage_ is set only while there is a function to deliver by;
  // deliverByMessage() refuses to switch on without one.
  if (fn == nullptr) byMessage_ = 0;
}

int FakeHolma::deliverByMessage(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on && deliverFn_ == nullptr) {
    error_ = "no message path to deliver by";
    return 0;
  }
  byMessage_ = on ? 1 : 0;
  return 1;
}

// Holds for the code on every channel, until it is set again or clearRules() is called.
void FakeHolma::failFCode(uint16_t fcode, uint16_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_[fcode] = result;
}

void FakeHolma::dropFCode(uint16_t fcode) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_[fcode] = 1;
}

void FakeHolma::delayFCode(uint16_t fcode, int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_[fcode] = ms;
}

void FakeHolma::failFCodeOn(uint16_t chn, uint16_t fcode, uint16_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  failOn_[fakeChanKey(chn, fcode)] = result;
}

void FakeHolma::dropFCodeOn(uint16_t chn, uint16_t fcode) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropOn_[fakeChanKey(chn, fcode)] = 1;
}

void FakeHolma::holdFCodeOn(uint16_t chn, uint16_t fcode) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdOn_[fakeChanKey(chn, fcode)] = 1;
}

int FakeHolma::releaseHeld() {
  std::vector<DspCmdMsg> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The answers are moved out under the lock and sent after it, since send() locks the same
    // mutex. The hold rules go too, so later commands are answered directly.
    out.swap(held_);
    holdOn_.clear();
  }
  int sent = 0;
  for (const DspCmdMsg& a : out) sent += send(a);
  return sent;
}

int FakeHolma::heldCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(held_.size());
}

// Also returns delivery to the queue. Answers already held are kept and still need releaseHeld().
void FakeHolma::clearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_.clear();
  drop_.clear();
  delay_.clear();
  failOn_.clear();
  dropOn_.clear();
  holdOn_.clear();
  byMessage_ = 0;
}

void FakeHolma::keepSeen(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepSeen_ = on ? 1 : 0;
}

// Stored without the lock, and serve() reads both without it, so set the watcher before run()
// starts.
void FakeHolma::setWatch(FakeHolmaWatchFn fn, void* user) {
  watchFn_ = fn;
  watchUser_ = user;
}

void FakeHolma::keepMedia(int on) { keepMedia_ = on ? 1 : 0; }

std::vector<FakeHolmaSeen> FakeHolma::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<FakeHolmaSeen>(seen_.begin(), seen_.end());
}

// Trims both lists at once, oldest first; 0 lifts the limit and removes nothing.
void FakeHolma::seenLimit(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  seenLimit_ = n;
  while (n != 0 && seen_.size() > n) seen_.pop_front();
  while (n != 0 && uncreated_.size() > n) uncreated_.pop_front();
}

// Carries out one line at once and returns 1, or 0 with the line in error_ if no form fits. Each
// test reads words from the stream only after its verb has matched. Blank lines and lines starting
// with # count as done.
int FakeHolma::scriptLine(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return 1;
  unsigned long a = 0, b = 0;
  unsigned long c = 0;
  // The order is code, result, then an optional channel: "fail 0x10 5 3" makes code 0x10 answer 5
  // on channel 3, and without the 3 it does so on all channels.
  if (verb == "fail" && fakeNumber(in, &a) && fakeNumber(in, &b)) {
    if (fakeNumber(in, &c))
      failFCodeOn(uint16_t(c), uint16_t(a), uint16_t(b));
    else
      failFCode(uint16_t(a), uint16_t(b));
    return 1;
  }
  if (verb == "drop" && fakeNumber(in, &a)) {
    if (fakeNumber(in, &c))
      dropFCodeOn(uint16_t(c), uint16_t(a));
    else
      dropFCode(uint16_t(a));
    return 1;
  }
  // Unlike fail and drop, hold has no form for all channels, so the channel must be given.
  if (verb == "hold" && fakeNumber(in, &a) && fakeNumber(in, &c)) {
    holdFCodeOn(uint16_t(c), uint16_t(a));
    return 1;
  }
  if (verb == "timescale" && fakeNumber(in, &a) && a > 0 && a <= 100000) {
    setTimeScale(int(a));
    return 1;
  }
  std::string addr;
  if (verb == "registered" && in >> addr) {
    struct in_addr a;
    if (addr == "none" || addr == "0") {
      setRegistered(0);
      return 1;
    }
    if (inet_pton(AF_INET, addr.c_str(), &a) == 1) {
      // Converted to host order, the form in which clientModel() builds the address it compares
      // with.
      setRegistered(ntohl(a.s_addr));
      return 1;
    }
  }
  if (verb == "clear") {
    clearRules();
    return 1;
  }
  if (verb == "release") {
    releaseHeld();
    return 1;
  }
  if (verb == "delay" && fakeNumber(in, &a) && fakeNumber(in, &b)) {
    delayFCode(uint16_t(a), int(b));
    return 1;
  }
  std::string how;
  if (verb == "deliver" && in >> how && (how == "message" || how == "queue"))
    return deliverByMessage(how == "message" ? 1 : 0);
  unsigned long chn, cls, type, fcode;
  // Sends a record that answers no command, made of channel, class, type and code, followed by as
  // many parameter words as the line has.
  if (verb == "indicate" && fakeNumber(in, &chn) && fakeNumber(in, &cls) && fakeNumber(in, &type) &&
      fakeNumber(in, &fcode)) {
    DspCmdMsg rec;
    memset(&rec, 0, sizeof rec);
    rec.chnId = uint16_t(chn);
    rec.cmdCls = uint8_t(cls);
    rec.cmdType = uint8_t(type);
    rec.usFCode = uint16_t(fcode);
    int i = 1;
    while (i < DSP_PARAM_WORDS && fakeNumber(in, &a)) rec.ausParam[i++] = uint16_t(a);
    // `i` is one past the last word filled: two parameters leave it at 3, and the length is 8 + 2
    // * 2 = 12.
    rec.length = uint8_t(8 + 2 * (i - 1));
    return send(rec);
  }
  error_ = "bad script line: " + line;
  return 0;
}

int FakeHolma::loadScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    error_ = "cannot read " + path;
    return 0;
  }
  std::string line;
  // A bad line does not end the script: the lines after it are still carried out, the result stays
  // 0, and error_ names the last bad line.
  int ok = 1;
  while (std::getline(in, line)) ok &= scriptLine(line);
  return ok;
}
