// The connection record: creation, destruction, state reports and the log
// line.
#include "ce/CeConn.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "ce/CeEntity.h"
#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkPassHeld.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

constexpr int ADDR_TEXT_CUT = 109;  // address texts in the log line are cut here

// In CE_IPV_4 mode the text comes from the IPv4 fields, in every other mode from the storage
// fields, so code that changes an address must fill the pair that belongs to the mode.
const char* addrText(const CeConn* conn, bool local, char* buf) {
  if (conn->mIPvMode == CE_IPV_4)
    return skUtilInAddrToStr(local ? &conn->mLocAddr : &conn->mPeerAddr, 1, buf);
  const struct sockaddr_storage* st = local ? &conn->mLocStAddr : &conn->mPeerStAddr;
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(st), 1, buf);
}

// Copies a host name into a 256-byte field, cutting (with a log line) what
// does not fit.
void copyHostName(char* field, const char* name, const char* what) {
  // Clearing the whole field first supplies the terminator for the copy below, which brings none,
  // and leaves an empty string for a null name.
  memset(field, 0, CE_HOST_NAME_SIZE);
  if (name == nullptr) return;
  size_t len = strlen(name);
  if (len >= CE_HOST_NAME_SIZE) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:CeConn %s of %zu characters cut to %zu", what, len, CE_HOST_NAME_SIZE - 1);
    len = CE_HOST_NAME_SIZE - 1;
  }
  memcpy(field, name, len);
}

char* copyText(const char* text, char* buf) {
  snprintf(buf, CE_CONN_TEXT_SIZE, "%s", text);
  return buf;
}

}  // namespace

// The texts are indexed by the state's number, so their order must follow the values of the state
// constants. buf must hold CE_CONN_TEXT_SIZE bytes, and it is also the return value, which lets
// the call stand inside a log line's arguments.
char* ceConnStateStr(uint32_t state, char* buf) {
  static const char* const texts[] = {"CeINITIALIZED", "CeOVER_FLOW", "CeCONNECTED", "CeLISTENING", "CeDESTROYED"};
  return copyText(state < 5 ? texts[state] : "Unknown", buf);
}

char* ceConnChoiceStr(uint32_t choice, char* buf) {
  static const char* const texts[] = {"Server", "GServer", "Client", "LoopBack"};
  return copyText(choice < 4 ? texts[choice] : "Unknown", buf);
}

void ceConnPrint(CeConn* conn, int detail, int queue) {
  // detail chooses the log category, not how much is printed; the queue line depends on queue
  // alone.
  const uint32_t cat = detail ? ULOG_CAT_CE : ULOG_CAT_APP;
  if (conn == nullptr || !ULOG_ON(ULOG_DEB1, cat)) return;
  char st[CE_CONN_TEXT_SIZE], ch[CE_CONN_TEXT_SIZE];
  // Both addresses are arguments of one log call, so each needs a buffer of its own.
  char loc[SK_UTIL_ADDR_TEXT_SIZE], peer[SK_UTIL_ADDR_TEXT_SIZE];
  uLogGen(ULOG_DEB1, __FILE__, __LINE__,
          "conn(%lx) entity:remoteEntId:remoteSysId(%x:%x:%x) fd(%d) state(%s) choice(%s) hostName(%s) "
          "localHostName(%s) portNum(%d) mLocAddr(%.*s) mPeerAddr(%.*s) mSensorRdFd(%lx) SkSensorWrFd(%lx)",
          skAddr(conn), conn->entity ? conn->entity->entId : 0, conn->remoteEntId, conn->remoteSysId, conn->fd,
          ceConnStateStr(conn->state, st), ceConnChoiceStr(conn->choice, ch), conn->hostName, conn->localHostName,
          conn->portNum, ADDR_TEXT_CUT, addrText(conn, true, loc), ADDR_TEXT_CUT, addrText(conn, false, peer),
          skAddr(conn->mSensorRdFd), skAddr(conn->mSensorWrFd));
  GenPool* q = conn->OutgoingMsgs;
  if (!queue || q == nullptr) return;
  // The last message's header is read only when the queue holds a message; an empty queue shows 0.
  int lastLen = q->mCurPCount > 0 ? int(GenPool::mReadHead(q->mLastPPtr).mLen) : 0;
  uLogGen(ULOG_DEB1, __FILE__, __LINE__, "QS(%d) RS(%d) RRS(%d) LRS(%d) RBNU(%d) PC(%d) CPS(%d)", int(q->mQueueSize),
          int(q->mRemSpace), int(q->mTailSpace), int(q->mHeadSpace), int(q->mWrapGap), q->mCurPCount, lastLen);
}

CeConn::CeConn(CeEntity* ent, uint32_t remEntId, const char* hName, uint16_t port, uint32_t ch, uint32_t qLen,
               uint16_t qTtl, uint32_t buffLen, uint32_t grow, uint32_t chgId, uint32_t ipvMode) {
  init(ent, remEntId, hName, port, ch, qLen, qTtl, buffLen, grow, chgId, ipvMode);
}

// destroy() leaves the queue and the message records in place, so they are freed here. The state
// test keeps a connection that was already destroyed from being torn down and reported a second
// time.
CeConn::~CeConn() {
  if (state != CeDESTROYED) destroy();
  freeBuffers();
}

void CeConn::init(CeEntity* ent, uint32_t remEntId, const char* hName, uint16_t port, uint32_t ch, uint32_t qLen,
                  uint16_t qTtl, uint32_t buffLen, uint32_t grow, uint32_t chgId, uint32_t ipvMode) {
  char choiceText[CE_CONN_TEXT_SIZE];
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       "INFO:CREATE CeConn(%lx) entity=%lx remEntId=%x hName=%s portNum=%d choice=%s queueLen=%d buffLen=%d "
       "growSize=%d chgEntId=%d",
       skAddr(this), skAddr(ent), remEntId, hName ? hName : "", port, ceConnChoiceStr(ch, choiceText), int(qLen),
       int(buffLen), int(grow), int(chgId));

  // Safe defaults first: whatever fails below, destroy() finds a record it
  // can work on.
  state = CeINITIALIZED;
  // -1 and the null pointers below are what closeFds() and destroy() take as nothing to release.
  fd = -1;
  mSensorRdFd = nullptr;
  mSensorWrFd = nullptr;
  mSensorTimer = nullptr;
  // With 1 the state hook also hears of the destruction; with another value reportState() leaves
  // that to the entity's printConn.
  notify = 1;
  OutgoingMsgs = nullptr;
  mWriteMsg = nullptr;
  mReadMsg = nullptr;
  mInBuf = nullptr;
  mInStart = mInEnd = 0;
  mDisposed = 0;
  mPartialSinceMs = 0;
  mPartialTimer = nullptr;
  mOnceLogged = 0;
  mGathering = 0;
  mRecordLead = 0;

  retryCount = 0;
  queueLen = qLen;
  queueTtl = qTtl;
  writeBuffLen = buffLen;
  // One largest body for the whole system, whatever this entity writes.
  readBuffLen = buffLen != 0 ? CE_MSG_BODY_MAX : 0;
  growSize = grow;
  chgEntId = chgId;
  choice = ch;
  // The name must be in its field before the address is looked up, since the lookups below read
  // hostName and not the caller's pointer.
  copyHostName(hostName, hName, "hostName");
  copyHostName(localHostName, nullptr, "localHostName");
  portNum = port;
  remoteEntId = remEntId;
  remoteSysId = 0;
  entity = ent;
  memset(&mLocAddr, 0, sizeof mLocAddr);
  memset(&mPeerAddr, 0, sizeof mPeerAddr);
  memset(&mLocStAddr, 0, sizeof mLocStAddr);
  memset(&mPeerStAddr, 0, sizeof mPeerStAddr);
  mIPvMode = ipvMode;

  // The address is only a first guess: establishment resolves it again and
  // fails there, so a failure here is logged and the record completed.
  if (ipvMode == CE_IPV_4) {
    mLocAddr.sin_family = AF_INET;
    if (skUtilSetAddrFromHostName(hostName, &mLocAddr)) {
      mLocAddr.sin_port = htons(portNum);
      // The storage form is filled as well, but only after a successful lookup; otherwise it stays
      // all zero, and the port stays unset in both forms.
      memcpy(&mLocStAddr, &mLocAddr, sizeof mLocAddr);
    }
  } else if (ipvMode == CE_IPV_ANY || ipvMode == CE_IPV_6) {
    uint16_t family = ipvMode == CE_IPV_6 ? AF_INET6 : AF_UNSPEC;
    mLocStAddr.ss_family = family;
    if (!skUtilSetStAddrFromHostName(family, hostName, &mLocStAddr, portNum))
      ULOG(ULOG_MIN, ULOG_CAT_APP,
           "CeConn::init> IPvMode(%d) skUtilSetAddrFromHostName(Family:%d,host:%s,port=%d) Fail", int(ipvMode),
           int(family), hostName, portNum);
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid IPvMode(%d)", int(ipvMode));
  }

  // A queue length of 0 means a connection without a queue, which buffersReady() accepts. Failed
  // allocations leave null pointers here and below instead of throwing, and buffersReady() finds
  // them.
  if (queueLen != 0) {
    OutgoingMsgs = new (std::nothrow) GenPool(queueLen, queueTtl, growSize, 0, 0, 0, nullptr, 0, nullptr);
    if (OutgoingMsgs != nullptr) OutgoingMsgs->mOwnerPtr = this;
  }
  if (buffLen != 0) {
    mWriteMsg = new (std::nothrow) CeMsg;
    mReadMsg = new (std::nothrow) CeMsg;
    // One byte more than the buffer length is allocated and all of it zeroed, so a body filled to
    // its full length still ends in a zero byte.
    if (mWriteMsg != nullptr) mWriteMsg->body = new (std::nothrow) char[writeBuffLen + 1]();
    if (mReadMsg != nullptr) mReadMsg->body = new (std::nothrow) char[readBuffLen + 1]();
    // A loop-back connection gets no input buffer; buffersReady() makes the same exception, and
    // the two must stay in step.
    if (choice != CeLoopBack) mInBuf = new (std::nothrow) uint8_t[CE_CONN_IN_SIZE];
  }
  // A constructor has no result to return, so a shortage is only logged here. Whoever creates the
  // connection has to ask buffersReady() before using it.
  if (!buffersReady())
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:CeConn(%lx) queue or message buffers could not get their memory",
         skAddr(this));
}

// A family other than the two IP ones gets the size of the whole storage structure, the largest a
// caller could need.
socklen_t ceSockAddrLen(int family) {
  if (family == AF_INET) return sizeof(struct sockaddr_in);
  if (family == AF_INET6) return sizeof(struct sockaddr_in6);
  return sizeof(struct sockaddr_storage);
}

// Only what init() was asked to create is required: with both lengths 0 the answer is true
// although every pointer is null.
bool CeConn::buffersReady() const {
  if (queueLen != 0 && (OutgoingMsgs == nullptr || !OutgoingMsgs->mIsValid)) return false;
  if (writeBuffLen == 0) return true;
  if (mWriteMsg == nullptr || mWriteMsg->body == nullptr || mReadMsg == nullptr || mReadMsg->body == nullptr)
    return false;
  return choice == CeLoopBack || mInBuf != nullptr;
}

// Each pointer is set to null after its delete, so a second call does nothing.
void CeConn::freeBuffers() {
  delete mWriteMsg;
  mWriteMsg = nullptr;
  delete mReadMsg;
  mReadMsg = nullptr;
  delete OutgoingMsgs;
  OutgoingMsgs = nullptr;
  delete[] mInBuf;
  mInBuf = nullptr;
}

// Sensors are unregistered before the descriptor is closed, because the system may give the same
// number to the next socket opened, and a sensor left behind would then watch a stranger.
// Everything released is reset to -1 or null, so the call can be repeated.
void CeConn::closeFds() {
  if (mSensorRdFd != nullptr) {
    SkWorld::sUnregisterRd(mSensorRdFd);
    mSensorRdFd = nullptr;
  }
  if (mSensorWrFd != nullptr) {
    SkWorld::sUnregisterWr(mSensorWrFd);
    mSensorWrFd = nullptr;
  }
  if (fd != -1) {
    skTCPMakeClose(fd);
    fd = -1;
  }
  if (mPartialTimer != nullptr) {
    SkWorld::sUnregisterTimer(mPartialTimer);
    mPartialTimer = nullptr;
  }
  // In the other states mSensorTimer survives the closing of the descriptors. The test reads the
  // present state, so a caller must close before it changes state.
  if ((state == CeCONNECTED || state == CeLISTENING) && mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
}

// Takes the connection out of service but does not free it: descriptors and timers go first, then
// losses are reported, the entity's link is removed, and the state change is announced last. A
// second call only logs.
void CeConn::destroy() {
  if (state == CeDESTROYED) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeConn(%lx) ALREADY DESTROYED", skAddr(this));
    ceConnPrint(this, 0, 0);
    return;
  }
  // Every connection a peer opens ends here: its lines once per peer, then
  // counted.
  char tail[64];
  // note covers the closing lines too, so a destruction is logged with both its begin and its end
  // or with neither.
  bool note = ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "destroy", hostName, remoteEntId, tail, sizeof tail);
  if (note) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:CeConn(%lx) DESTROY BEGIN%s", skAddr(this), tail);
    ceConnPrint(this, 1, 1);
  }
  closeFds();
  // Catches the timer that closeFds() leaves alone when the connection is neither connected nor
  // listening, so that it cannot fire for a destroyed record.
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  // The queue and the records are freed with the object at the end of the
  // pass: a handler up the stack may still look at them.  Nothing queued is
  // ever written again, so what send() accepted and is still here is lost.
  reportUnsent();
  if (mWriteMsg != nullptr) mWriteMsg->doingWrite = 0;
  mGathering = 0;
  skPassHeldLeave(this);
  if (entity != nullptr) entity->connUnlink(this);
  // Set before the report, so a state hook that calls destroy() again is stopped by the test at
  // the top. The hook must not delete the connection, since the lines after it may still print
  // this record.
  state = CeDESTROYED;
  reportState(CeDESTROYED);
  if (!note) return;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:DESTROY END");
  ceConnPrint(this, 1, 0);
}

// Messages send() accepted that the peer will never get: one line with
// their count, those of the queue and those (whole or begun) of the write
// record.
void CeConn::reportUnsent() {
  // The two counts are added for the log line: 3 messages queued and 1 in the write record are
  // reported as 4 lost. A connection without a queue counts 0 there.
  int queued = OutgoingMsgs != nullptr ? OutgoingMsgs->mCurPCount : 0;
  int inRecord = int(unwrittenInRecord());
  if (queued == 0 && inRecord == 0) return;
  ULOG(ULOG_MAJ, ULOG_CAT_APP,
       "ERROR:conn(%lx) entId(%x) %s: connection gone with %d accepted messages unwritten (%d queued, %d in the "
       "write record): lost",
       skAddr(this), remoteEntId, hostName, queued + inRecord, queued, inRecord);
}

// An overflow goes to the hook alone and passes silently when there is none. Other states go to
// the hook if one is set, and otherwise to the entity's printConn, as does a destruction when
// notify is not 1. Without an entity nothing is reported.
void CeConn::reportState(uint32_t newState) {
  if (entity == nullptr) return;
  CeStateChangedFn hook = entity->stateChangedFn;
  if (newState == CeOVER_FLOW) {
    if (hook != nullptr) hook(entity, this, newState);
    return;
  }
  if (hook != nullptr && (newState != CeDESTROYED || notify == 1))
    hook(entity, this, newState);
  else
    entity->printConn(this, newState);
}

const char* CeConn::getLocAddrStr() { return addrText(this, true, nullptr); }

const char* CeConn::getPeerAddrStr() { return addrText(this, false, nullptr); }
