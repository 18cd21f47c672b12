// The block's debug switches and printers: one-byte trace flags that other
// modules read to add optional trace output, the log printers of free
// texts, the hexadecimal dumper, and the settings of the call simulation.
//
// The flags are atomic: an operator (or a test) sets them on one thread
// while the media, DSP control and reader threads read them.  Nothing in
// the block sets them, so they stay 0 in normal operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// A setter's answer for a value other than 0 or 1 (the flag is unchanged).
constexpr int DBG_FLAG_REFUSED = 255;
constexpr int DBG_SPARE_FLAGS = 6;

int dbgEcTraceGet();
int dbgMsgDumpGet();
int dbgIpRedirectDumpGet();
int dbgDtmfTraceGet();
int dbgSrtpKeyDumpGet();
int dbgCallHistoryGet();
// The six spare flags (index 0..5) that no module reads; 0 for another index.
int dbgSpareFlagGet(int index);

// Each setter takes 0 or 1 and returns it; any other value leaves the flag
// and returns DBG_FLAG_REFUSED.
int dbgEcTraceSet(int flag);
int dbgMsgDumpSet(int flag);
int dbgIpRedirectDumpSet(int flag);
int dbgDtmfTraceSet(int flag);
int dbgSrtpKeyDumpSet(int flag);
// Prints " Input flag error(flag = %d)! Please input '0' or '1' !" on a bad value.
int dbgCallHistorySet(int flag);
int dbgSpareFlagSet(int index, int flag);
// Ten flags at once: the EC, message, IP-redirect and DTMF traces and the six
// spare flags.  The SRTP key dump and the call-history print are switched
// on their own only.
int dbgTraceAllSet(int flag);
// The DTMF trace with the first two spare flags.
int dbgDtmfTraceGroupSet(int flag);

// The IPC show level 0..3 ("success to showipc() - para(%d)" on standard
// output); another value leaves it and returns DBG_FLAG_REFUSED.
int dbgShowIpcLevelGet();
int dbgShowIpcLevelSet(int level);

// One flag per voice channel; -1 / DBG_FLAG_REFUSED outside the channels.
int dbgChanFlagGet(int ch);
int dbgChanFlagSet(int ch, int flag);

// Formats at most 256 bytes and logs them at CRIT.
void debugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs text at one of seven levels, 0..6: MAJ, MIN, INFO, DEB0..DEB3.
// 0, or -1 (nothing logged) for another level.
int dbgLevelLog(int level, const char* text);

// len bytes as "%02x ", an extra blank after every 8th byte, a newline after
// every 16th and a final newline when len is not a multiple of 16.
void dumpHex(const uint8_t* data, uint8_t len);
void dumpHexTo(FILE* out, const uint8_t* data, uint8_t len);

// The settings of the channel manager's call simulation.  No destination
// until one is set.
struct QevSimSettings {
  uint8_t codec = 3;  // 1 G.711, 2 G.723, 3 G.729
  uint16_t durationMs = 3000;
  uint16_t intervalMs = 1000;
  uint16_t mdcxDelayMs = 500;
  uint8_t multiFrame = 2;
  char destText[16] = "";
  uint32_t destIp = 0;  // host order
};
// A copy of the current settings; the setters of the test aids replace them.
QevSimSettings qevSimGet();
void qevSimPut(const QevSimSettings& s);
