/*
 * Checks incoming card messages and passes each to the handler for its code. qevRcvIpcMsgHandle
 * validates the message, looks up source task and code in QEV_RX_CODES, and branches to
 * qevRcvFromWirl or qevRcvFromPelva. Both run qevBodyCheck before a handler sees the body, so a
 * code's minimum length in the table must cover what its handler reads. Link reports arrive
 * separately through qevRcvIpcStatusCheck, which keeps qevIpcLinkDown.
 */
#include "ipc_main.h"

#include <cstring>

#include "ce/CeEntity.h"
#include "cm/CmCardMsg.h"
#include "cm/CmRelay.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "gen/GenErr.h"
#include "ipc_alive.h"
#include "ipc_mail.h"
#include "ulog/ULog.h"

uint32_t qevIpcLinkDown = 0;

namespace {

// Keeps the low six bits, so channels run from 0 to 63: a port byte of 0x45 means channel 5.
constexpr uint8_t QEV_CHANNEL_MASK = 0x3F;

struct QevRxCode {
  uint8_t srcTask;
  uint8_t code;
  const char* name;
  uint16_t minBody;  // body bytes the code's handler reads
};

const QevRxCode QEV_RX_CODES[] = {
    {CARD_TASK_WIRL, QEV_DSP_PARA, "QEV_DSP_PARA", 32},
    {CARD_TASK_WIRL, QEV_ALIVE_REQ, "QEV_ALIVE_REQ", 0},
    {CARD_TASK_WIRL, QEV_TONE_PARA, "QEV_TONE_PARA", 192},
    {CARD_TASK_WIRL, QEV_CALL_CLEAR, "QEV_CALL_CLEAR", 0},
    {CARD_TASK_PELVA, QEV_MGCP, "QEV_MGCP", 32},
    {CARD_TASK_PELVA, QEV_TONE, "QEV_TONE", 3},
    {CARD_TASK_PELVA, QEV_DTMF, "QEV_DTMF", 2},
};

const QevRxCode* qevRxCodeOf(uint8_t srcTask, uint8_t code) {
  // Task and code must both match: QEV_MGCP coming from WIRL finds no row and is logged as
  // unknown.
  for (const QevRxCode& row : QEV_RX_CODES)
    if (row.srcTask == srcTask && row.code == code) return &row;
  return nullptr;
}

constexpr uint8_t QEV_DTMF_CODE_MAX = 15;

// What a body must hold beyond its code's fixed minimum: both SRTP keys
// when the media type asks for them, every digit a DTMF count promises,
// and digit codes the DSP knows.  1 when it holds, else 0 with one line.
int qevBodyCheck(const QevRxCode* row, const uint8_t* body, uint32_t len) {
  uint32_t need = row->minBody;
  // The length test comes first because body[21] may be read only if it arrived. A shorter body
  // keeps the 32-byte need and is dropped below.
  if (row->code == QEV_MGCP && len >= QEV_MGCP_BODY_MIN && body[21] != 0) need = QEV_MGCP_BODY_SRTP;
  // Count 3 needs 5 bytes. Count 200 needs 18, as ipcDtmfProc copies no more than 16 digits.
  if (row->code == QEV_DTMF && len >= 2) need = 2u + (body[1] > MGCP_DTMF_MAX ? MGCP_DTMF_MAX : body[1]);
  if (len < need) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> %s body of %u bytes is shorter than %u: dropped", row->name,
         len, need);
    return 0;
  }
  if (row->code == QEV_DTMF) {
    // need is no larger than len by now, so the loop stays inside the body. One bad digit drops
    // the whole message.
    for (uint32_t i = 2; i < need; ++i) {
      if (body[i] <= QEV_DTMF_CODE_MAX) continue;
      ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> QEV_DTMF digit %u is code %u: dropped", i - 2, body[i]);
      return 0;
    }
  }
  return 1;
}

void qevRcvFromWirl(const QevRxCode* row, uint8_t code, const uint8_t* body, uint32_t len) {
  if (row == nullptr) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message msgId(0x%02x)!", code);
    return;
  }
  if (!qevBodyCheck(row, body, len)) return;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): %s Recieved & Proccess!", row->name);
  switch (code) {
    case QEV_DSP_PARA:
      ipcDspParaProc(body);
      break;
    case QEV_ALIVE_REQ:
      ipcAliveProc();
      break;
    case QEV_TONE_PARA:
      ipcToneParaProc(body);
      break;
    // Reached by QEV_CALL_CLEAR alone, since unknown codes have no row. A new WIRL row without its
    // own case would land here and clear the calls.
    default:
      ipcCallClearProc();
      break;
  }
}

void qevRcvFromPelva(const QevRxCode* row, const uint8_t* msg, uint32_t len, int ch) {
  // Call commands are dropped until service is ready. WIRL messages pass no such gate, so
  // parameters and keep-alive requests are handled earlier.
  if (voipReady.load() != 1) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): Not yet ready to service!");
    return;
  }
  uint8_t code = msg[CARD_OFF_CODE], sub = msg[CARD_OFF_SUB];
  if (row == nullptr) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message msgId(0x%02x)!", code);
    return;
  }
  const uint8_t* body = msg + CARD_HDR_LEN;
  if (!qevBodyCheck(row, body, len)) return;
  // The sub code becomes the mailbox record's type: only the listed ones.
  bool subOk = code == QEV_TONE ? sub <= 1 : code == QEV_MGCP ? sub >= MGCP_CRCX && sub <= MGCP_FAX_END : true;
  // Tones allow 0 and 1, connection commands 1 to 5; the sub code of a DTMF message is not looked
  // at.
  if (!subOk) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> %s sub code %u: dropped", row->name, sub);
    return;
  }
  if (code == QEV_TONE)
    ipcToneProc(body, ch, sub);
  else if (code == QEV_DTMF)
    ipcDtmfProc(body, ch);
  else
    ipcMgcpProc(body, ch, sub);
}

}  // namespace

void qevRcvIpcStatusCheck(const uint8_t* body, uint32_t len) {
  uint32_t status = 0;
  if (body == nullptr || len < sizeof status) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> body of %u bytes has no status word", len);
    return;
  }
  // Copied rather than read through a cast pointer, because the body need not be aligned for a
  // 32-bit word. The word is taken in host byte order.
  memcpy(&status, body, sizeof status);
  if (status == CM_IPC_LINK_UP) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> HEDUs are connected btween NPU and GWU/ECU");
    qevIpcLinkDown = 0;
  } else if (status == CM_IPC_LINK_DOWN) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> HEDUs are disconnected btween NPU and GWU/ECU");
    qevIpcLinkDown = 1;
  }
}

void qevRcvIpcMsgHandle(const uint8_t* msg, uint32_t avail, uint32_t sender) {
  uint16_t len = 0;
  if (!cardMsgCheck(msg, avail, &len)) {
    // A peer can send these without end: one line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("card", sender, 0, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> card message dropped: %s%s", genErrText, tail);
    return;
  }
  uint8_t src = msg[CARD_OFF_SRC];
  uint8_t code = msg[CARD_OFF_CODE];
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> Task(%02x %02x) mid(%02x %02x), portNum(0x%02x)", src,
       msg[CARD_OFF_DST], code, msg[CARD_OFF_SUB], msg[CARD_OFF_PORT + 1] & QEV_CHANNEL_MASK);
  const QevRxCode* row = qevRxCodeOf(src, code);
  // Counts the body by the message's own checked length, not by avail, so bytes received beyond
  // the message are ignored.
  uint32_t bodyLen = uint32_t(len - CARD_HDR_LEN);
  int ch = msg[CARD_OFF_PORT + 1] & QEV_CHANNEL_MASK;
  switch (src) {
    case CARD_TASK_WIRL:
      qevRcvFromWirl(row, code, msg + CARD_HDR_LEN, bodyLen);
      break;
    case CARD_TASK_PELVA:
      qevRcvFromPelva(row, msg, bodyLen, ch);
      break;
    default:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message sTask(0x%02x)!", src);
      break;
  }
}
