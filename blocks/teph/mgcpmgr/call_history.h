// The ring of the last 1000 calls of the unit, for operators: channel,
// peer, when the connection was created, modified (twice at most) and
// deleted, and how long it lasted.  In memory only; empty at start.
//
// Every media thread opens, marks and closes entries in the one ring, so
// the ring header and the entries are kept under one mutex; readers copy an
// entry out.  Durations come from the monotonic clock, so a clock step
// between CRCX and DLCX does not change a call's length; the texts are the
// wall-clock local time.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int CALL_HISTORY_SIZE = 1000;
constexpr int CALL_HISTORY_TEXT = 20;

struct CallHistoryEntry {
  uint16_t channel;
  uint16_t modifyCount;  // 0..2
  uint32_t peerIp;       // host order, 0 when none
  uint16_t peerPort;
  uint16_t active;
  int32_t duration;      // seconds, at the close
  uint8_t peerIp6[16];
  char startText[CALL_HISTORY_TEXT];
  char modifyText[2][CALL_HISTORY_TEXT];
  char endText[CALL_HISTORY_TEXT];
  struct tm startTm;
  struct timespec startClock;  // real-time clock
  struct tm endTm;
  struct timespec endClock;
  int64_t startMono;           // monotonic ms, for the duration
  uint8_t ip6;                 // 1: the peer is the IPv6 address
};

// Index of the opened entry (active entries are stepped over; with all
// 1000 active the one reached after 1000 steps is reused).
int callHistoryOpen(uint16_t ch);
void callHistoryPeerSet(int entry, uint32_t ip, uint16_t port);
void callHistoryPeer6Set(int entry, const uint8_t ip6[16], uint16_t port);
void callHistoryModify(int entry);
// End stamp, duration and active 0; nothing for an entry that is not active.
void callHistoryClose(int entry);
// "%02d.%02d-%02d:%02d:%02d-%02d": month, day, hour, minute, second and
// day of the week, in local time.
void callHistoryStamp(char buf[CALL_HISTORY_TEXT]);
void callHistoryStampAt(time_t t, char buf[CALL_HISTORY_TEXT]);

// A copy of an entry; 1, or 0 for an index outside the ring.
int callHistoryGet(int entry, CallHistoryEntry* out);
uint32_t callHistoryCount();
uint32_t callHistoryNext();
// Empties the ring (tests).
void callHistoryReset();
// 1: a closed entry is printed as a table row on standard output.
void callHistoryTraceSet(int on);

// "%d.%d.%d.%d" of a host-order address, in the next of 10 rotating buffers.
const char* mgcpIpToText(uint32_t ip);
// The eight groups of a network-order IPv6 address, the longest run of
// zero groups (the later of equal runs) as "::"; 10 rotating buffers.
const char* ipv6ToText(const uint8_t ip6[16]);
