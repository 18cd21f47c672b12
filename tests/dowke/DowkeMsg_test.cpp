// The supervisor's message handler in the test's process: messages built
// here, handed to APP_RecvMsg as the framework would, from a connection
// whose remote entity id names the sender.
#include "DowkeMsg.h"

#include <cstring>

#include "DowkeSync.h"
#include "DowkeTableFixture.h"

namespace {

// An entity id holds the system id in its top byte and the block id in the 16 bits below it, with
// the low byte zero. PRBA_ENT is thus 0x020A0000, which the log lines print as 20a0000 without the
// leading zero.
constexpr uint32_t PRBA_ENT = (2u << 24) | (0x0A00u << 8);
constexpr uint32_t PRBB_ENT = (2u << 24) | (0x0B00u << 8);

// Each test starts with section 1 of the load table holding PRBA as entry 0 and PRBB as entry 1.
// OTHER stands in the system tables only, so it has a name but no load entry until a test gives it
// one.
class DowkeMsgTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    // The system tables give the block names of the log lines.
    SimUnit unit(2, "gwu");
    unit.setSupervisorPort(7100);
    unit.addBlock(unit.probe("PRBA", 0x0A00, 7101, "NORM", 2));
    unit.addBlock(unit.probe("PRBB", 0x0B00, 7102, "CRI", 2));
    unit.addBlock(unit.probe("OTHER", 0x0C00, 7103, "NORM", 2));
    unit.write(sb_);
    setenv("KVR_HOSTNAME", "gwu", 1);
    // The table files are written and KVR_HOSTNAME is set before this call, since the unit's
    // tables are loaded here. TearDown gives them back with the two free calls before the base
    // fixture cleans up.
    ASSERT_EQ(1, uSwcInit("EZUV", 0));
    // Matches the top byte of PRBA_ENT and PRBB_ENT. The handler looks senders up under this
    // system id, so a different value would leave both blocks unfound.
    swcCurSysID = 2;
    setEntry(1, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
    setEntry(1, 1, "PRBB", 0x0B00, SWC_SEV_CRI, 2, "SIMPROBE 0 PRBB ");
    // STATUS_RUN is the state before the first heartbeat answer, so a test can see the step to
    // STATUS_NORMAL, or see that it did not happen.
    for (int k = 0; k < 2; ++k) blkEntry[1][k].mStatus = STATUS_RUN;
  }

  // Hands a message with these body words (and bytes after them) to the
  // handler as if it came from `from`.
  void receive(uint32_t msgId, const std::vector<uint32_t>& words, uint32_t from, const std::string& tail = "",
               uint32_t choice = CeClient) {
    // CeClient, the default, stands for a connection the supervisor opened itself; CeGServer
    // stands for a peer that connected to it. The connection lives for one call only, so tests of
    // what is remembered per connection build their own and use receiveOn.
    CeConn conn(nullptr, from, "localhost", 0, choice, 0, 0, 0, 0, 0, CE_IPV_4);
    receiveOn(&conn, msgId, words, tail);
  }
  void receiveOn(CeConn* conn, uint32_t msgId, const std::vector<uint32_t>& words, const std::string& tail = "") {
    CeMsg msg;
    uint32_t len = uint32_t(words.size() * 4 + tail.size());
    msg.head.msgId = msgId;
    msg.head.bodyLen = len;
    // One zeroed byte more than bodyLen is allocated, so a message without a body still has a
    // valid pointer. The handler is told only the length without that byte.
    msg.body = new char[len + 1]();
    // The words are copied in the byte order of the host. The empty check matters because data()
    // of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (!words.empty()) memcpy(msg.body, words.data(), words.size() * 4);
    if (!tail.empty()) memcpy(msg.body + words.size() * 4, tail.data(), tail.size());
    APP_RecvMsg(&msg, nullptr, conn);
  }
  bool logged(const std::string& end) const { return log_.hasLineEndingWith(end); }
  void TearDown() override {
    unsetenv("KVR_HOSTNAME");
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    DowkeTableTest::TearDown();
  }
};

TEST_F(DowkeMsgTest, HeartbeatAnswerMakesTheBlockNormalOnce) {
  // An empty body and a body of one zero word both count as an answer. Only the change to
  // STATUS_NORMAL writes the start line, so the second answer leaves its count at 1.
  receive(OAMS_rqHeartbeat, {}, PRBA_ENT);
  EXPECT_EQ(STATUS_NORMAL, blkEntry[1][0].mStatus);
  receive(OAMS_rqHeartbeat, {0}, PRBA_ENT);
  EXPECT_EQ(1, log_.countEnding("Block[PRBA] Started Successfully"));
  // The sender's system id does not matter: the own one is put in its place.
  receive(OAMS_rqHeartbeat, {}, (9u << 24) | (0x0B00u << 8));
  EXPECT_EQ(STATUS_NORMAL, blkEntry[1][1].mStatus);
  receive(OAMS_rqHeartbeat, {}, 0x02999900);
  EXPECT_TRUE(logged("Not In FN_FindEntryByEnt 0x2999900"));
}

TEST_F(DowkeMsgTest, UpgradeFlagRefusesRebootRestartResetAndModeChange) {
  receive(OAMS_nfGwUpgrade, {1}, PRBA_ENT);
  EXPECT_EQ(1, dowkeUpgrading);
  EXPECT_TRUE(logged("[APP_RecvMsg] Board Upgrad : START"));
  // The explicit length of 9 keeps the terminating zero in the body; without it the string would
  // stop after the 8 letters.
  receive(OAMS_rqRequestReboot, {5}, PRBA_ENT, std::string("operator\0", 9));
  receive(OAMS_nfNpuRestart, {}, PRBA_ENT);
  receive(OAMS_rqFactoryReset, {}, PRBA_ENT);
  receive(OAMS_rqModeChange, {1}, PRBA_ENT);
  EXPECT_TRUE(simStubCalls(sb_).empty());
  // The reboot and the NPU restart share this line, hence 2. The factory reset and the mode change
  // have lines of their own.
  EXPECT_EQ(2, log_.countEnding("[APP_RecvMsg] Board could not be restarted [board is upgrading]"));
  EXPECT_TRUE(logged("[APP_RecvMsg] Board could not be initialized [board is upgrading]"));
  EXPECT_TRUE(logged("[APP_RecvMsg] Board could not be changed [board is upgrading]"));
  // The request is traced with its wait time although it was refused.
  EXPECT_TRUE(logged("OAMS_rqRequestReboot waitSec[5]"));

  receive(OAMS_nfGwUpgrade, {}, PRBA_ENT);  // any value but 1 ends it, an empty body too
  EXPECT_EQ(0, dowkeUpgrading);
  EXPECT_TRUE(logged("[APP_RecvMsg] Board Upgrad : END"));
}

TEST_F(DowkeMsgTest, AnswersAndControlCountOnlyOnTheSupervisorsOwnConnections) {
  // A peer that connected to the supervisor, even under a block's own id:
  // its heartbeat answers are dropped with one line per connection.
  CeConn foreign(nullptr, PRBA_ENT, "127.0.0.1", 0, CeGServer, 0, 0, 0, 0, 0, CE_IPV_4);
  for (int i = 0; i < 3; ++i) receiveOn(&foreign, OAMS_rqHeartbeat, {});
  // The id is PRBA's and the entry exists, so the state can stay at STATUS_RUN only because of the
  // kind of connection.
  EXPECT_EQ(STATUS_RUN, blkEntry[1][0].mStatus);
  EXPECT_EQ(1, log_.countEnding("[APP_RecvMsg] heartbeat answer of entId(20a0000) from 127.0.0.1 on a connection the "
                                "supervisor did not open: dropped"));

  // Control rows from it run nothing; one line per sender and message id.
  receiveOn(&foreign, OAMS_rqRequestReboot, {0}, "now");
  receiveOn(&foreign, OAMS_rqRequestReboot, {0}, "now");
  receiveOn(&foreign, OAMS_rqFactoryReset, {});
  receiveOn(&foreign, OAMS_nfGwUpgrade, {1});
  // Being opened by the supervisor is not enough for a control message: block id 0x9999 has no
  // load entry, so this one is ignored as well.
  receive(OAMS_nfNpuRestart, {}, 0x02999900);  // an own connection, but to no block of the unit
  EXPECT_TRUE(simStubCalls(sb_).empty());
  EXPECT_EQ(1, log_.countContaining("ERROR:OAMS_rqRequestReboot(100000b) from entId(20a0000) at 127.0.0.1 ignored"));
  EXPECT_EQ(1, log_.countContaining("ERROR:OAMS_rqFactoryReset(100000d) from entId(20a0000)"));
  EXPECT_EQ(1, log_.countContaining("ERROR:OAMS_nfNpuRestart(3000014) from entId(2999900)"));
  EXPECT_FALSE(logged("[APP_RecvMsg] Board Upgrad : START"));

  // A block reports its own log level only.
  receive(OAMS_rsLogLevel, {1, 1, 0x1400}, PRBA_ENT);
  EXPECT_EQ(0u, blkEntry[1][1].mLogLevelMask);
  receive(OAMS_rsLogLevel, {1, 1, 0x1400}, PRBB_ENT);
  EXPECT_EQ(0x1400u, blkEntry[1][1].mLogLevelMask);
}

TEST_F(DowkeMsgTest, RebootRestartAndFactoryResetRunTheirProgramsWithoutAShell) {
  // Status 1 makes both runs of the restart script fail, which gives the two "Fail : reboot
  // system" lines below. The cli stub is left as it was.
  simSetStubStatus(sb_, "restart_system.sh", 1);
  receive(OAMS_rqRequestReboot, {0}, PRBA_ENT, "maintenance; reboot -f");
  receive(OAMS_nfNpuRestart, {}, PRBA_ENT);
  receive(OAMS_rqFactoryReset, {}, PRBA_ENT);
  std::vector<std::string> calls = simStubCalls(sb_);
  // Exactly three calls show that the text after the semicolon in the reason started nothing. It
  // appears in the log only, while the script gets the fixed argument rb for a reboot and rs for
  // an NPU restart.
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("restart_system.sh rb", calls[0]);
  EXPECT_EQ("restart_system.sh rs", calls[1]);
  EXPECT_EQ("cli F", calls[2]);
  EXPECT_TRUE(logged("[RebootSystem] Rebooting reason : maintenance; reboot -f"));
  // The restart message carries no reason, so a fixed text is logged in its place.
  EXPECT_TRUE(logged("[RebootSystem] Rebooting reason : KVR/CMU/BLOCK requested board restart."));
  EXPECT_EQ(2, log_.countEnding("[APP_RecvMsg] Fail : reboot system"));
  EXPECT_TRUE(logged("[FactoryReset] System Command : cli F"));
}

TEST_F(DowkeMsgTest, SysDownStopsEveryBlockRunsTheBoardStopAndExitsZero) {
  simSetStubStatus(sb_, "gw", 4);  // whatever the stop command says
  // The handler ends the process, so EXPECT_EXIT runs it in a child. Changes to the tables are
  // lost with that child; what can be checked afterwards is the recorded stub calls and the log.
  EXPECT_EXIT(receive(OAMS_rqRequestSysDown, {}, PRBA_ENT), testing::ExitedWithCode(0), "");
  std::vector<std::string> calls = simStubCalls(sb_);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("gw stop", calls[0]);
  EXPECT_TRUE(logged("[FN_SysDown] Kill All Block Now!!"));
  EXPECT_TRUE(logged("[FN_SysDown] System Down Complete!!"));
}

TEST_F(DowkeMsgTest, ModeChangeIsOnlyLogged) {
  // Mode 2 is known but not supported and mode 7 is unknown. They differ in their log line only,
  // and neither runs a program.
  receive(OAMS_rqModeChange, {2}, PRBA_ENT);
  receive(OAMS_rqModeChange, {7}, PRBA_ENT);
  EXPECT_TRUE(logged("[ModeChange] Not Support Mode(2)"));
  EXPECT_TRUE(logged("[ModeChange] Unknown Mode(7)"));
  EXPECT_TRUE(logged("OAMS_rqModeChange >> [7]"));
  EXPECT_TRUE(simStubCalls(sb_).empty());
}

TEST_F(DowkeMsgTest, ProcChangedAndLogLevelIndexTheTableOnlyWithinIt) {
  // The words are event, section and entry, followed by the block name. Event 0 is DOWN and 1 is
  // UP; 3 is neither and only gives the unknown-type line.
  receive(OAMS_nfProcChanged, {0, 1, 1}, PRBB_ENT, std::string("PRBB\0", 5));
  EXPECT_EQ(REMOTE_STATUS_DOWN, blkEntry[1][1].mRemoteStatus);
  EXPECT_TRUE(logged("[APP_RecvMsg] Process Changed : Remote Process[PRBB] DOWN"));
  EXPECT_TRUE(logged("OAMS_nfProcChanged Event[DOWN] mSectionID[1] mBlockID[1] mBlockName[PRBB]"));
  receive(OAMS_nfProcChanged, {1, 1, 1}, PRBB_ENT, "PRBB");  // no terminator in the body
  EXPECT_EQ(REMOTE_STATUS_UP, blkEntry[1][1].mRemoteStatus);
  receive(OAMS_nfProcChanged, {3, 1, 1}, PRBB_ENT);
  EXPECT_TRUE(logged("[APP_RecvMsg] Process Changed : Unknown Message Type "));
  // Three indexes outside the table: section 25, entry 2 of a section with entries 0 and 1, and a
  // section that is -1 when read as signed. All three say DOWN, so a status still UP shows that
  // none was applied.
  receive(OAMS_nfProcChanged, {0, 25, 0}, PRBB_ENT);
  receive(OAMS_nfProcChanged, {0, 1, 2}, PRBB_ENT);
  receive(OAMS_nfProcChanged, {0, 0xFFFFFFFFu, 0}, PRBB_ENT);
  EXPECT_EQ(REMOTE_STATUS_UP, blkEntry[1][1].mRemoteStatus);

  receive(OAMS_rsLogLevel, {1, 0, 0x1400}, PRBA_ENT);
  EXPECT_EQ(0x1400u, blkEntry[1][0].mLogLevelMask);
  receive(OAMS_rsLogLevel, {1, 9, 0x1}, PRBA_ENT);
  receive(OAMS_rsLogLevel, {20, 0, 0x1}, PRBA_ENT);
  // Words missing from a short body count as zero, and entry 0 of section 1 is PRBA's own, so the
  // stored 0x1400 is replaced by 0.
  receive(OAMS_rsLogLevel, {1}, PRBA_ENT);  // too short: reads as entry 0 of section 1, mask 0
  EXPECT_EQ(0u, blkEntry[1][0].mLogLevelMask);
}

TEST_F(DowkeMsgTest, LinesOfMessagesFromAPeerThatConnectedGoOutOncePerSenderAndId) {
  // Clears what has been noted per sender and message id, so that lines already used up by an
  // earlier test in this process do not change the counts.
  ceMsgNoteReset();
  // Anyone who passed the handshake can send these without end; the
  // supervisor's own connections keep every line.
  CeConn foreign(nullptr, 0x02999900, "127.0.0.1", 0, CeGServer, 0, 0, 0, 0, 0, CE_IPV_4);
  for (int n = 0; n < 200; ++n) {
    receiveOn(&foreign, IPCS_nfIpcStatus, {1, 0});
    receiveOn(&foreign, OAMS_nfLongTimeProcessing, {1});
    receiveOn(&foreign, OAMS_nfDataSyncStart, {});
    receiveOn(&foreign, OAMS_nfDataSyncEnd, {});
    receiveOn(&foreign, OAMS_nfProcChanged, {1, 1, 0}, "PRBA");
  }
  EXPECT_EQ(1, log_.countContaining("IPCS_nfIpcStatus [0]th Link Status : LINK UP"));
  EXPECT_EQ(1, log_.countContaining("IPCS_nfIpcStatus from ["));
  EXPECT_EQ(1, log_.countContaining("[ProcBlockLongTimeProcessing] Receive from"));
  EXPECT_EQ(1, log_.countContaining("0x2999900 is no load entry"));
  EXPECT_EQ(1, log_.countContaining("[dataSyncHandler] System is Stand Alone !!"));
  EXPECT_EQ(1, log_.countContaining("[dataSyncHandler] sectionId[-1000] or blockId[-1000] not found"));
  EXPECT_EQ(1, log_.countContaining("Remote Process[PRBA] UP"));
  // Five message ids are sent in each round, but only four of them have a trace line.
  EXPECT_EQ(4, log_.countContaining("-> DOWKE")) << "one trace per traced id";
  EXPECT_EQ(REMOTE_STATUS_UP, blkEntry[1][0].mRemoteStatus) << "the message itself still counts";

  // The count so far is the base, because the peer's messages have already left trace lines.
  // PRBA's three messages add three lines, and the "UP" line goes from the peer's 1 to 4.
  const int traced = log_.countContaining("OAMS_nfProcChanged Event[UP]");
  for (int n = 0; n < 3; ++n) receive(OAMS_nfProcChanged, {1, 1, 0}, PRBA_ENT, "PRBA");
  EXPECT_EQ(traced + 3, log_.countContaining("OAMS_nfProcChanged Event[UP]"));
  EXPECT_EQ(4, log_.countContaining("Remote Process[PRBA] UP"));
}

TEST_F(DowkeMsgTest, LongTimeProcessingIsKeptPerBlockAsReceived) {
  receive(OAMS_nfLongTimeProcessing, {1}, PRBA_ENT);
  EXPECT_EQ(1, blkEntry[1][0].mLongTimeProc);
  EXPECT_TRUE(logged("[ProcBlockLongTimeProcessing] [PRBA] Long time processing status[1]"));
  receive(OAMS_nfLongTimeProcessing, {0}, PRBA_ENT);
  EXPECT_EQ(0, blkEntry[1][0].mLongTimeProc);
  // Sent with status 1 while both blocks are at 0, so a write to a wrong entry would show in
  // either check.
  receive(OAMS_nfLongTimeProcessing, {1}, 0x02777700);
  EXPECT_EQ(0, blkEntry[1][0].mLongTimeProc);
  EXPECT_EQ(0, blkEntry[1][1].mLongTimeProc);
}

TEST_F(DowkeMsgTest, DataSyncEndOfTheLastBlockLoadsAllOnce) {
  // The section counts towards "all loaded" even so: the ends of PRBA and PRBB are not enough, and
  // the line comes only with OTHER's.
  setEntry(3, 0, "OTHER", 0x0C00, SWC_SEV_NORM, 2, "X ");  // a section the loader never starts
  receive(OAMS_nfDataSyncStart, {}, PRBA_ENT);
  EXPECT_TRUE(logged("[dataSyncHandler] System is Stand Alone !!"));
  receive(OAMS_nfDataSyncEnd, {}, PRBA_ENT);
  receive(OAMS_nfDataSyncEnd, {}, PRBB_ENT);
  EXPECT_EQ(0, log_.countEnding("[dataSyncHandler] Now All Block Loaded")) << "OTHER still counts";
  EXPECT_TRUE(logged("[dowkeCheckAllBlockLoaded] Block(OTHER) State is not loaded"));
  receive(OAMS_nfDataSyncEnd, {}, (2u << 24) | (0x0C00u << 8));
  EXPECT_EQ(1, log_.countEnding("[dataSyncHandler] Now All Block Loaded"));
  // Once all blocks are loaded, a further end does not repeat the completion line; it gets the
  // "Already Loaded" one.
  receive(OAMS_nfDataSyncEnd, {}, PRBA_ENT);
  EXPECT_EQ(1, log_.countEnding("[dataSyncHandler] All Block Already Loaded"));
  receive(OAMS_nfDataSyncEnd, {}, 0x02777700);
  EXPECT_TRUE(logged("[dataSyncHandler] sectionId[-1000] or blockId[-1000] not found"));
}

TEST_F(DowkeMsgTest, TimeChangeIsHandledOnAnNpuOnly) {
  receive(OAMS_nfTimeChange, {1, 2, 3}, PRBA_ENT);
  EXPECT_TRUE(logged("OAMS_nfTimeChange PreviousTime[1] CurrentTime[2] TimezoneIndex[3]"));
  // Checked before the unit type becomes 1, the NPU's, since the log keeps lines of both halves of
  // the test.
  EXPECT_EQ(0, log_.countContaining("WIRL -> ZUV"));
  dowkeUnitType = 1;
  receive(OAMS_nfTimeChange, {1, 2}, PRBA_ENT);
  // The body has two words this time. As the match is on the end of a line, it also proves that no
  // TimezoneIndex follows; the first message's line cannot satisfy it.
  EXPECT_TRUE(logged("OAMS_nfTimeChange PreviousTime[1] CurrentTime[2]"));
  EXPECT_TRUE(logged("[APP_RecvMsg] WIRL -> ZUV (OAMS_nfTimeChange)"));
}

TEST_F(DowkeMsgTest, SendWithoutAConnectionFailsWithItsLine) {
  CeMsgBuf buf;
  // Both send functions answer 0 on failure. This one takes an entity id and logs the block's name
  // for it, while APP_SendMsg takes the name and fails at the lookup when no block has it.
  EXPECT_EQ(0, FN_SendMsg(OAMS_rqHeartbeat, &buf, 0, PRBA_ENT));
  EXPECT_TRUE(logged("Send Fail Dest[PRBA] MsgId[1000001]"));
  EXPECT_EQ(0, APP_SendMsg(OAMS_rqHeartbeat, &buf, 0, "NOBODY"));
  EXPECT_TRUE(logged("<APP_SendMsg()> Entity ID(NOBODY) Not Found"));
  // A null buffer is answered with 0 too, although the name is known.
  EXPECT_EQ(0, APP_SendMsg(OAMS_rqHeartbeat, nullptr, 0, "PRBA"));
}

}  // namespace
