// The block skeleton's peer table, connect rule and row bookkeeping.
#include "cm/CmBlock.h"

#include <gtest/gtest.h>

#include "../uswc/SwcTestFixture.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"

namespace {

// System alpha (1) loads SELF, LOW, MGW and OTHER; beta (2) loads FAR.
// MGW serves three ports.
const char* SYS_INFO =
    "[SYSTEM]\nalpha 1\nbeta 2\n"
    "[COMPONENT]\nca ALONE alpha\ncb ALONE beta\n"
    "[CIMP_LOCATION]\nalpha rack-1\n"
    "[APPL_ENABLE]\nDWO_ENABLE 0\nRVT_ENABLE 0\n"
    "[IP_VERSION]\nIP_VERSION IPV4\n"
    "[BLOCK_INFO]\n"
    "SELF  0x0600 /bin 7100\n"
    "LOW   0x0200 /bin 7200\n"
    "HIGH  0x0900 /bin 7300\n"
    "FAR   0x0100 /bin 7400\n"
    "MGW   0x0300 /bin 7500 7501 7502\n"
    "OTHER 0x0400 /bin 7600\n"
    "[SYSLOAD_INFO]\nalpha alpha\nbeta beta\n"
    "[alpha]\nSELF CRI 2 ./self 0\nLOW CRI 2 ./low 0\nHIGH CRI 2 ./high 0\nMGW CRI 2 ./mgw 0\n"
    "MGW CRI 2 ./mgw 1\nMGW CRI 2 ./mgw 2\nOTHER CRI 2 ./other 0\nFAR CRI 2 ./far 0\n"
    "[beta]\nFAR CRI 2 ./far 0\n";

// Row order is part of the test: the two MGW rows side by side count instances up, and the third,
// behind OTHER, starts again. The tests address rows by index, so a row moved here changes what
// tests on 1 to 7 mean.
const char* const ROWS[] = {"SELF", "MGW", "MGW", "OTHER", "MGW", "LOW", "HIGH", "FAR"};
const int32_t CONNECT_ROWS[] = {5, 6, 7};
const CeMsgHandler NO_HANDLERS[] = {{nullptr, 0, 1, nullptr}};
const CmBlockDef DEF = {"SELF", "SelfMain", "AselfMain", "@(#) 1", "Jan  1 200000:00:00", ROWS, 8, CONNECT_ROWS, 3,
                        7, NO_HANDLERS, nullptr, nullptr, 0, nullptr, nullptr};

class CmBlockTest : public SwcTest {
 protected:
  // The system file has to be on disk before uSwcInit, which loads the tables that
  // cmBlockInitSysBlkInfo later looks names up in. Each test calls that last step itself, so it
  // can first swap the file or the definition.
  void SetUp() override {
    writeSysInfo(SYS_INFO);
    ASSERT_EQ(1, uSwcInit("SELF", 0)) << log_.text();
    cmBlockReset(&DEF, 0);
    ASSERT_EQ(1, uSwcSetSysName());
  }
};

}  // namespace

TEST_F(CmBlockTest, RowsOfAMultiPortBlockAreNumberedWhileTheyFollowEachOther) {
  ASSERT_EQ(1, cmBlockInitSysBlkInfo());
  // MGW, MGW: instances 0 and 1; OTHER between resets the count; the next
  // MGW is instance 0 again.
  EXPECT_EQ(0x01030000u, cmBlk.table[1].info.entityID);
  // An entity id packs system, block id and instance: 1 << 24, 0x0300 << 8 and 1 give 0x01030001.
  EXPECT_EQ(0x01030001u, cmBlk.table[2].info.entityID);
  EXPECT_EQ(0x01040000u, cmBlk.table[3].info.entityID);
  EXPECT_EQ(0x01030000u, cmBlk.table[4].info.entityID);
  // 16973825 is 0x01030001 in decimal, the id of the second MGW row.
  EXPECT_TRUE(logHasLineEndingWith("uSwcGetBlkInfo() [BlkName : MGW] endID : 16973825"));
  EXPECT_EQ(0x01060000u, cmBlk.table[0].info.entityID);
  EXPECT_EQ(swcOwnEntityID, cmBlk.table[0].info.entityID);
}

// A row is connected to when its id is below the block's own: LOW has 0x0200 against 0x0600 of
// SELF, HIGH has 0x0900. FAR, at 0x0100, would pass that comparison, so its refusal shows that the
// supervisor row is left out separately. Row 8 equals the row count and is the first index that
// must not be read.
TEST_F(CmBlockTest, ConnectRule) {
  ASSERT_EQ(1, cmBlockInitSysBlkInfo());
  struct Case {
    int32_t row;
    bool connect;
  };
  const Case cases[] = {
      {0, false},  // the block itself
      {5, true},   // LOW: lower id, same system
      {6, false},  // HIGH: higher id
      {7, false},  // FAR: lower id, but the supervisor row of this table
      {8, false},  // beyond the table
      {-1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.connect, cmBlockShouldConnect(c.row)) << c.row;
}

TEST_F(CmBlockTest, PeerOfAnotherSystemIsNotConnectedTo) {
  // FAR is loaded by beta too; as alpha's second load line names it, move
  // it: only beta loads it now.
  writeSysInfo(swcTestEdit(SYS_INFO, "OTHER CRI 2 ./other 0\nFAR CRI 2 ./far 0\n", "OTHER CRI 2 ./other 0\n"));
  // SetUp has already loaded tables from the first text. They are dropped here so that the second
  // uSwcInit builds them from the edited one.
  uSwcFreeSysTable();
  uSwcFreeBlkTable();
  ASSERT_EQ(1, uSwcInit("SELF", 0));
  // The list names row 7, which this three-row table does not have, and row 2 is still expected to
  // connect. The connect rule therefore does not depend on the list.
  const int32_t connect[] = {7};
  const char* const rows[] = {"SELF", "FAR", "LOW"};
  const CmBlockDef def = {"SELF", "SelfMain", "AselfMain", "@(#) 1", "x", rows, 3, connect, 1, 1, NO_HANDLERS,
                          nullptr, nullptr, 0, nullptr, nullptr};
  cmBlockReset(&def, 0);
  uSwcSetSysName();
  ASSERT_EQ(1, cmBlockInitSysBlkInfo());
  EXPECT_FALSE(cmBlockShouldConnect(1));
  EXPECT_TRUE(cmBlockShouldConnect(2));
}

TEST_F(CmBlockTest, MissingPeerFailsTheTable) {
  // NOBODY stands in the middle so that there are good rows ahead of the failing one. The lookup
  // failure makes the whole call return 0, but nothing is rolled back.
  const char* const rows[] = {"SELF", "LOW", "NOBODY", "HIGH"};
  const CmBlockDef def = {"SELF", "SelfMain", "AselfMain", "@(#) 1", "x", rows, 4, nullptr, 0, 3, NO_HANDLERS,
                          nullptr, nullptr, 0, nullptr, nullptr};
  cmBlockReset(&def, 0);
  EXPECT_EQ(0, cmBlockInitSysBlkInfo());
  EXPECT_TRUE(logHasLineEndingWith("uSwcGetBlkInfo() Error [BlkName : NOBODY]"));
  EXPECT_NE(0u, cmBlk.table[1].info.entityID);  // rows read before stay filled
}

TEST_F(CmBlockTest, RowKeepsAReconnectedPeerWhenItsOldConnectionGoes) {
  ASSERT_EQ(1, cmBlockInitSysBlkInfo());
  CeEntity entity(swcOwnEntityID, 1, CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
  uint32_t low = cmBlk.table[5].info.entityID;
  // Both connections carry the same peer id, so the id alone finds row 5 but cannot tell which of
  // the two a state change is about.
  CeConn* oldConn = new CeConn(&entity, low, "127.0.0.1", 7200, CeGServer, 0, 0, 0, 0, 0, CE_IPV_4);
  CeConn* newConn = new CeConn(&entity, low, "127.0.0.1", 7200, CeGServer, 0, 0, 0, 0, 0, CE_IPV_4);
  cmBlockStateChanged(&entity, oldConn, CeCONNECTED);
  EXPECT_EQ(oldConn, cmBlk.table[5].conn);
  // One connected peer is not enough: the other peers of the table have no connection yet.
  EXPECT_FALSE(cmBlockAllPeersConnected());
  cmBlockStateChanged(&entity, newConn, CeCONNECTED);
  EXPECT_EQ(newConn, cmBlk.table[5].conn);
  // The late end of the old connection must not empty the row. It is cleared only when the
  // connection going away is the one it holds; otherwise a peer that has reconnected would look
  // lost. The log line is written in either case.
  cmBlockStateChanged(&entity, oldConn, CeDESTROYED);
  EXPECT_EQ(newConn, cmBlk.table[5].conn);
  EXPECT_TRUE(logHasLineEndingWith("[ceEntityStateChanged] LOW(0) Conn DESTROYED "));
  cmBlockStateChanged(&entity, newConn, CeDESTROYED);
  EXPECT_EQ(nullptr, cmBlk.table[5].conn);
  cmBlockStateChanged(&entity, newConn, 9);
  EXPECT_TRUE(logHasLineEndingWith("[ceEntityStateChanged] Invalid CeConn State Changed [State = 9]"));
  // A DESTROYED report only takes the pointer out of the row. The objects still belong to the
  // test, which deletes them while the entity they were built on exists.
  delete oldConn;
  delete newConn;
}
