// DTMF detection, tone relay and indication control as the fake API server
// receives them.
#include "TephBuilderGolden.h"
#include "teph/dspctrl/mm_detect.h"

namespace {

using namespace dsptest;

// Compares the DTMF and tone builders on channel 3 with exact bytes, using the golden table of the
// base class. Arguments are turned into option words, and the stage written into the record is
// also the one the channel keeps afterwards. Most commands wait for an answer and report a
// failure, but the payload-type answer is sent without waiting, so its result tells only about the
// send.
class BuildersDetect : public GoldenBuilders {};

TEST_F(BuildersDetect, Goldens) {
  // In the tone indication word the last argument adds 0x0040, turning 0x8037 into 0x8077, and 5
  // as the only nonzero argument gives 0x0001. DTMF option 1 sends 0x000E and 2 sends 0x0001,
  // while 0 and 3 both send 0. Control indication 1 drops the bit 0x0002 from 0x0403. The
  // payload-type answer is the one row with command type 5 and waitAck 0.
  expectGoldens({
      {"tone indication 1 1 0", [] { return mm_tone_indication_control(CH, 1, 1, 0); },
       goldenHex(3, 10, 2, 0, 0x805B, {0x8037}), 0, 10},
      {"tone indication all on", [] { return mm_tone_indication_control(CH, 1, 1, 1); },
       goldenHex(3, 10, 2, 0, 0x805B, {0x8077}), 0, 10},
      {"tone indication 5 0 0", [] { return mm_tone_indication_control(CH, 5, 0, 0); },
       goldenHex(3, 10, 2, 0, 0x805B, {0x0001}), 0, 10},
      {"tone indication all off", [] { return mm_tone_indication_control(CH, 0, 0, 0); },
       goldenHex(3, 10, 2, 0, 0x805B, {0}), 0, 10},
      {"dtmf options 1", [] { return mm_config_dtmf_options(CH, 1); }, goldenHex(3, 7, 2, 0, 0x8002, {0x000E}), 0, 7},
      {"dtmf options 2", [] { return mm_config_dtmf_options(CH, 2); }, goldenHex(3, 7, 2, 0, 0x8002, {0x0001}), 0, 7},
      {"dtmf options 0", [] { return mm_config_dtmf_options(CH, 0); }, goldenHex(3, 7, 2, 0, 0x8002, {0}), 0, 7},
      {"dtmf options 3", [] { return mm_config_dtmf_options(CH, 3); }, goldenHex(3, 7, 2, 0, 0x8002, {0}), 0, 7},
      {"control indication 0", [] { return mm_control_indication(CH, 0); }, goldenHex(3, 7, 2, 0, 0x8084, {0x0403}),
       0, 7},
      {"control indication 1", [] { return mm_control_indication(CH, 1); }, goldenHex(3, 7, 2, 0, 0x8084, {0x0401}),
       0, 7},
      {"detector tune", [] { return mm_config_dtmf_dettune(CH); },
       goldenHex(3, 7, 2, 0, 0x8034, {0x000F, 0x0050, 0x0050, 0x0140, 0x003C, 0x0006}), 0, 7},
      {"detector parameters", [] { return mm_config_dtmf_detpara(CH); },
       goldenHex(3, 7, 2, 0, 0x8021, {0x001E, 0x0023, 0x0014, 0x0000, 0x001E, 0x0023, 0x0014}), 0, 7},
      {"ip-side dtmf", [] { return mm_ip_dtmf_control(CH); }, goldenHex(3, 19, 2, 0, 0x9040, {0x0008, 0}), 0, 19},
      {"ec-side dtmf", [] { return mm_ec_dtmf_control(CH); }, goldenHex(3, 19, 2, 0, 0x9045, {0x0001}), 0, 19},
      {"tone relay", [] { return mm_tone_relay_option(CH); }, goldenHex(3, 7, 2, 0, 0x8092, {0x0011}), 0, 7},
      {"payload-type change answer", [] { return mm_ptchng_indication_response(CH); },
       goldenHex(3, 7, 2, 5, 0x800F, {0}, 0), 0, 7},
  });
}

TEST_F(BuildersDetect, DtmfControlsRefuseAChannelOutsideTheTable) {
  // The first number past the table is read when the call runs. expectQuiet then proves that the
  // stage of channel 3 is kept and that its own follow-up command is the only record.
  expectQuiet("ip-side", [] { return mm_ip_dtmf_control(uint32_t(qev_max_ch.load())); }, -1);
  expectQuiet("ec-side", [] { return mm_ec_dtmf_control(uint32_t(qev_max_ch.load())); }, -1);
  EXPECT_TRUE(log_.mentions(" [DSP_API](64) mm_ip_dtmf_control(): Error Channel ID input (ch = 64)"));
  EXPECT_TRUE(log_.mentions(" [DSP_API](64) mm_ec_dtmf_control(): Error Channel ID input (ch = 64)"));
}

TEST_F(BuildersDetect, FailureLinesCarryTheWordSent) {
  fake_.failFCode(0x805B, 0x0005);
  fake_.failFCode(0x8002, 0x0005);
  EXPECT_EQ(-1, mm_tone_indication_control(CH, 1, 1, 0));
  // The stage is set before the answer arrives, so it is 10 even after a failure.
  EXPECT_EQ(10, dspStageGet(CH));
  EXPECT_EQ(-1, mm_config_dtmf_options(CH, 1));
  // The word is logged as it was sent and not as the arguments: 1, 1, 0 appears as 8037. The DTMF
  // word 0x000E is printed without padding, as a plain e, and under the name
  // mm_config_dtmf_detection.
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_tone_indication_control()  Function : Fail to Set TONE Indication "
                            "Option(TONE Indication=8037, KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_config_dtmf_detection()  Function : Fail to Set DTMF Detect "
                            "Option(DTMF_detection=e, KeepGoing=0)"));
}

TEST_F(BuildersDetect, PayloadTypeAnswerDoesNotWait) {
  // Even an answer that never comes leaves the result the send's.
  fake_.dropFCode(0x800F);
  // The dropped answer would make a waiting builder return -1 after the timeout. Here the record
  // has waitAck 0, so 0 comes back and no missing answer is logged.
  EXPECT_EQ(0, mm_ptchng_indication_response(CH));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_ptchng_indication_response(): sent, no answer awaited"));
}

}  // namespace
