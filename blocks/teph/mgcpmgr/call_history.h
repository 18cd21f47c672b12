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
#include <cstdio>
#include <ctime>

#include "cli/call_history_row.h"

constexpr int CALL_HISTORY_SIZE = 1000;
constexpr int CALL_HISTORY_TEXT = QEV_HIST_TIME_TEXT;

// Index of the opened entry (active entries are stepped over; with all
// 1000 active the one reached after 1000 steps is reused).
int callHistoryOpen(uint16_t ch);
void callHistoryPeerSet(int entry, uint32_t ip, uint16_t port);
void callHistoryPeer6Set(int entry, const uint8_t ip6[16], uint16_t port);
// Stamps the first, then the second MDCX time; later calls change nothing.
void callHistoryModify(int entry);
// End stamp, duration and active 0; nothing for an entry that is not active.
void callHistoryClose(int entry);
// "%02d.%02d-%02d:%02d:%02d-%02d": month, day, hour, minute, second and
// day of the week, in local time.
void callHistoryStamp(char buf[CALL_HISTORY_TEXT]);
void callHistoryStampAt(time_t t, char buf[CALL_HISTORY_TEXT]);

// A copy of an entry; 1, or 0 for an index outside the ring.
int callHistoryGet(int entry, QevCallHistoryEntry* out);
uint32_t callHistoryCount();
uint32_t callHistoryNext();
// Empties the ring (tests).
void callHistoryReset();
// The whole ring as the operators' table, newest first.
void callHistoryPrintRing(FILE* out);
