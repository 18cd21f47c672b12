// The trunk card messages of the call and configuration blocks: TRUNK,
// DIALPULSE_SEND, TRK_DIAG and TRK_PORT_PARAM.
#include "ce/CeEntity.h"
#include "card_api.h"
#include "cardmsg.h"
#include "dsp_service.h"
#include "ipc.h"
#include "trk_core.h"
#include "tsw.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

// Entry i starts at byte 16 + 8 * i, so entry 2 covers bytes 32 to 39.
constexpr size_t TRK_PARAM_SLOT = 12, TRK_PARAM_COUNT = 13, TRK_PARAM_FIRST = 16, TRK_PARAM_ENTRY = 8;
constexpr size_t TRK_DET_ON = 12, TRK_DET_CHANNEL = 13;

// Slot and port within the slot of a message's port number.
bool msgPort(const uint8_t* msg, uint16_t len, const char* fn, uint8_t* slot, uint8_t* port) {
  // The length test comes first because the port number is read out of the header.
  if (msg == nullptr || len < CARD_HDR_LEN) return false;
  uint16_t number = cardMsgPort(msg);
  // The range test runs first and guards the index into portToSlot. The slot test then guards
  // slotBasePort below and the trkPort index in the callers, so slot and port are written only
  // when true is returned.
  if (number >= VORN_PORT_MAX || portToSlot[number] >= VORN_SLOT_COUNT) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "port wrong", fn, number, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] port Number 0x%04X is wrong!%s", fn, number, tail);
    return false;
  }
  *slot = portToSlot[number];
  *port = uint8_t(number - slotBasePort[*slot]);
  return true;
}

// Tone or caller-ID detection on a DSP channel over the trunk's time slot.
void detection(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, bool cid) {
  const char* what = cid ? "CID" : "Tone";
  // A message that ends before this byte counts as a stop here, but the channel check below then
  // drops it because the channel byte is absent too.
  bool on = len > TRK_DET_ON && msg[TRK_DET_ON] != 0;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK %s Detect %s Msg Rcv.", "TrkMsgSrv", slot, port, what,
       on ? "Start" : "Stop");
  // Both start and stop need a channel below 64, since it indexes dspChanTs in either case.
  if (len <= TRK_DET_CHANNEL || msg[TRK_DET_CHANNEL] >= TSW_DSP_CHANNELS) {
    int chByte = len > TRK_DET_CHANNEL ? msg[TRK_DET_CHANNEL] : -1;
    // Slot, port and channel get separate bit fields. An absent channel is -1, which masks to
    // 0x1FF and so differs from every real byte value, 0 to 0xFF.
    uint32_t key = (uint32_t(slot) << 20) | (uint32_t(port) << 12) | uint32_t(chByte & 0x1FF);
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk channel", what, key, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkMsgSrv] Slot %d Port %d DSP channel %d out of range: dropped%s", slot, port,
           chByte, tail);
    return;
  }
  uint8_t ch = msg[TRK_DET_CHANNEL];
  if (on) {
    // The DSP channel's time slot takes the trunk port's before the detector is started; channel
    // 3, for example, listens on time slot 67. Nothing is switched in the other direction.
    TSWConnect(dspChanTs[ch], cardApiPortTimeSlot(slot, port));
    if (cid)
      dspReqCidDetStart(ch, cardMsgPort(msg));
    else
      dspReqToneDetStart(ch, cardMsgPort(msg));
    return;
  }
  // Stopping undoes the path first and then ends the detector. Only the DSP channel matters here;
  // the trunk's own time slot is left as it is.
  TSWDisconnect(dspChanTs[ch]);
  if (cid)
    dspReqCidDetStop(ch);
  else
    dspReqToneDetStop(ch);
}

}  // namespace

// Seizure, answer, release and flash are only recorded in the port record, for the port's state
// machine to act on later. Seizure and release overwrite the state whatever it was, while answer
// and flash set a request flag and leave the state alone. Only the detection sub-codes act at
// once, and unknown sub-codes are ignored.
void TrkMsgSrv(const uint8_t* msg, uint16_t len) {
  uint8_t slot = 0, port = 0;
  if (!msgPort(msg, len, "TrkMsgSrv", &slot, &port)) return;
  TrkPortRec& p = trkPort[slot][port];
  switch (msg[CARD_OFF_SUB]) {
    case 0:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK Seizure Msg Rcv.", "TrkMsgSrv", slot, port);
      p.state = TRK_SEIZE;
      break;
    case 1:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK Answer Msg Rcv.", "TrkMsgSrv", slot, port);
      p.answerRequest = 1;
      break;
    case 2:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK Release Msg Rcv.", "TrkMsgSrv", slot, port);
      p.state = TRK_RELEASE;
      break;
    case 3:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK Flash Msg Rcv.", "TrkMsgSrv", slot, port);
      p.flashRequest = 1;
      break;
    case 4:
    case 5:
      // Sub-code 4 is tone detection and 5 is caller ID; both share one path.
      detection(msg, len, slot, port, msg[CARD_OFF_SUB] == 5);
      break;
    default:
      break;
  }
}

// Digits that do not fit the ring are refused: a full ring would otherwise
// look empty and lose every digit it holds.
void TrkDialpulseSendMsgSrv(const uint8_t* msg, uint16_t len) {
  uint8_t slot = 0, port = 0;
  if (!msgPort(msg, len, "TrkDialpulseSendMsgSrv", &slot, &port)) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d Dial Pulse Send Msg Rcv", "TrkDialpulseSendMsgSrv", slot,
       port);
  TrkPortRec& p = trkPort[slot][port];
  // The count is the low four bits of the sub-code byte, so one message carries 15 digits at most.
  size_t count = msg[CARD_OFF_SUB] & 0x0F;
  if (CARD_HDR_LEN + count > len) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk digits", "TrkDialpulseSendMsgSrv",
                                       (uint32_t(count) << 16) | len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkDialpulseSendMsgSrv] %u digits in a message of %u bytes: %u taken%s",
           unsigned(count), unsigned(len), unsigned(len - CARD_HDR_LEN), tail);
    // The subtraction cannot wrap, because msgPort has already refused messages shorter than the
    // header.
    count = len - CARD_HDR_LEN;
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t next = uint8_t((p.dialWrite + 1) % TRK_DIAL_RING);
    // One place always stays empty, as equal indices mean an empty ring, so 32 places hold 31
    // digits. With dialRead 0 and dialWrite 31, next is 0 and the digit is refused. Digits stored
    // earlier from the same message stay queued.
    if (next == p.dialRead) {
      if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk dial ring", "TrkDialpulseSendMsgSrv",
                                         (uint32_t(slot) << 8) | port, tail, sizeof tail))
        ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkDialpulseSendMsgSrv] Slot %d Port %d dial ring full: %u digits dropped%s",
             slot, port, unsigned(count - i), tail);
      return;
    }
    p.dialDigits[p.dialWrite] = msg[CARD_HDR_LEN + i];
    p.dialWrite = next;
  }
}

void TrkLoopTestMsgSrv(const uint8_t* msg, uint16_t len) {
  uint8_t slot = 0, port = 0;
  if (!msgPort(msg, len, "TrkLoopTestMsgSrv", &slot, &port)) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d TRK Loop Test Msg Rcv", "TrkLoopTestMsgSrv", slot, port);
  TrkPortRec& p = trkPort[slot][port];
  // The test starts only from idle, so a call in progress is not disturbed; any other state is
  // answered with a collision response and left unchanged.
  if (p.state != TRK_IDLE) {
    SendCallMsgTrkDiagRespCollision(slot, port);
    return;
  }
  // The timer is cleared before the state changes, so the test does not inherit time counted by an
  // earlier use of the loop timer.
  p.loopTimer = 0;
  p.state = TRK_DIAG;
}

void TrkPortParamMsgSrv(const uint8_t* msg, uint16_t len) {
  // Passing this test means byte 13 is present, which covers the slot and the count read below.
  if (msg == nullptr || len <= TRK_PARAM_COUNT) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk param length", "TrkPortParamMsgSrv", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkPortParamMsgSrv] message of %u bytes too short: dropped%s", len, tail);
    return;
  }
  uint8_t slot = msg[TRK_PARAM_SLOT], count = msg[TRK_PARAM_COUNT];
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d TRK Port Param Msg Rcv", "TrkPortParamMsgSrv", slot);
  if (slot >= VORN_SLOT_COUNT) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk param slot", "TrkPortParamMsgSrv", slot, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkPortParamMsgSrv] Slot %d: the board has slot 0 only: dropped%s", slot, tail);
    return;
  }
  uint16_t ports = cardApiTrkPortCount(slot);
  // The checks from here on reject the whole message before any record is touched, so a bad count
  // never leaves some ports updated and others not.
  if (count > ports) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk param count", "TrkPortParamMsgSrv",
                                       (uint32_t(count) << 16) | ports, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkPortParamMsgSrv] %d entries for %d trunk ports: dropped%s", count, ports, tail);
    return;
  }
  // Four entries need 16 + 8 * 4 = 48 bytes; a longer message is accepted and its tail ignored.
  if (TRK_PARAM_FIRST + TRK_PARAM_ENTRY * size_t(count) > len) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "trk param entries", "TrkPortParamMsgSrv",
                                       (uint32_t(count) << 16) | len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TrkPortParamMsgSrv] %d entries in a message of %u bytes: dropped%s", count, len,
           tail);
    return;
  }
  // Entries are matched to ports by position, entry 0 to port 0 and so on. Ports at or beyond
  // count keep their earlier settings.
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* e = msg + TRK_PARAM_FIRST + TRK_PARAM_ENTRY * i;
    TrkPortRec& p = trkPort[slot][i];
    // The && binds before the ||: a nonzero e[1] enables this in any country, whereas e[0] counts
    // only when the country code is 44.
    p.prsEnable = e[1] != 0 || (tulqParam.countryCode == TRK_PRS_COUNTRY && e[0] != 0) ? 1 : 0;
    p.gainA = e[3];
    p.gainB = e[4];
    p.gainC = e[5];
    // The new gains are only stored here; the flag marks them as still to be loaded.
    p.gainPending = 1;
  }
}
