// The messaging entity of a block program: its entity and system ids, its
// connections to other blocks, and the catalogs that decide who receives a
// message arriving on any of them.
//
// One entity per program, created at start-up and kept for the life of the
// process.  It owns its client, accepted and loop-back connections
// (connList), its listening connections, the accepted sockets that still
// wait for their handshake, and its catalogs; the handler table and the
// transaction objects stay their owners'.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "ce/CeAuth.h"
#include "ce/CeConn.h"
#include "ce/CeMsg.h"
#include "gen/GenArray.h"
#include "gen/GenHashMap.h"
#include "gen/GenList.h"
#include "ce/CeAuthParty.h"
#include "ce/CeAuthThrottle.h"
#include "ulog/ULogLimit.h"

class CeEntity;
class CeTrsPrv;
class CeTrsInv;

using CeMsgHandlerFn = void (*)(CeMsg* msg, CeEntity* entity, CeConn* conn);
using CeStateChangedFn = void (*)(CeEntity* entity, CeConn* conn, uint32_t state);
using CeUnknownMsgFn = void (*)(CeMsg* msg, CeEntity* entity, CeConn* conn);
// Whether a complete message that came over conn is handed on; 0 drops it
// before any handler, provider or invoker sees it (the gate writes its own
// line).
using CeMsgGateFn = int (*)(const CeMsg* msg, CeEntity* entity, CeConn* conn);

// One row of a block's handler table.  The table ends with a row whose
// msgName is null; that row's noCopy becomes the entity's defNoCopy.  The
// catalog keeps pointers to the rows, so the table lives as long as the
// entity.  With noCopy set a handler works on the connection's read record,
// valid for the call; without it the handler gets a copy and deletes it.
struct CeMsgHandler {
  const char* msgName;
  uint32_t msgId;
  uint32_t noCopy;
  CeMsgHandlerFn handler;
};

// An accepted socket that has not yet delivered its handshake.  Kept in the
// entity's slot array, whose slots never move, so its sensor and timer hold
// its address.
struct CeAuthConn {
  int32_t fd;
  CeEntity* entity;
  struct sockaddr_in mLocAddr;
  struct sockaddr_in mPeerAddr;
  uint32_t mIPvMode;
  struct sockaddr_storage mLocStAddr;
  struct sockaddr_storage mPeerStAddr;
  SkSensorRdFd* mSensorRdFd;
  SkSensorTimer* mSensorTimer;
  uint8_t authBuf[CE_AUTH_LEN];
  int32_t missing;  // handshake bytes still to read
  CeConn* listener;  // the listening connection that accepted it
  uint64_t acceptSeq;  // order of acceptance within the entity: the oldest is closed first
  char party[CE_AUTH_PARTY_SIZE];  // who stands behind it (CeAuthParty.h)
  uint8_t held;  // its handshake is read and waits for its party's turn to be checked

  // Unregisters the sensor and timer and frees the slot.
  void release();
  // Closes the socket abortively and releases the record.
  void close();
};

// A refused handshake: one MIN line with the peer's address and the reason
// (and the presented entity id when one was read, 0 for none), at most
// once per party and reason a minute; the repeats are counted and the
// count goes out with the next line.  Never an access code.
void ceAuthRefused(CeAuthConn* ac, uint32_t entId, const char* reason);
// Writes the counts of repeats held back whose minute is over.
void ceAuthRefusalSweep(CeEntity* entity);

// Messages a peer can repeat without end.  ceMsgNoteOnce: 1 when the line
// of this kind, sender and message id is to be written now (tail, when
// given, gets the count of repeats held back since its last line, or
// nothing, or that it was counted with other senders of its kind), 0 when
// this one is only counted; one line a key an hour.  The first line of a
// kind is written however many other keys are in the table.
int ceMsgNoteOnce(const char* kind, uint32_t sender, uint32_t msgId, char* tail, size_t tailCap);
// A line about an accepted socket, a connection or a message that a peer
// or a local user can repeat, at any level: 1 when the level is on and the
// line of this kind, party (who, may be empty) and sender is to be written
// now (ceMsgNoteOnce, tail as there), 0 otherwise.
int ceLineOnce(uint32_t lev, uint32_t cat, const char* kind, const char* who, uint32_t sender, char* tail,
               size_t tailCap);
// Writes the counts of the keys whose hour is over and forgets those keys;
// 1 while other counts are still held back.
int ceMsgNoteSweep();
// 1 once when a repeat was counted since the last call.
int ceMsgNoteTakeCounted();
// Forgets every key, as a fresh process would (a test's fresh start).
void ceMsgNoteReset();
// The loop's sweep of held line counts: while ceMsgNote holds counts back,
// a timer of the event world calls ceMsgNoteSweep every CE_NOTE_SWEEP_MS,
// so a count goes out within that time of its period's end even when its
// key never comes again; with nothing held the loop's wait is not cut.  An
// entity's construction hooks it to the world's pass end, where a count
// made in the pass arms the timer.
constexpr uint32_t CE_NOTE_SWEEP_MS = 30000;
void ceNoteSweepStart();
// A message that only `sender` may send, from another peer: one MIN line
// per peer and message id, then counted.  The caller drops the message.
void ceMsgSenderRefused(const CeConn* conn, uint32_t msgId, const char* msgName, const char* sender);

// Entity parameters of the programs.
constexpr uint32_t CE_ENTITY_QUEUE_LEN = 128000;
constexpr uint16_t CE_ENTITY_QUEUE_TTL = 3;
constexpr uint32_t CE_ENTITY_GROW_BLOCK = 2048;
constexpr uint32_t CE_ENTITY_GROW_SUPERVISOR = 0;
constexpr uint32_t CE_AUTH_CONNS_INIT = 30;
constexpr uint32_t CE_AUTH_CONNS_GROW = 10;
// Refused handshakes: one line per party and reason in this period.
constexpr int64_t CE_AUTH_REFUSAL_PERIOD_SEC = 60;
constexpr size_t CE_AUTH_REFUSAL_KEYS = 256;
// Sockets still owing their handshake or waiting for its check: at most
// this many per party, and per listener.  A party's oldest makes room for
// its new one; when the listener is full, the oldest of the party holding
// the most gives way, so no party can push out the sockets of another that
// holds fewer.
constexpr uint32_t CE_AUTH_PENDING_PER_LISTENER = 64;
constexpr uint32_t CE_AUTH_PENDING_PER_PARTY = 8;
// Accepted sockets (pending or connected) of an entity: past this many an
// accepted socket is closed at once, leaving the rest of the select set's
// 1024 descriptors to the block's own files, clients and listeners.
constexpr uint32_t CE_ACCEPTED_MAX = 256;

class CeEntity {
 public:
  using ConnList = GenList<CeConn*>;
  using AuthConns = GenArray<CeAuthConn>;
  using PrvCatalog = GenHashMap<uint32_t, CeTrsPrv*>;
  using InvMap = GenHashMap<uint32_t, CeTrsInv*>;
  using InvCatalog = GenHashMap<uint32_t, InvMap*>;
  using MsgCatalog = GenHashMap<uint32_t, const CeMsgHandler*>;

  uint32_t entId;
  uint32_t accessCode;  // scratch of the client handshake; never logged
  uint32_t sysId;
  ConnList* connList;  // client, accepted and loop-back connections
  AuthConns* authConns;
  ULogLimit* authRefusals;  // the lines of refused handshakes
  CeAuthThrottle* authThrottle;  // the waits of parties that failed handshakes
  CeKnownPeerFn authKnownPeer;   // whether a remote address is a configured peer; null: none is
  void* authKnownPeerUser;
  uint64_t authSeq;         // the last acceptSeq given
  PrvCatalog* CeTrsPrvCatalog;
  InvCatalog* CeTrsInvCatalog;
  MsgCatalog* CeMsgCatalog;
  CeStateChangedFn stateChangedFn;
  CeUnknownMsgFn unknownMsgFn;
  CeMsgGateFn msgGateFn;  // null: every message is handed on
  uint32_t defNoCopy;
  uint32_t queueLen;
  uint16_t queueTtl;
  uint32_t buffLen;
  uint32_t growSize;
  ConnList* serverList;  // listening connections, never searched by findConn
  uint32_t mDestroying;  // set by the destructor: no new connection is made

  CeEntity(uint32_t entId, uint32_t sysId, uint32_t queueLen, uint16_t queueTtl, uint32_t buffLen,
           uint32_t growSize);
  // Destroys every connection (each reports as its destruction does), closes
  // the sockets still waiting for a handshake and releases the catalogs.
  ~CeEntity();
  CeEntity(const CeEntity&) = delete;
  CeEntity& operator=(const CeEntity&) = delete;

  // A listening connection on hName:portNum (port 0: the system picks one
  // and the connection records it), or null.  isRetry keeps trying every 3 s
  // from a timer instead of failing.
  CeConn* serverInitialize(const char* hName, uint16_t portNum, int isRetry, uint32_t ipvMode);
  // A Client connection that connects from a timer and retries without end
  // (the LoopBack for the own entity id), or null.  localHostName may be null.
  // Refused while an own connection of that id exists (findOwnConn); an
  // accepted one of the id does not keep the entity from dialling.
  CeConn* requestConnection(uint32_t remoteEntId, const char* hostName, uint16_t portNum, const char* localHostName,
                            uint32_t chgEntId, uint32_t loopQueueLen, uint32_t ipvMode);
  CeConn* requestLoopConn(uint32_t loopQueueLen, uint32_t ipvMode);
  // Destroys a connection without telling the state hook.
  void requestDisConn(CeConn* conn);

  // The first connection of connList with the remote entity id (and system id).
  CeConn* findConn(uint32_t remoteEntId);
  CeConn* findConn(uint32_t remoteEntId, uint32_t remoteSysId);
  // The connection this entity opened to that id itself (its Client, or
  // its LoopBack for the own id), or null.  Anyone who has the access code
  // can be accepted under any id, and findConn finds the newest: what the
  // entity must be sure to reach, or to hear from, it looks up here.
  CeConn* findOwnConn(uint32_t remoteEntId);

  // Fills the message catalog; a duplicate id ends the process with status 1.
  int registerMsgHandler(const CeMsgHandler* table);
  // Without the rows of msgId (and of 0x0105001a); 0 on a duplicate.
  int registerMsgHandlerExcept(uint32_t msgId, const CeMsgHandler* table);
  // Only the rows of msgId (and of 0x0105001a); 0 on a duplicate.
  int registerMsgHandlerOnly(uint32_t msgId, const CeMsgHandler* table);

  int CeTrsPrvCatalogInsert(uint32_t msgId, CeTrsPrv* prv);
  void CeTrsPrvCatalogRemove(uint32_t msgId);
  int CeTrsInvCatalogInsert(uint32_t resMsgId, uint32_t peId, CeTrsInv* inv);
  void CeTrsInvCatalogRemove(uint32_t resMsgId, uint32_t peId);

  // The log line of a connection in a state (state 1: the overflow counter).
  void printConn(CeConn* conn, uint32_t state);
  void printConns();

  // Internals shared with the connections.
  void connUnlink(CeConn* conn);
  // The connected connection with that remote id, or null.
  CeConn* findConnected(uint32_t remoteEntId);

 private:
  int registerRows(const CeMsgHandler* table, int mode, uint32_t msgId);
};

// Copy rules of registerRows.
constexpr int CE_REG_ALL = 0;
constexpr int CE_REG_EXCEPT = 1;
constexpr int CE_REG_ONLY = 2;
// The id that the Except and Only forms always leave out or take.
constexpr uint32_t CE_REG_SPECIAL_ID = 0x0105001a;
