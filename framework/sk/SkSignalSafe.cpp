// Texts, times, log lines and paths for the fatal-signal path, none of
// which takes a lock or allocates once prepared.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "sk/SkSignal.h"
#include "ulog/ULog.h"

namespace {

constexpr size_t SK_SAFE_LINE_SIZE = 4096;
constexpr time_t SK_TZ_REFRESH_SEC = 60;
const char* const SK_CRIT_LOG = "/tmp/XCRITLOG";
const char* const SK_STACK_TOOL = "/usr/bin/pstack";
const char* const SK_STACK_TOOL_NAME = "pstack";

char skCritLog[SK_SIG_PATH_SIZE];
char skCritLogOld[SK_SIG_PATH_SIZE];
char skStackTool[SK_SIG_PATH_SIZE];
// The pointers stay on the three buffers above, so a later prepare that refills the buffers is
// seen through a pointer handed out before.
SkSigFatalPaths skFatalPaths = {skCritLog, skCritLogOld, skStackTool};
std::atomic<bool> skPrepared{false};

// The log file's setting as last seen and its resolved path.  The loop
// writes the copy a handler is not reading, then switches.
char skLogSetting[ULOG_PATH_SIZE];
int skLogNamed = 0;
char skLogPath[2][SK_SIG_PATH_SIZE];
std::atomic<int> skLogCurrent{0};

std::atomic<long> skTzOffset{0};  // seconds east of UTC
time_t skTzTakenAt = 0;
static_assert(std::atomic<long>::is_always_lock_free, "handlers read the offset without locks");
static_assert(std::atomic<int>::is_always_lock_free, "handlers read the path index without locks");

// localtime_r is not async-signal-safe, so the offset is taken here and handlers only load it.
// When the conversion fails the former offset stays, but the time is stamped either way, which
// puts off the next attempt.
void takeTzOffset() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) skTzOffset.store(local.tm_gmtoff);
  skTzTakenAt = now;
}

// An empty string in buf stands for "no path"; callers test the first character.
void resolveInto(const char* boardPath, char* buf) {
  if (genBoardPath(boardPath, buf, SK_SIG_PATH_SIZE) == nullptr) buf[0] = '\0';
}

void takeLogSetting() {
  memcpy(skLogSetting, uLogCtx.destFile, sizeof skLogSetting);
  skLogSetting[sizeof skLogSetting - 1] = '\0';
  skLogNamed = uLogCtx.destNamed;
  // With index 0 current, copy 1 is filled and only then published by the store. Storing the index
  // first would let a signal in between read a half-written path.
  int next = 1 - skLogCurrent.load();
  if (uLogPlaceDest(skLogSetting, skLogNamed, skLogPath[next], SK_SIG_PATH_SIZE) == nullptr) skLogPath[next][0] = '\0';
  skLogCurrent.store(next);
}

bool isExecutableFile(const char* path) {
  struct stat st;
  // Directories can pass the X_OK test as well, hence the regular-file test before it.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The tool under the board root, else through PATH; when neither exists the
// board path stays, for the "file not find" line.
void findStackTool() {
  resolveInto(SK_STACK_TOOL, skStackTool);
  if (skStackTool[0] != '\0' && isExecutableFile(skStackTool)) return;
  const char* path = getenv("PATH");
  std::string dirs = (path != nullptr && path[0] != '\0') ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty entry means the working directory: "/a::/b" tries "/a", "." and "/b".
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + SK_STACK_TOOL_NAME;
    if (file.size() < SK_SIG_PATH_SIZE && isExecutableFile(file.c_str())) {
      memcpy(skStackTool, file.c_str(), file.size() + 1);
      return;
    }
    // At the last entry end equals the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long days, int* year, int* mon, int* day) {
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1,
  // month 1 and year 369 + 1600 + 1 = 1970.
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *day = int(doy - (153 * mp + 2) / 5 + 1);
  *mon = int(mp < 10 ? mp + 3 : mp - 9);
  *year = int(yoe + era * 400 + (*mon <= 2 ? 1 : 0));
}

// A short write goes on with the rest and an interrupted one is repeated; other errors drop what
// is left, with no report to the caller.
void writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= size_t(n);
  }
}

}  // namespace

SkSafeText::SkSafeText(char* buf, size_t cap) : mBuf(buf), mCap(cap), mLen(0) {
  if (mCap > 0) mBuf[0] = '\0';
}

SkSafeText& SkSafeText::addChar(char c) {
  if (mLen + 1 < mCap) {
    mBuf[mLen++] = c;
    mBuf[mLen] = '\0';
  }
  return *this;
}

SkSafeText& SkSafeText::add(const char* text) {
  if (text == nullptr) return *this;
  while (*text != '\0' && mLen + 1 < mCap) mBuf[mLen++] = *text++;
  if (mCap > 0) mBuf[mLen] = '\0';
  return *this;
}

SkSafeText& SkSafeText::addInt(long value, int width) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also works for the smallest long, whose magnitude does not fit
  // a long.
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && n < int(sizeof digits));
  if (value < 0) addChar('-');
  // The width counts digits without the sign: with width 2, 7 gives "07" and -5 gives "-05".
  for (int pad = width - n; pad > 0; --pad) addChar('0');
  while (n > 0) addChar(digits[--n]);
  return *this;
}

void skSafeLocalTime(SkSafeTime* t) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  long local = long(now.tv_sec) + skTzOffset.load();
  long days = local / 86400;
  long secs = local % 86400;
  // Division truncates towards zero, so a negative time needs a step down: local -1 gives days 0
  // and secs -1, corrected to -1 and 86399, the last second of 1969.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  civilFromDays(days, &t->year, &t->mon, &t->day);
  t->hour = int(secs / 3600);
  t->min = int(secs / 60 % 60);
  t->sec = int(secs % 60);
  t->usec = int(now.tv_nsec / 1000);
}

void skSafeLog(uint32_t level, const char* text) {
  uint32_t lev = __atomic_load_n(&uLogCtx.logLev, __ATOMIC_RELAXED);
  char line[SK_SAFE_LINE_SIZE];
  SkSafeText out(line, sizeof line - 1);  // the newline always fits
  if (lev & ULOG_SEQNO) out.add("[").addInt(__atomic_add_fetch(&uLogCtx.seqNo, 1, __ATOMIC_RELAXED)).add("] ");
  SkSafeTime t;
  skSafeLocalTime(&t);
  if (lev & ULOG_YEAR) out.addInt(t.year, 4);
  if (lev & ULOG_DATE) out.addInt(t.mon, 2).addInt(t.day, 2).add(" ");
  // The fraction has four digits: 123456 microseconds print as ".1234".
  out.addInt(t.hour, 2).add(":").addInt(t.min, 2).add(":").addInt(t.sec, 2).add(".").addInt(t.usec / 100, 4);
  out.add(" ").add(uLogLevelTag(level)).add(" ").add(text);
  size_t len = out.len();
  line[len++] = '\n';
  if (lev & ULOG_TTY) writeAll(STDOUT_FILENO, line, len);
  // The terminal needs no preparation, but the file's path is unresolved until skSigFatalPrepare
  // has run.
  if (!(lev & ULOG_FILE) || !skPrepared.load()) return;
  const char* path = skLogPath[skLogCurrent.load()];
  if (path[0] == '\0') return;
  int fd = genOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  writeAll(fd, line, len);
  close(fd);
}

void skSigFatalPrepare() {
  resolveInto(SK_CRIT_LOG, skCritLog);
  skCritLogOld[0] = '\0';
  if (skCritLog[0] != '\0') {
    int n = snprintf(skCritLogOld, sizeof skCritLogOld, "%s.old", skCritLog);
    // A name that would be cut is emptied, so it can't point at some other file.
    if (n < 0 || size_t(n) >= sizeof skCritLogOld) skCritLogOld[0] = '\0';
  }
  findStackTool();
  takeLogSetting();
  takeTzOffset();
  // Stored last, so a handler that sees true finds the paths and the offset filled in.
  skPrepared.store(true);
}

void skSigFatalRefresh() {
  if (!skPrepared.load()) return;
  if (strncmp(skLogSetting, uLogCtx.destFile, sizeof skLogSetting - 1) != 0 || skLogNamed != uLogCtx.destNamed)
    takeLogSetting();
  time_t now = time(nullptr);
  // Without the second test, a clock set back would hold off the refresh until it had passed the
  // old stamp again.
  if (now - skTzTakenAt >= SK_TZ_REFRESH_SEC || now < skTzTakenAt) takeTzOffset();
}

const SkSigFatalPaths* skSigFatalPaths() { return skPrepared.load() ? &skFatalPaths : nullptr; }
