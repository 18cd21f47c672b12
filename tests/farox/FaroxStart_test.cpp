// Start-up of the maintenance block: the version lines, the board
// position by unit type, the reboot marker, and the program started
// against the sample unit's tables.
#include <sys/wait.h>

#include <cstdio>

#include "FaroxInProc.h"
#include "farox/FaroxBackup.h"

using namespace faroxtest;

namespace {

// The returned id keeps the line feed that ends the kernel's text, so the marker written by an
// upgrade is compared byte for byte.
std::string bootId() { return testReadFile("/proc/sys/kernel/random/boot_id"); }

TEST(FaroxProgram, VerPrintsTheVersionLinesAndFails) {
  TestSandbox sb;
  // The program appends its failure line to a file in this directory, which the last check reads
  // back.
  sb.makeDir("/GW/fail");
  std::string cmd = std::string(KVR_FAROX_BIN) + " -Ver";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  // Before the system tables are read the block has no name yet.
  EXPECT_EQ("@(#) 2.4.0.5\nFeb 12 201908:52:51\n", std::string(buf, n));
  // pclose() returns a wait status, so the exit code has to be taken out of it before it can be
  // compared.
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos,
            testReadFile(sb.path("/GW/fail/_FAIL.log")).find("Loading Version Infomation Fail"));
}

// An ECU's position is its number plus 4: "2" gives 6, and an absent or empty file counts as ECU 0
// and gives 4. PRU and VPU numbers are taken as they stand. Types 0 and 42 give -1 although an ECU
// file is present.
TEST(FaroxBoard, PositionByUnitType) {
  TestSandbox sb;
  TestLogCapture log(sb);
  sb.makeDir("/GW/config");
  struct Case {
    int32_t type;
    const char* file;  // position file written first, null: none
    const char* text;
    int32_t position;
  } cases[] = {
      {1, nullptr, "", 0},
      {2, nullptr, "", 0},
      {100, nullptr, "", 0},
      {3, "ecu_info", "2\n", 6},
      {3, nullptr, "", 4},  // no ECU file: ECU 0
      {3, "ecu_info", "", 4},
      {4, "pru_info", "3\n", 3},
      {4, nullptr, "", 0},
      {5, "pru_info", "3\n", 3},
      {6, "vpu_info", "7\n", 7},
      {110, "vpu_info", "7\n", 7},
      {0, "ecu_info", "2\n", -1},
      {42, "ecu_info", "2\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.file != nullptr ? std::string(" ") + c.file : " no file"));
    // Removes what the case before wrote, or a "no file" case would read its number; unlink()
    // failing on an absent file does no harm.
    for (const char* f : {"ecu_info", "pru_info", "vpu_info"}) unlink(sb.path(std::string("/GW/config/") + f).c_str());
    if (c.file != nullptr) testWriteFile(sb.path(std::string("/GW/config/") + c.file), c.text);
    EXPECT_EQ(c.position, faroxPositionOf(c.type));
  }
  // The first line comes from the ECU case without a file, the second from the one whose file is
  // empty.
  EXPECT_TRUE(log.mentions("Error :Cannot open ECU information"));
  EXPECT_TRUE(log.mentions("Error : Cannot read ECU information"));
  // The position the result records carry names the backup archive too.
  unlink(sb.path("/GW/config/ecu_info").c_str());
  // The type is a global of the whole test process, so it is put back as soon as faroxInitBoard()
  // has used it.
  int32_t sysId = swcCurSysID;
  swcCurSysID = 3;
  faroxInitBoard();
  swcCurSysID = sysId;
  EXPECT_EQ(4, faroxBoardPosition);
  // Position 4 maps back to ECU 0, hence E00 in the name.
  EXPECT_EQ("u_E00.tar.gz", faroxArchiveName("u_", faroxBoardType, faroxBoardPosition));
}

class FaroxMarker : public FaroxInProc {};

TEST_F(FaroxMarker, OnlyTheBlocksOwnMarkerOfThisBootReboots) {
  std::string marker = sb_.path("/tmp/need_reboot");
  // Written by an upgrade: this boot's id.
  ASSERT_EQ(1, faroxWriteRebootMarker());
  EXPECT_EQ(bootId(), testReadFile(marker));
  EXPECT_EQ(1, faroxRebootIfMarked());
  EXPECT_FALSE(testFileExists(marker)) << "removed before the reboot it triggered";
  EXPECT_NE(std::string::npos, calls().find("reboot"));

  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"an earlier boot's marker", [&] { testWriteFile(marker, "00000000-0000-0000-0000-000000000000\n"); }},
      {"a link to this boot's id", [&] { ASSERT_EQ(0, symlink("/proc/sys/kernel/random/boot_id", marker.c_str())); }},
      {"a directory", [&] { testMakeDirs(marker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testRemoveTree(marker);
    unlink(marker.c_str());
    // The reboot recorded by the step before would otherwise fail the check for no calls.
    testWriteFile(sb_.path("/sim/stub.calls"), "");
    c.make();
    // Read through the link, the text would match this boot's id, so that case shows that the kind
    // of file counts and not just its content.
    EXPECT_EQ(0, faroxRebootIfMarked());
    EXPECT_EQ("", calls());
  }
}

TEST_F(FaroxMarker, StartupOpensTheTimerAndConnectsToTheRelayOnce) {
  CeMsg in = {};
  in.head.msgId = OAMS_nfStartup;
  cb_nfStartup(&in, cmBlk.entity, nullptr);
  cb_nfStartup(&in, cmBlk.entity, nullptr);
  EXPECT_NE(nullptr, cmBlk.firstTimer);
  // The relay's id is below the block's: the block connects to it, once.
  EXPECT_NE(nullptr, cmBlk.entity->findConn(cmBlk.table[FAROX_ROW_RELAY].info.entityID)) << log_.text();
  EXPECT_EQ(2, log_.countContaining("[setTimer] skPTmSet() SUCCESS"));
}

TEST_F(FaroxMarker, LinkStatusAndUnknownRelayedIdsAreOnlyLogged) {
  connectRows();
  uint32_t up = 1;
  sendFrom(relay_, IPCS_nfIpcStatus, std::string(reinterpret_cast<const char*>(&up), 4));
  // The source is WIRL, so the order passes the source check and gets as far as the lookup of its
  // id.
  relayOrder(0x01000099, "abcd", 4, wirlId());
  settle(50);
  EXPECT_TRUE(log_.hasLineEndingWith("IPC Link is connected."));
  EXPECT_TRUE(log_.mentions("Unknown Msg received [msgID = 0x1000099]"));
}

}  // namespace
