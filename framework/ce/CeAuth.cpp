// The access multiplier of the connection handshake: built in, or read from
// an owner-only key file.
#include "ce/CeAuth.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>

#include "sec/SecKey.h"
#include "ulog/ULog.h"

namespace {

// The multiplier of every program of the system when no key file is set.
// Odd, so that distinct entity ids never share an access code.
constexpr uint32_t CE_ACCESS_MULTIPLIER_BUILTIN = 0x2C9277B5;
constexpr size_t CE_KEY_LINE_SIZE = 24;  // "0x" and 8 digits, or 10 digits, with room to see a long line

// The setting is read once per process: 0 not yet, 1 a multiplier, 2 refused.
int ceAuthKnown = 0;
uint32_t ceAuthValue = 0;

// Decimal digits, or "0x"/"0X" and hexadecimal digits; a leading 0 is no
// octal prefix.  1 with the value when it is a 32-bit number other than 0.
int ceParseMultiplier(const char* text, uint32_t* out) {
  int base = 10;
  const char* at = text;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (*at == '\0') return 0;
  uint64_t value = 0;
  for (; *at != '\0'; ++at) {
    int digit;
    if (*at >= '0' && *at <= '9')
      digit = *at - '0';
    else if (base == 16 && *at >= 'a' && *at <= 'f')
      digit = *at - 'a' + 10;
    else if (base == 16 && *at >= 'A' && *at <= 'F')
      digit = *at - 'A' + 10;
    else
      return 0;
    value = value * uint64_t(base) + uint64_t(digit);
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (value == 0) return 0;
  *out = uint32_t(value);
  return 1;
}

// Reads the setting: the built-in value, or the key file's first line.
int ceAuthLoad(uint32_t* out) {
  const char* path = getenv(CE_ACCESS_KEY_ENV);
  if (path == nullptr) {
    *out = CE_ACCESS_MULTIPLIER_BUILTIN;
    return 1;
  }
  // Set but empty is a key file lost on its way (a variable of a start
  // script left blank), not a wish for the built-in value.
  if (path[0] == '\0') {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ceAuthMultiplier: %s is set but empty: no key file named, refused",
         CE_ACCESS_KEY_ENV);
    return 0;
  }
  char line[CE_KEY_LINE_SIZE];
  if (secReadKeyFile(path, line, sizeof line, "ceAuthMultiplier") < 0) return 0;
  int ok = ceParseMultiplier(line, out);
  OPENSSL_cleanse(line, sizeof line);
  if (!ok)
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "ceAuthMultiplier: key file(%s) first line is not a 32-bit number other than 0, refused", path);
  return ok;
}

}  // namespace

int ceAuthMultiplier(uint32_t* out) {
  if (out == nullptr) return 0;
  if (ceAuthKnown == 0) ceAuthKnown = ceAuthLoad(&ceAuthValue) ? 1 : 2;
  if (ceAuthKnown != 1) return 0;
  *out = ceAuthValue;
  return 1;
}

void ceAuthForget() {
  OPENSSL_cleanse(&ceAuthValue, sizeof ceAuthValue);
  ceAuthKnown = 0;
}

int ceAuthCode(uint32_t entId, uint32_t* code) {
  uint32_t mult = 0;
  if (code == nullptr || !ceAuthMultiplier(&mult)) return 0;
  *code = entId * mult;
  return 1;
}

int ceAuthCheck(const CeAuthRec* rec) { return ceAuthRefusal(rec) == nullptr ? 1 : 0; }

const char* ceAuthRefusal(const CeAuthRec* rec) {
  uint32_t code = 0;
  if (rec == nullptr) return "no handshake";
  if (!ceAuthCode(rec->entId, &code)) return "no access multiplier";
  // An id without block and instance (low 24 bits 0) belongs to no block;
  // its code depends on at most 8 bits of the multiplier (none for 0), so
  // it would pass the check without the key.
  if ((rec->entId & 0x00FFFFFFu) == 0) return "an id without block and instance";
  return rec->accessId == code ? nullptr : CE_AUTH_WRONG_CODE;
}
