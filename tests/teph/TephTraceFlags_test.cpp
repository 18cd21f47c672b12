// The operator's trace flags switch the traces they name: the DTMF trace,
// the IP-redirect dump, the echo-canceller trace and the call-history
// print each appear while their flag is set and are gone once it is
// cleared.
#include <gtest/gtest.h>

#include <functional>

#include "TephBuilderFixture.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/cli/debug.h"
#include "teph/dspctrl/dsp_fwd.h"
#include "teph/dspctrl/dsp_main.h"
#include "teph/dspctrl/mm_dualec.h"
#include "teph/mgcpmgr/call_history.h"

namespace {

using namespace dsptest;

// The digit's record, which the forwarder's pacer puts on IPCW a little
// later: taken, so no send meets a removed queue.
void takeDigit() {
  uint8_t rec[OAL_QUEUE_DATA_MAX];
  OAL_queue_receive(IPCW.load(), rec, sizeof rec, 0);
}

class TephTraceFlags : public Builders {
 protected:
  void beforeThreads() override {
    Builders::beforeThreads();
    oalQueueKey = OAL_QUEUE_KEY_FIRST;
    IPCW = OAL_queue_create();  // where DTMF digits go
  }
  void TearDown() override {
    for (int (*set)(int) : {dbgDtmfTraceSet, dbgIpRedirectDumpSet, dbgEcTraceSet, dbgCallHistorySet}) set(0);
    int q = IPCW.exchange(-1);
    if (q >= 0) OAL_queue_delete(q);
    Builders::TearDown();
  }
};

struct TraceCase {
  const char* name;
  int (*set)(int);
  std::function<void()> act;
  const char* text;
  bool onStdout;  // printed, not logged
};

TEST_F(TephTraceFlags, EachFlagSwitchesItsTrace) {
  uint8_t redirect[DSP_RECORD_LEN] = {};  // an IP-redirect report that changes nothing
  const TraceCase cases[] = {
      {"dtmf", dbgDtmfTraceSet, [] { dtmf_ind_msg(2, 5, 0), takeDigit(); },
       "[DSP_CMD](02) dtmf_ind_msg(): Mail Send OK (53)", false},
      {"ip redirect", dbgIpRedirectDumpSet, [&redirect] { DSPctrl_ip_redirect_proc(3, redirect); }, "[IP_REDIRECT](03)",
       true},
      {"echo canceller", dbgEcTraceSet, [] { mm_enable_dual_echo_cancelor(4, 1); },
       "(4) mm_enable_dual_echo_cancelor() function Start", false},
      {"call history", dbgCallHistorySet, [] { callHistoryClose(callHistoryOpen(6)); }, "| 06 ", true},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int flag : {1, 0}) {
      log_.clear();
      ASSERT_EQ(flag, c.set(flag));
      if (c.onStdout) testing::internal::CaptureStdout();
      c.act();
      bool seen = c.onStdout ? testing::internal::GetCapturedStdout().find(c.text) != std::string::npos
                             : log_.mentions(c.text);
      EXPECT_EQ(flag == 1, seen) << "flag " << flag;
    }
  }
}

}  // namespace
