// The listening side: opening the listening socket (at once or from a retry
// timer), accepting, the pending accepted sockets and the check of their
// handshake, and the birth of GServer connections.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "ce/CeAuth.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "sk/SkNetlink.h"
#include "sk/SkTCP.h"
#include "sk/SkTime.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// An accepted socket is non-blocking from the start: the handshake read may
// be called for a descriptor whose readiness the pass saw on an earlier
// socket of the same number, and must never wait for a silent peer.
constexpr int CE_ACCEPT_FLAGS = SOCK_NONBLOCK;

// Whether accept failed for want of descriptors or memory: trying again at
// once would fail the same way and spin the loop.
bool ceAcceptStarved(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

void ceConnAcceptResume(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  SkWorld::sUnregisterTimer(timer);
  if (conn == nullptr) return;
  if (conn->mSensorTimer == timer) conn->mSensorTimer = nullptr;
  if (conn->state == CeLISTENING && conn->mSensorRdFd != nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:server accept resumed fd(%d)", conn->fd);
    conn->mSensorRdFd->mEnable();
  }
}

// The host of an address as text and its port, host order; empty and 0 for
// a family without one.
void ceAddrText(const struct sockaddr_storage& a, char* host, size_t cap, uint16_t* port) {
  host[0] = '\0';
  *port = 0;
  if (a.ss_family == AF_INET) {
    const struct sockaddr_in* a4 = reinterpret_cast<const struct sockaddr_in*>(&a);
    inet_ntop(AF_INET, &a4->sin_addr, host, socklen_t(cap));
    *port = ntohs(a4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const struct sockaddr_in6* a6 = reinterpret_cast<const struct sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &a6->sin6_addr, host, socklen_t(cap));
    *port = ntohs(a6->sin6_port);
  }
}

// The peer address of either record, whatever its IP mode.
struct sockaddr_storage cePeerOf(uint32_t mode, const struct sockaddr_in& v4, const struct sockaddr_storage& st) {
  struct sockaddr_storage out = st;
  if (mode == CE_IPV_4) {
    memset(&out, 0, sizeof out);
    memcpy(&out, &v4, sizeof v4);
  }
  return out;
}

void ceAuthPeerText(const CeAuthConn* ac, char* host, size_t cap, uint16_t* port) {
  ceAddrText(cePeerOf(ac->mIPvMode, ac->mPeerAddr, ac->mPeerStAddr), host, cap, port);
}

void ceAuthHeldLine(const char* key, uint32_t held, void*) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:Auth refused %u more time(s) in the last minute: %s", held, key);
}

// A wrong code: the party waits longer before its next handshake is
// checked.  One MAJ line per party a minute tells that someone may be
// searching the codes.
void ceAuthFailed(CeAuthConn* ac, int64_t nowMs) {
  CeEntity* ent = ac->entity;
  const std::string who = ac->party;
  int64_t wait = ent->authThrottle->failed(who, nowMs);
  if (wait <= 0) return;
  std::string keyText = who + " failed handshakes";
  const char* key = keyText.c_str();
  uint32_t held = 0;
  if (!ent->authRefusals->pass(&key, nowMs / 1000, &held)) return;
  ULOG(ULOG_MAJ, ULOG_CAT_APP,
       "WARNING:Auth %s: %u wrong access code(s) in a row, its next handshake is checked in %lld ms", who.c_str(),
       ent->authThrottle->failures(who), static_cast<long long>(wait));
}

// The pending sockets of the listener, and the party among them that holds
// the most (the fresh one's party counted with it).
CeAuthConn* ceAuthPendingAt(CeEntity* ent, uint32_t i) {
  return ent->authConns->mArray[i]->mUsed ? &ent->authConns->mArray[i]->mValue : nullptr;
}

std::string ceAuthBusiestParty(CeEntity* ent, const CeAuthConn* fresh) {
  std::map<std::string, uint32_t> counts;
  counts[fresh->party] = 1;
  for (uint32_t i = 0; i < ent->authConns->mHighWaterId; ++i) {
    CeAuthConn* ac = ceAuthPendingAt(ent, i);
    if (ac != nullptr && ac->listener == fresh->listener) ++counts[ac->party];
  }
  std::string busiest = fresh->party;
  for (const auto& c : counts)
    if (c.second > counts[busiest]) busiest = c.first;
  return busiest;
}

// The oldest pending socket of a party (of any listener), and how many it has.
CeAuthConn* ceAuthOldestOf(CeEntity* ent, const std::string& party, const CeConn* listener, uint32_t* count) {
  CeAuthConn* oldest = nullptr;
  *count = 0;
  for (uint32_t i = 0; i < ent->authConns->mHighWaterId; ++i) {
    CeAuthConn* ac = ceAuthPendingAt(ent, i);
    if (ac == nullptr || party != ac->party || (listener != nullptr && ac->listener != listener)) continue;
    ++*count;
    if (oldest == nullptr || ac->acceptSeq < oldest->acceptSeq) oldest = ac;
  }
  return oldest;
}

// Makes room for a fresh pending socket (not in the table yet): its party
// keeps fewer than CE_AUTH_PENDING_PER_PARTY, its oldest giving way; the
// listener keeps fewer than CE_AUTH_PENDING_PER_LISTENER, the party holding
// the most giving way.  A flood of one party thus closes only its own.
void ceAuthMakeRoom(CeEntity* ent, const CeAuthConn* fresh) {
  uint32_t count = 0;
  CeAuthConn* oldest;
  while ((oldest = ceAuthOldestOf(ent, fresh->party, nullptr, &count)) != nullptr &&
         count >= CE_AUTH_PENDING_PER_PARTY) {
    ceAuthRefused(oldest, 0, "closed unchecked: too many sockets of this party wait for their handshake");
    oldest->close();
  }
  for (;;) {
    uint32_t onListener = 0;
    for (uint32_t i = 0; i < ent->authConns->mHighWaterId; ++i) {
      CeAuthConn* ac = ceAuthPendingAt(ent, i);
      if (ac != nullptr && ac->listener == fresh->listener) ++onListener;
    }
    if (onListener < CE_AUTH_PENDING_PER_LISTENER) return;
    oldest = ceAuthOldestOf(ent, ceAuthBusiestParty(ent, fresh), fresh->listener, &count);
    if (oldest == nullptr) return;  // the fresh one's party is the busiest and has none here
    ceAuthRefused(oldest, 0, "closed unchecked: too many sockets wait for their handshake");
    oldest->close();
  }
}

// Accepted sockets of the entity: pending ones and accepted connections.
uint32_t ceAcceptedCount(CeEntity* ent) {
  uint32_t n = ent->authConns->mHoldEleNum;
  for (auto* node = ent->connList->mHead; node != nullptr; node = node->mNext)
    if (node->mVal->choice == CeGServer) ++n;
  return n;
}

// A second connection for an entity id is not refused: a peer whose
// address changed must get back in, and two entities that dial each other
// each hold a client and an accepted connection to the other.  Both stay,
// the newer first in the list, so lookups find it; the older one lives
// until its own peer or the transport ends it.  Logged with both peers.
void ceAuthNoteSecond(CeAuthConn* ac, uint32_t entId) {
  CeConn* old = ac->entity->findConn(entId);
  if (old == nullptr) return;
  char host[INET6_ADDRSTRLEN];
  uint16_t port = 0;
  ceAuthPeerText(ac, host, sizeof host, &port);
  char oldHost[INET6_ADDRSTRLEN];
  uint16_t oldPort = 0;
  ceAddrText(cePeerOf(old->mIPvMode, old->mPeerAddr, old->mPeerStAddr), oldHost, sizeof oldHost, &oldPort);
  // A peer can open second connections without end: once per peer, then counted.
  char tail[64];
  if (ceLineOnce(ULOG_MAJ, ULOG_CAT_APP, "auth second", host, entId, tail, sizeof tail))
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "WARNING:Auth entId(%x) second connection: conn(%lx) choice(%d) of %s/%d stays behind the newer from %s/%d%s",
         entId, skAddr(old), int(old->choice), oldHost, oldPort, host, port, tail);
}

void ceAuthMakeGServer(CeAuthConn* ac, const CeAuthRec* rec) {
  CeEntity* ent = ac->entity;
  char host[INET6_ADDRSTRLEN];
  uint16_t port = 0;
  ceAuthPeerText(ac, host, sizeof host, &port);
  uint32_t mode = ac->mIPvMode;
  // Created with an empty host (nothing to look up) and given the peer's
  // address text afterwards.
  CeConn* conn = new (std::nothrow) CeConn(ent, rec->entId, "", port, CeGServer, ent->queueLen, ent->queueTtl,
                                           ent->buffLen, ent->growSize, 0, mode);
  if (conn == nullptr || !conn->buffersReady() || !ent->connList->mPrepend(conn)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:Auth GServer conn for entId(%x) could not get its memory", rec->entId);
    if (conn != nullptr) {
      conn->notify = 0;
      ceConnDispose(conn);
    }
    ac->close();
    return;
  }
  snprintf(conn->hostName, sizeof conn->hostName, "%s", host);
  conn->fd = ac->fd;
  if (mode == CE_IPV_4) {
    conn->mPeerAddr = ac->mPeerAddr;
    conn->mLocAddr = ac->mLocAddr;
    memset(&conn->mPeerStAddr, 0, sizeof conn->mPeerStAddr);
    memset(&conn->mLocStAddr, 0, sizeof conn->mLocStAddr);
    memcpy(&conn->mPeerStAddr, &ac->mPeerAddr, sizeof ac->mPeerAddr);
    memcpy(&conn->mLocStAddr, &ac->mLocAddr, sizeof ac->mLocAddr);
  } else {
    conn->mPeerStAddr = ac->mPeerStAddr;
    conn->mLocStAddr = ac->mLocStAddr;
  }
  char tail[64];
  bool note = ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "connected", ac->party, rec->entId, tail, sizeof tail);
  ac->fd = -1;  // the socket is the connection's now
  ac->release();
  conn->makeConnected();
  if (!note) return;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "CONNECTED from ServerConn%s", tail);
  ceConnPrint(conn, 0, 0);
}

// The refusal past the accepted-socket limit: one MIN line a minute per
// listener, the rest counted.
void ceAcceptLimitLine(CeConn* server) {
  char keyText[64];
  snprintf(keyText, sizeof keyText, "port %u accepted-socket limit", unsigned(server->portNum));
  const char* key = keyText;
  uint32_t held = 0;
  if (!server->entity->authRefusals->pass(&key, skTimeMonoMs() / 1000, &held)) return;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:Accept on port %u refused: %u sockets accepted already (%u more since the last line)",
       unsigned(server->portNum), unsigned(CE_ACCEPTED_MAX), held);
}

void ceAuthHeldDue(SkSensorTimer* timer);

// Replaces the socket's timer by one that fires in ms.
bool ceAuthRearm(CeAuthConn* ac, int64_t ms, SkSensorTimerFn fn) {
  if (ac->mSensorTimer != nullptr) SkWorld::sUnregisterTimer(ac->mSensorTimer);
  ac->mSensorTimer = nullptr;
  uint32_t first = ms < 1 ? 1 : ms > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(ms);
  SkSensorTimer timer(fn, first, first, ac, 0, CE_TIMER_LATE_MS, CE_TIMER_LATE_FACTOR);
  ac->mSensorTimer = SkWorld::sRegisterTimer(&timer);
  return ac->mSensorTimer != nullptr;
}

// Checks a complete handshake: the right code becomes a GServer
// connection, anything else is refused and a wrong code makes the party
// wait.
void ceAuthCheckNow(CeAuthConn* ac) {
  CeAuthRec net, host;
  memcpy(&net, ac->authBuf, sizeof net);
  host.entId = ntohl(net.entId);
  host.sysId = ntohl(net.sysId);
  host.currTime = ntohl(net.currTime);
  host.accessId = ntohl(net.accessId);
  memset(ac->authBuf, 0, sizeof ac->authBuf);
  const char* refusal = ceAuthRefusal(&host);
  if (refusal != nullptr) {
    // The access words stay out of the log: a peer's code discloses its key.
    char tail[64];
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth check", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: Auth check(net:host):entId(%x:%x)%s", net.entId, host.entId, tail);
    ceAuthRefused(ac, host.entId, refusal);
    if (refusal == CE_AUTH_WRONG_CODE) ceAuthFailed(ac, skTimeMonoMs());
    ac->close();
    return;
  }
  if (host.entId == ac->entity->entId) {
    // Its own id belongs to the loop-back: a peer presenting it would take
    // the entity's messages to itself.
    ceAuthRefused(ac, host.entId, "the entity's own id");
    ac->close();
    return;
  }
  if (!skUtilSetTCPFd(ac->fd, SK_UTIL_FD_ALL, AF_INET)) {
    int err = errno;
    char tail[64];
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth setFd", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth setFd ErrorMsg(%s,%d)%s", strerror(err), err, tail);
    ac->close();
    return;
  }
  ceAuthNoteSecond(ac, host.entId);
  ceAuthMakeGServer(ac, &host);
}

// A complete handshake is checked at once unless its party waits after a
// wrong code; then it is held unanswered, nothing more read from it, and
// checked when the wait is over (a wrong code checked before it may start
// a new wait, which it then waits out too).  The hold has no time-out of
// its own: the party's pending bound keeps the held sockets few.
void ceAuthCheckOrHold(CeAuthConn* ac) {
  if (strcmp(ac->party, CE_AUTH_LOCAL_GONE) == 0) {
    ceAuthRefused(ac, 0, "not checked: its sender's socket was gone when it was accepted");
    ac->close();
    return;
  }
  int64_t wait = ac->entity->authThrottle->waitLeft(ac->party, skTimeMonoMs());
  if (wait <= 0) {
    ac->held = 0;
    ceAuthCheckNow(ac);
    return;
  }
  char tail[64];
  if (!ac->held) {
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth held", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:Auth fd(%d) of %s held %lld ms: the party waits after wrong access codes%s",
           ac->fd, ac->party, static_cast<long long>(wait), tail);
    if (ac->mSensorRdFd != nullptr) ac->mSensorRdFd->mDisable();
  }
  ac->held = 1;
  if (!ceAuthRearm(ac, wait, ceAuthHeldDue)) {
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth held timer", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth held fd(%d) mSensorTimer NULL%s", ac->fd, tail);
    ac->close();
  }
}

void ceAuthHeldDue(SkSensorTimer* timer) {
  CeAuthConn* ac = static_cast<CeAuthConn*>(timer->mUserPtr);
  if (ac == nullptr) {
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  ceAuthCheckOrHold(ac);
}

}  // namespace

int CeConn::serverEstablish() {
  const char* failText = nullptr;
  int err = 0;
  int detail = 0;
  auto fail = [&](const char* text, int withDetail) {
    err = errno;
    failText = text;
    detail = withDetail;
  };
  if (mIPvMode == CE_IPV_4) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      err = errno;
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:server open ErrorMsg[%s]", strerror(err));
      ceConnPrint(this, 0, 0);
      fd = -1;
      return 0;
    }
    memset(&mLocAddr, 0, sizeof mLocAddr);
    if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, AF_INET)) {
      fail("ERROR:server skUtilSetTCPFd ErrorMsg[%s]", 0);
    } else if (!skUtilSetAddrFromHostName(hostName, &mLocAddr)) {
      fail("ERROR:server skUtilSetAddrFromHostName ErrorMsg[%s]", 0);
    } else {
      mLocAddr.sin_family = AF_INET;
      mLocAddr.sin_port = htons(portNum);
      memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
      if (bind(fd, reinterpret_cast<struct sockaddr*>(&mLocAddr), sizeof mLocAddr) != 0) {
        fail("ERROR:server bind ErrorMsg[%s]", 1);
      }
    }
  } else if (mIPvMode == CE_IPV_ANY || mIPvMode == CE_IPV_6) {
    if (mLocStAddr.ss_family != AF_INET && mLocStAddr.ss_family != AF_INET6) {
      memset(&mLocStAddr, 0, sizeof mLocStAddr);
      skUtilSetStAddrFromHostName(mIPvMode == CE_IPV_6 ? AF_INET6 : AF_UNSPEC, hostName, &mLocStAddr, portNum);
    }
    fd = socket(mLocStAddr.ss_family, SOCK_STREAM, 0);
    if (fd < 0) {
      err = errno;
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:server open ErrorMsg[%s]", strerror(err));
      ceConnPrint(this, 0, 0);
      fd = -1;
      return 0;
    }
    if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, AF_INET)) {
      fail("ERROR:server skUtilSetTCPFd ErrorMsg[%s]", 0);
    } else if (bind(fd, reinterpret_cast<struct sockaddr*>(&mLocStAddr), ceSockAddrLen(mLocStAddr.ss_family)) != 0) {
      fail("ERROR:server bind ErrorMsg[%s]", 1);
    }
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", int(mIPvMode));
    ceConnPrint(this, 0, 0);
    return 0;
  }
  if (failText == nullptr && listen(fd, CE_LISTEN_BACKLOG) != 0)
    fail("ERROR:server listen ErrorMsg[%s]", 0);
  if (failText == nullptr) {
    if (portNum == 0) {
      // Port 0 asked the system for a port: record the one it gave.
      struct sockaddr_storage own;
      socklen_t len = sizeof own;
      if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&own), &len) == 0) {
        if (own.ss_family == AF_INET) portNum = ntohs(reinterpret_cast<struct sockaddr_in*>(&own)->sin_port);
        if (own.ss_family == AF_INET6) portNum = ntohs(reinterpret_cast<struct sockaddr_in6*>(&own)->sin6_port);
        mLocAddr.sin_port = htons(portNum);
        memcpy(&mLocStAddr, &own, sizeof own);
      }
    }
    SkSensorRdFd sensor(ceConnHandleAcceptFd, fd, 1, this, nullptr);
    mSensorRdFd = SkWorld::sRegisterRd(&sensor);
    if (mSensorRdFd == nullptr) fail("ERROR:mSensorRdFd NULL", 0);
  }
  if (failText != nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, failText, strerror(err));
    ceConnPrint(this, detail, 0);
    skTCPMakeClose(fd);
    fd = -1;
    return 0;
  }
  // Made now, while descriptors are free: a client accepted with the
  // last one is still known to be another host's.
  skNetlinkKeepRoute();
  state = CeLISTENING;
  reportState(CeLISTENING);
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  ceConnPrint(this, 0, 0);
  return 1;
}

int CeConn::serverEstablishRetry() {
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  SkSensorTimer timer(ceConnEstablishServer, CE_SERVER_RETRY_MS, CE_SERVER_RETRY_MS, this, 0, CE_TIMER_LATE_MS,
                      CE_TIMER_LATE_FACTOR);
  mSensorTimer = SkWorld::sRegisterTimer(&timer);
  if (mSensorTimer == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: mSensorTimer NULL");
    ceConnPrint(this, 0, 0);
    return 0;
  }
  return 1;
}

void ceConnEstablishServer(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: ceConnEstablishServer conn is null");
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ceConnEstablishServer: ");
  conn->serverEstablish();
  ceConnPrint(conn, 0, 0);
}

void ceAuthRefused(CeAuthConn* ac, uint32_t entId, const char* reason) {
  if (ac == nullptr || ac->entity == nullptr || reason == nullptr) return;
  char host[INET6_ADDRSTRLEN];
  uint16_t port = 0;
  ceAuthPeerText(ac, host, sizeof host, &port);
  std::string keyText = std::string(ac->party) + " " + reason;
  const char* key = keyText.c_str();
  uint32_t held = 0;
  if (!ac->entity->authRefusals->pass(&key, skTimeMonoMs() / 1000, &held)) return;
  char tail[80] = "";
  if (key != keyText.c_str())
    snprintf(tail, sizeof tail, " (counted with other parties)");
  else if (held != 0)
    snprintf(tail, sizeof tail, " (%u more from this party since its last line)", held);
  if (entId != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:Auth entId(%x) from %s/%d (%s) refused: %s%s", entId, host, port, ac->party,
         reason, tail);
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:Auth from %s/%d (%s) refused: %s%s", host, port, ac->party, reason, tail);
}

void ceAuthRefusalSweep(CeEntity* entity) {
  if (entity == nullptr) return;
  entity->authRefusals->sweep(skTimeMonoMs() / 1000, ceAuthHeldLine, nullptr);
}

void ceConnHandleAcceptFd(SkSensorRdFd* sensor) {
  CeConn* server = static_cast<CeConn*>(sensor->mUserPtr);
  if (server == nullptr || server->entity == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:ceConnHandleAcceptFd conn is null fd(%d)", sensor->mFd);
    SkWorld::sUnregisterRd(sensor);
    return;
  }
  ceAuthRefusalSweep(server->entity);
  CeAuthConn rec;
  memset(&rec, 0, sizeof rec);
  socklen_t len = 0;
  int newFd;
  if (server->mIPvMode == CE_IPV_4) {
    len = sizeof rec.mPeerAddr;
    newFd = accept4(server->fd, reinterpret_cast<struct sockaddr*>(&rec.mPeerAddr), &len, CE_ACCEPT_FLAGS);
  } else {
    len = sizeof rec.mPeerStAddr;
    newFd = accept4(server->fd, reinterpret_cast<struct sockaddr*>(&rec.mPeerStAddr), &len, CE_ACCEPT_FLAGS);
  }
  if (newFd < 0) {
    int err = errno;
    char tail[64];
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "accept fail", strerror(err), server->portNum, tail, sizeof tail)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: server xaccept ErrorMsg[%s]%s", strerror(err), tail);
      ceConnPrint(server, 0, 0);
    }
    if (!ceAcceptStarved(err) || server->mSensorTimer != nullptr) return;
    SkSensorTimer pause(ceConnAcceptResume, CE_ACCEPT_PAUSE_MS, CE_ACCEPT_PAUSE_MS, server, 0, CE_TIMER_LATE_MS,
                        CE_TIMER_LATE_FACTOR);
    server->mSensorTimer = SkWorld::sRegisterTimer(&pause);
    if (server->mSensorTimer != nullptr) {
      server->mSensorRdFd->mDisable();
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR: server accept paused %d ms fd(%d) ErrorMsg[%s]", int(CE_ACCEPT_PAUSE_MS),
           server->fd, strerror(err));
    }
    return;
  }
  if (ceAcceptedCount(server->entity) >= CE_ACCEPTED_MAX) {
    // Descriptors past the limit stay for the block's own files and
    // clients, and for select, which serves only the first 1024.
    skTCPMakeClose(newFd);
    ceAcceptLimitLine(server);
    return;
  }
  rec.fd = newFd;
  rec.entity = server->entity;
  rec.mIPvMode = server->mIPvMode;
  if (server->mIPvMode == CE_IPV_4) {
    rec.mLocAddr = server->mLocAddr;
    memcpy(&rec.mLocStAddr, &server->mLocAddr, sizeof server->mLocAddr);
    memcpy(&rec.mPeerStAddr, &rec.mPeerAddr, sizeof rec.mPeerAddr);
  } else {
    rec.mLocStAddr = server->mLocStAddr;
  }
  rec.missing = CE_AUTH_LEN;
  rec.listener = server;
  rec.acceptSeq = ++server->entity->authSeq;
  ceAuthPartyOf(server->entity, newFd, &rec.mPeerStAddr, rec.party, sizeof rec.party);
  ceAuthMakeRoom(server->entity, &rec);
  CeAuthConn* ac = server->entity->authConns->mSet(&rec);
  // Every accepted socket of a party writes its lines once, then counts:
  // anyone who can reach the port can open sockets as fast as it likes.
  char tail[64];
  bool note = ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "accept", rec.party, server->portNum, tail, sizeof tail);
  if (ac == nullptr) {
    if (note) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:serverSocket authConn%s", tail);
      ceConnPrint(server, 0, 0);
    }
    ::close(newFd);
    return;
  }
  if (note)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "serverSocket accept authConn->mIPvMode(%d) serverConn->mIPvMode(%d)%s",
         int(ac->mIPvMode), int(server->mIPvMode), tail);
  SkSensorRdFd rd(ceConnHandleAuthRdFd, newFd, 1, ac, nullptr);
  ac->mSensorRdFd = SkWorld::sRegisterRd(&rd);
  if (ac->mSensorRdFd == nullptr) {
    if (note) ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR serverSocket authConn mSensorRdFd NULL");
  } else {
    SkSensorTimer timer(ceConnAuthTimeout, CE_AUTH_TIMEOUT_MS, CE_AUTH_TIMEOUT_MS, ac, 0, CE_TIMER_LATE_MS,
                        CE_TIMER_LATE_FACTOR);
    ac->mSensorTimer = SkWorld::sRegisterTimer(&timer);
    if (ac->mSensorTimer == nullptr && note)
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR serverSocket authConn mSensorTimer NULL");
  }
  if (ac->mSensorRdFd == nullptr || ac->mSensorTimer == nullptr) {
    if (note) ceConnPrint(server, 0, 0);
    ac->fd = -1;
    ac->release();
    ::close(newFd);
    return;
  }
  if (!note) return;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "serverSocket accept newFd(%d)", newFd);
  ceConnPrint(server, 0, 0);
}

void CeAuthConn::release() {
  if (mSensorRdFd != nullptr) {
    SkWorld::sUnregisterRd(mSensorRdFd);
    mSensorRdFd = nullptr;
  }
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  if (entity != nullptr) entity->authConns->mResetByPtr(this);
}

void CeAuthConn::close() {
  if (fd >= 0) skTCPMakeClose(fd);
  fd = -1;
  release();
}

void ceConnHandleAuthRdFd(SkSensorRdFd* sensor) {
  CeAuthConn* ac = static_cast<CeAuthConn*>(sensor->mUserPtr);
  if (ac == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:ceConnHandleAuthRdFd authConn is null fd(%d)", sensor->mFd);
    skTCPMakeClose(sensor->mFd);
    sensor->mFd = -1;
    SkWorld::sUnregisterRd(sensor);
    return;
  }
  errno = 0;
  char tail[64];
  if (ac->missing <= 0 || ac->missing > int32_t(CE_AUTH_LEN)) {
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth restLen", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth restLen is %d%s", ac->missing, tail);
    ac->close();
    return;
  }
  ssize_t n = read(ac->fd, ac->authBuf + (CE_AUTH_LEN - uint32_t(ac->missing)), size_t(ac->missing));
  int err = errno;
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return;
  if (n <= 0) {
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, n < 0 ? "auth read error" : "auth read end", ac->party, 0, tail,
                   sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth readLen is %d ErrorMsg(%s,%d)%s", n < 0 ? -1 : 0, strerror(err), err,
           tail);
    ceAuthRefused(ac, 0, n < 0 ? "read error before the handshake" : "closed before the handshake");
    ac->close();
    return;
  }
  ac->missing -= int32_t(n);
  if (ac->missing < 0) {
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth restLen", ac->party, 0, tail, sizeof tail))
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth restLen is %d%s", ac->missing, tail);
    ac->close();
    return;
  }
  if (ac->missing > 0) return;

  ceAuthCheckOrHold(ac);
}

void ceConnAuthTimeout(SkSensorTimer* timer) {
  CeAuthConn* ac = static_cast<CeAuthConn*>(timer->mUserPtr);
  if (ac == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:serverSocket AuthConn is NULL");
    return;
  }
  char tail[64];
  if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "auth timeout", ac->party, 0, tail, sizeof tail))
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:Auth Timeout%s", tail);
  ceAuthRefused(ac, 0, "no handshake in time");
  ac->close();
}
