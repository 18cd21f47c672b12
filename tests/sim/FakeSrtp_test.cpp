// The fake API server's SRTP: the AES-CM keystream and key derivation of
// RFC 3711 (appendix B.2 and B.3), and protected packets between two
// channels whose keys are crossed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apiserver/FakeSrtp.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

TEST(FakeSrtp, AesCmKeystreamOfRfc3711B2) {
  auto key = hex("2B7E151628AED2A6ABF7158809CF4F3C");
  auto iv = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
  std::vector<uint8_t> stream(16 * 0xFF02);
  ASSERT_EQ(1, fakeSrtpKeystream(key.data(), iv.data(), stream.data(), stream.size()));
  struct {
    size_t block;
    const char* bytes;
  } rows[] = {{0x0000, "E03EAD0935C95E80E166B16DD92B4EB4"}, {0x0001, "D23513162B02D0F72A43A2FE4A5F97AB"},
              {0x0002, "41E95B3BB0A2E8DD477901E4FCA894C0"}, {0xFEFF, "EC8CDF7398607CB0F2D21675EA9EA1E4"},
              {0xFF00, "362B7C3C6773516318A077D7FC5073AE"}, {0xFF01, "6A2CC3787889374FBEB4C81B17BA6C44"}};
  for (const auto& r : rows) EXPECT_EQ(r.bytes, toHex(stream.data() + 16 * r.block, 16)) << r.block;
}

TEST(FakeSrtp, KeyDerivationOfRfc3711B3) {
  auto key = hex("E1F97A0D3E018BE0D64FA32C06DE4139");
  auto salt = hex("0EC675AD498AFEEBB6960B3AABE6");
  uint8_t cipher[16], auth[20], sessionSalt[14];
  ASSERT_EQ(1, fakeSrtpDerive(key.data(), salt.data(), 0, cipher, sizeof cipher));
  ASSERT_EQ(1, fakeSrtpDerive(key.data(), salt.data(), 1, auth, sizeof auth));
  ASSERT_EQ(1, fakeSrtpDerive(key.data(), salt.data(), 2, sessionSalt, sizeof sessionSalt));
  EXPECT_EQ("C61E7A93744F39EE10734AFE3FF7A087", toHex(cipher, sizeof cipher));
  EXPECT_EQ("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4", toHex(auth, sizeof auth));
  EXPECT_EQ("30CBBC08863D8C85D49DB34A9AE1", toHex(sessionSalt, sizeof sessionSalt));
}

// Suite 3 derives with AES-192: the master key and salt of RFC 6188's
// AES_192_CM_PRF vector; the expected keys were computed apart from this
// code (AES-192 counter mode over zeros from the salt with the label).
TEST(FakeSrtp, Aes192KeyDerivationOfRfc6188) {
  auto key = hex("73EDC66C4FA15776FB57F9505C17136550FFDA71F3E8E5F1");
  auto salt = hex("C8522F3ACD4CE86D5ADD78EDBB11");
  uint8_t cipher[24], auth[20], sessionSalt[14];
  ASSERT_EQ(1, fakeSrtpDeriveLen(key.data(), key.size(), salt.data(), 0, cipher, sizeof cipher));
  ASSERT_EQ(1, fakeSrtpDeriveLen(key.data(), key.size(), salt.data(), 1, auth, sizeof auth));
  ASSERT_EQ(1, fakeSrtpDeriveLen(key.data(), key.size(), salt.data(), 2, sessionSalt, sizeof sessionSalt));
  EXPECT_EQ("31874736A8F1143870C26E4857D8A5B2C4A354407FAADABB", toHex(cipher, sizeof cipher));
  EXPECT_EQ("355B10973CD95B9EACF4061C7E1A7151E7CFBFCB", toHex(auth, sizeof auth));
  EXPECT_EQ("2372B82D639B6D8503A47ADC0A6C", toHex(sessionSalt, sizeof sessionSalt));
}

std::vector<uint8_t> material(uint8_t first) {
  std::vector<uint8_t> m(30);
  for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(first + 7 * i);
  return m;
}

// An RTP packet of 160 payload bytes, room for the tag behind it.
std::vector<uint8_t> rtp(uint16_t seq, uint32_t ssrc = 0x11223344) {
  std::vector<uint8_t> p(12 + 160 + FAKE_SRTP_TAG_LEN);
  p[0] = 0x80;
  p[1] = 0;
  p[2] = uint8_t(seq >> 8);
  p[3] = uint8_t(seq);
  for (int i = 0; i < 4; ++i) p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
  for (size_t i = 12; i < 172; ++i) p[i] = uint8_t(i * 3 + seq);
  return p;
}

// Keys a sender and a receiver for suite, the receiver with its own
// material (the same as the sender's for a pair that should agree).  1 when
// both took their key.
int keyPair(FakeSrtpContext& tx, FakeSrtpContext& rx, uint8_t suite, const uint8_t* txKey, const uint8_t* rxKey) {
  return tx.setKey(suite, txKey) == 1 && rx.setKey(suite, rxKey) == 1 ? 1 : 0;
}

// Channel 3 sends with key A and receives with key B; channel 7 the other
// way round, as two calls' crossed SDP keys give them.
struct Channel {
  FakeSrtpContext tx, rx;
};

// Sends one packet from a to b: 1 when b accepts it and reads the plain
// payload back.
int carry(Channel& a, Channel& b, uint16_t seq) {
  auto plain = rtp(seq), p = plain;
  size_t n = 0, back = 0;
  if (!a.tx.protect(p.data(), 172, p.size(), &n) || n != 182) return 0;
  if (std::equal(p.begin() + 12, p.begin() + 172, plain.begin() + 12)) return 0;  // not encrypted
  if (!b.rx.unprotect(p.data(), n, &back) || back != 172) return 0;
  return std::equal(p.begin(), p.begin() + 172, plain.begin()) ? 1 : 0;
}

TEST(FakeSrtp, CrossedKeysBothWaysAndOneChangedByteFailsOneDirection) {
  auto a = material(1), b = material(100);
  Channel c3, c7;
  ASSERT_EQ(1, keyPair(c3.tx, c7.rx, 1, a.data(), a.data()));
  ASSERT_EQ(1, keyPair(c7.tx, c3.rx, 1, b.data(), b.data()));
  for (uint16_t seq = 100; seq < 110; ++seq) {
    EXPECT_EQ(1, carry(c3, c7, seq));
    EXPECT_EQ(1, carry(c7, c3, seq));
  }
  auto wrong = a;
  wrong[5] ^= 1;
  ASSERT_EQ(1, c7.rx.setKey(1, wrong.data()));
  EXPECT_EQ(0, carry(c3, c7, 110));
  EXPECT_EQ(1, carry(c7, c3, 110));
  wrong = a;
  wrong[20] ^= 0x80;  // a salt byte
  ASSERT_EQ(1, c7.rx.setKey(1, wrong.data()));
  EXPECT_EQ(0, carry(c3, c7, 111));
}

TEST(FakeSrtp, TamperedPacketsAreRefusedUnchanged) {
  auto a = material(9);
  FakeSrtpContext tx, rx;
  ASSERT_EQ(1, keyPair(tx, rx, 1, a.data(), a.data()));
  auto p = rtp(7);
  size_t n = 0, back = 0;
  ASSERT_EQ(1, tx.protect(p.data(), 172, p.size(), &n));
  for (size_t at : {size_t(1), size_t(50), n - 1}) {
    auto bad = p;
    bad[at] ^= 0x01;
    auto before = bad;
    EXPECT_EQ(0, rx.unprotect(bad.data(), n, &back)) << at;
    EXPECT_EQ(before, bad);
  }
  EXPECT_EQ(0, rx.unprotect(p.data(), 9, &back));   // shorter than a tag
  EXPECT_EQ(0, tx.protect(p.data(), 172, 172, &n));  // no room for the tag
}

TEST(FakeSrtp, RolloverAcrossTheSequenceWrap) {
  auto a = material(3);
  Channel s, r;
  ASSERT_EQ(1, keyPair(s.tx, r.rx, 1, a.data(), a.data()));
  for (uint32_t seq = 65530; seq < 65545; ++seq) EXPECT_EQ(1, carry(s, r, uint16_t(seq))) << seq;
}

// Each suite with its own key length and tag: a packet crosses with its
// suite's tag and fails at a receiver keyed for another suite.
TEST(FakeSrtp, EachSuiteProtectsWithItsKeyAndTag) {
  struct {
    uint8_t suite;
    size_t material;
    size_t tag;
  } rows[] = {{1, 30, 10}, {2, 30, 4}, {3, 38, 10}};
  for (const auto& r : rows) {
    std::vector<uint8_t> m(r.material);
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(0x30 + 5 * i);
    FakeSrtpContext tx, rx, other;
    ASSERT_EQ(1, keyPair(tx, rx, r.suite, m.data(), m.data())) << int(r.suite);
    EXPECT_EQ(r.suite, tx.suite());
    ASSERT_EQ(1, other.setKey(r.suite == 1 ? 2 : 1, m.data()));
    auto plain = rtp(40), p = plain;
    size_t n = 0, back = 0;
    ASSERT_EQ(1, tx.protect(p.data(), 172, p.size(), &n)) << int(r.suite);
    EXPECT_EQ(172 + r.tag, n) << int(r.suite);
    EXPECT_FALSE(std::equal(p.begin() + 12, p.begin() + 172, plain.begin() + 12)) << int(r.suite);
    auto copy = p;
    EXPECT_EQ(0, other.unprotect(copy.data(), n, &back)) << int(r.suite);
    ASSERT_EQ(1, rx.unprotect(p.data(), n, &back)) << int(r.suite);
    EXPECT_EQ(172u, back);
    EXPECT_TRUE(std::equal(p.begin(), p.begin() + 172, plain.begin())) << int(r.suite);
  }
  // Suite 3 keys its cipher with all 24 bytes: a change in the last key
  // byte (which suites 1 and 2 never read) fails the packet.
  std::vector<uint8_t> m(38, 0x11), changed = m;
  changed[23] ^= 1;
  FakeSrtpContext tx, rx;
  ASSERT_EQ(1, keyPair(tx, rx, 3, m.data(), changed.data()));
  auto p = rtp(1);
  size_t n = 0, back = 0;
  ASSERT_EQ(1, tx.protect(p.data(), 172, p.size(), &n));
  EXPECT_EQ(0, rx.unprotect(p.data(), n, &back));
}

TEST(FakeSrtp, UnknownSuitesProtectNothing) {
  auto a = material(1);
  FakeSrtpContext c;
  EXPECT_EQ(0, c.setKey(0, a.data()));
  EXPECT_EQ(0, c.setKey(4, a.data()));
  EXPECT_EQ(0, c.active());
  auto p = rtp(1);
  size_t n = 0;
  EXPECT_EQ(0, c.protect(p.data(), 172, p.size(), &n));
  EXPECT_EQ(1, c.setKey(1, a.data()));
  c.clear();
  EXPECT_EQ(0, c.active());
}

// RFC 3711 3.3.2: a packet accepted once is dropped the second time, also
// out of order inside the list; one older than the 64-index list is dropped
// too; every drop is counted and leaves the packet as it was.
TEST(FakeSrtp, ReplayedPacketsAreDroppedAndCounted) {
  auto a = material(21);
  FakeSrtpContext tx, rx;
  ASSERT_EQ(1, keyPair(tx, rx, 1, a.data(), a.data()));
  std::map<uint16_t, std::vector<uint8_t>> sent;
  for (uint16_t seq : {1000, 1001, 1003, 1002, 1100}) {
    auto p = rtp(seq);
    size_t n = 0;
    ASSERT_EQ(1, tx.protect(p.data(), 172, p.size(), &n));
    p.resize(n);
    sent[seq] = p;
  }
  size_t back = 0;
  for (uint16_t seq : {1000, 1001, 1003}) {
    auto p = sent[seq];
    ASSERT_EQ(1, rx.unprotect(p.data(), p.size(), &back)) << seq;
  }
  auto again = sent[1001];
  EXPECT_EQ(0, rx.unprotect(again.data(), again.size(), &back));
  EXPECT_EQ(sent[1001], again);
  EXPECT_EQ(1u, rx.replayed());
  auto late = sent[1002];  // out of order, inside the list: new
  EXPECT_EQ(1, rx.unprotect(late.data(), late.size(), &back));
  late = sent[1002];
  EXPECT_EQ(0, rx.unprotect(late.data(), late.size(), &back));
  auto ahead = sent[1100];
  EXPECT_EQ(1, rx.unprotect(ahead.data(), ahead.size(), &back));
  auto old = sent[1003];  // 97 behind the highest now: older than the list
  EXPECT_EQ(0, rx.unprotect(old.data(), old.size(), &back));
  EXPECT_EQ(3u, rx.replayed());
  // A forged packet ahead of the list moves nothing: the next real one passes.
  auto forged = rtp(1200), next = rtp(1101);
  size_t n = 0;
  ASSERT_EQ(1, tx.protect(forged.data(), 172, forged.size(), &n));
  forged[n - 1] ^= 1;
  EXPECT_EQ(0, rx.unprotect(forged.data(), n, &back));
  ASSERT_EQ(1, tx.protect(next.data(), 172, next.size(), &n));
  EXPECT_EQ(1, rx.unprotect(next.data(), n, &back));
  EXPECT_EQ(3u, rx.replayed());
}

// RFC 3711 keeps a replay list per SSRC: packets of source A stay replays
// after source B was accepted, and B's first packet does not reopen A's
// list; each source keeps its own rollover counter.  Sources beyond the
// table are refused, not let in by forgetting an older one.
TEST(FakeSrtp, ReplaysStayDroppedAcrossAChangeOfSource) {
  auto a = material(33);
  FakeSrtpContext tx, rx;
  ASSERT_EQ(1, keyPair(tx, rx, 1, a.data(), a.data()));
  auto seal = [&tx](uint16_t seq, uint32_t ssrc) {
    auto p = rtp(seq, ssrc);
    size_t n = 0;
    EXPECT_EQ(1, tx.protect(p.data(), 172, p.size(), &n)) << seq;
    p.resize(n);
    return p;
  };
  auto open = [&rx](std::vector<uint8_t> p) {
    size_t back = 0;
    return rx.unprotect(p.data(), p.size(), &back);
  };
  const uint32_t A = 0x0A0A0A0A, B = 0x0B0B0B0B;
  auto a1 = seal(500, A), a2 = seal(501, A), b1 = seal(10, B), b2 = seal(11, B);
  auto aWrapped = seal(65535, A), aAfterWrap = seal(2, A);  // A's counter goes on past B
  EXPECT_EQ(1, open(a1));
  EXPECT_EQ(1, open(a2));
  EXPECT_EQ(1, open(b1));
  EXPECT_EQ(0, open(a1));
  EXPECT_EQ(0, open(a2));
  EXPECT_EQ(1, open(b2));
  EXPECT_EQ(0, open(b1));
  EXPECT_EQ(3u, rx.replayed());
  EXPECT_EQ(1, open(aWrapped));
  EXPECT_EQ(1, open(aAfterWrap));
  EXPECT_EQ(0, open(aAfterWrap));
  EXPECT_EQ(4u, rx.replayed());

  for (uint32_t other = 1; other <= uint32_t(FAKE_SRTP_SOURCES) - 2; ++other) EXPECT_EQ(1, open(seal(1, other)));
  auto extra = rtp(1, 0xEEEEEEEE);
  size_t n = 0;
  EXPECT_EQ(0, tx.protect(extra.data(), 172, extra.size(), &n)) << "the sender's table is full too";
  FakeSrtpContext tx2;
  ASSERT_EQ(1, tx2.setKey(1, a.data()));
  ASSERT_EQ(1, tx2.protect(extra.data(), 172, extra.size(), &n));
  extra.resize(n);
  EXPECT_EQ(0, open(extra)) << "a ninth source at the receiver";
  EXPECT_EQ(0, open(aAfterWrap));
  EXPECT_EQ(5u, rx.replayed());
  // A new key starts every source afresh.
  ASSERT_EQ(1, keyPair(tx, rx, 1, a.data(), a.data()));
  EXPECT_EQ(1, open(seal(1, 0xEEEEEEEE)));
}

TEST(FakeSrtp, RtpHeaderLengths) {
  uint8_t p[40] = {0x80};
  EXPECT_EQ(12u, fakeRtpHeaderLen(p, 12));
  EXPECT_EQ(0u, fakeRtpHeaderLen(p, 11));
  p[0] = 0x82;  // two CSRCs
  EXPECT_EQ(20u, fakeRtpHeaderLen(p, 20));
  EXPECT_EQ(0u, fakeRtpHeaderLen(p, 19));
  p[0] = 0x90;  // extension of one word
  p[15] = 1;
  EXPECT_EQ(20u, fakeRtpHeaderLen(p, 40));
  p[15] = 0xFF;
  EXPECT_EQ(0u, fakeRtpHeaderLen(p, 40));
  p[0] = 0x40;  // version 1
  EXPECT_EQ(0u, fakeRtpHeaderLen(p, 40));
}

}  // namespace
