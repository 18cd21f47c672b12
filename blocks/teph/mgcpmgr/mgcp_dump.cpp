/*
 * Prints mailbox records to standard output while the dump switch is on: srtpMsgDump decodes the
 * fields of a create or modify, mgcpMailDump shows raw bytes. Both test the switch first and flush
 * at the end, so the text appears at once even when the output is buffered.
 */
#include "mgcp_dump.h"

#include <cstdio>

#include "cli/debug.h"
#include "ipc_mail.h"
#include "mgcp_main.h"
#include "srtp_keys.h"

namespace {

constexpr int KEYS_FIRST = 44;
// One past the last key byte; the two keys lie back to back, so one range covers both.
constexpr int KEYS_END = KEYS_FIRST + 2 * MGCP_KEY_LEN;

void keyLine(const char* side, uint8_t suite) {
  printf("  %s : suite(%d) keySize(%dB)\n", side, int(suite), srtpKeyUsed(suite));
}

}  // namespace

void srtpMsgDump(const uint8_t* rec) {
  if (!dbgMsgDumpGet()) return;
  MgcpRecord r = mgcpRecordRead(rec);
  // Other record types get only the notice, as their fields are not decoded here.
  if (r.type != MGCP_CRCX && r.type != MGCP_MDCX) {
    printf("Invalid messag type\n");
    fflush(stdout);
    return;
  }
  printf("\nThe MGC SRTP message content:\n");
  printf("  Message Type(1B) : %s\n", r.type == MGCP_CRCX ? "CRCX" : "MDCX");
  printf("  PortNum(1B) : %d\n", int(rec[6]));
  printf("  RemoteIPAddr(1L) : 0x%08x (%u.%u.%u.%u)\n", unsigned(r.remoteIp), unsigned(r.remoteIp >> 24),
         unsigned(r.remoteIp >> 16 & 0xFF), unsigned(r.remoteIp >> 8 & 0xFF), unsigned(r.remoteIp & 0xFF));
  printf("  RemoteRtpPort(1W) : %d\n", int(r.rtpPort));
  printf("  RemoteRtcpPort(1W) : %d\n", int(r.rtcpPort));
  printf("  Codec(1B) : %d\n", int(r.codec));
  printf("  Silence(1B) : %d\n", int(r.silence));
  printf("  MultiFrame(1B) : %d\n", int(r.ptime));
  printf("  toRtpGain(1B) : %d\n", int(r.toRtpGain));
  printf("  toPcmGain(1B) : %d\n", int(r.toPcmGain));
  printf("  Mode(1B) : %d\n", int(r.sendMode));
  printf("  Dtmf_detect(1B) : %d\n", int(r.dtmfDetect));
  printf("  Dtmf_type(1B) : %d\n", int(r.dtmfType));
  keyLine("Local_Srtp", r.mediaType);
  keyLine("Remote_Srtp", r.mediaType);
  fflush(stdout);
}

int mgcpMailDump(const uint8_t* rec, int len) {
  if (!dbgMsgDumpGet()) return -1;
  // Keeps the loop from reading beyond one record.
  if (len > MGCP_MAIL_LEN) len = MGCP_MAIL_LEN;
  printf("\n>>> MGCP Message:\n");
  // Counting from 1 puts the gap after byte 8 and the line break after byte 16. With 20 bytes, the
  // last four end without a break, which the check after the loop adds.
  for (int i = 1; i <= len; ++i) {
    int at = i - 1;
    if (at >= KEYS_FIRST && at < KEYS_END)
      printf("xx ");
    else
      printf("%02x ", rec[at]);
    if (i % 8 == 0) putchar(' ');
    if (i % 16 == 0) putchar('\n');
  }
  if (len % 16 != 0) putchar('\n');
  fflush(stdout);
  return 0;
}
