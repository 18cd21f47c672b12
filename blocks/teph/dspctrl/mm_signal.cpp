#include "mm_signal.h"

#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

// The fixed slots of the payload-type map, two a word (low byte the even
// slot): comfort noise, then the static audio types, then the two
// vendor-fixed slots 28 and 29.
constexpr uint16_t PTMNG_FIXED_WORDS[] = {0x0800, 0x0F04, 0x0212, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x3130, 0xFFFF, 0xFFFF};

}  // namespace

int8_t mm_voip_ptmng(uint32_t ch, uint8_t pt) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 42, 2, 0, 0x8018) != 0) return -1;
  if (pt < 96 || pt > 127) pt = 101;
  rec.ausParam[1] = pt == 96 ? 0xFF0D : 0x600D;
  rec.ausParam[2] = uint16_t(0xFF00 + pt);
  for (int k = 0; k < 15; ++k) rec.ausParam[3 + k] = PTMNG_FIXED_WORDS[k];
  dspTraceName("mm_voip_ptmng");
  int result = dspChanSend(&rec, ch, 15);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ptmng()  Function : Fail to VOIP PTMNG ( KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}
