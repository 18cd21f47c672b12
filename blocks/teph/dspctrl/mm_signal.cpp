/*
 * Sends the commands that set up a voice channel's payload types, initial RTP sequence number,
 * tone playing and voice detection. Each setter prepares a record with dspChanInit, writes its
 * words from ausParam[1] on and waits on dspChanSend, whose nonzero result is logged and returned
 * as -1. The two payload-type pair setters share ptsetSend and differ in function code. No state
 * is kept here between calls.
 */
#include "mm_signal.h"

#include "dsp_build.h"
#include "dsp_ntdet.h"
#include "ulog/ULog.h"

namespace {

// The fixed slots of the payload-type map, two a word (low byte the even
// slot): comfort noise, then the static audio types, then the two
// vendor-fixed slots 28 and 29.
constexpr uint16_t PTMNG_FIXED_WORDS[] = {0x0800, 0x0F04, 0x0212, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x3130, 0xFFFF, 0xFFFF};

// Initial sequence numbers run from 0 to 32766.
constexpr uint32_t SEQNUM_MODULUS = 32767;

const char* enableText(uint8_t enable) { return enable ? "Enable" : "Disable"; }

// The voice/silence detection period word: 2 at least, 1020 at most.
uint16_t voisidetPeriod(uint16_t time) {
  // Works out to 4 x time: 10 gives 40, 300 gives 1200 and is cut to 1020, and 0 gives 0 and is
  // raised to 2. The arithmetic is done in 32 bits because time x 1000 overflows 16 bits from 66
  // on.
  uint32_t v = uint32_t(time) * 1000 / 10 / 25;
  if (v > 1020) v = 1020;
  if (v <= 1) v = 2;
  return uint16_t(v);
}

// A one-word command of the payload-type setters.
int ptsetSend(uint32_t ch, uint16_t fcode, uint16_t a, uint16_t b, const char* name) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, fcode) != 0) return -1;
  // a goes into the high byte and b into the low one: 0x65 and 0x61 give 0x6561. Both should fit
  // in 8 bits, since higher bits of b would mix into a's byte and those of a are cut off.
  rec.ausParam[1] = uint16_t((uint32_t(a) << 8) | b);
  dspTraceName(name);
  return dspChanSend(&rec, ch, 15);
}

}  // namespace

int8_t mm_voip_ptmng(uint32_t ch, uint8_t pt) {
  DspCmdMsg rec;
  // Length 42 covers 17 parameter words: the two that depend on pt and the 15 fixed ones.
  if (dspChanInit(&rec, ch, 42, 2, 0, 0x8018) != 0) return -1;
  if (pt < 96 || pt > 127) pt = 101;
  // The high byte of this word is 0x60, which is 96. When pt itself is 96 that byte becomes 0xFF,
  // so that 96 does not stand in the map twice, here and in the next word.
  rec.ausParam[1] = pt == 96 ? 0xFF0D : 0x600D;
  // pt takes the low byte and the high byte stays 0xFF: 101 gives 0xFF65.
  rec.ausParam[2] = uint16_t(0xFF00 + pt);
  for (int k = 0; k < 15; ++k) rec.ausParam[3 + k] = PTMNG_FIXED_WORDS[k];
  dspTraceName("mm_voip_ptmng");
  int result = dspChanSend(&rec, ch, 15);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ptmng()  Function : Fail to VOIP PTMNG ( KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_set_rtp_tx_seqnum(uint32_t ch) {
  int no = int(dspChanNo(ch));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_rtp_tx_seqnum : chId=0x%x", no, unsigned(no));
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x80E8) != 0) return -1;
  uint8_t bytes[2] = {0, 0};
  dspRandomBytes(bytes, 2);  // zeroed on failure: sequence number 0
  // The remainder keeps the start in the lower half of the 16-bit range: raw 0x1234 stays 4660,
  // while 0xFFFF (65535) becomes 1.
  rec.ausParam[1] = uint16_t((uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8)) % SEQNUM_MODULUS);
  dspTraceName("mm_set_rtp_tx_seqnum");
  int result = dspChanSend(&rec, ch, 20);
  if (result == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_rtp_tx_seqnum()  Function : SUCCESS(KeepGoing=%x)", no,
         dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_rtp_tx_seqnum() Function : Error( KeepGoing=%x)", no,
       dspOutcome(result));
  return -1;
}

int8_t mm_config_rfc2833_tone_play(uint32_t ch) {
  int no = int(dspChanNo(ch));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_config_rfc2833_tone_play : chId=0x%x", no, unsigned(no));
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x9050) != 0) return -1;
  rec.ausParam[1] = 0x0404;
  dspTraceName("mm_config_rfc2833_tone_play");
  int result = dspChanSend(&rec, ch, 20);
  if (result == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_config_rfc2833_tone_play()  Function : SUCCESS(KeepGoing=%x)",
         no, dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_config_rfc2833_tone_play()  Function : Error( KeepGoing=%x)", no,
       dspOutcome(result));
  return -1;
}

int8_t mm_voip_ntenergy(uint32_t ch, uint8_t enable) {
  int no = int(dspChanNo(ch));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ntenergy() Function Start : chId=0x%x", no, unsigned(no));
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x802E) != 0) return -1;
  // Fills both parameter words through the pointers, for switching on as well as off, so the
  // record has the same shape either way.
  dspNtEnergyParams(enable, &rec.ausParam[1], &rec.ausParam[2]);
  dspTraceName("mm_voip_ntenergy");
  int result = dspChanSend(&rec, ch, 18);
  if (result == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ntenergy()  Function : SUCCESS(KeepGoing=%x)", no,
         dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_voip_ntenergy()  Function : Fail to %s Non Tone Voice Detection(KeepGoing=%x)", no,
       enableText(enable), dspOutcome(result));
  return -1;
}

int8_t mm_enable_signaling(uint32_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8000) != 0) return -1;
  rec.ausParam[1] = 7;
  // This command sets no trace name before sending, unlike the other setters here.
  int result = dspChanSend(&rec, ch, 16);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_enable_signaling()  Function : Fail to Enable SIGNALING(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_voip_voisidet(uint32_t ch, uint8_t enable, uint16_t time) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 18, 2, 0, 0x8037) != 0) return -1;
  // Any nonzero enable is sent as 7. The words that follow are filled in even when detection is
  // switched off.
  rec.ausParam[1] = enable ? 7 : 0;
  rec.ausParam[2] = 25;
  rec.ausParam[3] = voisidetPeriod(time);
  rec.ausParam[4] = 38;
  rec.ausParam[5] = 38;
  dspTraceName("mm_voip_voisidet");
  int result = dspChanSend(&rec, ch, 18);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_voip_voisidet()  Function : Fail to %s Voice/Silence Detection(KeepGoing=%x)",
       int(dspChanNo(ch)), enableText(enable), dspOutcome(result));
  return -1;
}

int8_t mm_set_contry_code(uint32_t ch, uint16_t code) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 18, 2, 0, 0x805A) != 0) return -1;
  // The same code is repeated in all five parameter words, which is what length 18 leaves room
  // for.
  for (int k = 1; k <= 5; ++k) rec.ausParam[k] = code;
  dspTraceName("mm_set_contry_code");
  int result = dspChanSend(&rec, ch, 18);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_set_contry_code()  Function : Fail to Set Contry Code(Code = %d, KeepGoing=%x)",
       int(dspChanNo(ch)), int(code), dspOutcome(result));
  return -1;
}

int8_t mm_voip_ptset(uint32_t ch, uint16_t a, uint16_t b) {
  int result = ptsetSend(ch, 0x802B, a, b, "mm_voip_ptset");
  if (result == 0) return 0;
  // ptsetSend also returns -1 when dspChanInit refuses the channel. The check keeps the failure
  // line for channels that are valid, so an unknown one gets -1 without it.
  if (dspChanValid(ch))
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ptset()  Function : Fail to VOIP PTSET ( KeepGoing=%x)",
         int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_voip_ptsetrxovr(uint32_t ch, uint16_t a, uint16_t b) {
  int result = ptsetSend(ch, 0x802D, a, b, "mm_voip_ptsetrxovr");
  if (result == 0) return 0;
  if (dspChanValid(ch))
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_voip_ptsetrxovr()  Function : Fail to VOIP PTSETRXOVR ( KeepGoing=%x)",
         int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}
