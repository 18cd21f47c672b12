#include "sec/SecKey.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "ulog/ULog.h"

namespace {

// The key of every program of the system when no key file is set.
constexpr char SEC_CFG_KEY_BUILTIN[] = "mkqzwtpr58203916";
constexpr size_t KEY_MIN = 16;

}  // namespace

int secCfgKeyText(char* key, size_t cap) {
  if (key == nullptr || cap < SEC_CFG_KEY_SIZE) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key buffer too small(%zu)",
         key == nullptr ? 0 : cap);
    return 0;
  }
  key[0] = '\0';
  const char* path = getenv(SEC_CFG_KEY_ENV);
  if (path == nullptr) {
    memcpy(key, SEC_CFG_KEY_BUILTIN, sizeof SEC_CFG_KEY_BUILTIN);
    return 1;
  }
  // Set but empty is a key file lost on its way (a variable of a start
  // script left blank), not a wish for the built-in key.
  if (path[0] == '\0') {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: %s is set but empty: no key file named, refused", SEC_CFG_KEY_ENV);
    return 0;
  }
  int len = secReadKeyFile(path, key, SEC_CFG_KEY_SIZE, "secCfgKeyText");
  if (len < 0) return 0;
  if (size_t(len) >= KEY_MIN) return 1;
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) key of %d characters, not 16 to 32 text characters",
       path, len);
  OPENSSL_cleanse(key, SEC_CFG_KEY_SIZE);
  key[0] = '\0';
  return 0;
}
