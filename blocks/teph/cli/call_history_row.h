// One row of the call history as the operator sees it: the channel, the
// peer's address and port, the four time stamps of the call and its
// duration.  The history ring keeps its entries in this form; its rows are
// printed newest first.
//
// The address texts are written into caller buffers, so any number of them
// can be alive at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int QEV_HIST_TIME_TEXT = 20;
constexpr size_t QEV_IPV4_TEXT = 20;
constexpr size_t QEV_IPV6_TEXT = 50;
constexpr size_t QEV_HIST_ROW_TEXT = 220;

struct QevCallHistoryEntry {
  uint8_t channel;
  uint8_t ipv6;    // 1: the peer is peerIp6
  uint8_t active;  // 1 while the call lasts
  uint16_t peerPort;
  uint32_t peerIp;  // host order
  uint8_t peerIp6[16];
  int32_t durationSec;
  char crcxTime[QEV_HIST_TIME_TEXT];
  char mdcx1Time[QEV_HIST_TIME_TEXT];
  char mdcx2Time[QEV_HIST_TIME_TEXT];
  char dlcxTime[QEV_HIST_TIME_TEXT];
  int64_t startMs;  // monotonic clock
  int64_t endMs;
};

// Milliseconds of the monotonic clock that start and end times are taken on.
int64_t qevMonotonicMs();

// Dotted text of an IPv4 address in host order.
void qevIpv4Text(uint32_t addr, char* buf, size_t size);
// IPv6 text with lower-case groups and the longest run of zero groups
// written as "::" (of two runs of the same length the later one).
void qevIpv6Text(const uint8_t addr[16], char* buf, size_t size);

// Stores the entry's duration (start to end, or to now while active) and
// writes "%02d:%02d" (minutes, seconds), or "~ %02d:%02d" while active.
const char* callHistoryTimeText(QevCallHistoryEntry* e, char* buf, size_t size);
// The row without a line end, into buf.
const char* callHistoryRowFormat(QevCallHistoryEntry* e, char* buf, size_t size);
// The row and a line end on standard output (or out).
void callHistoryRowPrint(QevCallHistoryEntry* e);
void callHistoryRowPrintTo(FILE* out, QevCallHistoryEntry* e);
// The whole ring, newest first: title, boxed header (again after every 60
// rows), one "| %03d " row each, closing line.  ring holds size entries,
// count of them in use, next the slot the next entry goes to.
void callHistoryPrintAll(FILE* out, QevCallHistoryEntry* ring, int size, int count, int next);
