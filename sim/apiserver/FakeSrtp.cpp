#include "FakeSrtp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

namespace {

constexpr uint8_t LABEL_CIPHER = 0;
constexpr uint8_t LABEL_AUTH = 1;
constexpr uint8_t LABEL_SALT = 2;
constexpr uint8_t SUITE_AES_CM_SHA1_80 = 1;


void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

int fakeSrtpKeystream(const uint8_t key[FAKE_SRTP_KEY_LEN], const uint8_t iv[16], uint8_t* out, size_t len) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  memset(out, 0, len);
  int outl = 0, ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv) == 1;
  // Counter mode: the keystream is the encryption of zeros.
  size_t done = 0;
  while (ok && done < len) {
    int chunk = len - done > 1 << 20 ? 1 << 20 : int(len - done);
    ok = EVP_EncryptUpdate(ctx, out + done, &outl, out + done, chunk) == 1 && outl == chunk;
    done += size_t(chunk);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok ? 1 : 0;
}

int fakeSrtpDerive(const uint8_t masterKey[FAKE_SRTP_KEY_LEN], const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                   uint8_t label, uint8_t* out, size_t len) {
  // x = (label || r) XOR salt, with r = 0 (no key derivation rate); the
  // label sits seven bytes from the salt's end.  The counter is x * 2^16.
  uint8_t iv[16] = {};
  memcpy(iv, masterSalt, FAKE_SRTP_SALT_LEN);
  iv[7] ^= label;
  int ok = fakeSrtpKeystream(masterKey, iv, out, len);
  OPENSSL_cleanse(iv, sizeof iv);
  return ok;
}

size_t fakeRtpHeaderLen(const uint8_t* pkt, size_t len) {
  if (len < size_t(FAKE_SRTP_RTP_HEADER) || (pkt[0] >> 6) != 2) return 0;
  size_t at = FAKE_SRTP_RTP_HEADER + 4 * size_t(pkt[0] & 0x0f);
  if (pkt[0] & 0x10) {
    if (at + 4 > len) return 0;
    at += 4 + 4 * size_t((pkt[at + 2] << 8) | pkt[at + 3]);
  }
  return at <= len ? at : 0;
}

FakeSrtpContext::~FakeSrtpContext() { clear(); }

void FakeSrtpContext::clear() {
  OPENSSL_cleanse(encKey_, sizeof encKey_);
  OPENSSL_cleanse(authKey_, sizeof authKey_);
  OPENSSL_cleanse(salt_, sizeof salt_);
  active_ = 0;
  roc_ = 0;
  lastSeq_ = 0;
  started_ = 0;
}

int FakeSrtpContext::setKey(uint8_t suite, const uint8_t* material) {
  clear();
  if (suite != SUITE_AES_CM_SHA1_80 || material == nullptr) return 0;
  const uint8_t* salt = material + FAKE_SRTP_KEY_LEN;
  if (!fakeSrtpDerive(material, salt, LABEL_CIPHER, encKey_, sizeof encKey_) ||
      !fakeSrtpDerive(material, salt, LABEL_AUTH, authKey_, sizeof authKey_) ||
      !fakeSrtpDerive(material, salt, LABEL_SALT, salt_, sizeof salt_)) {
    clear();
    return 0;
  }
  active_ = 1;
  return 1;
}

int FakeSrtpContext::crypt(uint8_t* pkt, size_t headerLen, size_t len, uint64_t index) {
  // IV = (salt * 2^16) XOR (SSRC * 2^64) XOR (index * 2^16).
  uint8_t iv[16] = {};
  memcpy(iv, salt_, FAKE_SRTP_SALT_LEN);
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= pkt[8 + i];
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= uint8_t(index >> (40 - 8 * i));
  size_t n = len - headerLen;
  uint8_t stream[2048];
  int ok = n <= sizeof stream && fakeSrtpKeystream(encKey_, iv, stream, n);
  if (ok)
    for (size_t i = 0; i < n; ++i) pkt[headerLen + i] ^= stream[i];
  OPENSSL_cleanse(stream, n <= sizeof stream ? n : sizeof stream);
  OPENSSL_cleanse(iv, sizeof iv);
  return ok;
}

int FakeSrtpContext::tag(const uint8_t* pkt, size_t len, uint32_t roc, uint8_t out[FAKE_SRTP_TAG_LEN]) {
  uint8_t rocBytes[4], mac[EVP_MAX_MD_SIZE];
  size_t macLen = 0;
  putBe32(rocBytes, roc);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* h = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  int ok = h != nullptr && EVP_MAC_init(h, authKey_, FAKE_SRTP_AUTH_KEY_LEN, params) == 1 &&
           EVP_MAC_update(h, pkt, len) == 1 && EVP_MAC_update(h, rocBytes, sizeof rocBytes) == 1 &&
           EVP_MAC_final(h, mac, &macLen, sizeof mac) == 1 && macLen >= size_t(FAKE_SRTP_TAG_LEN);
  EVP_MAC_CTX_free(h);
  EVP_MAC_free(hmac);
  if (ok) memcpy(out, mac, FAKE_SRTP_TAG_LEN);
  OPENSSL_cleanse(mac, sizeof mac);
  return ok ? 1 : 0;
}

int FakeSrtpContext::protect(uint8_t* pkt, size_t len, size_t cap, size_t* outLen) {
  size_t headerLen = fakeRtpHeaderLen(pkt, len);
  if (!active_ || headerLen == 0 || len + FAKE_SRTP_TAG_LEN > cap) return 0;
  uint16_t seq = uint16_t((pkt[2] << 8) | pkt[3]);
  uint32_t roc = roc_;
  if (started_ && seq < lastSeq_ && lastSeq_ - seq > 0x8000) ++roc;  // the sequence number wrapped
  uint64_t index = (uint64_t(roc) << 16) | seq;
  if (!crypt(pkt, headerLen, len, index) || !tag(pkt, len, roc, pkt + len)) return 0;
  roc_ = roc;
  lastSeq_ = seq;
  started_ = 1;
  *outLen = len + FAKE_SRTP_TAG_LEN;
  return 1;
}

uint64_t FakeSrtpContext::receiveIndex(uint16_t seq) const {
  // The rollover counter guessed as RFC 3711 3.3.1 does it, from the
  // highest sequence number accepted so far.
  if (!started_) return seq;
  uint32_t v = roc_;
  if (lastSeq_ < 0x8000) {
    if (int(seq) - int(lastSeq_) > 0x8000 && v > 0) --v;
  } else if (int(lastSeq_) - 0x8000 > int(seq)) {
    ++v;
  }
  return (uint64_t(v) << 16) | seq;
}

int FakeSrtpContext::unprotect(uint8_t* pkt, size_t len, size_t* outLen) {
  if (!active_ || len < size_t(FAKE_SRTP_TAG_LEN)) return 0;
  size_t body = len - FAKE_SRTP_TAG_LEN;
  size_t headerLen = fakeRtpHeaderLen(pkt, body);
  if (headerLen == 0) return 0;
  uint16_t seq = uint16_t((pkt[2] << 8) | pkt[3]);
  uint64_t index = receiveIndex(seq);
  uint8_t expect[FAKE_SRTP_TAG_LEN];
  if (!tag(pkt, body, uint32_t(index >> 16), expect) || CRYPTO_memcmp(expect, pkt + body, FAKE_SRTP_TAG_LEN) != 0)
    return 0;
  if (!crypt(pkt, headerLen, body, index)) return 0;
  uint64_t highest = (uint64_t(roc_) << 16) | lastSeq_;
  if (!started_ || index > highest) {
    roc_ = uint32_t(index >> 16);
    lastSeq_ = seq;
    started_ = 1;
  }
  *outLen = body;
  return 1;
}
