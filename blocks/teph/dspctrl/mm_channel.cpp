/*
 * Builds and sends the commands that open and close a DSP channel and steer its TDM side. Create,
 * destroy and mm_vbe_test go out through dspSupInit and dspSupSend; the per-channel commands use
 * dspChanInit, which can refuse the channel, and then dspChanSend. In either case a zero result
 * means success, and dspOutcome turns another result into the code shown in the failure line.
 * Shared state is call_info, the channel's stage and qevTdmLoopback; the fields that describe a
 * created, destroyed or looped channel change only after the command has succeeded.
 */
#include "mm_channel.h"

#include "dsp_api.h"
#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

// The DSP's channel kind for a create type; 0 for an unknown type.
uint16_t createKind(uint8_t type) {
  switch (type) {
    case 0: return 2;
    case 1: return 7;
    case 2: return 20;
    default: return 0;
  }
}

// Runs only after a successful create. Types 0 and 1 are both recorded as present and type 2 as
// redirected; another type leaves create_channel_exist as it was, though the stage still becomes
// 1. Parameters are marked as not set because they belong to the new channel.
void createdFields(uint16_t ch, uint8_t type) {
  if (type == 0 || type == 1) call_info[ch].create_channel_exist = QEV_CH_PRESENT;
  if (type == 2) call_info[ch].create_channel_exist = QEV_CH_IP_REDIRECT;
  dspStageSet(ch, 1);
  call_info[ch].set_parameter_exist = QEV_CH_NONE;
}

// The counterpart of createdFields, run only after a successful destroy, so that a failed one
// leaves the channel recorded as it was.
void destroyedFields(uint16_t ch) {
  call_info[ch].create_channel_exist = QEV_CH_NONE;
  callFlagSet(call_info[ch].dsp_audio_status, QEV_CH_NONE);
  dspStageSet(ch, 0);
  call_info[ch].set_parameter_exist = QEV_CH_NONE;
}

// A one-word TDM diagnostics switch.
int tdmSwitch(uint16_t ch, uint16_t fcode, uint16_t on, const char* name) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 0xC2, 0x74, fcode) != 0) return -1;
  // Only the value 1 switches on; 2, for example, is sent as 0.
  rec.ausParam[1] = on == 1 ? 1 : 0;
  dspTraceName(name);
  return dspChanSend(&rec, ch, 15);
}

}  // namespace

int8_t mm_create_channel(uint16_t ch, uint8_t type) {
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_create_channel() : usChannelId Error", int(ch));
    return -1;
  }
  // The entry is looked up by the channel number held in call_info, not by ch itself. Its vp_chid
  // is the time slot that goes into the command, so nothing can be sent without an entry.
  DspChannel* pch = get_chn_by_chid(uint16_t(callChnId(call_info[ch])));
  if (pch == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_create_channel() : pch Error", int(ch));
    return -1;
  }
  DspCmdMsg rec;
  dspSupInit(&rec, 12, 6, 0, 0x0010);
  rec.ausParam[1] = createKind(type);
  rec.ausParam[2] = pch->vp_chid;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " ########   %s() Ch(%d), Type(%d), timeSlot(%d)", "mm_create_channel", int(ch),
       int(type), int(rec.ausParam[2]));
  // Set before the send, with the same stage number that dspSupSend is given. A failed create
  // therefore leaves the channel at stage 0.
  dspStageSet(ch, 0);
  int result = dspSupSend(&rec, 0);
  if (result != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_create_channel()  Function : Fail to Create Channel(KeepGoing=%x) - Type(%d)", int(ch),
         dspOutcome(result), int(type));
    return -1;
  }
  createdFields(ch, type);
  return 0;
}

int8_t mm_destroy_channel(uint16_t ch) {
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API] mm_destroy_channel() : ch_id is error (%d) !!", int(ch));
    return -1;
  }
  DspCmdMsg rec;
  dspSupInit(&rec, 10, 6, 0, 0x0011);
  rec.ausParam[1] = uint16_t(callChnId(call_info[ch]));
  // Stage 18 is set before the send and is replaced by 0 only in destroyedFields, so after a
  // failed destroy the channel stays at 18.
  dspStageSet(ch, 18);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " ########   %s() ch(%d)", "mm_destroy_channel", int(ch));
  int result = dspSupSend(&rec, 18);
  if (result != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_destroy_channel()  Function : Fail to Destroy Channel(KeepGoing=%x) \n", int(ch),
         dspOutcome(result));
    return -1;
  }
  destroyedFields(ch);
  return 0;
}

int8_t mm_set_tdmloopback(uint16_t ch, uint8_t type, uint16_t peerCh) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x8012) != 0) return -1;
  // Type 1 with peerCh 7 sends the words 5 and 7; another type sends 0 and 0, whatever peerCh
  // holds.
  rec.ausParam[1] = type == 1 ? 5 : 0;
  rec.ausParam[2] = type == 1 ? peerCh : 0;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s(), ch(%d), type(%d), peerCh(%d)", "mm_set_tdmloopback", int(ch),
       int(type), int(peerCh));
  int result = dspChanSend(&rec, ch, 15);
  if (result != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_set_tdmloopback()  Function : Fail to Set the TDM Loopback (KeepGoing=%x)", int(ch),
         dspOutcome(result));
    return -1;
  }
  qevTdmLoopback[ch] = type == 1 ? 1 : 0;
  return 0;
}

int8_t mm_loopback(uint16_t ch, uint16_t flag) {
  DspCmdMsg rec;
  // The same function code as mm_set_tdmloopback, but with the caller's flag as the only option
  // word; qevTdmLoopback is not touched here.
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8012) != 0) return -1;
  rec.ausParam[1] = flag;
  dspTraceName("mm_loopback");
  int result = dspChanSend(&rec, ch, 15);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](2%d) mm_loopback()  Function : Fail  (KeepGoing=%x, flag=%04x)", int(ch),
       dspOutcome(result), unsigned(rec.ausParam[1]));
  return -1;
}

int8_t mm_set_ts_mode(uint16_t ch, uint16_t mode) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 6, 0, 0x0424) != 0) return -1;
  rec.ausParam[1] = ch;
  rec.ausParam[2] = mode;
  dspTraceName("mm_set_ts_mode");
  int result = dspChanSend(&rec, ch, 15);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_set_ts_mode()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=%x)", int(ch),
       dspOutcome(result));
  return -1;
}

int8_t mm_tdm_tx(uint16_t ch, uint16_t on) {
  int result = tdmSwitch(ch, 0x0E01, on, "mm_tdm_tx");
  if (result == 0) return 0;
  // tdmSwitch also returns -1 for a refused channel, where nothing was sent, so the send failure
  // is logged only for a valid one.
  if (dspChanValid(ch))
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](2%d) mm_tdm_tx()  Function : Fail  (KeepGoing=%x)", int(ch),
         dspOutcome(result));
  return -1;
}

int8_t mm_tdm_rx(uint16_t ch, uint16_t on) {
  int result = tdmSwitch(ch, 0x0E00, on, "mm_tdm_rx");
  if (result == 0) return 0;
  if (dspChanValid(ch))
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](2%d) mm_tdm_rx()  Function : Fail (KeepGoing=%x)", int(ch),
         dspOutcome(result));
  return -1;
}

int8_t mm_vbe_test() {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, 6, 0, 0x040D);
  dspTraceName("mm_vbe_test");
  int result = dspSupSend(&rec, 0);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] mm_vbe_test()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=%x)",
       dspOutcome(result));
  return -1;
}
