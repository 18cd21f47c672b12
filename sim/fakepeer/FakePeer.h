// The fake peer: one program that plays the DSP block EYOSK, the relay
// block EHEDU, the configuration block WIRL or the call block PELVA of a
// simulated unit, on the block skeleton of the framework.
//
//   FAKEPEER <instance> <ROLE>
//
// ROLE "EHEDU+GFAROX" is the relay of a unit with the maintenance block
// FAROX: it connects to that block as well (GFAROX must be in SYS_INFO).
// ROLE "NHEDU" is the NPU end of a real unit relay's link (FakeNpu.h), with
// the files of the relay role (EHEDU.jsonl, .script, .ctl); "WIRL+NHEDU"
// and "PELVA+NHEDU" are the configuration and call blocks as blocks of the
// NPU, connected to it.
//
// It starts like a block program (log, system tables, peer table, entity,
// listeners), answers the supervisor's requests, and applies the
// skeleton's connect rule at once and again on OAMS_nfStartup.  It records
// what it receives and sends in "/sim/<ROLE>.jsonl" (FakeRecord.h) and runs
// the commands of "/sim/<ROLE>.script" and, as they are appended, of
// "/sim/<ROLE>.ctl" once its trigger peer is connected (FakeScript.h).
//
// The relay role also reports its inter-unit link, to every local block at
// once as it connects (as the real relay does), forwards relay messages to
// their final destination when it holds a connection to it, keeps scripted
// card messages until their block is connected, and answers
// "CfgMsgLinkCheck" with LINK_CHK_ACK (FakeRelay.h).  The record is appended
// to, so it outlives crashes and restarts of the peer.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeMsg.h"
#include "sk/SkPTm.h"

struct FakeRole {
  const char* arg;   // the role as the command line names it
  const char* name;  // the block it plays
  const char* file;  // its files under /sim: <file>.jsonl, .script, .ctl
  const char* const* rows;  // peer table, row 0 the role itself
  int32_t rowCount;
  const int32_t* connectRows;
  int32_t connectCount;
  int32_t supervisorRow;
  int32_t triggerRow;  // the peer whose connection starts the script; -1: none
};

const FakeRole* fakeRoleOf(const char* arg);
extern const FakeRole* fakeRole;
// The 10 ms timer service of the script and the control file.
extern SkPTmEntity* fakeTimer;

// The unit's relay (EHEDU), as a unit without the relay block has it.
bool fakeIsRelay();
// The connection to the block's own relay (its row 1), or null.
CeConn* fakeRelayConn();
// The connected connection to a block of the peer table, or null.
CeConn* fakeConnOf(const char* blkName);
// The entity id of instance 0 of a block, 0 when unknown.
uint32_t fakeEntIdOf(const char* blkName);
// Sends a message (header words other than id, length, source and
// destination 0) and records it; 1/0.
int fakeSend(CeConn* conn, uint32_t msgId, const void* body, uint32_t len);
