// The DSP channel records, the card-message services TONE, DTMF_SEND and
// TONE_PARA, the trunk service's requests and the 50 ms channel service
// that connects a channel on demand, carries out its requests and gives it
// back when nothing is requested any more.
#include "dsp_service.h"

#include <cstring>

#include "cardmsg.h"
#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "init.h"
#include "ipc.h"
#include "slot.h"
#include "tsw.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

// The state shared by the three sides: message services and dspReq calls set request flags, the
// reply code sets ack, failure and batch-end flags, and dspChannelService moves the state and
// sends the commands.
DspChRec dspCh[DSP_CH_COUNT];
// Holds one default cadence throughout until TONE_PARA replaces the whole table.
ToneCadenceEntry toneTable[DSP_TONE_COUNT];
// Counted in passes of 50 ms: 2000 is reached on the 40th pass without an answer.
uint32_t dspHandshakeTimeoutMs = 2000;

namespace {

// Added per pass while a handshake waits, so it must match the interval set in
// dspServiceTimerStart.
constexpr uint32_t DSP_SERVICE_PERIOD_MS = 50;
constexpr uint32_t DSP_BATCH_GIVE_UP = 5000;

// Card messages carry the high byte first, unlike the DSP records, which are low byte first.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// A port number of a card message as the time slot it names.
uint8_t tswPortTsOf(uint8_t portByte) { return portByte < 40 ? portByte : portByte < 64 ? 0 : portByte; }

void slotAndPort(uint16_t port, uint8_t* slot, uint8_t* inSlot) {
  *slot = port < VORN_PORT_MAX ? portToSlot[port] : 0;
  *inSlot = uint8_t(port - slotBasePort[*slot]);
}

// The time slot of a board port as its slot's card places it.
uint8_t linePortTsOf(uint16_t port) {
  uint8_t slot, inSlot;
  slotAndPort(port, &slot, &inSlot);
  return cardApiPortTimeSlot(slot, inSlot);
}

// A request flag stays set until its stop has been carried out or the requests are dropped, and
// that is what keeps a channel connected.
bool anyRequest(const DspChRec& r) { return r.dtmfSendReq || r.toneDetReq || r.toneGenReq || r.cidDetReq; }

// Channel, port and tone of a card message name something, or a MIN line.
bool channelOk(const char* who, uint16_t ch) {
  if (ch < DSP_CH_COUNT) return true;
  if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dsp channel", who, ch, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] DSP channel %d out of range: dropped%s", who, int(ch), tail);
  return false;
}
// TONE and DTMF_SEND switch the channel's time slot onto the port: only a
// channel the switch can address may be named, or the port would hear
// another line.
bool switchedChannelOk(const char* who, uint16_t ch) {
  if (ch < TSW_DSP_CHANNELS) return true;
  if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dsp switched channel", who, ch, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] DSP channel %d out of range: dropped%s", who, int(ch), tail);
  return false;
}
bool portOk(const char* who, uint16_t port) {
  // Both limits count: the port must exist in the present equipment and be a valid index into
  // portToSlot.
  if (port < portCount && port < VORN_PORT_MAX) return true;
  if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dsp port", who, port, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Port %d out of range: dropped%s", who, int(port), tail);
  return false;
}

// Leaves the state, port and handshake fields alone. Whoever still needs to know that a DTMF send
// was waiting must look before calling this.
void dropRequests(DspChRec& r) {
  r.dtmfSendReq = r.dtmfBatchOn = 0;
  r.toneGenReq = r.toneGenOn = r.toneGenStopReq = 0;
  r.cidDetReq = r.cidDetOn = r.cidDetStopReq = 0;
  r.toneDetReq = r.toneDetOn = r.toneDetStopReq = 0;
  r.digitWr = r.digitRd = 0;
  r.dtmfElapsed = 0;
}

// Undoes the switching done by DtmfSendMsgSrv, using the time slot it stored in the record.
void switchDtmfPortBack(DspChRec& r) { TSWConnect(linePortTsOf(r.port), r.restoreTs); }

// The call block's end of a DTMF send, for the slot and port of the record.
void tellDtmfSendEnd(const DspChRec& r) {
  uint8_t slot, inSlot;
  slotAndPort(r.port, &slot, &inSlot);
  SendCallMsgDtmfSendEnd(slot, inSlot);
}

// A connect or disconnect that failed or was never answered: the channel
// is idle again, its requests dropped, a sending port switched back.  A
// failed enable is the enable's error, and a DTMF send that waited for the
// channel ends as a failed send does, so the call block does not wait on it.
void handshakeFailed(uint16_t ch, const char* why) {
  DspChRec& r = dspCh[ch];
  // Taken before the state is overwritten, as the wording of the second line depends on it.
  bool connecting = r.state == DSP_CH_CONNECTING;
  if (connecting)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [API_LIB](%02d) CreateConnection(): mm_enable_rtp     ERROR!", int(ch));
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[dspChannelService](%02d) %s %s: channel back to idle", int(ch),
       connecting ? "connect" : "disconnect", why);
  // Must come before dropRequests, which clears the flag tested here.
  if (r.dtmfSendReq) {
    tellDtmfSendEnd(r);
    switchDtmfPortBack(r);
  }
  // With the requests gone the idle channel does not reconnect by itself; a new request has to
  // come first.
  dropRequests(r);
  r.connPending = r.connAck = r.discPending = r.discAck = 0;
  r.handshakeMs = 0;
  r.handshakeFailed = 0;
  r.state = DSP_CH_IDLE;
}

// Waits for the answer of a connect or disconnect; true when it came.
bool handshakeDone(uint16_t ch, uint8_t ack) {
  DspChRec& r = dspCh[ch];
  // A refusal is looked at before the ack and the time, so the channel is freed at the next pass
  // instead of after the timeout.
  if (r.handshakeFailed) {
    handshakeFailed(ch, "refused");
    return false;
  }
  if (ack) {
    r.handshakeMs = 0;
    return true;
  }
  r.handshakeMs += DSP_SERVICE_PERIOD_MS;
  if (r.handshakeMs >= dspHandshakeTimeoutMs) handshakeFailed(ch, "not answered");
  return false;
}

void connectChannel(uint16_t ch) {
  DspChRec& r = dspCh[ch];
  // Set before the commands go out, because an answer that finds no pending flag is ignored.
  r.connPending = 1;
  r.connAck = 0;
  r.handshakeMs = 0;
  r.handshakeFailed = 0;
  // The result is not needed: if the enable could not be sent, no answer comes and the timeout
  // returns the channel to idle.
  CreateConnection(ch);
  r.state = DSP_CH_CONNECTING;
}

void disconnectChannel(uint16_t ch) {
  DspChRec& r = dspCh[ch];
  // Set before the command for the same reason as in connectChannel. A request made from now on
  // waits until the channel is idle and is then connected afresh.
  r.discPending = 1;
  r.discAck = 0;
  r.handshakeMs = 0;
  r.handshakeFailed = 0;
  mm_disable_rtp(ch);
  r.state = DSP_CH_DISCONNECTING;
}

void dtmfStep(uint16_t ch, uint32_t step) {
  DspChRec& r = dspCh[ch];
  // While a batch is out no further digits are taken from the ring; the DSP's end indication
  // clears the flag.
  if (r.dtmfBatchOn) {
    r.dtmfElapsed += step;
    // Elapsed grows by the step handed in, so with a step of 10 the limit of 5000 is passed on the
    // 501st pass.
    if (r.dtmfElapsed <= DSP_BATCH_GIVE_UP) return;
    // Gives the batch up: the tone is stopped, the digits still waiting are discarded and the port
    // gets its former time slot back.
    r2_tone_stop(ch);
    r.dtmfElapsed = 0;
    r.dtmfBatchOn = 0;
    r.digitWr = r.digitRd = 0;
    r.dtmfSendReq = 0;
    switchDtmfPortBack(r);
    return;
  }
  // Equal indexes mean an empty ring. As the batch flag was checked first, the end is reported
  // after the last batch has finished.
  if (r.digitWr == r.digitRd) {
    tellDtmfSendEnd(r);
    r.dtmfSendReq = r.dtmfBatchOn = 0;
    r.dtmfElapsed = 0;
    switchDtmfPortBack(r);
    return;
  }
  uint8_t digits[DSP_BATCH_MAX];
  uint8_t n = 0;
  // Takes at most one record's worth; digits beyond that stay for the next batch.
  while (r.digitRd != r.digitWr && n < DSP_BATCH_MAX) {
    digits[n++] = r.digitRing[r.digitRd];
    r.digitRd = uint8_t((r.digitRd + 1) % DSP_DIGIT_RING);
  }
  // Set before sending, so that an end indication finds it and clears it.
  r.dtmfBatchOn = 1;
  r.dtmfElapsed = 0;
  r2_tone_send(ch, digits, n);
}

void connectedStep(uint16_t ch, uint32_t step) {
  DspChRec& r = dspCh[ch];
  // A request that ended in the previous pass leads to the disconnect here, unless another one has
  // arrived meanwhile.
  if (!anyRequest(r)) {
    disconnectChannel(ch);
    return;
  }
  if (r.dtmfSendReq) dtmfStep(ch, step);
  if (r.toneDetReq) {
    // Start and stop are taken in separate passes: a stop asked for before the start was carried
    // out first lets it start and ends it one pass later. The tone and caller ID requests below
    // follow the same pattern.
    if (!r.toneDetOn) {
      mm_tone_indication_control(ch, 1);
      r.toneDetOn = 1;
    } else if (r.toneDetStopReq) {
      mm_tone_indication_control(ch, 0);
      r.toneDetStopReq = r.toneDetReq = r.toneDetOn = 0;
    }
  }
  if (r.toneGenReq) {
    if (!r.toneGenOn) {
      mm_cptone_generation(ch, r.toneIdx);
      r.toneGenOn = 1;
    } else if (r.toneGenStopReq) {
      // The stop command for digits ends a generated tone too.
      r2_tone_stop(ch);
      r.toneGenStopReq = r.toneGenReq = r.toneGenOn = 0;
    }
  }
  if (r.cidDetReq) {
    if (!r.cidDetOn) {
      EnableCIDDetection(ch, 0, 0, 1);
      r.cidDetOn = 1;
    } else if (r.cidDetStopReq) {
      EnableCIDDetection(ch, 0, 0, 0);
      r.cidDetStopReq = r.cidDetReq = r.cidDetOn = 0;
    }
  }
}

void setDefaultToneTable() {
  for (ToneCadenceEntry& t : toneTable) {
    t.kind = 0xFF;
    // One segment is counted although the loop fills them all, so a default tone is sent with a
    // single on and off pair.
    t.count = 1;
    for (ToneSegment& s : t.seg) s = ToneSegment{437, 182, 416, 182, 497, 0};
  }
}

}  // namespace

void dspServiceInit() {
  // On and off times are in milliseconds and margins in percent; busy at 500 and 500 gives
  // inWindow a span of 20000 units.
  tulqParam.busyOnTime = 500;
  tulqParam.busyOffTime = 500;
  tulqParam.nuCongOnTime = 250;
  tulqParam.nuCongOffTime = 250;
  tulqParam.busyMargin = 10;
  tulqParam.nuCongMargin = 10;
  tulqParam.dspEcSwitch = 1;
  tulqParam.dspEcKind = 0;
  setDefaultToneTable();
  for (DspChRec& r : dspCh) {
    dropRequests(r);
    r.connPending = r.connAck = r.discPending = r.discAck = 0;
    r.lastBusyEvTime = r.lastNuEvTime = 0;
    r.handshakeMs = 0;
    r.handshakeFailed = 0;
  }
}

// CALL_CLEAR: every request ends, and with it what runs and what waits, so
// the next request of a channel is carried out from the start.
void dspChResetAll() {
  // No command goes out and the state stays as it is: a handshake in progress still completes, and
  // a connected channel left without requests is disconnected at the next pass.
  for (DspChRec& r : dspCh) {
    r.dtmfSendReq = r.toneGenReq = r.toneDetReq = r.cidDetReq = 0;
    r.dtmfBatchOn = r.toneDetOn = r.toneGenOn = r.cidDetOn = 0;
    r.toneDetStopReq = r.toneGenStopReq = r.cidDetStopReq = 0;
    r.digitWr = r.digitRd = 0;
    r.dtmfElapsed = 0;
  }
}

void dspServiceTimerStart() {
  // Without the block's timer no channel service is started, so it must exist before this call.
  if (vornTimer == nullptr) return;
  uint32_t id = skPTmSet(vornTimer, VORN_TICKS_50MS, 0, nullptr, nullptr, 0, dsp_10ms_timer, nullptr);
  if (id == 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. dsp_10ms_timer Attach Fail.");
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "dsp_10ms_timer Attach Ok. tmID(%d)", int(id));
}

int32_t dsp_10ms_timer(SkPTmCbInfo* info) {
  // The 10 handed on is the step used for the DTMF batch time; handshakes count with
  // DSP_SERVICE_PERIOD_MS instead.
  return cmBlockTimerRun(info, [](void*) { dspChannelService(10); }, nullptr);
}

// A channel takes one state step per call. A new request therefore connects in one pass, is found
// answered in a later one and has its first command sent in the pass after that.
void dspChannelService(uint32_t step) {
  for (uint16_t ch = 0; ch < DSP_CH_COUNT; ++ch) {
    DspChRec& r = dspCh[ch];
    switch (r.state) {
      case DSP_CH_IDLE:
        if (anyRequest(r)) connectChannel(ch);
        break;
      case DSP_CH_CONNECTING:
        // On a refusal or timeout handshakeDone has already set the state to idle and returns
        // false, so that state is not overwritten.
        if (handshakeDone(ch, r.connAck)) r.state = DSP_CH_CONNECTED;
        break;
      case DSP_CH_CONNECTED:
        connectedStep(ch, step);
        break;
      case DSP_CH_DISCONNECTING:
        if (handshakeDone(ch, r.discAck)) r.state = DSP_CH_IDLE;
        break;
      default:
        break;
    }
  }
}

void dspReqToneDetStart(uint16_t ch, uint16_t port) {
  if (!channelOk("dspReqToneDetStart", ch)) return;
  // Kept so that reportPort can later turn an event of this channel into slot and port.
  dspCh[ch].port = port;
  dspCh[ch].toneDetStopReq = 0;
  // Clearing the on flag makes the service send the command again even if detection is already
  // running, and the line above cancels a stop not yet carried out.
  dspCh[ch].toneDetOn = 0;
  dspCh[ch].toneDetReq = 1;
}

void dspReqToneDetStop(uint16_t ch) {
  // Just a mark: the command is sent and the request cleared by connectedStep once the channel is
  // connected.
  if (channelOk("dspReqToneDetStop", ch)) dspCh[ch].toneDetStopReq = 1;
}

void dspReqCidDetStart(uint16_t ch, uint16_t port) {
  if (!channelOk("dspReqCidDetStart", ch)) return;
  dspCh[ch].port = port;
  // The on flag is left as it is, so a detection already running is not started a second time.
  dspCh[ch].cidDetReq = 1;
}

void dspReqCidDetStop(uint16_t ch) {
  if (channelOk("dspReqCidDetStop", ch)) dspCh[ch].cidDetStopReq = 1;
}

void ToneParaMsgSrv(const uint8_t* msg, uint16_t len) {
  // The whole table must be present; a shorter message changes no entry.
  if (len < CARD_HDR_LEN + DSP_TONE_COUNT * 16) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tone param length", "ToneParaMsgSrv", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[ToneParaMsgSrv] message of %d bytes too short: dropped%s", int(len), tail);
    return;
  }
  for (uint8_t i = 0; i < DSP_TONE_COUNT; ++i) {
    const uint8_t* item = msg + CARD_HDR_LEN + i * 16;
    ToneCadenceEntry& t = toneTable[i];
    t.kind = 0xFF;
    t.count = 0;
    bool counting = true;
    for (int k = 0; k < 3; ++k) {
      // An item is 16 bytes: two frequencies, then three pairs of on and off time at bytes 4, 8
      // and 12. The frequencies are the same in all three segments.
      uint16_t on = be16(item + 4 + 4 * k);
      t.seg[k] = ToneSegment{be16(item), 182, be16(item + 2), 182, on, be16(item + 6 + 4 * k)};
      // The count ends at the first on time of zero: 500, 0, 300 counts one segment, although the
      // third is stored as well.
      if (on == 0) counting = false;
      if (counting) ++t.count;
    }
  }
}

void ToneMsgSrv(const uint8_t* msg, uint16_t len) {
  if (len < CARD_HDR_LEN + 2) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tone length", "ToneMsgSrv", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[ToneMsgSrv] message of %d bytes too short: dropped%s", int(len), tail);
    return;
  }
  uint16_t port = be16(msg + 2);
  uint8_t tone = msg[12], ch = msg[13], sub = msg[CARD_OFF_SUB];
  // 1 starts and 0 stops; other values are ignored without a line.
  if (sub > 1) return;
  if (!switchedChannelOk("ToneMsgSrv", ch) || !portOk("ToneMsgSrv", port)) return;
  DspChRec& r = dspCh[ch];
  if (sub == 1) {
    // Checked for a start alone, as a stop does not use the tone index.
    if (tone >= DSP_TONE_COUNT) {
      if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tone index", "ToneMsgSrv", tone, tail, sizeof tail))
        ULOG(ULOG_MIN, ULOG_CAT_APP, "[ToneMsgSrv] Tone %d out of range: dropped%s", tone, tail);
      return;
    }
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Port %d DSP %d Tone %d Start", "ToneMsgSrv", port, ch, tone);
    // The port is switched at once, while the tone itself follows when the channel service has the
    // channel connected.
    TSWConnect(linePortTsOf(port), dspChanTs[ch]);
    r.toneIdx = tone;
    r.toneGenStopReq = 0;
    // Makes the service send the tone anew, so a start during a running tone changes over to the
    // new index.
    r.toneGenOn = 0;
    r.toneGenReq = 1;
    return;
  }
  // The port is cut off from the channel right away; the DSP is told to stop in a later pass.
  TSWDisconnect(linePortTsOf(port));
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Port %d DSP %d Tone Stop", "ToneMsgSrv", port, ch);
  r.toneGenStopReq = 1;
}

void DtmfSendMsgSrv(const uint8_t* msg, uint16_t len) {
  // Byte 14 is read if the message reaches that far, and its low four bits count the digits: 0x1A
  // means 10, and 15 is the most. A shorter message gets 0 and fails the next check.
  uint8_t n = len > CARD_HDR_LEN + 2 ? msg[14] & 0x0F : 0;
  if (len < CARD_HDR_LEN + 4 + n) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dtmf length", "DtmfSendMsgSrv", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[DtmfSendMsgSrv] message of %d bytes too short: dropped%s", int(len), tail);
    return;
  }
  uint16_t port = be16(msg + 2);
  uint8_t ch = msg[13], portByte = msg[12];
  if (!switchedChannelOk("DtmfSendMsgSrv", ch) || !portOk("DtmfSendMsgSrv", port)) return;
  if (portByte >= TSW_PORT_LIMIT) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dtmf port byte", "DtmfSendMsgSrv", portByte, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[DtmfSendMsgSrv] Port byte %d out of range: dropped%s", portByte, tail);
    return;
  }
  DspChRec& r = dspCh[ch];
  // The time slot to return to when the send ends, from the port byte: 10 stays 10, 50 becomes 0
  // and 70 stays 70.
  r.restoreTs = tswPortTsOf(portByte);
  r.port = port;
  uint8_t slot, inSlot;
  slotAndPort(port, &slot, &inSlot);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d DTMF Send Msg Rcv", "DtmfSendMsgSrv", slot, inSlot);
  TSWConnect(linePortTsOf(port), dspChanTs[ch]);
  // Digits are appended behind those still waiting, so a second message during a send extends it.
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t next = uint8_t((r.digitWr + 1) % DSP_DIGIT_RING);
    // One place stays free so that a full ring differs from an empty one; the ring holds
    // DSP_DIGIT_RING - 1 digits. A digit that does not fit is skipped and those before it are
    // kept.
    if (next == r.digitRd) {
      if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "dtmf digit ring", "DtmfSendMsgSrv",
                                         (uint32_t(ch) << 8) | msg[16 + i], tail, sizeof tail))
        ULOG(ULOG_MIN, ULOG_CAT_APP, "[DtmfSendMsgSrv] DSP %d digit ring full: digit %d refused%s", ch, msg[16 + i],
             tail);
      continue;
    }
    r.digitRing[r.digitWr] = msg[16 + i];
    r.digitWr = next;
  }
  // Set also when there are no digits: the service then finds the ring empty, reports the end and
  // switches the port back.
  r.dtmfSendReq = 1;
}
