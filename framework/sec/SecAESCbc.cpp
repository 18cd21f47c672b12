// CBC over a buffer with the framework's own AES.
#include <cstdlib>
#include <cstring>

#include "sec/SecAES.h"
#include "sec/SecAESTab.h"
#include "ulog/ULog.h"

namespace {

void xorBlock(unsigned char* into, const unsigned char* with, int n) {
  for (int i = 0; i < n; ++i) into[i] ^= with[i];
}

// Each step encrypts the chaining block with the next plain block XORed
// in; a partial last block leaves the chaining block's tail as it is,
// which is the block completed with zero bytes.
void cbcEncrypt(const unsigned char* in, int inLen, const SecAESKey& k, unsigned char* chain,
                unsigned char* out) {
  for (int pos = 0; pos < inLen; pos += SEC_AES_BLOCK) {
    int n = inLen - pos < SEC_AES_BLOCK ? inLen - pos : SEC_AES_BLOCK;
    xorBlock(chain, in + pos, n);
    secAESTabEncrypt(k.roundKey, k.rounds, chain, chain);
    memcpy(out + pos, chain, SEC_AES_BLOCK);
  }
}

// A partial tail is decrypted from its whole cipher block, but only its own
// bytes are written.
void cbcDecrypt(const unsigned char* in, int inLen, const SecAESKey& k, unsigned char* chain,
                unsigned char* out) {
  unsigned char plain[SEC_AES_BLOCK];
  for (int pos = 0; pos < inLen; pos += SEC_AES_BLOCK) {
    int n = inLen - pos < SEC_AES_BLOCK ? inLen - pos : SEC_AES_BLOCK;
    secAESTabDecrypt(k.roundKey, k.rounds, in + pos, plain);
    xorBlock(plain, chain, SEC_AES_BLOCK);
    memcpy(chain, in + pos, SEC_AES_BLOCK);
    memcpy(out + pos, plain, static_cast<size_t>(n));
  }
  explicit_bzero(plain, sizeof plain);
}

}  // namespace

unsigned char* secAES(const unsigned char* in, int inLen, SecAESKey schedule, int enc,
                      unsigned char* ivec, unsigned char* out, int mode) {
  if (in == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL input for secAES");
    return nullptr;
  }
  if (inLen < 0 || inLen > 0x7fffffff - SEC_AES_BLOCK) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid input inLen for secAES");
    return nullptr;
  }
  if (mode != SEC_AES_CBC_CHAIN && mode != SEC_AES_CBC_KEEP) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid input mode(%d) for secAES", mode);
    return nullptr;
  }
  if (schedule.rounds != 10 && schedule.rounds != 12 && schedule.rounds != 14) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid key schedule rounds(%d) for secAES", schedule.rounds);
    return nullptr;
  }
  unsigned char* buf = out;
  if (buf == nullptr) {
    size_t size = static_cast<size_t>((inLen + SEC_AES_BLOCK - 1) / SEC_AES_BLOCK * SEC_AES_BLOCK);
    buf = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (buf == nullptr) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "secAES malloc fail");
      return nullptr;
    }
  }
  if (ivec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL input ivec for secAES CBCmode");
    if (out == nullptr) free(buf);
    return nullptr;
  }
  unsigned char chain[SEC_AES_BLOCK];
  memcpy(chain, ivec, sizeof chain);
  if (enc != 0)
    cbcEncrypt(in, inLen, schedule, chain, buf);
  else
    cbcDecrypt(in, inLen, schedule, chain, buf);
  if (mode == SEC_AES_CBC_CHAIN) memcpy(ivec, chain, sizeof chain);
  explicit_bzero(chain, sizeof chain);
  explicit_bzero(&schedule, sizeof schedule);
  return buf;
}
