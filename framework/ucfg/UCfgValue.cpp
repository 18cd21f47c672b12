#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sec/SecAES.h"
#include "sec/SecKey.h"
#include "sec/SecUtil.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"

namespace {

// Work bytes that may hold secrets are wiped before they are given back.
struct UCfgSecretBytes {
  std::vector<unsigned char> mBytes;
  explicit UCfgSecretBytes(size_t n) : mBytes(n) {}
  ~UCfgSecretBytes() {
    if (!mBytes.empty()) OPENSSL_cleanse(mBytes.data(), mBytes.size());
  }
  unsigned char* data() { return mBytes.data(); }
  int size() const { return static_cast<int>(mBytes.size()); }
};

// Base64 text -> ciphertext -> plain text in buf.  Only the field name is
// ever logged: the value, its ciphertext and the plain text stay out of the
// log.  The caller has checked that buf holds the stored text, and the
// plain text is always shorter than that.
int cfgDecryptValue(const char* field, const char* stored, char* buf) {
  int textLen = static_cast<int>(strlen(stored));
  UCfgSecretBytes cipher(static_cast<size_t>(textLen / 4 * 3 + 3));
  int cipherLen = 0;
  if (!secUtilBase64DecodeSecret(stored, textLen, cipher.data(), cipher.size(), &cipherLen)) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "[uCfgGetStr] base64 decode fail [%s]", field);
    return 0;
  }
  char key[SEC_CFG_KEY_SIZE];
  if (!secCfgKeyText(key, sizeof key)) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "[uCfgGetStr] no configuration key [%s]", field);
    return 0;
  }
  UCfgSecretBytes plain(static_cast<size_t>(cipherLen > 0 ? cipherLen : 1));
  int plainLen = 0;
  int n = secAESEcbDecrypt(cipher.data(), cipherLen, key, plain.data(), &plainLen);
  OPENSSL_cleanse(key, sizeof key);
  if (n < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "[uCfgGetStr] AES decrypt fail [%s]", field);
    return 0;
  }
  memcpy(buf, plain.data(), static_cast<size_t>(plainLen));
  buf[plainLen] = '\0';
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[uCfgGetStr] AES decrypt [%s]", field);
  return 1;
}

}  // namespace

int uCfgGetStr(const char* path, const char* section, const char* field, char* buf,
               uint32_t bufSize, uint8_t encrypted, const char* delims) {
  if (buf == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgGetStr()");
    return 0;
  }
  UCfgStrList values;
  if (!uCfgGetField(path, section, field, &values, delims)) return 0;
  int ret = 0;
  if (values.mCount == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "length too short: file(%s) field(%s) length(%s)", path, field, "0");
  } else {
    const char* value = values.mHead->mVal->mStr;
    size_t need = strlen(value) + 1;
    if (bufSize < need) {
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "buf size too short: bufSize(%d) strSize(%d)", static_cast<int>(bufSize),
           static_cast<int>(need));
    } else if (!encrypted) {
      memcpy(buf, value, need);
      ret = 1;
    } else {
      memset(buf, 0, bufSize);
      ret = cfgDecryptValue(field, value, buf);
    }
  }
  values.mDestroy();
  return ret;
}

int uCfgGetInt(const char* path, const char* section, const char* field, int32_t* value,
               const char* delims) {
  if (value == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgGetInt()");
    return 0;
  }
  char buf[1024];
  if (!uCfgGetStr(path, section, field, buf, sizeof buf, 0, delims)) return 0;
  *value = atoi(buf);
  return 1;
}
