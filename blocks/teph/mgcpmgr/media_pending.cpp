// Stand-ins for the operations of media_pending.h; removed module by module
// as each lands.
#include "media_pending.h"

#include <cstring>

#include "ipc_mail.h"
#include "ulog/ULog.h"

namespace {

void notBuilt(const char* what, const uint8_t* rec) {
  int ch = rec != nullptr ? int(rec[6] | (rec[7] << 8)) : -1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [MGCPmgr](%02d) %s: not supported in this build", ch, what);
}

}  // namespace


void QevDecryptSrtpKey(uint8_t* rec) {
  // Without the key handling no key is used; the clear keeps none in memory.
  memset(rec + 44, 0, 2 * MGCP_KEY_LEN);
}

int QevProcessMgcpSrtpMsg(const uint8_t* rec) {
  notBuilt("QevProcessMgcpSrtpMsg", rec);
  return -1;
}

int QevClearSrtpKeyInfo(uint16_t) { return 0; }
