// Message timers: the service and its pools (open, add, delete, close).
#include "sk/SkTm.h"

#include <cstdlib>
#include <cstring>

#include "sk/SkTmPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

// Zeroed static storage means closed: mOpen is 0 until skTmOpen has succeeded, and the handle
// lookups refuse everything until then.
SkTmState skTmState;

namespace {

constexpr uint32_t SK_TM_LATE_LIMIT_MS = 3000;
constexpr int32_t SK_TM_LATE_FACTOR = 3;

// Keeps only what fits an int, for log lines; the result can't be turned back into a pointer.
int skTmAddr(const void* p) { return int(reinterpret_cast<uintptr_t>(p)); }

void skTmFreeArrays(SkTmPool* pool) {
  // Freeing null is allowed, so this also cleans up a half-made pool. The final wipe clears mInUse
  // and mNodes, which is how skTmFindPool and a running tick notice that the pool is gone.
  std::free(pool->mNodes);
  std::free(pool->mMsgTbl);
  std::free(pool->mMsgBlock);
  std::free(pool->mUsed);
  std::memset(pool, 0, sizeof *pool);
}

// Allocates a pool's arrays, zeroed, and fills it; 0 when memory is short
// (nothing stays allocated).
int skTmMakePool(SkTmPool* pool, uint32_t nodeNum, uint32_t msgSize) {
  // Built in a local and copied at the end, so a failed allocation leaves the caller's table entry
  // as it was.
  SkTmPool made = {};
  // Ids are signed 32-bit.
  if (nodeNum >= uint32_t(INT32_MAX)) return 0;
  // Node 0 is left out because id 0 marks a free node: 100 nodes take 101 entries, with ids 1 to
  // 100.
  size_t count = size_t(nodeNum) + 1;
  made.mNodes = static_cast<SkTmNode*>(std::calloc(count, sizeof(SkTmNode)));
  made.mMsgTbl = static_cast<uint8_t**>(std::calloc(count, sizeof(uint8_t*)));
  // calloc may return null for a size of zero, which the check below would take for short memory;
  // hence at least one byte per node.
  made.mMsgBlock = static_cast<uint8_t*>(std::calloc(count, msgSize ? msgSize : 1));
  made.mUsed = static_cast<uint8_t*>(std::calloc(count, 1));
  if (!made.mNodes || !made.mMsgTbl || !made.mMsgBlock || !made.mUsed) {
    skTmFreeArrays(&made);
    return 0;
  }
  // The buffers are slices of one block: with 64-byte messages, node 3's begins at byte 192. They
  // must not be freed one by one.
  for (size_t i = 0; i < count; ++i) made.mMsgTbl[i] = made.mMsgBlock + i * msgSize;
  const uint8_t* second = made.mMsgTbl[count > 1 ? 1 : 0];
  ULOG(ULOG_MIN, ULOG_CAT_APP, "msgTbl addr0 %d addr1 %d diff %d", skTmAddr(made.mMsgTbl[0]), skTmAddr(second),
       int(second - made.mMsgTbl[0]));
  made.mInUse = 1;
  made.mCursor = 1;
  made.mNodeNum = nodeNum;
  made.mMsgSize = msgSize;
  *pool = made;
  return 1;
}

// Compares addresses only: safe after the world has dropped its registries.
bool skTmSensorHeld() {
  SkWorld::TimerArray* timers = SkWorld::sTimerArray;
  int32_t slot = skTmState.mSensorSlot;
  if (skTmState.mSensor == nullptr || timers == nullptr || slot < 0 || uint32_t(slot) >= timers->mMaxEleNum)
    return false;
  // The slot may have been given to another timer since, so being used is not enough: the address
  // must match and the sensor must be live.
  const SkWorld::TimerArray::Ele* ele = timers->mArray[slot];
  return ele->mUsed && &ele->mValue == skTmState.mSensor && ele->mValue.mState == SK_SENSOR_LIVE;
}

}  // namespace

SkTmPool* skTmFindPool(SkTmHandle handle) {
  if (handle == nullptr || !skTmState.mOpen) return nullptr;
  // The handle is only compared, not followed, so a handle of a deleted pool can be looked up
  // without touching freed memory.
  for (SkTmPool& pool : skTmState.mPools)
    if (pool.mInUse && pool.mNodes == handle) return &pool;
  return nullptr;
}

SkTmHandle skTmOpen(uint16_t first, uint16_t tick, uint32_t nodeNum, uint32_t msgSize) {
  SkTmState& s = skTmState;
  if (s.mOpen) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SkTm Already Opened");
    return s.mPools[0].mNodes;
  }
  if (tick > SK_TM_MAX_TICK) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "error : max tickTime 300");
    return nullptr;
  }
  // A zero tick would fire the sensor at every pass and never count down.
  if (tick == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "error : min tickTime 1");
    return nullptr;
  }
  std::memset(&s, 0, sizeof s);
  // Slot 0 is a real slot, so "no sensor" has to be -1.
  s.mSensorSlot = -1;
  s.mTick = tick;
  if (!skTmMakePool(&s.mPools[0], nodeNum, msgSize)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "calloc fail");
    return nullptr;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, "SkTmOpen Elem size %d Count %d", int(msgSize), int(nodeNum));
  // Both times come in 10-ms units and the sensor takes milliseconds: a tick of 50 becomes 500.
  SkSensorTimer rec(skTmTickHandle, uint32_t(first) * 10, uint32_t(tick) * 10, nullptr, 0, SK_TM_LATE_LIMIT_MS,
                    SK_TM_LATE_FACTOR);
  s.mSensor = SkWorld::sRegisterTimer(&rec);
  if (s.mSensor == nullptr) {  // the world has logged why
    skTmFreeArrays(&s.mPools[0]);
    return nullptr;
  }
  s.mSensorSlot = s.mSensor->mId;
  // A tick of 150 is 1 s and 500000 us; skTmCountDown takes this value off the first pending node
  // at each tick.
  s.mTickTime.tv_sec = tick / 100;
  s.mTickTime.tv_usec = (tick % 100) * 10000;
  // Set last, so that a failure in any step above leaves the service closed and skTmOpen can be
  // tried again.
  s.mOpen = 1;
  return s.mPools[0].mNodes;
}

SkTmHandle skTmAdd(uint32_t nodeNum, uint32_t msgSize) {
  if (!skTmState.mOpen) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SkTm Not Opened");
    return nullptr;
  }
  // Entry 0 belongs to the main pool. Entries emptied by skTmDelete are used again; null means a
  // full table as well as short memory.
  for (int i = 1; i < SK_TM_POOL_NUM; ++i) {
    SkTmPool* pool = &skTmState.mPools[i];
    if (pool->mInUse) continue;
    if (!skTmMakePool(pool, nodeNum, msgSize)) return nullptr;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SkTmAdd Elem size %d Count %d", int(msgSize), int(nodeNum));
    return pool->mNodes;
  }
  return nullptr;
}

int32_t skTmDelete(SkTmHandle handle) {
  if (handle != nullptr && skTmState.mOpen && handle == skTmState.mPools[0].mNodes) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "This Timer Pointer is main pointer");
    return -1;
  }
  SkTmPool* pool = skTmFindPool(handle);
  if (pool == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Timer Memory Pointer is Invaild");
    return -2;
  }
  skTmFreeArrays(pool);
  return 1;
}

void skTmClose() {
  SkTmState& s = skTmState;
  if (!s.mOpen) return;
  for (SkTmPool& pool : s.mPools)
    if (pool.mInUse) skTmFreeArrays(&pool);
  // Must come before the wipe below, since both the check and the call need the stored sensor and
  // slot.
  if (skTmSensorHeld()) SkWorld::sUnregisterTimer(s.mSensor);
  std::memset(&s, 0, sizeof s);
  s.mSensorSlot = -1;
}

SkTmNode* skTmFindByUser(uintptr_t userVal, SkTmNode* node) {
  // The search includes the node passed in, so to find a further match start again from the found
  // node's mNext.
  for (; node != nullptr; node = node->mNext)
    if (node->mUserVal == userVal) return node;
  return nullptr;
}

int32_t skTmGetDueSec(SkTmHandle handle, int32_t tmId) {
  SkTmPool* pool = skTmFindPool(handle);
  if (pool == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Timer Memory Pointer is Invaild");
    return -1;
  }
  if (tmId <= 0 || uint32_t(tmId) > pool->mNodeNum) return -2;
  if (!pool->mUsed[tmId]) return -3;
  // With two timers due in 5 s and 8 s, the second one answers 3, its distance from the first.
  return int32_t(pool->mNodes[tmId].mDue.tv_sec);
}
