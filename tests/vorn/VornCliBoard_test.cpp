// The board commands of the debug command line against the running unit:
// registers in the simulated board's file, power cuts in its record, the
// thermal thresholds through the board's sensor, traces and a slow client.
#include "VornCliUnit.h"

using namespace vorntest;

namespace {

using Lines = std::vector<std::string>;

}  // namespace

// Runs without CLI_MAINT, which the threshold test sets to 1. Comparing the whole list that
// command() returns also shows that nothing else was printed before the answer.
TEST_F(VornCliUnitTest, RegistersPowerAndSlotsWithoutMaintenance) {
  ASSERT_NO_FATAL_FAILURE(startCli());
  ASSERT_NO_FATAL_FAILURE(openClient());
  uint8_t status = boardByte(0x11C00804);
  char want[64];
  snprintf(want, sizeof want, "0x11C00804 -> 0x%02X", status);
  EXPECT_EQ(Lines{want}, command("RMEM 11C00804"));

  // If the register already held 0x0F, the check after the write would pass without any write.
  ASSERT_NE(0x0F, boardByte(0x11C00861));
  EXPECT_EQ(Lines{"0x11C00861 <- 0x0F"}, command("WMEM 11C00861 0F"));
  EXPECT_EQ(0x0F, boardByte(0x11C00861));

  struct Refused {
    const char* line;
    const char* answer;
    uint32_t reg;
  };
  const Refused refused[] = {
      {"WMEM 11C00840 00", "0x11C00840 not writable", 0x11C00840},  // the power cut
      {"WMEM 11C00815 00", "0x11C00815 not writable", 0x11C00815},  // the slot's reset line
      {"RMEM 11C00040", "0x11C00040 not readable", 0x11C00040},     // the SPI controller
  };
  for (const Refused& r : refused) {
    // The answer alone would not show that the register was left alone, so its byte is compared as
    // well.
    uint8_t before = boardByte(r.reg);
    EXPECT_EQ(Lines{r.answer}, command(r.line)) << r.line;
    EXPECT_EQ(before, boardByte(r.reg)) << r.line;
  }

  const char* const disabled[] = {"POWERCUT", "SETTEMP 60 55 53 40 35", "MONITOR OFF", "FANHIGH", "POWERRESET 0"};
  for (const char* line : disabled) EXPECT_EQ(Lines{"Command disabled"}, command(line)) << line;
  // With four values instead of five there is no answer at all, not even "Command disabled".
  EXPECT_EQ(Lines{}, command("SETTEMP 60 55 53 40"));
  EXPECT_EQ(Lines{"SLOT Number Input Error. Input:1 MAX:1"}, command("SLOT START 1"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Lines{"    SLOT STATUS", "SLOT 0x00 STATUS : ", "BLOCK"}), command("SLOT STATUS"));
  // Covers both attempts above: the write to the power cut register and the POWERCUT command.
  EXPECT_EQ(0, boardEvents("powerCut"));

  // Each command in the block's log, at INFO, with the client's address.
  for (const char* line : {"RMEM 11C00804", "WMEM 11C00861 0F", "WMEM 11C00840 00", "RMEM 11C00040", "POWERCUT",
                           "SETTEMP 60 55 53 40", "SLOT START 1"}) {
    std::string entry = "CLI " + peer_ + " command \"" + line + "\"";
    // Refused and disabled commands must be logged too. The file is polled for up to 3 seconds,
    // and the address and INF must stand on the same line.
    EXPECT_TRUE(runUntil(
        [&] {
          for (const std::string& l : fileLines("/GW/log/DEREZ.log"))
            if (l.find(entry) != std::string::npos && l.find("INF") != std::string::npos) return true;
          return false;
        },
        3000))
        << entry;
  }
}

TEST_F(VornCliUnitTest, ThresholdsAndACriticalCountdownThatMonitorOffHolds) {
  // A warm board, so the step to 60 reads as a temperature, not a failed sensor.
  ASSERT_NO_FATAL_FAILURE(startCli("CLI_MAINT 1\n", 45));
  ASSERT_NO_FATAL_FAILURE(openClient());
  EXPECT_EQ(Lines{"tLow:60 tHot:55 tCrit:53 tFanSpdDown:40 tFanSpdUp:35"}, command("SETTEMP 60 55 53 40 35"));
  // Critical not above high: refused, 60 stays the critical threshold.
  Lines refused = command("SETTEMP 70 75 53 40 35");
  // Stops the test here if the reply is missing, since refused[0] is read next.
  ASSERT_EQ(1u, refused.size());
  EXPECT_NE(std::string::npos, refused[0].find("refused"));
  // Critical 70 is above high 65 this time, but the last two values are equal. The 70 must not
  // take effect either, because 60 degrees still has to be critical below.
  EXPECT_EQ(1u, command("SETTEMP 70 65 63 40 40").size());

  // These lines arrive on their own schedule; unless allowed, they would turn up in the output of
  // a later command and break its exact comparison.
  for (const char* line : {"High Temperature Detected.", "Critical Temperature Detected. Power will be cut within 3sec"})
    monitor_.allow(line);
  boardControl("temp 60");
  // MONITOR OFF can only hold a countdown that has begun, so the test waits for the log line
  // first.
  ASSERT_TRUE(runUntil([&] { return vornLogCount("Critical Temperature Detected") == 1; }, 10000));
  EXPECT_EQ(Lines{"Temperature, Fan Monitor Off."}, command("MONITOR OFF"));
  EXPECT_EQ(1, vornLogCount("Power cut countdown held by MONITOR OFF"));
  EXPECT_EQ(0, boardEvents("powerCut"));
  EXPECT_EQ(Lines{"Temperature, Fan Monitor On."}, command("MONITOR ON"));
  EXPECT_EQ(1, vornLogCount("Power cut countdown resumed by MONITOR ON"));
  EXPECT_TRUE(runUntil([&] { return boardEvents("powerCut") == 1; }, 40000));

  EXPECT_EQ(Lines{"POWER CUT!!!"}, command("POWERCUT"));
  // The board's log keeps the cut from the countdown, so the one made by POWERCUT brings the count
  // to 2.
  EXPECT_TRUE(runUntil([&] { return boardEvents("powerCut") == 2; }, 20000));
}

TEST_F(VornCliUnitTest, TransmitTraceShowsTheCardMessagesSent) {
  ASSERT_NO_FATAL_FAILURE(startCli());
  ASSERT_NO_FATAL_FAILURE(openClient());
  EXPECT_EQ(Lines{"Tx Message Trace Enabled."}, command("MSGT"));
  boardWrite(0x11C00804, 0x08);  // supply 1 present, not good
  const std::string alarm = "\"name\":\"CfgMsgPower1ErrAlarm\"";
  // The alarm must have arrived before MSGO goes out, or the trace could be off before the message
  // is sent.
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"rx\"", alarm}, 8000));
  sendLine("MSGO");
  Lines lines = linesUntil("Rx/Tx Message Trace Disabled.");
  int traced = 0;
  for (const std::string& l : lines) {
    // rfind from position 0 matches only at the start of the line, so the bytes must begin with 7E
    // right after the label.
    if (l.rfind("[MSG TX:CfgMsgPower1ErrAlarm]  7E", 0) != 0) continue;
    ++traced;
    // Room for at least twelve bytes at three characters each: 36 after the 29-character label, so
    // 65 or more.
    EXPECT_GE(l.size(), std::string("[MSG TX:CfgMsgPower1ErrAlarm]").size() + 12 * 3) << l;
  }
  EXPECT_EQ(1, traced);
  EXPECT_EQ(1u, records("EHEDU", {"\"event\":\"rx\"", alarm}).size());
  // Off again: the next alarm is sent but not traced.
  boardWrite(0x11C00804, 0x0C);
  // 0x0C differs from the earlier 0x08 only in bit 0x04, and that turns the alarm into a recovery.
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"rx\"", "\"name\":\"CfgMsgPower1Recovered\""}, 8000));
  // command() returns all lines that came before its sentinel's answer, so a trace of the recovery
  // message would show up here.
  for (const std::string& l : command("TSWT")) EXPECT_EQ(std::string::npos, l.find("[MSG TX:")) << l;
}

TEST_F(VornCliUnitTest, AClientThatStopsReadingIsDroppedWhileTheBlockGoesOn) {
  ASSERT_NO_FATAL_FAILURE(startCli());
  // This socket is never read, and its small receive buffer makes the unsent output pile up in the
  // block sooner.
  int slow = connectCli(2048);
  ASSERT_GE(slow, 0);
  const char burst[] = "SPITRACE ON\nSLOT START ALL\n";
  ASSERT_EQ(ssize_t(sizeof burst - 1), send(slow, burst, sizeof burst - 1, MSG_NOSIGNAL));
  int beats = 0;
  bool dropped = runUntil(
      [&] {
        sendToVorn(OAMS_rqHeartbeat, "");
        ++beats;
        // Waits for the answer numbered beats, so an earlier heartbeat's answer cannot stand in
        // for a missing one. A block stuck sending to the slow client would fail here.
        EXPECT_NE(nullptr, awaitRx(OAMS_rqHeartbeat, size_t(beats), 3000)) << "heartbeat " << beats;
        return vornLogCount("client dropped") == 1;
      },
      30000);
  // Closed before the assertion, which would otherwise leave the test with the socket still open.
  close(slow);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(1, vornLogCount("output over 65536 bytes"));
  // The next client is served.
  ASSERT_NO_FATAL_FAILURE(openClient());
  EXPECT_EQ(Lines{"SPI TRACE DISABLED"}, command("SPITRACE OFF"));
}
