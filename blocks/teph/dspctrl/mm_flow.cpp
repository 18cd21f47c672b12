/*
 * Fills a record on the stack for each command, sends it at one common stage and turns the result
 * into 0 or -1. The mode commands share modeCommand, the two media messages share putFlowHead and
 * putFlowData, and the two answers share response. A media message is built in a fixed order: the
 * head decides at which word the data starts, and the data then decides the record length. The
 * media arguments are checked first, because the copy step has no bounds check of its own.
 */
#include "mm_flow.h"

#include <cstring>

#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t CHAN_CLS = 2;
constexpr uint8_t RESPONSE_TYPE = 5;
constexpr uint8_t FLOW_STAGE = 7;
constexpr uint16_t FC_MODE = 0x9400;
constexpr uint16_t FC_SYNCDAT = 0x9402;
constexpr uint16_t FC_SYNCEOF = 0x9403;

// Indexed by codec; the entry goes out as the third word of the playback mode command, so codec 8
// sends 200. An entry of 0 is sent like the others and does not refuse the codec.
constexpr uint16_t PLAYBACK_CODEC_TABLE[FLOW_PLAYBACK_CODECS] = {0,   0, 0, 0, 20, 20, 270, 0,  200,
                                                                   50,  0, 0, 0, 0,  0,  110, 70, 40};

// The leading words of a data or end-of-file message; the word the data
// starts at.
int putFlowHead(DspCmdMsg* rec, uint16_t count, uint16_t pkt_type, uint8_t is_header) {
  // Without the header pkt_type is not sent at all, and the data starts two words earlier.
  if (is_header == 0) {
    rec->ausParam[3] = 1;
    rec->ausParam[4] = count;
    return 5;
  }
  rec->ausParam[1] = uint16_t(pkt_type & 0xff);
  rec->ausParam[5] = 1;
  rec->ausParam[6] = count;
  return 7;
}

// Copies n bytes in their order from word `word` on (an odd count ends with
// a zero byte, already there); the record length that covers them.
uint8_t putFlowData(DspCmdMsg* rec, int word, const uint8_t* data, uint32_t n) {
  uint8_t bytes[DSP_PARAM_WORDS * 2] = {};
  memcpy(bytes, data, n);
  uint32_t words = (n + 1) / 2;
  for (uint32_t k = 0; k < words; ++k) rec->ausParam[word + k] = dspGet16(bytes + 2 * k);
  // Eight bytes plus two for each parameter word from word 1 on: 200 bytes from word 5 give 8 + 8
  // + 200 = 216. Both end-of-file limits, 238 from word 5 and 234 from word 7, end at 254. With
  // 240 bytes from word 5 the sum would be 256 and the 8-bit length would wrap to 0.
  return uint8_t(8 + 2 * (word - 1) + 2 * words);
}

int sendFlow(DspCmdMsg* rec, uint32_t ch) { return dspChanSend(rec, ch, FLOW_STAGE); }

// Length 12 covers p1 and p2 only, length 14 covers p3 as well. The -2 sets a refused channel
// apart from a send result of -1, so that the callers log only the latter.
int modeCommand(uint32_t ch, uint8_t length, uint16_t p1, uint16_t p2, uint16_t p3) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, length, CHAN_CLS, 0, FC_MODE) != 0) return -2;
  rec.ausParam[1] = p1;
  rec.ausParam[2] = p2;
  rec.ausParam[3] = p3;
  return sendFlow(&rec, ch);
}

// An answer reuses the function code of the message it answers; RESPONSE_TYPE in place of 0 tells
// the two apart.
int response(uint32_t ch, uint16_t fcode, const char* name, const char* what) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, CHAN_CLS, RESPONSE_TYPE, fcode) != 0) return -1;
  int result = sendFlow(&rec, ch);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) %s()  Function : %s ERROR! (KeepGoing=%x)", int(dspChanNo(ch)), name,
       what, dspOutcome(result));
  return -1;
}

}  // namespace

int mm_set_channel_vop_mode(uint32_t ch, uint16_t codec) {
  // The codec's low byte goes into the high byte of both words, so codec 5 sends 0x0500 twice.
  uint16_t word = uint16_t((codec & 0xff) << 8);
  int result = modeCommand(ch, 12, word, word, 0);
  if (result == 0) return 0;
  if (result == -1)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_channel_vop_mode()  Function : ERROR! (codec = %d, KeepGoing=%x)",
         int(dspChanNo(ch)), int(codec), dspOutcome(result));
  return -1;
}

int mm_set_channel_record_mode(uint32_t ch, uint16_t codec, uint16_t src_type) {
  // src_type shares its word with the codec and has to stay below 256 to leave the codec bits
  // alone: codec 3 with source 2 gives 0x0302.
  int result = modeCommand(ch, 12, 0x0401, uint16_t((codec << 8) | src_type), 0);
  if (result == 0) return 0;
  if (result == -1)
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_set_channel_record_mode()  Function : ERROR! (codec=%d, src_type=%d, KeepGoing=%x)",
         int(dspChanNo(ch)), int(codec), int(src_type), dspOutcome(result));
  return -1;
}

int mm_set_channel_stdplayback_mode(uint32_t ch, uint16_t codec, uint16_t dst_type) {
  // The table has an entry for each playback codec only.
  if (codec >= FLOW_PLAYBACK_CODECS) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_channel_stdplayback_mode(): codec %d refused", int(dspChanNo(ch)),
         int(codec));
    return -1;
  }
  uint16_t p1 = uint16_t(((codec & 0xff) << 8) | 2);
  // Codec 8 with dst_type 1 sends 0x0802, 0x0410 and the table's 200; length 14 is needed for that
  // third word to count.
  int result = modeCommand(ch, 14, p1, uint16_t((dst_type << 4) | 0x400), PLAYBACK_CODEC_TABLE[codec]);
  if (result == 0) return 0;
  if (result == -1)
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_set_channel_stdplayback_mode()  Function : ERROR! (codec=%d, dst_type=%d, KeepGoing=%x)",
         int(dspChanNo(ch)), int(codec), int(dst_type), dspOutcome(result));
  return -1;
}

int char_mm_set_flowcon(uint32_t ch, uint16_t enabled) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, CHAN_CLS, 0, 0x9404) != 0) return -1;
  // Any nonzero value is sent as 1, while the failure log shows the caller's own value.
  rec.ausParam[1] = enabled != 0 ? 1 : 0;
  int result = sendFlow(&rec, ch);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) char_mm_set_flowcon()  Function : SET_FLOWCON ERROR! (enabled=%d, KeepGoing=%x)",
       int(dspChanNo(ch)), int(enabled), dspOutcome(result));
  return -1;
}

int mm_flow_syncdat(uint32_t ch, const uint8_t* data, uint16_t pkt_type, uint8_t is_header) {
  if (data == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_flow_syncdat(): no data", int(dspChanNo(ch)));
    return -1;
  }
  DspCmdMsg rec;
  // The length starts at 0 because it depends on where the data begins; it must be filled in from
  // putFlowData before the send.
  if (dspChanInit(&rec, ch, 0, CHAN_CLS, 0, FC_SYNCDAT) != 0) return -1;
  int word = putFlowHead(&rec, FLOW_SYNCDAT_BYTES, pkt_type, is_header);
  rec.length = putFlowData(&rec, word, data, FLOW_SYNCDAT_BYTES);
  int result = sendFlow(&rec, ch);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_flow_syncdat()  Function : SYNCDAT ERROR! (pkt_type=%d, is_header=%d, KeepGoing=%x)",
       int(dspChanNo(ch)), int(pkt_type), int(is_header), dspOutcome(result));
  return -1;
}

int mm_flow_synceof(uint32_t ch, const uint8_t* data, uint32_t pkt_len, uint16_t pkt_type, uint8_t is_header) {
  // A longer message would run past the record.
  uint32_t room = is_header != 0 ? FLOW_SYNCEOF_MAX_HEADER : FLOW_SYNCEOF_MAX;
  // The limit depends on is_header because the header moves the data two words on, which costs 4
  // bytes: 238 - 4 = 234. An empty message is refused too.
  if (pkt_len == 0 || pkt_len > room || data == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_flow_synceof(): pkt_len %u refused (1 to %u)", int(dspChanNo(ch)),
         pkt_len, room);
    return -1;
  }
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 0, CHAN_CLS, 0, FC_SYNCEOF) != 0) return -1;
  int word = putFlowHead(&rec, uint16_t(pkt_len), pkt_type, is_header);
  rec.length = putFlowData(&rec, word, data, pkt_len);
  int result = sendFlow(&rec, ch);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_flow_synceof()  Function : SYNCEOF ERROR! (pkt_len=%d, pkt_type=%d, is_header=%d, "
       "KeepGoing=%x)",
       int(dspChanNo(ch)), int(pkt_len), int(pkt_type), int(is_header), dspOutcome(result));
  return -1;
}

int mm_flow_syncdat_resp(uint32_t ch) { return response(ch, FC_SYNCDAT, "mm_flow_syncdat_resp", "SYNCDAT RESPONSE"); }

int mm_flow_synceof_resp(uint32_t ch) { return response(ch, FC_SYNCEOF, "mm_flow_synceof_resp", "SYNCEOF RESPONSE"); }
