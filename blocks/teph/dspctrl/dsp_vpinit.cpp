#include "dsp_vpinit.h"

#include <arpa/inet.h>

#include "adapt/acom_client.h"
#include "adapt/voip_start.h"
#include "cli/diag.h"
#include "cm/CmFuncTrace.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/dsp_read.h"
#include "dspctrl/dsp_vpquiet.h"
#include "mgcpmgr/call_info.h"
#include "mgcpmgr/mgcp_chan.h"
#include "mgcpmgr/mgcp_params.h"
#include "mgcpmgr/srtp_keys.h"
#include "svcled.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

std::atomic<int> dspVpBuilt{0};

namespace {

constexpr uint32_t DSP_LED_READY_MS = 200;
constexpr uint16_t DSP_FC_IP_ADDRESS = 0x0303;

// Steps that must not run twice: a repeat would initialise again locks
// and condition variables that running threads use.
void dspVpBuild(const QevDspPara& para) {
  OAL_sysinfo_init(para.countryCode);
  load_conf(DIAG_CONF_PATH);
  start_acom_client();
  voipStart();
  if (QevInitSrtpData(qev_max_ch.load()) < 0)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): failed to initialize srtp data", "DSPctrl_VP_init");
  dspVpBuilt = 1;
}

int dspVpIpAddress(uint32_t ip) {
  DspCmdMsg rec;
  dspSupInit(&rec, 12, 6, 0, DSP_FC_IP_ADDRESS);
  dspParamPutIpv4(&rec, 1, ip);
  int ret = dspSupSend(&rec, 0);
  if (ret != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSTctrl] IP_ADDRESS ETH0: Fail(KeepGoing=%x) ", unsigned(KeepGoing.load()));
  else
    ULOG(ULOG_INFO, ULOG_CAT_APP, " >>>>> %2d. End of %-30s Success (KeepGoing=%x) ", 1, "IP_ADDRESS ETH0:",
         unsigned(KeepGoing.load()));
  return ret;
}


int dspVpChannel(int ch) {
  DspChannel& row = dspChannelTable[ch + 1];
  uint16_t vpChid, chnId;
  {
    // The reader renames a row when the device reports a created channel.
    std::lock_guard<std::mutex> lock(row.mutex);
    vpChid = row.vp_chid;
    chnId = row.chnId;
  }
  bool present = vpChid < dspChannelCount.load();
  callInfoClear(ch, present ? int32_t(chnId) : 0);
  if (present) {
    call_info[ch].create_channel_exist = QEV_CH_PRESENT;
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSTctrl] vp_init() : (%d) vp_chid is out of range (%d)", ch, int(vpChid));
  }
  call_info[ch].block_flag = 0;
  mgcpParamsReadySet(ch, 1);
  call_info[ch].audio_enabled = 1;
  diagChannelClear(ch);
  int ret = MGCPmgr_device_paraset(uint16_t(ch));
  if (ret == -1)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSTctrl](%02d) mDSP_Init_VP(): mDSP_SetParameterDevice() fail(ret=0x%x) ", ch,
         unsigned(ret));
  qevTdmLoopback[ch] = 0;
  return ret;
}

}  // namespace

void dspVpCommands() {
  uint32_t ip = qevOwnIf.ipAddr;
  KeepGoing = 1;
  dspClientStillRegistered = 0;
  dspVpIpAddress(ip);
  int n = qev_max_ch.load();
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch) dspVpChannel(ch);
}

void DSPctrl_VP_init() {
  CmFuncTrace trace("DSPctrl_VP_init", __FILE__, __LINE__);
  QevParaSet set;
  qevParaGet(&set);
  if (!dspVpBuilt.load())
    dspVpBuild(set.para);
  else
    voipQueuesReopen();
  uint32_t ip = qevOwnIf.ipAddr;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSTctrl]-- mDSP_Init_VP(): IP=%x, %d.%d.%d.%d", htonl(ip), int(ip >> 24),
       int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF), int(ip & 0xFF));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSTctrl]-- mDSP_Init_VP(): 0");
  // The commands are not waited for (the block is not ready yet): their
  // answers come in while the run goes on, and the outcome is that of the
  // last command sent or of a failure answer that came before this point.
  // The block can carry no call without its queues, whatever the device said.
  // A device that keeps another client's address refuses the run even when
  // later commands overtook its answer.
  dspVpCommands();
  int ready = KeepGoing.load() == 1 && dspClientStillRegistered.load() == 0;
  ready &= voipQueuesUsable();
  if (ready) dspVpStreamsOff();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", set.para.pcmType == 0 ? " PCM Type : A-law... " : " PCM Type : U-law... ");
  if (ready)
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [DSP_MAIN]-- VoIP Service is Ready... ");
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN]-- Initialize ERROR! VoIP Service is NOT Ready... ");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSTctrl]-- mDSP_Init_VP(): end ");
  if (ready) voipReady = 1;
  tephSvcLedBlink(DSP_LED_READY_MS, DSP_LED_READY_MS);
}
