#include "FakeHolma.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "adapt/os_queue.h"
#include "dspctrl/dsp_api.h"

namespace {

int64_t fakeNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool fakeNumber(std::istringstream& in, unsigned long* out) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  *out = strtoul(word.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

}  // namespace

FakeHolma::FakeHolma(int cmdKey, int rspKey, const std::string& recordPath)
    : cmdKey_(cmdKey), rspKey_(rspKey), recordPath_(recordPath) {}

FakeHolma::~FakeHolma() {
  if (createdCmd_) msgctl(cmdId_, IPC_RMID, nullptr);
  if (createdRsp_) msgctl(rspId_, IPC_RMID, nullptr);
}

int FakeHolma::open() {
  char why[OAL_WHY_SIZE];
  cmdId_ = oalQueueOpen(key_t(cmdKey_), &createdCmd_, why);
  if (cmdId_ < 0) {
    error_ = why;
    return 0;
  }
  rspId_ = oalQueueOpen(key_t(rspKey_), &createdRsp_, why);
  if (rspId_ < 0) {
    error_ = why;
    return 0;
  }
  return 1;
}

DspCmdMsg FakeHolma::answerFor(const DspCmdMsg& cmd, uint16_t result) {
  DspCmdMsg a;
  memset(&a, 0, sizeof a);
  a.chnId = cmd.chnId;
  a.cmdCls = cmd.cmdCls;
  a.cmdType = cmd.cmdType;
  a.usFCode = cmd.usFCode;
  a.length = 10;
  if (cmd.cmdCls == 2 || cmd.cmdCls == 6) a.cmdType = cmd.cmdType == 1 ? 4 : 2;  // query answer : response
  if (cmd.cmdCls == 0xC1 || cmd.cmdCls == 0xC2) a.cmdType = 0x79;
  a.ausParam[1] = result;
  if (cmd.chnId == DSP_SUPVSR_CHNL && cmd.cmdCls == 6 && cmd.usFCode == 0x0010) {
    a.ausParam[2] = cmd.ausParam[2];  // the channel asked for, on its own time slot
    a.ausParam[3] = cmd.ausParam[2];
    a.length = 14;
  }
  if (cmd.chnId == DSP_SUPVSR_CHNL && cmd.cmdCls == 6 && cmd.usFCode == 0x0011) a.ausParam[2] = cmd.ausParam[1];
  return a;
}

void FakeHolma::record(const DspCmdMsg& rec, int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keepSeen_) seen_.push_back({ms, rec});
  if (recordPath_.empty()) return;
  std::ofstream out(recordPath_, std::ios::app);
  out << "{\"ms\":" << ms << ",\"chnId\":" << rec.chnId << ",\"cls\":" << int(rec.cmdCls)
      << ",\"type\":" << int(rec.cmdType) << ",\"fcode\":" << rec.usFCode << ",\"index\":" << int(rec.index)
      << ",\"waitAck\":" << rec.waitAck << ",\"params\":[";
  int words = rec.length >= 8 ? (rec.length - 8) / 2 : 0;
  for (int i = 1; i <= words && i < DSP_PARAM_WORDS; ++i) out << (i > 1 ? "," : "") << rec.ausParam[i];
  out << "]}\n";
}

void FakeHolma::serve(const DspCmdMsg& cmd) {
  record(cmd, fakeNowMs());
  uint16_t result = 0;
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drop_.count(cmd.usFCode)) return;
    auto f = fail_.find(cmd.usFCode);
    if (f != fail_.end()) result = f->second;
    auto d = delay_.find(cmd.usFCode);
    if (d != delay_.end()) delay = d->second;
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  send(answerFor(cmd, result));
}

void FakeHolma::run() {
  uint8_t buf[DSP_ACOM_MSG_MAX];
  while (!stopping_.load()) {
    ssize_t n = oalMsgReceive(cmdId_, DSP_ACOM_MSG_TYPE, buf, sizeof buf, 0);
    if (n < 0 || stopping_.load()) return;
    if (n != ssize_t(DSP_RECORD_LEN)) continue;
    DspCmdMsg cmd;
    dspRecordDecode(buf, &cmd);
    serve(cmd);
  }
}

void FakeHolma::stop() {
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
    if (byMessage_) {
      fn = deliverFn_;
      user = deliverUser_;
    }
  }
  if (fn != nullptr) return fn(user, wire, DSP_RECORD_LEN);
  return oalMsgSend(rspId_, DSP_ACOM_MSG_TYPE, wire, DSP_RECORD_LEN, 0) == 0 ? 1 : 0;
}

void FakeHolma::setMessagePath(FakeHolmaDeliverFn fn, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliverFn_ = fn;
  deliverUser_ = user;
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

void FakeHolma::clearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_.clear();
  drop_.clear();
  delay_.clear();
  byMessage_ = 0;
}

void FakeHolma::keepSeen(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepSeen_ = on ? 1 : 0;
}

std::vector<FakeHolmaSeen> FakeHolma::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

int FakeHolma::scriptLine(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return 1;
  unsigned long a = 0, b = 0;
  if (verb == "fail" && fakeNumber(in, &a) && fakeNumber(in, &b)) {
    failFCode(uint16_t(a), uint16_t(b));
    return 1;
  }
  if (verb == "drop" && fakeNumber(in, &a)) {
    dropFCode(uint16_t(a));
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
  int ok = 1;
  while (std::getline(in, line)) ok &= scriptLine(line);
  return ok;
}
