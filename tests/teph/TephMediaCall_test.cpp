// A call between channels 3 and 7 of the unit: the media threads program
// the fake API-server block, whose media model sends each channel's RTP on
// loopback UDP to the other.
#include "TephMediaFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "teph/dspctrl/mm_channel.h"
#include "teph/dspctrl/mm_signal.h"

using namespace mediatest;
using dsptest::waitFor;

namespace {

constexpr int PACKET_MS = 20;

class MediaCall : public MediaOnThreads {
 protected:
  void beforeThreads() override {
    MediaOnThreads::beforeThreads();
    base_ = loopbackCallSetUp();
    dspSetRandomSource(fixedRtpRandom, nullptr);
  }
  void TearDown() override {
    fake_.media().stopAll();
    MediaOnThreads::TearDown();
  }
  std::vector<uint8_t> towards(uint8_t type, uint16_t ch, uint16_t peer, uint8_t mode = 3) {
    return record(type, ch, LOOPBACK, uint16_t(base_ + 2 * peer), uint16_t(base_ + 2 * peer + 1), 1, mode);
  }
  uint64_t arrived(uint16_t ch) { return fake_.media().stats(ch).arrived; }
  // 1 once nothing arrives at ch for ten packet times (within 3 s).
  bool quiet(uint16_t ch) {
    uint64_t last = arrived(ch);
    auto still = std::chrono::steady_clock::now();
    return waitFor([&] {
      uint64_t now = arrived(ch);
      if (now != last) {
        last = now;
        still = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(10 * PACKET_MS);
    });
  }
  uint16_t base_ = 0;
};

TEST_F(MediaCall, TwoChannelsPointingAtEachOtherCarryEachOthersRtp) {
  ASSERT_NE(0, base_);
  startThreads(8);
  post(3, towards(MGCP_CRCX, 3, 7));
  post(7, towards(MGCP_CRCX, 7, 3));
  ASSERT_TRUE(served(3, 1));
  ASSERT_TRUE(served(7, 1));
  int loops3 = 0, loops7 = 0;
  for (const auto& r : taken()) {
    loops3 += r.chnId == 3 && r.usFCode == 0x8012 && r.ausParam[2] == 7;
    loops7 += r.chnId == 7 && r.usFCode == 0x8012 && r.ausParam[2] == 3;
  }
  EXPECT_EQ(1, loops3);
  EXPECT_EQ(1, loops7);
  EXPECT_TRUE(fake_.uncreated().empty());

  ASSERT_TRUE(waitFor([&] { return arrived(3) >= 5 && arrived(7) >= 5; }));
  int exact = 0;
  for (uint16_t ch : {3, 7}) {
    FakeMediaStats s = fake_.media().stats(ch);
    EXPECT_EQ(8, s.lastPtArrived) << ch;  // G.711 A-law
    EXPECT_EQ(0x1234, s.firstSeqSent) << ch;
    // The channel enabled later may have sent before its peer listened.
    EXPECT_GE(s.firstSeqArrived, 0x1234) << ch;
    EXPECT_LT(s.firstSeqArrived, 0x1234 + 50) << ch;
    exact += s.firstSeqArrived == 0x1234;
  }
  EXPECT_GE(exact, 1);  // the first one enabled heard the other from its first packet

  // Channel 3 to receive only: it stops sending within two packet times
  // (one packet may be on its way), so 7 hears nothing more; 3 still hears 7.
  post(3, towards(MGCP_MDCX, 3, 7, 2));
  ASSERT_TRUE(served(3, 2));
  uint64_t sent = fake_.media().stats(3).sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * PACKET_MS));
  uint64_t later = fake_.media().stats(3).sent;
  EXPECT_LE(later, sent + 1);
  ASSERT_TRUE(quiet(7));
  EXPECT_EQ(later, fake_.media().stats(3).sent);
  uint64_t heard = arrived(3);
  EXPECT_TRUE(waitFor([&] { return arrived(3) >= heard + 3; }));

  post(3, record(MGCP_DLCX, 3));
  post(7, record(MGCP_DLCX, 7));
  ASSERT_TRUE(served(3, 3));
  ASSERT_TRUE(served(7, 2));
  EXPECT_EQ(0, fake_.media().stats(3).running);
  EXPECT_EQ(0, fake_.media().stats(7).running);
  uint64_t sent3 = fake_.media().stats(3).sent, sent7 = fake_.media().stats(7).sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * PACKET_MS));
  EXPECT_EQ(sent3, fake_.media().stats(3).sent);
  EXPECT_EQ(sent7, fake_.media().stats(7).sent);
}

TEST_F(MediaCall, TheFakeFlagsCommandsToAChannelNotCreated) {
  fake_.clearRules();
  ASSERT_EQ(0, mm_destroy_channel(5));
  EXPECT_EQ(0, fake_.created(5));
  EXPECT_EQ(0, mm_set_rtp_tx_seqnum(5));  // answered, but flagged
  auto flagged = fake_.uncreated();
  ASSERT_EQ(1u, flagged.size());
  EXPECT_EQ(5, flagged[0].chnId);
  EXPECT_EQ(0x80E8, flagged[0].usFCode);
  ASSERT_EQ(0, mm_create_channel(5, 0));
  EXPECT_EQ(1, fake_.created(5));
  EXPECT_EQ(0, mm_set_rtp_tx_seqnum(5));
  EXPECT_EQ(1u, fake_.uncreated().size());
}

}  // namespace
