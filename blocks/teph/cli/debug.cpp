/*
 * Holds the debug switches as atomics of this unit and reaches them through range-checked getters
 * and setters, so a refused value never changes a flag. The setters for several flags check the
 * value first and then store flag by flag, so a concurrent reader may see part of a group
 * switched. The simulation settings span several fields and are therefore copied whole under a
 * mutex instead. The printers below keep no state.
 */
#include "debug.h"

#include <cstdarg>
#include <mutex>

#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

std::atomic<uint8_t> ecTrace{0};
std::atomic<uint8_t> msgDump{0};
std::atomic<uint8_t> ipRedirectDump{0};
std::atomic<uint8_t> dtmfTrace{0};
std::atomic<uint8_t> srtpKeyDump{0};
std::atomic<uint8_t> callHistoryPrint{0};
std::atomic<uint8_t> spareFlag[DBG_SPARE_FLAGS];
std::atomic<uint8_t> showIpcLevel{0};
std::atomic<uint8_t> chanFlag[QEV_CHANNEL_MAX];

std::mutex simMutex;
QevSimSettings simSettings;

bool isFlag(int flag) { return flag == 0 || flag == 1; }

// The answer is the accepted flag itself, 0 or 1, so it cannot be confused with DBG_FLAG_REFUSED,
// which is 255.
int setFlag(std::atomic<uint8_t>* f, int flag) {
  if (!isFlag(flag)) return DBG_FLAG_REFUSED;
  f->store(uint8_t(flag));
  return flag;
}

}  // namespace

int dbgEcTraceGet() { return ecTrace.load(); }
int dbgMsgDumpGet() { return msgDump.load(); }
int dbgIpRedirectDumpGet() { return ipRedirectDump.load(); }
int dbgDtmfTraceGet() { return dtmfTrace.load(); }
int dbgSrtpKeyDumpGet() { return srtpKeyDump.load(); }
int dbgCallHistoryGet() { return callHistoryPrint.load(); }
int dbgSpareFlagGet(int index) {
  if (index < 0 || index >= DBG_SPARE_FLAGS) return 0;
  return spareFlag[index].load();
}

int dbgEcTraceSet(int flag) { return setFlag(&ecTrace, flag); }
int dbgMsgDumpSet(int flag) { return setFlag(&msgDump, flag); }
int dbgIpRedirectDumpSet(int flag) { return setFlag(&ipRedirectDump, flag); }
int dbgDtmfTraceSet(int flag) { return setFlag(&dtmfTrace, flag); }
int dbgSrtpKeyDumpSet(int flag) { return setFlag(&srtpKeyDump, flag); }

int dbgCallHistorySet(int flag) {
  // Checked here as well as in setFlag, because this setter alone reports a refused value on
  // standard output.
  if (!isFlag(flag)) {
    printf(" Input flag error(flag = %d)! Please input '0' or '1' !\n", flag);
    fflush(stdout);
    return DBG_FLAG_REFUSED;
  }
  return setFlag(&callHistoryPrint, flag);
}

int dbgSpareFlagSet(int index, int flag) {
  if (index < 0 || index >= DBG_SPARE_FLAGS) return DBG_FLAG_REFUSED;
  return setFlag(&spareFlag[index], flag);
}

int dbgTraceAllSet(int flag) {
  // Tested before the first store, so a bad value leaves all ten flags as they were.
  if (!isFlag(flag)) return DBG_FLAG_REFUSED;
  for (std::atomic<uint8_t>* f : {&ecTrace, &msgDump, &ipRedirectDump, &dtmfTrace}) f->store(uint8_t(flag));
  for (std::atomic<uint8_t>& f : spareFlag) f.store(uint8_t(flag));
  return flag;
}

int dbgDtmfTraceGroupSet(int flag) {
  if (!isFlag(flag)) return DBG_FLAG_REFUSED;
  dtmfTrace.store(uint8_t(flag));
  spareFlag[0].store(uint8_t(flag));
  spareFlag[1].store(uint8_t(flag));
  return flag;
}

int dbgShowIpcLevelGet() { return showIpcLevel.load(); }

int dbgShowIpcLevelSet(int level) {
  // Four levels are accepted, unlike the 0 or 1 of the flags, so setFlag cannot be used here.
  if (level < 0 || level > 3) return DBG_FLAG_REFUSED;
  showIpcLevel.store(uint8_t(level));
  printf("success to showipc() - para(%d)\n", level);
  fflush(stdout);
  return level;
}

int dbgChanFlagGet(int ch) {
  // The bound is the size of the array, not the number of channels configured. The answer -1 stays
  // distinct from a cleared flag.
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return -1;
  return chanFlag[ch].load();
}

int dbgChanFlagSet(int ch, int flag) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return DBG_FLAG_REFUSED;
  return setFlag(&chanFlag[ch], flag);
}

void debugPrintf(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  // Longer output is cut to 255 characters and the terminator. The finished text is then logged
  // through "%s", so a percent sign in it is not read as a format again.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", text);
}

int dbgLevelLog(int level, const char* text) {
  static const uint32_t LEVELS[] = {ULOG_MAJ, ULOG_MIN, ULOG_INFO, ULOG_DEB0, ULOG_DEB1, ULOG_DEB2, ULOG_DEB3};
  // The bounds match the seven entries of LEVELS: 0 logs at MAJ and 6 at DEB3. A null text is
  // refused too.
  if (level < 0 || level > 6 || text == nullptr) return -1;
  ULOG(LEVELS[level], ULOG_CAT_APP, "%s", text);
  return 0;
}

void dumpHexTo(FILE* out, const uint8_t* data, uint8_t len) {
  // Counting from 1 lets the remainders mark the end of a group. With 20 bytes, a blank follows
  // bytes 8 and 16, a newline follows byte 16, and the last four bytes get the final newline.
  // Length 0 prints nothing.
  for (int i = 1; i <= len; ++i) {
    fprintf(out, "%02x ", data[i - 1]);
    if (i % 8 == 0) fputc(' ', out);
    if (i % 16 == 0) fputc('\n', out);
  }
  if (len % 16 != 0) fputc('\n', out);
  fflush(out);
}

void dumpHex(const uint8_t* data, uint8_t len) { dumpHexTo(stdout, data, len); }

QevSimSettings qevSimGet() {
  std::lock_guard<std::mutex> lock(simMutex);
  return simSettings;
}

// Replaces all fields at once. Changing one field takes a qevSimGet, an edit and a put, and the
// lock is not held in between, so of two overlapping changes the later put wins.
void qevSimPut(const QevSimSettings& s) {
  std::lock_guard<std::mutex> lock(simMutex);
  simSettings = s;
}
