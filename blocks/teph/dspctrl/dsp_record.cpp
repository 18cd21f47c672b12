/*
 * Packs and unpacks DSP records field by field with the little-endian helpers, encode and decode
 * mirroring each other over the same offsets.
 */
#include "dsp_record.h"

#include <cstring>

// All 124 parameter words are compared, whatever the length field says, so leftovers past the used
// part make two records unequal.
bool operator==(const DspCmdMsg& a, const DspCmdMsg& b) {
  return a.chnId == b.chnId && a.length == b.length && a.index == b.index && a.cmdCls == b.cmdCls &&
         a.cmdType == b.cmdType && a.usFCode == b.usFCode && a.waitAck == b.waitAck &&
         memcmp(a.ausParam, b.ausParam, sizeof a.ausParam) == 0;
}

void dspRecordEncode(const DspCmdMsg& rec, uint8_t out[DSP_RECORD_LEN]) {
  dspPut16(out + DSP_OFF_CHNID, rec.chnId);
  out[DSP_OFF_LENGTH] = rec.length;
  out[DSP_OFF_INDEX] = rec.index;
  out[DSP_OFF_CLS] = rec.cmdCls;
  out[DSP_OFF_TYPE] = rec.cmdType;
  dspPut16(out + DSP_OFF_FCODE, rec.usFCode);
  dspPut32(out + DSP_OFF_WAITACK, rec.waitAck);
  for (int i = 0; i < DSP_PARAM_WORDS; ++i) dspPut16(out + DSP_OFF_PARAM + 2 * i, rec.ausParam[i]);
}

void dspRecordDecode(const uint8_t in[DSP_RECORD_LEN], DspCmdMsg* rec) {
  rec->chnId = dspGet16(in + DSP_OFF_CHNID);
  rec->length = in[DSP_OFF_LENGTH];
  rec->index = in[DSP_OFF_INDEX];
  rec->cmdCls = in[DSP_OFF_CLS];
  rec->cmdType = in[DSP_OFF_TYPE];
  rec->usFCode = dspGet16(in + DSP_OFF_FCODE);
  rec->waitAck = dspGet32(in + DSP_OFF_WAITACK);
  for (int i = 0; i < DSP_PARAM_WORDS; ++i) rec->ausParam[i] = dspGet16(in + DSP_OFF_PARAM + 2 * i);
}

void dspParamPutIpv4(DspCmdMsg* rec, int word, uint32_t addr) {
  if (word < 0 || word + 1 >= DSP_PARAM_WORDS) return;
  // Each word goes out little-endian, so its low byte leads on the wire.
  rec->ausParam[word] = uint16_t(((addr >> 24) & 0xff) | (((addr >> 16) & 0xff) << 8));
  rec->ausParam[word + 1] = uint16_t(((addr >> 8) & 0xff) | ((addr & 0xff) << 8));
}
