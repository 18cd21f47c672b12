/*
 * Protects and checks RTP packets with SRTP's AES counter mode and HMAC-SHA1 tag, using OpenSSL.
 * setKey derives the session keys and salt from the master material; protect then encrypts in
 * place and appends the tag, and unprotect checks the tag before it decrypts. Both find a Source
 * by SSRC, whose rollover counter and last sequence number extend the 16-bit sequence number to
 * the packet index that feeds the IV and the tag. They update the same table without a lock, so
 * one context used for both directions would mix streams of equal SSRC.
 */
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
constexpr uint8_t SUITE_AES_CM_SHA1_32 = 2;
constexpr uint8_t SUITE_AES_192_CM_SHA1_80 = 3;


void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

// Returns 0 for an unknown suite, which setKey uses as its test for support.
int fakeSrtpTagLen(uint8_t suite) {
  if (suite == SUITE_AES_CM_SHA1_80 || suite == SUITE_AES_192_CM_SHA1_80) return FAKE_SRTP_TAG_LEN;
  return suite == SUITE_AES_CM_SHA1_32 ? FAKE_SRTP_TAG_LEN_SHORT : 0;
}

int fakeSrtpKeystream(const uint8_t key[FAKE_SRTP_KEY_LEN], const uint8_t iv[16], uint8_t* out, size_t len) {
  return fakeSrtpKeystreamLen(key, FAKE_SRTP_KEY_LEN, iv, out, len);
}

int fakeSrtpKeystreamLen(const uint8_t* key, size_t keyLen, const uint8_t iv[16], uint8_t* out, size_t len) {
  // OpenSSL reads as many key bytes as the cipher needs whatever the caller passed, so other
  // lengths are refused here.
  if (keyLen != size_t(FAKE_SRTP_KEY_LEN) && keyLen != size_t(FAKE_SRTP_KEY_LEN_MAX)) return 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  // The buffer is also the input of the encryption below, so it has to be zero first.
  memset(out, 0, len);
  const EVP_CIPHER* cipher = keyLen == size_t(FAKE_SRTP_KEY_LEN) ? EVP_aes_128_ctr() : EVP_aes_192_ctr();
  int outl = 0, ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1;
  // Counter mode: the keystream is the encryption of zeros.
  size_t done = 0;
  while (ok && done < len) {
    // OpenSSL takes the length as an int, hence pieces of at most 1 MiB; the context carries the
    // counter from one piece to the next.
    int chunk = len - done > 1 << 20 ? 1 << 20 : int(len - done);
    ok = EVP_EncryptUpdate(ctx, out + done, &outl, out + done, chunk) == 1 && outl == chunk;
    done += size_t(chunk);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok ? 1 : 0;
}

int fakeSrtpDerive(const uint8_t masterKey[FAKE_SRTP_KEY_LEN], const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                   uint8_t label, uint8_t* out, size_t len) {
  return fakeSrtpDeriveLen(masterKey, FAKE_SRTP_KEY_LEN, masterSalt, label, out, len);
}

int fakeSrtpDeriveLen(const uint8_t* masterKey, size_t keyLen, const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                      uint8_t label, uint8_t* out, size_t len) {
  // x = (label || r) XOR salt, with r = 0 (no key derivation rate); the
  // label sits seven bytes from the salt's end.  The counter is x * 2^16.
  uint8_t iv[16] = {};
  memcpy(iv, masterSalt, FAKE_SRTP_SALT_LEN);
  // The label gives each derived key its own keystream from the same master key. Label 0 leaves
  // the salt as it is, and the last two bytes stay zero as the block counter.
  iv[7] ^= label;
  int ok = fakeSrtpKeystreamLen(masterKey, keyLen, iv, out, len);
  OPENSSL_cleanse(iv, sizeof iv);
  return ok;
}

// Gives the length of the fixed header, the CSRC list and the extension, or 0 for a malformed
// packet. A first byte of 0x92 has two CSRCs and an extension: 12 + 8 = 20, and an extension of
// one word makes it 20 + 4 + 4 = 28.
size_t fakeRtpHeaderLen(const uint8_t* pkt, size_t len) {
  if (len < size_t(FAKE_SRTP_RTP_HEADER) || (pkt[0] >> 6) != 2) return 0;
  size_t at = FAKE_SRTP_RTP_HEADER + 4 * size_t(pkt[0] & 0x0f);
  if (pkt[0] & 0x10) {
    // The extension's own four bytes must lie within the packet before its length is read.
    if (at + 4 > len) return 0;
    at += 4 + 4 * size_t((pkt[at + 2] << 8) | pkt[at + 3]);
  }
  return at <= len ? at : 0;
}

FakeSrtpContext::~FakeSrtpContext() { clear(); }

// Clearing active_ makes protect and unprotect refuse until the next setKey. The sources go too,
// so a new key starts with fresh indexes and replay lists.
void FakeSrtpContext::clear() {
  OPENSSL_cleanse(encKey_, sizeof encKey_);
  OPENSSL_cleanse(authKey_, sizeof authKey_);
  OPENSSL_cleanse(salt_, sizeof salt_);
  active_ = 0;
  suite_ = 0;
  for (Source& src : sources_) src = Source();
}

// Returns the entry of this SSRC, else a free one with used still 0, or null when the table is
// full. The caller claims a free entry only after success, so refused packets do not fill the
// table.
FakeSrtpContext::Source* FakeSrtpContext::source(uint32_t ssrc) {
  Source* free = nullptr;
  for (Source& src : sources_) {
    if (src.used && src.ssrc == ssrc) return &src;
    if (!src.used && free == nullptr) free = &src;
  }
  return free;
}

int FakeSrtpContext::setKey(uint8_t suite, const uint8_t* material) {
  // The old key goes before the checks, so a failed call leaves the context inactive and not on
  // its former key.
  clear();
  if (fakeSrtpTagLen(suite) == 0 || material == nullptr) return 0;
  keyLen_ = suite == SUITE_AES_192_CM_SHA1_80 ? FAKE_SRTP_KEY_LEN_MAX : FAKE_SRTP_KEY_LEN;
  tagLen_ = size_t(fakeSrtpTagLen(suite));
  // The material is the master key with the salt directly behind it, so the salt's place depends
  // on the suite.
  const uint8_t* salt = material + keyLen_;
  if (!fakeSrtpDeriveLen(material, keyLen_, salt, LABEL_CIPHER, encKey_, keyLen_) ||
      !fakeSrtpDeriveLen(material, keyLen_, salt, LABEL_AUTH, authKey_, sizeof authKey_) ||
      !fakeSrtpDeriveLen(material, keyLen_, salt, LABEL_SALT, salt_, sizeof salt_)) {
    clear();
    return 0;
  }
  suite_ = suite;
  active_ = 1;
  return 1;
}

// Encrypts and decrypts alike, since both XOR the same keystream. The header stays in the clear.
int FakeSrtpContext::crypt(uint8_t* pkt, size_t headerLen, size_t len, uint64_t index) {
  // IV = (salt * 2^16) XOR (SSRC * 2^64) XOR (index * 2^16).
  uint8_t iv[16] = {};
  memcpy(iv, salt_, FAKE_SRTP_SALT_LEN);
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= pkt[8 + i];
  // The index fills bytes 8 to 13: rollover 1 with sequence 5 is 0x10005, which changes iv[11] by
  // 1 and iv[13] by 5. Bytes 14 and 15 are left to count blocks.
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= uint8_t(index >> (40 - 8 * i));
  size_t n = len - headerLen;
  uint8_t stream[2048];
  // A payload larger than the buffer is refused before the packet is touched.
  int ok = n <= sizeof stream && fakeSrtpKeystreamLen(encKey_, keyLen_, iv, stream, n);
  if (ok)
    for (size_t i = 0; i < n; ++i) pkt[headerLen + i] ^= stream[i];
  OPENSSL_cleanse(stream, n <= sizeof stream ? n : sizeof stream);
  OPENSSL_cleanse(iv, sizeof iv);
  return ok;
}

// The rollover counter is hashed behind the packet but not sent, so the tag matches only if both
// ends hold the same count.
int FakeSrtpContext::tag(const uint8_t* pkt, size_t len, uint32_t roc, uint8_t* out) {
  uint8_t rocBytes[4], mac[EVP_MAX_MD_SIZE];
  size_t macLen = 0;
  putBe32(rocBytes, roc);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* h = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  int ok = h != nullptr && EVP_MAC_init(h, authKey_, FAKE_SRTP_AUTH_KEY_LEN, params) == 1 &&
           EVP_MAC_update(h, pkt, len) == 1 && EVP_MAC_update(h, rocBytes, sizeof rocBytes) == 1 &&
           EVP_MAC_final(h, mac, &macLen, sizeof mac) == 1 && macLen >= tagLen_;
  // Both free functions accept null, so a failure at any step above ends here as well.
  EVP_MAC_CTX_free(h);
  EVP_MAC_free(hmac);
  if (ok) memcpy(out, mac, tagLen_);  // the leftmost bits of the HMAC
  OPENSSL_cleanse(mac, sizeof mac);
  return ok ? 1 : 0;
}

int FakeSrtpContext::protect(uint8_t* pkt, size_t len, size_t cap, size_t* outLen) {
  size_t headerLen = fakeRtpHeaderLen(pkt, len);
  if (!active_ || headerLen == 0 || len + tagLen_ > cap) return 0;
  uint16_t seq = uint16_t((pkt[2] << 8) | pkt[3]);
  uint32_t ssrc = uint32_t(pkt[8]) << 24 | uint32_t(pkt[9]) << 16 | uint32_t(pkt[10]) << 8 | pkt[11];
  Source* src = source(ssrc);
  if (src == nullptr) return 0;
  uint32_t roc = src->used ? src->roc : 0;  // a new source counts from rollover 0
  // From 65535 to 0 the step back is 65535, so the rollover rises and the index becomes 0x10000. A
  // small step back, such as 100 to 98, is mere reordering and keeps it.
  if (src->used && seq < src->lastSeq && src->lastSeq - seq > 0x8000) ++roc;  // the sequence number wrapped
  uint64_t index = (uint64_t(roc) << 16) | seq;
  // The tag covers the encrypted bytes, so the order matters. If tag fails, pkt is already
  // encrypted and the caller must drop it.
  if (!crypt(pkt, headerLen, len, index) || !tag(pkt, len, roc, pkt + len)) return 0;
  src->used = 1;
  src->ssrc = ssrc;
  src->roc = roc;
  src->lastSeq = seq;
  *outLen = len + tagLen_;
  return 1;
}

uint64_t FakeSrtpContext::receiveIndex(const Source& s, uint16_t seq) {
  // The rollover counter guessed as RFC 3711 3.3.1 does it, from the
  // highest sequence number accepted so far from this source.
  if (!s.used) return seq;
  uint32_t v = s.roc;
  // With last 65530 and rollover 0, sequence 3 is taken as wrapped and gives 0x10003. With last 2
  // and rollover 1, sequence 65534 is a late packet from rollover 0. At rollover 0 there is
  // nothing earlier, so it is not lowered.
  if (s.lastSeq < 0x8000) {
    if (int(seq) - int(s.lastSeq) > 0x8000 && v > 0) --v;
  } else if (int(s.lastSeq) - 0x8000 > int(seq)) {
    ++v;
  }
  return (uint64_t(v) << 16) | seq;
}

int FakeSrtpContext::replay(const Source& s, uint64_t index) {
  if (!s.used) return 0;
  uint64_t highest = (uint64_t(s.roc) << 16) | s.lastSeq;
  if (index > highest) return 0;
  uint64_t behind = highest - index;
  if (behind >= uint64_t(FAKE_SRTP_REPLAY_WINDOW)) return 1;  // older than the list: taken as replayed
  // Bit k of the window stands for the index k below the highest: with highest 100, index 97 tests
  // bit 3.
  return (s.window >> behind) & 1 ? 1 : 0;
}

// Only after the tag checked: a forged packet moves nothing.
void FakeSrtpContext::accept(Source* s, uint64_t index, uint16_t seq, uint32_t ssrc) {
  uint64_t highest = (uint64_t(s->roc) << 16) | s->lastSeq;
  if (!s->used) {
    s->window = 1;
  } else if (index > highest) {
    uint64_t ahead = index - highest;
    // Going from 100 to 103 shifts by 3, so the mark of 100 moves to bit 3 and bit 0 marks 103. A
    // jump past the window drops all marks and keeps the shift below the window size.
    s->window = ahead >= uint64_t(FAKE_SRTP_REPLAY_WINDOW) ? 1 : (s->window << ahead) | 1;
  } else {
    // A late packet only marks its own bit; the highest index must not move back.
    s->window |= uint64_t(1) << (highest - index);
    return;
  }
  s->used = 1;
  s->ssrc = ssrc;
  s->roc = uint32_t(index >> 16);
  s->lastSeq = seq;
}

int FakeSrtpContext::unprotect(uint8_t* pkt, size_t len, size_t* outLen) {
  // Without the length check the subtraction below would wrap around.
  if (!active_ || len < tagLen_) return 0;
  size_t body = len - tagLen_;
  size_t headerLen = fakeRtpHeaderLen(pkt, body);
  if (headerLen == 0) return 0;
  uint16_t seq = uint16_t((pkt[2] << 8) | pkt[3]);
  uint32_t ssrc = uint32_t(pkt[8]) << 24 | uint32_t(pkt[9]) << 16 | uint32_t(pkt[10]) << 8 | pkt[11];
  // A source of its own (a sender started again for a new call leg) begins
  // its own index and list; the other sources' lists stay as they are.
  Source* src = source(ssrc);
  if (src == nullptr) return 0;
  uint64_t index = receiveIndex(*src, seq);
  // Tested before the HMAC to spare its cost; this check changes nothing in the source.
  if (replay(*src, index)) {
    ++replayed_;
    return 0;
  }
  uint8_t expect[FAKE_SRTP_TAG_LEN];
  // CRYPTO_memcmp takes the same time wherever the bytes differ. The packet is still as it arrived
  // when the tag is refused.
  if (!tag(pkt, body, uint32_t(index >> 16), expect) || CRYPTO_memcmp(expect, pkt + body, tagLen_) != 0) return 0;
  if (!crypt(pkt, headerLen, body, index)) return 0;
  accept(src, index, seq, ssrc);
  *outLen = body;
  return 1;
}
