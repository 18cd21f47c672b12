// Transactions: the process-wide session map with its ids and time-outs,
// and the self-registering providers and invokers.
#include "ce/CeTrs.h"

#include <ctime>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "gen/GenHashMap.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

using SessMap = GenHashMap<uint32_t, CeTrsSess*>;

// Created on first use and kept for the life of the process; the sessions
// in it are their owners'.
SessMap* ceTrsSessMap = nullptr;
// Incremented before use, so the first id given out is 1.
uint32_t ceTrsSessCounter = 0;

SessMap* ceTrsMap() {
  if (ceTrsSessMap == nullptr) ceTrsSessMap = new SessMap;
  return ceTrsSessMap;
}

}  // namespace

int ceTrsSessFind(int32_t sessId, CeTrsSess** out) {
  CeTrsSess* sess = nullptr;
  // Ids are signed outside and unsigned as keys; the cast maps them one to one, so an id above
  // 0x7FFFFFFF, seen as negative, is still found. *out is left untouched when nothing is found.
  if (!ceTrsMap()->mFind(uint32_t(sessId), sess)) return 0;
  if (out != nullptr) *out = sess;
  return 1;
}

int32_t ceTrsSessNewId() {
  CeTrsSess* live = nullptr;
  do {
    // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1. The loop then passes over ids
    // that long-lived sessions still hold. The id is not reserved until the constructor inserts
    // it.
    if (++ceTrsSessCounter == 0) ++ceTrsSessCounter;
  } while (ceTrsMap()->mFind(ceTrsSessCounter, live));
  return int32_t(ceTrsSessCounter);
}

CeTrsSess::CeTrsSess(CeConn* c, uint32_t v1, uint32_t v2, int32_t tout)
    : sessId(ceTrsSessNewId()),
      createTime(int64_t(SkWorld::sNow.tv_sec)),
      timeOut(tout),
      active(1),
      conn(c),
      entity(c != nullptr ? c->entity : nullptr),
      sessVal1(v1),
      sessVal2(v2) {
  CeTrsSess* self = this;
  // A refused session still exists as an object but is not in the map, so neither the time-out nor
  // the disconnect walk reaches it. Its creator has to look at active.
  if (!ceTrsMap()->mInsert(uint32_t(sessId), &self, 1)) {
    active = 0;
    return;
  }
  if (ULOG_ON(ULOG_DEB0, ULOG_CAT_CE)) {
    time_t t = time_t(createTime);
    struct tm lt;
    localtime_r(&t, &lt);
    uLogGen(ULOG_DEB0, __FILE__, __LINE__, "Sess Create Time : %02d/%02d %02d:%02d:%02d", lt.tm_mon + 1, lt.tm_mday,
            lt.tm_hour, lt.tm_min, lt.tm_sec);
  }
}

CeTrsSess::~CeTrsSess() {
  // Only this session's own entry goes: a refused registration left the id
  // to another session.
  if (ceTrsSessMap != nullptr) {
    CeTrsSess* self = this;
    ceTrsSessMap->mRemove(uint32_t(sessId), &self, 1);
  }
  if (conn == nullptr) ULOG(ULOG_CRIT, ULOG_CAT_APP, "Destruct CeTrsSess id %d conn(?" "?-?" "?)", sessId);
}

// The session stays in the map and can still be found by id; it leaves only when it is deleted.
void CeTrsSess::notifyDisconnect(CeConn*, uint32_t) { active = 0; }

// Sessions with a time-out must therefore be created with new, and no one may use the pointer
// afterwards. An override that does not delete the session is called again on every later walk.
void CeTrsSess::notifyTimeOut() { delete this; }

void NotifySessionsOfTimeOut(int64_t now) {
  if (ceTrsSessMap == nullptr) return;
  int total = 0;
  int timedOut = 0;
  uint32_t id = 0;
  CeTrsSess* sess = nullptr;
  // The walk stays valid while the visited session deletes itself.
  ceTrsSessMap->mRewind();
  while (ceTrsSessMap->mNext(&id, sess)) {
    ++total;
    // The limit itself still counts as in time: created at 100 with a time-out of 30, a session
    // lives at 130 and goes at 131.
    if (sess->timeOut == 0 || now - sess->createTime <= int64_t(sess->timeOut)) continue;
    ++timedOut;
    // sess may be a dangling pointer after this call; the loop does not touch it again before
    // mNext sets it anew.
    sess->notifyTimeOut();
  }
  if (timedOut > 0)
    ULOG(ULOG_DEB0, ULOG_CAT_CE, "NotifySessionsOfTimeOut totalNum [%d] timeOutNum[%d]", total, timedOut);
}

void NotifySessionsOfDisconnect(CeConn* conn, uint32_t value) {
  if (ceTrsSessMap == nullptr) return;
  uint32_t id = 0;
  CeTrsSess* sess = nullptr;
  ceTrsSessMap->mRewind();
  while (ceTrsSessMap->mNext(&id, sess))
    if (sess->conn == conn) sess->notifyDisconnect(conn, value);
}

CeTrsPrv::CeTrsPrv(CeEntity* entity, uint32_t id, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5,
                   uint32_t v6)
    : valid(1), msgId(id), prvVal{v1, v2, v3, v4, v5, v6} {
  // The pointer enters the catalog before the derived constructor has run, so no message may be
  // dispatched to it until construction is over. If refused, the object has valid 0 and the
  // earlier provider keeps the id.
  if (entity == nullptr || !entity->CeTrsPrvCatalogInsert(msgId, this)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: CeTrsPrv.endtiy %d already has providedservice with same id %d",
         entity ? int(entity->entId) : 0, int(msgId));
    valid = 0;
  }
}

// Does not take the entry out of the catalog; deleting a provider still registered would leave
// decode with a dangling pointer.
CeTrsPrv::~CeTrsPrv() {}

CeTrsInv::CeTrsInv(CeEntity* entity, uint32_t value, uint32_t resId, uint32_t v2, uint32_t v3, uint32_t pe)
    : valid(1), invVal1(value), resMsgId(resId), invVal2(v2), invVal3(v3), peId(pe) {
  // Registered under response id and peer together, matching the two-step lookup in decode. A null
  // entity is refused like a duplicate.
  if (entity == nullptr || !entity->CeTrsInvCatalogInsert(resMsgId, peId, this)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP,
         "ERROR: CeTrsInv.endtiy %d already has duplicateinvoked service %d for invoking entity %d",
         entity ? int(entity->entId) : 0, int(resMsgId), int(peId));
    valid = 0;
  }
}

// As with providers, the catalog entry must be removed before this runs.
CeTrsInv::~CeTrsInv() {}

CeParamsReq::CeParamsReq(uint32_t v1, uint32_t v2) : reqVal1(v1), reqVal2(v2), reqVal3(0) {}

CeParamsReq::~CeParamsReq() {}
