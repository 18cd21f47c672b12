// Channel create and destroy, the TDM path commands and the voice-band
// test: the records at the fake API server and what each leaves in the
// channel's call record after an acknowledged and after a failed command.
#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_channel.h"

namespace {

using namespace dsptest;

// Sends channel commands to the fake API server and checks both the record and what the builder
// leaves in the call record. Create, destroy and the voice-band test go to the supervisor channel,
// so their failure rules are set there, while the path commands go to the voice channel itself. A
// builder checks its channel first, then sets the stage and sends, and updates the remaining state
// only after a good answer. Several tests seed the state with unusual values so that an unwanted
// write is visible.
class BuilderChannel : public Builders {};

struct Golden {
  const char* what;
  std::function<int()> build;
  const char* hex;  // the covered bytes
};

TEST_F(BuilderChannel, RecordsAsTheDspTakesThem) {
  // Create sends a type word and then the time slot: type 0 becomes 2, type 1 becomes 7, type 2
  // becomes 0x14 and type 3 becomes 0. A loop of type 2 sends zeros in place of both channels, and
  // mm_tdm_tx sends 0 for the value 2. mm_loopback uses the same function code as the loop
  // command, 0x8012, but with one word, so its length is 10 and not 12.
  const Golden goldens[] = {
      {"create fax on 5", [] { return mm_create_channel(5, 1); },
       "ff ff 0c 00 06 00 10 00 01 00 00 00 00 00 07 00 05 00"},
      {"create voice on 5", [] { return mm_create_channel(5, 0); },
       "ff ff 0c 00 06 00 10 00 01 00 00 00 00 00 02 00 05 00"},
      {"create redirect on 5", [] { return mm_create_channel(5, 2); },
       "ff ff 0c 00 06 00 10 00 01 00 00 00 00 00 14 00 05 00"},
      {"create type 3 on 5", [] { return mm_create_channel(5, 3); },
       "ff ff 0c 00 06 00 10 00 01 00 00 00 00 00 00 00 05 00"},
      {"destroy 5", [] { return mm_destroy_channel(5); }, "ff ff 0a 12 06 00 11 00 01 00 00 00 00 00 05 00"},
      {"loop 5 to 9", [] { return mm_set_tdmloopback(5, 1, 9); },
       "05 00 0c 0f 02 00 12 80 01 00 00 00 00 00 05 00 09 00"},
      {"loop type 2", [] { return mm_set_tdmloopback(5, 2, 9); },
       "05 00 0c 0f 02 00 12 80 01 00 00 00 00 00 00 00 00 00"},
      {"loopback flag", [] { return mm_loopback(5, 0xA55A); }, "05 00 0a 0f 02 00 12 80 01 00 00 00 00 00 5a a5"},
      {"time-slot mode", [] { return mm_set_ts_mode(5, 3); },
       "05 00 0c 0f 06 00 24 04 01 00 00 00 00 00 05 00 03 00"},
      {"tdm tx on", [] { return mm_tdm_tx(5, 1); }, "05 00 0a 0f c2 74 01 0e 01 00 00 00 00 00 01 00"},
      {"tdm tx 2", [] { return mm_tdm_tx(5, 2); }, "05 00 0a 0f c2 74 01 0e 01 00 00 00 00 00 00 00"},
      {"tdm rx on", [] { return mm_tdm_rx(5, 1); }, "05 00 0a 0f c2 74 00 0e 01 00 00 00 00 00 01 00"},
      {"voice-band test", [] { return mm_vbe_test(); }, "ff ff 0a 00 06 00 0d 04 01 00 00 00 00 00 00 00"},
  };
  for (const Golden& g : goldens) {
    EXPECT_EQ(0, g.build()) << g.what;
    // one() also requires that exactly one record came and that its tail is zero, and it consumes
    // the record before the next row.
    EXPECT_EQ(g.hex, coveredHex(one())) << g.what;
  }
}

TEST_F(BuilderChannel, CreateTakesTheTimeSlotOfTheChannelsDspRow) {
  call_info[3].chn_id = 7;  // its DSP row is row 8
  EXPECT_EQ(0, mm_create_channel(3, 0));
  DspCmdMsg r = one();
  EXPECT_EQ(DSP_SUPVSR_CHNL, r.chnId);
  // The second parameter is the slot: it follows chn_id, which is 7, and not the table index 3
  // passed by the caller.
  EXPECT_EQ(7, r.ausParam[2]);
  EXPECT_TRUE(log_.mentions(" ########   mm_create_channel() Ch(3), Type(0), timeSlot(7)"));
}

// The fields a create or destroy touches, as one value to compare.
struct Fields {
  int32_t exist, params, audio;
  int stage;
  bool operator==(const Fields& o) const {
    return exist == o.exist && params == o.params && audio == o.audio && stage == o.stage;
  }
};

// The stage is read through its accessor, so a whole state can be compared with one operator.
Fields fieldsOf(int ch) {
  return {call_info[ch].create_channel_exist, call_info[ch].set_parameter_exist, call_info[ch].dsp_audio_status,
          dspStageGet(uint32_t(ch))};
}

// Writes the same four fields that fieldsOf reads, so a row starts from its own state whatever the
// row before left.
void setFields(int ch, const Fields& f) {
  call_info[ch].create_channel_exist = f.exist;
  call_info[ch].set_parameter_exist = f.params;
  call_info[ch].dsp_audio_status = f.audio;
  dspStageSet(uint32_t(ch), uint8_t(f.stage));
}

TEST_F(BuilderChannel, CreateAndDestroyStates) {
  // The four numbers are exist, params, audio and stage. A good create of voice or fax ends with
  // exist 2, and redirect or type 3 with 7; params go to 0, audio stays and the stage is 1. A
  // failed create changes only the stage, to 0. Destroy clears all four, but when it fails the
  // stage stays at 18, the value its record carried.
  struct Case {
    const char* what;
    int destroy;  // 0 create with type, 1 destroy
    uint8_t type;
    int fail;
    Fields before, after;
    int result;
  } cases[] = {
      {"create voice", 0, 0, 0, {0, 2, 2, 9}, {2, 0, 2, 1}, 0},
      {"create fax", 0, 1, 0, {7, 2, 0, 9}, {2, 0, 0, 1}, 0},
      {"create redirect", 0, 2, 0, {2, 2, 0, 9}, {7, 0, 0, 1}, 0},
      {"create type 3", 0, 3, 0, {7, 2, 0, 9}, {7, 0, 0, 1}, 0},
      {"failed create", 0, 0, 1, {7, 2, 2, 9}, {7, 2, 2, 0}, -1},
      {"destroy", 1, 0, 0, {2, 2, 2, 15}, {0, 0, 0, 0}, 0},
      {"failed destroy", 1, 0, 1, {2, 2, 2, 15}, {2, 2, 2, 18}, -1},
  };
  for (const Case& c : cases) {
    fake_.clearRules();
    // Both commands are addressed to the supervisor channel, so a rule on channel 5 would not
    // match them.
    if (c.fail) fake_.failFCodeOn(DSP_SUPVSR_CHNL, c.destroy ? 0x0011 : 0x0010, 3);
    setFields(5, c.before);
    EXPECT_EQ(c.result, c.destroy ? mm_destroy_channel(5) : mm_create_channel(5, c.type)) << c.what;
    // A failed command was still sent once, so there is neither a silent refusal nor a repeat.
    EXPECT_EQ(1u, taken().size()) << c.what;
    EXPECT_TRUE(c.after == fieldsOf(5)) << c.what;
  }
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 5) mm_create_channel()  Function : Fail to Create Channel(KeepGoing=0) - Type(0)"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 5) mm_destroy_channel()  Function : Fail to Destroy Channel(KeepGoing=0) "));
}

TEST_F(BuilderChannel, LoopbackFlagFollowsOnlyAnAcknowledgedCommand) {
  // Type 1 sets the flag, and types 2 and 0 clear it. The two failing rows ask for the opposite of
  // the flag's present value, so an update made before the answer would show.
  struct Case {
    uint8_t type;
    uint16_t peer;
    int fail;
    uint8_t flagBefore, flagAfter;
    int result;
  } cases[] = {
      {1, 9, 0, 0, 1, 0}, {2, 9, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 1, 1, -1}, {1, 9, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    fake_.clearRules();
    if (c.fail) fake_.failFCodeOn(4, 0x8012, 1);
    qevTdmLoopback[4] = c.flagBefore;
    EXPECT_EQ(c.result, mm_set_tdmloopback(4, c.type, c.peer)) << int(c.type) << " fail " << c.fail;
    EXPECT_EQ(c.flagAfter, qevTdmLoopback[4]) << int(c.type) << " fail " << c.fail;
    // The stage becomes 15 in failing rows too; only the flag waits for the answer.
    EXPECT_EQ(15, dspStageGet(4));
    one();
  }
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 4) mm_set_tdmloopback()  Function : Fail to Set the TDM Loopback (KeepGoing=0)"));
}

TEST_F(BuilderChannel, FailureLines) {
  // Both loop commands share function code 0x8012, so this rule is the one that makes mm_loopback
  // fail.
  fake_.failFCodeOn(6, 0x8012, 1);
  fake_.failFCodeOn(6, 0x0424, 1);
  fake_.failFCodeOn(6, 0x0E01, 1);
  fake_.failFCodeOn(6, 0x0E00, 1);
  // The reader takes any answer to the voice-band test as success, so only
  // a missing answer fails it.
  fake_.dropFCodeOn(DSP_SUPVSR_CHNL, 0x040D);
  EXPECT_EQ(-1, mm_loopback(6, 0x12));
  EXPECT_EQ(-1, mm_set_ts_mode(6, 1));
  EXPECT_EQ(-1, mm_tdm_tx(6, 1));
  EXPECT_EQ(-1, mm_tdm_rx(6, 1));
  EXPECT_EQ(-1, mm_vbe_test());
  // All five commands reached the fake, so the -1 results come from the answers or the missing
  // answer and not from a refusal.
  EXPECT_EQ(5u, taken().size());
  const char* lines[] = {
      " [DSP_API](26) mm_loopback()  Function : Fail  (KeepGoing=0, flag=0012)",
      " [DSP_API]( 6) mm_set_ts_mode()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=0)",
      " [DSP_API](26) mm_tdm_tx()  Function : Fail  (KeepGoing=0)",
      " [DSP_API](26) mm_tdm_rx()  Function : Fail (KeepGoing=0)",
      " [DSP_API] mm_vbe_test()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=0)",
  };
  for (const char* l : lines) EXPECT_TRUE(log_.hasLineEndingWith(l)) << l;
}

TEST_F(BuilderChannel, VoiceBandTestTouchesNoCallRecord) {
  // The builder takes no channel argument, so channel 0 is the one a zero default would hit; its
  // values are seeded to reveal that.
  dspStageSet(0, 9);
  call_info[0].create_channel_exist = 2;
  EXPECT_EQ(0, mm_vbe_test());
  EXPECT_EQ(0, one().index);
  EXPECT_EQ(9, dspStageGet(0));
  EXPECT_EQ(2, call_info[0].create_channel_exist);
}

TEST_F(BuilderChannel, ChannelOutsideTheTableSendsNothingAndChangesNothing) {
  uint16_t max = uint16_t(qev_max_ch.load());
  EXPECT_EQ(-1, mm_create_channel(64, 0));
  EXPECT_EQ(-1, mm_create_channel(max, 0));
  EXPECT_EQ(-1, mm_destroy_channel(max));
  EXPECT_EQ(-1, mm_set_tdmloopback(max, 1, 2));
  EXPECT_EQ(-1, mm_loopback(max, 1));
  EXPECT_EQ(-1, mm_set_ts_mode(max, 1));
  EXPECT_EQ(-1, mm_tdm_tx(max, 1));
  EXPECT_EQ(-1, mm_tdm_rx(max, 1));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(log_.mentions(" [DSP_API](64) mm_create_channel() : usChannelId Error"));
  EXPECT_TRUE(log_.mentions("[DSP_API] mm_destroy_channel() : ch_id is error (64) !!"));
  // A refused channel logs its own error line, not the failure line of a command that was sent.
  EXPECT_FALSE(log_.mentions("Fail"));
  // A unit with fewer voice channels refuses its first missing one, not
  // only numbers above 63.
  qev_max_ch = 30;
  // Channel 30 lies inside the array, so its record can be seeded and read although the unit does
  // not offer it.
  call_info[30].create_channel_exist = 2;
  dspStageSet(30, 9);
  EXPECT_EQ(-1, mm_create_channel(30, 0));
  EXPECT_EQ(-1, mm_destroy_channel(30));
  // Put back before the checks, because the limit is shared by the whole process.
  qev_max_ch = QEV_CHANNEL_MAX;
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(2, call_info[30].create_channel_exist);
  EXPECT_EQ(9, dspStageGet(30));
}

TEST_F(BuilderChannel, CreateWithoutADspRowSendsNothing) {
  // The row is looked up by chn_id before the stage is set, so a failed lookup leaves stage 9 and
  // sends nothing.
  call_info[5].chn_id = 70;  // no row has this id
  dspStageSet(5, 9);
  EXPECT_EQ(-1, mm_create_channel(5, 0));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(9, dspStageGet(5));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 5) mm_create_channel() : pch Error"));
}

}  // namespace
