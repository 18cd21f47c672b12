/*
 * Turns call history entries into the fixed-width table shown to the operator. A row is built from
 * the inside out: address, port and duration become short texts first, then one format joins them
 * under the column widths of the header. Formatting also writes to the entry, because the duration
 * is worked out and stored on the way, so a ring being printed must be writable and not changed by
 * another thread meanwhile.
 */
#include "call_history_row.h"

#include <time.h>

#include <cstring>

namespace {

const char HIST_RULE[] =
    "+-------+-------+-----------------------------------------+--------+-------------------+-------------------+"
    "-------------------+-------------------+----------+";
const char HIST_HEAD[] =
    "|Seq No.| Ch ID | Destination IP Address                  | Remote |     CRCX Time     |    MDCX 1 Time    |"
    "    MDCX 2 Time    |     DLCX Time     | Duration |";
const char HIST_HEAD2[] =
    "|       |       |                                         |  Port  |                   |                   |"
    "                   |                   |   Time   |";

void printHeader(FILE* out) {
  fprintf(out, "%s\n%s\n%s\n%s\n", HIST_RULE, HIST_HEAD, HIST_HEAD2, HIST_RULE);
}

// Start and length of the longest run of zero groups, the later on a tie;
// length 0 when there is none.
void longestZeroRun(const uint16_t g[8], int* start, int* len) {
  *start = -1;
  *len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // A single zero group counts as a run too, so it also ends up as "::".
    if (j - i >= *len) {
      *start = i;
      *len = j - i;
    }
    i = j;
  }
}

}  // namespace

// Setting the wall clock does not move this time, so durations stay right across a clock change.
int64_t qevMonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void qevIpv4Text(uint32_t addr, char* buf, size_t size) {
  snprintf(buf, size, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF);
}

// The groups 1, 0, 0, 2, 0, 0, 3, 4 have two runs of length 2; the later one, at 4, wins and the
// text is 1:0:0:2::3:4.
void qevIpv6Text(const uint8_t addr[16], char* buf, size_t size) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(addr[2 * i] << 8 | addr[2 * i + 1]);
  int zeroStart = 0, zeroLen = 0;
  longestZeroRun(g, &zeroStart, &zeroLen);
  // Large enough for the longest text, 39 characters and the end, so the offset stays inside it; a
  // small buf only cuts the final copy.
  char text[QEV_IPV6_TEXT];
  size_t at = 0;
  text[0] = '\0';
  for (int i = 0; i < 8; ++i) {
    if (zeroLen > 0 && i == zeroStart) {
      at += size_t(snprintf(text + at, sizeof text - at, "::"));
      // Together with the loop's own step this lands on the first group after the run.
      i += zeroLen - 1;
      continue;
    }
    // The "::" already ends in a colon, so the group after it adds none.
    bool afterRun = zeroLen > 0 && i == zeroStart + zeroLen;
    at += size_t(snprintf(text + at, sizeof text - at, "%s%x", i == 0 || afterRun ? "" : ":", g[i]));
  }
  snprintf(buf, size, "%s", text);
}

const char* callHistoryTimeText(QevCallHistoryEntry* e, char* buf, size_t size) {
  int64_t end = e->active ? qevMonotonicMs() : e->endMs;
  int64_t ms = end - e->startMs;
  // An end before the start counts as zero length instead of a negative time.
  if (ms < 0) ms = 0;
  e->durationSec = int32_t(ms / 1000);
  int minutes = int(e->durationSec / 60), seconds = int(e->durationSec % 60);
  // Minutes are not carried into hours: 125900 ms give 125 s and "02:05", while 3725 s give
  // "62:05".
  snprintf(buf, size, e->active ? "~ %02d:%02d" : "%02d:%02d", minutes, seconds);
  return buf;
}

const char* callHistoryRowFormat(QevCallHistoryEntry* e, char* buf, size_t size) {
  char addr[QEV_IPV6_TEXT] = "";
  // An IPv4 address or a port of 0 means not known and leaves its column blank.
  if (e->ipv6)
    qevIpv6Text(e->peerIp6, addr, sizeof addr);
  else if (e->peerIp != 0)
    qevIpv4Text(e->peerIp, addr, sizeof addr);
  char port[16] = "";
  if (e->peerPort != 0) snprintf(port, sizeof port, "%d", e->peerPort);
  char duration[16];
  callHistoryTimeText(e, duration, sizeof duration);
  // A time stamp is padded to 17 characters, which fills its box; the precision of 19 keeps the
  // read inside the 20-byte field.
  snprintf(buf, size, "| %02d | %-39s | %6s | %17.19s | %17.19s | %17.19s | %17.19s | %8s |", e->channel, addr, port,
           e->crcxTime, e->mdcx1Time, e->mdcx2Time, e->dlcxTime, duration);
  return buf;
}

void callHistoryRowPrintTo(FILE* out, QevCallHistoryEntry* e) {
  char row[QEV_HIST_ROW_TEXT];
  fprintf(out, "%s\n", callHistoryRowFormat(e, row, sizeof row));
  fflush(out);
}

void callHistoryRowPrint(QevCallHistoryEntry* e) { callHistoryRowPrintTo(stdout, e); }

void callHistoryPrintAll(FILE* out, QevCallHistoryEntry* ring, int size, int count, int next) {
  fprintf(out, "                           ************* Call information history record **************\n");
  printHeader(out);
  // With no slots nothing may be printed, since the slot calculation below divides by size.
  if (size <= 0 || count < 0) count = 0;
  if (count > size) count = size;
  char row[QEV_HIST_ROW_TEXT];
  for (int n = 0; n < count; ++n) {
    if (n > 0 && n % 60 == 0) printHeader(out);
    // Counts back from the slot before next. With size 100 and next 2 the rows come from slots 1,
    // 0, then 99, where adding size lifts the -1 back into range.
    int slot = ((next - 1 - n) % size + size) % size;
    fprintf(out, "| %03d %s\n", n + 1, callHistoryRowFormat(&ring[slot], row, sizeof row));
  }
  fprintf(out, "%s\n", HIST_RULE);
  fflush(out);
}
