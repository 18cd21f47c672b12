// The DSP command records byte for byte, and the builders' refusals.
#include <functional>
#include <map>

#include "VornDsp.h"

using namespace vorntest;

namespace {

// Calls each command builder directly and compares the record it queues with known field values,
// then does the same for the whole connect sequence and for the tone table that the tone builder
// reads. A builder returns 0 once its record is queued and -1 when it refuses, and takeDsp hands
// over and empties what was queued. Tests therefore drain the queue between steps, or records of
// one step would be counted in the next. The last test feeds a card message to ToneParaMsgSrv and
// reads toneTable back.
class DspCmdTest : public VornDsp {};

// One builder call and the header it must produce. Commands to a channel carry its number in chId
// with class 2; the destroy and country cases carry 0xFFFF and class 6, and name their target in
// index instead.
struct BuilderCase {
  const char* name;
  std::function<int()> build;
  uint16_t chId;
  uint8_t index, cls;
  uint16_t fcode;
  uint8_t len, wait;
  std::map<int, int16_t> words;  // parameter words checked (all others past the length are 0)
};

}  // namespace

TEST_F(DspCmdTest, RecordsAreByteExact) {
  // An empty tone gives the shortest tone record: length 24, which is 8 header bytes and eight
  // words. Each segment or digit adds 16 bytes, so tone 0 with one segment has length 40 and four
  // digits have 24 + 4 * 16 = 88.
  toneTable[3].count = 0;
  // Digit i fills eight words from word 8 + 8 * i: high frequency, level, low frequency, then the
  // 200 times at offsets 4 and 5. Digit 0 in second place thus puts 1336 in word 16 and 941 in
  // word 18.
  const uint8_t digits[4] = {1, 0, 11, 15};
  const BuilderCase cases[] = {
      {"dgain", [] { return mm_set_dgain(5, 10, 50); }, 5, 0, 2, 0x8005, 12, 1, {{0, 60}, {1, -140}}},
      {"dgain 32", [] { return mm_set_dgain(5, 32, 32); }, 5, 0, 2, 0x8005, 12, 1, {{0, 0}, {1, 0}}},
      {"voice flag 0", [] { return mm_set_voice_options(7, 1, 0); }, 7, 0, 2, 0x8001, 18, 1,
       {{0, 0x3C39}, {1, 0x3C00}, {2, 1}, {3, 0}, {4, 1}}},
      {"voice flag 1", [] { return mm_set_voice_options(7, 1, 1); }, 7, 0, 2, 0x8001, 18, 1, {{0, 0x3C31}}},
      {"enable rtp", [] { return mm_enable_rtp(8, 8); }, 8, 0, 2, 0x8000, 22, 1, {{0, 1}, {1, 0x0880}, {6, 0}}},
      {"disable rtp", [] { return mm_disable_rtp(8); }, 8, 0, 2, 0x8000, 10, 1, {{0, 0}}},
      {"echo", [] { return mm_enable_echo_cancelor(2, 1); }, 2, 0, 2, 0x8006, 10, 1, {{0, int16_t(0x9007)}}},
      {"tone ind", [] { return mm_tone_indication_control(2, 1); }, 2, 0, 2, 0x805B, 10, 1, {{0, 0x40}}},
      {"rpph", [] { return mm_set_rpph_params(2, 9, 9, 9); }, 2, 0, 2, 0x8090, 22, 1,
       {{1, 200}, {3, 10000}, {5, 500}}},
      {"destroy", [] { return mm_destroy_channel(0x21); }, 0xFFFF, 0x21, 6, 0x0011, 10, 1, {{0, 0x21}}},
      {"cid ctl", [] { return mm_cid_detect_control(4, 1, 1); }, 4, 0, 2, 0x80B1, 10, 1, {{0, 3}}},
      {"cid params 1", [] { return mm_cid_detect_set_params(4, 1); }, 4, 0, 2, 0x80AE, 42, 1,
       {{0, 0x0201}, {1, 0}, {2, 0x0602}, {3, 2}, {6, 0x0403}, {7, -16384}, {8, 24576}, {9, 0x0204}, {11, 0x0605},
        {12, 5133}, {14, 112}, {15, 0x0206}, {16, 0}}},
      {"country params", [] { return mm_cp_set_country_code_params(500, 500, 250, 250, 10, 10); }, 0xFFFF, 1, 6,
       0x041C, 100, 1,
       {{1, 4000}, {9, 450}, {10, 550}, {11, 450}, {12, 550}, {13, 225}, {14, 275}, {15, 225}, {16, 275},
        {18, -4927}, {22, 30111}, {28, 26387}, {35, 250}, {39, 16384}, {45, 0}}},
      {"cptone count 0", [] { return mm_cptone_generation(6, 3); }, 6, 0, 2, 0x8009, 24, 0, {{0, int16_t(0xFF00)}}},
      {"cptone default", [] { return mm_cptone_generation(6, 0); }, 6, 0, 2, 0x8009, 40, 0,
       {{8, 437}, {9, 182}, {10, 416}, {11, 182}, {12, 497}, {13, 0}}},
      {"r2 4 digits", [&] { return r2_tone_send(9, digits, 4); }, 9, 0, 2, 0x8009, 88, 0,
       {{0, 0}, {8, 1209}, {9, 256}, {10, 697}, {12, 200}, {13, 200}, {16, 1336}, {18, 941}, {24, 1477},
        {26, 941}, {32, 1633}, {34, 941}, {37, 200}, {39, 0}}},
      {"r2 stop", [] { return r2_tone_stop(9); }, 9, 0, 2, 0x8014, 12, 0, {{0, 0}, {1, 0}}},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused build ends the test here, since there would be no record to take apart below.
    ASSERT_EQ(0, c.build());
    std::vector<Rec> recs = takeDsp();
    ASSERT_EQ(1u, recs.size());
    const Rec& r = recs[0];
    ASSERT_EQ(DSP_CMD_MSG_LEN, r.size());
    EXPECT_EQ(c.chId, le16(r, 0));
    // The length byte counts from byte 6, so it covers the function code and the rest of the
    // header as well as the parameters. Two parameter words give 8 + 4 = 12.
    EXPECT_EQ(c.len, r[2]);
    EXPECT_EQ(c.index, r[3]);
    EXPECT_EQ(c.cls, r[4]);
    EXPECT_EQ(0, r[5]);
    EXPECT_EQ(c.fcode, fcodeOf(r));
    EXPECT_EQ(c.wait, r[8]);
    for (int b = 9; b < 14; ++b) EXPECT_EQ(0, r[b]) << b;
    for (const auto& w : c.words) EXPECT_EQ(w.second, word(r, w.first)) << "p" << w.first;
    // The record has a fixed size whatever its length byte says, and the unused tail must be zero.
    // With length 12 the check starts at byte 18.
    for (size_t b = 6 + c.len; b < r.size(); ++b) ASSERT_EQ(0, r[b]) << "byte " << b;
  }
}

TEST_F(DspCmdTest, RefusedRecordsReturnMinusOne) {
  // A channel without a buffer: the ast_init line, nothing sent.
  EXPECT_EQ(-1, mm_set_dgain(83, 32, 32));
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_MAIN] (83) ast_init(): Error Channel number!"));
  EXPECT_EQ(-1, mm_cid_detect_set_params(3, 2));
  EXPECT_TRUE(log_.hasLineEndingWith("[DSP_API](03) mm_cid_detect_set_params(): Invalid contry_code (2)!"));
  EXPECT_EQ(-1, EnableCIDDetection(3, 0, 2, 1));
  EXPECT_TRUE(log_.hasLineEndingWith("[API_LIB](03) EnableCIDDetection(): mm_cid_detect_control ERROR!"));
  // Empties the ring, so that it is filled below from a known state.
  takeDsp();
  // The full transmit ring refuses the record: the builder says so.
  Rec filler(DSP_CMD_MSG_LEN, 0);
  while (!dspTxQueue.mFull()) dspMsgQueuePut(filler.data());
  // The ring was filled only up to mFull, so the fillers drop nothing and the three refused
  // builders account for the whole drop count of 3.
  EXPECT_EQ(-1, mm_disable_rtp(1));
  EXPECT_EQ(-1, mm_tone_indication_control(1, 0));
  EXPECT_EQ(-1, mm_cp_set_country_code_params(500, 500, 250, 250, 10, 10));
  EXPECT_EQ(3u, dspTxQueue.mDropped);
  EXPECT_TRUE(log_.hasLineEndingWith("[DSP_API](01) mm_disable_rtp(): record refused by the DSP transmit path"));
}

// CreateConnection queues its full sequence without waiting for answers. Echo kind 0 sends 0x8006,
// kind 1 sends 0x80E3 in the same place and kind 2 sends neither.
TEST_F(DspCmdTest, ConnectSequenceFollowsTheEchoCancellerSettings) {
  struct {
    uint8_t ecSwitch, ecKind, voiceOption;
    std::vector<uint16_t> codes;
    int16_t rtpCodecWord;
  } cases[] = {
      {1, 0, 0, {0x8001, 0x8006, 0x8090, 0x8005, 0x805A, 0x805B, 0x8002, 0x8000}, 0x0880},
      {0, 1, 3, {0x8001, 0x80E3, 0x8090, 0x8005, 0x805A, 0x805B, 0x8002, 0x8000}, 0x0080},
      {1, 2, 0, {0x8001, 0x8090, 0x8005, 0x805A, 0x805B, 0x8002, 0x8000}, 0x0880},
  };
  for (const auto& c : cases) {
    tulqParam.dspEcSwitch = c.ecSwitch;
    tulqParam.dspEcKind = c.ecKind;
    tulqParam.dspVoiceOption = c.voiceOption;
    EXPECT_EQ(0, CreateConnection(11));
    std::vector<Rec> recs = takeDsp();
    EXPECT_EQ(c.codes, fcodes(recs));
    // The last record is the RTP enable, whose word 1 is 0x0880 in the rows with the echo switch
    // on and 0x0080 in the row with it off.
    EXPECT_EQ(c.rtpCodecWord, word(recs.back(), 1));
    // The voice option is merged into the fixed bits 0x38: option 3 gives 0x3B and so the word
    // 0x3C3B.
    EXPECT_EQ(0x3C00 + (c.voiceOption | 0x38), word(recs[0], 0));
  }
}

TEST_F(DspCmdTest, ToneParaCountsLeadingSegmentsWithOnTime) {
  // Room for twelve tones of eight 16-bit words, high byte first: two frequencies, then three
  // pairs of on and off time.
  std::vector<uint8_t> m = cardMsg(CARD_RX_TONE_PARA, 0, 0, CARD_HDR_LEN + 12 * 16);
  auto put = [&m](int item, int w, uint16_t v) {
    m[CARD_HDR_LEN + item * 16 + 2 * w] = uint8_t(v >> 8);
    m[CARD_HDR_LEN + item * 16 + 2 * w + 1] = uint8_t(v);
  };
  put(0, 0, 425);
  put(0, 1, 450);
  put(0, 2, 100);  // on 1
  put(0, 3, 50);
  put(0, 4, 0);  // on 2
  put(0, 6, 200);  // on 3, after the gap: not counted
  put(1, 2, 300);
  put(1, 4, 300);
  put(1, 6, 300);
  // Counting stops at the first on time of 0, so tone 0 keeps one segment although its third on
  // time is 200. Off times do not matter: tone 1 has none and still counts three.
  ToneParaMsgSrv(m.data(), uint16_t(m.size()));
  EXPECT_EQ(1, toneTable[0].count);
  EXPECT_EQ(0xFF, toneTable[0].kind);
  EXPECT_EQ(425, toneTable[0].seg[0].freq1);
  // The message carries no level, so this value is filled in by the handler.
  EXPECT_EQ(182, toneTable[0].seg[0].level2);
  EXPECT_EQ(50, toneTable[0].seg[0].offTime);
  EXPECT_EQ(3, toneTable[1].count);
  EXPECT_EQ(0, toneTable[2].count);
  // A short message changes nothing.
  put(0, 4, 10);
  // Only one of the twelve tones fits this length. Had it been applied, the new second on time
  // would close the gap and raise the count of tone 0 to 3.
  ToneParaMsgSrv(m.data(), CARD_HDR_LEN + 16);
  EXPECT_EQ(1, toneTable[0].count);
}
