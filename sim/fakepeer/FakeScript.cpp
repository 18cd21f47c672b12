/*
 * Reads command lines from the script and control files into one queue and runs them in order.
 * fakeScriptInit loads the script and starts the poll timer, so it needs fakeRole and fakeTimer
 * set. Nothing leaves the queue until fakeScriptStart sets fakeStarted. fakeRun then passes lines
 * to fakeCommand until the queue is empty or a "wait" sets fakeWaiting, and the wait timer or the
 * next poll calls it again.
 */
#include "FakeScript.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

#include "FakeCall.h"
#include "FakeDsp.h"
#include "FakeNpu.h"
#include "FakePeer.h"
#include "FakeRecord.h"
#include "FakeRelay.h"
#include "cm/CmRelay.h"
#include "gen/GenBoardPath.h"

namespace {

constexpr int32_t FAKE_POLL_TICKS = 10;  // 100 ms
constexpr int32_t FAKE_TICK_MS = 10;

std::deque<std::string> fakeQueue;
bool fakeStarted = false;
bool fakeWaiting = false;
std::string fakeCtlPath;
long fakeCtlOffset = 0;
std::string fakeCtlPartial;

void fakeRun();

int32_t fakeWaitDone(SkPTmCbInfo*) {
  // Must be cleared before fakeRun, whose loop would otherwise stop at once.
  fakeWaiting = false;
  fakeRun();
  return 0;
}

// Commands run in order until one waits.
void fakeRun() {
  while (fakeStarted && !fakeWaiting && !fakeQueue.empty()) {
    // The line is copied and removed before it runs, because "repeat" inserts its copies at the
    // front of the queue.
    std::string line = fakeQueue.front();
    fakeQueue.pop_front();
    fakeCommand(line);
  }
}

// Hex bytes, blanks between them allowed; false for anything else.
bool fakeParseHex(std::istream& in, std::vector<uint8_t>* out) {
  std::string digits;
  // Words are joined before pairing, so "0 102" gives the bytes 01 and 02. No digits at all is
  // valid and gives no bytes, which lets "send" go without a body.
  for (std::string word; in >> word;) digits += word;
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    std::string pair = digits.substr(i, 2);
    long v = strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(uint8_t(v));
  }
  return true;
}

// "<FROM>" or "<FROM>><TO>": the sending block and the local block the
// card message is for (DEREZ when not named).
bool fakeCard(std::istream& in) {
  std::string from;
  std::vector<uint8_t> bytes;
  if (!(in >> from) || !fakeParseHex(in, &bytes)) return false;
  std::string to = "DEREZ";
  // "WIRL>ETEPH" splits into the sender WIRL and the target ETEPH; the target has to be copied out
  // before from is shortened.
  size_t arrow = from.find('>');
  if (arrow != std::string::npos) {
    to = from.substr(arrow + 1);
    from.resize(arrow);
  }
  uint32_t src = fakeEntIdOf(from.c_str());
  if (fakeIsRelay()) {
    fakeRelayCard(to.c_str(), src, bytes.data(), uint32_t(bytes.size()));
    return true;
  }
  if (fakeIsNpuRelay()) {
    if (!fakeNpuSend(src, fakeEntIdOf(to.c_str()), 0, bytes.data(), uint32_t(bytes.size())))
      fakeRecordNote("unsent", "card message for " + to + ": no link is up");
    return true;
  }
  // A configuration or call block sends through its relay.
  std::vector<uint8_t> body(CM_RELAY_HEAD_LEN + bytes.size());
  cmRelayHeadWrite(body.data(), src, fakeEntIdOf(to.c_str()), uint32_t(bytes.size()), 0);
  if (!bytes.empty()) memcpy(body.data() + CM_RELAY_HEAD_LEN, bytes.data(), bytes.size());
  fakeSend(fakeRelayConn(), IPCS_rqMsgRelay, body.data(), uint32_t(body.size()));
  return true;
}

bool fakeWait(std::istream& in) {
  long ms = 0;
  if (!(in >> ms) || ms < 0) return false;
  // Rounded up, so a wait is not cut short: 25 ms gives 3 ticks, or 30 ms. "wait 0" gives 0 ticks
  // and goes on without a timer.
  int32_t ticks = int32_t((ms + FAKE_TICK_MS - 1) / FAKE_TICK_MS);
  if (ticks < 1) return true;
  if (skPTmSet(fakeTimer, ticks, 1, nullptr, nullptr, 0, fakeWaitDone, nullptr) == 0) return false;
  // Set only once the timer is armed; if it were set when arming failed, no callback would come to
  // clear it and the queue would stay blocked.
  fakeWaiting = true;
  return true;
}

bool fakeDispatch(const std::string& word, std::istream& in) {
  if (word == "wait") return fakeWait(in);
  if (word == "status") {
    long n = 0;
    if (!fakeIsRelay() || !(in >> n)) return false;
    fakeRelayStatus(uint32_t(n));
    return true;
  }
  if (word == "card") return fakeCard(in);
  if (word == "raw") {
    std::vector<uint8_t> bytes;
    if (!fakeParseHex(in, &bytes)) return false;
    fakeSend(fakeConnOf("DEREZ"), IPCS_rqMsgRelay, bytes.data(), uint32_t(bytes.size()));
    return true;
  }
  if (word == "send") {
    std::string id;
    std::vector<uint8_t> bytes;
    if (!(in >> id) || !fakeParseHex(in, &bytes)) return false;
    fakeSend(fakeConnOf("DEREZ"), uint32_t(strtoul(id.c_str(), nullptr, 16)), bytes.data(), uint32_t(bytes.size()));
    return true;
  }
  if (word == "ack") {
    std::string v;
    if (!(in >> v) || (v != "on" && v != "off")) return false;
    fakeAckOn = v == "on";
    return true;
  }
  if (word == "dsp") return fakeDspCommand(in);
  if (word == "wirl") return fakeWirlCommand(in);
  if (word == "pelva") return fakePelvaCommand(in);
  if (word == "exit") {
    // "exit" without a number ends with status 0. Commands still queued are dropped.
    int status = 0;
    in >> status;
    exit(status);
  }
  return false;
}

void fakeReadLines(const std::string& text, bool fromControl) {
  // Only the control file can be caught in the middle of a line. If one poll reads "wait 5" and
  // the next "00" with a newline, the two are joined to "wait 500". A script's last line is queued
  // even without a newline.
  std::string all = (fromControl ? fakeCtlPartial : std::string()) + text;
  size_t start = 0;
  for (size_t nl = all.find('\n'); nl != std::string::npos; nl = all.find('\n', start)) {
    fakeQueue.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  std::string rest = all.substr(start);
  if (fromControl)
    fakeCtlPartial = rest;
  else if (!rest.empty())
    fakeQueue.push_back(rest);
}

int32_t fakeControlPoll(SkPTmCbInfo*) {
  FILE* fp = fopen(fakeCtlPath.c_str(), "r");
  if (fp == nullptr) return 1;
  if (fseek(fp, fakeCtlOffset, SEEK_SET) == 0) {
    char buf[4096];
    std::string text;
    for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, n);
    // The offset only grows, so the control file must be appended to. After it is cut shorter,
    // nothing is read until it grows past the old offset.
    fakeCtlOffset += long(text.size());
    fakeReadLines(text, true);
  }
  fclose(fp);
  // Has no effect before the script has started or during a wait; the new lines then stay queued.
  fakeRun();
  return 1;
}

}  // namespace

bool fakeHexArgs(std::istream& in, std::vector<uint8_t>* out) { return fakeParseHex(in, out); }

bool fakeCommand(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::string word;
  if (!(in >> word)) return true;
  bool ok = true;
  if (word == "repeat") {
    long n = 0;
    std::string rest;
    // A count with no command after it is an error, while a count of 0 is valid and queues
    // nothing. Repeats can nest: "repeat 2 repeat 3 wait 100" waits six times.
    if (!(in >> n) || n < 0 || !std::getline(in, rest)) {
      ok = false;
    } else {
      // Queued ahead of what follows rather than run here, so a repeated
      // "wait" holds the script like any other.
      fakeQueue.insert(fakeQueue.begin(), size_t(n), rest);
    }
  } else {
    ok = fakeDispatch(word, in);
  }
  if (!ok) fakeRecordNote("script-error", line);
  return ok;
}

int fakeScriptInit() {
  std::string role = fakeRole->file;
  std::ifstream script(genBoardPathStr(("/sim/" + role + ".script").c_str()));
  // A missing script is not an error. Its lines are queued before polling starts, so they come
  // ahead of control lines.
  if (script) {
    std::ostringstream text;
    text << script.rdbuf();
    fakeReadLines(text.str(), false);
  }
  fakeCtlPath = genBoardPathStr(("/sim/" + role + ".ctl").c_str());
  // What the control file held before this start was meant for an earlier
  // one (a reused root, a restart): only lines appended from now on count.
  struct stat ctl;
  // Without a control file the offset stays 0, so one created later is read from its beginning.
  if (stat(fakeCtlPath.c_str(), &ctl) == 0) fakeCtlOffset = long(ctl.st_size);
  return skPTmSet(fakeTimer, FAKE_POLL_TICKS, 0, nullptr, nullptr, 0, fakeControlPoll, nullptr) != 0;
}

void fakeScriptStart() {
  if (fakeStarted) return;
  // Set before fakeRun, which does nothing while it is false. It is not reset, so a reconnecting
  // trigger peer does not start the script again.
  fakeStarted = true;
  fakeRecordNote("script-start", "");
  fakeRun();
}
