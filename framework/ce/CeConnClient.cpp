// The client side: address resolution, the connect timer that retries
// without end, the handshake write (only to a listener the dialler trusts,
// SkDialCheck.h), and the switch to the connected state (shared with
// accepted connections).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "ce/CeAuth.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "sk/SkDialCheck.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Brings an outgoing connection up from a timer, without waiting in one place for the peer.
// clientEstablish resolves the addresses and registers the timer; a tick then goes through
// handleConnectTimer, which opens a socket if there is none and has connectOnce try it. The
// attempt may stay pending on the same socket, fail and be closed for a later try, or succeed,
// after which the handshake is sent and makeConnected replaces the timer with read and write
// sensors. Progress is kept between ticks in fd and mSensorTimer: fd below 0 means that no attempt
// is under way.
void ceDropTimer(SkSensorTimer*& timer) {
  if (timer == nullptr) return;
  SkWorld::sUnregisterTimer(timer);
  timer = nullptr;
}

}  // namespace

// Returns 0 if either name fails to resolve or the mode is unknown. The IPv4 mode works on the
// sockaddr_in pair and mirrors it into the storage pair; the other two modes fill only the storage
// pair and leave the family to the lookup, so later code must pick the pair by mIPvMode.
int CeConn::resolveClientAddrs() {
  if (mIPvMode == CE_IPV_4) {
    memset(&mLocAddr, 0, sizeof mLocAddr);
    memset(&mPeerAddr, 0, sizeof mPeerAddr);
    mLocAddr.sin_family = AF_INET;
    mPeerAddr.sin_family = AF_INET;
    if (!skUtilSetAddrFromHostName(localHostName, &mLocAddr)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) skUtilSetAddrFromHostName(%s)", skAddr(this), localHostName);
      return 0;
    }
    // Port 0 lets the kernel choose the local port; makeConnected reads the chosen one back.
    mLocAddr.sin_port = 0;
    memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
    if (!skUtilSetAddrFromHostName(hostName, &mPeerAddr)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) skUtilSetAddrFromHostName(%s)", skAddr(this), hostName);
      return 0;
    }
    mPeerAddr.sin_port = htons(portNum);
    memcpy(&mPeerStAddr, &mPeerAddr, sizeof mPeerAddr);
    return 1;
  }
  if (mIPvMode != CE_IPV_ANY && mIPvMode != CE_IPV_6) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", int(mIPvMode));
    return 0;
  }
  memset(&mLocStAddr, 0, sizeof mLocStAddr);
  if (!skUtilSetStAddrFromHostName(AF_UNSPEC, localHostName, &mLocStAddr, 0)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) skUtilSetStAddrFromHostName(%s)", skAddr(this), localHostName);
    return 0;
  }
  memset(&mPeerStAddr, 0, sizeof mPeerStAddr);
  if (!skUtilSetStAddrFromHostName(AF_UNSPEC, hostName, &mPeerStAddr, portNum)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) skUtilSetStAddrFromHostName(%s)", skAddr(this), hostName);
    return 0;
  }
  return 1;
}

int CeConn::clientEstablish() {
  ceDropTimer(mSensorTimer);
  if (!resolveClientAddrs()) {
    ceConnPrint(this, 0, 0);
    return 0;
  }
  SkSensorTimer timer(ceConnEstablishClient, CE_CLIENT_FIRST_MS, CE_CLIENT_INPROGRESS_MS, this, 0, CE_TIMER_LATE_MS,
                      CE_TIMER_LATE_FACTOR);
  mSensorTimer = SkWorld::sRegisterTimer(&timer);
  if (mSensorTimer == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) mSensorTimer NULL", skAddr(this));
    ceConnPrint(this, 0, 0);
    return 0;
  }
  fd = -1;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:CeConn(%lx) ClientEstablish retry(%d)", skAddr(this), int(retryCount));
  ceConnPrint(this, 0, 0);
  return 1;
}

void ceConnEstablishClient(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:ceConnEstablishClient conn is null");
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  // The timer must not be touched after this call: a successful connect unregisters it in
  // makeConnected, and a failed handshake disposes of the connection.
  conn->handleConnectTimer();
}

void CeConn::handleConnectTimer() {
  ++retryCount;
  // A descriptor left open by the previous tick belongs to a connect still in progress, so it is
  // tried again instead of being replaced.
  if (fd < 0 && !openClientSocket()) return;
  connectOnce();
}

// A socket of the peer's family (the local address's when one is bound),
// bound when a local host is named, with the connection options.
int CeConn::openClientSocket() {
  bool bindLocal = localHostName[0] != '\0';
  int family = AF_INET;
  // A bound socket has to match its local address, so that family wins when both are known. If the
  // local name resolved to IPv6 and the peer to IPv4, the socket would be IPv6 and could not
  // connect to that peer address.
  if (mIPvMode != CE_IPV_4) family = bindLocal ? mLocStAddr.ss_family : mPeerStAddr.ss_family;
  fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) {
    int err = errno;
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: open  retry(%d) ErrorMsg[%s]", int(retryCount), strerror(err));
    ceConnPrint(this, 0, 0);
    closeFds();
    return 0;
  }
  if (bindLocal) {
    int rc = mIPvMode == CE_IPV_4
                 ? bind(fd, reinterpret_cast<struct sockaddr*>(&mLocAddr), sizeof mLocAddr)
                 : bind(fd, reinterpret_cast<struct sockaddr*>(&mLocStAddr), ceSockAddrLen(mLocStAddr.ss_family));
    if (rc != 0) {
      int err = errno;
      ULOG(ULOG_DEB1, ULOG_CAT_CE, "ERROR: bind  retry(%d) ErrorMsg[%s]", int(retryCount), strerror(err));
      ceConnPrint(this, 1, 0);
      closeFds();
      return 0;
    }
  }
  if (!skUtilSetTCPFd(fd, SK_UTIL_FD_ALL, AF_INET)) {
    int err = errno;
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: setFd  retry(%d) ErrorMsg[%s]", int(retryCount), strerror(err));
    ceConnPrint(this, 0, 0);
    closeFds();
    return 0;
  }
  return 1;
}

// Both starts a connect and polls it: calling connect again on a pending socket gives EALREADY
// while it is under way, and 0 or EISCONN once it is established. Other errors close the socket
// and leave a new attempt to a later tick.
void CeConn::connectOnce() {
  int rc = mIPvMode == CE_IPV_4
               ? connect(fd, reinterpret_cast<struct sockaddr*>(&mPeerAddr), sizeof mPeerAddr)
               : connect(fd, reinterpret_cast<struct sockaddr*>(&mPeerStAddr), ceSockAddrLen(mPeerStAddr.ss_family));
  int err = rc == 0 ? 0 : errno;
  if (err == EISCONN) ULOG(ULOG_DEB1, ULOG_CAT_CE, "INFO: EISCONN retry(%d)", int(retryCount));
  if (rc == 0 || err == EISCONN) {
    // The check stands before sendAuth so that an untrusted listener receives no access code. It
    // is handled like a failed connect: the socket is closed and the timer goes on.
    if (!skDialTrusted(fd, "no handshake given")) {
      ULOG(ULOG_DEB1, ULOG_CAT_CE, "INFO: Listener not trusted retry(%d)", int(retryCount));
      retryLater();
      return;
    }
    if (!sendAuth()) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR: sendAuth retry(%d)", int(retryCount));
      ceConnPrint(this, 0, 0);
      // Unlike a refused connect, a failed handshake gives the connection up instead of scheduling
      // another try.
      ceConnDispose(this);
      return;
    }
    makeConnected();
    return;
  }
  if (err == EINPROGRESS || err == EALREADY) {
    ULOG(ULOG_DEB1, ULOG_CAT_CE, "INFO: EINPROGRESS retry(%d) ErrorMsg(%s, %d)", int(retryCount), strerror(err), err);
    // The timer may still have the CE_CLIENT_RETRY_MS interval from an earlier failure, so the
    // polling interval is set again for the pending socket.
    if (mSensorTimer != nullptr) mSensorTimer->mSetReload(CE_CLIENT_INPROGRESS_MS);
    ceConnPrint(this, 1, 0);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_CE, "INFO: Fail connect retry(%d) ErrorMsg(%s, %d)", int(retryCount), strerror(err), err);
  retryLater();
}

// Setting fd to -1 makes the next tick open a fresh socket, because a socket whose connect failed
// cannot be portably reused.
void CeConn::retryLater() {
  ceConnPrint(this, 1, 0);
  skTCPMakeClose(fd);
  fd = -1;
  if (mSensorTimer != nullptr) mSensorTimer->mSetReload(CE_CLIENT_RETRY_MS);
}

// Sends one fixed-size record, its four fields in network byte order. A nonzero chgEntId is
// presented in place of the entity's own id, and the access code is computed for the id presented.
// Returns 0 if there is no code for that id or the record does not go out whole.
int CeConn::sendAuth() {
  uint32_t presented = chgEntId != 0 ? chgEntId : entity->entId;
  uint32_t code = 0;
  if (!ceAuthCode(presented, &code)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeAuth no access multiplier for ent[%x]", presented);
    ceConnPrint(this, 0, 0);
    return 0;
  }
  entity->accessCode = code;
  CeAuthRec rec;
  rec.entId = htonl(presented);
  rec.sysId = htonl(entity->sysId);
  rec.currTime = htonl(uint32_t(SkWorld::sNow.tv_sec));
  rec.accessId = htonl(code);
  errno = 0;
  ssize_t n = ::send(fd, &rec, sizeof rec, MSG_NOSIGNAL);
  // Saved at once, since the calls that follow may change errno before it is logged.
  int err = errno;
  // A plain memset of locals about to go out of scope could be optimised away; OPENSSL_cleanse is
  // not. The copy in entity->accessCode stays.
  OPENSSL_cleanse(&rec.accessId, sizeof rec.accessId);
  OPENSSL_cleanse(&code, sizeof code);
  // A short write counts as failure too, as no state is kept for sending the rest of the record
  // later.
  if (n != ssize_t(sizeof rec)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeAuth ErrorMsg[%s] write(%d)", strerror(err), int(n));
    ceConnPrint(this, 0, 0);
    return 0;
  }
  // The access code stays out of the log.
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:ClientAuthSend ent[%x] sys[%x] currTime[%d]", rec.entId, rec.sysId,
       int(rec.currTime));
  return 1;
}

// Old sensors go first, so that none stays registered for an earlier descriptor. If either new
// registration fails, the connection is disposed of before it is ever reported as connected.
void CeConn::makeConnected() {
  ceDropTimer(mSensorTimer);
  if (mSensorRdFd != nullptr) {
    SkWorld::sUnregisterRd(mSensorRdFd);
    mSensorRdFd = nullptr;
  }
  if (mSensorWrFd != nullptr) {
    SkWorld::sUnregisterWr(mSensorWrFd);
    mSensorWrFd = nullptr;
  }
  SkSensorRdFd rd(ceConnHandleRdFd, fd, 1, this, nullptr);
  mSensorRdFd = SkWorld::sRegisterRd(&rd);
  if (mSensorRdFd == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:mSensorRdFd register");
    ceConnPrint(this, 1, 0);
    ceConnDispose(this);
    return;
  }
  // Registered without write interest: the send path asks for it while
  // output is pending.
  SkSensorWrFd wr(ceConnHandleWrFd, fd, 1, this, nullptr);
  wr.mEnabled = 0;
  mSensorWrFd = SkWorld::sRegisterWr(&wr);
  if (mSensorWrFd == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:mSensorWrFd register");
    ceConnPrint(this, 1, 0);
    ceConnDispose(this);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "CeConn::makeConnected> mIPvMode(%d)", int(mIPvMode));
  char text[SK_UTIL_ADDR_TEXT_SIZE];
  if (mIPvMode == CE_IPV_4) {
    // Asks the kernel for the address really in use, including a port it chose, and keeps the
    // storage copy in step.
    socklen_t len = sizeof mLocAddr;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&mLocAddr), &len);
    memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "CeConn::makeConnected> mLocAddr(%s)", skUtilInAddrToStr(&mLocAddr, 1, text));
  } else {
    socklen_t len = sizeof mLocStAddr;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&mLocStAddr), &len);
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "CeConn::makeConnected> mLocStAddr(%s)",
         skUtilIn6AddrToStr(reinterpret_cast<struct sockaddr*>(&mLocStAddr), 1, text));
  }
  // Drops input positions from an earlier connection, whose leftover bytes would otherwise be
  // parsed as the start of this stream. The state changes only now, with both sensors in place:
  // handleRead ignores input before it, and flushGathered enables mSensorWrFd without testing for
  // null.
  mInStart = mInEnd = 0;
  state = CeCONNECTED;
  reportState(CeCONNECTED);
}
