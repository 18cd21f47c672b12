/*
 * Builds one DSP command from numbers typed at prompts and sends it, and separately reads single
 * lines from a descriptor. Each answer passes from token to number to record field, and the first
 * bad one ends the dialogue before anything is sent. The length is asked for early because it
 * fixes how many parameter prompts follow. Channel commands draw their index from a shared atomic
 * counter, supervisor commands use index 0.
 */
#include "mmaker.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint32_t MMAKER_FIRST_INDEX = 31;
std::atomic<uint32_t> mmakerCounter{MMAKER_FIRST_INDEX};

constexpr int MMAKER_TOKEN = 32;

// One blank-separated token of the input; false at the end of input or for
// a token longer than any number.
bool readToken(FILE* in, char* token) {
  int c;
  do c = fgetc(in);
  while (c != EOF && isspace(c));
  if (c == EOF) return false;
  int len = 0;
  while (c != EOF && !isspace(c)) {
    // A token may have 31 characters, which leaves room for the terminator. A longer one fails
    // with its remaining characters still unread in the stream.
    if (len == MMAKER_TOKEN - 1) return false;
    token[len++] = char(c);
    c = fgetc(in);
  }
  token[len] = '\0';
  return true;
}

// A number in the base from the next token; false when there is none.
bool readNumber(FILE* in, int base, long long* value) {
  char token[MMAKER_TOKEN];
  if (!readToken(in, token)) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  long long v = strtoll(token, &end, base);
  // Rejects a token with no digits, one with trailing characters such as 12x, and one out of range
  // for long long.
  if (end == token || *end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

bool prompt(FILE* in, FILE* out, const char* text, int base, long long* value) {
  fputs(text, out);
  fflush(out);
  if (readNumber(in, base, value)) return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] Wrong input! Quit!\n");
  return false;
}

}  // namespace

uint32_t mmakerCounterGet() { return mmakerCounter.load(); }

void mmakerCounterReset() { mmakerCounter = MMAKER_FIRST_INDEX; }

int mmakerOn(FILE* in, FILE* out) {
  DspCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  fprintf(out, " [DSP_API] Manually make a API command!\n\n");
  long long ch = 0, length = 0, value = 0;
  if (!prompt(in, out, " [DSP_API] Channel ID     = ", 10, &ch)) return -1;
  int maxCh = qev_max_ch.load();
  // The range test comes first, so dspChanValid is asked only about channels from 0 to maxCh - 1.
  if (ch != DSP_SUPVSR_CHNL && (ch < 0 || ch >= maxCh || !dspChanValid(uint32_t(ch)))) {
    fprintf(out, " [DSP_API] Channel ID must be the value between 0 ~ %d, or 65535 for SUPVSR_CHNL\n", maxCh - 1);
    fflush(out);
    return -1;
  }
  if (!prompt(in, out, " [DSP_API] FIFO Length    = ", 10, &length)) return -1;
  if (length < MMAKER_LENGTH_MIN || length % 2 != 0) {
    fprintf(out, " [DSP_API] FIFO Length must be the EVEN value which no less than 8.\n");
    fflush(out);
    return -1;
  }
  rec.length = uint8_t(length);
  if (!prompt(in, out, " [DSP_API] Command Class  = 0x", 16, &value)) return -1;
  rec.cmdCls = uint8_t(value);
  if (!prompt(in, out, " [DSP_API] Command Type   = 0x", 16, &value)) return -1;
  rec.cmdType = uint8_t(value);
  if (!prompt(in, out, " [DSP_API] Function Code  = 0x", 16, &value)) return -1;
  rec.usFCode = uint16_t(value);
  fputc('\n', out);
  char text[48];
  // Parameters count from 1, after the 8 bytes of header. Length 8 asks for none and 12 asks for
  // two; 256 is stored as 0, which also asks for none.
  for (int i = 1; i <= (rec.length - 8) / 2; ++i) {
    snprintf(text, sizeof text, " [DSP_API] Parameter[%2d]  = 0x", i);
    if (!prompt(in, out, text, 16, &value)) return -1;
    rec.ausParam[i] = uint16_t(value);
  }
  rec.waitAck = 1;
  int result;
  if (ch == DSP_SUPVSR_CHNL) {
    rec.chnId = DSP_SUPVSR_CHNL;
    rec.index = 0;
    result = SendData(rec, DSP_SUPVSR_CHNL);
  } else {
    uint16_t chnId = uint16_t(callChnId(call_info[ch]));
    rec.chnId = chnId;
    // fetch_add returns the value before the increment, so the first command carries 31. The low
    // byte wraps from 255 to 0.
    rec.index = uint8_t(mmakerCounter.fetch_add(1));
    result = SendData(rec, chnId);
  }
  if (result == 0) return 0;
  fprintf(out, " [DSP_API](%2d) mmaker() Function Code (0x%04x): Fail (KeepGoing=%x) \n", int(ch), rec.usFCode,
          dspOutcome(result));
  fflush(out);
  return -1;
}

int mmaker() { return mmakerOn(stdin, stdout); }

int read_line(int fd, char* buf, size_t size) {
  size_t count = 0;
  while (count < size) {
    char c;
    ssize_t n = read(fd, &c, 1);
    // A read interrupted by a signal is repeated; end of input or another error returns the bytes
    // stored so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf[count++] = c;
    if (c == '\n') break;
  }
  return int(count);
}
