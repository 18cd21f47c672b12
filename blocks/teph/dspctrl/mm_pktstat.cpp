/*
 * Asks the DSP for a voice channel's packet counters. Both queries use one helper that builds a
 * command without parameter words, sends it and turns the outcome into 0 or -1; they differ in
 * command type and failure line.
 */
#include "mm_pktstat.h"

#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

int8_t packetQuery(uint32_t ch, uint8_t type, const char* failure) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 8, 1, type, 0x0000) != 0) return -1;
  int result = dspChanSend(&rec, ch, 15);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, failure, int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

}  // namespace

int8_t mm_voip_packet_rx_statistics(uint32_t ch) {
  return packetQuery(
      ch, 9, " [DSP_API](%02d) mm_voip_packet_rx_statistics()  Function : Fail to VoIP_PKTRX Statistics.(KeepGoing=%x)");
}

int8_t mm_voip_packet_tx_statistics(uint32_t ch) {
  return packetQuery(
      ch, 8, " [DSP_API](%02d) mm_voip_packet_tx_statistics()  Function : Fail to VoIP_PKTTX Statistics.(KeepGoing=%x)");
}
