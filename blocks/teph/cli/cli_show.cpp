/*
 * Renders the channel table, the call table and the DSP parameter lists as text, one line per call
 * of the caller's ShowLineFn. Both table loops run the same way: channelCount bounds them,
 * cliRowSnapshot takes a private copy of the record, a formatter turns the copy into a line, and
 * the callback receives it. That line buffer is reused for the next row, so a callback that keeps
 * the text must copy it before it returns.
 */
#include "cli_show.h"

#include <cstdio>

#include "call_history_row.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"

namespace {

const char* const CHAN_TABLE_HEAD[] = {
    " +------+------+---------+---------+---------+--------+---------+-----+-----+-----+--------+",
    " | Info |  vp  | Current |KeepGoing|create_ch|set_para|dsp_audio| RTCP| QOS | INI | BLOCK  |",
    " |  Ch. | chid |  State  |  Flag   |  Exist  | Exist  |  Exist  | use | use | use |  Ch.   |",
    " +------+------+---------+---------+---------+--------+---------+-----+-----+-----+--------+",
};
const char CHAN_TABLE_RULE[] =
    " +------+------+---------+---------+---------+--------+---------+-----+-----+-----+--------+";
const char* const CHAN_LEGEND[] = {
    "\n   [ Current State(X) ]",
    "    * X==  0       : Initial-Idle",
    "    * X==  1       : Create Channel",
    "    * X==  7       : Set Parameters",
    "    * X== 15       : Enable RTP",
    "    * X== 17       : Disable RTP",
    "    * X== 18->0 : Distroy Channel-Idle\n",
};

const char* const CALL_TABLE_HEAD[] = {
    "+------+-------+-----------------------------------------+--------+---------+---------+---------+--------+"
    "---------+---------+-------------+",
    "| Info | Local | Destination IP Address                  | Romote |  Audio  | Silence |  Multi  | Input  |"
    "  Voice  |  Used   |  Dtmf Type  |",
    "|  Ch. | Port  |                                         |  Port  |  Codec  | Suppres |  Frame  |  Gain  |"
    " Volumn  |  Flag   |             |",
    "+------+-------+-----------------------------------------+--------+---------+---------+---------+--------+"
    "---------+---------+-------------+",
};

// Clamps the configured count to 0..QEV_CHANNEL_MAX, so the loops below stay inside the record
// table whatever qev_max_ch holds. The loops call it again before every row, so a count that
// changes during a listing takes effect at once.
int channelCount() {
  int max = qev_max_ch.load();
  if (max < 0) return 0;
  return max > QEV_CHANNEL_MAX ? QEV_CHANNEL_MAX : max;
}

// The texts here and in existText are five characters wide to keep the columns aligned. foip_mode
// matters only for a channel that is present; an IP-redirect channel shows IPRED in either mode.
const char* createText(const QevCallInfo& row) {
  if (row.create_channel_exist == QEV_CH_PRESENT) return row.foip_mode ? "FoIP " : "VoIP ";
  if (row.create_channel_exist == QEV_CH_IP_REDIRECT) return "IPRED";
  return "  -  ";
}

const char* existText(int32_t v) { return v == QEV_CH_PRESENT ? "EXIST" : "  -  "; }

// Any value other than 0 and 1, negative ones included, falls through to the last name.
const char* dtmfTypeText(int type) {
  if (type == 0) return "outband";
  if (type == 1) return "rfc2833";
  return "Invoice";
}

}  // namespace

void cliRowSnapshot(int ch, QevCallInfo* out) {
  callInfoCopy(ch, out);
  // The stage comes from the DSP control state, not from the record, and must be stored after the
  // copy, which would otherwise overwrite it.
  out->current_state = dspStageGet(uint32_t(ch));
}

// Relies on snprintf to cut the row at size and terminate it, and returns buf so that the call can
// stand directly as an argument of fn. The QOS and INI columns have no field behind them and print
// a fixed dash. A keepGoing other than 1 reads as False.
const char* cliChanRowFormat(int ch, const QevCallInfo& row, int keepGoing, char* buf, size_t size) {
  snprintf(buf, size, " |  %02d  |  %02d  |    %02d   |   %s   |   %s   |   %s  |   %s   |  %s | %s | %s | %s  |", ch,
           row.chn_id, row.current_state, keepGoing == 1 ? " True" : "False", createText(row),
           existText(row.set_parameter_exist), existText(row.dsp_audio_status),
           row.rtcp_enable_flag == QEV_CH_PRESENT ? "USE" : " - ", " - ", " - ", row.block_flag == 1 ? "Block" : "  -  ");
  return buf;
}

const char* cliCodecName(int codec, int pcmType) {
  static const char* const NAMES[] = {nullptr, "G.711", "G.723.1", "G.729a", "G.729", "G.723.1",
                                      "G.729b", "G.726", "iLBC_15", "iLBC_13", "G.711U", "G.711A"};
  // Codec 0 is answered here, so the null first entry of NAMES is never returned. With pcmType 0
  // it gives G.711A, with any other value G.711U.
  if (codec == 0) return pcmType == 0 ? "G.711A" : "G.711U";
  // The table has 12 entries: codec 11 still gives G.711A, while 12 and -1 give the dash.
  if (codec < 0 || codec >= int(sizeof NAMES / sizeof NAMES[0])) return "-";
  return NAMES[codec];
}

const char* cliCallRowFormat(int ch, const QevCallInfo& row, int pcmType, char* buf, size_t size) {
  char addr[QEV_IPV6_TEXT];
  // One buffer of IPv6 size serves both address families. The column is 39 wide because a full
  // IPv6 text has eight groups of four digits and seven colons.
  if (row.remote_ip6_valid)
    qevIpv6Text(row.remote_ip6, addr, sizeof addr);
  else
    qevIpv4Text(row.remote_ip, addr, sizeof addr);
  snprintf(buf, size, "|  %02d  | %5d | %-39s | %6d | %7s |   %s   |   %d   |   %02d  |   %02d   |   %s   |   %s   |", ch,
           row.local_rtp_port, addr, row.remote_rtp_port, cliCodecName(row.codec, pcmType),
           row.silence ? "ON " : "OFF", row.multi_frame, row.to_rtp_gain, row.to_pcm_gain,
           row.dsp_audio_status == QEV_CH_PRESENT ? "ON   " : "OFF  ", dtmfTypeText(row.dtmf_type));
  return buf;
}

void cliChanTableShow(ShowLineFn fn, void* user) {
  fn(user, "\n\t\t************ Channel infomation *************\n");
  for (const char* line : CHAN_TABLE_HEAD) fn(user, line);
  // Read once before the loop, so all rows of one listing show the same flag.
  int keepGoing = KeepGoing.load();
  char line[CLI_LINE_SIZE];
  QevCallInfo row;
  for (int ch = 0; ch < channelCount(); ++ch) {
    cliRowSnapshot(ch, &row);
    fn(user, cliChanRowFormat(ch, row, keepGoing, line, sizeof line));
  }
  fn(user, CHAN_TABLE_RULE);
  for (const char* text : CHAN_LEGEND) fn(user, text);
}

int cliCallTableShow(ShowLineFn fn, void* user) {
  QevParaSet para;
  // Taken before the rows, so codec 0 gets its name from the same PCM law in the whole table.
  qevParaGet(&para);
  fn(user, "\n\t\t************ Basic infomation of calling *************\n");
  for (const char* text : CALL_TABLE_HEAD) fn(user, text);
  int rows = 0;
  char line[CLI_LINE_SIZE];
  QevCallInfo row;
  for (int ch = 0; ch < channelCount(); ++ch) {
    cliRowSnapshot(ch, &row);
    // Skips a channel only when its audio status is 0. Any other status that is not QEV_CH_PRESENT
    // still gets a row, with OFF in the Used Flag column, and counts towards the result.
    if (row.dsp_audio_status == 0) continue;
    fn(user, cliCallRowFormat(ch, row, para.para.pcmType, line, sizeof line));
    ++rows;
  }
  fn(user, CALL_TABLE_HEAD[0]);
  return rows;
}

void cliDspInfoShow(ShowLineFn fn, void* user) {
  QevParaSet para;
  qevParaGet(&para);
  showDspInfoLines(para.para, SHOW_FOR_CLIENT, fn, user);
  fn(user, "");
  showToneInfoLines(para.tone, fn, user);
}
