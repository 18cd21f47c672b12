// AES-128 schedules and blocks on the shared table-driven core.
#include "cm/CmUtilAes.h"

#include <cstdlib>
#include <cstring>

#include "sec/SecAESTab.h"

namespace {

// Ten rounds use eleven round keys of 4 words, which is the 44 words CmAesKey holds.
constexpr int AES128_ROUNDS = 10;
constexpr int AES128_NK = 4;

// Shared by both constructors, which differ only in the schedule function they pass. The length is
// checked before anything is allocated because set takes no length and relies on 16 readable key
// bytes.
CmAesKey* newKey(const unsigned char* key, int keyLen, void (*set)(CmAesKey*, const unsigned char*)) {
  if (key == nullptr || keyLen != CM_AES_KEY_LEN) return nullptr;
  auto* k = static_cast<CmAesKey*>(malloc(sizeof(CmAesKey)));
  if (k != nullptr) set(k, key);
  return k;
}

}  // namespace

void cmAesSetEncKey(CmAesKey* schedule, const unsigned char* key) {
  secAESTabExpandKey(key, AES128_NK, schedule->rk);
}

void cmAesSetDecKey(CmAesKey* schedule, const unsigned char* key) {
  secAESTabExpandKey(key, AES128_NK, schedule->rk);
  // The decryption schedule starts as the encryption one and is then converted in place, so the
  // expansion must come first.
  secAESTabInvertKey(schedule->rk, AES128_ROUNDS);
}

CmAesKey* cmAesNewEncKey(const unsigned char* key, int keyLen) {
  return newKey(key, keyLen, cmAesSetEncKey);
}

CmAesKey* cmAesNewDecKey(const unsigned char* key, int keyLen) {
  return newKey(key, keyLen, cmAesSetDecKey);
}

void cmAesEncryptBlock(const CmAesKey* schedule, const unsigned char* in, unsigned char* out) {
  secAESTabEncrypt(schedule->rk, AES128_ROUNDS, in, out);
}

void cmAesDecryptBlock(const CmAesKey* schedule, const unsigned char* in, unsigned char* out) {
  secAESTabDecrypt(schedule->rk, AES128_ROUNDS, in, out);
}

void cmAesFreeKey(CmAesKey* schedule) {
  if (schedule == nullptr) return;
  // Wiped while the memory is still owned; a plain memset just before free could be optimised
  // away.
  explicit_bzero(schedule, sizeof *schedule);
  free(schedule);
}

void cmUtilXorBytes(const unsigned char* a, const unsigned char* b, unsigned char* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

void cmUtilIncCounter128(unsigned char block[16]) {
  // The carry moves from the last byte towards the first: 00 FF at the end becomes 01 00, since
  // byte 15 wraps to 0 and the loop goes on to byte 14.
  for (int i = 15; i >= 0; --i)
    if (++block[i] != 0) return;
}
