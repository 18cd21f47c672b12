// CR mode and SRTP keys of the channels: the messages to the RTP agent and
// the per-channel tables in process memory.  Key texts are secrets: no log
// line and no dump shows them.
#include <cstring>

#include "dwoutil.h"
#include "msgutil.h"

namespace {

// The tables have 34 slots because MAX_PORT, 33, is itself a valid channel.
int nbCRMode[MAX_PORT + 1];
// Address and port are kept once per channel, whatever the op and type, so the latest set_srtp_key
// replaces them for all of the channel's keys.
uint32_t gnSRTP_IP[MAX_PORT + 1];
uint16_t gnSRTP_PORT[MAX_PORT + 1];
char gsSRTP1_AES[MAX_PORT + 1][SRTP_KEY_TEXT];
char gsSRTP1_ARIA[MAX_PORT + 1][SRTP_KEY_TEXT];
char gsSRTP2[MAX_PORT + 1][SRTP_KEY_TEXT];

enum { SRTP_AES = 0, SRTP_ARIA = 1, OP_SEND = 1 };

bool validChannel(int ch) { return ch >= 0 && ch <= MAX_PORT; }

// Checks a channel for a send; false (logged) when out of range.
bool sendChannel(int ch) {
  DWO_LOG(0, "xnCh=%d, MAX_PORT=%d", ch, MAX_PORT);
  if (validChannel(ch)) return true;
  DWO_LOG(0, "if( xnCh < 0 || xnCh > MAX_PORT(%d) ) -> true; invalid ch=%d, return 0;", MAX_PORT, ch);
  return false;
}

void fillHead(msgBuf_t& msg, int ch, uint16_t type) {
  // The message is sent as raw bytes, so unused fields must be zero. This also wipes the body, so
  // callers fill that afterwards.
  memset(&msg, 0, sizeof msg);
  // Channel 0 gives type 0, which the send wrapper turns into 1, the type of channel 1 as well.
  // DspChannelId still tells the two apart.
  msg.mtype = ch;
  msg.SenderId = MAIL_FROM_SIPMAIN;
  msg.SeId = QID_RTP;
  msg.MssgType = type;
  msg.DspChannelId = static_cast<uint16_t>(ch);
}

char* keyTable(int ch, int op, int type) {
  // For an op other than OP_SEND the type plays no part: the channel has a single slot. Among send
  // keys, each type but SRTP_AES shares the ARIA slot.
  if (op != OP_SEND) return gsSRTP2[ch];
  return type == SRTP_AES ? gsSRTP1_AES[ch] : gsSRTP1_ARIA[ch];
}

bool tableChannel(int ch) {
  if (validChannel(ch)) return true;
  DWO_LOG(0, "if( xnCh < 0 || xnCh > MAX_PORT(%d) ) -> true; invalid ch=%d, return -1;", MAX_PORT, ch);
  return false;
}

}  // namespace

int send_cr_port_shm(int channel, int mode) {
  // An invalid channel returns 0, the same as a message sent; only the log shows the difference.
  if (!sendChannel(channel)) return 0;
  msgBuf_t msg;
  fillHead(msg, channel, MSG_CR_MODE);
  // Only the low byte travels, so a mode of 257 arrives as 1.
  msg.m.dwo_c2r_cr_mode_msg.cr_mode = static_cast<uint8_t>(mode & 0xFF);
  DWO_LOG(0, "nValue=%d", mode);
  DWO_LOG(0, "[ch=%d] Msg.m.dwo_c2r_cr_mode_msg.cr_mode =%d", channel, msg.m.dwo_c2r_cr_mode_msg.cr_mode);
  DWO_LOG(0, "[ch=%d] call MsgSend()", channel);
  // The size is the 16 header bytes plus the 4-byte body, not the whole union.
  if (MsgSend("send_cr_port_shm", QID_RTP, &msg, CR_MODE_SIZE) == 0) {
    DWO_LOG(0, "MsgSend() Error");
    return -1;
  }
  return 0;
}

int send_srtp_key(int channel, int op, int type, uint32_t address, uint16_t port, const char* key) {
  if (!sendChannel(channel)) return 0;
  msgBuf_t msg;
  fillHead(msg, channel, MSG_SRTP_KEY);
  dwo_c2r_srtp_t& body = msg.m.dwo_c2r_srtp_msg;
  body.nIP = address;
  body.nPort = port;
  body.type = static_cast<uint8_t>(type);
  body.op = static_cast<uint8_t>(op);
  dwo_strncpy(body.key, key, sizeof body.key);
  DWO_LOG(0, "nOp=%d", op);
  DWO_LOG(0, "[ch=%d] key length=%d", channel, static_cast<int>(strlen(body.key)));
  DWO_LOG(0, "[ch=%d] Msg.m.dwo_c2r_srtp_msg.type =%d", channel, body.type);
  DWO_LOG(0, "[ch=%d] Msg.m.dwo_c2r_srtp_msg.op =%d", channel, body.op);
  DWO_LOG(0, "[ch=%d] Msg.m.dwo_c2r_srtp_msg.nIP =0x%x", channel, body.nIP);
  DWO_LOG(0, "[ch=%d] Msg.m.dwo_c2r_srtp_msg.nPort =%d", channel, body.nPort);
  DWO_LOG(0, "[ch=%d] call MsgSend()", channel);
  // 156 is 16 header bytes plus the 140-byte body. The variant without a dump is needed because
  // the body holds the key text.
  int rc = MsgSendNoDump("send_srtp_key", QID_RTP, &msg, SRTP_KEY_SIZE);
  // Wipes the key from the stack before the result is checked, so both outcomes are covered.
  // Unlike a plain memset, explicit_bzero is not optimised away.
  explicit_bzero(body.key, sizeof body.key);
  if (rc == 0) {
    DWO_LOG(0, "MsgSend() Error");
    return -1;
  }
  return 0;
}

int get_cr_port_shm(int channel) {
  if (!validChannel(channel)) {
    DWO_LOG(0, "if( xnCh < 0 || xnCh > MAX_PORT(%d) ) -> true; return 0;", MAX_PORT);
    // A channel whose mode was never set also reads as 0.
    return 0;
  }
  return nbCRMode[channel];
}

int set_cr_port_shm(int channel, int mode) {
  if (!validChannel(channel)) {
    DWO_LOG(0, "if( xnCh < 0 || xnCh > MAX_PORT(%d) ) -> true; return 0;", MAX_PORT);
    return 0;
  }
  return nbCRMode[channel] = mode;
}

int set_srtp_key(int channel, int op, int type, uint32_t address, uint16_t port, const char* key) {
  if (!tableChannel(channel)) return -1;
  gnSRTP_IP[channel] = address;
  gnSRTP_PORT[channel] = port;
  char* slot = keyTable(channel, op, type);
  // Clears the whole slot first, so no tail of a longer earlier key stays behind a shorter one.
  memset(slot, 0, SRTP_KEY_TEXT);
  dwo_strncpy(slot, key, SRTP_KEY_TEXT);
  return static_cast<int>(strlen(slot));
}

int get_srtp_key(int channel, int op, int type, uint32_t* address, uint16_t* port, char* key) {
  // Emptied before any check, so each early return leaves the caller an empty text.
  if (key != nullptr) key[0] = '\0';
  if (!tableChannel(channel)) return -1;
  if (address != nullptr) *address = gnSRTP_IP[channel];
  if (port != nullptr) *port = gnSRTP_PORT[channel];
  // With a null key the caller can still fetch address and port.
  if (key == nullptr) return 0;
  // A stored send key of 78 characters is returned for SRTP_ARIA. Asked for with type 2 it is
  // compared with 60 and gives 0, although the slot is the same.
  size_t want = type == SRTP_ARIA ? 78 : 60;
  const char* slot = keyTable(channel, op, type);
  // A send key of the ARIA types is given out only when it has the length
  // its type expects.
  if (op == OP_SEND && type != SRTP_AES && strlen(slot) != want) return 0;
  // A longer AES or non-send key is cut to want characters. strncpy then adds no terminator, so
  // the next line sets it; key must hold at least 79 bytes for SRTP_ARIA.
  strncpy(key, slot, want);
  key[want] = '\0';
  return static_cast<int>(strlen(key));
}
