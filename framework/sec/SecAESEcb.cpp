// AES-128 ECB with PKCS#7 padding through the EVP interface of libcrypto.
// The library's own padding is switched off and done here, so the bytes
// are the same as those of the plain block calls: every block stands alone.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "sec/SecAES.h"

namespace {

constexpr int AES_BLOCK = 16;
constexpr size_t KEY_TEXT_MAX = 32;

// One cipher context with its key, freed and wiped on every way out.
class EcbCipher {
 public:
  EcbCipher(const char* keyText, int encrypt) {
    size_t n = strnlen(keyText, KEY_TEXT_MAX + 1);
    if (n < AES_BLOCK || n > KEY_TEXT_MAX) return;
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr) return;
    unsigned char key[AES_BLOCK];
    memcpy(key, keyText, sizeof key);
    ok_ = EVP_CipherInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt) == 1 &&
          EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    OPENSSL_cleanse(key, sizeof key);
  }
  ~EcbCipher() { EVP_CIPHER_CTX_free(ctx_); }
  EcbCipher(const EcbCipher&) = delete;
  EcbCipher& operator=(const EcbCipher&) = delete;

  bool ok() const { return ok_; }

  // Runs whole blocks; len is a multiple of 16.
  bool run(const unsigned char* in, int len, unsigned char* out) {
    if (len == 0) return true;
    int done = 0;
    return EVP_CipherUpdate(ctx_, out, &done, in, len) == 1 && done == len;
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool ok_ = false;
};

// The pad length of a decrypted last block, or 0 when the padding is bad.
int pkcs7PadLen(const unsigned char* block) {
  int p = block[AES_BLOCK - 1];
  if (p < 1 || p > AES_BLOCK) return 0;
  for (int i = AES_BLOCK - p; i < AES_BLOCK; ++i)
    if (block[i] != p) return 0;
  return p;
}

}  // namespace

int secAESEcbDecrypt(const unsigned char* in, int inLen, const char* keyText, unsigned char* out,
                     int* outLen) {
  if (in == nullptr || keyText == nullptr || out == nullptr || outLen == nullptr) return -1;
  if (inLen <= 0 || inLen % AES_BLOCK != 0) return -1;
  EcbCipher cipher(keyText, 0);
  if (!cipher.ok()) return -1;
  // Blocks are independent in ECB: the last one is checked first, so a bad
  // value leaves nothing of its plain text in the caller's buffer.
  int head = inLen - AES_BLOCK;
  unsigned char last[AES_BLOCK];
  int pad = cipher.run(in + head, AES_BLOCK, last) ? pkcs7PadLen(last) : 0;
  if (pad == 0 || !cipher.run(in, head, out)) {
    OPENSSL_cleanse(last, sizeof last);
    if (pad != 0) OPENSSL_cleanse(out, static_cast<size_t>(head));
    return -1;
  }
  memcpy(out + head, last, static_cast<size_t>(AES_BLOCK - pad));
  OPENSSL_cleanse(last, sizeof last);
  *outLen = head + AES_BLOCK - pad;
  return *outLen;
}

int secAESEcbEncrypt(const unsigned char* in, int inLen, const char* keyText, unsigned char* out,
                     int* outLen) {
  if ((in == nullptr && inLen != 0) || keyText == nullptr || out == nullptr || outLen == nullptr)
    return -1;
  if (inLen < 0 || inLen > INT_MAX - AES_BLOCK) return -1;
  EcbCipher cipher(keyText, 1);
  if (!cipher.ok()) return -1;
  int head = inLen / AES_BLOCK * AES_BLOCK;
  int rest = inLen - head;
  unsigned char last[AES_BLOCK];
  if (rest > 0) memcpy(last, in + head, static_cast<size_t>(rest));
  memset(last + rest, AES_BLOCK - rest, static_cast<size_t>(AES_BLOCK - rest));
  bool ok = cipher.run(in, head, out) && cipher.run(last, AES_BLOCK, out + head);
  OPENSSL_cleanse(last, sizeof last);
  if (!ok) return -1;
  *outLen = head + AES_BLOCK;
  return *outLen;
}
