// Status-id servers of the transport: ranges of ports whose sockets accept
// only while activated, each port known by an id of its server's id table.
//
// A port's status sensor sits in the world's disabled list while the port is
// idle and in the enabled list while it is active.  Activation always ends in
// the enabled list and deactivation in the disabled one, whichever list the
// port started in, so a bound socket that does not listen is never watched
// (it would report itself readable on every pass).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "sk/SkLineOnce.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Binds one socket for each port of a range up front, but lets a port listen only while it is
// activated for a quota of connections. The request builds an id table whose entries are paired
// with connection slots, binds the ports and retires the ids left over. Activation takes a free
// id, enables its sensor and calls listen; the accept handler counts peers and, at the quota,
// disables the sensor and frees the id. A used id is therefore either active or retired, and the
// count of active ports rests on that.
constexpr uint32_t SK_TCP_ST_RETRY_MS = 2000;
constexpr int SK_TCP_BACKLOG = 100;

// The table stores the info pointer as an integer. A retired id holds 0, so null is a normal
// answer and callers must check for it.
SkTCPStIdInfo* skInfoOf(SkTCPStIdUID* table, int id) {
  SkTCPStIdUID::Entry* entry = nullptr;
  if (table == nullptr || !table->mFindEntry(id, &entry)) return nullptr;
  return reinterpret_cast<SkTCPStIdInfo*>(entry->mUserInt);
}

// Puts the port's status sensor in the enabled (or disabled) list.
int skStWatch(SkTCPConn* conn, int enabled) {
  SkSensorStFd* s = conn->mSensorStFd;
  if (s == nullptr) return 0;
  // sExchange is not told a direction, so calling it for a sensor already in the wanted list would
  // move it to the wrong one.
  if ((s->isEnable != 0) == (enabled != 0)) return 1;
  SkSensorStFd* moved = SkWorld::sExchange(s);
  if (moved == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SkWorld::sExchange() Fail");
    return 0;
  }
  // The exchange returns the sensor to use from now on, so the connection must follow it.
  conn->mSensorStFd = moved;
  return 1;
}

void skStEvent(SkTCPConn* conn, int32_t state) {
  SkTCPEntity* e = conn->mEntity;
  if (e != nullptr && e->mEventFn != nullptr) e->mEventFn(e, conn, state);
}

// Ids of a range's failed ports have neither a connection nor an info; they
// stay taken for good so that no activation hands them out.
void skStRetireId(SkTCPStIdUID* table, int id) {
  SkTCPStIdInfo* info = skInfoOf(table, id);
  SkTCPStIdUID::Entry* entry = nullptr;
  table->mFindEntry(id, &entry);
  if (info != nullptr) {
    SkTCPConn* conn = info->mConn;
    // An entity is set only once the port's setup has begun. Before that the connection is a bare
    // slot, given back by its index.
    if (conn->mEntity != nullptr) {
      conn->mClean();
    } else {
      SkTCPEntity* entity = static_cast<SkTCPEntity*>(table->mUserVal);
      entity->mConnArray->mReset(uint32_t(conn->mArrId));
    }
    delete info;
    // Makes skInfoOf return null, so that skTCPStServerRelease does not delete the info again.
    entry->mUserInt = 0;
  }
  SkTCPStIdValue v = {0};
  if (!table->mIsUsed(id)) table->mSet(id, &v);
}

// Retired ids count as held in the table and must be taken off. With 10 ids of which 8 ports
// opened, 2 are retired; 5 held ids then mean 3 active ports. This holds only after mServerCount
// is set.
int skStActiveCount(const SkTCPStServer* server) {
  int retired = int(server->mTable->mMaxBucketNum) - server->mServerCount;
  return int(server->mTable->mGetHoldNum()) - retired;
}

}  // namespace

// Called by the id table for a new entry: pairs the id with a connection slot, long before the
// port is set up. On failure the entry gets no info, which the setup step later sees as null.
void skTCPStIdUIDUserPtrNewFn(SkTCPStIdUID::Entry* entry, SkTCPStIdUID* table) {
  if (entry == nullptr || table == nullptr || table->mUserVal == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skTCPStIdUIDUserPtrNewFn()");
    return;
  }
  SkTCPEntity* entity = static_cast<SkTCPEntity*>(table->mUserVal);
  SkTCPConn rec;
  rec.mInit();
  uint32_t slot = 0;
  SkTCPConn* conn = entity->mConnArray->mSet(&rec, nullptr, &slot);
  if (conn == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mConnArray->mSet() Fail. err(%s)", genErrText);
    return;
  }
  // The id's position and its table are kept so that the accept handler can free the id from the
  // info alone.
  SkTCPStIdInfo* info = new SkTCPStIdInfo{0, 0, conn, entry->mPos, 0, table};
  // The slot's index is the only way to give back a connection that has no entity yet.
  conn->mArrId = int32_t(slot);
  entry->mUserInt = reinterpret_cast<uintptr_t>(info);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "entity->mConnArray->mSet(%d) OK, conn->mArrId(%d)", int(slot), int(slot));
}

void SkTCPStServerElem::construct(SkTCPStServer* slot) { *slot = SkTCPStServer{nullptr, -1, 0, nullptr}; }

// Ties the life of a server's ports to its array element.
void SkTCPStServerElem::destroy(SkTCPStServer* slot) { skTCPStServerRelease(slot); }

void skTCPStServerRelease(SkTCPStServer* server) {
  SkTCPStIdUID* table = server->mTable;
  // A server without a table, never filled or already released, has nothing to free.
  if (table == nullptr) return;
  // Goes over all ids and not just the used ones, because idle ports own a socket, a slot and an
  // info as well.
  for (uint32_t id = 0; id < table->mMaxBucketNum; ++id) {
    SkTCPStIdInfo* info = skInfoOf(table, int(id));
    if (info == nullptr) continue;
    SkTCPConn* conn = info->mConn;
    // The port's socket and sensors go with it, and its slot is given back.
    if (conn->mEntity != nullptr) {
      conn->mClean();
    } else if (server->mEntity != nullptr && server->mEntity->mConnArray != nullptr) {
      if (server->mEntity->mConnArray->mReset(uint32_t(conn->mArrId)))
        ULOG(ULOG_INFO, ULOG_CAT_SK, "mConnArray->mReset(%d) OK", conn->mArrId);
    }
    delete info;
  }
  delete table;
  // Marks the server as released, so that a second call returns at once.
  server->mTable = nullptr;
}

// Binds the port and registers its status sensor, but does not listen. Returns 0 with mFd at -1
// after a failed open or registration, so a retry tick can start afresh.
int skTCPInitializeStServerConnFn(SkTCPStIdInfo* info) {
  if (info == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skTCPInitializeStServerConnFn()");
    return 0;
  }
  SkTCPConn* conn = info->mConn;
  if (conn->mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) entity is null", skAddr(conn), conn->mFd);
    conn->mClean();
    return 0;
  }
  int ok = conn->mIPvMode == SK_TCP_IPV_4 ? conn->mOpenServerSocket() : conn->mOpenSocket();
  if (!ok) {
    skTCPMakeClose(conn->mFd);
    conn->mFd = -1;
    return 0;
  }
  SkSensorStFd st(conn->mEntity->mStAcceptFn, conn->mFd, conn->mPri, conn);
  // The sensor starts in the list that the request asked for through startEnabled.
  st.isEnable = conn->mStEnable;
  conn->mSensorStFd = SkWorld::sRegisterSt(&st);
  if (conn->mSensorStFd == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : server SkSensorRdFd Register");
    skTCPMakeClose(conn->mFd);
    conn->mFd = -1;
    return 0;
  }
  // Reached only on success; after a failed try the timer stays and fires again.
  if (conn->mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(conn->mSensorTimer);
    conn->mSensorTimer = nullptr;
  }
  // INIT means bound but not listening, and it makes the next activation call listen.
  conn->mState = skTCPStateINIT;
  skStEvent(conn, skTCPStateINIT);
  return 1;
}

// A failed try needs no handling here, since the repeating timer calls again after
// SK_TCP_ST_RETRY_MS.
static void skTCPInitializeStServerRetryFn(SkSensorTimer* timer) {
  if (timer == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL skTCPInitializeStServerRetryFn()");
    return;
  }
  if (timer->mUserPtr == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Invalid NULL for skTCPInitializeStEnServerRetryFn()");
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  (void)skTCPInitializeStServerConnFn(static_cast<SkTCPStIdInfo*>(timer->mUserPtr));
}

// Sets up the port's connection in the slot that the id already owns. With retry set, a return of
// 1 means only that the timer runs; the port may still be unbound.
static int skTCPInitalizeStServerFn(SkTCPEntity* entity, SkTCPStIdUID* table, int id, const char* host, uint16_t port,
                                    uint8_t pri, uintptr_t userWord1, int32_t retry, int32_t startEnabled,
                                    int32_t softClose, int32_t ipvMode) {
  if (entity == nullptr || table == nullptr || host == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skTCPInitalizeStServerFn()");
    return 0;
  }
  SkTCPStIdInfo* info = skInfoOf(table, id);
  if (info == nullptr) return 0;  // its connection slot could not be had
  SkTCPConn* conn = info->mConn;
  // mInit resets the record, so the slot's index is saved and put back; without it the slot could
  // not be returned.
  const int32_t arrId = conn->mArrId;
  conn->mInit();
  conn->mArrId = arrId;
  // The way back from the connection to its quota and id, used by the accept handler.
  conn->mStIdInfo = info;
  snprintf(conn->mHost, sizeof conn->mHost, "%s", host);
  conn->mChoice = SK_TCP_CHOICE_SERVER;
  conn->mEntity = entity;
  conn->mPri = pri;
  conn->mUserWord1 = userWord1;
  conn->mSoftClose = softClose;
  conn->mPort = port;
  conn->mIPvMode = ipvMode;
  if (ipvMode == SK_TCP_IPV_4) {
    if (!skUtilSetAddrFromHostName(host, &conn->mLocAddr)) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilSetAddrFromHostName(%s) Fail", host);
      return 0;
    }
    conn->mLocAddr.sin_family = AF_INET;
    conn->mLocAddr.sin_port = htons(port);
    memcpy(&conn->mLocStAddr, &conn->mLocAddr, sizeof conn->mLocAddr);
  } else if (ipvMode == SK_TCP_IPV_6 || ipvMode == SK_TCP_IPV_ANY) {
    int family = ipvMode == SK_TCP_IPV_6 ? AF_INET6 : AF_UNSPEC;
    conn->mLocStAddr.ss_family = sa_family_t(family);
    // With AI_PASSIVE and no host, getaddrinfo gives the wildcard address; mOpenSocket passes a
    // null host when mHost is empty.
    conn->mHints.ai_flags = AI_PASSIVE;
    conn->mHints.ai_family = family;
    // Limits the results to stream sockets; otherwise each address could come back once per socket
    // type.
    conn->mHints.ai_socktype = SOCK_STREAM;
    snprintf(conn->mService, sizeof conn->mService, "%d", int(port));
    if (!skUtilSetStAddrFromHostName(uint16_t(family), host, &conn->mLocStAddr, port)) return 0;
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", ipvMode);
    return 0;
  }
  conn->mStEnable = startEnabled;
  if (retry) {
    // The timer carries the info rather than the connection, as the setup step works from the
    // info.
    SkSensorTimer timer(skTCPInitializeStServerRetryFn, SK_TCP_ST_RETRY_MS, SK_TCP_ST_RETRY_MS, info, 0, 3000, 3);
    conn->mSensorTimer = SkWorld::sRegisterTimer(&timer);
    if (conn->mSensorTimer == nullptr) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : hName[%s] portNo[%d] retry", host, int(port));
      conn->mClean();
      return 0;
    }
    return 1;
  }
  if (!skTCPInitializeStServerConnFn(info)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skTCPInitializeStServerConnFn() Fail");
    return 0;
  }
  return 1;
}

SkTCPStServer* SkTCPEntity::mRequestStServer(const char* host, uint16_t firstPort, uint16_t lastPort, uint8_t pri,
                                             uintptr_t userWord1, int32_t retry, int32_t startEnabled,
                                             int32_t softClose, int32_t ipvMode) {
  // Both ends count, so 5000 to 5009 gives 10. Computed as int, a reversed range turns out zero or
  // negative and is refused.
  const int n = int(lastPort) - int(firstPort) + 1;
  if (mStConnsArray == nullptr || n <= 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid mRequestStServer ports(%d..%d) stConnsArray(%p)", int(firstPort),
         int(lastPort), static_cast<void*>(mStConnsArray));
    return nullptr;
  }
  SkTCPStServer rec = {this, -1, 0, nullptr};
  // The table gets the entity as its user value, and the callback needs it to find the connection
  // array.
  rec.mTable = new SkTCPStIdUID(0, uint32_t(n), "SkTCPStIdUID", -1, skTCPStIdUIDUserPtrNewFn, this, nullptr);
  if (!rec.mTable->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkTCPStIdUID(%d,%d) Fail. err(%s)", 0, n, genErrText);
    skTCPStServerRelease(&rec);
    return nullptr;
  }
  uint32_t slot = 0;
  SkTCPStServer* server = mStConnsArray->mSet(&rec, nullptr, &slot);
  if (server == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mStConnsArray->mSet() Fail. err(%s)", genErrText);
    // The table still belongs to the local record here, so it is released through that.
    skTCPStServerRelease(&rec);
    return nullptr;
  }
  server->mArrId = int32_t(slot);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "mStConnsArray->mSet(%d) OK", int(slot));
  int opened = 0;
  for (int j = 0; j < n; ++j) {
    // The id advances only on success, so opened ports get ids without gaps. If 5001 fails in 5000
    // to 5003, port 5002 gets id 1 and 5003 gets id 2; id 3 is then retired and mServerCount is 3.
    if (skTCPInitalizeStServerFn(this, server->mTable, opened, host ? host : "", uint16_t(firstPort + j), pri,
                                 userWord1, retry, startEnabled, softClose, ipvMode))
      ++opened;
    else
      ULOG(ULOG_MIN, ULOG_CAT_APP, "skTCPInitalizeStServerFn() Fail");
  }
  for (int id = opened; id < n; ++id) skStRetireId(server->mTable, id);
  // Set after the retiring, since skStActiveCount works out the retired ids from it.
  server->mServerCount = opened;
  if (opened == 0) {
    skTCPStServerRelease(server);
    if (!mStConnsArray->mReset(slot))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "mStConnsArray->mReset(%d) Fail. err(%s)", int(slot), genErrText);
  }
  return server;
}

// Takes a free id of one server and returns its info, or null when all its opened ports are
// active. The id stays taken until the accept handler resets it at the quota.
SkTCPStIdInfo* skTCPGetAvailPerStID(SkTCPStServer* server) {
  if (server == nullptr || server->mTable == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skTCPGetAvailPerStID()");
    return nullptr;
  }
  SkTCPStIdUID* table = server->mTable;
  int active = skStActiveCount(server);
  if (active >= server->mServerCount) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "No Available SkTCPStIdInfo hold(%d) max(%d)", active, server->mServerCount);
    return nullptr;
  }
  int id = -1;
  SkTCPStIdValue v = {0};
  uintptr_t userInt = 0;
  // Starting from -1, the table picks the id itself and also hands back the entry's stored info
  // pointer.
  if (table->mSet(&id, &v, &userInt) == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "stUID->mSet() Fail. hold(%d)/max(%d) err(%s)", active, server->mServerCount,
         genErrText);
    return nullptr;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "stUID(0x%lx)->mSet(%d) OK", skAddr(table), id);
  return reinterpret_cast<SkTCPStIdInfo*>(userInt);
}

// Tries the servers in slot order, so earlier ones are used up before later ones get any work.
SkTCPStIdInfo* skTCPGetAvailStID(SkTCPStServerArray* array) {
  if (array == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skTCPGetAvailStID()");
    return nullptr;
  }
  for (uint32_t i = 0; i < array->mHighWaterId; ++i) {
    if (!array->mArray[i]->mUsed) continue;
    SkTCPStIdInfo* info = skTCPGetAvailPerStID(&array->mArray[i]->mValue);
    if (info != nullptr) return info;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, "No Available SkTCPStIdInfo stConnsArray: hold(%d) max(%d)", int(array->mHoldEleNum),
       int(array->mHighWaterId));
  return nullptr;
}

// The connection activated on the free stream id `info` (null when none
// was free); null after the failure's line.
static SkTCPConn* skTCPActivateOnFreeId(SkTCPEntity* entity, SkTCPStIdInfo* info, uint16_t quota,
                                        int32_t keepListening) {
  if (info == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skTCPGetAvailStID() Fail");
    return nullptr;
  }
  SkTCPConn* conn = skTCPActivateServerConn(entity, info, quota, keepListening);
  if (conn == nullptr) ULOG(ULOG_MIN, ULOG_CAT_APP, "skTCPActivateServerConn(%d) Fail", int(quota));
  return conn;
}

SkTCPConn* SkTCPEntity::mRequestActiveServerConn(uint16_t quota, int32_t keepListening) {
  // Checked before an id is taken, so that a refused call does not use one up.
  if (quota == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid %d input for mRequestActiveServerConn()", int(quota));
    return nullptr;
  }
  return skTCPActivateOnFreeId(this, skTCPGetAvailStID(mStConnsArray), quota, keepListening);
}

// Like the other overload, but looks only in the given server and does not fall back to the rest.
SkTCPConn* SkTCPEntity::mRequestActiveServerConn(SkTCPStServer* server, uint16_t quota, int32_t keepListening) {
  if (quota == 0 || server == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid %d input for mRequestActiveServerConn()", int(quota));
    return nullptr;
  }
  return skTCPActivateOnFreeId(this, skTCPGetAvailPerStID(server), quota, keepListening);
}

// Starts a quota on the port: enables its sensor and makes the socket listen. Returns null when
// the port has no sensor, which is the case while its bind is still waiting for a retry.
SkTCPConn* skTCPActivateServerConn(SkTCPEntity* entity, SkTCPStIdInfo* info, uint16_t quota, int32_t keepListening) {
  if (entity == nullptr || info == nullptr || quota == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skTCPActivateServerConn()");
    return nullptr;
  }
  info->mQuota = quota;
  // The count starts over with each activation, so peers from an earlier quota do not weigh in.
  info->mAccepted = 0;
  info->mKeepListening = keepListening;
  SkTCPConn* conn = info->mConn;
  if (conn == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL conn from skTCPGetAvailStID()");
    return nullptr;
  }
  if (conn->mSensorStFd == nullptr) {
    char addr[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL mSensorStFd conn(%s)(0x%lx)", skUtilInAddrToStr(&conn->mLocAddr, 0, addr),
         skAddr(conn));
    return nullptr;
  }
  if (!skStWatch(conn, 1)) return nullptr;
  // A failed accept disables the sensor but leaves the socket listening and the state at LISTEN,
  // so enabling the sensor is enough and listen is not repeated.
  if (conn->mState == skTCPStateLISTEN) {
    // After a failed accept: the peer that could not be taken then is shed.
    int fd = accept(conn->mSensorStFd->mFd, nullptr, nullptr);
    ULOG(ULOG_INFO, ULOG_CAT_SK, "for conn state(LISTEN) xaccept(%d) ->newfd(%d)", conn->mSensorStFd->mFd, fd);
    if (fd >= 0) close(fd);
    ULOG(ULOG_INFO, ULOG_CAT_SK, "for conn state(LISTEN) close newfd(%d)", fd);
    return conn;
  }
  // A port kept listening after its quota comes through here too, with its state at 8; calling
  // listen again on such a socket is allowed.
  if (listen(conn->mFd, SK_TCP_BACKLOG) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: server socket listen [%s]", strerror(errno));
    // Undoes the enabling above, as a socket that does not listen must not be watched.
    skStWatch(conn, 0);
    skTCPMakeClose(conn->mFd);
    conn->mFd = -1;
    return nullptr;
  }
  conn->mState = skTCPStateLISTEN;
  skStEvent(conn, skTCPStateLISTEN);
  return conn;
}

// Replaces a port's socket with a new one that is bound but not listening. Sockets offer no call
// to stop listening, so closing and binding again is the way back to idle; peers still queued on
// the old socket are lost.
int skTCPRemakeSvConn(SkTCPStIdInfo* info) {
  if (info == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skTCPRemakeSvConn()");
    return 0;
  }
  SkTCPConn* conn = info->mConn;
  if (conn->mFd >= 0) {
    // Linger on with a time of zero makes close discard the socket at once instead of letting it
    // linger.
    struct linger lg = {1, 0};
    (void)setsockopt(conn->mFd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(conn->mFd);
  }
  conn->mFd = -1;
  int ok = conn->mIPvMode == SK_TCP_IPV_4 ? conn->mOpenServerSocket() : conn->mOpenSocket();
  if (!ok) {
    skTCPMakeClose(conn->mFd);
    conn->mFd = -1;
    return 0;
  }
  // The sensor watches the new socket, whatever number it got.
  if (conn->mSensorStFd != nullptr) {
    conn->mSensorStFd->mFd = conn->mFd;
    conn->mSensorStFd->isEnable = conn->mSensorStFd->isEnable ? 1 : 0;
  }
  conn->mState = skTCPStateINIT;
  return 1;
}

// Accepts one peer on an active port and counts it against the quota. Peers dropped before they
// are registered do not count.
void skTCPHandleStAcceptFn(SkSensorStFd* sensor) {
  if (sensor == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skTCPHandleStAcceptFn()");
    SkWorld::exit(1);
  }
  // Only sensors in the enabled list should report, so a disabled one here means the lists are out
  // of step.
  if (sensor->isEnable == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid skTCPHandleStAcceptFn for disabled sensor. fd(%d) pri(%d) id(%d)",
         sensor->mFd, int(sensor->mPri), sensor->mId);
    SkWorld::exit(1);
  }
  SkTCPConn* server = static_cast<SkTCPConn*>(sensor->mOwner);
  if (server == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: serverConn(%d) is null", sensor->mFd);
    SkWorld::exit(1);
  }
  SkTCPEntity* entity = server->mEntity;
  if (entity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: entity fd(%d) is null", sensor->mFd);
    SkWorld::exit(1);
  }
  struct sockaddr_storage peer;
  memset(&peer, 0, sizeof peer);
  socklen_t len = sizeof peer;
  int blocked = SkWorld::sBlockSignals();
  int fd = accept(sensor->mFd, reinterpret_cast<struct sockaddr*>(&peer), &len);
  // Kept because unblocking signals may change errno before it is examined.
  int err = errno;
  if (blocked) SkWorld::sUnblockSignals();
  if (fd < 0) {
    // A peer that aborts its connection before it is taken fails the
    // accept: once per error, then counted.
    char tail[64];
    if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, "xaccept", strerror(err), tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:openFdNum(%d) serverSocket xaccept[%s]%s",
           int(entity->mConnArray->mHoldEleNum), strerror(err), tail);
    // A peer that went away or a passing network error: keep watching.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO ||
        err == EPERM || err == ENETDOWN || err == EHOSTUNREACH || err == ENETUNREACH || err == ETIMEDOUT)
      return;
    skTCPLastState = skTCPStateFDMAX;
    // There is no timed pause here: the port stays unwatched until it is activated again. Its
    // state remains LISTEN, which skTCPActivateServerConn checks for.
    skStWatch(server, 0);
    skStEvent(server, skTCPStateFDMAX);
    return;
  }
  if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, peer.ss_family)) {
    skTCPMakeClose(fd);
    return;
  }
  SkTCPConn rec;
  rec.mInit();
  rec.mFd = fd;
  rec.mChoice = SK_TCP_CHOICE_GCLIENT;
  rec.mEntity = entity;
  rec.mPri = sensor->mPri;
  rec.mUserWord1 = server->mUserWord1;
  rec.mUserWord2 = server->mUserWord2;
  rec.mIPvMode = server->mIPvMode;
  SkTCPConn* c = entity->mTakeSlot(&rec);
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new SkTCPConn Set");
    // No slot owns the descriptor yet, so it is closed here; once one does, mClean takes care of
    // it.
    skTCPMakeClose(fd);
    return;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "entity->mConnArray->mSet(%d)", c->mArrId);
  if (c->mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new SkTCPMsg Set");
    c->mClean();
    return;
  }
  if (c->mIPvMode == SK_TCP_IPV_4) {
    memcpy(&c->mPeerAddr, &peer, sizeof c->mPeerAddr);
    memcpy(&c->mPeerStAddr, &c->mPeerAddr, sizeof c->mPeerAddr);
  } else {
    memcpy(&c->mPeerStAddr, &peer, sizeof peer);
  }
  entity->mRegisterConn(c);

  SkTCPStIdInfo* info = server->mStIdInfo;
  // With a quota of 3, the first two peers make the count 1 and 2 and return here; the third makes
  // it 3 and goes on to close the activation.
  if (info == nullptr || ++info->mAccepted < info->mQuota) return;
  // Quota reached: the port stops taking connections and its id is free.
  if (!skStWatch(server, 0)) return;
  // With mKeepListening the socket is left as it is, and the kernel goes on queueing peers while
  // nobody watches the port.
  if (!info->mKeepListening && !skTCPRemakeSvConn(info)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skTCPRemakeSvConn() Fail");
    return;
  }
  // Must follow the remake, which sets the state to INIT.
  server->mState = 8;
  skStEvent(server, 8);
  // Freed last, after the event, so that a callback asking for a new activation cannot be given
  // this same port while it is still being wound up.
  if (info->mTable->mReset(info->mId))
    ULOG(ULOG_INFO, ULOG_CAT_SK, "stUID(0x%lx)->mReset(%d) OK", skAddr(info->mTable), info->mId);
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "stUID->mReset(%d) Fail. err(%s)", info->mId, genErrText);
}
