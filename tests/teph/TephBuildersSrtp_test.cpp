// The SRTP option and key commands and the packet statistics queries as the
// fake API server receives them; no key byte reaches the log.
#include <cctype>
#include <cstdio>

#include "TephBuilderGolden.h"
#include "teph/dspctrl/mm_pktstat.h"
#include "teph/dspctrl/mm_srtp.h"

namespace {

using namespace dsptest;

class BuildersSrtp : public GoldenBuilders {
 protected:
  // A key of distinct bytes 0x40.. and the salt 0xA0.. behind it.
  static std::vector<uint8_t> material(int keyLen) {
    std::vector<uint8_t> m;
    for (int i = 0; i < keyLen; ++i) m.push_back(uint8_t(0x40 + i));
    for (int i = 0; i < SRTP_SALT_LEN; ++i) m.push_back(uint8_t(0xA0 + i));
    return m;
  }
  // The parameter words of a key record: direction, eleven zeros, key and
  // salt as little-endian words, eleven zeros.
  static std::vector<uint16_t> keyWords(uint16_t direction, const std::vector<uint8_t>& m) {
    std::vector<uint16_t> w(12, 0);
    w[0] = direction;
    for (size_t i = 0; i + 1 < m.size(); i += 2) w.push_back(uint16_t(m[i] | (m[i + 1] << 8)));
    w.resize(w.size() + 11, 0);
    return w;
  }
};

TEST_F(BuildersSrtp, OptionWordTable) {
  struct Case {
    uint16_t drct, flag;
    uint8_t alg;
    uint16_t word, extra;
  } cases[] = {
      {0, 1, 1, 0xA012, 0},  // transmit, suite 1
      {1, 1, 1, 0xA412, 0},  // receive: the remote key
      {1, 1, 3, 0xA432, 5},
      {0, 1, 2, 0xA032, 0},
      {2, 0, 0, 0x2812, 0},  // connection delete: SRTP off, suite error line
      {5, 1, 1, 0xA412, 0},  // only the direction's low two bits
      {0, 2, 1, 0x2012, 0},  // flag 2 is not "apply"
  };
  for (const Case& c : cases) {
    expectGoldens({{"drct " + std::to_string(c.drct) + " flag " + std::to_string(c.flag) + " alg " +
                        std::to_string(c.alg),
                    [&c] { return mm_cipher_srtp_opt(CH, c.drct, c.flag, c.alg); },
                    goldenHex(3, 16, 2, 0, 0x8200, {c.word, c.extra, 112, 112, 10400}), 0, 16}});
  }
  EXPECT_EQ(1, log_.countContaining(
                   "[DSP_API]( 3) mm_cipher_srtp_opt() : SRTP algorithm is ERROR ! Set to Default Algorithm (AES_CM_128 / "
                   "HMAC_SHA1_80)"));
}

TEST_F(BuildersSrtp, KeyRecordsPlaceKeyAndSaltBySuite) {
  auto shortKey = material(16), longKey = material(24);
  expectGoldens({
      {"suite 1, local", [&] { return mm_cipher_srtp_key_derivation(CH, 0, shortKey.data(), 1); },
       goldenHex(3, 17, 2, 0, 0x8201, keyWords(0, shortKey)), 0, 17},
      {"suite 0 as suite 1, remote", [&] { return mm_cipher_srtp_key_derivation(CH, 1, shortKey.data(), 0); },
       goldenHex(3, 17, 2, 0, 0x8201, keyWords(0x0400, shortKey)), 0, 17},
      {"suite 3", [&] { return mm_cipher_srtp_key_derivation(CH, 0, longKey.data(), 3); },
       goldenHex(3, 17, 2, 0, 0x8201, keyWords(0, longKey)), 0, 17},
  });
  // The byte positions of the wire form, as the DSP reads them.
  EXPECT_EQ(0, mm_cipher_srtp_key_derivation(CH, 0, shortKey.data(), 1));
  std::string w = wire(one());
  EXPECT_EQ(84, uint8_t(w[DSP_OFF_LENGTH]));
  EXPECT_EQ(std::string(shortKey.begin(), shortKey.begin() + 16), w.substr(38, 16));
  EXPECT_EQ(std::string(shortKey.begin() + 16, shortKey.end()), w.substr(54, 14));
  EXPECT_EQ(0, mm_cipher_srtp_key_derivation(CH, 0, longKey.data(), 3));
  w = wire(one());
  EXPECT_EQ(92, uint8_t(w[DSP_OFF_LENGTH]));
  EXPECT_EQ(std::string(longKey.begin(), longKey.begin() + 24), w.substr(38, 24));
  EXPECT_EQ(std::string(longKey.begin() + 24, longKey.end()), w.substr(62, 14));
}

TEST_F(BuildersSrtp, FailuresKeepTheStageAndNameTheOutcome) {
  auto key = material(16);
  fake_.failFCode(0x8200, 5);
  fake_.failFCode(0x8201, 5);
  dspStageSet(CH, 0);
  EXPECT_EQ(-1, mm_cipher_srtp_opt(CH, 0, 1, 1));
  EXPECT_EQ(16, dspStageGet(CH));
  EXPECT_EQ(-1, mm_cipher_srtp_key_derivation(CH, 0, key.data(), 1));
  EXPECT_EQ(17, dspStageGet(CH));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_cipher_srtp_opt()  Function : Fail to CIPHER_SRTP_OPT ( KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 3) mm_cipher_srtp_key_derivation()  Function : Fail to CIPHER_SRTP_KEY_DERIVATION ( KeepGoing=0)"));
  taken();
  EXPECT_EQ(-1, mm_cipher_srtp_key_derivation(CH, 0, nullptr, 1));
  EXPECT_EQ(-1, mm_cipher_srtp_key_derivation(uint32_t(qev_max_ch.load()), 0, key.data(), 1));
  EXPECT_TRUE(taken().empty());
}

// Every level on: neither the key nor the salt shows in the log, as raw
// bytes or as hex text in any case or spacing.
TEST_F(BuildersSrtp, NoKeyBytesInTheLog) {
  auto key = material(24);
  EXPECT_EQ(0, mm_cipher_srtp_key_derivation(CH, 1, key.data(), 3));
  fake_.failFCode(0x8201, 5);
  EXPECT_EQ(-1, mm_cipher_srtp_key_derivation(CH, 0, key.data(), 3));
  std::string text = log_.text();
  ASSERT_FALSE(text.empty());
  std::string squeezed;  // hex digits only, lower case
  for (char c : text)
    if (isxdigit(uint8_t(c))) squeezed += char(tolower(uint8_t(c)));
  for (size_t at = 0; at + 8 <= key.size(); ++at) {
    std::string run(key.begin() + long(at), key.begin() + long(at) + 8);
    EXPECT_EQ(std::string::npos, text.find(run)) << "raw run at " << at;
    std::string hex;
    char pair[3];
    for (char c : run) {
      snprintf(pair, sizeof pair, "%02x", unsigned(uint8_t(c)));
      hex += pair;
    }
    EXPECT_EQ(std::string::npos, squeezed.find(hex)) << "hex run at " << at;
  }
}

// What the block sends for two channels whose keys are crossed, as an SRTP
// call's set-up does: the fake protects what one sends so that only the
// other reads it, and a changed key byte fails that direction only.
TEST_F(BuildersSrtp, FakeChannelsWithCrossedKeys) {
  auto a = material(16), b = material(16);
  b[0] ^= 0xFF;
  auto setUp = [](uint32_t ch, const std::vector<uint8_t>& local, const std::vector<uint8_t>& remote) {
    return mm_cipher_srtp_opt(ch, SRTP_DIR_LOCAL, 1, 1) == 0 &&
           mm_cipher_srtp_key_derivation(ch, SRTP_DIR_LOCAL, local.data(), 1) == 0 &&
           mm_cipher_srtp_opt(ch, SRTP_DIR_REMOTE, 1, 1) == 0 &&
           mm_cipher_srtp_key_derivation(ch, SRTP_DIR_REMOTE, remote.data(), 1) == 0;
  };
  ASSERT_TRUE(setUp(3, a, b));
  ASSERT_TRUE(setUp(7, b, a));
  auto carry = [this](uint16_t from, uint16_t to, uint16_t seq) {
    std::vector<uint8_t> p(12 + 40 + FAKE_SRTP_TAG_LEN, 0x33);
    p[0] = 0x80;
    p[3] = uint8_t(seq);
    auto plain = p;
    size_t n = 0, back = 0;
    if (!fake_.srtpSend(from, p.data(), 52, p.size(), &n) || n != 62 || p == plain) return false;
    return fake_.srtpReceive(to, p.data(), n, &back) == 1 && back == 52 &&
           std::equal(p.begin(), p.begin() + 52, plain.begin());
  };
  for (uint16_t seq = 1; seq < 5; ++seq) {
    EXPECT_TRUE(carry(3, 7, seq));
    EXPECT_TRUE(carry(7, 3, seq));
  }
  auto wrong = a;
  wrong[9] ^= 1;
  ASSERT_EQ(0, mm_cipher_srtp_key_derivation(7, SRTP_DIR_REMOTE, wrong.data(), 1));
  EXPECT_FALSE(carry(3, 7, 5));
  EXPECT_TRUE(carry(7, 3, 5));
  EXPECT_EQ(1u, fake_.srtpFailures(7, FAKE_SRTP_RECEIVE));
  EXPECT_EQ(0u, fake_.srtpFailures(3, FAKE_SRTP_RECEIVE));
  // A new remote key re-keys that direction.
  ASSERT_EQ(0, mm_cipher_srtp_key_derivation(7, SRTP_DIR_REMOTE, a.data(), 1));
  EXPECT_TRUE(carry(3, 7, 6));
  // The connection delete switches both directions off.
  ASSERT_EQ(0, mm_cipher_srtp_opt(7, 2, 0, 0));
  EXPECT_EQ(0, fake_.srtpActive(7, FAKE_SRTP_SEND));
  EXPECT_EQ(0, fake_.srtpActive(7, FAKE_SRTP_RECEIVE));
  EXPECT_EQ(1, fake_.srtpActive(3, FAKE_SRTP_SEND));
}

TEST_F(BuildersSrtp, PacketStatisticsQueries) {
  expectGoldens({
      {"received", [] { return mm_voip_packet_rx_statistics(CH); }, goldenHex(3, 15, 1, 9, 0, {}), 0, 15},
      {"sent", [] { return mm_voip_packet_tx_statistics(CH); }, goldenHex(3, 15, 1, 8, 0, {}), 0, 15},
  });
  fake_.dropFCode(0x0000);
  EXPECT_EQ(-1, mm_voip_packet_rx_statistics(CH));
  EXPECT_EQ(-1, mm_voip_packet_tx_statistics(CH));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API](03) mm_voip_packet_rx_statistics()  Function : Fail to VoIP_PKTRX Statistics.(KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API](03) mm_voip_packet_tx_statistics()  Function : Fail to VoIP_PKTTX Statistics.(KeepGoing=0)"));
}

}  // namespace
