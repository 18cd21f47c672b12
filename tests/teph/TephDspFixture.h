// The DSP side of the media-gateway block under test: a private IPC
// namespace, the channel table of a 64-channel unit, the fake API-server
// block serving on a thread of the test, and the block's reader thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apiserver/FakeHolma.h"
#include "support/LogCapture.h"
#include "support/PrivateIpc.h"
#include "support/Sandbox.h"
#include "teph/adapt/acom_client.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_read.h"
#include "teph/dspctrl/dsp_record.h"
#include "TephState.h"

namespace dsptest {

inline DspCmdMsg command(uint16_t chn, uint8_t cls, uint8_t type, uint16_t fcode, uint32_t waitAck = 1) {
  DspCmdMsg r;
  memset(&r, 0, sizeof r);
  r.chnId = chn;
  r.length = 10;
  r.cmdCls = cls;
  r.cmdType = type;
  r.usFCode = fcode;
  r.waitAck = waitAck;
  return r;
}

inline std::string wire(const DspCmdMsg& r) {
  std::string s(DSP_RECORD_LEN, '\0');
  dspRecordEncode(r, reinterpret_cast<uint8_t*>(&s[0]));
  return s;
}

inline void readRecord(const DspCmdMsg& r) { ReadData(reinterpret_cast<const uint8_t*>(wire(r).data())); }

// Changes the current parameter snapshot, as an apply would.
inline void paraEdit(const std::function<void(QevDspPara&)>& fn) {
  QevParaSet set;
  qevParaGet(&set);
  fn(set.para);
  qevParaPut(set);
}
inline void toneEdit(const std::function<void(QevToneTable&)>& fn) {
  QevParaSet set;
  qevParaGet(&set);
  fn(set.tone);
  qevParaPut(set);
}

// maxMs only guards against a hang: a loaded machine may take seconds for
// what usually takes milliseconds.
inline bool waitFor(const std::function<bool()>& pred, int maxMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Milliseconds that fn takes.
inline long timed(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// The milliseconds that the line of channel ch's wait for its parameters
// says passed, -1 without exactly one such line.
inline int paramsWaitLoggedMs(const TestLogCapture& log, int ch) {
  char marker[64];
  snprintf(marker, sizeof marker, " [MGCPmgr](%02d) parameters not ready after ", ch);
  std::vector<std::string> rest = log.linesFrom(marker);
  if (rest.size() != 1 || rest[0].find(" ms: applied again") == std::string::npos) return -1;
  return atoi(rest[0].c_str() + strlen(marker));
}

// While it lives, the calling thread's timed sleeps end up to 40 ms late
// (its timer slack), as a loaded machine's do; the slack it had before
// comes back at the end.
class SleepsOversleep {
 public:
  SleepsOversleep() : before_(prctl(PR_GET_TIMERSLACK)) { EXPECT_EQ(0, prctl(PR_SET_TIMERSLACK, 40000000UL)); }
  ~SleepsOversleep() { prctl(PR_SET_TIMERSLACK, before_ > 0 ? static_cast<unsigned long>(before_) : 0UL); }

 private:
  int before_;
};

// The channel table only (no queues, no threads).
class DspTable : public testing::Test {
 protected:
  void SetUp() override {
    tephtest::resetBlockState();
    OAL_sysinfo_init(0);
  }
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

// The table, the fake API server and the reader thread, in a private IPC
// namespace; the device counts as ready, so answers are waited for.
class DspLive : public DspTable {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    DspTable::SetUp();
    beforeThreads();
    ASSERT_EQ(1, fake_.open()) << fake_.error();
    server_ = std::thread([this] { fake_.run(); });
    ASSERT_EQ(0, start_acom_client());
    ASSERT_TRUE(waitFor([] { return qevAcomTxId.load() >= 0; }));
    voipReady = 1;
  }
  void TearDown() override {
    voipReady = 0;
    acomThreadStop();
    if (server_.joinable()) {
      fake_.stop();
      server_.join();
    }
  }
  // What the threads read from the start is set here, before they run.
  virtual void beforeThreads() {}
  FakeHolma fake_{DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY};
  std::thread server_;
};

}  // namespace dsptest
