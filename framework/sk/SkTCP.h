// The framed TCP transport of the event world: its entity, connection and
// message-buffer records, and the small helpers every close path and trace
// line of the transport uses (record reset, abortive close, texts, grow
// notices, the process-wide entity list).
//
// A connection record lives inside its entity's slot array (slots never
// move), so its address stays valid while the entity exists; after its
// release the same record is handed to the next connection.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "gen/GenArray.h"
#include "gen/GenList.h"
#include "gen/GenUId.h"

class GenPool;
class SkPTmEntity;
class SkTCPEntity;
struct SkTCPConn;
struct SkTCPMsg;
struct SkTCPStServer;
struct SkTCPStIdInfo;
struct SkSensorRdFd;
struct SkSensorWrFd;
struct SkSensorStFd;
struct SkSensorTimer;

// Roles of a connection (mChoice).
enum : int32_t {
  SK_TCP_CHOICE_SERVER = 1,   // listening
  SK_TCP_CHOICE_GCLIENT = 2,  // accepted from a listening connection
  SK_TCP_CHOICE_CLIENT = 3,   // opened by the entity
};

// States of a connection (mState) and the events reported to the owner.
// 8 is the quota-reached state of a status-id server's port; it has no name.
enum : int32_t {
  skTCPStateINIT = 0,
  skTCPStateCONNECTED = 1,
  skTCPStateLISTEN = 2,
  skTCPStateCLOSE = 3,
  skTCPStateABORT = 4,
  skTCPStateCANCEL = 5,
  skTCPStateOVERFLOW = 6,
  skTCPStateFDMAX = 7,
  skTCPStateBADDATA = 9,
};

// Framing types (mType).
enum : uint32_t {
  SK_TCP_TYPE_TPKT = 0,   // 4-byte header of RFC 1006 form
  SK_TCP_TYPE_RAW = 1,    // no header
  SK_TCP_TYPE_OWNER = 2,  // owner's fixed header, body length by call-back
};

// IP modes (mIPvMode).
enum : int32_t {
  SK_TCP_IPV_ANY = 0,
  SK_TCP_IPV_6 = 1,
  SK_TCP_IPV_4 = 2,
};

constexpr size_t SK_TCP_HOST_SIZE = 256;
constexpr size_t SK_TCP_SERVICE_SIZE = 18;
constexpr size_t SK_TCP_CHOICE_TEXT_SIZE = 8;
constexpr size_t SK_TCP_STATE_TEXT_SIZE = 20;
constexpr size_t SK_TCP_PRINT_SIZE = 256;

using SkTCPReadFn = void (*)(SkTCPEntity* entity, SkTCPConn* conn, SkTCPMsg* msg);
using SkTCPEventFn = void (*)(SkTCPEntity* entity, SkTCPConn* conn, int32_t state);
using SkTCPBodyLenFn = int32_t (*)(const void* head);
using SkTCPGrowFn = void (*)(SkTCPEntity* entity, SkTCPConn* conn, uint32_t oldSize);
// The sensor call-backs the entity installs for its connections.
using SkTCPRdSensorFn = void (*)(SkSensorRdFd* sensor);
using SkTCPWrSensorFn = void (*)(SkSensorWrFd* sensor);
using SkTCPStSensorFn = void (*)(SkSensorStFd* sensor);

// One connection: client, listening server or accepted peer.  A plain value
// (the slot array stores it as a byte copy).  The owner's words are pointer
// sized so that an owner may keep an address in them.
struct SkTCPConn {
  SkTCPEntity* mEntity;  // null once the connection is cleaned
  int32_t mFd;           // -1 for none
  char mHost[SK_TCP_HOST_SIZE];       // peer (client) or host to bind (server)
  char mLocalHost[SK_TCP_HOST_SIZE];  // local host a client binds to; empty: none
  uint16_t mPort;                     // host order
  char mService[SK_TCP_SERVICE_SIZE];  // mPort in decimal, for name resolution
  struct addrinfo mHints;
  uint8_t mPri;  // event-loop priority of the sensors, 0 or 1
  int32_t mRetryNum;
  int32_t mRetryTout;             // ms between retries after a failure
  int32_t mInprogressRetryTout;   // ms
  uint32_t mInprogressRetryCount;
  uint32_t mInprogressCount;
  int32_t mConnectRc;
  int32_t mArrId;   // slot in the entity's mConnArray
  int32_t mChoice;  // SK_TCP_CHOICE_*
  int32_t mState;   // skTCPState*
  struct sockaddr_in mLocAddr;  // IPv4 mode
  struct sockaddr_in mPeerAddr;
  int32_t mIPvMode;  // SK_TCP_IPV_*
  struct sockaddr_storage mLocStAddr;  // any family; copies of the IPv4 records in IPv4 mode
  struct sockaddr_storage mPeerStAddr;
  uintptr_t mUserWord1;
  uintptr_t mUserWord2;
  SkTCPStIdInfo* mStIdInfo;
  int32_t mStEnable;
  int32_t mSoftClose;
  int32_t mSoftTmID;  // running soft-close timer, 0 for none
  int32_t mShutPending;  // soft close: the write side shuts once the queue is out
  SkSensorRdFd* mSensorRdFd;
  SkSensorWrFd* mSensorWrFd;
  SkSensorTimer* mSensorTimer;
  SkSensorStFd* mSensorStFd;
  SkTCPMsg* mMsg;  // the slot's buffers while in use

  // Every field zero, then state INIT, no descriptor and hints for a
  // passive stream look-up of any family.
  void mInit();
  // "choice(%s) state(%s) local(%s) peer(%s) fd(%d) aidx(%d)" from the IPv4
  // records, in a process-wide buffer.
  const char* mPrint() const;
  // Detailed text of the local / peer address (IPv4 records in IPv4 mode,
  // else the general records), in the address-text function's buffer.
  const char* mLocalStr() const;
  const char* mPeerStr() const;

  // Sends a copy of the bytes at once or keeps them for writing (unfinished
  // write, then the queue); 1, or 0 when refused.  A message that has to be
  // queued and does not fit the queue's 16-bit length is refused with the
  // overflow event, never cut.
  int mSend(const void* data, uint32_t len);
  // buf holds 4 free bytes, then the body: writes the 4-byte header of
  // RFC 1006 form into them and sends header and body.
  int mSendWithHead(void* buf, uint16_t bodyLen);

  // Close paths: mClean chooses a soft or a hard close; mClose closes the
  // socket abortively and cleans; mCleanHard releases everything but the
  // socket.
  void mClean();
  void mCleanSoft();
  void mClose();
  void mCleanHard();

  // Client establishment: the first attempt (IPv4 mode; other modes) and
  // one step of the IPv4 mode with the retry timer.  1 go on, 0 give up.
  int mConnect(int32_t* firstInterval);
  int mConnectSt(int32_t* firstInterval);
  int mEstablish(SkSensorTimer* timer);
  // Server sockets: open, bind and listen (IPv4 mode; other modes), or only
  // open and bind (status-id servers).
  int mListen();
  int mListenSt();
  int mOpenServerSocket();
  int mOpenSocket();
};

// The message buffers of one slot, reused by every connection of the slot.
struct SkTCPMsg {
  uint32_t mHeadLen;
  uint32_t mReadBuffSize;
  uint32_t mWriteBuffSize;
  char* mHead;  // header of the message being read: always mReadBuff
  char* mReadBuff;
  uint32_t mReadLen;
  uint8_t mReading;
  uint8_t mWritePending;
  uint16_t mReadHeadRestLen;
  int32_t mReadBodyLen;
  int32_t mReadRestLen;
  uint32_t mWriteRestLen;
  uint32_t mWriteLen;
  char* mWriteBuff;
  GenPool* mOutgoingMsg;  // queue of outgoing messages; its owner pointer is the connection
  int mIsValid;           // every buffer was made
  // Framed types: what the last read took off the socket behind the frame
  // being handed out, bytes [mInStart, mInEnd) of mInBuf (SK_TCP_IN_SIZE
  // bytes, made at the connection's first read).  When mInStart is set, the
  // header at the front is already in mReadBuff (mReadHeadRestLen 0) and
  // the body follows it.
  char* mInBuf;
  uint32_t mInSize;
  uint32_t mInStart;
  uint32_t mInEnd;
  // The connection wrote at once in the running loop pass: mWriteBuff holds
  // the mWriteLen bytes sent after that, not yet offered to the socket
  // (they go when the pass is over).
  uint8_t mGathering;

  SkTCPMsg(uint32_t headLen, uint32_t readSize, uint32_t queueSize, uint16_t ttl, uint32_t queueGrow);
  ~SkTCPMsg();
  SkTCPMsg(const SkTCPMsg&) = delete;
  SkTCPMsg& operator=(const SkTCPMsg&) = delete;
  // Idle phases, empty queue, zeroed buffers; sizes and buffers stay.
  void mReset();
};

// Input a framed connection reads ahead with one call, and output one pass
// may gather for a connection before it writes it with one call.
constexpr uint32_t SK_TCP_IN_SIZE = 65536;
constexpr uint32_t SK_TCP_GATHER_SIZE = 65536;

using SkTCPConnArray = GenArray<SkTCPConn>;

// One status-id server: a range of ports with an id table; stored by value
// in the entity's mStConnsArray, whose stored record owns the id table.
struct SkTCPStIdValue {
  int32_t mUnused;
};
using SkTCPStIdUID = GenUId<SkTCPStIdValue>;

struct SkTCPStIdInfo {
  uint16_t mQuota;     // connections accepted per activation
  uint16_t mAccepted;  // since the activation
  SkTCPConn* mConn;    // the port's server connection, in mConnArray
  int32_t mId;
  int32_t mKeepListening;  // 0: the socket is re-made when the quota is reached
  SkTCPStIdUID* mTable;
};

struct SkTCPStServer {
  SkTCPEntity* mEntity;
  int32_t mArrId;
  int32_t mServerCount;
  SkTCPStIdUID* mTable;
};

// The stored record releases its id table (and the connection slots of the
// ids in use) when the array is destroyed.
struct SkTCPStServerElem {
  static void construct(SkTCPStServer* slot);
  static void destroy(SkTCPStServer* slot);
};
using SkTCPStServerArray = GenArray<SkTCPStServer, SkTCPStServerElem>;
void skTCPStServerRelease(SkTCPStServer* server);

// The transport's owner object: framing, connection slots and the owner's
// call-backs.
class SkTCPEntity {
 public:
  uint32_t mType = SK_TCP_TYPE_TPKT;
  SkTCPReadFn mHandleRead = nullptr;
  SkTCPEventFn mEventFn = nullptr;
  uintptr_t mUserWord = 0;
  SkTCPConnArray* mConnArray = nullptr;
  SkTCPStServerArray* mStConnsArray = nullptr;
  SkTCPRdSensorFn mAcceptFn = nullptr;
  SkTCPRdSensorFn mReadFn = nullptr;
  SkTCPWrSensorFn mWriteFn = nullptr;
  SkTCPStSensorFn mStAcceptFn = nullptr;
  uint32_t mReadBuffSize = 0;
  uint32_t mQueueSize = 0;
  uint16_t mQueueTtl = 0;
  uint32_t mQueueGrow = 0;
  uint32_t mMaxBodyLen = 0;
  uint32_t mHeadLen = 0;
  SkTCPBodyLenFn mBodyLenFn = nullptr;
  SkPTmEntity* mPTm = nullptr;
  int32_t mSoftTicks = 0;
  SkTCPGrowFn mGrowFn = nullptr;
  // Set by the full constructor: the destructor then frees the arrays and
  // the slots' buffers and leaves the entity list.
  int mOwnsArrays = 0;
  // Set by mSetBuffersOnDemand: a slot's buffers are made when a
  // connection takes the slot and freed when it leaves it.
  int mBuffersOnDemand = 0;

  // A bare record (no slots, not listed), for tests of the helpers.
  SkTCPEntity() = default;
  SkTCPEntity(uint32_t type, SkTCPReadFn handleRead, SkTCPEventFn eventFn, uintptr_t userWord, uint32_t slots,
              uint32_t slotGrow, uint32_t readBuffSize, uint32_t queueSize, uint16_t queueTtl, SkTCPBodyLenFn bodyLenFn,
              uint32_t headLen, uint32_t queueGrow, uint32_t stConns, uint32_t maxBodyLen, SkPTmEntity* ptm,
              SkTCPGrowFn growFn);
  // Closes no connection: the owner closes them before.
  ~SkTCPEntity();
  SkTCPEntity(const SkTCPEntity&) = delete;
  SkTCPEntity& operator=(const SkTCPEntity&) = delete;

  // A client connection, established from a retry timer of the loop: the
  // owner hears event 1 (connected) or 5 (given up).  Timeouts in 10 ms.
  SkTCPConn* mRequestConnection(const char* host, uint16_t port, const char* localHost, uint8_t pri,
                                uintptr_t userWord, int32_t retryNum, uint32_t retryTout, uint32_t inprogressTout,
                                uint16_t localPort, int32_t softClose, int32_t ipvMode);
  // A listening connection: at once (event 2 during the call) or, with the
  // retry flag, from a timer every 2000 ms until it listens.
  SkTCPConn* mRequestServer(const char* host, uint16_t port, uint8_t pri, uintptr_t userWord, int32_t retry,
                            int32_t softClose, int32_t ipvMode);
  // Status-id servers.
  SkTCPStServer* mRequestStServer(const char* host, uint16_t firstPort, uint16_t lastPort, uint8_t pri,
                                  uintptr_t userWord1, int32_t retry, int32_t startEnabled, int32_t softClose,
                                  int32_t ipvMode);
  SkTCPConn* mRequestActiveServerConn(uint16_t quota, int32_t keepListening);
  SkTCPConn* mRequestActiveServerConn(SkTCPStServer* server, uint16_t quota, int32_t keepListening);

  // Stores the state, reports it (unless a soft close is in progress) and
  // cleans the connection.
  void mCloseConn(SkTCPConn* conn, int32_t state);
  // Makes a connected socket a working connection: sensors, state 1, event 1.
  void mRegisterConn(SkTCPConn* conn);
  // Takes the lowest free slot for a copy of rec, with the slot's buffers
  // reset and attached; null when there is none.
  SkTCPConn* mTakeSlot(const SkTCPConn* rec);

  // Logs every used slot at MIN (APP).
  void mPrintConns() const;
  // For a listener that outsiders can fill with idle connections: the
  // buffers of a slot live only while a connection holds it, so memory
  // returns once they are gone.  Frees the buffers of the free slots.
  void mSetBuffersOnDemand();
};

// Closes a connection on the owner's request (softly when asked and
// possible); no event.
void skTCPCloseConn(SkTCPEntity* entity, SkTCPConn* conn);

// Sensor and timer call-backs the transport registers.
void skTCPHandleAcceptFn(SkSensorRdFd* sensor);
void skTCPHandleRdFdFn(SkSensorRdFd* sensor);
void skTCPHandleWrFdFn(SkSensorWrFd* sensor);
void skTCPHandleStAcceptFn(SkSensorStFd* sensor);
void skTCPEstablishClientRetry(SkSensorTimer* timer);
int skTCPEstablishClient(SkTCPConn* conn, SkSensorTimer* timer);
int skTCPInitializeServerConnFn(SkTCPConn* conn);
void skTCPInitializeServerRetryFn(SkSensorTimer* timer);
void skTCPConnElemInitFn(SkTCPConnArray::Ele* ele, void* entity);

// Status-id server steps.
SkTCPStIdInfo* skTCPGetAvailStID(SkTCPStServerArray* array);
SkTCPStIdInfo* skTCPGetAvailPerStID(SkTCPStServer* server);
SkTCPConn* skTCPActivateServerConn(SkTCPEntity* entity, SkTCPStIdInfo* info, uint16_t quota, int32_t keepListening);
int skTCPInitializeStServerConnFn(SkTCPStIdInfo* info);
int skTCPRemakeSvConn(SkTCPStIdInfo* info);

// The in-progress back-off of client establishment, ms by retry number.
constexpr int SK_TCP_INPROGRESS_STEPS = 19;
extern const uint32_t skTCPInprogressBackoff[SK_TCP_INPROGRESS_STEPS];
// Pause of a listening socket after accept ran out of descriptors or memory.
constexpr uint32_t SK_TCP_ACCEPT_PAUSE_MS = 100;

// Set to 7 by the status accept handler when accept fails; printed by
// skTCPMakeClose.
extern int32_t skTCPLastState;

// Abortive close: linger on with time 0, then close, so the peer gets a reset
// and unsent data is dropped.  A negative fd only writes the trace line.
void skTCPMakeClose(int fd);

// The role and state texts ("Unknown" for values without one) copied into
// the caller's buffer of SK_TCP_CHOICE_TEXT_SIZE / SK_TCP_STATE_TEXT_SIZE
// bytes; returns the buffer (the text itself when the buffer is null).
const char* skTCPChoiceStr(int32_t choice, char* buf);
const char* skTCPStateStr(int32_t state, char* buf);

// Grow notices: of an entity's slot array (the array's user value is the
// entity) and of a connection's outgoing queue (the pool's owner pointer is
// the connection; the entity's mGrowFn, when set, replaces the log line).
void skTCPConnArrayGrowNotifyFn(SkTCPConnArray* array, uint32_t oldSize);
void skTCPOutgoingMsgGrowNotifyFn(GenPool* pool, uint32_t oldSize);

// The process-wide list of entities: created by the first add and never
// freed; delete removes every entry equal to the entity.
extern GenList<SkTCPEntity*>* skTCPEntityList;
void skTCPEntityListAdd(SkTCPEntity* entity);
void skTCPEntityListDel(SkTCPEntity* entity);
