// The fault-injection test mode: with /tmp/MALTRO.ini present when the
// supervisor greets the relay, link messages are dropped and delayed by the
// percentages and the delay the file gives, read again every second.
//
// The draws come from the example generator of the C standard with its
// state starting at 0, so every run of a test sees the same sequence.
#include <cstring>
#include <set>
#include <vector>

#include "Hedu.h"
#include "hw/HwMaltro.h"
#include "ulog/ULog.h"

HeduMaltro heduMaltro;
SkPTmEntity* g_pMALTROTmEntity = nullptr;

namespace {

constexpr uint32_t HEDU_MALTRO_TIMERS = 1000;
constexpr int32_t HEDU_MALTRO_DELAY_MAX = 100;

enum HeduDelayKind { HEDU_DELAY_RELAY, HEDU_DELAY_OWN, HEDU_DELAY_RX };

// A delayed message: sized from the message itself, freed by its timer's
// handler or at the end of the mode.
struct HeduDelayed {
  HeduDelayKind kind;
  GhedLinkInfo* link;
  int fo;              // own sends: the fail-over slot was chosen
  SkTCPConn* conn;     // receives: the connection it came on
  std::vector<uint8_t> msg;  // header in host order, then the body
};
std::set<HeduDelayed*> heduDelayedLive;

int32_t heduDraw() {
  return FN_Rand15() % 101;
}

void heduReadOne(const char* key, int32_t* value, const char* missing) {
  int32_t v = 0;
  if (hwMaltroGetInt("IPC", key, &v) && v >= 0) {
    *value = v;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "%s = %d", key, int(v));
    return;
  }
  *value = 0;
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s", missing);
}

HeduDelayed* heduTake(SkPTmCbInfo* info) {
  HeduDelayed* rec = info != nullptr ? static_cast<HeduDelayed*>(info->mOwner) : nullptr;
  if (rec == nullptr || heduDelayedLive.erase(rec) == 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "skPTm is NULL");
    return nullptr;
  }
  return rec;
}

int32_t MALTROTxCallMsgTimer(SkPTmCbInfo* info) {
  HeduDelayed* rec = heduTake(info);
  if (rec == nullptr) return 0;
  heduRelaySendOut(rec->link, rec->msg.data(), uint32_t(rec->msg.size()));
  delete rec;
  return 0;
}

int32_t MALTROTxManageMsgTimer(SkPTmCbInfo* info) {
  HeduDelayed* rec = heduTake(info);
  if (rec == nullptr) return 0;
  GhedMsgHead head;
  memcpy(&head, rec->msg.data(), sizeof head);
  SkTCPConn* conn = rec->fo ? rec->link->tcp_conn_fo : rec->link->tcp_conn;
  heduSendOwn(rec->link, &head, rec->msg.data() + HEDU_HEAD_LEN, conn);
  delete rec;
  return 0;
}

int32_t MALTRORxMsgTimer(SkPTmCbInfo* info) {
  HeduDelayed* rec = heduTake(info);
  if (rec == nullptr) return 0;
  // The connection the message came on may be gone by now, and its record
  // freed: the message is taken only while that connection is the link's.
  if (rec->link->tcp_conn != rec->conn)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] delayed message of link_num=%d dropped: its connection is gone",
         "MALTRORxMsgTimer", rec->link->link_num);
  else
    gheduUtilProcGhedLinkRxMsg(rec->link, rec->msg.data(), uint32_t(rec->msg.size()), rec->conn);
  delete rec;
  return 0;
}

// Copies a message and arms its delay.  DELAYED, or LOST when the timer
// was refused or there is no timer service.
int heduDelay(HeduDelayed* rec, SkPTmFn fn, const char* fnName) {
  if (g_pMALTROTmEntity == nullptr) {
    delete rec;
    return HEDU_MALTRO_LOST;
  }
  heduDelayedLive.insert(rec);
  uint32_t id = skPTmSet(g_pMALTROTmEntity, heduMaltro.delay, 1, rec, nullptr, 0, fn, nullptr);
  if (id == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. %s Attach Fail.", fnName);
    heduDelayedLive.erase(rec);
    delete rec;
    return HEDU_MALTRO_LOST;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s Attach OK. skPTmSet OK. tmID(%d)", fnName, int(id));
  return HEDU_MALTRO_DELAYED;
}

bool heduDelayOn() { return heduMaltro.delay >= 1 && heduMaltro.delay <= HEDU_MALTRO_DELAY_MAX; }

// The transmit draw: DROPPED, or PASS when the message may go on.
int heduTxDraw(const char* fn) {
  int32_t r = heduDraw();
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Tx random value : %d", fn, int(r));
  if (r >= heduMaltro.txErr) return HEDU_MALTRO_PASS;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] TX Message dropped", fn);
  return HEDU_MALTRO_DROPPED;
}

HeduDelayed* heduRecord(HeduDelayKind kind, GhedLinkInfo* link, const GhedMsgHead* head, const void* body) {
  HeduDelayed* rec = new HeduDelayed{kind, link, 0, nullptr, {}};
  rec->msg.resize(HEDU_HEAD_LEN + head->bodyLen);
  memcpy(rec->msg.data(), head, HEDU_HEAD_LEN);
  if (head->bodyLen != 0) memcpy(rec->msg.data() + HEDU_HEAD_LEN, body, head->bodyLen);
  return rec;
}

}  // namespace

int32_t FN_Rand15() {
  heduMaltro.rand = heduMaltro.rand * 1103515245u + 12345u;
  return int32_t((heduMaltro.rand >> 16) & 0x7FFF);
}

int32_t FN_ReadMaltroIni(uintptr_t, void*, int32_t) {
  heduReadOne("IPC_TX_ERR", &heduMaltro.txErr, "cannot read IPC_TX_ERR : set 0(Default)");
  heduReadOne("IPC_RX_ERR", &heduMaltro.rxErr, "cannot read IPC_RX_ERR : set 0(Default)");
  heduReadOne("IPC_DELAY", &heduMaltro.delay, "cannot read IPC_DELAY : set 0(Default)");
  return 1;
}

void heduMaltroStart() {
  static const char FN[] = "cb_nfStartup";
  // Only a file of the relay's own user that nobody else may write switches
  // the mode on: it drops and delays the unit's traffic.
  if (!hwMaltroUsable()) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] MALTRO mode Disable", FN);
    heduMaltro.on = 0;
  } else {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] MALTRO mode Enable", FN);
    heduMaltro.on = 1;
    if (heduTm == nullptr || skTmCycle(heduTm, 1, SK_TM_SEC, 0, 0, 0, nullptr, 0, FN_ReadMaltroIni) < 0)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Maltro ini check skTmCycle() error", FN);
  }
  g_pMALTROTmEntity = skPTmOpen(SK_PTM_100MSEC, HEDU_MALTRO_TIMERS, 0, 0, -1, -1, 0);
  if (g_pMALTROTmEntity == nullptr) ULOG(ULOG_MAJ, ULOG_CAT_APP, "g_pMALTROTmEntity skPTmOpen Fail");
}

void heduMaltroTerm() {
  if (g_pMALTROTmEntity != nullptr) skPTmClose(g_pMALTROTmEntity);
  g_pMALTROTmEntity = nullptr;
  for (HeduDelayed* rec : heduDelayedLive) delete rec;
  heduDelayedLive.clear();
  memset(&heduMaltro, 0, sizeof heduMaltro);
}

int heduMaltroTxRelay(GhedLinkInfo* link, const uint8_t* msg, uint32_t len) {
  int fate = heduTxDraw("cb_rqIPCMsgRelay");
  if (fate != HEDU_MALTRO_PASS || !heduDelayOn()) return fate;
  GhedMsgHead head;
  memcpy(&head, msg, sizeof head);
  if (len < HEDU_HEAD_LEN + head.bodyLen) return HEDU_MALTRO_PASS;
  return heduDelay(heduRecord(HEDU_DELAY_RELAY, link, &head, msg + HEDU_HEAD_LEN), MALTROTxCallMsgTimer,
                   "MALTROTxCallMsgTimer");
}

int heduMaltroTxOwn(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, int fo) {
  int fate = heduTxDraw("gheduUtilSendMsgToGhedLink");
  if (fate != HEDU_MALTRO_PASS || !heduDelayOn()) return fate;
  HeduDelayed* rec = heduRecord(HEDU_DELAY_OWN, link, head, body);
  rec->fo = fo;
  return heduDelay(rec, MALTROTxManageMsgTimer, "MALTROTxManageMsgTimer");
}

int heduMaltroRx(GhedLinkInfo* link, const uint8_t* msg, uint32_t len, SkTCPConn* conn) {
  static const char FN[] = "gheduTcpMsgHandler";
  int32_t r = heduDraw();
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Rx random value : %d", FN, int(r));
  if (r < heduMaltro.rxErr) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] RX Message dropped", FN);
    return HEDU_MALTRO_DROPPED;
  }
  if (!heduDelayOn()) return HEDU_MALTRO_PASS;
  GhedMsgHead head;
  memcpy(&head, msg, sizeof head);
  if (len < HEDU_HEAD_LEN + head.bodyLen) return HEDU_MALTRO_PASS;
  HeduDelayed* rec = heduRecord(HEDU_DELAY_RX, link, &head, msg + HEDU_HEAD_LEN);
  rec->conn = conn;
  return heduDelay(rec, MALTRORxMsgTimer, "MALTRORxMsgTimer");
}
