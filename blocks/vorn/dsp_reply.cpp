// The DSP block's answers and indications for the block's channels: they
// complete the connect and disconnect handshakes, end DTMF batches, and
// turn busy/NU tone events and received caller IDs into reports to the
// call block.
#include <cstdio>
#include <cstring>

#include "dsp_service.h"
#include "ipc.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

// Class and type are bytes 4 and 5 of a record. The command builders use the same classes and send
// type 0.
constexpr uint8_t DSP_CLS_CHANNEL = 2;
constexpr uint8_t DSP_CLS_SUPERVISOR = 6;
constexpr uint8_t DSP_TYPE_RESPONSE = 2;
constexpr uint8_t DSP_TYPE_INDICATION = 3;
// Shared by the enable and the disable command, and the one function code whose answer moves a
// handshake.
constexpr uint16_t DSP_FC_RTP = 0x8000;
constexpr uint8_t EV_BUSY = 0x34;
constexpr uint8_t EV_NU = 0x35;
// Matches the limit of 20 that parseMultiple sets for numbers and names; the text buffers add one
// byte for the closing zero.
constexpr size_t CID_TEXT_MAX = 20;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The low word comes first: bytes 01 00 02 00 give 0x00020001.
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

void reportPort(uint16_t port, uint8_t* slot, uint8_t* inSlot) {
  *slot = port < VORN_PORT_MAX ? portToSlot[port] : 0;
  *inSlot = uint8_t(port - slotBasePort[*slot]);
}

// The answer to a channel's mm_enable_rtp or mm_disable_rtp ends its
// handshake; a refusal gives the channel back (the service does that).
void handshakeAnswer(uint16_t ch, uint16_t fcode, uint16_t result) {
  // Answers to the setup commands sent before the RTP enable end here, so they cannot complete the
  // connect early.
  if (ch >= DSP_CH_COUNT || fcode != DSP_FC_RTP) return;
  DspChRec& r = dspCh[ch];
  // An answer that comes after the timeout has cleared both flags is ignored.
  if (!r.connPending && !r.discPending) return;
  if (result != 0) {
    r.handshakeFailed = 1;
  } else if (r.connPending) {
    r.connAck = 1;
  } else {
    r.discAck = 1;
  }
  // Clearing both makes a repeated answer harmless. The service acts on the ack or failure flag at
  // its next pass, and the state is not changed here.
  r.connPending = r.discPending = 0;
}

// Traces the result and nothing more; the handshake is handled afterwards by handshakeAnswer.
void channelResponse(uint16_t ch, uint16_t fcode, uint16_t result) {
  if (fcode == 0x803C) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData(): CND_STOP sent!(Result Code: 0x%04X)", int(ch),
         result);
  } else if (result != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData(): Function code [0x%04X] is fail(result=0x%x) ",
         int(ch), fcode, result);
  }
}

void channelIndication(uint16_t ch, uint16_t fcode, const uint8_t* rec) {
  // These positions suit the event and tone indications; for a caller ID the same bytes hold other
  // things, which CndRxMsgProc reads for itself.
  uint16_t p0 = le16(rec + 14);
  uint32_t time = le32(rec + 16);
  switch (fcode) {
    case 0x8011:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData: Receive a FAXSTATE indication.(0x%04X)", int(ch), p0);
      break;
    case 0x8017:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData(): An Event is detected (Time = 0x%x, Event = 0x%02x)",
           int(ch), time, p0);
      dspCpToneEventCheck(ch, uint8_t(p0), time);
      break;
    case 0x80AD:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData(): Recieve a CNDRXMSG indication.", int(ch));
      CndRxMsgProc(ch, rec);
      break;
    case 0x800D:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, " [DSP_MAIN](%02d) ReadData(): An Tone is detected (Time = 0x%x, Tone = 0x%02x)",
           int(ch), time, p0);
      break;
    case 0x8010:
      // Lets dtmfStep send the next batch or finish the send. Without this indication the batch
      // ends by the give-up limit.
      if (ch < DSP_CH_COUNT) dspCh[ch].dtmfBatchOn = 0;
      break;
    default:
      break;
  }
}

// A cadence event follows the previous one of its kind inside the window.
bool inWindow(uint32_t* last, uint32_t time, uint32_t onMs, uint32_t offMs) {
  // The factor 2500 / 125 is 20 time units per millisecond: 500 on and 500 off give a window of
  // 20000, and a gap of exactly 20000 misses. An event not later than the last one misses too, yet
  // still becomes the new reference.
  bool hit = *last < time && time - *last < (onMs + offMs) * 2500 / 125;
  *last = time;
  return hit;
}

// The fields' text pointers lead into the buffers of the same object, so it must not be copied
// while they are in use and must live until the report is sent.
struct CidParse {
  CidField date{0, 0, nullptr, 0xFF};
  CidField number{0, 0, nullptr, 0xFF};
  CidField name{0, 0, nullptr, 0xFF};
  char dateText[CID_TEXT_MAX + 1] = {};
  char numberText[CID_TEXT_MAX + 1] = {};
  char nameText[CID_TEXT_MAX + 1] = {};
  char ddnoText[CID_TEXT_MAX + 1] = {};
  uint8_t ddnoLen = 0;
  bool ddno = false, numAbs = false, nameAbs = false;
};

void takeText(CidField& f, char* text, const uint8_t* v, uint8_t len) {
  // The caller has checked that len is at most 20, which leaves room for the closing zero.
  memcpy(text, v, len);
  text[len] = 0;
  f.given = 1;
  f.len = len;
  f.text = text;
}

bool parseSingle(CidParse& p, const uint8_t* data, uint8_t len) {
  // Eight bytes of date must be followed by at least one byte. Length 9 means a reason for the
  // missing number, and 10 to 23 mean a number of 2 to 15 characters: length 18 carries ten.
  if (len < 9 || len > 23) return false;
  takeText(p.date, p.dateText, data, 8);
  if (len == 9)
    p.number.absentReason = data[8];
  else
    takeText(p.number, p.numberText, data + 8, uint8_t(len - 8));
  return true;
}

// Too long a parameter ends the parse with its line; false then.
bool paramTooLong(uint8_t len, uint8_t max, const char* line) {
  // The result is true when the parameter is too long; the parser then returns false and nothing
  // is reported.
  if (len <= max) return false;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "%s", line);
  return true;
}

// Works on the whole message, so parameters start at byte 2 and end at len + 2. For a kind given
// twice the first date, number or name is kept.
bool parseMultiple(CidParse& p, const uint8_t* msg, uint8_t len) {
  // Both the type and the length byte must lie inside the message; a single byte left at the end
  // is ignored.
  for (size_t pos = 2; pos + 1 < size_t(len) + 2;) {
    uint8_t type = msg[pos], plen = msg[pos + 1];
    const uint8_t* v = msg + pos + 2;
    // Checked before the value is read. With len 10 the end is 12, so a parameter at byte 2 may
    // have 8 value bytes but not 9.
    if (pos + 2 + plen > size_t(len) + 2) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CID Rx parameter %d runs past the message: dropped", type);
      return false;
    }
    switch (type) {
      case 1:
        if (paramTooLong(plen, 8, "CID Rx Date len exceed 8 bytes")) return false;
        if (!p.date.given) takeText(p.date, p.dateText, v, plen);
        break;
      case 2:
        if (paramTooLong(plen, 20, "CID Rx Num len exceed 20 bytes")) return false;
        if (!p.number.given) takeText(p.number, p.numberText, v, plen);
        break;
      case 3:
        if (paramTooLong(plen, 20, "CID Rx DDNO len exceed 20 bytes")) return false;
        // Kept apart from the number, since a real number may still follow and takes precedence.
        if (!p.number.given) {
          memcpy(p.ddnoText, v, plen);
          p.ddnoText[plen] = 0;
          p.ddnoLen = plen;
          p.ddno = true;
        }
        break;
      case 4:
        if (paramTooLong(plen, 1, "CID Rx NUGE exceed 1 byte")) return false;
        // The first such parameter counts, even an empty one: it sets the flag, and a later reason
        // is ignored.
        if (!p.numAbs && plen == 1) p.number.absentReason = v[0];
        p.numAbs = true;
        break;
      case 8:
        if (paramTooLong(plen, 1, "CID Rx RFNA exceed 1 byte")) return false;
        if (!p.nameAbs && plen == 1) p.name.absentReason = v[0];
        p.nameAbs = true;
        break;
      case 7:
        if (paramTooLong(plen, 20, "CID Rx name exceed 20 bytes")) return false;
        if (!p.name.given) takeText(p.name, p.nameText, v, plen);
        break;
      // Unknown kinds are stepped over by their length, so they do not spoil the rest.
      default:
        break;
    }
    pos += 2 + plen;
  }
  // Done after the loop so that the order of the parameters does not matter: type 3 stands in for
  // the number when no type 2 came.
  if (p.ddno && !p.number.given) takeText(p.number, p.numberText, reinterpret_cast<uint8_t*>(p.ddnoText), p.ddnoLen);
  return true;
}

}  // namespace

void dspCpToneEventCheck(uint16_t ch, uint8_t event, uint32_t time) {
  if (ch >= DSP_CH_COUNT) return;
  DspChRec& r = dspCh[ch];
  // Events are ignored, and their times not recorded, unless detection is requested for the
  // channel.
  if (!r.toneDetReq) return;
  uint8_t slot, inSlot;
  reportPort(r.port, &slot, &inSlot);
  if (event == EV_BUSY) {
    // Busy and NU keep separate last times, so an event of one kind does not break the cadence of
    // the other.
    if (inWindow(&r.lastBusyEvTime, time, tulqParam.busyOnTime, tulqParam.busyOffTime)) SendCallMsgTrkBusytoneDet(slot, inSlot);
  } else if (event == EV_NU) {
    if (inWindow(&r.lastNuEvTime, time, tulqParam.nuCongOnTime, tulqParam.nuCongOffTime)) SendCallMsgTrkNutoneDet(slot, inSlot);
  }
}

void CndRxMsgProc(uint16_t ch, const uint8_t* rec) {
  // The status word is at byte 14 and the message follows it: type, length, then the body.
  const uint8_t* msg = rec + 16;
  uint8_t len = msg[1];
  // Must precede the hex trace and the parse, as both trust the length byte.
  if (size_t(16) + 2 + len > DSP_CMD_MSG_LEN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[API_LIB](%02d) CndRxMsgProc(): CID length %d runs past the record: dropped",
         int(ch), len);
    return;
  }
  // A length byte of 255 gives 257 bytes, that is 514 digits and the closing zero, which fits.
  char hex[2 * 260 + 1];
  for (size_t i = 0; i < size_t(len) + 2; ++i) snprintf(hex + 2 * i, 3, "%02X", msg[i]);
  hex[2 * (size_t(len) + 2)] = 0;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "CID Rx Data:%s", hex);
  uint16_t status = le16(rec + 14);
  // Status 1 passes this test, so the message is still parsed and its parameter errors are traced,
  // but the check below keeps it from being reported.
  if (status > 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         "[API_LIB](%02d) CndRxMsgProc(): CNDRXMSG Msg Status Error %d [Checksum(1), CRC(2), Truncation(3)]", int(ch),
         status);
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[API_LIB](%02d) CndRxMsgProc(): CNDRXMSG OK!(len=%d, id=%d)", int(ch), len, msg[0]);
  CidParse p;
  // The single form gets the bytes after the header, the multiple form the whole message. Other
  // types are not reported.
  bool ok = msg[0] == 0x04 ? parseSingle(p, msg + 2, len) : msg[0] == 0x80 ? parseMultiple(p, msg, len) : false;
  if (!ok || status != 0 || ch >= DSP_CH_COUNT) return;
  uint8_t slot, inSlot;
  reportPort(dspCh[ch].port, &slot, &inSlot);
  SendCallMsgTrkCid(slot, inSlot, p.date, p.number, p.name);
}

void cb_YARLMsgRx(CeMsg* msg, CeEntity*, CeConn*) {
  if (msg == nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s DSP No message received.", "cb_YARLMsgRx");
    return;
  }
  // A body shorter than a full record is dropped, so the fixed offsets used from here on lie
  // inside the local copy. Longer bodies are cut.
  if (msg->body == nullptr || msg->head.bodyLen < DSP_CMD_MSG_LEN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[cb_YARLMsgRx] DSP record of %u bytes too short: dropped", msg->head.bodyLen);
    return;
  }
  uint8_t rec[DSP_CMD_MSG_LEN];
  memcpy(rec, msg->body, sizeof rec);
  uint16_t ch = le16(rec), fcode = le16(rec + 6), p0 = le16(rec + 14);
  uint8_t cls = rec[4], type = rec[5];
  if (cls == DSP_CLS_CHANNEL) {
    if (type == DSP_TYPE_RESPONSE) channelResponse(ch, fcode, p0);
    if (type == DSP_TYPE_INDICATION) {
      channelIndication(ch, fcode, rec);
      return;
    }
  } else if (cls == DSP_CLS_SUPERVISOR) {
    if (type == DSP_TYPE_RESPONSE && fcode == 0x041C && p0 != 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN] ReadData: CP_SET_COUNTRY_CODE_PARAMS ERROR!(result = 0x%x)\n", p0);
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_MAIN](%02d) ReadData(): ERROR Unknown CmdCls(=%d) ucCmdType(=%d) usFCode(=%d) ausParam[1]=0x%04X "
         "(ch_no=0x%x, vp_chid=0x%x) ",
         int(ch), cls, type, fcode, p0, ch, ch);
  }
  // Reached by responses of the other classes as well; handshakeAnswer lets through just the RTP
  // function code on a valid channel.
  if (type == DSP_TYPE_RESPONSE) handshakeAnswer(ch, fcode, p0);
}
