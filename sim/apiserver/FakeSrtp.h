// SRTP of the fake API server (RFC 3711): per channel and direction the
// master key and salt the media-gateway block handed over, the session keys
// derived from them, and the protection of the channel's RTP packets.
// Suite 1 (AES_CM_128_HMAC_SHA1_80) runs through the system crypto library;
// suites 2 and 3 are taken in their record layout only and protect
// nothing.  Key bytes are wiped when replaced or destroyed and never
// printed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FAKE_SRTP_KEY_LEN = 16;
constexpr int FAKE_SRTP_SALT_LEN = 14;
constexpr int FAKE_SRTP_AUTH_KEY_LEN = 20;
constexpr int FAKE_SRTP_TAG_LEN = 10;
constexpr int FAKE_SRTP_RTP_HEADER = 12;

// The key derivation function: len bytes of the AES-CM keystream keyed by
// the master key, for a label (0 cipher key, 1 authentication key, 2 salt)
// at key derivation index 0.  1, or 0 when the crypto library failed.
int fakeSrtpDerive(const uint8_t masterKey[FAKE_SRTP_KEY_LEN], const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                   uint8_t label, uint8_t* out, size_t len);
// len bytes of AES-128 counter-mode keystream from a 16-byte initial
// counter.  1/0.
int fakeSrtpKeystream(const uint8_t key[FAKE_SRTP_KEY_LEN], const uint8_t iv[16], uint8_t* out, size_t len);
// The length of an RTP packet's header with its CSRC list and extension,
// or 0 when the packet is not RTP version 2 or shorter than its header.
size_t fakeRtpHeaderLen(const uint8_t* pkt, size_t len);

class FakeSrtpContext {
 public:
  FakeSrtpContext() = default;
  ~FakeSrtpContext();
  FakeSrtpContext(const FakeSrtpContext&) = delete;
  FakeSrtpContext& operator=(const FakeSrtpContext&) = delete;

  // Master key then salt as the key record carries them (the key 16 bytes,
  // 24 for suite 3).  1 when suite 1's session keys are derived; 0 for any
  // other suite or a failure (the context then protects nothing).
  int setKey(uint8_t suite, const uint8_t* material);
  // Forgets the keys (wiped); packets pass unchanged.
  void clear();
  int active() const { return active_; }

  // Encrypts the payload in place and appends the tag: *outLen = len + 10.
  // cap is the buffer's size.  1, or 0 for a packet that is not RTP or does
  // not fit.
  int protect(uint8_t* pkt, size_t len, size_t cap, size_t* outLen);
  // Checks the tag (in constant time) and decrypts in place: *outLen =
  // len - 10.  1, or 0 for a packet that fails (nothing changed).
  int unprotect(uint8_t* pkt, size_t len, size_t* outLen);

 private:
  int crypt(uint8_t* pkt, size_t headerLen, size_t len, uint64_t index);
  int tag(const uint8_t* pkt, size_t len, uint32_t roc, uint8_t out[FAKE_SRTP_TAG_LEN]);
  uint64_t receiveIndex(uint16_t seq) const;

  int active_ = 0;
  uint8_t encKey_[FAKE_SRTP_KEY_LEN] = {};
  uint8_t authKey_[FAKE_SRTP_AUTH_KEY_LEN] = {};
  uint8_t salt_[FAKE_SRTP_SALT_LEN] = {};
  // Sender: the rollover counter and the last sequence number sent.
  // Receiver: the highest index accepted so far.
  uint32_t roc_ = 0;
  uint16_t lastSeq_ = 0;
  int started_ = 0;
};
