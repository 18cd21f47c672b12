/*
 * Keeps one entry of suites and keys per channel in keyTable and tells whether a call's keys
 * changed. QevUpdateSrtpKeyInfo checks its arguments, compares them with the entry and rewrites it
 * only on a difference. QevSrtpKeyInfo hands out a pointer into the table itself, so its holder
 * sees later updates and wipes. There are no locks: an entry relies on being used by one thread.
 */
#include "srtp_keys.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dspctrl/dsp_api.h"
#include "ipc_mail.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

constexpr int LOCAL_KEY_AT = 44;
constexpr int REMOTE_KEY_AT = LOCAL_KEY_AT + MGCP_KEY_LEN;

// Sized for the largest unit; the device initialisation clears it before
// the media threads start.
SrtpKeyInfo keyTable[QEV_CHANNEL_MAX];

bool suiteOk(uint8_t suite) { return suite >= 1 && suite <= 3; }

bool inTable(uint16_t ch) { return ch < uint16_t(qev_max_ch.load()) && ch < QEV_CHANNEL_MAX; }

// OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is not read
// again.
void wipe(SrtpKeyInfo* e) { OPENSSL_cleanse(e, sizeof *e); }

// Step 5: the entry already holds what the call gives.
bool unchanged(const SrtpKeyInfo& e, uint8_t state, uint8_t ls, const uint8_t* lk, uint8_t rs, const uint8_t* rk) {
  if (state != e.state) return false;
  if (e.state != 1) return true;
  // Suites are compared before keys, so the length taken from ls or rs holds for both sides. After
  // a state 2 mark the same keys still count as changed, because the states differ.
  return e.localSuite == ls && e.remoteSuite == rs &&
         CRYPTO_memcmp(e.localKey, lk, size_t(srtpKeyUsed(ls))) == 0 &&
         CRYPTO_memcmp(e.remoteKey, rk, size_t(srtpKeyUsed(rs))) == 0;
}

}  // namespace

int srtpKeyUsed(uint8_t suite) { return suite == 3 ? SRTP_KEY_USED_LONG : SRTP_KEY_USED_SHORT; }

int QevInitSrtpData(int channels) {
  if (channels < 1 || channels > QEV_CHANNEL_MAX) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): Invalid parameter", "QevInitSrtpData");
    return -1;
  }
  for (SrtpKeyInfo& e : keyTable) wipe(&e);
  return 0;
}

int QevClearSrtpKeyInfo(uint16_t ch) {
  if (!inTable(ch)) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): channel is out of range", "QevClearSrtpKeyInfo");
    return -1;
  }
  wipe(&keyTable[ch]);
  return 0;
}

const SrtpKeyInfo* QevSrtpKeyInfo(uint16_t ch) { return inTable(ch) ? &keyTable[ch] : nullptr; }

int QevUpdateSrtpKeyInfo(uint16_t ch, uint8_t state, uint8_t ls, const uint8_t* lk, uint8_t rs, const uint8_t* rk) {
  const char* fn = "QevUpdateSrtpKeyInfo";
  if (!inTable(ch)) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): channel is out of range(%d: %d:", fn, int(ch), int(qev_max_ch.load()));
    return -1;
  }
  SrtpKeyInfo& e = keyTable[ch];
  // A mark needs no keys, so it comes before the key and suite checks. The stored keys stay, and
  // the answer is 0 even when the state was different.
  if (state == 2) {
    e.state = 2;
    return 0;
  }
  if (lk == nullptr || rk == nullptr) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): Invalid parameter", fn);
    return -1;
  }
  if (!suiteOk(ls)) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): srtp local alg is invalid (%d)", fn, int(ls));
    return -1;
  }
  if (!suiteOk(rs)) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): srtp remote alg is invalid (%d)", fn, int(rs));
    return -1;
  }
  if (unchanged(e, state, ls, lk, rs, rk)) return 0;
  e.state = state;
  if (state != 1) return 1;
  // Bytes past a key's length are wiped, so a shorter key leaves nothing
  // of a longer one behind.
  OPENSSL_cleanse(e.localKey, sizeof e.localKey);
  OPENSSL_cleanse(e.remoteKey, sizeof e.remoteKey);
  e.localSuite = ls;
  e.remoteSuite = rs;
  // lk and rk must not point into this entry: its key fields were wiped just above, so the copy
  // would store zeros.
  memcpy(e.localKey, lk, size_t(srtpKeyUsed(ls)));
  memcpy(e.remoteKey, rk, size_t(srtpKeyUsed(rs)));
  return 1;
}

// The record must reach the end of both key fields, 44 + 2 * MGCP_KEY_LEN bytes, because the wipe
// covers them in full.
void QevDecryptSrtpKey(uint8_t* rec) {
  const char* fn = "QevDecryptSrtpKey";
  uint8_t media = rec[29];
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): mediaType(%d)", fn, int(media));
  if (suiteOk(media)) {
    // The keys travel in clear; only their lengths are worth a line.
    int used = media == 3 ? MGCP_KEY_LEN : SRTP_KEY_USED_SHORT;
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): Local Key(%d bytes)", fn, used);
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): Remote  Key(%d bytes)", fn, used);
    return;
  }
  OPENSSL_cleanse(rec + LOCAL_KEY_AT, MGCP_KEY_LEN);
  OPENSSL_cleanse(rec + REMOTE_KEY_AT, MGCP_KEY_LEN);
}
