// The senders every block offers: to a block of another unit through the
// relay, to a peer row, and the long-time notice to the supervisor.
#include <cerrno>
#include <cstring>

#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

// One buffer for every send of the loop thread; the header is written anew
// before each send.
CeMsgBuf cmBlockSendBuf;

// Header words a sender does not set go out as 0.
void cmBlockFillHead(CeMsgHead* head, uint32_t msgId, uint32_t bodyLen, uint32_t src, uint32_t dest) {
  // Clearing must come first, as the four assignments below fill only part of the header.
  memset(head, 0, sizeof *head);
  head->bodyLen = bodyLen;
  head->msgId = msgId;
  head->src = src;
  head->dest = dest;
}

}  // namespace

// Wraps the payload in a relay header and sends it over the given connection. The framework header
// names the connection's remote end as destination, while dstEntId, the final receiver, travels in
// the relay header. A 100-byte payload goes out with body length 124 outside and 100 inside.
// Returns 1 once send() accepts the message, else 0.
int cmBlockSendMsgtoExt(CeConn* conn, const void* payload, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId) {
  static const char FN[] = "sendMsgtoExt";
  if (conn == nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] connection is null", FN);
    return 0;
  }
  // A null payload is allowed when the length is 0: the message then consists of headers only.
  if (payload == nullptr && length != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] msg is null", FN);
    return 0;
  }
  if (dstEntId == 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] dst is 0", FN);
    return 0;
  }
  // Subtracting from the limit, rather than adding 24 to length, keeps a length near the 32-bit
  // maximum from wrapping and passing the test.
  if (length > CE_MSG_BODY_MAX - CM_RELAY_HEAD_LEN) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] payload of %u bytes does not fit a relay message", FN, length);
    return 0;
  }
  CeMsgBuf& buf = cmBlockSendBuf;
  cmBlockFillHead(&buf.head, IPCS_rqMsgRelay, length + CM_RELAY_HEAD_LEN, swcOwnEntityID, conn->remoteEntId);
  cmRelayHeadWrite(buf.body, swcOwnEntityID, dstEntId, length, innerMsgId);
  if (length != 0) memmove(buf.body + CM_RELAY_HEAD_LEN, payload, length);
  if (!conn->send(&buf)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] send() error(%s)", FN, strerror(errno));
    return 0;
  }
  return 1;
}

// Sends the payload unwrapped to the peer in the given row. The table pointer is tested first
// because the row check reads rowCount through it.
int cmBlockSendMsgtoBlk(int32_t row, const void* payload, uint32_t length, uint32_t msgId) {
  if (cmBlk.def == nullptr) {  // before the block table is set up
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] no block table");
    return 0;
  }
  if (row < 0 || row >= cmBlk.def->rowCount) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] Block ID is ERROR!!");
    return 0;
  }
  if (payload == nullptr && length != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[sendMsgtoBlk] msg is null");
    return 0;
  }
  // The row's connection pointer is null while that peer is not connected; the message is then
  // dropped, not queued.
  CeConn* conn = cmBlk.table[row].conn;
  if (conn == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] Blk Conn(%d)is NULL", row);
    return 0;
  }
  if (length > CE_MSG_BODY_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] Message Send Fail : 0x%X, error(%s)", msgId, "body too long");
    return 0;
  }
  CeMsgBuf& buf = cmBlockSendBuf;
  // Source and destination stay 0 here, unlike in cmBlockSendMsgtoExt.
  cmBlockFillHead(&buf.head, msgId, length, 0, 0);
  // The header fill leaves the body alone, and memmove tolerates a payload that overlaps it.
  if (length != 0) memmove(buf.body, payload, length);
  if (!conn->send(&buf)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] Message Send Fail : 0x%X, error(%s)", msgId, strerror(errno));
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[sendMsgtoBlk] Message Send SUCCESS : 0x%X", msgId);
  return 1;
}

// Reads cmBlk.def at once, so the block table must be set up before the first call.
int cmBlockSendLongTimeProc(uint32_t flag) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[SendLongTimeProcToDowke] Flag[%d]", int(flag));
  CeConn* conn = cmBlk.table[cmBlk.def->supervisorRow].conn;
  if (conn == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[SendLongTimeProcToDowke] DOWKE Conn is NULL");
    return 0;
  }
  CeMsgBuf& buf = cmBlockSendBuf;
  cmBlockFillHead(&buf.head, OAMS_nfLongTimeProcessing, sizeof flag, 0, 0);
  // The body is the flag alone, four bytes in host byte order.
  memcpy(buf.body, &flag, sizeof flag);
  if (!conn->send(&buf)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[SendLongTimeProcToDowke] OAMS_nfLongTimeProcessing  Message Send Fail");
    return 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[SendLongTimeProcToDowke] OAMS_nfLongTimeProcessing Message Send SUCCESS");
  return 1;
}
