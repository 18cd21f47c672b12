// The random generator with a fixed entropy source.
//
// The expected bytes come from an SP 800-90A CTR_DRBG (AES-128, derivation
// function) written separately in Python on another AES, which reproduces
// the CAVP vector with entropy 890eb067acf7382eff80b0c73bc872c6 and nonce
// aad471ef3ef1d203; it was given the 20 entropy bytes below, an empty
// nonce, personalisation string and additional input.
#include "cm/CmUtilDrbg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Call k gets the bytes 0x20*k, 0x20*k + 1, ... (20 of them); -1 once
// `failFrom` calls have been served.
struct FixedEntropy {
  int calls = 0;
  int failFrom = 1 << 30;
};

int fixedEntropy(uint32_t words[CM_DRBG_ENTROPY_WORDS], void* user) {
  auto* e = static_cast<FixedEntropy*>(user);
  if (e->calls >= e->failFrom) return -1;
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x20 * e->calls + i);
  memcpy(words, bytes, sizeof bytes);
  ++e->calls;
  return 0;
}

class CmUtilDrbg : public ::testing::Test {
 protected:
  void SetUp() override {
    cmDrbgReset();
    cmDrbgSetEntropySource(fixedEntropy, &entropy);
  }
  void TearDown() override {
    cmDrbgSetEntropySource(nullptr, nullptr);
    cmDrbgReset();
  }
  Bytes generate(int n, uint16_t interval, int rc = 0) {
    Bytes out(static_cast<size_t>(n) + 4, '#');
    EXPECT_EQ(rc, generate_random_bits(out.data(), n, interval));
    EXPECT_EQ(Bytes(4, '#'), Bytes(out.end() - 4, out.end()));  // nothing past n
    out.resize(static_cast<size_t>(n));
    return out;
  }
  FixedEntropy entropy;
};

}  // namespace

TEST_F(CmUtilDrbg, DerivationFunction) {
  unsigned char in[20], out[32];
  for (int i = 0; i < 20; ++i) in[i] = static_cast<unsigned char>(i);
  cmDrbgDerive(in, out);
  EXPECT_EQ(hex("26cf80879fea3f5cc592e31504aa0605479d153a7a2265f36b58b01ef3cdd39e"),
            Bytes(out, out + 32));
}

TEST_F(CmUtilDrbg, FixedEntropyGivesTheReferenceBytes) {
  ASSERT_EQ(0, drbg_initial());
  EXPECT_EQ(1, g_DrbgReseedCtr);
  EXPECT_EQ(hex("7d232ec168c941b2935d03ce0dd89d98"), generate(16, 100));
  // 20 bytes: two counter blocks, 4 bytes of the second kept.
  EXPECT_EQ(hex("6d52533d5864e22ea66ba6334e302f117f8bfada"), generate(20, 100));
  EXPECT_EQ(hex("31ee08446d56ff12d21a121850b9cc32fb29b12a8d0fe28a6fcb6a5d6a0b2a71"
                "1b067d7630ce2afdd1bc0c4750d9f1f18a72a6a85076e4886b7b695749b7f400"),
            generate(64, 100));
  EXPECT_EQ(4, g_DrbgReseedCtr);
  EXPECT_EQ(1, entropy.calls);
}

TEST_F(CmUtilDrbg, FirstRequestInstantiatesAndIntervalZeroReseedsEveryRequest) {
  EXPECT_EQ(hex("7922660362ef5a7244258b7ff9002a57"), generate(16, 0));
  EXPECT_EQ(hex("936844cf2a9b7096f0604912ce8470f6"), generate(16, 0));
  EXPECT_EQ(3, entropy.calls);  // instantiation and two reseeds
  EXPECT_EQ(1, g_DrbgReseedCtr);
}

TEST_F(CmUtilDrbg, IntervalOfTheWholeCounterNeverReseeds) {
  unsigned char b;
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(0, generate_random_bits(&b, 1, 65535));
  EXPECT_EQ(1, entropy.calls);
  EXPECT_EQ(static_cast<uint16_t>(70001), g_DrbgReseedCtr);  // wrapped
}

TEST_F(CmUtilDrbg, NoEntropyGivesNoBytes) {
  TestSandbox box;
  TestLogCapture log(box);
  entropy.failFrom = 0;
  EXPECT_EQ(Bytes(16, 0), generate(16, 100, -1));
  EXPECT_EQ(-1, drbg_initial());
  EXPECT_TRUE(log.hasLineEndingWith("create_entropy_input : no entropy from the random source"));

  // Once entropy comes the generator starts as from fresh.
  entropy.failFrom = 1;
  EXPECT_EQ(hex("7d232ec168c941b2935d03ce0dd89d98"), generate(16, 100));
  // A reseed that cannot get entropy refuses the request.
  EXPECT_EQ(Bytes(16, 0), generate(16, 0, -1));
  // The log never holds entropy or state bytes.
  EXPECT_FALSE(log.mentions("7d232ec1"));
  EXPECT_FALSE(log.mentions("00010203"));
}

TEST_F(CmUtilDrbg, KernelSourceGivesDifferentBytes) {
  cmDrbgSetEntropySource(nullptr, nullptr);
  Bytes a = generate(32, 10);
  cmDrbgReset();
  Bytes b = generate(32, 10);
  EXPECT_NE(a, b);
  EXPECT_NE(Bytes(32, 0), a);
}
