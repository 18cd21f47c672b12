// Transactions: objects that receive messages in place of handler rows.
//
// A provider serves every message of one id on its entity.  An invoker
// receives the responses of one id from one peer entity while the session
// named in the message's param1 is live.  Sessions carry a time-out and
// are told when their connection is lost.  Providers and invokers register
// themselves when constructed; their owner removes them from the entity's
// catalog before deleting them.
#pragma once

#include <cstdint>

class CeConn;
class CeEntity;
class CeMsg;

class CeTrsSess {
 public:
  int32_t sessId;      // unique among live sessions, never 0
  int64_t createTime;  // seconds of the loop's clock
  int32_t timeOut;     // seconds the session may live; 0 never times out
  uint32_t active;     // 0 after a refused registration or a lost connection
  CeConn* conn;        // may be null
  CeEntity* entity;    // the connection's entity, null without one
  uint32_t sessVal1;
  uint32_t sessVal2;

  CeTrsSess(CeConn* conn, uint32_t sessVal1, uint32_t sessVal2, int32_t timeOut);
  // Leaves the session map.
  virtual ~CeTrsSess();
  CeTrsSess(const CeTrsSess&) = delete;
  CeTrsSess& operator=(const CeTrsSess&) = delete;

  // Base: the session is no longer active.
  virtual void notifyDisconnect(CeConn* conn, uint32_t value);
  // Base: the session deletes itself.
  virtual void notifyTimeOut();
};

class CeTrsPrv {
 public:
  uint32_t valid;  // 1 registered, 0 refused (the id already had a provider)
  uint32_t msgId;
  uint32_t prvVal[6];

  CeTrsPrv(CeEntity* entity, uint32_t msgId, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5,
           uint32_t v6);
  virtual ~CeTrsPrv();
  CeTrsPrv(const CeTrsPrv&) = delete;
  CeTrsPrv& operator=(const CeTrsPrv&) = delete;

  // Serves one message; the record is the connection's, valid for the call.
  virtual void handler(CeConn* conn, CeMsg* msg) = 0;
};

class CeTrsInv {
 public:
  uint32_t valid;
  uint32_t invVal1;
  uint32_t resMsgId;
  uint32_t invVal2;
  uint32_t invVal3;
  uint32_t peId;  // entity that sends the responses

  CeTrsInv(CeEntity* entity, uint32_t value, uint32_t resMsgId, uint32_t v2, uint32_t v3, uint32_t peId);
  virtual ~CeTrsInv();
  CeTrsInv(const CeTrsInv&) = delete;
  CeTrsInv& operator=(const CeTrsInv&) = delete;

  virtual void handler(CeConn* conn, CeMsg* msg) = 0;
};

class CeParamsReq {
 public:
  uint32_t reqVal1;
  uint32_t reqVal2;
  uint32_t reqVal3;  // 0

  CeParamsReq(uint32_t v1, uint32_t v2);
  virtual ~CeParamsReq();
};

// 1 with the session in *out when a live session has that id.
int ceTrsSessFind(int32_t sessId, CeTrsSess** out);
// The next id no live session has, never 0.
int32_t ceTrsSessNewId();
// Times out every session older than its time-out at `now` (seconds).
void NotifySessionsOfTimeOut(int64_t now);
// notifyDisconnect on every session of the connection.
void NotifySessionsOfDisconnect(CeConn* conn, uint32_t value);
