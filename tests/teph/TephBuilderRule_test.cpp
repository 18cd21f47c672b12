// The builder rule through one member: the record the fake received, the
// command stage, the channel check and the builder's own outcome.
#include <thread>

#include "TephBuilderFixture.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_iphdr.h"
#include "teph/dspctrl/mm_signal.h"
#include "teph/dspctrl/mm_voice.h"

namespace {

using namespace dsptest;

// Runs single builders against the fake API server and checks what their caller can observe: the
// bytes sent, the return value, the command stage and the log text. A builder that wants an answer
// blocks until one comes or the wait runs out, so two tests hold one channel's command open on a
// second thread while another channel fails. The fake's rules are set before the call, because
// they decide how its command is answered. Reading through one() or taken() also consumes the
// records, so a later read sees only newer ones.
class BuilderRule : public Builders {};

TEST_F(BuilderRule, PayloadTypeMapGoldens) {
  struct Case {
    uint8_t pt;
    const char* hex;
  } cases[] = {
      {101, "03 00 2a 0f 02 00 18 80 01 00 00 00 00 00 0d 60 65 ff 00 08 04 0f 12 02 ff ff ff ff ff ff ff ff ff ff "
            "ff ff ff ff ff ff ff ff 30 31 ff ff ff ff"},
      {96, "03 00 2a 0f 02 00 18 80 01 00 00 00 00 00 0d ff 60 ff 00 08 04 0f 12 02 ff ff ff ff ff ff ff ff ff ff "
           "ff ff ff ff ff ff ff ff 30 31 ff ff ff ff"},
      {127, "03 00 2a 0f 02 00 18 80 01 00 00 00 00 00 0d 60 7f ff 00 08 04 0f 12 02 ff ff ff ff ff ff ff ff ff ff "
            "ff ff ff ff ff ff ff ff 30 31 ff ff ff ff"},
  };
  // The payload type lands in the third parameter byte, 101 as 65 and 127 as 7f. For 96, which is
  // 60 in hex, the second byte changes from 60 to ff, so the number does not stand in the map
  // twice.
  for (const Case& c : cases) {
    EXPECT_EQ(0, mm_voip_ptmng(3, c.pt));
    EXPECT_EQ(c.hex, coveredHex(one())) << int(c.pt);
    EXPECT_EQ(15, dspStageGet(3));
  }
  // 95 and 128 lie just outside 96 to 127. They are not refused: the record carries 101 instead,
  // the low byte 0x65 of the second word, and the result is still 0.
  for (uint8_t pt : {95, 128}) {
    EXPECT_EQ(0, mm_voip_ptmng(3, pt));
    DspCmdMsg r = one();
    EXPECT_EQ(0x600D, r.ausParam[1]) << int(pt);
    EXPECT_EQ(0xFF65, r.ausParam[2]) << int(pt);
  }
}

TEST_F(BuilderRule, ChannelOutsideTheTableSendsNothingAndChangesNoStage) {
  int max = qev_max_ch.load();
  // This is the stage dspStageGet reads back. The last valid channel is seeded because it is the
  // nearest neighbour of the refused numbers.
  call_info[max - 1].current_state = 3;
  // The third number has a bit above the low 16 set, and what remains after cutting it is still
  // max, so it is refused as well.
  for (uint32_t ch : {uint32_t(max), uint32_t(max) + 1, 0x10000u + uint32_t(max)}) {
    EXPECT_EQ(-1, mm_voip_ptmng(ch, 101)) << ch;
  }
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(3, dspStageGet(max - 1));
  EXPECT_TRUE(log_.mentions("ast_init(): Error Channel number!"));
  // Only the low 16 bits name the channel.
  EXPECT_EQ(0, mm_voip_ptmng(0x10002u, 101));
  EXPECT_EQ(2, one().chnId);
}

TEST_F(BuilderRule, FailureAnswerGivesMinusOneWithTheFailureLine) {
  fake_.failFCode(0x8018, 0x0005);
  EXPECT_EQ(-1, mm_voip_ptmng(7, 101));
  // The stage is 15 although the command failed, so a failure answer does not take it back.
  EXPECT_EQ(15, dspStageGet(7));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 7) mm_voip_ptmng()  Function : Fail to VOIP PTMNG ( KeepGoing=0)"));
}

TEST_F(BuilderRule, ResultIsTheBuildersOwnNotAnotherChannelsFailure) {
  // Channel 4's failure lands while channel 5's command waits for its
  // held success; channel 5 must still see success.
  dspAckWaitMs = 20000;
  fake_.holdFCodeOn(5, 0x8018);
  // -2 is neither result of the builder, so a thread that never stored one shows up in the last
  // check.
  int r5 = -2;
  std::thread t([&] { r5 = mm_voip_ptmng(5, 101); });
  // The foreign failure may only be sent once channel 5's command is really outstanding; sent
  // earlier, it would prove nothing about the wait.
  ASSERT_TRUE(waitFor([this] { return fake_.heldCount() == 1; }));
  DspCmdMsg fail = FakeHolma::answerFor(command(4, 2, 0, 0x8018), 0x0005);
  fake_.send(fail);
  EXPECT_TRUE(waitFor([this] { return log_.mentions("answer without a waiting command dropped(ch=0x4"); }));
  EXPECT_EQ(1, fake_.releaseHeld());
  t.join();
  EXPECT_EQ(0, r5);
}

TEST_F(BuilderRule, FailureOnAnotherChannelDuringTheWaitLeavesTheResult) {
  // Channel 5's answer is held while channel 4's command fails; the
  // process-wide outcome then says failure, channel 5's own does not.
  dspAckWaitMs = 20000;
  fake_.holdFCodeOn(5, 0x8000);
  fake_.failFCodeOn(4, 0x8000, 1);
  int r5 = -2;
  std::thread t([&] { r5 = mm_enable_foip(5); });
  ASSERT_TRUE(waitFor([this] { return fake_.heldCount() == 1; }));
  EXPECT_EQ(-1, mm_enable_foip(4));
  // Channel 4's failure has cleared the process-wide flag while channel 5 still waits, so a
  // builder that read this flag for its result would return -1 below.
  EXPECT_EQ(0, KeepGoing.load());
  EXPECT_EQ(1, fake_.releaseHeld());
  t.join();
  EXPECT_EQ(0, r5);
  EXPECT_FALSE(log_.mentions("( 5) mm_enable_foip()  Function : Fail"));
}

TEST_F(BuilderRule, DroppedAnswerFailsAfterTheWait) {
  fake_.dropFCodeOn(5, 0x8000);
  int r = 0;
  long ms = timed([&] { r = mm_enable_foip(5); });
  EXPECT_EQ(-1, r);
  // Only a lower bound is checked, with 50 ms of slack for timer rounding; a loaded machine may
  // take longer.
  EXPECT_GE(ms, DSP_ACK_WAIT_MS - 50);
  EXPECT_TRUE(log_.mentions(" [CLIE] SendData(): Ack is not received!(func_code=0x8000, ch=0x5)"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 5) mm_enable_foip()  Function : Fail to Enable RTP(KeepGoing=0)"));
  // The same command on another channel is answered.
  EXPECT_EQ(0, mm_enable_foip(6));
}

TEST_F(BuilderRule, TwoThreadsBuildingForOneChannelNeverMixTheirRecords) {
  // Local records: no command can carry words of the other (a shared
  // buffer would let one thread's words land in the other's record).
  dsptest::paraEdit([&](QevDspPara& p) { p.ownIp = 0xC0A8010A; p.qos = 0xB8; });
  call_info[1].voice_random[0] = 0x1111;
  call_info[1].voice_random[1] = 0x2222;
  // The two random words of channel 1 close this record as 11 11 22 22, which ties it to the call
  // record set above.
  const std::string rtp = "01 00 16 0f 02 00 00 80 01 00 00 00 00 00 01 00 80 08 00 00 00 00 00 00 11 11 22 22";
  // After the first word come 20 bytes of IPv4 header and 8 of UDP header in network byte order.
  // 75 30 is 30000, the source port from the fourth argument, and 9c 40 is 40000, the destination
  // port from the third.
  const std::string hdr =
      "01 00 26 0c 02 00 00 90 01 00 00 00 00 00 00 01 45 b8 00 00 00 00 40 00 80 11 00 00 c0 a8 01 0a 0a 00 00 05 "
      "75 30 9c 40 00 00 00 00";
  constexpr int ROUNDS = 1000;
  int failedA = 0, failedB = 0;
  std::thread a([&] {
    // The comparison binds tighter than the addition, so this counts failed calls and does not sum
    // their results.
    for (int i = 0; i < ROUNDS; ++i) failedA += mm_enable_rtp(1, 0x88) != 0;
  });
  std::thread b([&] {
    for (int i = 0; i < ROUNDS; ++i) failedB += mm_set_ip_header(1, 0x0A000005, 40000, 30000, 0) != 0;
  });
  a.join();
  b.join();
  EXPECT_EQ(0, failedA);
  EXPECT_EQ(0, failedB);
  // Both builders wait for their answers, so after the joins all 2000 records have reached the
  // fake.
  auto recs = taken();
  ASSERT_EQ(size_t(2 * ROUNDS), recs.size());
  int nRtp = 0, nHdr = 0, other = 0;
  for (const DspCmdMsg& r : recs) {
    std::string hex = coveredHex(r);
    if (hex == rtp && restIsZero(r))
      ++nRtp;
    else if (hex == hdr && restIsZero(r))
      ++nHdr;
    else
      ++other;
  }
  EXPECT_EQ(ROUNDS, nRtp);
  EXPECT_EQ(ROUNDS, nHdr);
  EXPECT_EQ(0, other);
}

TEST_F(BuilderRule, RandomSourceFailureGivesZeroBytes) {
  // The source writes one byte and then reports failure. Both bytes must come back as zero, so a
  // half-filled buffer does not leak through; starting from 1 shows that they were really written.
  dspSetRandomSource([](uint8_t* buf, int, void*) {
    buf[0] = 0xAA;
    return 0;
  }, nullptr);
  uint8_t b[2] = {1, 1};
  EXPECT_EQ(0, dspRandomBytes(b, 2));
  EXPECT_EQ(0, b[0]);
  EXPECT_EQ(0, b[1]);
  dspSetRandomSource(nullptr, nullptr);
  EXPECT_EQ(1, dspRandomBytes(b, 2));
}

}  // namespace
