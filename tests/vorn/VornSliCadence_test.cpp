// Ring, message-waiting and call-waiting cadences on a stepped 50 ms clock:
// each line operation with the time it reached the chip model.
#include "VornSli.h"

using namespace vorntest;

namespace {

// Times in the expected lists come from timeline(): they count from the call and carry the end of
// the step, so an operation sent in the first step reads 50. Operations sharing a time are listed
// in the order the chip model received them.
class VornSliCadence : public VornSli {
 protected:
  using Tl = std::vector<std::string>;

  // Each record is three on/off pairs in ms, sent high byte first. An all-zero record, also
  // written {}, yields the default 1000/3000 pattern.
  static void ringPara(std::vector<std::array<uint16_t, 6>> records) {
    // The handler drops a message that lacks the full table, so missing records are filled with
    // zeros, which sets those patterns to the default.
    records.resize(RING_CADENCE_COUNT);
    std::vector<uint8_t> body;
    for (const auto& r : records)
      for (uint16_t v : r) {
        body.push_back(uint8_t(v >> 8));
        body.push_back(uint8_t(v));
      }
    deliver(CARD_RX_RING_PARA, 0, 0, body);
  }
  // A ring start with caller ID: date, number and name in their fields.
  static void ringStartCid(uint8_t port, uint8_t cadence, const std::string& date, const std::string& number,
                           const std::string& name) {
    // Each text has its length in the byte before it. The date has room for 16 characters (5 to
    // 20) and the number for 32 (22 to 53); anything longer would run into the next length byte.
    std::vector<uint8_t> b(55 + name.size(), 0);  // body from byte 12; the name from byte 67
    b[0] = 1;
    b[1] = cadence;
    b[2] = 1;
    b[4] = uint8_t(date.size());
    std::copy(date.begin(), date.end(), b.begin() + 5);
    b[21] = uint8_t(number.size());
    std::copy(number.begin(), number.end(), b.begin() + 22);
    b[54] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), b.begin() + 55);
    deliver(CARD_RX_SLI, port, 0, b);
  }
  // Drains the messages and operations of the hook-off itself, so a test then sees only what its
  // own requests cause.
  static void offHook(uint8_t port) {
    line(port, "off");
    step(1);
    calls();
    ops(port);
  }
};

TEST_F(VornSliCadence, RingParaFillsThePatterns) {
  ringPara({{1000, 2000, 0, 500, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {100, 200, 300, 0, 500, 600}});
  // Counting stops at the first pair with a zero in it: record 0 ends at 0/500, and record 3 ends
  // at 300/0 although 500/600 follows.
  const uint32_t pairs[] = {1, 1, 3, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pairs[i], ringCadenceTable[i].pairCount) << i;
  EXPECT_EQ(1000u, ringCadenceTable[0].pair[0].onMs);
  EXPECT_EQ(2000u, ringCadenceTable[0].pair[0].offMs);
  EXPECT_EQ(1000u, ringCadenceTable[1].pair[0].onMs);
  EXPECT_EQ(3000u, ringCadenceTable[1].pair[0].offMs);
  EXPECT_EQ(6u, ringCadenceTable[2].pair[2].offMs);
  // A short message changes nothing.
  deliver(CARD_RX_RING_PARA, 0, 0, std::vector<uint8_t>(119, 0));
  EXPECT_EQ(3u, ringCadenceTable[2].pairCount);
  // 119 body bytes and the 12-byte header make 131, one short of the ten 12-byte records.
  EXPECT_TRUE(log_.mentions("RING_PARA of 131 bytes, 132 needed: dropped"));
}

TEST_F(VornSliCadence, DefaultRingBurstsASecondEveryFour) {
  ringStart(7, 0);
  EXPECT_EQ((Tl{"50 ring", "1050 standby", "4050 ring", "5050 standby"}), timeline(7, 101));
  ringStop(7);
  EXPECT_EQ((Tl{"standby"}), ops(7));
  EXPECT_EQ(SLI_RING_STOP, rec(7).state);
  // 100 steps are 5 s, longer than the 4 s cycle, so a ring still running would show.
  EXPECT_TRUE(timeline(7, 100).empty());
}

TEST_F(VornSliCadence, CallerIdFollowsTheFirstBurstOfTheLastPair) {
  ringPara({{}, {}, {400, 200, 400, 2000, 0, 0}});
  ringStartCid(2, 2, "12141200", "0311112222", "KIM");
  // The opening burst uses the last pair, 400/2000, and its 2000 ms pause (450 to 2450) holds the
  // caller ID. The pattern then runs from its first pair: 400 on, 200 off, 400 on, 2000 off.
  EXPECT_EQ((Tl{"50 ring", "450 standby", "450 active", "1000 cid data", "1000 cid on", "2450 cid off", "2450 ring",
                "2850 standby", "3050 ring", "3450 standby", "5450 ring"}),
            timeline(2, 109));
  EXPECT_EQ(8, rec(2).dateLen);
  EXPECT_EQ(0, memcmp(rec(2).number, "0311112222", 10));
}

// A ring start while the port rings starts the ring again: a re-ring from
// its first burst, caller ID after a plain ring with its own cadence.
TEST_F(VornSliCadence, RingStartWhileRingingStartsTheRingAgain) {
  ringStart(7, 0);
  timeline(7, 30);  // 1.5 s in: first burst over, in the pause
  ringStart(7, 0);
  EXPECT_EQ(SLI_RINGING, rec(7).state);
  // Had the old cadence gone on, its next burst would be due 2550 ms from here, outside these 30
  // steps.
  EXPECT_EQ((Tl{"50 ring", "1050 standby"}), timeline(7, 30));
  ringPara({{}, {}, {400, 200, 400, 2000, 0, 0}});
  ringStartCid(7, 2, "12141200", "0311112222", "KIM");
  EXPECT_EQ(SLI_RINGING, rec(7).state);
  EXPECT_EQ((Tl{"50 ring", "450 standby", "450 active", "1000 cid data", "1000 cid on", "2450 cid off", "2450 ring"}),
            timeline(7, 49));
  EXPECT_EQ(0, memcmp(rec(7).name, "KIM", 3));
  EXPECT_EQ(3, log_.countEnding("Slot 0 Port 7 SLI Ring Start Msg Rcv."));
  // Off-hook and in a loop open a ring start would fake a hook-off.
  offHook(9);
  ringStart(9, 0);
  EXPECT_TRUE(log_.mentions("Slot 0 Port 9 ring start in state 2: ignored"));
  deliver(CARD_RX_SLI, 9, 1, {0x00, 0x00, 0x07, 0xD0});
  step(2);
  // Discards the loop open's own operations, so the empty check below speaks for the refused ring
  // start alone.
  ops(9);
  ringStart(9, 0);
  EXPECT_TRUE(log_.mentions("Slot 0 Port 9 ring start in state 4: ignored"));
  EXPECT_EQ(SLI_LOOP_OPEN, rec(9).state);
  EXPECT_TRUE(ops(9).empty());
}

TEST_F(VornSliCadence, NoRingCallerIdThenIndicationUntilRelease) {
  ringStartCid(11, RING_CADENCE_NONE, "12141200", "0311112222", "KIM");
  // With no burst to wait for, the line goes active at once; the data follows 550 ms later, as it
  // does after a burst.
  EXPECT_EQ((Tl{"50 active", "600 cid data", "600 cid on", "2650 cid off", "2650 standby", "2700 cadence 25/25",
                "2700 ring+mw"}),
            timeline(11, 80));
  EXPECT_EQ(RING_MW_ON, rec(11).ringState);
  ringStop(11);
  Tl stop = ops(11);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ("standby", stop.back());
  EXPECT_EQ(0u, rec(11).ringState);
}

TEST_F(VornSliCadence, ChipIndicationMakesTheRingWait510Ms) {
  deliver(CARD_RX_SLI, 12, 2, {1});
  step(1);
  EXPECT_EQ((Tl{"cadence 1000/1000", "ring+mw"}), ops(12));
  EXPECT_EQ(1, rec(12).mwRunning);
  ringStart(12, 0);
  // The standby goes out with the request itself, before any step has run.
  EXPECT_EQ((Tl{"standby"}), ops(12));
  Tl t = timeline(12, 12);
  // 510 ms takes eleven 50 ms steps, so the ring that would otherwise go out at 50 goes out at
  // 600.
  EXPECT_EQ((Tl{"600 ring"}), t);
}

TEST_F(VornSliCadence, SoftwareIndicationReversesThePolarity) {
  tulqParam.mwType = SLI_MW_SOFTWARE;
  tulqParam.mwOnTime = 500;
  tulqParam.mwOffTime = 1000;
  deliver(CARD_RX_SLI, 13, 2, {1});
  // The off time runs first, then 500 ms reversed. 52 steps end at 2600, inside the second
  // reversal, which is what the clearing below needs.
  EXPECT_EQ((Tl{"1000 prs", "1500 standby", "2500 prs"}), timeline(13, 52));
  // Cleared while reversed: the line stays reversed until its next change.
  deliver(CARD_RX_SLI, 13, 2, {0});
  // 2000 ms reach well past the point where the reversal would have ended.
  EXPECT_TRUE(timeline(13, 40).empty());
  EXPECT_EQ(0, rec(13).mwRunning);
}

TEST_F(VornSliCadence, CallWaitingToneBetweenDisconnectAndReconnect) {
  offHook(8);
  // 30 differs from the port number 8, so the 8 read at the end can only come from the reconnect.
  TSWConnect(12, 30);
  deliver(CARD_RX_SLI, 8, 4, {12});
  std::vector<std::string> seen;
  // Stepped by hand instead of through timeline(), because the switch register has to be read
  // after every step, too.
  for (int i = 1; i <= 8; ++i) {
    step(1);
    for (const std::string& op : ops(8)) seen.push_back(std::to_string(i * 50) + " " + op);
    seen.push_back(std::to_string(i * 50) + " ts " + std::to_string(boardByte(TSW_REG_BASE + 12)));
  }
  // Two 100 ms tones with 100 ms between them; the register holds 127 throughout and changes to 8
  // in the step that ends the second tone.
  EXPECT_EQ((Tl{"50 gen data", "50 gen on", "50 ts 127", "100 ts 127", "150 gen off", "150 ts 127", "200 ts 127",
                "250 gen on", "250 ts 127", "300 ts 127", "350 gen off", "350 ts 8", "400 ts 8"}),
            seen);
  EXPECT_EQ(0, rec(8).cwActive);
  // 400 Hz, second frequency 0.
  EXPECT_EQ(uint32_t(400 * 32768 / 4000) << 16, vxtChips[0].ch[8].dtmfAtgData.w[1]);
}

}  // namespace
