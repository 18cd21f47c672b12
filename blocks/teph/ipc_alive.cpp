#include "ipc_alive.h"

#include <cstring>

#include "ipcw_main.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

uint32_t qevAliveTime = 0;

namespace {

constexpr uint8_t QEV_ALIVE_ACK = 0x21;

}  // namespace

int ipcAliveAckSend() {
  uint8_t rec[IPCW_HEAD_LEN + 8] = {};
  ipcwRecordHead(rec, IPCW_SENDER_IPC, CARD_TASK_WIRL_ID, QEV_ALIVE_ACK, 0, 0, sizeof rec);
  memcpy(rec + IPCW_HEAD_LEN + 2, qevOwnIf.mac, sizeof qevOwnIf.mac);
  if (ipcwPut(rec, sizeof rec) != 0) return -1;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG_START] Send QEV_ALIVE_ACK message send OK!(IPCR -> CFG)");
  return 0;
}

void ipcAliveProc() {
  if (qevCardStartWaitGet()) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] ipcAliveProc Waiting for card start messages from MCP...");
    return;
  }
  if (ipcAliveAckSend() != 0) return;
  // A silence ending is routine (a restart of either side, a busy
  // machine): the check's trace already tells how long it lasted.
  qevAliveTime = qevSecondsCount.load();
}

void qevAliveCheck(uint32_t seconds) {
  if (seconds <= qevAliveTime + QEV_ALIVE_SILENCE_S) return;
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "qevAliveCheck Waiting for QEV_ALIVE_REQ message from WIRL (cur time(%d), recv time(%d))",
       int(seconds), int(qevAliveTime));
}

void qevAliveReset() { qevAliveTime = 0; }
