// Queue messages towards the keyphone side and the PA log collector: PA
// texts, DTMF events and keyphone messages in their long form.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dwoutil.h"
#include "msgutil.h"

namespace {

// The PA message: header, PA fields, then the text from byte 24 behind the
// type word; the length field (16 bits) bounds the text.
const int kPaHead = 24;
const int kPaTrail = 4;  // terminator and three zero bytes
const int kPaMaxText = 0x7FFF - kPaHead - kPaTrail;

// The keyphone message behind its type word: byte k of the message is
// body[k - 4].
const int kKpBody = 250;
const size_t kKpText = 2047;
const char kKpDefaultOption[] = "00000000ffff000000000000";

bool isHexText(const char* text) {
  size_t n = strlen(text);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (get_hex(static_cast<unsigned char>(text[i])) > 15) return false;
  return true;
}

struct KpMessage {
  long mtype;
  unsigned char body[kKpBody];
  unsigned char& at(int offset) { return body[offset - 4]; }
};

void fill(KpMessage& m, int from, int to) {
  for (int i = from; i <= to; ++i) m.at(i) = 0x0F;
}

void move(KpMessage& m, const KpMessage& old, int from, int to, int at) {
  for (int i = from; i <= to; ++i) m.at(at + i - from) = old.body[i - 4];
}

// Widens the message's fields by its code; returns the growth of the size.
int rewriteByCode(KpMessage& m) {
  const KpMessage old = m;
  switch (m.at(13)) {
    case 12:
      fill(m, 57, 68);
      move(m, old, 57, 61, 69);
      fill(m, 74, 85);
      move(m, old, 62, 71, 86);
      return 48;
    case 54:
      fill(m, 56, 67);
      return 36;
    case 61:
      fill(m, 57, 68);
      return 36;
    case 63:
      fill(m, 57, 68);
      move(m, old, 57, 67, 69);
      fill(m, 80, 84);
      return 41;
    default:
      return 0;
  }
}

void putLe16(KpMessage& m, int offset, int value) {
  m.at(offset) = static_cast<unsigned char>(value & 0xFF);
  m.at(offset + 1) = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The long form's text: bytes 0 to 10 of the input, a zero tenant group of
// 25 bytes, the option bytes, then the input from byte 12 on.
std::string longFormText(int channel, const char* hexText, const char* option) {
  std::string text(hexText, 22);
  int tenant = get_hex(hexText[22]) << 4 | get_hex(hexText[23]);
  DWO_LOG(0, "nTN=%d", tenant);
  DWO_LOG(0, "memset() sTenantGp=%s", "");
  text += std::string(50, '0');
  text += option != nullptr && option[0] != '\0' ? option : kKpDefaultOption;
  text += hexText + 24;
  if (text.size() > kKpText) text.resize(kKpText);
  DWO_LOG(0, "[ch=%d] len:%d, szKpMsg:%s", channel, static_cast<int>(text.size()), text.c_str());
  return text;
}

}  // namespace

int SendPAMsg(int queue, int level, int port, const char* text) {
  if (text == nullptr) text = "";
  size_t len = strlen(text);
  if (len > static_cast<size_t>(kPaMaxText)) len = kPaMaxText;  // the length field's limit
  std::vector<char> buf(sizeof(CommonHead) + sizeof(PAMsg) + len + kPaTrail, '\0');
  CommonHead head;
  memset(&head, 0, sizeof head);
  bool wholeSystem = port == -100;
  head.mtype = 2;
  head.send_id = queue;
  head.recv_id = PAQUE;
  head.msg_id = wholeSystem ? 0x7FFF : 1;
  head.chan_num = static_cast<int16_t>(wholeSystem ? 0 : port);
  head.length = static_cast<int16_t>(len + kPaHead + kPaTrail);
  PAMsg pa;
  pa.sDebugLevel = static_cast<int16_t>(level);
  pa.sPortNum = head.chan_num;
  pa.lCurrentTime = static_cast<int32_t>(time(nullptr));
  memcpy(buf.data(), &head, sizeof head);
  memcpy(buf.data() + sizeof head, &pa, sizeof pa);
  memcpy(buf.data() + sizeof head + sizeof pa, text, len);
  // The PA collector may run under another user.
  int id = msgget(queue, IPC_CREAT | 0666);
  if (id < 0) return 0;
  return msgsnd(id, buf.data(), len + kPaHead + kPaTrail, IPC_NOWAIT) == 0 ? 1 : 0;
}

int pa_sendf(const char* format, ...) {
  char on[32];
  dwo_GetProfileStr("DWOCORE", "NETON", on, sizeof on, "system.dat");
  if (on[0] != '1' && on[0] != 'Y' && on[0] != 'y') return 0;
  char text[512];
  va_list ap;
  va_start(ap, format);
  if (format != nullptr)
    vsnprintf(text, sizeof text, format, ap);
  else
    text[0] = '\0';
  va_end(ap);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char pa[300];
  snprintf(pa, sizeof pa, "NET %02d:%02d.%02d %.256s", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  DWO_LOG(0, "szPAbuff=%s", pa);
  SendPAMsg(PAQUE, 7, 0, pa);
  return 0;
}

int send_x2c_kp_dtmf(int channel, char digit) {
  EVTBLK evt;
  memset(&evt, 0, sizeof evt);
  evt.devchan = channel;
  evt.devtype = 2;
  evt.evtcode = 40;
  evt.evtdata = static_cast<unsigned char>(digit);
  evt.board = (channel + 3) / 4;
  if (MsgSend("send_x2c_kp_dtmf", QID_VOX, &evt, EVTBLK_SIZE) == 0) {
    DWO_LOG(0, "MsgSend() Error");
    return -1;
  }
  return 0;
}

int send_x2c_kp_msg_kvrex(int channel, const char* hexText, const char* option, int fromNetwork) {
  if (hexText == nullptr) hexText = "";
  DWO_LOG(0, "[ch=%d] len:%d, xszKpMsg:%s", channel, static_cast<int>(strlen(hexText)), hexText);
  if (strlen(hexText) < 24 || !isHexText(hexText) || (option != nullptr && !isHexText(option))) {
    DWO_LOG(0, "[ch=%d] keyphone message is not whole hex digit pairs of 12 bytes or more, refused", channel);
    return -1;
  }
  std::string text = longFormText(channel, hexText, option);
  KpMessage msg;
  memset(&msg, 0, sizeof msg);
  for (int i = 0; i < kKpBody && static_cast<size_t>(2 * i + 1) < text.size(); ++i)
    msg.body[i] = static_cast<unsigned char>(get_hex(text[2 * i]) << 4 | get_hex(text[2 * i + 1]));
  putLe16(msg, 6, channel > 0 ? channel - 1 : 0);
  int size = fromNetwork ? msg.at(8) << 8 | msg.at(9) : msg.at(9) << 8 | msg.at(8);
  DWO_LOG(0, "nSize =%d", size);
  size += 12 + 24;
  DWO_LOG(0, "nSize+12+24 -> nSize =%d", size);
  size += rewriteByCode(msg);
  if (size > kKpBody) {
    // The peer reads exactly this many bytes: never more than were built.
    DWO_LOG(0, "[ch=%d] nSize=%d beyond the %d bytes built, cut", channel, size, kKpBody);
    size = kKpBody;
  }
  putLe16(msg, 8, size);
  int rc = MsgSend("send_x2c_kp_msg_kvrex", VMSQUE, &msg, size);
  if (rc == 0) {
    DWO_LOG(0, "nCh=%02x MsgSend Error, rc (=0x%x))", channel, rc);
    return -1;
  }
  return 0;
}

int send_x2c_kp_msg(int channel, const char* hexText) { return send_x2c_kp_msg_kvrex(channel, hexText, "", 1); }
