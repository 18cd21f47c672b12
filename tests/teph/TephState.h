// What the media-gateway block keeps in static storage, put back as a fresh
// process has it, and the test's own IPC namespace emptied of queues: a
// test's fixture calls this first, so no test sees the channel tables,
// trace selections, rings, flags, settings or queues another test of the
// same program (or a program it ran) left behind, whatever ran before it.
#pragma once

#include "support/PrivateIpc.h"

#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/cli/debug.h"
#include "teph/cli/diag.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_fwd.h"
#include "teph/dspctrl/dsp_main.h"
#include "teph/dspctrl/dsp_ntdet.h"
#include "teph/dspctrl/dsp_vpinit.h"
#include "teph/foip_ring.h"
#include "teph/ipc_alive.h"
#include "teph/ipc_main.h"
#include "teph/mail_backlog.h"
#include "teph/mgcpmgr/call_history.h"
#include "teph/mgcpmgr/call_info.h"
#include "teph/mgcpmgr/mgcp_chan.h"
#include "teph/rtcpchk/rtcp_check.h"
#include "teph/teph_dtmf_pace.h"
#include "teph/teph_flags.h"
#include "teph/teph_seq.h"
#include "teph/testaid/mmaker.h"

namespace tephtest {

inline void resetBlockState() {
  testPrivateIpcClear();
  callInfoResetAll();
  callHistoryReset();
  diagConfReset();
  mailboxReset();
  qevFoipReset();
  dspDtmfPaceReset();
  qevAliveReset();
  dspFwdPacerStop();
  oalRtWarnedReset();
  mmakerCounterReset();
  qevSimPut(QevSimSettings());
  energy_min_level = 320;
  tone_measurement_period = 80;
  tone_detection_min_snr = 180;
  dbgTraceAllSet(0);
  dbgSrtpKeyDumpSet(0);
  dbgCallHistorySet(0);
  if (dbgShowIpcLevelGet() != 0) dbgShowIpcLevelSet(0);  // says so on standard output
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) dbgChanFlagSet(ch, 0);
  tephSeqReset();
  qevCardStartWait = 1;
  qevParaReady = 1;
  dspVpBuilt = 0;
  KeepGoing = 1;
  voipReady = 0;
  qev_max_ch = QEV_CHANNEL_MAX;
  dspAckWaitMs = DSP_ACK_WAIT_MS;
  mgcpParamsWaitMs = 2000;
  rtcpCheckPeriodMs = 1000;
  rtcpCheckStop = 0;
  dspRtpTxAlive = 0;
  dspRtpRxAlive = 0;
  qevIpcLinkDown = 0;
  qevOwnIf = QevIfRecord{};
  qevParaPut(QevParaSet{});
  qevParaRxFlags = 0;
  oalQueueKey = OAL_QUEUE_KEY_FIRST;
}

}  // namespace tephtest
