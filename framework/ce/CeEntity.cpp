// The entity: construction and destruction, the handler table, the
// transaction catalogs, connection look-up and the connection log lines.
#include "ce/CeEntity.h"

#include <cstdlib>
#include <initializer_list>

#include "ce/CeTrs.h"
#include "gen/GenPool.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Overflow reports counted across the process; every hundredth is logged.
long ceEntityOverflowCount = 0;

// Passed as the precision of %.*s in printConn, which takes an int; each address prints at most
// 109 characters.
constexpr int ADDR_TEXT_CUT = 109;

}  // namespace

// Hooks start null and the catalogs empty, so an entity handles nothing until its owner registers
// tables and sets hooks. defNoCopy holds 1 only until the first successful registration overwrites
// it.
CeEntity::CeEntity(uint32_t ent, uint32_t sys, uint32_t qLen, uint16_t qTtl, uint32_t bLen, uint32_t grow)
    : entId(ent),
      accessCode(0),
      sysId(sys),
      connList(new ConnList),
      authConns(new AuthConns(CE_AUTH_CONNS_INIT, CE_AUTH_CONNS_GROW, nullptr, nullptr, nullptr, 0)),
      authRefusals(new ULogLimit(CE_AUTH_REFUSAL_PERIOD_SEC, CE_AUTH_REFUSAL_KEYS)),
      authThrottle(new CeAuthThrottle(CE_AUTH_WAIT_FIRST_MS, CE_AUTH_WAIT_MAX_MS)),
      authKnownPeer(nullptr),
      authKnownPeerUser(nullptr),
      authSeq(0),
      CeTrsPrvCatalog(new PrvCatalog),
      CeTrsInvCatalog(new InvCatalog),
      CeMsgCatalog(new MsgCatalog),
      stateChangedFn(nullptr),
      unknownMsgFn(nullptr),
      msgGateFn(nullptr),
      defNoCopy(1),
      queueLen(qLen),
      queueTtl(qTtl),
      buffLen(bLen),
      growSize(grow),
      serverList(new ConnList),
      mDestroying(0) {
  ceNoteSweepStart();
  ULOG(ULOG_DEB1, ULOG_CAT_CE, "INFO:CREATE CeEntity(%lx) entId=%x sysId=%x queueLen=%d buffLen=%d growSize=%d",
       skAddr(this), entId, sysId, int(queueLen), int(buffLen), int(growSize));
}

CeEntity::~CeEntity() {
  // A state hook that asks for its connection again while the entity goes
  // would keep this loop busy for ever: requests are refused from here on.
  mDestroying = 1;
  // Pending sockets go first, while the listeners their records point at still exist and before
  // authConns, which holds the records, is deleted. Only slots below the high-water mark are
  // looked at, and free ones are skipped.
  for (uint32_t i = 0; i < authConns->mHighWaterId; ++i)
    if (authConns->mArray[i]->mUsed) authConns->mArray[i]->mValue.close();
  // The head is read afresh each round because disposing of a connection can change the list under
  // the loop. Both lists must be empty before either is deleted, since connUnlink touches both.
  for (ConnList* list : {connList, serverList}) {
    while (list->mHead != nullptr) {
      CeConn* conn = list->mHead->mVal;
      ceConnDispose(conn);
      list->mRemove(conn);  // a record already destroyed is no longer unlinked by destroy
    }
  }
  delete connList;
  delete serverList;
  delete authConns;
  delete authRefusals;
  delete authThrottle;
  // The catalogs point at rows and objects of their owners: only the maps go.
  CeMsgCatalog->mClear();
  delete CeMsgCatalog;
  CeTrsPrvCatalog->mClear();
  delete CeTrsPrvCatalog;
  // Unlike the provider catalog this one has two levels, and the inner maps belong to the entity.
  // Each is cleared and deleted here, while the invokers they point at are left alone; the outer
  // map is cleared only after the walk.
  uint32_t peId = 0;
  InvMap* inner = nullptr;
  CeTrsInvCatalog->mRewind();
  while (CeTrsInvCatalog->mNext(&peId, inner)) {
    if (inner == nullptr) continue;
    inner->mClear();
    delete inner;
  }
  CeTrsInvCatalog->mClear();
  delete CeTrsInvCatalog;
}

int CeEntity::registerMsgHandler(const CeMsgHandler* table) { return registerRows(table, CE_REG_ALL, 0); }

int CeEntity::registerMsgHandlerExcept(uint32_t msgId, const CeMsgHandler* table) {
  return registerRows(table, CE_REG_EXCEPT, msgId);
}

int CeEntity::registerMsgHandlerOnly(uint32_t msgId, const CeMsgHandler* table) {
  return registerRows(table, CE_REG_ONLY, msgId);
}

// Inserts the rows that mode selects. A duplicate stops the walk with the earlier rows still in
// the catalog and defNoCopy unchanged.
int CeEntity::registerRows(const CeMsgHandler* table, int mode, uint32_t msgId) {
  if (table == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:registerMsgHandler NULL table");
    return 0;
  }
  const CeMsgHandler* row = table;
  for (; row->msgName != nullptr; ++row) {
    // With msgId 0x10, CE_REG_EXCEPT skips rows 0x10 and 0x0105001a and inserts 0x11, while
    // CE_REG_ONLY does the reverse. CE_REG_ALL ignores the result.
    bool named = row->msgId == msgId || row->msgId == CE_REG_SPECIAL_ID;
    if ((mode == CE_REG_EXCEPT && named) || (mode == CE_REG_ONLY && !named)) continue;
    // The catalog is shared by all registration calls, so an id can collide with a row of an
    // earlier table as well as one of this table.
    if (!CeMsgCatalog->mInsert(row->msgId, &row, 1)) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: duplicate msge [%s, %x]insert", row->msgName, row->msgId);
      if (mode == CE_REG_ALL) std::exit(1);
      return 0;
    }
  }
  // The loop has left row on the terminating row. With several tables, the last one registered
  // successfully decides defNoCopy.
  defNoCopy = row->noCopy;
  return 1;
}

// The state is not looked at, so the result may not be connected yet; findConnected is the look-up
// that checks it.
CeConn* CeEntity::findConn(uint32_t remEntId) {
  for (ConnList::Node* n = connList->mHead; n != nullptr; n = n->mNext)
    if (n->mVal->remoteEntId == remEntId) return n->mVal;
  return nullptr;
}

CeConn* CeEntity::findConn(uint32_t remEntId, uint32_t remSysId) {
  for (ConnList::Node* n = connList->mHead; n != nullptr; n = n->mNext)
    if (n->mVal->remoteEntId == remEntId && n->mVal->remoteSysId == remSysId) return n->mVal;
  return nullptr;
}

// An accepted connection with the same id does not end the search; the walk goes on past it to one
// the entity opened.
CeConn* CeEntity::findOwnConn(uint32_t remEntId) {
  for (ConnList::Node* n = connList->mHead; n != nullptr; n = n->mNext) {
    const CeConn* c = n->mVal;
    if (c->remoteEntId == remEntId && (c->choice == CeClient || c->choice == CeLoopBack)) return n->mVal;
  }
  return nullptr;
}

CeConn* CeEntity::findConnected(uint32_t remEntId) {
  for (ConnList::Node* n = connList->mHead; n != nullptr; n = n->mNext)
    if (n->mVal->remoteEntId == remEntId && n->mVal->state == CeCONNECTED) return n->mVal;
  return nullptr;
}

// Tries both lists, so the caller need not know whether the connection is a listener.
void CeEntity::connUnlink(CeConn* conn) {
  connList->mRemove(conn);
  serverList->mRemove(conn);
}

// An id already taken keeps its provider and returns 0 without a log line; only a failing insert
// is logged.
int CeEntity::CeTrsPrvCatalogInsert(uint32_t msgId, CeTrsPrv* prv) {
  CeTrsPrv* found = nullptr;
  if (CeTrsPrvCatalog->mFind(msgId, found)) return 0;
  if (!CeTrsPrvCatalog->mInsert(msgId, &prv, 1)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:CeTrsPrvCatalogInsert");
    return 0;
  }
  return 1;
}

void CeEntity::CeTrsPrvCatalogRemove(uint32_t msgId) { CeTrsPrvCatalog->mRemove(msgId); }

// Invokers are keyed by peId first, then by resMsgId, so two peers can each have an invoker for
// the same response id. An existing pair is never replaced.
int CeEntity::CeTrsInvCatalogInsert(uint32_t resMsgId, uint32_t peId, CeTrsInv* inv) {
  InvMap* inner = nullptr;
  if (CeTrsInvCatalog->mFind(peId, inner) && inner != nullptr) {
    CeTrsInv* found = nullptr;
    if (inner->mFind(resMsgId, found)) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "CeTrsInvCatalogLookup Success");
      return 0;
    }
    if (!inner->mInsert(resMsgId, &inv, 1)) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:CeTrsInvCatalogInsert Fail");
      return 0;
    }
    return 1;
  }
  // The first invoker for this peId needs a new inner map. It is filled before it is linked, so a
  // failure here leaves no empty map in the catalog.
  inner = new (std::nothrow) InvMap;
  if (inner == nullptr || !inner->mInsert(resMsgId, &inv, 1)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:CeTrsInvCatalogInsert resMsgId(%d)", int(resMsgId));
    if (inner != nullptr) inner->mClear();
    delete inner;
    return 0;
  }
  // From a successful insert on, the catalog owns the inner map; until then each failure path must
  // delete it.
  if (!CeTrsInvCatalog->mInsert(peId, &inner, 1)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:CeTrsInvCatalogCatalogInsert resMsgId(%d) peId(%d)", int(resMsgId),
         int(peId));
    inner->mClear();
    delete inner;
    return 0;
  }
  return 1;
}

// The inner map stays in place even when its last invoker goes; a later insert for that peId
// reuses it, and the destructor frees it.
void CeEntity::CeTrsInvCatalogRemove(uint32_t resMsgId, uint32_t peId) {
  InvMap* inner = nullptr;
  if (CeTrsInvCatalog->mFind(peId, inner) && inner != nullptr) inner->mRemove(resMsgId);
}

void CeEntity::printConn(CeConn* conn, uint32_t state) {
  if (conn == nullptr) return;
  if (state == CeOVER_FLOW) {
    // Tested before the increment, so the 1st, 101st and 201st overflows are logged, with counts
    // 0, 100 and 200. The count spans all connections, so the queue shown is that of whichever one
    // hit the mark.
    if (ceEntityOverflowCount % 100 == 0) {
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "oVcount[%ld]", ceEntityOverflowCount);
      GenPool* q = conn->OutgoingMsgs;
      if (q != nullptr) {
        // The last packet's header is read only when the queue holds one; an empty queue reports
        // length 0.
        int lastLen = q->mCurPCount > 0 ? int(GenPool::mReadHead(q->mLastPPtr).mLen) : 0;
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "CeOVER_FLOW OCCURED QS(%d) RS(%d) RRS(%d) LRS(%d) RBNU(%d) PC(%d) CPS(%d)",
             int(q->mQueueSize), int(q->mRemSpace), int(q->mTailSpace), int(q->mHeadSpace), int(q->mWrapGap),
             q->mCurPCount, lastLen);
      }
    }
    ++ceEntityOverflowCount;
    return;
  }
  // Leaves before the addresses are turned into text when the line would not be written.
  if (!ULOG_ON(ULOG_DEB0, ULOG_CAT_APP)) return;
  char st[CE_CONN_TEXT_SIZE], ch[CE_CONN_TEXT_SIZE];
  char loc[SK_UTIL_ADDR_TEXT_SIZE], peer[SK_UTIL_ADDR_TEXT_SIZE];
  const char* locText;
  const char* peerText;
  // mIPvMode decides which pair of address fields is read: the in_addr pair for IPv4, the sockaddr
  // storage otherwise.
  if (conn->mIPvMode == CE_IPV_4) {
    locText = skUtilInAddrToStr(&conn->mLocAddr, 1, loc);
    peerText = skUtilInAddrToStr(&conn->mPeerAddr, 1, peer);
  } else {
    locText = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&conn->mLocStAddr), 1, loc);
    peerText = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&conn->mPeerStAddr), 1, peer);
  }
  // Prints the state passed in, not conn->state, so the two may differ. A connection without an
  // entity shows 0 as its own id.
  uLogGen(ULOG_DEB0, __FILE__, __LINE__,
          "e,r(%x:%x),state(%s),choice(%s),H(%s),P(%d),fd(%d),Loc(%.*s),Peer(%.*s),Sensor(%lx,%lx)",
          conn->entity ? conn->entity->entId : 0, conn->remoteEntId, ceConnStateStr(state, st),
          ceConnChoiceStr(conn->choice, ch), conn->hostName, conn->portNum, conn->fd, ADDR_TEXT_CUT, locText,
          ADDR_TEXT_CUT, peerText, skAddr(conn->mSensorRdFd), skAddr(conn->mSensorWrFd));
}

// Covers connList only; listening connections are in serverList and are not printed.
void CeEntity::printConns() {
  for (ConnList::Node* n = connList->mHead; n != nullptr; n = n->mNext) printConn(n->mVal, n->mVal->state);
}
