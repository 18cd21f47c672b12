// FAROX's drop lines of relayed messages, flooded (support/RelayFlood.h):
// from a connection not the relay's, and over the relay's connection a body
// too short for its order and an order not from the configuration block.
#include "FaroxInProc.h"
#include "farox/FaroxIpc.h"
#include "support/RelayFlood.h"

using namespace faroxtest;

INSTANTIATE_TEST_SUITE_P(Farox, RelayFlood,
                         testing::Values(RelayFloodCase{"FAROX, not over the relay's connection", cb_rqIPCMsgRelay,
                                                        std::string(10, '\x7e'),
                                                        "dropped: not the relay block's connection"}));

namespace {

class FaroxRelayFlood : public FaroxInProc {
 protected:
  void TearDown() override {
    FaroxInProc::TearDown();
    ceMsgNoteReset();
  }
};

TEST_F(FaroxRelayFlood, DroppedOrdersOverTheRelaysConnectionGetOneLineEach) {
  connectRows();
  CeConn* relay = cmBlk.table[FAROX_ROW_RELAY].conn;
  ASSERT_NE(nullptr, relay);
  LogBackupRequest rq = backupRequest({"127.0.0.1", 21, FAROX_PROTO_FTP}, {"", 0, 9}, "/backup/unit_");
  std::string fromPelva(CM_RELAY_HEAD_LEN, '\0');
  cmRelayHeadWrite(&fromPelva[0], cmUtilGetBlkEntID("PELVA", 0), swcOwnEntityID, uint32_t(sizeof rq),
                   OAMS_rqLogBackup);
  fromPelva.append(reinterpret_cast<const char*>(&rq), sizeof rq);
  const RelayFloodCase cases[] = {
      {"FAROX, shorter than the relay header", cb_rqIPCMsgRelay, std::string(10, '\x7e'),
       "[cb_rqIPCMsgRelay] relayed message dropped: "},
      {"FAROX, not from the configuration block", cb_rqIPCMsgRelay, fromPelva, "dropped: not the configuration block"},
  };
  for (const RelayFloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    ceMsgNoteReset();
    log_.clear();
    EXPECT_EQ(1, testRelayFlood(c, relay, log_)) << log_.text().substr(0, 4000);
  }
}

}  // namespace
