/*
 * Switches DSP diagnostics traces on and off, for single channels or the whole device, and loads
 * the wanted traces from a configuration file. load_conf only fills qevDiagConf; nothing is sent
 * to the DSP until diagChannelReactivate turns a channel's stored flags into commands. Each
 * command is checked for channel and output path, built as a DspCmdMsg and sent by the device or
 * the channel route. send_diag_command and set_diag_cmd_trace also record the outcome in the
 * channel's call_info entry, which diagChannelClear wipes.
 */
#include "diag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cm/CmFuncTrace.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

// Plain fields with no lock: load_conf writes them and diagChannelReactivate reads them, so a load
// should be finished before another thread uses them.
QevDiagConf qevDiagConf;

namespace {

constexpr int DIAG_LINE_MAX = 255;
constexpr uint8_t DIAG_TYPE = 116;
constexpr uint8_t DIAG_CLS_ETH = 194;
constexpr uint8_t DIAG_CLS_HOST = 193;
constexpr uint8_t DIAG_INDEX_DEVICE = 13, DIAG_INDEX_TDM_RX = 14, DIAG_INDEX_TDM_TX = 15;
constexpr uint8_t DIAG_STAGE = 17, DIAG_STAGE_TDM_RX = 18, DIAG_STAGE_TDM_TX = 19;

// Applies the defaults during static initialisation. It has to stand after qevDiagConf, since
// objects of one unit are initialised in order. Without it, fax_level and serverPort would start
// at 0 instead of their defaults.
struct DiagConfInit {
  DiagConfInit() { diagConfReset(); }
} diagConfInit;

// The class of an output path, or 0 for an unknown one.
uint8_t diagPathClass(const char* path) {
  if (path == nullptr) return 0;
  if (strcmp(path, "IPUDP") == 0 || strcmp(path, "CTL_ETH") == 0) return DIAG_CLS_ETH;
  if (strcmp(path, "CTL_HOST") == 0) return DIAG_CLS_HOST;
  return 0;
}

// DIAG_DEVICE is accepted as the address of the whole device. A channel must be below both the
// configured count and the table size, because its number later indexes call_info.
int diagChannelOk(uint16_t ch) { return ch == DIAG_DEVICE || (int(ch) < qev_max_ch.load() && ch < QEV_CHANNEL_MAX); }

const char* onText(int on) { return on ? "ON" : "OFF"; }

// Sends a diagnostics record on the device or a channel, with the index or
// stage the code belongs to.
int diagSend(DspCmdMsg* rec, uint16_t ch, uint8_t devIndex, uint8_t stage) {
  // Only one of the two numbers is used: devIndex for the device, stage for a channel.
  if (ch == DIAG_DEVICE) return dspSupSend(rec, devIndex);
  return dspChanSend(rec, ch, stage);
}

// Chooses device or channel by the same test as diagSend, so a record is sent by the route it was
// built for. A change to one must be made in the other.
void diagHeader(DspCmdMsg* rec, uint16_t ch, uint8_t length, uint8_t cls, uint8_t type, uint16_t code) {
  if (ch == DIAG_DEVICE)
    dspSupInit(rec, length, cls, type, code);
  else
    dspChanInit(rec, ch, length, cls, type, code);
}

// The channel's diagnostics mark after an acknowledged command.
void diagMark(uint16_t ch, int on, const char* path) {
  // The device has no call_info entry, and its number must not be used as an index. A channel has
  // one mark for all its traces, so the last successful command decides it: switching one trace
  // off clears the mark even if another was switched on before.
  if (ch == DIAG_DEVICE) return;
  if (!on) {
    diagChannelClear(ch);
    return;
  }
  call_info[ch].diag_on = 1;
  snprintf(call_info[ch].diag_path, sizeof call_info[ch].diag_path, "%s", path);
}

// Decimal digits of text accumulated (other characters skipped), bounded.
long diagDigits(const char* text) {
  long v = 0;
  // Stops taking digits once the value reaches 100000, so the result never exceeds 999999 and
  // cannot overflow. A text without digits gives 0.
  for (; *text != '\0'; ++text)
    if (isdigit(static_cast<unsigned char>(*text)) && v < 100000) v = v * 10 + (*text - '0');
  return v;
}

void diagChannelsSelect(char* value) {
  char* save = nullptr;
  // Blanks, commas and tabs separate the entries, and strtok_r cuts the value in place. Other
  // characters within an entry are skipped, so "ch5" selects channel 5. Numbers outside the table
  // are ignored.
  for (char* tok = strtok_r(value, " ,\t", &save); tok != nullptr; tok = strtok_r(nullptr, " ,\t", &save)) {
    long n = diagDigits(tok);
    if (n < QEV_CHANNEL_MAX) qevDiagConf.channel[n] = 1;
  }
}

// Collects the trace wishes of the whole file. They are applied after the last line, so diag_ip
// and diag_channel may stand before or after the trace keys.
struct DiagWant {
  int tdm, spu, task, pkt, srtp;
};

void diagApplyKey(const char* key, char* value, DiagWant* want) {
  // Only the exact lower-case word counts. The flags are combined with OR, so a later "no" does
  // not cancel an earlier "yes".
  int yes = strcmp(value, "yes") == 0;
  if (strcmp(key, "diag_ip") == 0) {
    // A valid address is what enables diagnostics; a bad one is ignored and leaves an earlier
    // address in force. The check admits at most 15 characters, which fit the 16 bytes with the
    // terminator.
    if (diagAddrCheck(value)) {
      qevDiagConf.diag = 1;
      snprintf(qevDiagConf.diagip, 16, "%s", value);
    }
  } else if (strcmp(key, "diag_channel") == 0) {
    diagChannelsSelect(value);
  } else if (strcmp(key, "tdm_trace") == 0) {
    want->tdm |= yes;
  } else if (strcmp(key, "spu_trace") == 0) {
    want->spu |= yes;
  } else if (strcmp(key, "task_trace") == 0) {
    want->task |= yes;
  } else if (strcmp(key, "pkt_trace") == 0) {
    want->pkt |= yes;
  } else if (strcmp(key, "srtp_trace") == 0) {
    want->srtp |= yes;
  } else if (strcmp(key, "print_api_trace") == 0) {
    // Takes effect at once and for all channels, without regard to diag_ip or diag_channel.
    if (yes) memset(qevDiagConf.print_api_trace, 1, sizeof qevDiagConf.print_api_trace);
  } else if (strcmp(key, "fax_level") == 0) {
    long level = diagDigits(value);
    // A level above the maximum becomes the default rather than the maximum. A value without
    // digits gives 0.
    qevDiagConf.fax_level = level > DIAG_FAX_LEVEL_MAX ? DIAG_FAX_LEVEL_DEFAULT : int32_t(level);
  }
}

void diagParseLine(char* line, DiagWant* want) {
  char* text = diagTrim(line);
  // A comment mark counts only at the start of a line. In "tdm_trace = yes # on" the value is "yes
  // # on", which does not equal "yes".
  if (*text == '\0' || *text == '#' || *text == ';') return;
  char* eq = strchr(text, '=');
  if (eq == nullptr) return;
  *eq = '\0';
  // The equals sign has been overwritten with a terminator, so key and value are now separate
  // strings in the same buffer: " spu_trace = yes" yields "spu_trace" and "yes".
  char* key = diagTrim(text);
  if (*key == '\0') return;
  char* value = eq + 1;
  value[strcspn(value, "\r\n")] = '\0';
  diagApplyKey(key, diagTrim(value), want);
}

void diagApplyWanted(const DiagWant& want) {
  // Without a valid diag_ip no trace flag is set, whatever the file asks for.
  if (qevDiagConf.diag != 1) return;
  int any = 0;
  // Found before the loop that marks channels. If the file selects channel 2, only that channel
  // gets the traces; if no channel is selected, all of them do and are marked as selected.
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) any |= qevDiagConf.channel[ch];
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    if (any && !qevDiagConf.channel[ch]) continue;
    qevDiagConf.channel[ch] = 1;
    qevDiagConf.tdm_trace[ch] |= uint8_t(want.tdm);
    qevDiagConf.spu_trace[ch] |= uint8_t(want.spu);
    qevDiagConf.task_trace[ch] |= uint8_t(want.task);
    qevDiagConf.pkt_trace[ch] |= uint8_t(want.pkt);
    qevDiagConf.srtp_trace[ch] |= uint8_t(want.srtp);
  }
}

// Traces make the DSP stream data to a collector: one that runs must be
// seen in the log at the levels a board keeps.
void diagWarnActive() {
  int channels = 0;
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    const QevDiagConf& c = qevDiagConf;
    // Joins the five flags so that a channel with several traces counts once.
    channels += (c.tdm_trace[ch] | c.spu_trace[ch] | c.task_trace[ch] | c.pkt_trace[ch] | c.srtp_trace[ch]) != 0;
  }
  if (channels > 0)
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[DIAG] DSP traces active on %d channels towards %s", channels, qevDiagConf.diagip);
}

void diagPrint() {
  const QevDiagConf& c = qevDiagConf;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[DIAG] trace(%d), diag(%d), diagip(%s)", c.trace, c.diag, c.diagip);
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch)
    ULOG(ULOG_INFO, ULOG_CAT_APP,
         "[DIAG] ch(%d) tdm_trace(%d), spu_trace(%d), task_trace(%d), pkt_trace(%d), srtp_trace(%d), fax_level(%d)", ch,
         c.tdm_trace[ch], c.spu_trace[ch], c.task_trace[ch], c.pkt_trace[ch], c.srtp_trace[ch], c.fax_level);
  diagWarnActive();
}

// Opens the file for reading when it is a regular file that only its
// owner and group may write: the traces it names stream call data out of
// the unit.  The stream, or null after a log line.
FILE* diagOpen(const char* path) {
  char real[PATH_MAX];
  if (path == nullptr || genBoardPath(path, real, sizeof real) == nullptr || access(real, F_OK) != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[DIAG] No file to load configuration");
    return nullptr;
  }
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[DIAG] Failed to open %s(error:%s)", path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  // Asks about the open descriptor, not the name, so the file checked is the file read even if the
  // name is replaced in the meantime.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH) != 0) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[DIAG] %s ignored: not a regular file, or writable by others", path);
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  // A successful fdopen takes over the descriptor, and the caller's fclose then closes it. On
  // failure it still belongs to this function.
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

void diagConfReset() {
  memset(&qevDiagConf, 0, sizeof qevDiagConf);
  qevDiagConf.fax_level = DIAG_FAX_LEVEL_DEFAULT;
  qevDiagConf.serverPort = DIAG_SERVER_PORT_DEFAULT;
}

// Works without a copy: trailing blanks are overwritten with terminators, and the result points
// into the given buffer. It must therefore be writable, and the result is no longer than the
// input.
char* diagTrim(char* text) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  size_t n = strlen(text);
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

int diagAddrCheck(const char* text) {
  if (text == nullptr) return 0;
  int parts = 0;
  const char* p = text;
  for (;;) {
    int digits = 0, value = 0;
    while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) value = value * 10 + (*p++ - '0'), ++digits;
    if (digits == 0 || digits > 3 || value > 255) return 0;
    ++parts;
    if (*p == '\0') return parts == 4;
    if (*p != '.' || parts == 4) return 0;
    ++p;
  }
}

// Adds to the current settings, since it does not call diagConfReset: flags from an earlier load
// stay set. A file that cannot be opened gives -1 and changes nothing.
int load_conf(const char* path) {
  CmFuncTrace trace("load_conf", __FILE__, __LINE__);
  FILE* f = diagOpen(path);
  if (f == nullptr) return -1;
  DiagWant want = {};
  char line[DIAG_LINE_MAX + 1];
  while (fgets(line, sizeof line, f) != nullptr) {
    // The rest of an overlong line is no line of its own.
    if (strchr(line, '\n') == nullptr && !feof(f)) {
      // Drops everything up to the next newline. For a line of exactly 255 characters this takes
      // just its newline, so the following line is kept whole.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    diagParseLine(line, &want);
  }
  fclose(f);
  diagApplyWanted(want);
  diagPrint();
  return 0;
}

void diagChannelClear(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return;
  call_info[ch].diag_on = 0;
  memset(call_info[ch].diag_path, 0, sizeof call_info[ch].diag_path);
}

// Derives class, type, length and parameters from the code, sends one record and marks the channel
// when the send succeeds. Returns 0, or -1 with nothing marked. value matters only when switching
// on the codes 0x1034 and 0x1036.
int send_diag_command(uint16_t ch, uint16_t code, int on, const char* path, int value) {
  if (!diagChannelOk(ch)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DIAG] send_diag_command(%04x): Wrong channel number %2d", code, ch);
    return -1;
  }
  uint8_t cls = diagPathClass(path);
  if (cls == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DIAG](%02d) send_diag_command(%04x): ERROR! Wrong output path! (%s)", ch, code,
         path != nullptr ? path : "");
    return -1;
  }
  // A task trace on a channel takes the host class even if path names Ethernet. The path is still
  // checked above, and diagMark stores it as given.
  if (code == DIAG_TASK && ch != DIAG_DEVICE) cls = DIAG_CLS_HOST;
  uint8_t type = DIAG_TYPE, length = 10;
  uint16_t p1 = on ? 1 : 0, p2 = 0;
  if (on && (code == DIAG_SRTP_0 || code == DIAG_SRTP_1)) {
    // Two bytes more than the usual 10, for the second 16-bit parameter. Switching off keeps
    // length 10 and a zero p2.
    length = 12;
    p2 = 0x00FF;
  } else if (on && (code == 0x1034 || code == 0x1036)) {
    cls = 2;
    type = 0;
    // Values 0 and 1 give 0x0700 and 0x0701; any other value leaves p1 at 1.
    if (value == 0 || value == 1) p1 = uint16_t(0x0700 + value);
  }
  DspCmdMsg rec;
  diagHeader(&rec, ch, length, cls, type, code);
  rec.ausParam[1] = p1;
  rec.ausParam[2] = p2;
  // A null path has already been refused with class 0, so the log line and diagMark can print it.
  if (diagSend(&rec, ch, DIAG_INDEX_DEVICE, DIAG_STAGE) != 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DIAG](%02d) send_diag_command(): ERROR! Set %s (command - %04x) : %s !", ch, path,
         code, onText(on));
    return -1;
  }
  diagMark(ch, on, path);
  return 0;
}

namespace {

int diagCodes(uint16_t ch, int on, const char* path, const uint16_t* codes, int n) {
  // Stops at the first failure and does not undo earlier commands: if the second of two fails, the
  // result is -1 while the first remains in effect.
  for (int i = 0; i < n; ++i)
    if (send_diag_command(ch, codes[i], on, path, 0) != 0) return -1;
  return 0;
}

// The TDM traces and the command trace: the same record, built on their
// own, with their own lines.
int diagOwnCommand(uint16_t ch, int on, const char* path, uint16_t code, const char* fn, const char* what,
                   uint8_t index, uint8_t stage, uint32_t logLevel) {
  if (!diagChannelOk(ch)) {
    ULOG(logLevel, ULOG_CAT_APP, " [DIAG] %s(): Wrong channel number %2d", fn, ch);
    return -1;
  }
  uint8_t cls = diagPathClass(path);
  if (cls == 0) {
    ULOG(logLevel, ULOG_CAT_APP, " [DIAG](%02d) %s(): ERROR! Wrong output path! (%s)", ch, fn,
         path != nullptr ? path : "");
    return -1;
  }
  DspCmdMsg rec;
  diagHeader(&rec, ch, 10, cls, DIAG_TYPE, code);
  // Length stays 10 here, and on or off is the one parameter set. The channel mark is left to the
  // caller.
  rec.ausParam[1] = on ? 1 : 0;
  if (diagSend(&rec, ch, index, stage) != 0) {
    ULOG(logLevel, ULOG_CAT_APP, " [DIAG](%02d) %s(): ERROR! Set %s %s %s !", ch, fn, path, what, onText(on));
    return -1;
  }
  return 0;
}

}  // namespace

int diagSpuTrace(uint16_t ch, int on, const char* path) {
  static const uint16_t codes[] = {DIAG_SPU_0, DIAG_SPU_1, DIAG_SPU_2};
  return diagCodes(ch, on, path, codes, 3);
}
int diagTaskTrace(uint16_t ch, int on, const char* path) { return send_diag_command(ch, DIAG_TASK, on, path, 0); }
int diagPktTrace(uint16_t ch, int on, const char* path) {
  static const uint16_t codes[] = {DIAG_PKT_RX, DIAG_PKT_TX};
  return diagCodes(ch, on, path, codes, 2);
}
int diagSrtpTrace(uint16_t ch, int on, const char* path) {
  static const uint16_t codes[] = {DIAG_SRTP_0, DIAG_SRTP_1};
  return diagCodes(ch, on, path, codes, 2);
}

// Uses its own index and stage, different from those of diag_tdm_rx. Neither function touches the
// channel mark, so diag_on does not show a TDM trace.
int diag_tdm_tx(uint16_t ch, int on, const char* path) {
  return diagOwnCommand(ch, on, path, DIAG_TDM_TX, "diag_tdm_tx", "UDIAG_TDM_TX", DIAG_INDEX_TDM_TX, DIAG_STAGE_TDM_TX,
                        ULOG_DEB1);
}

int diag_tdm_rx(uint16_t ch, int on, const char* path) {
  return diagOwnCommand(ch, on, path, DIAG_TDM_RX, "diag_tdm_rx", "UDIAG_TDM_RX", DIAG_INDEX_TDM_RX, DIAG_STAGE_TDM_RX,
                        ULOG_DEB1);
}

int set_diag_cmd_trace(uint16_t ch, int on, const char* path) {
  int ret = diagOwnCommand(ch, on, path, DIAG_CMD_TRACE, "set_diag_cmd_trace", "Diagnostics Command Trace",
                           DIAG_INDEX_DEVICE, DIAG_STAGE, ULOG_INFO);
  // The mark is added here because diagOwnCommand sets none.
  if (ret == 0) diagMark(ch, on, path);
  return ret;
}

// Sends the "on" commands for the traces stored for this channel, all towards CTL_ETH. A failed
// trace does not keep the next kinds from being tried, but makes the result -1. A channel with no
// stored trace sends nothing and gives 0.
int diagChannelReactivate(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return -1;
  const QevDiagConf& c = qevDiagConf;
  uint16_t u = uint16_t(ch);
  const char* path = "CTL_ETH";
  int ret = 0;
  if (c.spu_trace[ch] && diagSpuTrace(u, 1, path) != 0) ret = -1;
  if (c.task_trace[ch] && diagTaskTrace(u, 1, path) != 0) ret = -1;
  if (c.pkt_trace[ch] && diagPktTrace(u, 1, path) != 0) ret = -1;
  // The transmit side is tried only after the receive side succeeded, as the OR ends at the first
  // failure.
  if (c.tdm_trace[ch] && (diag_tdm_rx(u, 1, path) != 0 || diag_tdm_tx(u, 1, path) != 0)) ret = -1;
  if (c.srtp_trace[ch] && diagSrtpTrace(u, 1, path) != 0) ret = -1;
  return ret;
}
