// Client connections of the transport: the request, the first connect
// attempt and the establishment steps run by the retry timer.  A connected
// socket becomes a connection only when the listener it reached is trusted
// (SkDialCheck.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sk/SkDialCheck.h"
#include "sk/SkTCP.h"
#include "sk/SkTime.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

// Opens outgoing TCP connections without waiting for them. mRequestConnection takes a slot, makes
// the first connect call and registers a timer; skTCPEstablishClientRetry then runs one step per
// timer call until the socket is registered or the request is cancelled. IPv4 requests use
// mConnect and mEstablish, the other modes mConnectSt and skTCPEstablishClient. The steps share
// mFd (negative when a new socket is needed), mConnectRc (0 once connected), mInprogressCount for
// the current socket and mRetryNum for the whole request. A step returns 1 to go on and 0 to give
// up, and only the timer callback turns 0 into a close.
const uint32_t skTCPInprogressBackoff[SK_TCP_INPROGRESS_STEPS] = {2,   3,   4,   5,    10,   20,   30,   40,   50,  100,
                                                                   200, 300, 400, 500, 1000, 2000, 3000, 4000, 5000};

namespace {

constexpr uint32_t SK_TCP_RETRY_LATE_LIMIT = 3000;
constexpr int32_t SK_TCP_RETRY_LATE_FACTOR = 3;

// For log arguments only: passing a null pointer to %s is undefined.
const char* skOrNull(const char* text) { return text ? text : "NULL"; }

// Null becomes an empty string, which the connect code reads as "no host named". A longer name is
// cut to SK_TCP_HOST_SIZE - 1 characters and still terminated.
void skCopyHost(char* dst, const char* src) { snprintf(dst, SK_TCP_HOST_SIZE, "%s", src ? src : ""); }

socklen_t skFamilyLen(int family) {
  if (family == AF_INET) return sizeof(struct sockaddr_in);
  if (family == AF_INET6) return sizeof(struct sockaddr_in6);
  return sizeof(struct sockaddr_storage);
}

// Unknown modes give -1, not 0, because AF_UNSPEC is itself 0 and is a valid answer here; callers
// must test for a negative value.
int skFamilyOfMode(int32_t mode) {
  if (mode == SK_TCP_IPV_6) return AF_INET6;
  if (mode == SK_TCP_IPV_4) return AF_INET;
  if (mode == SK_TCP_IPV_ANY) return AF_UNSPEC;
  return -1;
}

// The first connect on a non-blocking socket reports EINPROGRESS, and repeated calls report
// EALREADY while the handshake is still running. Neither is a failure.
bool skInProgress(int err) { return err == EINPROGRESS || err == EALREADY; }

const char* skNextText(SkSensorTimer* timer, char* buf) {
  return timer ? skUtilTimeToStr(buf, &timer->mNextTime, 0) : "";
}

// A new IPv4 socket, bound when a local host is named, with all options.
int skTCPOpenClientSocket(SkTCPConn* c) {
  c->mFd = socket(AF_INET, SOCK_STREAM, 0);
  if (c->mFd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : socket open [%s]", strerror(errno));
    return 0;
  }
  // A fresh socket gets the whole in-progress budget again, so a client
  // that retries without end never gives up by itself.
  c->mInprogressCount = 0;
  // With no local host there is no bind, so the kernel picks address and port and a requested
  // local port has no effect. On failure the socket stays in mFd; the caller's close path closes
  // it.
  if (c->mLocalHost[0] != '\0' &&
      bind(c->mFd, reinterpret_cast<struct sockaddr*>(&c->mLocAddr), sizeof c->mLocAddr) != 0) {
    char addr[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : socket localbind [%s], %s", strerror(errno),
         skUtilInAddrToStr(&c->mLocAddr, 0, addr));
    return 0;
  }
  if (!skUtilSetTCPFd(c->mFd, SK_UTIL_FD_ALL, AF_INET)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : socket option set [%s]", strerror(errno));
    return 0;
  }
  return 1;
}

}  // namespace

// A failed attempt: the last one gives up; otherwise the socket goes and the
// next attempt comes after the retry time.  The result of the step (1 go
// on, 0 give up).
static int skTCPRetryLater(SkTCPConn* c, SkSensorTimer* timer) {
  // A count of 3 survives two failures (3 to 2, 2 to 1) and gives up at the third. Zero or a
  // negative count is never changed, so such a request retries without end.
  if (c->mRetryNum == 1) return 0;
  if (c->mRetryNum > 1) --c->mRetryNum;
  skTCPMakeClose(c->mFd);
  // A negative mFd tells the next step to open a new socket.
  c->mFd = -1;
  // mConnectRc is 0 when a connected socket was turned down by skDialTrusted. Left at 0, it would
  // make mEstablish skip connect on the new socket and treat it as connected.
  c->mConnectRc = -1;
  timer->mSetReload(uint32_t(c->mRetryTout));
  return 1;
}

// A connected client: a working connection when the listener it reached
// may be trusted with what its owner sends (SkDialCheck.h); otherwise a
// failed attempt, before the owner hears of it or sends anything.
static int skTCPClientConnected(SkTCPConn* c, SkSensorTimer* timer) {
  if (!skDialTrusted(c->mFd, "connection closed, nothing sent")) return skTCPRetryLater(c, timer);
  // mRegisterConn drops the retry timer and may even close the connection when a sensor cannot be
  // registered. The result is 1 in that case too, so the timer callback does not close it a second
  // time.
  c->mEntity->mRegisterConn(c);
  return 1;
}

// The rules after a connect that did not succeed at once; the result of the
// step (1 go on, 0 give up).
static int skTCPConnectFailed(SkTCPConn* c, SkSensorTimer* timer, int err, const char* peer) {
  char next[SK_TIME_STR_SIZE];
  // Connecting again on a socket whose handshake has finished can report EISCONN, so this error is
  // a success.
  if (err == EISCONN) {
    ULOG(ULOG_DEB3, ULOG_CAT_SK, "EISCONN conn(%lx) fd(%d) [%s]", skAddr(c), c->mFd, strerror(err));
    return skTCPClientConnected(c, timer);
  }
  if (skInProgress(err)) {
    if (c->mInprogressCount < c->mInprogressRetryCount) {
      ULOG(ULOG_DEB3, ULOG_CAT_SK, "EINPROGRESS conn(%lx) fd(%d) next(%s) peer(%s) inprogress(%d:%d)", skAddr(c),
           c->mFd, skNextText(timer, next), peer, int(c->mInprogressCount), int(c->mInprogressRetryCount));
      // The wait grows with each poll of the same socket: count 0 waits 2, count 9 waits 100. The
      // index stays inside the table because mRequestConnection sets mInprogressRetryCount to the
      // table's length.
      timer->mSetReload(skTCPInprogressBackoff[c->mInprogressCount]);
      ++c->mInprogressCount;
      return 1;
    }
    // This socket's budget is used: it counts as one failed attempt.
    ULOG(ULOG_MIN, ULOG_CAT_APP, "TCP:CANCEL EINPROGRESS conn(%lx) fd(%d) next(%s) peer(%s) inprogress(%d:%d)",
         skAddr(c), c->mFd, skNextText(timer, next), peer, int(c->mInprogressCount), int(c->mInprogressRetryCount));
  } else {
    // Errors such as a refused connection do not use the in-progress budget; they cost one attempt
    // at once.
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) mRetryTout(%d) mPeer(%s) connect[%s]", skAddr(c), c->mFd,
         c->mRetryTout, peer, strerror(err));
  }
  return skTCPRetryLater(c, timer);
}

// Returns the slot while the connection is still being set up, or null when no slot, address,
// socket or timer could be had. Later success or failure reaches the owner through mEventFn, as
// CONNECTED or CANCEL. The failures here go through mClean, which does not itself report a state
// to mEventFn as mCloseConn does.
SkTCPConn* SkTCPEntity::mRequestConnection(const char* host, uint16_t port, const char* localHost, uint8_t pri,
                                           uintptr_t userWord, int32_t retryNum, uint32_t retryTout,
                                           uint32_t inprogressTout, uint16_t localPort, int32_t softClose,
                                           int32_t ipvMode) {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkTCPEntity::mRequestConnection> host(%s/%d)local(%s/%d)IPv(%d)", skOrNull(host),
       int(port), skOrNull(localHost), int(localPort), ipvMode);
  SkTCPConn rec;
  rec.mInit();
  SkTCPConn* c = mTakeSlot(&rec);
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new Conn Set mConnArray");
    return nullptr;
  }
  // Set before anything can fail: mClean returns at once when mEntity is null, and the slot would
  // then stay taken.
  c->mEntity = this;
  c->mSoftClose = softClose;
  skCopyHost(c->mHost, host);
  skCopyHost(c->mLocalHost, localHost);
  c->mPort = port;
  c->mPri = pri;
  c->mUserWord1 = userWord;
  c->mRetryNum = retryNum;
  c->mIPvMode = ipvMode;
  c->mChoice = SK_TCP_CHOICE_CLIENT;
  c->mInprogressRetryCount = SK_TCP_INPROGRESS_STEPS;
  c->mInprogressCount = 0;
  // Values below 100 are raised to 100 before scaling, so 50 gives a wait of 1000 and 300 gives
  // 3000.
  if (retryTout <= 99) retryTout = 100;
  c->mRetryTout = int32_t(retryTout * 10);
  // This wait is used once, before the first timer step; later in-progress waits come from
  // skTCPInprogressBackoff. Zero gives 1, while 20 gives 200.
  if (inprogressTout == 0) {
    inprogressTout = 1;
    c->mInprogressRetryTout = 1;
  } else if (inprogressTout <= 49) {
    c->mInprogressRetryTout = int32_t(inprogressTout * 10);
  } else {
    c->mInprogressRetryTout = 10;
  }
  // The local port travels in mLocAddr / mLocStAddr until the attempt.
  int32_t first = 0;
  c->mLocAddr.sin_port = htons(localPort);
  // skTCPEstablishClientRetry makes the same choice by mIPvMode, and the two must agree: the IPv4
  // steps reconnect to mPeerAddr, the others to mPeerStAddr. An unknown mode lands in mConnectSt,
  // which rejects it.
  int ok = ipvMode == SK_TCP_IPV_4 ? c->mConnect(&first) : c->mConnectSt(&first);
  if (!ok) {
    c->mClean();
    return nullptr;
  }
  SkSensorTimer timer(skTCPEstablishClientRetry, 0, uint32_t(first), c, 0, SK_TCP_RETRY_LATE_LIMIT,
                      SK_TCP_RETRY_LATE_FACTOR);
  c->mSensorTimer = SkWorld::sRegisterTimer(&timer);
  if (c->mSensorTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : skTCPEClientRetryFn hostName[%s] portNo[%d]", c->mHost, int(port));
    c->mClean();
    return nullptr;
  }
  // The address and time texts are built only when this log level is on.
  if (ULOG_ON(ULOG_DEB3, ULOG_CAT_SK)) {
    char next[SK_TIME_STR_SIZE], loc[SK_UTIL_ADDR_TEXT_SIZE], peer[SK_UTIL_ADDR_TEXT_SIZE];
    uLogGen(ULOG_DEB3, __FILE__, __LINE__,
            "TCPREQ: hostName(%s) portNum(%d) localHostName(%s) retryNum(%d) retryTout(%d) inprogressRetryTout(%d) "
            "localPortNum(%d) isSoftClose(%d) conn(%lx) fd(%d) nextTime(%s) Loc(%s) Peer(%s) "
            "mInprogressRetryCount(%d)",
            skOrNull(host), int(port), skOrNull(localHost), retryNum, int(retryTout), int(inprogressTout),
            int(localPort), softClose, skAddr(c), c->mFd, skUtilTimeToStr(next, &c->mSensorTimer->mNextTime, 0),
            skUtilInAddrToStr(&c->mLocAddr, 0, loc), skUtilInAddrToStr(&c->mPeerAddr, 0, peer),
            int(c->mInprogressRetryCount));
  }
  return c;
}

// Returns 0 only when a lookup, the socket, its bind or its options fail. A refused connect still
// returns 1, and the timer steps take it from there.
int SkTCPConn::mConnect(int32_t* firstInterval) {
  // Saved because the memset below wipes it. It is already in network order and goes back
  // unchanged.
  const uint16_t localPort = mLocAddr.sin_port;
  memset(&mLocAddr, 0, sizeof mLocAddr);
  memset(&mPeerAddr, 0, sizeof mPeerAddr);
  mLocAddr.sin_family = AF_INET;
  mPeerAddr.sin_family = AF_INET;
  if (!skUtilSetAddrFromHostName(mLocalHost, &mLocAddr)) return 0;
  memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
  if (!skUtilSetAddrFromHostName(mHost, &mPeerAddr)) return 0;
  mPeerAddr.sin_port = htons(mPort);
  memcpy(&mPeerStAddr, &mPeerAddr, sizeof mPeerAddr);
  if (mLocalHost[0] != '\0') {
    mLocAddr.sin_port = localPort;
    memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
  }
  if (!skTCPOpenClientSocket(this)) return 0;
  // Even an immediate success is not registered here. mConnectRc stays 0, and the first timer step
  // then skips connect and goes straight to skTCPClientConnected.
  mConnectRc = connect(mFd, reinterpret_cast<struct sockaddr*>(&mPeerAddr), sizeof mPeerAddr);
  // errno is read at once, before logging or closing can change it.
  int err = mConnectRc == 0 ? 0 : errno;
  if (err == EADDRNOTAVAIL) {
    char peer[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : conn(%p) fd(%d) mLocal(%s) connect[%s]", static_cast<void*>(this), mFd,
         skUtilInAddrToStr(&mPeerAddr, 0, peer), strerror(err));
    skTCPMakeClose(mFd);
    mFd = -1;
  }
  *firstInterval = skInProgress(err) ? mInprogressRetryTout : mRetryTout;
  return 1;
}

// Tries the resolved addresses in order and stops at the first whose connect gives anything but
// EADDRNOTAVAIL. A refused connect therefore also ends the walk, and the timer tries that address
// again.
int SkTCPConn::mConnectSt(int32_t* firstInterval) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "SkTCPConn::mConnectSt> IPvMode(%d)", mIPvMode);
  const uint16_t localPort = ntohs(mLocAddr.sin_port);
  mLocAddr.sin_port = 0;
  int family = skFamilyOfMode(mIPvMode);
  if (family < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", mIPvMode);
    return 0;
  }
  mLocStAddr.ss_family = sa_family_t(family);
  mPeerStAddr.ss_family = sa_family_t(family);
  // mHints and mService stay in the connection because skTCPEstablishClient repeats the lookup
  // with them. AI_PASSIVE matters only when the host is null, where it yields the wildcard
  // address.
  mHints.ai_flags = AI_PASSIVE;
  mHints.ai_family = family;
  mHints.ai_socktype = SOCK_STREAM;
  snprintf(mService, sizeof mService, "%d", int(mPort));
  if (!skUtilSetStAddrFromHostName(uint16_t(family), mLocalHost, &mLocStAddr, localPort)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilSetAddrFromHostName(%s) Fail for IPvMode(%d)", mLocalHost, mIPvMode);
    return 0;
  }
  if (!skUtilSetStAddrFromHostName(uint16_t(family), mHost, &mPeerStAddr, mPort)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilSetAddrFromHostName(%s) Fail for IPvMode(%d)", mHost, mIPvMode);
    return 0;
  }
  struct addrinfo* results = nullptr;
  int rc = getaddrinfo(mHost[0] ? mHost : nullptr, mService, &mHints, &results);
  if (rc != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
    return 0;
  }
  mInprogressCount = 0;
  for (struct addrinfo* r = results; r != nullptr; r = r->ai_next) {
    mFd = socket(r->ai_family, r->ai_socktype, r->ai_protocol);
    if (mFd < 0) continue;
    if (mLocalHost[0] != '\0' &&
        bind(mFd, reinterpret_cast<struct sockaddr*>(&mLocStAddr), skFamilyLen(mLocStAddr.ss_family)) != 0) {
      close(mFd);
      mFd = -1;
      continue;
    }
    if (!skUtilSetTCPFd(mFd, SK_UTIL_FD_ALL, r->ai_family)) {
      skTCPMakeClose(mFd);
      mFd = -1;
      continue;
    }
    mConnectRc = connect(mFd, r->ai_addr, r->ai_addrlen);
    int err = mConnectRc == 0 ? 0 : errno;
    if (err == EADDRNOTAVAIL) {
      skTCPMakeClose(mFd);
      mFd = -1;
      continue;
    }
    *firstInterval = skInProgress(err) ? mInprogressRetryTout : mRetryTout;
    // Later polls must call connect with the address this socket is connecting to, so the chosen
    // result replaces the one looked up above. The copy also outlives freeaddrinfo.
    memcpy(&mPeerStAddr, r->ai_addr, r->ai_addrlen);
    break;
  }
  freeaddrinfo(results);
  // Each path that moves on to the next address leaves mFd negative, so this means that no address
  // gave a usable socket.
  if (mFd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : Could Not open socket");
    return 0;
  }
  return 1;
}

int SkTCPConn::mEstablish(SkSensorTimer* timer) {
  // Failing to open a socket ends the request, whatever is left in mRetryNum.
  if (mFd < 0 && !skTCPOpenClientSocket(this)) return 0;
  // Calling connect again on a pending socket serves as the poll: it reports still running,
  // connected, or the final error.
  if (mConnectRc != 0) mConnectRc = connect(mFd, reinterpret_cast<struct sockaddr*>(&mPeerAddr), sizeof mPeerAddr);
  if (mConnectRc == 0) return skTCPClientConnected(this, timer);
  // errno is valid here because a nonzero mConnectRc means that connect has just run and failed.
  int err = errno;
  char peer[SK_UTIL_ADDR_TEXT_SIZE];
  return skTCPConnectFailed(this, timer, err, skUtilInAddrToStr(&mPeerAddr, 0, peer));
}

// With a socket open, this polls its pending connect; without one, it resolves the host again and
// starts a new attempt. The IPv4 step differs: it keeps the address found by mConnect.
int skTCPEstablishClient(SkTCPConn* c, SkSensorTimer* timer) {
  char peer[SK_UTIL_ADDR_TEXT_SIZE];
  if (c->mFd >= 0) {
    if (c->mConnectRc != 0)
      c->mConnectRc = connect(c->mFd, reinterpret_cast<struct sockaddr*>(&c->mPeerStAddr),
                              skFamilyLen(c->mPeerStAddr.ss_family));
    if (c->mConnectRc == 0) return skTCPClientConnected(c, timer);
    int err = errno;
    snprintf(peer, sizeof peer, "%s",
             skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&c->mPeerStAddr), 0, nullptr));
    return skTCPConnectFailed(c, timer, err, peer);
  }
  struct addrinfo* results = nullptr;
  int rc = getaddrinfo(c->mHost[0] ? c->mHost : nullptr, c->mService, &c->mHints, &results);
  // A failed lookup gives up at once, even with attempts left in mRetryNum.
  if (rc != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
    return 0;
  }
  c->mInprogressCount = 0;
  // -1 means that no address has decided the step yet. The first 0 or 1 ends the loop, so after a
  // refused connect the remaining addresses are not tried in this step.
  int result = -1;
  for (struct addrinfo* r = results; r != nullptr && result < 0; r = r->ai_next) {
    c->mFd = socket(r->ai_family, r->ai_socktype, r->ai_protocol);
    if (c->mFd < 0) continue;
    if (c->mLocalHost[0] != '\0' &&
        bind(c->mFd, reinterpret_cast<struct sockaddr*>(&c->mLocStAddr), skFamilyLen(c->mLocStAddr.ss_family)) != 0) {
      close(c->mFd);
      c->mFd = -1;
      continue;
    }
    if (!skUtilSetTCPFd(c->mFd, SK_UTIL_FD_ALL, r->ai_family)) {
      skTCPMakeClose(c->mFd);
      c->mFd = -1;
      continue;
    }
    c->mConnectRc = connect(c->mFd, r->ai_addr, r->ai_addrlen);
    memcpy(&c->mPeerStAddr, r->ai_addr, r->ai_addrlen);
    if (c->mConnectRc == 0) {
      result = skTCPClientConnected(c, timer);
      break;
    }
    int err = errno;
    // Only this connect error moves on to the next address, and it does not count against
    // mRetryNum.
    if (err == EADDRNOTAVAIL) {
      skTCPMakeClose(c->mFd);
      c->mFd = -1;
      continue;
    }
    snprintf(peer, sizeof peer, "%s", skUtilIn6AddrToStr(r->ai_addr, 0, nullptr));
    result = skTCPConnectFailed(c, timer, err, peer);
  }
  freeaddrinfo(results);
  // The test is on result and not on mFd: after skTCPRetryLater mFd is -1 although the step
  // succeeded in arranging another attempt.
  if (result < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : conn(%lx) fd(%d) socket open [%s]", skAddr(c), c->mFd, strerror(errno));
    return 0;
  }
  return result;
}

void skTCPEstablishClientRetry(SkSensorTimer* timer) {
  SkTCPConn* c = static_cast<SkTCPConn*>(timer->mUserPtr);
  // Without a connection there is no record to release, so the timer is unregistered directly;
  // normally mCleanHard or mRegisterConn does that.
  if (c == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: skTCPEstablishClientRetry conn is null");
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  if (c->mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) entity is null", skAddr(c), c->mFd);
    c->mClean();
    return;
  }
  int go = c->mIPvMode == SK_TCP_IPV_4 ? c->mEstablish(timer) : skTCPEstablishClient(c, timer);
  // After a step that returned 1 the connection may already be closed inside mRegisterConn, so it
  // is not touched again here.
  if (!go) c->mEntity->mCloseConn(c, skTCPStateCANCEL);
}
