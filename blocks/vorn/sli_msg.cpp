// The call block's and the configuration block's line-port messages: SLI
// (ring, loop open, message waiting, polarity reversal, call-waiting tone)
// and SLI_PORT_PARAM.  Every byte a request reads is checked against what
// arrived, and every index against its table, before the port is touched.
#include <algorithm>
#include <cstring>

#include "ce/CeEntity.h"
#include "card_api.h"
#include "cardmsg.h"
#include "led.h"
#include "sli_cadence.h"
#include "sli_port.h"
#include "tsw.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

constexpr const char* SLI_SRV = "SliMsgSrv";

enum SliSubCode : uint8_t { SLI_SUB_RING = 0, SLI_SUB_LOOP_OPEN = 1, SLI_SUB_MW = 2, SLI_SUB_PRS = 3, SLI_SUB_CW = 4 };

// Ring request layout.
constexpr size_t RING_OFF_START = 12, RING_OFF_CADENCE = 13, RING_OFF_CID = 14;
// Each offset is that of a length byte; the field's bytes start one further on.
constexpr size_t CID_OFF_DATE_LEN = 16, CID_OFF_NUMBER_LEN = 33, CID_OFF_NAME_LEN = 66;
// The caller-ID minimum reaches just past the name's length byte, so all three length bytes can be
// read. The field bytes themselves may still be cut short, which cidField handles.
constexpr uint16_t RING_LEN = 15, RING_CID_LEN = CID_OFF_NAME_LEN + 1;

// Slot and port-parameter entries of SLI_PORT_PARAM.
constexpr size_t PARAM_OFF_SLOT = 12, PARAM_OFF_COUNT = 13, PARAM_OFF_ENTRY = 16, PARAM_ENTRY = 4;

// Callers return at once on false, before they read the missing bytes or change the port. The
// logged key packs slot, port and length into one word, so different cases give different keys.
bool longEnough(uint16_t len, uint16_t need, const char* what, uint8_t slot, uint8_t port) {
  if (len >= need) return true;
  if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli short", what,
                                     (uint32_t(slot) << 24) | (uint32_t(port) << 16) | len, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d Port %d %s of %u bytes, %u needed: dropped%s", SLI_SRV, slot, port, what,
         len, need, tail);
  return false;
}

// A caller-ID field: its length byte cut to the record's field and to what
// arrived; the bytes follow the length byte.
uint8_t cidField(const uint8_t* msg, uint16_t len, size_t lenOff, size_t fieldMax, const uint8_t** bytes) {
  // The comparison comes before the subtraction because the difference is unsigned and would wrap.
  // With the name's length byte at 66, a message of 67 bytes leaves 0 bytes and one of 70 leaves
  // 3.
  size_t avail = len > lenOff + 1 ? len - lenOff - 1 : 0;
  *bytes = msg + lenOff + 1;
  // The smallest of the three limits wins: a name length of 60 in a 77-byte message is cut to 53
  // by the field and to 10 by what arrived. The result fits in a byte because the length byte is
  // one of the limits.
  return uint8_t(std::min<size_t>({msg[lenOff], fieldMax, avail}));
}

// A running indication makes way for the ring; a chip indication needs the
// pre-ring pause.  Returns whether a chip indication was stopped.
bool indicationMakesWay(uint8_t slot, uint8_t port, SliPortRec& r) {
  // The result becomes the preDelay argument of the ring start. With no indication running, or
  // with a software one, the ring needs no extra pause.
  if (!r.mwRunning) return false;
  r.mwRunning = 0;
  if (tulqParam.mwType == SLI_MW_SOFTWARE) {
    sliMwCadenceReset(slot, port);
    cardApiLineModeStandby(slot, port);
    return false;
  }
  cardApiMwStop(slot, port);
  return true;
}

// All checks come before the first change to the port, so a refused request leaves the line, its
// state and a running indication as they were. Once the ring is set up the state becomes
// SLI_RINGING, in which sliPortStep watches for the answer.
void ringStart(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, SliPortRec& r) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d SLI Ring Start Msg Rcv.", SLI_SRV, slot, port);
  uint8_t cadence = msg[RING_OFF_CADENCE];
  bool withCid = msg[RING_OFF_CID] != 0;
  if (!ringCadenceValid(cadence)) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli cadence", SLI_SRV,
                                       (uint32_t(slot) << 16) | (uint32_t(port) << 8) | cadence, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d Port %d ring cadence %d not in 0..9 or 100: dropped%s", SLI_SRV, slot,
           port, cadence, tail);
    return;
  }
  // A ring start while ringing starts the ring again (a re-ring, or caller
  // ID after a plain ring); off-hook or in a loop open it would fake a
  // hook-off, so there it is refused.
  if (r.state != SLI_IDLE && r.state != SLI_RINGING && r.state != SLI_RING_STOP && r.state != SLI_GOING_IDLE) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli ring state", SLI_SRV,
                   (uint32_t(slot) << 24) | (uint32_t(port) << 16) | (r.state & 0xFFFF), tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d Port %d ring start in state %u: ignored%s", SLI_SRV, slot, port,
           r.state, tail);
    return;
  }
  // This has to precede indicationMakesWay, which stops the indication; a short message would
  // otherwise end it without any ring following.
  if (withCid && !longEnough(len, RING_CID_LEN, "ring start with caller ID", slot, port)) return;
  bool preDelay = indicationMakesWay(slot, port, r);
  if (withCid) {
    const uint8_t *date, *number, *name;
    uint8_t dateLen = cidField(msg, len, CID_OFF_DATE_LEN, SLI_CID_DATE_MAX, &date);
    uint8_t numberLen = cidField(msg, len, CID_OFF_NUMBER_LEN, SLI_CID_NUMBER_MAX, &number);
    uint8_t nameLen = cidField(msg, len, CID_OFF_NAME_LEN, SLI_CID_NAME_MAX, &name);
    sliRingStartCid(slot, port, cadence, dateLen, date, numberLen, number, nameLen, name, preDelay);
  } else {
    sliRingStart(slot, port, cadence, preDelay);
  }
  setPortLedBlink(slot, port);
  r.state = SLI_RINGING;
}

// One subcode carries both start and stop; any nonzero start byte means start. The stop form must
// have the same minimum length.
void ringRequest(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, SliPortRec& r) {
  if (!longEnough(len, RING_LEN, "ring request", slot, port)) return;
  if (msg[RING_OFF_START] != 0) {
    ringStart(msg, len, slot, port, r);
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d SLI Ring Stop Msg Rcv.", SLI_SRV, slot, port);
  // A stop can arrive after the subscriber has answered or after an earlier stop. Only a port
  // still ringing is released, so a late stop does not disturb a call.
  if (r.state != SLI_RINGING) return;
  sliPortRelease(slot, port);
  // From here sliPortStep needs two steps to reach idle: SLI_RING_STOP to SLI_GOING_IDLE, then LED
  // off and SLI_IDLE.
  r.state = SLI_RING_STOP;
}

// Only stores the duration and moves the state; stepLoopOpen opens and restores the line on later
// 50 ms steps. A port that is not off-hook ignores the request.
void loopOpenRequest(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, SliPortRec& r) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d SLI Loop Open Msg Rcv", SLI_SRV, slot, port);
  if (!longEnough(len, CARD_HDR_LEN + 4, "loop open", slot, port) || r.state != SLI_OFF_HOOK) return;
  const uint8_t* b = msg + CARD_HDR_LEN;
  // The duration is in milliseconds, high byte first: 00 00 03 20 is 800 ms, which is sixteen 50
  // ms steps in SLI_LOOP_OPEN.
  r.loopOpenMs = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  r.state = SLI_LOOP_OPEN_START;
}

// Only records the wish, with any nonzero byte stored as 1. The idle step passes it on through
// sliMwFollowRequest while the line is on-hook, so a request made during a call waits until the
// call is over.
void mwRequest(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, SliPortRec& r) {
  if (!longEnough(len, CARD_HDR_LEN + 1, "message waiting", slot, port)) return;
  r.mwRequested = msg[CARD_HDR_LEN] != 0;
  if (r.mwRequested)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d SLI MW Start.", SLI_SRV, slot, port);
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d SLI MW Stop.", SLI_SRV, slot, port);
}

// Arms the tone for the call-waiting step and does not touch the line itself. The port number in
// the message is checked before it is stored, and a line that is not off-hook is left alone.
void callWaitingRequest(const uint8_t* msg, uint16_t len, uint8_t slot, uint8_t port, SliPortRec& r) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d Call Waiting Tone Gen Msg Rcv", SLI_SRV, slot, port);
  if (!longEnough(len, CARD_HDR_LEN + 1, "call-waiting tone", slot, port)) return;
  uint8_t cwPort = msg[CARD_HDR_LEN];
  if (cwPort >= TSW_PORT_LIMIT) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli cw port", SLI_SRV,
                                       (uint32_t(slot) << 16) | (uint32_t(port) << 8) | cwPort, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d Port %d call-waiting port %d beyond the TSW table: dropped%s", SLI_SRV,
           slot, port, cwPort, tail);
    return;
  }
  if (r.state != SLI_OFF_HOOK) return;
  r.cwState = 1;
  r.cwActive = 1;
  r.cwPort = cwPort;
}

}  // namespace

// Finds the port record from the board-wide port number in the header and hands the message to the
// handler of its subcode. Each handler checks its own length, since only the header is known to be
// present here. Unknown subcodes are ignored.
void SliMsgSrv(const uint8_t* msg, uint16_t len) {
  if (msg == nullptr || len < CARD_HDR_LEN) return;
  uint16_t boardPort = cardMsgPort(msg);
  // Must come before the lookup below, which uses the number as an index into portToSlot.
  if (boardPort >= VORN_PORT_MAX) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli port", SLI_SRV, boardPort, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] port 0x%04X beyond the port table: dropped%s", SLI_SRV, boardPort, tail);
    return;
  }
  uint8_t slot = portToSlot[boardPort];
  uint8_t port = uint8_t(boardPort - slotBasePort[slot]);
  SliPortRec* r = sliPortOf(slot, port);
  // A blocked port takes no requests, so a ring start cannot pull it out of SLI_BLOCKED.
  if (r == nullptr || r->state == SLI_BLOCKED) return;
  switch (msg[CARD_OFF_SUB]) {
    case SLI_SUB_RING:
      ringRequest(msg, len, slot, port, *r);
      break;
    case SLI_SUB_LOOP_OPEN:
      loopOpenRequest(msg, len, slot, port, *r);
      break;
    case SLI_SUB_MW:
      mwRequest(msg, len, slot, port, *r);
      break;
    case SLI_SUB_PRS:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d PRS Msg Rcv", SLI_SRV, slot, port);
      // Acts at once and in any state but blocked, as it needs no bytes beyond the header and
      // changes nothing in the record.
      cardApiLineModePrs(slot, port);
      break;
    case SLI_SUB_CW:
      callWaitingRequest(msg, len, slot, port, *r);
      break;
    default:
      break;
  }
}

// Stores gains and caller-ID option for the first count ports of a slot; the entries carry no port
// number, so their position is the port. The message is taken whole or not at all, because every
// check precedes the first write.
void SliPortParamMsgSrv(const uint8_t* msg, uint16_t len) {
  static const char FN[] = "SliPortParamMsgSrv";
  if (msg == nullptr || len < PARAM_OFF_ENTRY) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli param length", FN, len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] SLI_PORT_PARAM of %u bytes: dropped%s", FN, len, tail);
    return;
  }
  uint8_t slot = msg[PARAM_OFF_SLOT];
  uint8_t count = msg[PARAM_OFF_COUNT];
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Sli Port Param Msg Received", FN, slot);
  if (slot >= VORN_SLOT_COUNT) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli param slot", FN, slot, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] slot %d: the board has slot 0 only: dropped%s", FN, slot, tail);
    return;
  }
  uint16_t ports = std::min<uint16_t>(cardApiPortCount(slot), VORN_PORT_MAX);
  // The limit is the smaller of the card's ports and the table size, so the loop below cannot
  // index past sliPort. A count of 0 passes and changes nothing.
  if (count > ports) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli param count", FN, (uint32_t(count) << 16) | ports, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d %d entries for %d ports: dropped%s", FN, slot, count, ports, tail);
    return;
  }
  // Four entries need 16 + 4 * 4 = 32 bytes.
  if (len < PARAM_OFF_ENTRY + PARAM_ENTRY * count) {
    if (char tail[64] = "";
        ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "sli param entries", FN, (uint32_t(count) << 16) | len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Slot %d %d entries in %u bytes: dropped%s", FN, slot, count, len, tail);
    return;
  }
  for (uint8_t port = 0; port < count; ++port) {
    const uint8_t* e = msg + PARAM_OFF_ENTRY + PARAM_ENTRY * port;
    SliPortRec& r = sliPort[slot][port];
    r.gainLevel1 = e[0];
    r.gainLevel2 = e[1];
    r.cidOption = e[2];
    // The flags make applyPendingSettings write the values on the next idle, on-hook step, so a
    // call in progress keeps its present gain.
    r.gainPending = 1;
    r.cidOptionPending = 1;
  }
}

// Builds a complete ring request and passes it through SliMsgSrv, so the test meets the same port,
// state and length checks as a real one. The cadence byte stays 0 from the initializer, which
// selects the first ring pattern.
void sliCidTest(uint8_t slot, uint8_t port) {
  // Checked here because slotBasePort is indexed before SliMsgSrv makes its own checks.
  if (slot >= VORN_SLOT_COUNT || port >= VORN_PORT_MAX) return;
  static const char DATE[] = "12141200", NUMBER[] = "01012345678", NAME[] = "KVR TESTER";
  // sizeof NAME counts the terminator: 66 + 1 + 11 = 78 bytes, which leaves 11 after the name's
  // length byte for the 10 characters sent.
  uint8_t m[CID_OFF_NAME_LEN + 1 + sizeof NAME] = {};
  msgHdrBuild(m, uint16_t(slotBasePort[slot] + port), uint16_t(sizeof m));
  m[CARD_OFF_DST] = CARD_TASK_VORN;
  m[CARD_OFF_SRC] = CARD_TASK_PELVA;
  m[CARD_OFF_CODE] = CARD_RX_SLI;
  m[CARD_OFF_SUB] = SLI_SUB_RING;
  m[RING_OFF_START] = 1;
  m[RING_OFF_CID] = 1;
  m[CID_OFF_DATE_LEN] = uint8_t(strlen(DATE));
  memcpy(m + CID_OFF_DATE_LEN + 1, DATE, strlen(DATE));
  m[CID_OFF_NUMBER_LEN] = uint8_t(strlen(NUMBER));
  memcpy(m + CID_OFF_NUMBER_LEN + 1, NUMBER, strlen(NUMBER));
  m[CID_OFF_NAME_LEN] = uint8_t(strlen(NAME));
  memcpy(m + CID_OFF_NAME_LEN + 1, NAME, strlen(NAME));
  SliMsgSrv(m, uint16_t(sizeof m));
}
