/*
 * Drives channels by hand along three paths. The ipc hooks fill a message body and pass it to
 * ipcMgcpProc, while the mgcp connection hooks build a mail record and call the start or stop
 * handler directly, looping over channels when asked for all. The remaining hooks call the DSP
 * channel functions and report the channel's entry in call_info, which the create and destroy
 * hooks also update.
 */
#include "teph_hooks.h"

#include <cstring>

#include "cli/debug.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/mm_channel.h"
#include "ipc_mail.h"
#include "mgcpmgr/call_info.h"
#include "mgcpmgr/mgcp_chan.h"
#include "mgcpmgr/mgcp_conn.h"
#include "teph_bytes.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

namespace {

constexpr int QEV_MGCP_BODY = 114;
constexpr uint8_t TEST_CODEC_NUMBER = 1;
constexpr uint8_t TEST_SEND_MODE = 3;
constexpr uint8_t HOOK_SEND_MODE = 1;

void mgcpTestBody(uint8_t body[QEV_MGCP_BODY]) {
  memset(body, 0, QEV_MGCP_BODY);
  // The address goes in high byte first, with shifts of 24, 16, 8 and 0: 0x7F000001 becomes 7F 00
  // 00 01.
  for (int i = 0; i < 4; ++i) body[i] = uint8_t(IPC_TEST_PEER_IP >> (24 - 8 * i));
  tephPutBe16(body + 16, IPC_TEST_PEER_RTP);
  tephPutBe16(body + 18, IPC_TEST_PEER_RTCP);
  body[20] = TEST_CODEC_NUMBER;
  body[21] = 0;  // plain RTP
  body[22] = TEST_SEND_MODE;
}

// Both limits matter: the first is the channel count set at run time, the second guards the
// indexing of call_info.
bool chanOk(int ch) { return ch >= 0 && ch < qev_max_ch.load() && ch < QEV_CHANNEL_MAX; }

// The channels a hook runs for: one, or every one.
int hookFirst(int ch) { return ch == MGCP_TEST_ALL ? 0 : ch; }
// The end is exclusive: channel 5 alone runs from 5 to 6.
int hookEnd(int ch) { return ch == MGCP_TEST_ALL ? qev_max_ch.load() : ch + 1; }

// Each channel takes two ports, RTP and the RTCP port above it. With a base of 10000, channel 3
// gets 10006.
uint16_t rtpPortOf(int ch) {
  QevParaSet set;
  qevParaGet(&set);
  return uint16_t(set.para.localRtpPort + 2 * ch);
}

}  // namespace

void ipcMgcpCrcxTest(int ch) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [ipcMgcpCrcxTest] (portNum = %d)", ch);
  uint8_t body[QEV_MGCP_BODY];
  mgcpTestBody(body);
  ipcMgcpProc(body, ch, MGCP_CRCX);
}

void ipcMgcpDlcxTest(int ch) {
  uint8_t body[QEV_MGCP_BODY];
  mgcpTestBody(body);
  ipcMgcpProc(body, ch, MGCP_DLCX);
}

int mgcpCrcxTest(int ch, int mode) {
  // MGCP_TEST_ALL is -1, which chanOk would refuse, so it is let through first.
  if (ch != MGCP_TEST_ALL && !chanOk(ch)) return 0;
  QevSimSettings sim = qevSimGet();
  int n = 0;
  // For all channels hookEnd gives the run-time count, so the loop itself applies the
  // QEV_CHANNEL_MAX bound.
  for (int c = hookFirst(ch); c < hookEnd(ch) && c < QEV_CHANNEL_MAX; ++c) {
    uint32_t ip = mode == 0 ? sim.destIp : qevOwnIf.ipAddr;
    // Mode 1 pairs channels 0 with 1, 2 with 3 and so on: channel 4 sends to the port of 5, and 5
    // to that of 4.
    int peer = mode == 0 ? c : (c % 2 != 0 ? c - 1 : c + 1);
    uint16_t rtp = rtpPortOf(peer);
    uint8_t rec[MGCP_MAIL_LEN];
    mgcpRecordBuild(rec, MGCP_CRCX, uint16_t(c), ip, rtp, uint16_t(rtp + 1), sim.codec, HOOK_SEND_MODE,
                    sim.multiFrame);
    AudioStartMsg(rec);
    ++n;
  }
  return n;
}

int mgcpDlcxTest(int ch) {
  if (ch != MGCP_TEST_ALL && !chanOk(ch)) return 0;
  int n = 0;
  for (int c = hookFirst(ch); c < hookEnd(ch) && c < QEV_CHANNEL_MAX; ++c) {
    uint8_t rec[MGCP_MAIL_LEN];
    // A delete carries only its type and channel; the address, ports, codec and mode stay zero.
    mgcpRecordBuild(rec, MGCP_DLCX, uint16_t(c), 0, 0, 0, 0, 0, 0);
    MGCPmgr_AudioStopMsg(rec);
    ++n;
  }
  return n;
}

int mgcpChannelCreateTest(FILE* out, uint16_t ch) {
  if (!chanOk(ch)) return -1;
  QevCallInfo& c = call_info[ch];
  if (mm_create_channel(ch, 0) != 0) {
    fprintf(out, " >>> channel create is FAIL! : ch_no=0x%x, create_channel_exist=%x\n", unsigned(ch),
            unsigned(c.create_channel_exist));
    return -1;
  }
  // The mark is set only after the DSP call succeeded, so the failure line above prints the state
  // from before the call.
  c.create_channel_exist = QEV_CH_PRESENT;
  fprintf(out, " >>> channel create : ch_no=0x%x, create_channel_exist=%x\n", unsigned(ch),
          unsigned(c.create_channel_exist));
  return 0;
}

int mgcpChannelDestroyTest(FILE* out, uint16_t ch) {
  if (!chanOk(ch)) return -1;
  QevCallInfo& c = call_info[ch];
  if (mm_destroy_channel(ch) != 0) {
    fprintf(out, " >>> channel destroy is FAIL! : ch_no=0x%x, create_channel_exist=%x\n", unsigned(ch),
            unsigned(c.create_channel_exist));
    return -1;
  }
  // Cleared only after a successful destroy; a failed one leaves the channel marked as it was.
  c.create_channel_exist = 0;
  fprintf(out, " >>> channel destroy : ch_no=0x%x, create_channel_exist=%x\n", unsigned(ch),
          unsigned(c.create_channel_exist));
  return 0;
}

int mgcpParasetTest(FILE* out, uint16_t ch) {
  if (!chanOk(ch)) return -1;
  int ret = MGCPmgr_device_paraset(ch);
  fprintf(out, ret == 0 ? " >>> dsp parameter set : ch_no=0x%x, set_parameter_exist=%x\n"
                        : " >>> dsp parameter set is FAIL! : ch_no=0x%x, set_parameter_exist=%x\n",
          unsigned(ch), unsigned(call_info[ch].set_parameter_exist));
  return ret == 0 ? 0 : -1;
}
