// The device maintenance commands at the fake API server, and the ARM
// version text the reader keeps from the query's answer.
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/dsp_read.h"
#include "teph/dspctrl/mm_maint.h"

namespace {

using namespace dsptest;

// Checks the maintenance commands, which address the device through channel 0xFFFF instead of a
// voice channel. Some return without waiting for their answer and others block until it comes or
// their time runs out. The tests therefore wait for a record before taking it, and drop an answer
// at the fake server when they need a time-out or want to send their own.
class BuildMaint : public Builders {};

TEST_F(BuildMaint, MembersGoldenTable) {
  struct Case {
    std::function<int()> call;
    uint8_t cls, type;
    uint16_t fcode;
    uint8_t length, index;
    // Needs more than one byte: query_irm_spuconvtable sends 257 here, where the other rows have 0
    // or 1.
    uint32_t waitAck;
    std::vector<uint16_t> params;
  } cases[] = {
      {mm_tdm_fault_tolerance, 6, 0, 0x0491, 10, 13, 0, {5}},
      {mm_ext_fault_status, 6, 0, 0x0408, 10, 13, 0, {0x33}},
      {set_force_alert, 6, 0, 0x0409, 10, 13, 0, {0x24}},
      {query_irm_spuconvtable, 0xC1, 0x72, 0x0002, 10, 13, 257, {0}},
      {[] { return mm_mdio_bus_read(1, 2); }, 6, 0, 0x9331, 16, 0, 1, {0, 1, 2, 0}},
      {[] { return mm_mdio_bus_write(1, 2, 0xAB); }, 6, 0, 0x9330, 16, 0, 1, {0, 1, 2, 0xAB}},
      {mm_get_arm_code_version, 6, 1, 0x0021, 8, 0, 1, {}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, cases[i].call());
    // The commands that do not wait are answered later; wait for them here.
    ASSERT_TRUE(waitFor([&] { return fake_.seen().size() > consumed_; }));
    DspCmdMsg r = one();
    EXPECT_EQ(0xFFFF, r.chnId);
    EXPECT_EQ(cases[i].cls, r.cmdCls);
    EXPECT_EQ(cases[i].type, r.cmdType);
    EXPECT_EQ(cases[i].fcode, r.usFCode);
    EXPECT_EQ(cases[i].length, r.length);
    EXPECT_EQ(cases[i].index, r.index);
    EXPECT_EQ(cases[i].waitAck, r.waitAck);
    for (size_t k = 0; k < cases[i].params.size(); ++k) EXPECT_EQ(cases[i].params[k], r.ausParam[1 + k]);
  }
  EXPECT_TRUE(log_.mentions(" ########   mm_tdm_fault_tolerance()"));
  EXPECT_TRUE(log_.mentions(" [DSP_API] set_force_alert()  Function : SUCCESS (KeepGoing=1)"));
}

TEST_F(BuildMaint, FailureLines) {
  // The reader takes every MDIO and version answer as a success: these fail
  // by their time-out.
  fake_.dropFCode(0x0002);
  fake_.dropFCode(0x9330);
  EXPECT_EQ(-1, query_irm_spuconvtable());
  EXPECT_EQ(-1, mm_mdio_bus_write(1, 2, 3));
  EXPECT_TRUE(log_.mentions(" [DIAG] query_irm_spuconvtable(): ERROR! Query the IRM_SPUCONVTABLE !"));
  EXPECT_TRUE(log_.mentions("mm_mdio_bus_write()  Function : Fail (KeepGoing=0)"));
  fake_.dropFCode(0x0021);
  EXPECT_EQ(-1, mm_show_arm_code_version());
  EXPECT_TRUE(log_.mentions(" [CLIE] (SUPVSR_CHL) Get Arm Code Version FAIL!"));
}

TEST_F(BuildMaint, ShowArmVersionLogsTheTextOfTheAnswer) {
  // Suppresses the automatic answer, so that the one built below, with the version text in it, is
  // the only one the command gets.
  fake_.dropFCode(0x0021);
  // Neither 0 nor -1, so a result that was never stored cannot look like a return value.
  int result = -2;
  // The call blocks until its answer arrives, so it needs its own thread while this one plays the
  // server.
  std::thread t([&] { result = mm_show_arm_code_version(); });
  ASSERT_TRUE(waitFor([&] { return !fake_.seen().empty(); }));
  DspCmdMsg answer = FakeHolma::answerFor(one(), 0);
  const char text[] = "ARM 2.4.1";
  // Counts just the 9 characters of the text, and no terminating zero is copied, so the reader has
  // to end the text by this length.
  answer.length = uint8_t(strlen(text));
  memcpy(&answer.ausParam[1], text, strlen(text));
  fake_.send(answer);
  // Must come before result is read, because the other thread writes it.
  t.join();
  EXPECT_EQ(0, result);
  EXPECT_TRUE(log_.mentions(" Current ARM Code Version: ARM 2.4.1"));
}

}  // namespace
