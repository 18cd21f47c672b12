/*
 * Holds the table of roles the program can play and the helpers that role code shares to find a
 * connection and send on it. fakeRoleOf picks the entry for a command-line argument. The
 * connection lookups then use a row index of fakeRole->rows in cmBlk.table, so both must keep the
 * same order. fakeRole must be set before fakeRelayConn or fakeConnOf is called, and fakeSend
 * needs cmBlk.entity for the source id.
 */
#include "FakePeer.h"

#include <cstring>

#include "FakeRecord.h"
#include "cm/CmBlock.h"
#include "cm/CmUtil.h"

const FakeRole* fakeRole = nullptr;
SkPTmEntity* fakeTimer = nullptr;

namespace {

const char* const DSP_ROWS[] = {"EYOSK", "DEREZ", "EZUV"};
const char* const RELAY_ROWS[] = {"EHEDU", "DEREZ", "WIRL", "PELVA", "EZUV", "ETEPH"};
const char* const RELAY_FAROX_ROWS[] = {"EHEDU", "DEREZ", "WIRL", "PELVA", "EZUV", "ETEPH", "GFAROX"};
const char* const WIRL_ROWS[] = {"WIRL", "EHEDU", "EZUV"};
const char* const PELVA_ROWS[] = {"PELVA", "EHEDU", "EZUV"};
// The NPU's relay and its blocks; the unit's supervisor never connects to
// them, its row only completes the table.
const char* const NPU_RELAY_ROWS[] = {"NHEDU", "WIRL", "PELVA", "EZUV"};
const char* const NPU_WIRL_ROWS[] = {"WIRL", "NHEDU", "EZUV"};
const char* const NPU_PELVA_ROWS[] = {"PELVA", "NHEDU", "EZUV"};
const int32_t ROW_1[] = {1};
// Row numbers into RELAY_ROWS: DEREZ, WIRL, PELVA and ETEPH. Row 4 (EZUV) is the supervisor row,
// and row 6 (GFAROX) is dialled by fakeRelayConnectFarox instead.
const int32_t RELAY_CONNECT[] = {1, 2, 3, 5};

const FakeRole ROLES[] = {
    {"EYOSK", "EYOSK", "EYOSK", DSP_ROWS, 3, ROW_1, 1, 2, 1},
    {"EHEDU", "EHEDU", "EHEDU", RELAY_ROWS, 6, RELAY_CONNECT, 4, 4, 1},
    {"EHEDU+GFAROX", "EHEDU", "EHEDU", RELAY_FAROX_ROWS, 7, RELAY_CONNECT, 4, 4, 1},
    {"WIRL", "WIRL", "WIRL", WIRL_ROWS, 3, ROW_1, 1, 2, 1},
    {"PELVA", "PELVA", "PELVA", PELVA_ROWS, 3, ROW_1, 1, 2, 1},
    // The NPU's blocks connect to their relay (a lower id); its script
    // waits for the line-card block on the link instead of a connection.
    {"NHEDU", "NHEDU", "EHEDU", NPU_RELAY_ROWS, 4, nullptr, 0, 3, -1},
    {"WIRL+NHEDU", "WIRL", "WIRL", NPU_WIRL_ROWS, 3, ROW_1, 1, 2, 1},
    {"PELVA+NHEDU", "PELVA", "PELVA", NPU_PELVA_ROWS, 3, ROW_1, 1, 2, 1},
};

}  // namespace

const FakeRole* fakeRoleOf(const char* arg) {
  for (const FakeRole& role : ROLES)
    if (strcmp(role.arg, arg) == 0) return &role;
  return nullptr;
}

bool fakeIsRelay() { return fakeRole != nullptr && strcmp(fakeRole->name, "EHEDU") == 0; }

// Row 1 is a relay just in the WIRL and PELVA tables; for EYOSK and EHEDU it is DEREZ.
CeConn* fakeRelayConn() { return fakeRole->rowCount > 1 ? cmBlk.table[1].conn : nullptr; }

CeConn* fakeConnOf(const char* blkName) {
  for (int32_t row = 0; row < fakeRole->rowCount; ++row)
    if (strcmp(fakeRole->rows[row], blkName) == 0) return cmBlk.table[row].conn;
  return nullptr;
}

uint32_t fakeEntIdOf(const char* blkName) { return cmUtilGetBlkEntID(blkName, 0); }

int fakeSend(CeConn* conn, uint32_t msgId, const void* body, uint32_t len) {
  if (conn == nullptr || len > CE_MSG_BODY_MAX) return 0;
  // One static buffer serves all calls, so fakeSend must not be entered again before it returns. A
  // refused send leaves no "tx" line.
  static CeMsgBuf buf;
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.bodyLen = len;
  buf.head.msgId = msgId;
  buf.head.src = cmBlk.entity->entId;
  buf.head.dest = conn->remoteEntId;
  if (len != 0) memcpy(buf.body, body, len);
  CeMsgHead copy = buf.head;  // send converts the header in place
  if (!conn->send(&buf)) return 0;
  fakeRecordMsg("tx", copy, buf.body, conn->remoteEntId);
  return 1;
}
