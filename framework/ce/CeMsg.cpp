// The message record: clearing, the incremental reader and its trace line.
#include "ce/CeMsg.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ce/CeEntity.h"
#include "ulog/ULog.h"

namespace {

// The six converted words, through a copy: they are separate fields.
void convertWords(CeMsgHead* head, uint32_t first, uint32_t (*conv)(uint32_t)) {
  uint32_t w[CE_MSG_HEAD_WORDS];
  memcpy(w, head, sizeof w);
  // Words below first are left alone because converting twice would undo the work. On a
  // little-endian host a body length of 5, already converted, would turn into 0x05000000, which is
  // 83886080.
  for (uint32_t i = first; i < CE_MSG_HEAD_WORDS; ++i) w[i] = conv(w[i]);
  memcpy(head, w, sizeof w);
}

uint32_t toHost(uint32_t v) { return ntohl(v); }
uint32_t toNet(uint32_t v) { return htonl(v); }

void wordsToHost(CeMsgHead* head, uint32_t first) { convertWords(head, first, toHost); }

// The outcome of a failed read call: EAGAIN waits, anything else is fatal.
int readFailed(int fd, const char* peer, uint32_t peerEntId) {
  // Saved at once, since the calls below, logging included, may overwrite errno.
  int err = errno;
  char tail[64];
  if (err == EAGAIN || err == EWOULDBLOCK) {
    if (ceLineOnce(ULOG_DEB0, ULOG_CAT_APP, "read again", peer, peerEntId, tail, sizeof tail))
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "INFO:ErrorMsg[%d,%s] fd(%d) from %s entId(%x) readLen is -1%s", err,
           strerror(err), fd, peer, peerEntId, tail);
    return 1;
  }
  if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "read error", peer, peerEntId, tail, sizeof tail))
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:ErrorMsg[%d,%s] fd(%d) from %s entId(%x) readLen is -1%s", err, strerror(err),
         fd, peer, peerEntId, tail);
  return -1;
}

}  // namespace

void ceMsgHeadToNet(CeMsgHead* head) { convertWords(head, 0, toNet); }

void ceMsgHeadToHost(CeMsgHead* head) { wordsToHost(head, 0); }

void ceMsgHeadToHostFrom(CeMsgHead* head, uint32_t first) { wordsToHost(head, first); }

// Everything starts at zero, so that a trace line of a fresh record prints
// no stray bytes.
CeMsg::CeMsg() : head(), mWriteRestLen(0), mWritePktLen(0), body(nullptr) { clear(); }

CeMsg::~CeMsg() {
  // The buffer must come from new[]; a record that never got one holds null, which delete[]
  // accepts.
  delete[] body;
  body = nullptr;
}

// Needed between two messages: with doingRead back at 0, the next read starts a new header. The
// body buffer is kept, so one allocation serves message after message.
CeMsg* CeMsg::clear() {
  completeMsg = 0;
  doingRead = 0;
  doingWrite = 0;
  restLen = 0;
  restHeader = 0;
  return this;
}

// Makes at most one system call for the header and one for the body, so a message may take many
// calls. restHeader and restLen carry the position from one call to the next.
int CeMsg::read(int fd, uint32_t maxBodyLen, const char* peer, uint32_t peerEntId) {
  if (peer == nullptr) peer = "";
  if (doingWrite == 1) return -2;
  // Only the first call of a message sets the full header length; later calls go on where the last
  // one stopped.
  if (doingRead == 0) restHeader = CE_MSG_HEAD_LEN;
  doingRead = 1;

  if (restHeader != 0) {
    errno = 0;
    // If 20 of the 48 header bytes have arrived, restHeader is 28 and the next read stores at
    // offset 20.
    uint8_t* at = reinterpret_cast<uint8_t*>(&head) + (CE_MSG_HEAD_LEN - restHeader);
    ssize_t n = ::read(fd, at, restHeader);
    char tail[64];
    if (ceLineOnce(ULOG_INFO, ULOG_CAT_CE, "read head", peer, peerEntId, tail, sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_CE, "read Head Fd(%d) Len(%d)%s", fd, int(n), tail);
    if (n < 0) return readFailed(fd, peer, peerEntId);
    if (n == 0) return 0;
    restHeader -= uint32_t(n);
    // bodyLen is not looked at until the whole header is there, as its own bytes may still be
    // incomplete.
    if (restHeader != 0) return 1;

    // Only the length is needed now; words 1 to 5 stay in network order until the message is
    // complete, which is why the later conversions start at 1.
    head.bodyLen = ntohl(head.bodyLen);
    // A message without a body is finished here. Going on would ask read for 0 bytes, and its
    // result of 0 would be taken for a closed peer.
    if (head.bodyLen == 0) {
      restLen = 0;
      completeMsg = 1;
      wordsToHost(&head, 1);
      return 1;
    }
    restLen = head.bodyLen;
    // Tested before any body byte is stored. The record then stays in this state, so further calls
    // with the same limit return -1 again until clear().
    if (head.bodyLen > maxBodyLen) {
      if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "bodyLen large", peer, peerEntId, tail, sizeof tail))
        ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:head.bodyLen large fd(%d) from %s entId(%x) id(%d) len(%d)%s", fd, peer,
             peerEntId, int(head.msgId), int(head.bodyLen), tail);
      return -1;
    }
  }

  // A body longer than the limit never gets here, so the read stays inside
  // the maxBodyLen + 1 bytes of the buffer.
  if (restLen > head.bodyLen || head.bodyLen > maxBodyLen || body == nullptr) return -1;
  errno = 0;
  // With a body of 100 bytes and 30 missing, the read stores at offset 70. After a fresh header
  // this follows in the same call; if no body bytes are waiting on a non-blocking descriptor,
  // readFailed turns that into 1.
  ssize_t n = ::read(fd, body + (head.bodyLen - restLen), restLen);
  if (n < 0) return readFailed(fd, peer, peerEntId);
  // restLen is above 0 here, so a result of 0 can only mean the end of the stream, even in the
  // middle of a body.
  if (n == 0) return 0;
  restLen -= uint32_t(n);
  if (restLen == 0) {
    body[head.bodyLen] = '\0';
    completeMsg = 1;
    wordsToHost(&head, 1);
    char tail[64];
    if (ceLineOnce(ULOG_INFO, ULOG_CAT_CE, "read body", peer, peerEntId, tail, sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_CE, "read Body Fd(%d) Len(%d)%s", fd, int(head.bodyLen), tail);
  }
  return 1;
}

void CeMsg::print() const {
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       "INFO:msgLen(%d) msgId(%x) completeMsg(%d) doingRead(%d) doingWrite(%d) restLen(%d) restHeader(%d) "
       "mWriteRestLen(%d) mWritePktLen(%d)",
       int(head.bodyLen), head.msgId, int(completeMsg), int(doingRead), int(doingWrite), int(restLen),
       int(restHeader), int(mWriteRestLen), int(mWritePktLen));
}
