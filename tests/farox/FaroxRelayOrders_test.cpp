// Relayed orders are served only from the relay block's own connection and
// only when the relay header names the configuration block WIRL; the
// handshakes of this test use an access multiplier from a key file, as a
// deployed unit does.
#include <fcntl.h>
#include <unistd.h>

#include "FaroxInProc.h"
#include "ce/CeAuth.h"
#include "farox/FaroxIpc.h"

using namespace faroxtest;

namespace {

int impostorRx = 0;
void recordImpostor(CeMsg*, CeEntity*, CeConn*) { ++impostorRx; }
const CeMsgHandler impostorTable[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordImpostor},
    {nullptr, 0, 1, nullptr},
};

class FaroxRelayOrders : public FaroxInProc {
 protected:
  void SetUp() override {
    std::string key = sb_.path("/access.key");
    int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(11, write(fd, "0x5a3c9e17\n", 11));
    close(fd);
    setenv("KVR_ACCESS_KEY_FILE", key.c_str(), 1);
    ceAuthForget();
    FaroxInProc::SetUp();
    // A board type without an archive name: a served order is answered at
    // once with its failure and runs no tool.
    faroxBoardType = 42;
  }
  void TearDown() override {
    FaroxInProc::TearDown();
    unsetenv("KVR_ACCESS_KEY_FILE");
    ceAuthForget();
  }
  // A backup order in the relay message, from `src`, sent by `peer`.
  void backupOver(CeEntity* peer, uint32_t src) {
    LogBackupRequest rq = backupRequest({"127.0.0.1", 21, FAROX_PROTO_FTP}, {"", 0, 9}, "/backup/unit_");
    std::string body(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&body[0], src, swcOwnEntityID, uint32_t(sizeof rq), OAMS_rqLogBackup);
    body.append(reinterpret_cast<const char*>(&rq), sizeof rq);
    sendFrom(peer, IPCS_rqMsgRelay, body);
  }
};

TEST_F(FaroxRelayOrders, OnlyTheRelaysConnectionCarriesRelayedOrders) {
  uint32_t ourKey = 0;
  ASSERT_EQ(1, ceAuthMultiplier(&ourKey));
  EXPECT_EQ(0x5a3c9e17u, ourKey);
  connectRows();
  CeEntity* pelva = connectPeer(cmUtilGetBlkEntID("PELVA", 0), noTable);
  for (CeEntity* other : {pelva, zuv_}) {
    SCOPED_TRACE(other == pelva ? "PELVA" : "the supervisor");
    log_.clear();
    backupOver(other, wirlId());
    settle(100);
    EXPECT_TRUE(wirlRx.empty());
    EXPECT_EQ(1, log_.countContaining("dropped: not the relay block's connection")) << log_.text();
  }
  EXPECT_TRUE(zuvRx.empty());
  // The relay's connection, a source other than WIRL: dropped as well.
  backupOver(relay_, cmUtilGetBlkEntID("PELVA", 0));
  settle(100);
  EXPECT_TRUE(wirlRx.empty());
  EXPECT_TRUE(log_.mentions("OAMS_rqLogBackup from 0x"));
  // The relay's connection and WIRL: served.
  backupOver(relay_, wirlId());
  ASSERT_TRUE(runUntil([] { return !wirlRx.empty(); })) << log_.text();
  EXPECT_EQ((std::vector<std::string>{"bk 0/" + std::to_string(FAROX_ERR_INSTALL)}), wirlRx);
  EXPECT_EQ("", calls());
}

// The block dials the relay itself; a program that has the access code and
// presents the relay's id takes no order and no answer, and the block's
// own connection keeps carrying both.
TEST_F(FaroxRelayOrders, ARelayIdOverAConnectionTheBlockDidNotOpenOrdersNothing) {
  connectRows();
  ASSERT_EQ(CeClient, cmBlk.table[FAROX_ROW_RELAY].conn->choice);
  impostorRx = 0;
  CeEntity* impostor = connectPeer(cmBlk.table[FAROX_ROW_RELAY].info.entityID, impostorTable);
  log_.clear();
  backupOver(impostor, wirlId());
  // Dropped with its line, or (the fault) served.
  runUntil([&] { return log_.mentions("not the block's own connection to that peer") || !wirlRx.empty(); });
  settle(100);
  EXPECT_TRUE(wirlRx.empty());
  EXPECT_TRUE(log_.mentions("not the block's own connection to that peer")) << log_.text();
  EXPECT_EQ(CeClient, cmBlk.table[FAROX_ROW_RELAY].conn->choice);
  // A second order is only counted.
  backupOver(impostor, wirlId());
  settle(100);
  EXPECT_EQ(1, log_.countContaining("not the block's own connection to that peer")) << log_.text();
  // The block's own connection: served, and the answer goes back over it.
  backupOver(relay_, wirlId());
  ASSERT_TRUE(runUntil([] { return !wirlRx.empty(); })) << log_.text();
  EXPECT_EQ((std::vector<std::string>{"bk 0/" + std::to_string(FAROX_ERR_INSTALL)}), wirlRx);
  EXPECT_EQ(0, impostorRx);
}

}  // namespace
