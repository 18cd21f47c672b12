/*
 * Turns message bodies into fixed-layout mailbox records and puts them into the mailbox of their
 * channel. Connection commands go through ipcMgcpProc, which mails a record at once or, for fax,
 * parks it in the FoIP ring until ipcFaxProc mails it. Tones and digits are mailed directly, and a
 * call clear builds its own release records. The handlers rely on the caller having checked the
 * body length.
 */
#include "ipc_mail.h"

#include <openssl/crypto.h>

#include <cstring>

#include "adapt/voip_start.h"
#include "config/cfg_convert.h"
#include "dspctrl/dsp_api.h"
#include "foip_ring.h"
#include "mail_backlog.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t get16le(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift, as a value of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t get32le(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
uint16_t get16be(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void recordHead(uint8_t* rec, int ch, uint8_t type) {
  rec[0] = MGCP_SENDER_IPC;
  rec[2] = type;
  put16(rec + 6, uint32_t(ch));
}

bool channelOk(int ch, const char* fn) {
  // Both limits are needed: the running channel count can change, while QEV_CHANNEL_MAX is the
  // fixed bound for indexing call_info.
  if (ch >= 0 && ch < qev_max_ch.load() && ch < QEV_CHANNEL_MAX) return true;
  ULOG(ULOG_WARN, ULOG_CAT_APP, "[IPC] %s(): Invalid ch_no %02d !", fn, ch);
  return false;
}

int mailSend(int ch, const uint8_t* rec, int len) { return mailboxPut(ch, rec, len); }

void mailLine(const char* fn, const uint8_t* rec) {
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       " [IPCR] %s Mail Send Success!!! : IPCR -> MGCPQ[%02d], mgcp_msgid(%0d), ipAddr(0x%08x), rtpPort(%d), "
       "mediaType(%d), sendMode(%d), codec(%d), frame(%d)",
       fn, get16le(rec + 6), rec[2], get32le(rec + 8), get16le(rec + 24), rec[29], rec[30], rec[28], rec[31]);
}

}  // namespace

void ipcMgcpRecordBuild(const uint8_t* body, int ch, uint8_t type, uint8_t rec[MGCP_MAIL_LEN]) {
  memset(rec, 0, MGCP_MAIL_LEN);
  recordHead(rec, ch, type);
  uint32_t ip = uint32_t(body[0]) << 24 | uint32_t(body[1] << 16 | body[2] << 8 | body[3]);
  put16(rec + 8, ip);
  put16(rec + 10, ip >> 16);
  put16(rec + 24, get16be(body + 16));
  put16(rec + 26, get16be(body + 18));
  rec[28] = cfgCodecToDsp(body[20]);
  // Reads body[21] to body[31], so the 32-byte minimum body is just long enough.
  memcpy(rec + 29, body + 21, 11);  // media type .. payload-type option, as the body has them
  // Clears the byte just copied from body[27], so it has to follow the copy.
  rec[35] = 0;
  // Media type 0 leaves both key fields zero. Otherwise the second key ends at body[113], which is
  // why 114 bytes must be readable.
  if (body[21] != 0) {
    memcpy(rec + 44, body + 36, MGCP_KEY_LEN);
    memcpy(rec + 83, body + 75, MGCP_KEY_LEN);
  }
}

void ipcMgcpProc(const uint8_t* body, int ch, uint8_t sub) {
  if (!channelOk(ch, "ipcMgcpProc")) return;
  uint8_t rec[MGCP_MAIL_LEN];
  ipcMgcpRecordBuild(body, ch, sub, rec);
  call_info[ch].mgcp_flag = 0;
  // A release in fax mode takes the ring too; mailed directly it could overtake fax records still
  // waiting there.
  if (sub == MGCP_FAX_START || sub == MGCP_FAX_END || (sub == MGCP_DLCX && call_info[ch].fax_flag == 1))
    ipcFaxMsgSave(rec);
  else if (mailSend(ch, rec, MGCP_MAIL_LEN) == 0)
    mailLine("ipcMgcpProc", rec);
  OPENSSL_cleanse(rec, sizeof rec);  // the keys live on in the mailbox only
}

void ipcFaxProc(const uint8_t* rec) {
  int ch = get16le(rec + 6);
  if (!channelOk(ch, "ipcFaxProc")) return;
  call_info[ch].mgcp_flag = 0;
  if (mailSend(ch, rec, MGCP_MAIL_LEN) == 0) mailLine("ipcFaxProc", rec);
}

void ipcToneProc(const uint8_t* body, int ch, uint8_t sub) {
  uint8_t rec[MGCP_TONE_LEN] = {};
  // Sub code 0 gives type 6 (off) and 1 gives type 7 (on).
  recordHead(rec, ch, uint8_t(MGCP_TONE_OFF + sub));
  rec[8] = body[0];
  rec[9] = body[1];
  rec[10] = body[2];
  // Needs its own range test because it indexes call_info before channelOk has run; a bad number
  // falls through to channelOk, which logs it.
  if (ch >= 0 && ch < QEV_CHANNEL_MAX && call_info[ch].fax_flag == 1) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [IPCR] ipcToneProc : Not Send Tone Msg when fax mode [%02d]", ch);
    return;
  }
  if (!channelOk(ch, "ipcToneProc")) return;
  if (mailSend(ch, rec, MGCP_TONE_LEN) == 0)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] ipcToneProc Mail Send Success!!! : IPCR -> MGCPQ[%02d], subId(%0d), toneType(%d)",
         ch, sub, body[2]);
}

void ipcDtmfProc(const uint8_t* body, int ch) {
  uint8_t rec[MGCP_DTMF_LEN] = {};
  recordHead(rec, ch, MGCP_DTMF);
  // Capping at 16 keeps the last digit at rec[24], inside the 28-byte record.
  int count = body[1] > MGCP_DTMF_MAX ? MGCP_DTMF_MAX : body[1];
  rec[8] = uint8_t(count);
  memcpy(rec + 9, body + 2, size_t(count));
  if (!channelOk(ch, "ipcDtmfProc")) return;
  if (mailSend(ch, rec, MGCP_DTMF_LEN) == 0)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] ipcDtmfProc Mail Send Success!!! : IPCR -> MGCPQ[%02d]", ch);
}

void ipcCallClearProc() {
  int n = qev_max_ch.load();
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch) {
    if (callFlag(call_info[ch].dsp_audio_status) != QEV_CH_PRESENT && call_info[ch].fax_flag != 1) continue;
    uint8_t rec[MGCP_MAIL_LEN] = {};
    recordHead(rec, ch, MGCP_DLCX);
    if (mailSend(ch, rec, MGCP_MAIL_LEN) == 0)
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] Mail Send Success!!! : IPCR -> MGCPQ[%02d] CallClear!!!", ch);
  }
}
