#include "ipc_main.h"

#include <cstring>

#include "cm/CmCardMsg.h"
#include "cm/CmRelay.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"

uint32_t qevIpcLinkDown = 0;

namespace {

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
  for (const QevRxCode& row : QEV_RX_CODES)
    if (row.srcTask == srcTask && row.code == code) return &row;
  return nullptr;
}

void qevRcvFromWirl(const QevRxCode* row, uint8_t code) {
  if (row == nullptr) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message msgId(0x%02x)!", code);
    return;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): %s Recieved & Proccess!", row->name);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [IPCR] %s not supported in this build", row->name);
}

}  // namespace

void qevRcvIpcStatusCheck(const uint8_t* body, uint32_t len) {
  uint32_t status = 0;
  if (body == nullptr || len < sizeof status) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> body of %u bytes has no status word", len);
    return;
  }
  memcpy(&status, body, sizeof status);
  if (status == CM_IPC_LINK_UP) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> HEDUs are connected btween NPU and GWU/ECU");
    qevIpcLinkDown = 0;
  } else if (status == CM_IPC_LINK_DOWN) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "qevRcvIpcStatusCheck() >> HEDUs are disconnected btween NPU and GWU/ECU");
    qevIpcLinkDown = 1;
  }
}

void qevRcvIpcMsgHandle(const uint8_t* msg, uint32_t avail) {
  uint16_t len = 0;
  if (!cardMsgCheck(msg, avail, &len)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> card message dropped: %s", genErrText);
    return;
  }
  uint8_t src = msg[CARD_OFF_SRC];
  uint8_t code = msg[CARD_OFF_CODE];
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> Task(%02x %02x) mid(%02x %02x), portNum(0x%02x)", src,
       msg[CARD_OFF_DST], code, msg[CARD_OFF_SUB], msg[CARD_OFF_PORT + 1] & QEV_CHANNEL_MASK);
  const QevRxCode* row = qevRxCodeOf(src, code);
  if (row != nullptr && len - CARD_HDR_LEN < row->minBody) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "qevRcvIpcMsgHandle() >> %s body of %d bytes is shorter than %u: dropped", row->name,
         len - CARD_HDR_LEN, row->minBody);
    return;
  }
  switch (src) {
    case CARD_TASK_WIRL:
      qevRcvFromWirl(row, code);
      break;
    case CARD_TASK_PELVA:
      // The voice part is not built: it never becomes ready.
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): Not yet ready to service!");
      break;
    default:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message sTask(0x%02x)!", src);
      break;
  }
}
