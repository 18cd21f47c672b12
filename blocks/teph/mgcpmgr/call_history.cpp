/*
 * Records calls in a fixed ring of entries. callHistoryOpen hands out an index that the caller
 * passes to the peer, modify and close functions; closing fixes the duration and ends the entry's
 * active state. The ring's mutex covers every access and is not recursive, so code that holds it
 * may call only helpers that take no lock. Printing works on copies, outside the lock.
 */
#include "call_history.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "cli/debug.h"

namespace {

struct CallHistoryRing {
  std::mutex mutex;
  uint32_t count = 0;
  // Where the search for a free entry starts; unlike count, which stops at the ring size, it
  // wraps.
  uint32_t next = 0;
  QevCallHistoryEntry entry[CALL_HISTORY_SIZE];
};

CallHistoryRing& ring() {
  static CallHistoryRing r;
  return r;
}

bool validEntry(int entry) { return entry >= 0 && entry < CALL_HISTORY_SIZE; }

}  // namespace

void callHistoryStampAt(time_t t, char buf[CALL_HISTORY_TEXT]) {
  struct tm tm;
  localtime_r(&t, &tm);
  char text[64];
  // tm_mon counts from 0, hence the + 1, and tm_wday is 0 for Sunday. Monday 9 March, 14:05:07
  // gives 03.09-14:05:07-01.
  snprintf(text, sizeof text, "%02d.%02d-%02d:%02d:%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec, tm.tm_wday);
  snprintf(buf, CALL_HISTORY_TEXT, "%.19s", text);
}

void callHistoryStamp(char buf[CALL_HISTORY_TEXT]) { callHistoryStampAt(time(nullptr), buf); }

int callHistoryOpen(uint16_t ch) {
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  uint32_t idx = r.next % CALL_HISTORY_SIZE;
  // With next at 998 and entries 998 and 999 active, the search wraps to 0 and next becomes 1.
  for (int steps = 0; steps < CALL_HISTORY_SIZE && r.entry[idx].active; ++steps) idx = (idx + 1) % CALL_HISTORY_SIZE;
  QevCallHistoryEntry& e = r.entry[idx];
  // Clearing a reused entry also empties its MDCX texts, which callHistoryModify tests to find the
  // first unused one.
  memset(&e, 0, sizeof e);
  e.channel = uint8_t(ch);
  e.active = 1;
  callHistoryStamp(e.crcxTime);
  e.startMs = qevMonotonicMs();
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
  // Tells readers which of the two addresses counts; the other one is not cleared here.
  r.entry[entry].ipv6 = 0;
}

void callHistoryPeer6Set(int entry, const uint8_t ip6[16], uint16_t port) {
  if (!validEntry(entry) || ip6 == nullptr) return;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  memcpy(r.entry[entry].peerIp6, ip6, 16);
  r.entry[entry].peerPort = port;
  r.entry[entry].ipv6 = 1;
}

void callHistoryModify(int entry) {
  if (!validEntry(entry)) return;
  CallHistoryRing& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  QevCallHistoryEntry& e = r.entry[entry];
  if (e.mdcx1Time[0] == '\0')
    callHistoryStamp(e.mdcx1Time);
  else if (e.mdcx2Time[0] == '\0')
    callHistoryStamp(e.mdcx2Time);
}

void callHistoryClose(int entry) {
  if (!validEntry(entry)) return;
  CallHistoryRing& r = ring();
  QevCallHistoryEntry copy;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    QevCallHistoryEntry& e = r.entry[entry];
    // A second close would otherwise overwrite the end stamp and print the row again.
    if (!e.active) return;
    callHistoryStamp(e.dlcxTime);
    e.endMs = qevMonotonicMs();
    // Whole seconds, rounded down: 5000 to 66999 ms gives 61.
    e.durationSec = int32_t((e.endMs - e.startMs) / 1000);
    e.active = 0;
    copy = e;
  }
  if (dbgCallHistoryGet() == 1) callHistoryRowPrint(&copy);
}

int callHistoryGet(int entry, QevCallHistoryEntry* out) {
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

void callHistoryPrintRing(FILE* out) {
  // Printing to a slow terminal must not hold up the media threads, so the
  // table is printed from a copy.
  CallHistoryRing& r = ring();
  // Allocated before the lock is taken. count and next are read under the same lock as the
  // entries, so that the three agree.
  std::vector<QevCallHistoryEntry> copy(CALL_HISTORY_SIZE);
  uint32_t count, next;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    memcpy(copy.data(), r.entry, sizeof r.entry);
    count = r.count;
    next = r.next;
  }
  callHistoryPrintAll(out, copy.data(), CALL_HISTORY_SIZE, int(count), int(next));
}
