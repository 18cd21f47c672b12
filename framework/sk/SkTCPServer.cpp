// Server connections of the transport: the request, the listen step (at
// once or from a retry timer) and the accept handler.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sk/SkLineOnce.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Opens listening TCP sockets and takes peers from them. A server request resolves its address
// into a connection record, takes a slot, and then runs the listen step at once or leaves it to a
// repeating timer that ends when the step succeeds. The listen step binds, listens and registers a
// read sensor; the accept handler then gives an accepted peer a slot of its own, with settings
// taken from the listener. The mSensorTimer field serves both the retry timer and the pause after
// a failed accept, so a pause can start only once the retry timer is gone.
constexpr uint32_t SK_TCP_SERVER_RETRY_MS = 2000;
constexpr int SK_TCP_BACKLOG = 100;

// Some systems refuse a bind whose length does not match the family, so IPv4 and IPv6 get their
// exact sizes.
socklen_t skFamilyLen(int family) {
  if (family == AF_INET) return sizeof(struct sockaddr_in);
  if (family == AF_INET6) return sizeof(struct sockaddr_in6);
  return sizeof(struct sockaddr_storage);
}

// A socket of the family with all options, bound to addr; -1 after the log
// line of what failed.
int skTCPBoundSocket(int family, const struct sockaddr* addr, socklen_t len) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : TCP server socket open [%s]", strerror(errno));
    return -1;
  }
  // Set ahead of bind, because options such as address reuse have no effect on a bind already
  // done.
  if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, family)) {
    close(fd);
    return -1;
  }
  if (bind(fd, addr, len) != 0) {
    // Saved first, since formatting the address for the log could change errno.
    int err = errno;
    const char* text = family == AF_INET ? skUtilInAddrToStr(reinterpret_cast<const struct sockaddr_in*>(addr), 0, nullptr)
                                         : skUtilIn6AddrToStr(addr, 0, nullptr);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : TCP server socket bind [%s]. %s", strerror(err), text);
    close(fd);
    return -1;
  }
  return fd;
}

// Re-opens the accept sensor after a pause.
void skTCPAcceptResume(SkSensorTimer* timer) {
  SkTCPConn* c = static_cast<SkTCPConn*>(timer->mUserPtr);
  // A timer that the connection no longer holds must not touch it.
  if (c == nullptr || c->mSensorTimer != timer) return;
  c->mSensorTimer = nullptr;  // the one-shot timer ends itself
  if (c->mSensorRdFd != nullptr) c->mSensorRdFd->mEnable();
}

// Out of descriptors or memory: the peer stays in the kernel's queue, and a
// level-triggered wait would report it again at once, so the listener rests
// briefly instead of spinning the loop.
void skTCPAcceptPause(SkTCPConn* c) {
  // One pause at a time: while the field holds a timer, a second one would overwrite the pointer
  // to it.
  if (c->mSensorTimer != nullptr || c->mSensorRdFd == nullptr) return;
  // The 1 after the user pointer makes this timer fire once; the retry timer passes 0 there and
  // repeats.
  SkSensorTimer timer(skTCPAcceptResume, SK_TCP_ACCEPT_PAUSE_MS, SK_TCP_ACCEPT_PAUSE_MS, c, 1, 3000, 3);
  c->mSensorTimer = SkWorld::sRegisterTimer(&timer);
  // Disabled only when the timer exists, because the timer is what enables the sensor again;
  // without it the listener would stay deaf.
  if (c->mSensorTimer != nullptr) c->mSensorRdFd->mDisable();
}

}  // namespace

// Returns the server's connection, or null on failure. With retry set, the result is not listening
// yet: a later timer tick opens its socket, and the LISTEN event tells when. Without it there is a
// single attempt, and a failure gives the slot back.
SkTCPConn* SkTCPEntity::mRequestServer(const char* host, uint16_t port, uint8_t pri, uintptr_t userWord, int32_t retry,
                                       int32_t softClose, int32_t ipvMode) {
  SkTCPConn rec;
  rec.mInit();
  snprintf(rec.mHost, sizeof rec.mHost, "%s", host ? host : "");
  rec.mPort = port;
  rec.mChoice = SK_TCP_CHOICE_SERVER;
  rec.mEntity = this;
  rec.mPri = pri;
  rec.mUserWord1 = userWord;
  rec.mSoftClose = softClose;
  rec.mIPvMode = ipvMode;
  if (ipvMode == SK_TCP_IPV_4) {
    rec.mLocAddr.sin_family = AF_INET;
    // No slot has been taken yet, so a failed lookup has nothing to undo.
    if (!skUtilSetAddrFromHostName(rec.mHost, &rec.mLocAddr)) return nullptr;
    rec.mLocAddr.sin_port = htons(port);
    memcpy(&rec.mLocStAddr, &rec.mLocAddr, sizeof rec.mLocAddr);
  } else if (ipvMode == SK_TCP_IPV_ANY || ipvMode == SK_TCP_IPV_6) {
    int family = ipvMode == SK_TCP_IPV_6 ? AF_INET6 : AF_UNSPEC;
    rec.mLocStAddr.ss_family = sa_family_t(family);
    // mOpenSocket hands these hints to getaddrinfo; AF_UNSPEC lets it return IPv6 and IPv4
    // addresses alike.
    rec.mHints.ai_family = family;
    // getaddrinfo takes the port as text, so port 8080 is kept as the string 8080 too.
    snprintf(rec.mService, sizeof rec.mService, "%d", int(port));
    if (!skUtilSetStAddrFromHostName(uint16_t(family), rec.mHost, &rec.mLocStAddr, port)) return nullptr;
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", ipvMode);
    return nullptr;
  }
  SkTCPConn* c = mTakeSlot(&rec);
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : server Set SkTCPConn");
    return nullptr;
  }
  if (c->mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : server Set SkTCPMsg");
    c->mClean();
    return nullptr;
  }
  if (retry) {
    // The listen step is left wholly to the timer, which gets the connection as its user pointer
    // and repeats until skTCPInitializeServerConnFn unregisters it.
    SkSensorTimer timer(skTCPInitializeServerRetryFn, SK_TCP_SERVER_RETRY_MS, SK_TCP_SERVER_RETRY_MS, c, 0, 3000, 3);
    c->mSensorTimer = SkWorld::sRegisterTimer(&timer);
    if (c->mSensorTimer == nullptr) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : hName[%s] portNo[%d] retry", c->mHost, int(port));
      c->mClean();
      return nullptr;
    }
    return c;
  }
  if (!skTCPInitializeServerConnFn(c)) {
    c->mClean();
    return nullptr;
  }
  return c;
}

// Returns 1 once the socket listens and is watched. On a failed attempt it closes the socket and
// sets mFd to -1, because both listen methods open a new one only when mFd is negative; a retry
// timer stays registered and tries again.
int skTCPInitializeServerConnFn(SkTCPConn* c) {
  if (c->mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) entity is null", skAddr(c), c->mFd);
    c->mClean();
    return 0;
  }
  int ok = c->mIPvMode == SK_TCP_IPV_4 ? c->mListen() : c->mListenSt();
  if (!ok) {
    skTCPMakeClose(c->mFd);
    c->mFd = -1;
    return 0;
  }
  // Registered after listen, as a socket that is only bound could report itself readable. The
  // connection travels as the user pointer that the accept handler reads back.
  SkSensorRdFd rd(c->mEntity->mAcceptFn, c->mFd, c->mPri, c, nullptr);
  c->mSensorRdFd = SkWorld::sRegisterRd(&rd);
  if (c->mSensorRdFd == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : server SkSensorRdFd Register");
    skTCPMakeClose(c->mFd);
    c->mFd = -1;
    return 0;
  }
  // Only success ends the retry timer. Clearing the field also matters later, since
  // skTCPAcceptPause does nothing while it is set.
  if (c->mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(c->mSensorTimer);
    c->mSensorTimer = nullptr;
  }
  // Set before the event, so that the callback already finds the connection in the LISTEN state.
  c->mState = skTCPStateLISTEN;
  SkTCPEntity* entity = c->mEntity;
  if (entity->mEventFn != nullptr) entity->mEventFn(entity, c, skTCPStateLISTEN);
  return 1;
}

void skTCPInitializeServerRetryFn(SkSensorTimer* timer) {
  SkTCPConn* c = static_cast<SkTCPConn*>(timer->mUserPtr);
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: skTCPInitializeServerRetryFn conn is null");
    // Without a connection no tick could ever succeed, so the repeating timer is ended here.
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  (void)skTCPInitializeServerConnFn(c);
}

// The IPv4 listen step. On failure mFd may still be open; the caller closes it.
int SkTCPConn::mListen() {
  if (mFd < 0) {
    mFd = skTCPBoundSocket(AF_INET, reinterpret_cast<struct sockaddr*>(&mLocAddr), sizeof mLocAddr);
    if (mFd < 0) return 0;
  }
  if (listen(mFd, SK_TCP_BACKLOG) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: TCP server socket listen [%s]", strerror(errno));
    return 0;
  }
  // Port 0 lets the kernel choose. If it picks 40001, getsockname reports that and mPort becomes
  // 40001, so accepted connections inherit the real port.
  if (mLocAddr.sin_port == 0) {
    socklen_t len = sizeof mLocAddr;
    (void)getsockname(mFd, reinterpret_cast<struct sockaddr*>(&mLocAddr), &len);
    mPort = ntohs(mLocAddr.sin_port);
    memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
  }
  return 1;
}

// The listen step for IPv6 or either family. A named host goes through getaddrinfo in mOpenSocket;
// an empty one binds the stored address directly, or a wildcard address when no family was
// settled.
int SkTCPConn::mListenSt() {
  if (mFd < 0 && mHost[0] != '\0') {
    if (!mOpenSocket()) return 0;
  } else if (mFd < 0) {
    struct sockaddr* addr = reinterpret_cast<struct sockaddr*>(&mLocStAddr);
    int family = mLocStAddr.ss_family;
    if (family == AF_INET || family == AF_INET6) {
      mFd = skTCPBoundSocket(family, addr, skFamilyLen(family));
    } else if (family == AF_UNSPEC) {
      // IPv6 first; IPv4 only where no IPv6 socket can be had.
      struct sockaddr_in6 any6;
      // The zeroed address is the IPv6 wildcard, which covers all local interfaces.
      memset(&any6, 0, sizeof any6);
      any6.sin6_family = AF_INET6;
      any6.sin6_port = htons(mPort);
      mFd = skTCPBoundSocket(AF_INET6, reinterpret_cast<struct sockaddr*>(&any6), sizeof any6);
      if (mFd >= 0) {
        // The stored address follows the family that was really bound, and no longer says
        // AF_UNSPEC.
        memcpy(&mLocStAddr, &any6, sizeof any6);
      } else {
        struct sockaddr_in any4;
        memset(&any4, 0, sizeof any4);
        any4.sin_family = AF_INET;
        any4.sin_port = htons(mPort);
        mFd = skTCPBoundSocket(AF_INET, reinterpret_cast<struct sockaddr*>(&any4), sizeof any4);
        if (mFd >= 0) memcpy(&mLocStAddr, &any4, sizeof any4);
      }
    } else {
      return 0;
    }
    if (mFd < 0) return 0;
  }
  if (listen(mFd, SK_TCP_BACKLOG) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: server socket listen [%s]", strerror(errno));
    return 0;
  }
  if (mPort == 0) {
    struct sockaddr_storage bound;
    socklen_t len = sizeof bound;
    (void)getsockname(mFd, reinterpret_cast<struct sockaddr*>(&bound), &len);
    if (bound.ss_family == AF_INET) {
      memcpy(&mLocAddr, &bound, sizeof mLocAddr);
      mPort = ntohs(mLocAddr.sin_port);
      memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
    } else if (bound.ss_family == AF_INET6) {
      memcpy(&mLocStAddr, &bound, sizeof(struct sockaddr_in6));
      mPort = ntohs(reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port);
    } else {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: family invalid[%d]", int(bound.ss_family));
    }
    // The text form must follow the chosen port, because mOpenSocket binds by mService and not by
    // mPort.
    snprintf(mService, sizeof mService, "%d", int(mPort));
  }
  return 1;
}

// Binds without listening, for ports that listen only once activated. An already open socket
// counts as success.
int SkTCPConn::mOpenServerSocket() {
  if (mFd >= 0) return 1;
  mFd = skTCPBoundSocket(AF_INET, reinterpret_cast<struct sockaddr*>(&mLocAddr), sizeof mLocAddr);
  return mFd >= 0 ? 1 : 0;
}

int SkTCPConn::mOpenSocket() {
  if (mFd >= 0) return 1;
  struct addrinfo* results = nullptr;
  int rc = getaddrinfo(mHost[0] ? mHost : nullptr, mService, &mHints, &results);
  if (rc != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
    return 0;
  }
  for (struct addrinfo* r = results; r != nullptr; r = r->ai_next) {
    int fd = socket(r->ai_family, r->ai_socktype, r->ai_protocol);
    if (fd < 0) continue;
    if (skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, r->ai_family) && bind(fd, r->ai_addr, r->ai_addrlen) == 0) {
      mFd = fd;
      memcpy(&mLocStAddr, r->ai_addr, r->ai_addrlen);
      break;
    }
    // Reached only when the options or the bind failed, since success leaves the loop above.
    close(fd);
  }
  // Freed after the loop, because the addresses copied there belong to this list.
  freeaddrinfo(results);
  if (mFd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : Could Not open socket");
    return 0;
  }
  return 1;
}

// Takes one peer per call; others still queued keep the socket readable and bring the next call.
void skTCPHandleAcceptFn(SkSensorRdFd* sensor) {
  SkTCPConn* server = static_cast<SkTCPConn*>(sensor->mUserPtr);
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
  socklen_t len = server->mIPvMode == SK_TCP_IPV_4 ? sizeof(struct sockaddr_in) : sizeof peer;
  int blocked = SkWorld::sBlockSignals();
  int fd = accept(server->mFd, reinterpret_cast<struct sockaddr*>(&peer), &len);
  // Saved before signals are unblocked, as that call may overwrite errno.
  int err = errno;
  if (blocked) SkWorld::sUnblockSignals();
  if (fd < 0) {
    // A peer that aborts its connection before it is taken fails the
    // accept: once per error, then counted.
    char tail[64];
    if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, "xaccept", strerror(err), tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:openFdNum(%d) serverSocket xaccept(%d) err(%d)[%s]%s",
           int(entity->mConnArray->mHoldEleNum), server->mFd, err, strerror(err), tail);
    switch (err) {
      case EMFILE:
      case ENFILE:
        // The pause comes before the event, so the callback finds the listener already at rest.
        skTCPAcceptPause(server);
        if (entity->mEventFn != nullptr) entity->mEventFn(entity, server, skTCPStateFDMAX);
        return;
      case ENOMEM:
      case ENOBUFS:
        skTCPAcceptPause(server);
        return;
      case EBADF:
      case EINVAL:
      case ENOTSOCK:
        // The listening socket itself is broken.
        if (entity->mEventFn != nullptr) entity->mEventFn(entity, server, skTCPStateBADDATA);
        // Cleaned after the event, so the callback could still look at the connection.
        server->mClean();
        return;
    }
    return;  // a peer that went away or a passing network error: keep listening
  }
  // Only this peer is dropped; the listener goes on.
  if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, peer.ss_family)) {
    skTCPMakeClose(fd);
    return;
  }
  SkTCPConn rec;
  rec.mInit();
  rec.mPort = server->mPort;
  rec.mFd = fd;
  rec.mChoice = SK_TCP_CHOICE_GCLIENT;
  rec.mEntity = entity;
  rec.mPri = sensor->mPri;
  rec.mUserWord1 = server->mUserWord1;
  rec.mUserWord2 = server->mUserWord2;
  rec.mSoftClose = server->mSoftClose;
  SkTCPConn* c = entity->mTakeSlot(&rec);
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new SkTCPConn Set");
    // Until a slot holds the descriptor, this handler must close it; afterwards mClean does.
    skTCPMakeClose(fd);
    return;
  }
  if (c->mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new SkTCPMsg Set");
    c->mClean();
    return;
  }
  if (server->mIPvMode == SK_TCP_IPV_4) {
    memcpy(&c->mPeerAddr, &peer, sizeof c->mPeerAddr);
    memcpy(&c->mPeerStAddr, &c->mPeerAddr, sizeof c->mPeerAddr);
  } else {
    memcpy(&c->mPeerStAddr, &peer, sizeof peer);
  }
  // Comes last, so the peer's address is already in place when the connection is registered.
  entity->mRegisterConn(c);
}
