// One connection of a block's messaging entity.
//
// The choice of a connection is its kind: a Server listens; every socket it
// accepts becomes, after the 16-byte handshake, a GServer; a Client connects
// out and sends the handshake, retrying without end; a LoopBack carries the
// entity's messages to itself without a socket.  Everything runs on the
// event loop's thread through sensors and timers.
//
// Destruction: destroy() closes the socket, drops the sensors and timer,
// takes the connection off its entity's lists and reports CeDESTROYED at
// once.  The object and its buffers are freed later, at the end of the loop
// pass (ceConnDispose), so code further up the stack that still holds the
// connection - a handler that sent on it, the read handler that dispatched
// into it - keeps a valid, destroyed object.  A destroyed connection is
// never reused.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "ce/CeMsg.h"

class CeEntity;
class GenPool;
struct SkSensorRdFd;
struct SkSensorWrFd;
struct SkSensorTimer;

// Choices.
enum : uint32_t { CeServer = 0, CeGServer = 1, CeClient = 2, CeLoopBack = 3 };

// States.  CeOVER_FLOW is only ever reported, never stored.
enum : uint32_t { CeINITIALIZED = 0, CeOVER_FLOW = 1, CeCONNECTED = 2, CeLISTENING = 3, CeDESTROYED = 4 };

// IP modes.
enum : uint32_t { CE_IPV_ANY = 0, CE_IPV_6 = 1, CE_IPV_4 = 2 };

constexpr size_t CE_HOST_NAME_SIZE = 256;  // 255 characters and the terminator
constexpr size_t CE_CONN_TEXT_SIZE = 14;   // "CeINITIALIZED" and the terminator

// Timers of the connections.
constexpr uint32_t CE_CLIENT_FIRST_MS = 10;
constexpr uint32_t CE_CLIENT_INPROGRESS_MS = 500;
constexpr uint32_t CE_CLIENT_RETRY_MS = 3000;
constexpr uint32_t CE_SERVER_RETRY_MS = 3000;
constexpr uint32_t CE_AUTH_TIMEOUT_MS = 10000;
// A message that has not arrived whole this long after its first bytes
// closes its connection: a peer cannot hold the buffers for ever.
constexpr uint32_t CE_PARTIAL_MSG_MS = CE_AUTH_TIMEOUT_MS;
constexpr uint32_t CE_LOOP_START_MS = 10;
constexpr uint32_t CE_TIMER_LATE_MS = 3000;
constexpr int32_t CE_TIMER_LATE_FACTOR = 3;
// How long a listener rests when accept fails for lack of descriptors.
constexpr uint32_t CE_ACCEPT_PAUSE_MS = 100;
constexpr int CE_LISTEN_BACKLOG = 100;

// Bytes a connection reads from its socket at once; the messages that arrive
// whole in them are dispatched one per pass, from the read group.
constexpr uint32_t CE_CONN_IN_SIZE = 16384;

class CeConn {
 public:
  uint32_t remoteEntId;  // Server: its serial number
  uint32_t remoteSysId;  // 0; shown in the log line
  uint32_t choice;
  char hostName[CE_HOST_NAME_SIZE];       // Server: bound host; Client: peer; GServer: peer address text
  char localHostName[CE_HOST_NAME_SIZE];  // Client: host to bind before connecting, empty for none
  uint16_t portNum;                       // host order
  CeEntity* entity;                       // not owned
  struct sockaddr_in mLocAddr;   // IP mode 2
  struct sockaddr_in mPeerAddr;  // IP mode 2
  uint32_t mIPvMode;
  struct sockaddr_storage mLocStAddr;   // modes 0 and 1; copies in mode 2
  struct sockaddr_storage mPeerStAddr;  // modes 0 and 1; copies in mode 2
  uint32_t chgEntId;      // id a Client presents instead of its entity's; 0 none
  GenPool* OutgoingMsgs;  // messages waiting to be written; null without a queue
  CeMsg* mWriteMsg;       // null without buffers (Server)
  CeMsg* mReadMsg;
  uint32_t state;
  int32_t fd;
  uint32_t retryCount;
  uint32_t queueLen;
  uint16_t queueTtl;
  uint32_t readBuffLen;   // largest body read: at least CE_MSG_BODY_MAX
  uint32_t writeBuffLen;  // largest message written, header included
  uint32_t growSize;
  SkSensorRdFd* mSensorRdFd;
  SkSensorWrFd* mSensorWrFd;
  SkSensorTimer* mSensorTimer;
  uint32_t notify;  // 1: destruction is reported to the entity's state hook

  // Bytes read ahead of the message being assembled: [mInStart, mInEnd).
  uint8_t* mInBuf;
  uint32_t mInStart;
  uint32_t mInEnd;
  uint32_t mDisposed;  // handed to ceConnDispose

  // Since when a message has been arriving in part (0: none), and the timer
  // that closes the connection once that is older than CE_PARTIAL_MSG_MS.
  int64_t mPartialSinceMs;
  SkSensorTimer* mPartialTimer;
  // Lines that a block writes at most once per connection, one bit each, of
  // the block's choosing; 0 for a new connection.
  uint32_t mOnceLogged;
  // The write record holds output of the running pass that has not been
  // offered to the socket yet (it goes when the pass is over).
  uint8_t mGathering;
  // Bytes at the start of the write record that end a message begun
  // earlier (a direct write the socket took in part); whole messages follow.
  uint32_t mRecordLead;

  CeConn(CeEntity* entity, uint32_t remoteEntId, const char* hostName, uint16_t portNum, uint32_t choice,
         uint32_t queueLen, uint16_t queueTtl, uint32_t buffLen, uint32_t growSize, uint32_t chgEntId,
         uint32_t ipvMode);
  ~CeConn();
  CeConn(const CeConn&) = delete;
  CeConn& operator=(const CeConn&) = delete;

  // Fills the record.  Every field gets a safe default first, so a record
  // whose host cannot be resolved can still be destroyed.
  void init(CeEntity* entity, uint32_t remoteEntId, const char* hostName, uint16_t portNum, uint32_t choice,
            uint32_t queueLen, uint16_t queueTtl, uint32_t buffLen, uint32_t growSize, uint32_t chgEntId,
            uint32_t ipvMode);

  // Client: resolves the addresses and arms the connect timer.
  int clientEstablish();
  // Client: writes the handshake on the connected socket.
  int sendAuth();
  // Registers the read and write sensors and enters CeCONNECTED (reported).
  void makeConnected();

  // Server: listens at once, or from a timer every 3 s.
  int serverEstablish();
  int serverEstablishRetry();

  // LoopBack: arms the start timer; the connection is connected 10 ms later.
  int establishLoop();
  // Replaces the start timer by the delivery timer and reports CeCONNECTED.
  void setSensorTimer();

  // Sends a message: 1 accepted (written, or kept to be written), 0 refused
  // or lost with the connection.  TCP connections convert header words 0 to
  // 5 of the caller's buffer to network order; a LoopBack leaves them.
  int send(CeMsgBuf* msg);
  // The same for a header whose body lies elsewhere (body may be null when
  // bodyLen is 0).
  int sendBody(CeMsgHead* head, const void* body);
  // The LoopBack part of the two.
  int mSend(CeMsgBuf* msg);
  int mSendBody(const CeMsgHead* head, const void* body);

  // Tears the connection down (see above); a second call only logs.
  void destroy();
  // Releases the sensors and the socket.
  void closeFds();

  // Address texts in the address function's process-wide buffer.
  const char* getLocAddrStr();
  const char* getPeerAddrStr();

  // Logs what send() accepted that goes with the connection unwritten.
  void reportUnsent();
  // Hands a state to the entity's hook (or its log line).
  void reportState(uint32_t newState);

  // Whether the queue and the message buffers the record needs exist.
  bool buffersReady() const;

  // Internals of the handlers, public for the handler functions.
  void handleRead();
  void handleWrite();
  void handleLoopDelivery();
  void handleConnectTimer();
  int writePending();
  // Messages of the write record not yet written whole.
  uint32_t unwrittenInRecord() const;
  // Writes what the running pass gathered; 1 while the connection lives.
  int flushGathered();
  // Forgets what the running pass gathered without writing it (a child
  // forked in the pass).
  void dropGathered();

 private:
  int gather(const CeMsgHead* head, const void* body, uint32_t len);
  int sendTcp(CeMsgHead* head, const void* body, uint32_t len);
  int queueMessage(const CeMsgHead* head, const void* body, uint32_t len);
  int writeDirect(const CeMsgHead* head, const void* body, uint32_t len);
  int dropAfterWriteError(int err);
  int appendToWriteRecord(const CeMsgHead* head, const void* body, uint32_t len);
  int refillWriteRecord();
  int dispatchRead();
  int readBuffered(ssize_t* got, uint32_t* room);
  void readFailed(int rc);
  int parseBuffered(int* dispatched);
  int frontBodyLen(uint32_t* bodyLen);
  bool inputPending() const;
  void markInputPending();
  bool partialPending() const;
  void notePartial();
  int openClientSocket();
  void connectOnce();
  // Client: closes the socket and connects again after CE_CLIENT_RETRY_MS.
  void retryLater();
  int resolveClientAddrs();
  void freeBuffers();
};

// Destroys the connection when it is not yet destroyed and frees it at the
// end of the loop pass.  Null is ignored.
void ceConnDispose(CeConn* conn);
// Frees every disposed connection now.  Only for points where no handler of
// a connection can be on the stack (start-up, shut-down, tests).
void ceConnReapNow();

// The connection's log line (DEB1; category CE with detail, else APP) and,
// with queue, the line of its outgoing queue.
void ceConnPrint(CeConn* conn, int detail, int queue);

// The length of a socket address of that family, for bind and connect.
socklen_t ceSockAddrLen(int family);

// State and choice texts into a buffer of at least CE_CONN_TEXT_SIZE bytes;
// "Unknown" for other values.  Return the buffer.
char* ceConnStateStr(uint32_t state, char* buf);
char* ceConnChoiceStr(uint32_t choice, char* buf);

// Handlers registered with the event world; each receives its sensor or
// timer, whose user pointer is the connection (or the pending accepted
// socket).
void ceConnEstablishClient(SkSensorTimer* timer);
void ceConnHandleRdFd(SkSensorRdFd* sensor);
void ceConnHandleWrFd(SkSensorWrFd* sensor);
void ceConnEstablishLoop(SkSensorTimer* timer);
void ceConnHandleLoopRdFn(SkSensorTimer* timer);
void ceConnEstablishServer(SkSensorTimer* timer);
void ceConnHandleAcceptFd(SkSensorRdFd* sensor);
void ceConnHandleAuthRdFd(SkSensorRdFd* sensor);
void ceConnAuthTimeout(SkSensorTimer* timer);
void ceConnPartialTimeout(SkSensorTimer* timer);
// Closes the connection (with its log line) when its partial message is
// older than CE_PARTIAL_MSG_MS, or waits again for the rest of the time.
void ceConnPartialCheck(CeConn* conn);
