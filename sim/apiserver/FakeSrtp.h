// SRTP of the fake API server (RFC 3711): per channel and direction the
// master key and salt the media-gateway block handed over, the session keys
// derived from them, and the protection of the channel's RTP packets.
// The three suites a call may carry, each through the system crypto library:
// 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32 (a 4-byte tag), 3
// AES_192_CM_HMAC_SHA1_80 (RFC 6188: the 24-byte master key of the key
// record, AES-192 for the key derivation and the payload).  As RFC 3711
// 3.2.3 keeps a crypto context per SSRC, a context keeps the rollover
// counter and, receiving, the replay list of 3.3.2 (64 indexes behind the
// highest accepted) per source, for up to FAKE_SRTP_SOURCES sources of one
// key: a packet seen before, or older than its source's list, is dropped and
// counted, whatever other sources came in between; a further source is
// refused (its packets fail) until the key is replaced, so no source's list
// is ever forgotten.  Key bytes are wiped when replaced or destroyed and
// never printed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FAKE_SRTP_KEY_LEN = 16;
constexpr int FAKE_SRTP_KEY_LEN_MAX = 24;  // suite 3
constexpr int FAKE_SRTP_SALT_LEN = 14;
constexpr int FAKE_SRTP_AUTH_KEY_LEN = 20;
constexpr int FAKE_SRTP_TAG_LEN = 10;
constexpr int FAKE_SRTP_TAG_LEN_SHORT = 4;  // suite 2
constexpr int FAKE_SRTP_REPLAY_WINDOW = 64;
constexpr int FAKE_SRTP_RTP_HEADER = 12;
// Sources one key serves (a call leg restarted a few times, not a flood).
constexpr int FAKE_SRTP_SOURCES = 8;

// The key derivation function: len bytes of the AES-CM keystream keyed by
// the master key, for a label (0 cipher key, 1 authentication key, 2 salt)
// at key derivation index 0.  1, or 0 when the crypto library failed.
int fakeSrtpDerive(const uint8_t masterKey[FAKE_SRTP_KEY_LEN], const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                   uint8_t label, uint8_t* out, size_t len);
// The same with a master key of keyLen bytes (16 or 24: AES-128 or AES-192).
int fakeSrtpDeriveLen(const uint8_t* masterKey, size_t keyLen, const uint8_t masterSalt[FAKE_SRTP_SALT_LEN],
                      uint8_t label, uint8_t* out, size_t len);
// len bytes of AES-128 counter-mode keystream from a 16-byte initial
// counter.  1/0.
int fakeSrtpKeystream(const uint8_t key[FAKE_SRTP_KEY_LEN], const uint8_t iv[16], uint8_t* out, size_t len);
// The same keyed by keyLen bytes (16 or 24).
int fakeSrtpKeystreamLen(const uint8_t* key, size_t keyLen, const uint8_t iv[16], uint8_t* out, size_t len);
// The tag length of a suite (1..3), 0 for another.
int fakeSrtpTagLen(uint8_t suite);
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
  // 24 for suite 3).  1 when the suite's session keys are derived; 0 for a
  // suite other than 1..3 or a failure (the context then protects nothing).
  int setKey(uint8_t suite, const uint8_t* material);
  // Forgets the keys (wiped); packets pass unchanged.
  void clear();
  int active() const { return active_; }

  int suite() const { return suite_; }
  // Packets dropped as replayed (or older than the replay list).
  uint32_t replayed() const { return replayed_; }

  // Encrypts the payload in place and appends the tag: *outLen = len + the
  // suite's tag length.
  // cap is the buffer's size.  1, or 0 for a packet that is not RTP or does
  // not fit.
  int protect(uint8_t* pkt, size_t len, size_t cap, size_t* outLen);
  // Checks the replay list and the tag (in constant time) and decrypts in
  // place: *outLen = len - the tag length.  1, or 0 for a packet that fails
  // or is replayed (nothing changed).
  int unprotect(uint8_t* pkt, size_t len, size_t* outLen);

 private:
  // What RFC 3711 keeps per SSRC.  Sender: the rollover counter and the
  // last sequence number sent.  Receiver: the highest index accepted so
  // far (counter and sequence number) and the list behind it.
  struct Source {
    int used = 0;
    uint32_t ssrc = 0;
    uint32_t roc = 0;
    uint16_t lastSeq = 0;
    uint64_t window = 0;  // bit i: index (highest - i) was accepted
  };
  // The source's state, or a free slot for it (used 0); null when every
  // slot serves another source.
  Source* source(uint32_t ssrc);
  int crypt(uint8_t* pkt, size_t headerLen, size_t len, uint64_t index);
  int tag(const uint8_t* pkt, size_t len, uint32_t roc, uint8_t* out);
  static uint64_t receiveIndex(const Source& s, uint16_t seq);
  // 1 when the index was accepted before or lies behind the replay list.
  static int replay(const Source& s, uint64_t index);
  static void accept(Source* s, uint64_t index, uint16_t seq, uint32_t ssrc);

  int active_ = 0;
  int suite_ = 0;
  size_t keyLen_ = FAKE_SRTP_KEY_LEN;
  size_t tagLen_ = FAKE_SRTP_TAG_LEN;
  uint8_t encKey_[FAKE_SRTP_KEY_LEN_MAX] = {};
  uint8_t authKey_[FAKE_SRTP_AUTH_KEY_LEN] = {};
  uint8_t salt_[FAKE_SRTP_SALT_LEN] = {};
  Source sources_[FAKE_SRTP_SOURCES];
  uint32_t replayed_ = 0;
};
