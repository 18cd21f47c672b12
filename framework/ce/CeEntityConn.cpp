// The entity's connection requests: listening, connecting out, the
// loop-back and disconnecting.
#include <cstring>
#include <new>

#include "ce/CeEntity.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Serial numbers of the listening connections of the process; a failed
// start does not use one up.
uint32_t ceEntityServerCount = 0;

}  // namespace

// Returns a connection only when it was appended to serverList and its establish call succeeded;
// every other path returns null, so the caller needs no further test. A null hName becomes an
// empty string before it reaches the log and the constructor.
CeConn* CeEntity::serverInitialize(const char* hName, uint16_t portNum, int isRetry, uint32_t ipvMode) {
  if (hName == nullptr) hName = "";
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:serverInitialize hName=%s portNum=%d isRetry=%d IPvMode=%d", hName, portNum,
       isRetry, int(ipvMode));
  if (mDestroying) return nullptr;
  // The current count is handed over as the connection's number and moves on only after success,
  // so the next attempt after a failure reuses the same number.
  CeConn* conn = new (std::nothrow)
      CeConn(this, ceEntityServerCount, hName, portNum, CeServer, 0, queueTtl, 0, 0, 0, ipvMode);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:serverInitialize new CeConn fail");
    return nullptr;
  }
  int ok = serverList->mAppend(conn);
  if (ok) {
    // Set before the establish call, so that whatever the call does already finds the right value.
    conn->notify = isRetry ? 1 : 0;
    ok = isRetry ? conn->serverEstablishRetry() : conn->serverEstablish();
  }
  // Printed before the result is looked at, because on failure the connection is disposed of below
  // and could no longer be shown.
  ceConnPrint(conn, 0, 0);
  if (ok) {
    ++ceEntityServerCount;
    return conn;
  }
  ULOG(ULOG_MAJ, ULOG_CAT_APP,
       "CeEntity::serverInitialize> conn->serverEstablishRetry() Fail. \nhName=%s portNum=%d isRetry=%d IPvMode=%d",
       hName, portNum, isRetry, int(ipvMode));
  // Reached after a refused append as well as after a failed establish, so the connection handed
  // over here is not necessarily in serverList.
  ceConnDispose(conn);
  return nullptr;
}

CeConn* CeEntity::requestConnection(uint32_t remEntId, const char* hostName, uint16_t portNum,
                                    const char* localHostName, uint32_t chgEntId, uint32_t loopQueueLen,
                                    uint32_t ipvMode) {
  if (hostName == nullptr) hostName = "";
  if (localHostName != nullptr)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:requestConnection remoteEntId=%x hostName=%s portNum=%d localHostName=%s",
         remEntId, hostName, portNum, localHostName);
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:requestConnection remoteEntId=%x hostName=%s portNum=%d localHostName=NULL",
         remEntId, hostName, portNum);
  if (mDestroying) return nullptr;
  // One connection per remote entity: a second request is refused and the existing connection is
  // left as it is. The test stands before the loop-back branch, so it covers the entity's own id
  // too.
  CeConn* used = findOwnConn(remEntId);
  if (used != nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:remoteEntId=%x already used", remEntId);
    ceConnPrint(used, 0, 0);
    return nullptr;
  }
  // A request to the entity's own id ignores host, port, local host and chgEntId. It has to branch
  // off before the port test, since a loop-back has no port and would be refused there.
  if (remEntId == entId) return requestLoopConn(loopQueueLen, ipvMode);
  if (portNum == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:remoteEntId=%x, hostName=%s, portNum=%d", remEntId, hostName, portNum);
    return nullptr;
  }
  CeConn* conn = new (std::nothrow)
      CeConn(this, remEntId, hostName, portNum, CeClient, queueLen, queueTtl, buffLen, growSize, chgEntId, ipvMode);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:requestConnection new CeConn fail");
    return nullptr;
  }
  if (localHostName != nullptr) {
    // The scan is bounded, so an overlong name is cut to CE_HOST_NAME_SIZE - 1 characters and not
    // refused. The copy below brings no terminator of its own; the end of the string rests on what
    // the constructor left in the field.
    size_t len = strnlen(localHostName, CE_HOST_NAME_SIZE);
    if (len >= CE_HOST_NAME_SIZE) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:requestConnection localHostName cut to %zu characters",
           CE_HOST_NAME_SIZE - 1);
      len = CE_HOST_NAME_SIZE - 1;
    }
    memcpy(conn->localHostName, localHostName, len);
  }
  // The order matters: the connection is in connList with its buffers present before it connects,
  // and the first step that fails stops the rest. notify is cleared before the disposal, and the
  // caller learns of the failure from the null result alone.
  if (!connList->mAppend(conn) || !conn->buffersReady() || !conn->clientEstablish()) {
    conn->notify = 0;
    ceConnDispose(conn);
    return nullptr;
  }
  return conn;
}

CeConn* CeEntity::requestLoopConn(uint32_t loopQueueLen, uint32_t ipvMode) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO : requestLoopConn(entId[%d])", int(entId));
  if (mDestroying) return nullptr;
  // Zero asks for the entity's own queue length.
  if (loopQueueLen == 0) loopQueueLen = queueLen;
  CeConn* conn = new (std::nothrow)
      CeConn(this, entId, "localhost", 0, CeLoopBack, loopQueueLen, queueTtl, buffLen, growSize, 0, ipvMode);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:requestLoopConn new CeConn fail");
    return nullptr;
  }
  // Same sequence and same clean-up as in requestConnection, with establishLoop in place of the
  // connect.
  if (!connList->mAppend(conn) || !conn->buffersReady() || !conn->establishLoop()) {
    conn->notify = 0;
    ceConnDispose(conn);
    return nullptr;
  }
  return conn;
}

void CeEntity::requestDisConn(CeConn* conn) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:requestDisConn conn=%lx", skAddr(conn));
  if (conn == nullptr) return;
  // Cleared first, as on the failure paths above, so the disposal already sees it as 0. A null
  // conn has returned by now and is only traced.
  conn->notify = 0;
  ceConnDispose(conn);
}
