// Dispatch of a complete message: the handler table, the providers, the
// invokers with a live session, the default hook.
#include <cstring>
#include <new>

#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "ce/CeTrs.h"
#include "ulog/ULog.h"

namespace {

// A copy that belongs to the handler; null (with the log line) when memory
// runs out.
CeMsg* ceMsgCopy(const CeMsg* msg) {
  CeMsg* copy = new (std::nothrow) CeMsg;
  if (copy == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:rdMsg alloc");
    return nullptr;
  }
  // The header is copied as it stands, with its words already in host order after a completed
  // read.
  copy->head = msg->head;
  copy->completeMsg = 1;
  uint32_t len = msg->head.bodyLen;
  // A message without a body gives a copy whose body is null, so a handler must look at bodyLen or
  // the pointer before it reads.
  if (len == 0 || msg->body == nullptr) return copy;
  // One byte more than the body for the closing zero: a body of 10 bytes takes 11, with the zero
  // at index 10.
  copy->body = new (std::nothrow) char[size_t(len) + 1];
  if (copy->body == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:rdMsg->body alloc");
    delete copy;
    return nullptr;
  }
  memcpy(copy->body, msg->body, len);
  copy->body[len] = '\0';
  return copy;
}

bool ceMsgInvokerTakes(CeEntity* entity, CeConn* conn, CeMsg* msg) {
  if (conn == nullptr) return false;
  CeEntity::InvMap* inner = nullptr;
  CeTrsInv* inv = nullptr;
  CeTrsSess* sess = nullptr;
  // Invokers are found in two steps, by the sending entity and then by message id, so the same id
  // from another peer does not match. Without a connection there is no sender to look up.
  if (!entity->CeTrsInvCatalog->mFind(conn->remoteEntId, inner) || inner == nullptr) return false;
  if (!inner->mFind(msg->head.msgId, inv) || inv == nullptr) return false;
  // The session must still be in the map. A response that comes after its session was deleted, for
  // instance by a time-out, is not taken here and goes on to the default hook.
  if (!ceTrsSessFind(int32_t(msg->head.param1), &sess)) return false;
  inv->handler(conn, msg);
  return true;
}

// Once per sender and id, then counted: a peer must not fill the log.
void ceMsgLogUnknown(CeEntity* entity, CeConn* conn, const CeMsg* msg) {
  char tail[64] = "";
  if (!ceMsgNoteOnce("unknown", conn != nullptr ? conn->remoteEntId : 0, msg->head.msgId, tail, sizeof tail)) return;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "ERROR:unknown msgId=%x%s", msg->head.msgId, tail);
  ceConnPrint(conn, 0, 0);
  // Tested before the walk, so the whole handler table is listed only when that level is on.
  if (!ULOG_ON(ULOG_DEB3, ULOG_CAT_APP)) return;
  uint32_t id = 0;
  const CeMsgHandler* row = nullptr;
  entity->CeMsgCatalog->mRewind();
  while (entity->CeMsgCatalog->mNext(&id, row))
    uLogGen(ULOG_DEB3, __FILE__, __LINE__, "INFO:msgName=%s, msgId=%x", row->msgName, row->msgId);
}

}  // namespace

// Tries the receivers in a fixed order and stops at the first that takes the message: handler row,
// provider, invoker, default hook. An id with a handler row therefore never reaches a provider.
int CeMsg::decode(CeEntity* entity, CeConn* conn) {
  if (entity == nullptr) return 0;
  // A message the gate turns down counts as taken: it returns 1 and no receiver or log line
  // follows.
  if (entity->msgGateFn != nullptr && !entity->msgGateFn(this, entity, conn)) return 1;
  const CeMsgHandler* row = nullptr;
  if (entity->CeMsgCatalog->mFind(head.msgId, row) && row != nullptr && row->handler != nullptr) {
    // A noCopy handler borrows the connection's record for the length of the call; any other gets
    // its own copy and has to delete it.
    if (row->noCopy) {
      row->handler(this, entity, conn);
      return 1;
    }
    CeMsg* copy = ceMsgCopy(this);
    // When memory runs out the message is dropped with 0; no later receiver is tried.
    if (copy == nullptr) return 0;
    row->handler(copy, entity, conn);
    return 1;
  }
  CeTrsPrv* prv = nullptr;
  if (entity->CeTrsPrvCatalog->mFind(head.msgId, prv) && prv != nullptr) {
    prv->handler(conn, this);
    return 1;
  }
  if (ceMsgInvokerTakes(entity, conn, this)) return 1;
  if (entity->unknownMsgFn != nullptr) {
    if (entity->defNoCopy) {
      entity->unknownMsgFn(this, entity, conn);
      return 1;
    }
    CeMsg* copy = ceMsgCopy(this);
    if (copy == nullptr) return 0;
    entity->unknownMsgFn(copy, entity, conn);
    return 1;
  }
  ceMsgLogUnknown(entity, conn, this);
  return 0;
}
