// Framework messages between blocks: the 48-byte header, the sender's
// buffer and the record in which a connection assembles an incoming message
// and keeps the progress of an outgoing one.
//
// On the wire the first six header words (body length, message id, source,
// destination, two parameters) are unsigned 32-bit words in network byte
// order; the last 24 header bytes and the body travel exactly as the sender's
// memory held them.  Messages follow each other back to back.
#pragma once

#include <cstddef>
#include <cstdint>

class CeEntity;
class CeConn;

constexpr uint32_t CE_MSG_HEAD_LEN = 48;
constexpr uint32_t CE_MSG_HEAD_WORDS = 6;  // converted words; the rest travels unchanged

// The one largest body of the system: the supervisor's buffer length less the
// header.  Every receiver accepts it, whatever its own buffer length, and no
// sender goes beyond it.
constexpr uint32_t CE_MSG_BODY_MAX = 50032;

// Buffer lengths the programs give their entities.
constexpr uint32_t CE_BUFF_LEN_BLOCK = 40080;
constexpr uint32_t CE_BUFF_LEN_SUPERVISOR = 50080;

// Message id: kind << 24 | service << 16 | number.
constexpr uint32_t CE_MSG_KIND_RQ = 1;
constexpr uint32_t CE_MSG_KIND_RS = 2;
constexpr uint32_t CE_MSG_KIND_NF = 3;
constexpr uint32_t CE_MSG_KIND_CT = 4;
constexpr uint32_t CE_MSG_KIND_BLK = 6;
constexpr uint32_t CE_SVC_OAMS = 0;
constexpr uint32_t CE_SVC_IPCS = 2;

constexpr uint32_t ceMsgId(uint32_t kind, uint32_t service, uint32_t number) {
  return (kind & 0xFF) << 24 | (service & 0xFF) << 16 | (number & 0xFFFF);
}
constexpr uint32_t ceMsgKind(uint32_t msgId) { return msgId >> 24; }
constexpr uint32_t ceMsgService(uint32_t msgId) { return (msgId >> 16) & 0xFF; }
constexpr uint32_t ceMsgNumber(uint32_t msgId) { return msgId & 0xFFFF; }

// The ids the framework's own handlers answer or send.  The heartbeat is
// answered with its own id.
constexpr uint32_t OAMS_rqHeartbeat = 0x01000001;
constexpr uint32_t OAMS_ctChgLogLev = 0x04000005;
constexpr uint32_t OAMS_rqSwVer = 0x01000006;
constexpr uint32_t OAMS_rsSwVer = 0x02000006;
constexpr uint32_t OAMS_rqLogLevel = 0x01000007;
constexpr uint32_t OAMS_rsLogLevel = 0x02000007;
// Ids that the supervisor and every block exchange.
constexpr uint32_t OAMS_nfStartup = 0x03000002;
constexpr uint32_t OAMS_nfLongTimeProcessing = 0x0300000A;
constexpr uint32_t IPCS_rqMsgRelay = 0x0102000F;
constexpr uint32_t IPCS_nfIpcStatus = 0x03020012;

struct CeMsgHead {
  uint32_t bodyLen;
  uint32_t msgId;
  uint32_t src;
  uint32_t dest;
  uint32_t param1;  // the session id of a transaction
  uint32_t param2;
  uint8_t rest[24];  // carried unchanged, never read by the framework
};
static_assert(sizeof(CeMsgHead) == CE_MSG_HEAD_LEN, "the header is 48 bytes on the wire");

// The buffer a block fills and hands to CeConn::send.  The body area holds
// the largest body of the system, so a send never reads past the buffer.
// Construction leaves the bytes as they are.
struct CeMsgBuf {
  CeMsgHead head;
  char body[CE_MSG_BODY_MAX];
  CeMsgBuf() {}
};

// Words 0 to 5 of a header to network order and back, in place.
void ceMsgHeadToNet(CeMsgHead* head);
void ceMsgHeadToHost(CeMsgHead* head);
// Words first to 5 only (the body length may already be in host order).
void ceMsgHeadToHostFrom(CeMsgHead* head, uint32_t first);

class CeMsg {
 public:
  CeMsgHead head;
  uint32_t completeMsg;  // header and body read completely
  uint32_t doingRead;    // from the first read of a message until clear
  uint32_t doingWrite;   // an outgoing message is not yet fully written
  uint32_t restLen;      // body bytes still to read
  uint32_t restHeader;   // header bytes still to read
  uint32_t mWriteRestLen;  // outgoing bytes not yet written
  uint32_t mWritePktLen;   // outgoing bytes held (headers and bodies)
  char* body;  // owned; a read record keeps a zero byte behind a complete body

  CeMsg();
  ~CeMsg();
  CeMsg(const CeMsg&) = delete;
  CeMsg& operator=(const CeMsg&) = delete;

  // Clears the progress flags and counters of a read; head, the write
  // counters and the body stay.
  CeMsg* clear();

  // Reads what fd has of the current message, asking for exactly the
  // missing bytes.  1: progress or nothing to read yet (see completeMsg);
  // 0: the peer closed; -1: a read error or a body above maxBodyLen; -2:
  // the record is writing.  The body buffer holds maxBodyLen + 1 bytes.
  // peer and peerEntId name the sender in the lines a failure writes, and
  // key their limit, so one peer's failures do not hide another's.
  int read(int fd, uint32_t maxBodyLen, const char* peer = "", uint32_t peerEntId = 0);

  void print() const;

  // Hands a complete message to its receiver (the entity's catalogs, its
  // default hook); 1 when one took it.
  int decode(CeEntity* entity, CeConn* conn);
};
