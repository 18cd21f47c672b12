/*
 * Gives a tester printers, fixed DSP commands, a line parser and setters for the simulation
 * settings. The printing functions write to the stream passed in and flush it, so the text shows
 * at once. The two simulation setters fetch a copy of the settings, change their own fields and
 * put the whole set back, which keeps the other fields as they were.
 */
#include "qev_tools.h"

#include <cstdlib>
#include <cstring>

#include "cli/debug.h"
#include "cm/CmUtil.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/mm_echo.h"
#include "ulog/ULog.h"

namespace {

// Two leading words, one text and sixteen further words; a larger value would let the parser write
// past words.
constexpr int QEV_LINE_FIELDS = 19;

}  // namespace

void qevVersionPrint(FILE* out) {
  fprintf(out, " [QEV] This is Brandolmix QEV/YARL %s\n", "1.0.0.0");
  fprintf(out, " [QEV] Made on %s, %s.\n", __DATE__, __TIME__);
  fflush(out);
}

int qevMsgExchangePrint(FILE* out, int direction) {
  // The direction is checked before any output, so a refused call leaves the stream untouched.
  if (direction != 0 && direction != 1) return 255;
  fprintf(out, "%s\n", direction == 0 ? "Messages MCP -> QEV:" : "Messages QEV -> MCP:");
  // The block keeps no area of messages with the call task: its count is 0,
  // so no record follows the title.
  fputc('\n', out);
  fflush(out);
  return 0;
}

int qevMsgFromCallTaskPrint(FILE* out) { return qevMsgExchangePrint(out, 0); }
int qevMsgToCallTaskPrint(FILE* out) { return qevMsgExchangePrint(out, 1); }

int qevDgainTest(FILE* out, uint16_t ch) {
  const uint16_t inGain = 0x3D, outVol = 0xFF73;
  fprintf(out, " [DSP_API](%2d) mm_set_dgain()  Function  Start : inGain=%x, outVol=%x  \n", ch, inGain, outVol);
  int result = mm_set_dgain(ch, inGain, outVol);
  if (result != 0)
    fprintf(out, " [DSP_API](%2d) mm_set_dgain()  Function : Fail to Set the Digital Gain(KeepGoing=%x) \n", ch,
            dspOutcome(result));
  fflush(out);
  return result;
}

int qevDiagReportAllTest(FILE* out) {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, 0xC2, 0x74, 0x00EC);
  // Parameter words count from 1 here, as in the hand-made commands.
  rec.ausParam[1] = 1;
  int result = dspSupSend(&rec, 0);
  fprintf(out, "%s\n", result == 0 ? " [DIAG] diag_reportallcmd(): OK!" : " [DIAG] diag_reportallcmd(): ERROR!");
  fflush(out);
  return result;
}

// Clearing first leaves missing fields at zero. The line "5, 7 abc 9" gives word0 5, word1 7, text
// abc and words[0] 9, and returns 4.
int qevTestLineParse(const char* line, QevTestLine* rec) {
  memset(rec, 0, sizeof *rec);
  int field = 0;
  const char* p = line;
  char token[64];
  while (*p != '\0' && field < QEV_LINE_FIELDS) {
    // A run of separators counts as one, so "1,,2" has two fields, not an empty one between them.
    p += strspn(p, ", \t\r\n");
    if (*p == '\0') break;
    size_t len = strcspn(p, ", \t\r\n");
    // Only the first 63 characters are kept, but p moves on by the full length, so the rest of a
    // long token does not become the next field.
    size_t keep = len < sizeof token - 1 ? len : sizeof token - 1;
    memcpy(token, p, keep);
    token[keep] = '\0';
    p += len;
    // Text that does not start with a number gives 0, and larger values keep their low 16 bits:
    // 65537 gives 1.
    uint16_t number = uint16_t(strtol(token, nullptr, 10));
    if (field == 0)
      rec->word0 = number;
    else if (field == 1)
      rec->word1 = number;
    else if (field == 2)
      memcpy(rec->text, token, keep < sizeof rec->text ? keep : sizeof rec->text);
    else
      rec->words[field - 3] = number;
    ++field;
  }
  return field;
}

int qevSimDestSet(FILE* out, const char* dotted) {
  // A 64-bit result leaves room for a negative failure value beside all 32-bit addresses.
  int64_t addr = cmUtilIpStrToU32(dotted);
  // The text must fit with its terminator, so that destText is never a shortened form of the
  // address in destIp. Both checks come before the settings are touched.
  if (addr < 0 || strlen(dotted) >= sizeof QevSimSettings().destText) return -1;
  QevSimSettings s = qevSimGet();
  snprintf(s.destText, sizeof s.destText, "%s", dotted);
  s.destIp = uint32_t(addr);
  qevSimPut(s);
  fprintf(out, " Set the simulation destination IP: %s\n", s.destText);
  fflush(out);
  return 0;
}

void qevSimDestPrint(FILE* out) {
  fprintf(out, "Current simulation destinatin IP: %s\n", qevSimGet().destText);
  fflush(out);
}

void qevSimConfigSet(FILE* out, uint8_t codec, uint16_t durationMs, uint16_t intervalMs, uint16_t mdcxDelayMs,
                     uint8_t multiFrame) {
  QevSimSettings s = qevSimGet();
  s.codec = codec;
  s.durationMs = durationMs;
  s.intervalMs = intervalMs;
  s.mdcxDelayMs = mdcxDelayMs;
  s.multiFrame = multiFrame;
  qevSimPut(s);
  fprintf(out, " Set to configure for simulation: ");
  fprintf(out, "   codec \t\t= %d \t(1:G.711, 2:G.723, 3:G.729)\n", codec);
  fprintf(out, "   duration \t\t= %d \t(ms)\n", durationMs);
  fprintf(out, "   interval \t\t= %d \t(ms)\n", intervalMs);
  fprintf(out, "   mdcxdelay\t\t= %d \t(ms)\n", mdcxDelayMs);
  fprintf(out, "   multi-frame \t\t= %d \t\n", multiFrame);
  fflush(out);
}
