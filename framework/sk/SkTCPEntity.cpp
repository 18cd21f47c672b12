// The transport entity: its slots with their message buffers, the
// registration of a connected socket and the close paths.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkPTm.h"
#include "sk/SkTCP.h"
#include "sk/SkTCPPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Soft-close wait in ticks of the service's unit: 2 s, or 1 min for the
// minute unit.  0: the unit has no entry.
int32_t skTCPSoftTicks(SkPTmUnit unit) {
  switch (unit) {
    case SK_PTM_10MSEC:
      return 200;
    case SK_PTM_50MSEC:
      return 40;
    case SK_PTM_100MSEC:
      return 20;
    case SK_PTM_SEC:
      return 2;
    case SK_PTM_MIN:
      return 1;
  }
  // The entity constructor then leaves mPTm unset, and mClean closes such connections without a
  // wait.
  return 0;
}

int32_t skPTmConnCleanSoftFn(SkPTmCbInfo* info) {
  SkTCPConn* conn = static_cast<SkTCPConn*>(info->mOwner);
  if (conn == nullptr) return 1;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "<skPTmConnCleanSoftFn> conn->mSoftTmID(%d) mFd(%d)", conn->mSoftTmID, conn->mFd);
  conn->mSoftTmID = 0;  // the timer is ending: nothing to cancel
  // mClose, not mClean: skTCPCloseConn leaves mState at CONNECTED, and with mSoftTmID now 0 mClean
  // would start a second wait.
  conn->mClose();
  return 1;
}

}  // namespace

SkTCPMsg::SkTCPMsg(uint32_t headLen, uint32_t readSize, uint32_t queueSize, uint16_t ttl, uint32_t queueGrow)
    : mHeadLen(headLen),
      mReadBuffSize(readSize),
      mWriteBuffSize(readSize),
      mHead(nullptr),
      mReadBuff(nullptr),
      mReadLen(0),
      mReading(0),
      mWritePending(0),
      mReadHeadRestLen(0),
      mReadBodyLen(0),
      mReadRestLen(0),
      mWriteRestLen(0),
      mWriteLen(0),
      mWriteBuff(nullptr),
      mOutgoingMsg(nullptr),
      mIsValid(0),
      mInBuf(nullptr),
      mInSize(0),
      mInStart(0),
      mInEnd(0),
      mGathering(0) {
  mReadBuff = new (std::nothrow) char[size_t(readSize) + 1];
  mWriteBuff = new (std::nothrow) char[size_t(readSize) + 1];
  // mHead is the start of the read buffer and not a block of its own, so the destructor must not
  // free it.
  mHead = mReadBuff;
  mOutgoingMsg = new (std::nothrow) GenPool(queueSize, ttl, queueGrow, 0, 0, 0, nullptr, 0, skTCPOutgoingMsgGrowNotifyFn);
  // Any failed allocation leaves mIsValid at 0. The creator has to check it and delete the object;
  // the destructor copes with the null pointers.
  if (mReadBuff == nullptr || mWriteBuff == nullptr || mOutgoingMsg == nullptr || !mOutgoingMsg->mIsValid) return;
  mIsValid = 1;
  mReset();
}

SkTCPMsg::~SkTCPMsg() {
  delete[] mReadBuff;
  delete[] mWriteBuff;
  delete[] mInBuf;
  delete mOutgoingMsg;
}

// Prepares the buffers for the slot's next connection: counters go to zero, old bytes are wiped
// and queued messages are dropped, but the memory is kept.
void SkTCPMsg::mReset() {
  mReadLen = 0;
  mReading = 0;
  mWritePending = 0;
  mReadHeadRestLen = 0;
  mReadBodyLen = 0;
  mReadRestLen = 0;
  mWriteRestLen = 0;
  mWriteLen = 0;
  // Only the positions are reset; mInBuf stays allocated until the destructor.
  mInStart = mInEnd = 0;
  mGathering = 0;
  if (mReadBuff) memset(mReadBuff, 0, mReadBuffSize);
  if (mWriteBuff) memset(mWriteBuff, 0, mWriteBuffSize);
  if (mOutgoingMsg) mOutgoingMsg->mClear();
}

namespace {

// The buffers of one slot by the entity's sizes; null after the log line.
SkTCPMsg* skTCPNewMsg(const SkTCPEntity* entity) {
  SkTCPMsg* msg = new (std::nothrow)
      SkTCPMsg(entity->mHeadLen, entity->mReadBuffSize, entity->mQueueSize, entity->mQueueTtl, entity->mQueueGrow);
  // A partly built object is deleted here, so callers need only test for null.
  if (msg != nullptr && !msg->mIsValid) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : new SkTCPMsg(%d) Fail", int(entity->mReadBuffSize));
    delete msg;
    msg = nullptr;
  }
  return msg;
}

}  // namespace

void skTCPConnElemInitFn(SkTCPConnArray::Ele* ele, void* userVal) {
  SkTCPEntity* entity = static_cast<SkTCPEntity*>(userVal);
  if (ele == nullptr || entity == nullptr) return;
  SkTCPMsg* msg = entity->mBuffersOnDemand ? nullptr : skTCPNewMsg(entity);
  // mUserInt is the owning pointer and mMsg only a borrowed one. mCleanHard clears mMsg, while
  // mUserInt keeps the buffers with the slot for mTakeSlot to hand out again.
  ele->mUserInt = reinterpret_cast<uintptr_t>(msg);
  ele->mValue.mMsg = msg;
}

// Switches to buffers that exist only while a slot is taken, and frees those that idle slots
// already hold.
void SkTCPEntity::mSetBuffersOnDemand() {
  mBuffersOnDemand = 1;
  for (uint32_t i = 0; mConnArray != nullptr && i < mConnArray->mMaxEleNum; ++i) {
    SkTCPConnArray::Ele* ele = mConnArray->mArray[i];
    // A live connection still uses these buffers through mMsg; mCleanHard frees them when it ends.
    if (ele->mUsed) continue;
    delete reinterpret_cast<SkTCPMsg*>(ele->mUserInt);
    ele->mUserInt = 0;
    ele->mValue.mMsg = nullptr;
  }
}

SkTCPEntity::SkTCPEntity(uint32_t type, SkTCPReadFn handleRead, SkTCPEventFn eventFn, uintptr_t userWord,
                         uint32_t slots, uint32_t slotGrow, uint32_t readBuffSize, uint32_t queueSize,
                         uint16_t queueTtl, SkTCPBodyLenFn bodyLenFn, uint32_t headLen, uint32_t queueGrow,
                         uint32_t stConns, uint32_t maxBodyLen, SkPTmEntity* ptm, SkTCPGrowFn growFn)
    : mType(type), mHandleRead(handleRead), mEventFn(eventFn), mUserWord(userWord) {
  mAcceptFn = skTCPHandleAcceptFn;
  mReadFn = skTCPHandleRdFdFn;
  mWriteFn = skTCPHandleWrFdFn;
  mStAcceptFn = skTCPHandleStAcceptFn;
  // The TPKT header has a fixed length of 4 bytes and raw data has none, so for both types the
  // headLen and bodyLenFn arguments are ignored.
  if (type == SK_TCP_TYPE_TPKT) {
    mHeadLen = 4;
  } else if (type == SK_TCP_TYPE_RAW) {
    mHeadLen = 0;
  } else {
    mHeadLen = headLen;
    mBodyLenFn = bodyLenFn;
  }
  mReadBuffSize = readBuffSize;
  mQueueSize = queueSize;
  mQueueTtl = queueTtl;
  mQueueGrow = queueGrow;
  mOwnsArrays = 1;
  // skTCPConnElemInitFn builds buffers from the head, read and queue sizes, so those fields must
  // be set before the array exists.
  mConnArray = new SkTCPConnArray(slots, slotGrow, skTCPConnElemInitFn, this, skTCPConnArrayGrowNotifyFn, 0);
  if (stConns > 0) mStConnsArray = new SkTCPStServerArray(stConns, stConns, nullptr, nullptr, nullptr, 0);
  mMaxBodyLen = maxBodyLen;
  if (ptm != nullptr) {
    mSoftTicks = skTCPSoftTicks(ptm->mUnit);
    if (mSoftTicks == 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid SkPTmUnit(%d)", int(ptm->mUnit));  // no soft close then
    else
      mPTm = ptm;
  }
  skTCPEntityListAdd(this);
  mGrowFn = growFn;
}

SkTCPEntity::~SkTCPEntity() {
  if (!mOwnsArrays) return;
  if (mConnArray != nullptr) {
    for (uint32_t i = 0; i < mConnArray->mMaxEleNum; ++i) {
      SkTCPConnArray::Ele* ele = mConnArray->mArray[i];
      skTCPForgetGathered(&ele->mValue);
      // Freed through mUserInt, because mMsg is null in slots whose connection has ended.
      delete reinterpret_cast<SkTCPMsg*>(ele->mUserInt);
      ele->mUserInt = 0;
    }
  }
  // The status-id records give back their connection slots first.
  delete mStConnsArray;
  mStConnsArray = nullptr;
  delete mConnArray;
  mConnArray = nullptr;
  skTCPEntityListDel(this);
}

// Takes a free slot, records its index and attaches buffers, new ones if the entity creates them
// on demand. Returns null when the array gives no slot.
SkTCPConn* SkTCPEntity::mTakeSlot(const SkTCPConn* rec) {
  if (mConnArray == nullptr) return nullptr;
  uintptr_t userInt = 0;
  uint32_t idx = 0;
  SkTCPConn* conn = mConnArray->mSet(rec, &userInt, &idx);
  if (conn == nullptr) return nullptr;
  // mCleanHard needs this index to give the slot back.
  conn->mArrId = int32_t(idx);
  if (mBuffersOnDemand && userInt == 0) {
    userInt = reinterpret_cast<uintptr_t>(skTCPNewMsg(this));
    // Stored in the element as well, so that the destructor finds the buffers if the slot is still
    // taken.
    mConnArray->mArray[idx]->mUserInt = userInt;
  }
  conn->mMsg = reinterpret_cast<SkTCPMsg*>(userInt);
  // Buffers may be missing after a failed allocation. The connection is returned all the same, so
  // code that uses mMsg has to test it.
  if (conn->mMsg != nullptr) {
    conn->mMsg->mReset();
    conn->mMsg->mOutgoingMsg->mOwnerPtr = conn;
  }
  return conn;
}

void SkTCPEntity::mRegisterConn(SkTCPConn* conn) {
  // The retry timer goes first, or another connect step would run on the working connection.
  if (conn->mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(conn->mSensorTimer);
    conn->mSensorTimer = nullptr;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_SK, "conn->mPri(%d)", int(conn->mPri));
  SkSensorRdFd rd(mReadFn, conn->mFd, conn->mPri, conn, nullptr);
  conn->mSensorRdFd = SkWorld::sRegisterRd(&rd);
  if (conn->mSensorRdFd == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) SkSensorRdFd Register", conn->mFd);
    // The close releases the slot and any sensor already registered, so conn must not be used
    // afterwards.
    mCloseConn(conn, skTCPStateABORT);
    return;
  }
  SkSensorWrFd wr(mWriteFn, conn->mFd, conn->mPri, conn, nullptr);
  conn->mSensorWrFd = SkWorld::sRegisterWr(&wr);
  if (conn->mSensorWrFd == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) SkSensorWrFd Register", conn->mFd);
    mCloseConn(conn, skTCPStateABORT);
    return;
  }
  // Asks the kernel for the local address, which it chose itself if there was no bind. IPv4
  // connections keep mLocAddr and mLocStAddr equal.
  if (conn->mIPvMode == SK_TCP_IPV_4) {
    socklen_t len = sizeof conn->mLocAddr;
    (void)getsockname(conn->mFd, reinterpret_cast<struct sockaddr*>(&conn->mLocAddr), &len);
    memcpy(&conn->mLocStAddr, &conn->mLocAddr, sizeof conn->mLocAddr);
  } else {
    socklen_t len = sizeof conn->mLocStAddr;
    (void)getsockname(conn->mFd, reinterpret_cast<struct sockaddr*>(&conn->mLocStAddr), &len);
  }
  // An idle connected socket is almost always writable, so an enabled write sensor would fire
  // again and again with nothing to send.
  conn->mSensorWrFd->mDisable();
  conn->mState = skTCPStateCONNECTED;
  SkTCPMsg* msg = conn->mMsg;
  // Messages queued before the connect finished go out now, before the owner hears of the
  // connection.
  if (msg != nullptr && (msg->mWritePending || msg->mOutgoingMsg->mCurPCount > 0)) skTCPHandleWrFdFn(conn->mSensorWrFd);
  // mCleanHard sets mEntity to null, so a connection that was closed during the write above is not
  // announced.
  if (mEventFn != nullptr && conn->mEntity != nullptr) mEventFn(this, conn, skTCPStateCONNECTED);
}

void skTCPCloseConn(SkTCPEntity* entity, SkTCPConn* conn) {
  (void)entity;
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn is null");
    return;
  }
  if (conn->mEntity == nullptr)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) entity is null", skAddr(conn), conn->mFd);
  // No event is sent on this path and mState is left alone, so a connected client may still close
  // softly.
  conn->mClean();
}

void SkTCPEntity::mCloseConn(SkTCPConn* conn, int32_t state) {
  // Replacing CONNECTED makes mClean close at once unless a soft close is already waiting.
  conn->mState = state;
  // During a soft close the owner is not told again. Otherwise the event comes before mClean,
  // while the connection's fields can still be read.
  bool softClosing = conn->mSoftClose && conn->mSoftTmID != 0;
  if (!softClosing && mEventFn != nullptr) mEventFn(this, conn, state);
  conn->mClean();
}

void SkTCPConn::mClean() {
  if (mEntity == nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_SK, "<SkTCPConn::mClean> Already cleaned conn");
    return;
  }
  // A soft close starts only from CONNECTED, needs a timer service and is not used for the server
  // choice. A pending soft timer also leads to mCleanSoft, which then ends the wait early.
  bool soft = mSoftClose && mEntity->mPTm != nullptr && mChoice != SK_TCP_CHOICE_SERVER &&
              (mSoftTmID != 0 || mState == skTCPStateCONNECTED);
  if (soft)
    mCleanSoft();
  else
    mClose();
}

// The first call stops sending and starts a timer; a second call, made while mSoftTmID is set,
// cancels the timer and closes at once.
void SkTCPConn::mCleanSoft() {
  if (mSoftTmID != 0) {
    if (skPTmCancel(mEntity->mPTm, uint32_t(mSoftTmID), nullptr))
      ULOG(ULOG_INFO, ULOG_CAT_SK, "<SkTCPConn::mCleanSoft> skPTmCancel(%d) OK", mSoftTmID);
    else
      ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkTCPConn::mCleanSoft> skPTmCancel(%d) Fail", mSoftTmID);
    mSoftTmID = 0;
    mClose();
    return;
  }
  // There is no socket to shut down, so only the slot and sensors are released.
  if (mFd < 0) {
    mCleanHard();
    return;
  }
  // What was sent before the close goes out first: the write handler shuts
  // the write side once it has written the rest.
  if (!skTCPFlushConn(this)) return;
  SkTCPMsg* msg = mMsg;
  if (msg != nullptr && (msg->mWritePending || msg->mOutgoingMsg->mCurPCount > 0))
    mShutPending = 1;
  else if (shutdown(mFd, SHUT_WR) != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_SK, "<skTCPMakeSoftClose> shutdown(%d,1) Fail. err(%s) --> cleanHard()", mFd,
         strerror(errno));
    mClose();
    return;
  }
  const int32_t ticks = mEntity->mSoftTicks;
  // Shutting the write side leaves reading open, and this timer limits how long that lasts. With a
  // 50 ms unit, 40 ticks make 2 s.
  uint32_t id = skPTmSet(mEntity->mPTm, ticks, 1, this, nullptr, 0, skPTmConnCleanSoftFn, nullptr);
  // Without a timer nothing here would end the wait, so the socket is closed now.
  if (id == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkTCPConn::mCleanSoft> skPTmSet(%d,1) Fail", ticks);
    mClose();
    return;
  }
  // A nonzero id marks the soft close as running for mClean and mCloseConn.
  mSoftTmID = int32_t(id);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "<SkTCPConn::mCleanSoft> skPTmSet(%d,1) OK", ticks);
}

void SkTCPConn::mClose() {
  skTCPFlushBeforeClose(this);
  if (mFd >= 0) skTCPMakeClose(mFd);
  mCleanHard();
}

// Releases everything but the descriptor, whose number is merely forgotten; a caller with an open
// socket must close it first, as mClose does.
void SkTCPConn::mCleanHard() {
  skTCPForgetGathered(this);
  mFd = -1;
  // On-demand buffers are deleted and mUserInt is zeroed with them, so the next mTakeSlot
  // allocates anew and the entity's destructor does not free them twice. A negative mArrId turns
  // into a huge unsigned number and fails the range test.
  if (mMsg != nullptr && mEntity != nullptr && mEntity->mBuffersOnDemand && mEntity->mConnArray != nullptr &&
      uint32_t(mArrId) < mEntity->mConnArray->mMaxEleNum) {
    mEntity->mConnArray->mArray[mArrId]->mUserInt = 0;
    delete mMsg;
  } else if (mMsg != nullptr) {
    // Fixed buffers stay with the slot, emptied for the next connection.
    mMsg->mReset();
  }
  mMsg = nullptr;
  if (mSensorRdFd != nullptr) SkWorld::sUnregisterRd(mSensorRdFd);
  if (mSensorWrFd != nullptr) SkWorld::sUnregisterWr(mSensorWrFd);
  if (mSensorTimer != nullptr) SkWorld::sUnregisterTimer(mSensorTimer);
  if (mSensorStFd != nullptr) SkWorld::sUnregisterSt(mSensorStFd);
  mSensorRdFd = nullptr;
  mSensorWrFd = nullptr;
  mSensorTimer = nullptr;
  mSensorStFd = nullptr;
  if (mEntity != nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_SK, "mEntity->mConnArray->mReset(%d), conn(0x%lx)", mArrId, skAddr(this));
    // The slot is given back after its buffers and sensors are released, since from here on it can
    // be taken again.
    if (mEntity->mConnArray != nullptr) mEntity->mConnArray->mReset(uint32_t(mArrId));
  }
  // A null mEntity marks the record as released, which makes a repeated mClean return at once.
  mEntity = nullptr;
  mSoftTmID = 0;
  mShutPending = 0;
}
