#include "call_history.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct CallHistoryRing {
  std::mutex mutex;
  uint32_t count = 0;
  uint32_t next = 0;
  CallHistoryEntry entry[CALL_HISTORY_SIZE];
};

CallHistoryRing& ring() {
  static CallHistoryRing r;
  return r;
}

std::atomic<int> historyTrace{0};

int64_t monoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool validEntry(int entry) { return entry >= 0 && entry < CALL_HISTORY_SIZE; }

// One row of the operators' table, as the debug command line prints it.
void printRow(const CallHistoryEntry& e) {
  char peer[48] = "";
  if (e.ip6)
    snprintf(peer, sizeof peer, "%s", ipv6ToText(e.peerIp6));
  else if (e.peerIp != 0)
    snprintf(peer, sizeof peer, "%s", mgcpIpToText(e.peerIp));
  char dur[16];
  snprintf(dur, sizeof dur, "%3d:%02d", int(e.duration / 60), int(e.duration % 60));
  printf("| %02d | %-39s ", int(e.channel), peer);
  if (e.peerPort != 0)
    printf("| %6d ", int(e.peerPort));
  else
    printf("| %6s ", "");
  printf("| %17s | %17s | %17s | %17s | %8s |\n", e.startText, e.modifyText[0], e.modifyText[1], e.endText, dur);
  fflush(stdout);
}

}  // namespace

void callHistoryStampAt(time_t t, char buf[CALL_HISTORY_TEXT]) {
  struct tm tm;
  localtime_r(&t, &tm);
  char text[64];
  snprintf(text, sizeof text, "%02d.%02d-%02d:%02d:%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec, tm.tm_wday);
  snprintf(buf, CALL_HISTORY_TEXT, "%.19s", text);
}

void callHistoryStamp(char buf[CALL_HISTORY_TEXT]) { callHistoryStampAt(time(nullptr), buf); }

int callHistoryOpen(uint16_t ch) {
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  uint32_t idx = r.next % CALL_HISTORY_SIZE;
  for (int steps = 0; steps < CALL_HISTORY_SIZE && r.entry[idx].active; ++steps) idx = (idx + 1) % CALL_HISTORY_SIZE;
  CallHistoryEntry& e = r.entry[idx];
  memset(&e, 0, sizeof e);
  e.channel = ch;
  e.active = 1;
  clock_gettime(CLOCK_REALTIME, &e.startClock);
  localtime_r(&e.startClock.tv_sec, &e.startTm);
  callHistoryStampAt(e.startClock.tv_sec, e.startText);
  e.startMono = monoMs();
  if (r.count < CALL_HISTORY_SIZE) ++r.count;
  r.next = (idx + 1) % CALL_HISTORY_SIZE;
  return int(idx);
}

void callHistoryPeerSet(int entry, uint32_t ip, uint16_t port) {
  if (!validEntry(entry)) return;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entry[entry].peerIp = ip;
  r.entry[entry].peerPort = port;
  r.entry[entry].ip6 = 0;
}

void callHistoryPeer6Set(int entry, const uint8_t ip6[16], uint16_t port) {
  if (!validEntry(entry) || ip6 == nullptr) return;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  memcpy(r.entry[entry].peerIp6, ip6, 16);
  r.entry[entry].peerPort = port;
  r.entry[entry].ip6 = 1;
}

void callHistoryModify(int entry) {
  if (!validEntry(entry)) return;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  CallHistoryEntry& e = r.entry[entry];
  if (e.modifyCount >= 2) return;
  callHistoryStamp(e.modifyText[e.modifyCount]);
  ++e.modifyCount;
}

void callHistoryClose(int entry) {
  if (!validEntry(entry)) return;
  CallHistoryRing& r = ring();
  CallHistoryEntry copy;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    CallHistoryEntry& e = r.entry[entry];
    if (!e.active) return;
    clock_gettime(CLOCK_REALTIME, &e.endClock);
    localtime_r(&e.endClock.tv_sec, &e.endTm);
    callHistoryStampAt(e.endClock.tv_sec, e.endText);
    e.duration = int32_t((monoMs() - e.startMono) / 1000);
    e.active = 0;
    copy = e;
  }
  if (historyTrace.load()) printRow(copy);
}

int callHistoryGet(int entry, CallHistoryEntry* out) {
  if (!validEntry(entry) || out == nullptr) return 0;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  *out = r.entry[entry];
  return 1;
}

uint32_t callHistoryCount() {
  std::lock_guard<std::mutex> lock(ring().mutex);
  return ring().count;
}

uint32_t callHistoryNext() {
  std::lock_guard<std::mutex> lock(ring().mutex);
  return ring().next;
}

void callHistoryReset() {
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.count = 0;
  r.next = 0;
  memset(r.entry, 0, sizeof r.entry);
}

void callHistoryTraceSet(int on) { historyTrace = on ? 1 : 0; }

const char* mgcpIpToText(uint32_t ip) {
  static char buf[10][20];
  static std::atomic<unsigned> turn{0};
  char* b = buf[turn.fetch_add(1) % 10];
  snprintf(b, 20, "%d.%d.%d.%d", int(ip >> 24), int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF), int(ip & 0xFF));
  return b;
}

const char* ipv6ToText(const uint8_t ip6[16]) {
  static char buf[10][50];
  static std::atomic<unsigned> turn{0};
  char* b = buf[turn.fetch_add(1) % 10];
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(ip6[2 * i] << 8 | ip6[2 * i + 1]);
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i >= bestLen) {  // the later of equal runs
      bestAt = i;
      bestLen = j - i;
    }
    i = j;
  }
  size_t len = 0;
  b[0] = '\0';
  for (int i = 0; i < 8 && len < 50; ++i) {
    if (i == bestAt) {
      len += size_t(snprintf(b + len, 50 - len, "::"));
      i += bestLen - 1;
      continue;
    }
    bool first = i == 0 || i == bestAt + bestLen;
    len += size_t(snprintf(b + len, 50 - len, first ? "%x" : ":%x", unsigned(g[i])));
  }
  return b;
}
