/*
 * Decides whether a repeatable log line is written now or only counted, with one process-wide
 * ULogLimit table behind one mutex. skLineOnce builds a key from level, category, kind and sender
 * and asks the table; a held line raises an atomic flag. That flag can be taken without the mutex,
 * while the sweep locks the table and lets the counts of ended periods out.
 */
#include "sk/SkLineOnce.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "sk/SkTime.h"
#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"

namespace {

constexpr int64_t SK_LINE_PERIOD_SEC = 3600;
constexpr size_t SK_LINE_KEYS = 128;

// Never freed either, so the lock outlives static destruction just as the table does.
std::mutex& skLineLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

ULogLimit* skLinesNew() {
  ULogLimit* l = new ULogLimit(SK_LINE_PERIOD_SEC, SK_LINE_KEYS);
  l->setHeldFn(uLogLimitHeldLine, nullptr);
  return l;
}

// Made at first use and never freed: lines may be written while the
// process ends.
ULogLimit*& skLinesNow() {
  // Handed out as a reference to the pointer, so that skLineOnceReset can put a new table in its
  // place.
  static ULogLimit* lines = skLinesNew();
  return lines;
}

ULogLimit& skLines() { return *skLinesNow(); }

// A repeat was counted since the loop last looked.
std::atomic<int>& skLinesCounted() {
  static std::atomic<int> counted{0};
  return counted;
}

// The event world's clock, as the messaging layer's table reads it, so the
// loop's sweep sees both tables' periods end together.
int64_t skLineNowSec() {
  struct timeval now;
  skTimeNow(&now);
  return int64_t(now.tv_sec);
}

}  // namespace

int skLineOnce(uint32_t lev, uint32_t cat, const char* kind, const char* who, char* tail, size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  // Tested before the table is asked, so a line that is switched off is not counted.
  if (!ULOG_ON(lev, cat)) return 0;
  char level[32];
  snprintf(level, sizeof level, "@%u.%u ", unsigned(lev), unsigned(cat));
  std::string key = std::string(level) + (kind != nullptr ? kind : "");
  // Marks where the kind ends and the sender begins: "@2.1 reset" gives 10.
  size_t kindLen = key.size();
  if (who != nullptr && *who != '\0') key += std::string(" ") + who;
  std::lock_guard<std::mutex> hold(skLineLock());
  if (uLogLimitLine(&skLines(), key.c_str(), skLineNowSec(), tail, tailCap, lev, kindLen)) return 1;
  skLinesCounted().store(1);
  return 0;
}

int skLineOnceSweep() {
  std::lock_guard<std::mutex> hold(skLineLock());
  skLines().sweep(skLineNowSec(), uLogLimitHeldLine, nullptr);
  return skLines().holding() ? 1 : 0;
}

// Reads and clears in one step, so a repeat counted at the same moment is not lost between the
// two.
int skLineOnceTakeCounted() { return skLinesCounted().exchange(0); }

void skLineOnceReset() {
  std::lock_guard<std::mutex> hold(skLineLock());
  delete skLinesNow();
  skLinesNow() = skLinesNew();
}

// The text is empty, not null, when the address cannot be read or is neither IPv4 nor IPv6.
const char* skPeerText(int fd, char* buf, size_t cap) {
  if (buf == nullptr || cap == 0) return "";
  buf[0] = '\0';
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (fd < 0 || getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0) return buf;
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&peer)->sin_addr, buf, socklen_t(cap));
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(&peer)->sin6_addr, buf, socklen_t(cap));
  return buf;
}
