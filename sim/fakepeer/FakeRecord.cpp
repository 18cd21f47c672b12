/*
 * Turns connection changes, messages and notes into JSON lines and appends them to the role's
 * record file. The record functions build a string of extra fields, and fakeWriteLine puts the
 * time and role in front, so each such string has to begin with a comma. A relay message is
 * decoded in layers: fakeRelayFields adds the relay header, then hands the rest to fakeCardFields.
 * fakeRecordOpen must run first, because it sets the path and role that the other calls use.
 */
#include "FakeRecord.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "gen/GenBoardPath.h"
#include "gen/GenRecordFile.h"
#include "uswc/USwc.h"
#include "vorn/cardmsg.h"

namespace {

constexpr size_t FAKE_HEX_MAX = 1024;  // body bytes a record shows

std::string fakeRecordPath;
// The role's file name as text, not the FakeRole pointer of FakePeer.h. Including that header here
// would make the name ambiguous in the functions outside this namespace.
std::string fakeRole;

std::string fakeStamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  char buf[32];
  // Padding the milliseconds to three digits keeps the fraction right: 5 s and 7000 us give 5.007,
  // not 5.7.
  snprintf(buf, sizeof buf, "%ld.%03ld", long(tv.tv_sec), long(tv.tv_usec / 1000));
  return buf;
}

std::string fakeHex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "\"0x%08X\"", v);
  return buf;
}

std::string fakeHex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "\"0x%02X\"", v);
  return buf;
}

// The name of the block with that entity id in the peer table, else of
// its block id in the system tables.
std::string fakePeerName(uint32_t entId) {
  // The peer table wins; otherwise bits 8 to 23 of the entity id are taken as the block id, so
  // 0x00012300 is looked up as 0x0123.
  int32_t row = cmBlockRowOf(entId);
  if (row >= 0) return cmBlk.def->rowNames[row];
  return uSwcBlkID2Name(int32_t((entId >> 8) & 0xFFFF));
}

void fakeWriteLine(const std::string& fields) {
  std::string line = "{\"t\":" + fakeStamp() + ",\"role\":" + fakeJsonText(fakeRole) + fields + "}\n";
  genRecordAppend(fakeRecordPath.c_str(), line.data(), line.size());
}

// Returns an empty string unless a whole card header is present and starts with the flag byte.
// "len" shows what the header claims, while the body is cut to the smaller of that and the bytes
// at hand: a claim of 40 with 20 available shows 20 less the header. A claim shorter than the
// header gives an empty body instead of wrapping the unsigned subtraction.
std::string fakeCardFields(const uint8_t* card, uint32_t avail) {
  if (avail < CARD_HDR_LEN || card[0] != CARD_MSG_FLAG) return "";
  uint16_t len = cardMsgLen(card);
  uint8_t code = card[CARD_OFF_CODE];
  uint8_t sub = card[CARD_OFF_SUB];
  uint8_t byte12 = avail > CARD_HDR_LEN ? card[CARD_HDR_LEN] : 0;
  // The line-card block's codes are named; another block's are not.
  const char* name = card[CARD_OFF_SRC] == CARD_TASK_VORN   ? cardTxCodeName(code, sub, byte12)
                     : card[CARD_OFF_DST] == CARD_TASK_VORN ? cardRxCodeName(code)
                                                            : "";
  uint32_t have = len <= avail ? len : avail;
  uint32_t bodyLen = have > CARD_HDR_LEN ? have - CARD_HDR_LEN : 0;
  char port[16];
  snprintf(port, sizeof port, "\"0x%04X\"", cardMsgPort(card));
  return ",\"card\":{\"port\":" + std::string(port) + ",\"len\":" + std::to_string(len) +
         ",\"dst\":" + fakeHex8(card[CARD_OFF_DST]) + ",\"src\":" + fakeHex8(card[CARD_OFF_SRC]) +
         ",\"code\":" + fakeHex8(code) + ",\"sub\":" + std::to_string(sub) + ",\"name\":" + fakeJsonText(name) +
         ",\"body\":" + fakeJsonText(fakeHex(card + CARD_HDR_LEN, bodyLen)) + "}";
}

std::string fakeRelayFields(const uint8_t* body, uint32_t bodyLen) {
  // This check also keeps the subtraction below from wrapping. The card decoder gets the count of
  // bytes received, not the header's own bodyLen, so a wrong length in the header cannot make it
  // read too far.
  if (bodyLen < CM_RELAY_HEAD_LEN) return "";
  GhedMsgHead h;
  memcpy(&h, body, sizeof h);
  std::string out = ",\"relay\":{\"src\":" + fakeHex32(h.srcEntId) + ",\"dst\":" + fakeHex32(h.dstEntId) +
                    ",\"seq\":" + std::to_string(h.seqNo) + ",\"len\":" + std::to_string(h.bodyLen) +
                    ",\"msgId\":" + fakeHex32(h.msgId) + ",\"link\":" + std::to_string(h.linkNo) + "}";
  return out + fakeCardFields(body + CM_RELAY_HEAD_LEN, bodyLen - CM_RELAY_HEAD_LEN);
}

}  // namespace

std::string fakeJsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string fakeHex(const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Longer data is cut without a mark; in a message record, compare "bodyLen" with the digits, at
  // most 2048, to notice it.
  size_t n = len < FAKE_HEX_MAX ? len : FAKE_HEX_MAX;
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02X", p[i]);
    out += buf;
  }
  return out;
}

int fakeRecordOpen(const char* role) {
  fakeRole = role;
  fakeRecordPath = genBoardPathStr((std::string("/sim/") + role + ".jsonl").c_str());
  // Appended to, never emptied: what a peer recorded before a crash or a
  // restart is the evidence (kept to a size, GenRecordFile.h).
  int fd = open(fakeRecordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  close(fd);
  fakeRecordNote("new-start", "FAKEPEER " + fakeRole + " started, pid " + std::to_string(getpid()));
  return 1;
}

void fakeRecordConn(const char* event, CeConn* conn) {
  char choice[CE_CONN_TEXT_SIZE];
  fakeWriteLine(",\"event\":" + fakeJsonText(event) + ",\"peer\":" + fakeJsonText(fakePeerName(conn->remoteEntId)) +
                ",\"entId\":" + fakeHex32(conn->remoteEntId) + ",\"choice\":" +
                fakeJsonText(ceConnChoiceStr(conn->choice, choice)));
}

// The head must still be in host form, which is why fakeSend passes the copy it took before
// sending. With a null body the hex text is empty and no relay header is read, but "bodyLen" still
// shows the header's value.
void fakeRecordMsg(const char* event, const CeMsgHead& head, const void* body, uint32_t peerEntId) {
  const uint8_t* b = static_cast<const uint8_t*>(body);
  uint32_t bodyLen = b != nullptr ? head.bodyLen : 0;
  std::string fields = ",\"event\":" + fakeJsonText(event) + ",\"peer\":" + fakeJsonText(fakePeerName(peerEntId)) +
                       ",\"msgId\":" + fakeHex32(head.msgId) + ",\"src\":" + fakeHex32(head.src) +
                       ",\"dest\":" + fakeHex32(head.dest) + ",\"bodyLen\":" + std::to_string(head.bodyLen) +
                       ",\"body\":" + fakeJsonText(fakeHex(b, bodyLen));
  if (head.msgId == IPCS_rqMsgRelay) fields += fakeRelayFields(b, bodyLen);
  fakeWriteLine(fields);
}

void fakeRecordNote(const char* event, const std::string& text) {
  fakeWriteLine(",\"event\":" + fakeJsonText(event) + ",\"text\":" + fakeJsonText(text));
}
