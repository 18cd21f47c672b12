// Helpers of the TCP transport: record reset, abortive close, texts, grow
// notices and the process-wide entity list.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gen/GenPool.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "ulog/ULog.h"

// skTCPMakeClose puts this value in its log line, so the state shown there is the one last stored
// here, not one looked up from the descriptor.
int32_t skTCPLastState = 0;
GenList<SkTCPEntity*>* skTCPEntityList = nullptr;

namespace {

// Shared by all mPrint calls: a returned text lasts only until the next call on any connection, so
// copy it if it must live longer.
char printBuf[SK_TCP_PRINT_SIZE];

const char* choiceText(int32_t choice) {
  switch (choice) {
    case SK_TCP_CHOICE_SERVER:
      return "Server";
    case SK_TCP_CHOICE_GCLIENT:
      return "GClient";
    case SK_TCP_CHOICE_CLIENT:
      return "Client";
  }
  return "Unknown";
}

const char* stateText(int32_t state) {
  // The position in this table is the state's number, so the order must follow the values of the
  // state constants. The null holds place 8 and keeps the last text at 9; stateText answers
  // "Unknown" for 8 as for numbers outside 0 to 9.
  static const char* const texts[] = {
      "skTCPStateINIT",  "skTCPStateCONNECTED", "skTCPStateLISTEN", "skTCPStateCLOSE",   "skTCPStateABORT",
      "skTCPStateCANCEL", "skTCPStateOVERFLOW", "skTCPStateFDMAX",  nullptr,             "skTCPStateBADDATA",
  };
  constexpr int32_t count = sizeof texts / sizeof texts[0];
  if (state < 0 || state >= count || texts[state] == nullptr) return "Unknown";
  return texts[state];
}

const char* copyText(const char* text, char* buf, size_t cap) {
  // Without a buffer the caller gets the constant text itself; with one, snprintf cuts the text to
  // cap bytes, terminator included.
  if (buf == nullptr) return text;
  snprintf(buf, cap, "%s", text);
  return buf;
}

}  // namespace

void SkTCPConn::mInit() {
  // Wipes the object without closing or freeing anything, so a descriptor or pointer still held
  // here would be lost; release those first.
  memset(static_cast<void*>(this), 0, sizeof *this);
  mState = skTCPStateINIT;
  // Zero is a valid descriptor, so an unopened connection needs -1, which skTCPMakeClose ignores.
  mFd = -1;
  mHints.ai_flags = AI_PASSIVE;
  mHints.ai_family = AF_UNSPEC;
  mHints.ai_socktype = SOCK_STREAM;
}

const char* SkTCPConn::mPrint() const {
  char choice[SK_TCP_CHOICE_TEXT_SIZE], state[SK_TCP_STATE_TEXT_SIZE];
  char local[SK_UTIL_ADDR_TEXT_SIZE], peer[SK_UTIL_ADDR_TEXT_SIZE];
  snprintf(printBuf, sizeof printBuf, "choice(%s) state(%s) local(%s) peer(%s) fd(%d) aidx(%d)",
           skTCPChoiceStr(mChoice, choice), skTCPStateStr(mState, state), skUtilInAddrToStr(&mLocAddr, 0, local),
           skUtilInAddrToStr(&mPeerAddr, 0, peer), mFd, mArrId);
  return printBuf;
}

const char* SkTCPConn::mLocalStr() const {
  if (mIPvMode == SK_TCP_IPV_4) return skUtilInAddrToStr(&mLocAddr, 1, nullptr);
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&mLocStAddr), 1, nullptr);
}

const char* SkTCPConn::mPeerStr() const {
  if (mIPvMode == SK_TCP_IPV_4) return skUtilInAddrToStr(&mPeerAddr, 1, nullptr);
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&mPeerStAddr), 1, nullptr);
}

void SkTCPEntity::mPrintConns() const {
  if (mConnArray == nullptr) return;
  for (uint32_t i = 0; i < mConnArray->mHighWaterId; ++i) {
    const SkTCPConnArray::Ele* ele = mConnArray->mArray[i];
    // Slots below the high-water mark may have been given back, and their values are not to be
    // read.
    if (!ele->mUsed) continue;
    const SkTCPConn& c = ele->mValue;
    char state[SK_TCP_STATE_TEXT_SIZE], choice[SK_TCP_CHOICE_TEXT_SIZE], peer[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_MIN, ULOG_CAT_APP, "state(%s),choice(%s),conn(%lx),H(%s),P(%d),Peer(%s),fd(%d)",
         skTCPStateStr(c.mState, state), skTCPChoiceStr(c.mChoice, choice),
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&c)), c.mHost, c.mPort,
         skUtilInAddrToStr(&c.mPeerAddr, 0, peer), c.mFd);
  }
}

void skTCPMakeClose(int fd) {
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "skTCPMakeClose(%d), state(%d)", fd, skTCPLastState);
  if (fd < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and reset the
  // connection instead of ending it in the normal way. The option must therefore be set before
  // close.
  struct linger lg = {1, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  (void)close(fd);
}

const char* skTCPChoiceStr(int32_t choice, char* buf) {
  return copyText(choiceText(choice), buf, SK_TCP_CHOICE_TEXT_SIZE);
}

const char* skTCPStateStr(int32_t state, char* buf) { return copyText(stateText(state), buf, SK_TCP_STATE_TEXT_SIZE); }

void skTCPConnArrayGrowNotifyFn(SkTCPConnArray* array, uint32_t oldSize) {
  if (array == nullptr) return;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkTCP entity(%p) ConnArray Grow (%d) =>(%d)", array->mUserVal,
       static_cast<int>(oldSize), static_cast<int>(array->mMaxEleNum));
}

void skTCPOutgoingMsgGrowNotifyFn(GenPool* pool, uint32_t oldSize) {
  if (pool == nullptr) return;
  SkTCPConn* conn = static_cast<SkTCPConn*>(pool->mOwnerPtr);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, " Unknown TCP OutgoingMsg Grow (%d) = > (%d)", static_cast<int>(oldSize),
         static_cast<int>(pool->mQueueSize));
    return;
  }
  SkTCPEntity* entity = conn->mEntity;
  // An entity with its own grow call-back takes the notice over completely; the log line below is
  // only for entities without one.
  if (entity != nullptr && entity->mGrowFn != nullptr) {
    entity->mGrowFn(entity, conn, oldSize);
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "TCP[%s] OutgoingMsg Grow (%d) => (%d)", conn->mPrint(), static_cast<int>(oldSize),
       static_cast<int>(pool->mQueueSize));
}

void skTCPEntityListAdd(SkTCPEntity* entity) {
  // The list is made at the first add, so a delete before that finds null and does nothing.
  if (skTCPEntityList == nullptr) skTCPEntityList = new GenList<SkTCPEntity*>();
  skTCPEntityList->mAppend(entity);
}

void skTCPEntityListDel(SkTCPEntity* entity) {
  if (skTCPEntityList != nullptr) skTCPEntityList->mRemove(entity);
}
