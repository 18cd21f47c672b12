/*
 * Builds the supervisor commands that give the DSP a ready Ethernet or IP/UDP header for its
 * diagnostic data, and switches the traces off again. diagStart copies diag_ip into the server
 * settings, sends the CTL header and then the device switch; the IP/UDP header is a separate call
 * that relies on the address and port left in the settings. They share qevDiagConf and take no
 * lock here. Its diag field gates diagStart and diagStop, and diagStop zeroes it, so neither does
 * anything more until it is 1 again.
 */
#include "diag_open.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "cli/diag.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "adapt/os_adpt.h"
#include "dspctrl/dsp_ether.h"
#include "teph_bytes.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t DIAG_CLS_ETH = 194;
constexpr uint8_t DIAG_CLS_HOST = 193;
constexpr uint8_t DIAG_TYPE_QUERY = 0x72;
constexpr uint16_t DIAG_FC_IRM_SPUCONVTABLE = 0x0002;
constexpr uint8_t DIAG_TYPE_RAW = 0x78;
constexpr uint8_t DIAG_SUP_INDEX = 13;
constexpr uint16_t DIAG_RAW_MODE = 4;
constexpr int DIAG_RAW_AT = 16;  // wire byte of the raw header
constexpr int DIAG_SERVER_TEXT = 16;

// Bytes into the record's wire form from byte `at` on (parameter words are
// little-endian, so the bytes keep their order on the wire).
void putBytes(DspCmdMsg* rec, int at, const uint8_t* bytes, int n) {
  // Parameter word 0 starts at wire byte 12, so at must be 12 or more. Wire byte 16 goes to the
  // low half of word 2 and byte 17 to its high half; the other half of a word is kept, so a run
  // may start or end in mid-word.
  for (int i = 0; i < n; ++i) {
    int word = (at - 12 + i) / 2;
    int high = (at - 12 + i) % 2;
    uint16_t& w = rec->ausParam[word];
    w = uint16_t(high ? (w & 0x00FF) | (bytes[i] << 8) : (w & 0xFF00) | bytes[i]);
  }
}

// The collector's MAC, resolved in up to five tries; 0 or the last result.
int diagResolve(uint8_t mac[6]) {
  int ret = -1;
  for (int i = 0; i < DIAG_ARP_TRIES; ++i) {
    if ((ret = arpResolve(qevDiagConf.diagaddr, mac)) == 0) return 0;
    // The pause comes only between tries: five failures cost four gaps, 160 ms, on top of the
    // resolver's own time.
    if (i + 1 < DIAG_ARP_TRIES) taskDelay(DIAG_ARP_GAP_MS);
  }
  return ret;
}

// The Ethernet header: destination, the unit's MAC, the EtherType.
int etherHeader(uint8_t* h, const uint8_t dst[6], uint8_t type0, uint8_t type1) {
  memcpy(h, dst, 6);
  memcpy(h + 6, qevOwnIf.mac, 6);
  h[12] = type0;
  h[13] = type1;
  return 14;
}

// Every command here is a supervisor command in slot 13 that waits for its
// acknowledgement.
int supSend(DspCmdMsg* rec) { return dspSupSend(rec, DIAG_SUP_INDEX); }

}  // namespace

void diagServerSet(const char* text, uint16_t port) {
  snprintf(qevDiagConf.serverText, DIAG_SERVER_TEXT, "%s", text != nullptr ? text : "");
  in_addr a;
  qevDiagConf.diagaddr = inet_pton(AF_INET, qevDiagConf.serverText, &a) == 1 ? ntohl(a.s_addr) : 0;
  qevDiagConf.serverPort = port;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " Set Open Diagnostics Server at: %s : %d", qevDiagConf.serverText, int(port));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " Set diagaddr = 0x%08x", unsigned(qevDiagConf.diagaddr));
}

void diagServerShow() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, " Open Diagnostics Server: %s : %d", qevDiagConf.serverText,
       int(qevDiagConf.serverPort));
}

int diag_over_ctl(const char* path) {
  uint8_t dst[6] = {};
  bool eth = path != nullptr && strcmp(path, "CTL_ETH") == 0;
  if (!eth && (path == nullptr || strcmp(path, "CTL_HOST") != 0)) return -1;
  // CTL_HOST needs no address, so dst stays zero and the resolver is not called.
  int ret = eth ? diagResolve(dst) : 0;
  if (ret != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] diag_over_ctl(): Fail ARPResolve(IP = %s, ret=%x)",
         qevDiagConf.serverText, unsigned(ret));
    return -1;
  }
  DspCmdMsg rec;
  // The lengths here count 6 bytes plus the parameter words: 24 covers words 0 to 8, the last
  // seven of them holding the 14 header bytes.
  dspSupInit(&rec, 24, DIAG_CLS_ETH, DIAG_TYPE_RAW, DIAG_FC_OVER_CTL);
  rec.ausParam[1] = DIAG_RAW_MODE;
  uint8_t h[14];
  putBytes(&rec, DIAG_RAW_AT, h, etherHeader(h, dst, 0x88, 0x9B));
  if (supSend(&rec) != 0) return -1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] diag_over_ctl(): Start Ref Diagnostics over %s!", path);
  return 0;
}

int diag_over_ipudp() {
  uint8_t dst[6] = {};
  int ret = diagResolve(dst);
  if (ret != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] diag_over_ipudp(): Fail ARPResolve(IP = %s, ret=%x)",
         qevDiagConf.serverText, unsigned(ret));
    return -1;
  }
  uint8_t h[14 + 20 + 8] = {};
  int at = etherHeader(h, dst, 0x08, 0x00);
  uint8_t* ip = h + at;
  // 0x45 is IP version 4 with a header of five 32-bit words, the 20 bytes reserved in h.
  ip[0] = 0x45;  // TOS, total length, identification and checksum stay 0: the DSP fills them
  // Don't-fragment flag; below it a time to live of 128 and protocol 17, UDP.
  ip[6] = 0x40;
  ip[8] = 128;
  ip[9] = 17;
  tephPutBe32(ip + 12, qevOwnIf.ipAddr);
  tephPutBe32(ip + 16, qevDiagConf.diagaddr);
  uint8_t* udp = ip + 20;
  tephPutBe16(udp, DIAG_UDP_SOURCE_PORT);
  // diagStart leaves this port at 0, so call diagServerSet with the collector's port before using
  // this path.
  tephPutBe16(udp + 2, qevDiagConf.serverPort);
  DspCmdMsg rec;
  // 28 more than the CTL command's 24, for the 20 bytes of IP and 8 of UDP header.
  dspSupInit(&rec, 52, DIAG_CLS_ETH, DIAG_TYPE_RAW, DIAG_FC_OVER_IPUDP);
  rec.ausParam[1] = DIAG_RAW_MODE;
  putBytes(&rec, DIAG_RAW_AT, h, int(sizeof h));
  if (supSend(&rec) != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP,
         " [DIAG] diag_over_ipudp(): ERROR! Start Open Diagnostics over IP/UDP!(Server = %s : %d)",
         qevDiagConf.serverText, int(qevDiagConf.serverPort));
    return -1;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] diag_over_ipudp(): Start Open Diagnostics over IP/UDP!(Server = %s : %d)",
       qevDiagConf.serverText, int(qevDiagConf.serverPort));
  return 0;
}

int diagStart() {
  if (qevDiagConf.diag != 1) return -1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] Starting the Diagnostic... (Server IP = %s)", qevDiagConf.diagip);
  // Port 0 will do because the CTL header carries no port. This must precede diag_over_ctl, which
  // resolves the diagaddr set here.
  diagServerSet(qevDiagConf.diagip, 0);
  if (diag_over_ctl("CTL_ETH") != 0) return -1;
  return send_diag_command(DIAG_DEVICE, DIAG_DEVICE_SWITCH, 1, "CTL_ETH", 0);
}

int diagStop() {
  if (qevDiagConf.diag != 1) return -1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] Disable the Diagnostics...");
  // Results of the switch-off commands are ignored, so one failure does not keep the remaining
  // channels from being handled.
  set_diag_cmd_trace(DIAG_DEVICE, 0, "CTL_ETH");
  int n = qev_max_ch.load();
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch) {
    if (!qevDiagConf.channel[ch]) continue;
    bool tdm = qevDiagConf.tdm_trace[ch] != 0;
    if (tdm) {
      diagSpuTrace(uint16_t(ch), 0, "CTL_ETH");
      diag_tdm_rx(uint16_t(ch), 0, "CTL_ETH");
      diag_tdm_tx(uint16_t(ch), 0, "CTL_ETH");
    }
    set_diag_cmd_trace(uint16_t(ch), 0, "CTL_ETH");
    diagSrtpTrace(uint16_t(ch), 0, "CTL_ETH");
    diagChannelClear(ch);
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] Channel %02d Diagnostics with %s Disabled!.", ch,
         tdm ? "TDM_TX/RX Trace" : "");
  }
  // Runs over the whole table, not just the n channels in use, so that no selection survives
  // beyond the current channel count.
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    qevDiagConf.channel[ch] = 0;
    qevDiagConf.tdm_trace[ch] = qevDiagConf.spu_trace[ch] = qevDiagConf.task_trace[ch] = 0;
    qevDiagConf.pkt_trace[ch] = qevDiagConf.srtp_trace[ch] = 0;
  }
  memset(qevDiagConf.diagip, 0, sizeof qevDiagConf.diagip);
  qevDiagConf.diag = 0;
  return 0;
}

int diagMarkOn(int ch, const char* path) {
  // The table size is checked as well as qev_max_ch, since call_info is indexed with ch right
  // after.
  if (ch < 0 || ch >= QEV_CHANNEL_MAX || ch >= qev_max_ch.load()) return -1;
  call_info[ch].diag_on = 1;
  snprintf(call_info[ch].diag_path, sizeof call_info[ch].diag_path, "%s", path != nullptr ? path : "");
  return 0;
}

int diagQueryIrmSpuConvTable() {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, DIAG_CLS_HOST, DIAG_TYPE_QUERY, DIAG_FC_IRM_SPUCONVTABLE);
  rec.ausParam[1] = 0;
  if (supSend(&rec) == 0) return 0;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DIAG] query_irm_spuconvtable(): ERROR! Query the IRM_SPUCONVTABLE !");
  return -1;
}
