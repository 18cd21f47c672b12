// The log-level record in the test's process: the slots the report gives
// the unit's supervisor and entries (also past the unit's range), a set
// record reaching the entries it names, and the NPU's merge of a report.
#include "DowkeLogLevel.h"

#include <cstring>
#include <string>
#include <vector>

#include "DowkeMsg.h"
#include "DowkeTableFixture.h"

namespace {

size_t lvFlagOff(int s) { return s < 66 ? size_t(9 * s) : size_t(726 + 9 * (s - 66)); }
size_t lvIdOff(int s) { return s < 66 ? size_t(594 + 2 * s) : size_t(816 + 2 * (s - 66)); }

std::string lvFlags(const uint8_t* rec, int s) {
  std::string out;
  for (size_t f = 0; f < 9; ++f) out += char('0' + rec[lvFlagOff(s) + f]);
  return out;
}
int lvId(const uint8_t* rec, int s) { return int16_t(uint16_t(rec[lvIdOff(s)] | (rec[lvIdOff(s) + 1] << 8))); }

// A record whose every slot holds nothing (id -1, flags on).
std::vector<uint8_t> lvEmptyRecord() {
  std::vector<uint8_t> rec(836, 1);
  for (int s = 0; s < 76; ++s) rec[lvIdOff(s)] = rec[lvIdOff(s) + 1] = 0xFF;
  return rec;
}
void lvPut(std::vector<uint8_t>& rec, int s, int id, const std::string& flags) {
  for (size_t f = 0; f < 9; ++f) rec[lvFlagOff(s) + f] = uint8_t(flags[f] - '0');
  rec[lvIdOff(s)] = uint8_t(uint16_t(id) & 0xFF);
  rec[lvIdOff(s) + 1] = uint8_t(uint16_t(id) >> 8);
}

class DowkeLogLevelTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    dowkeSendBuf = new CeMsgBuf;
    for (uint32_t& m : dowkeUnitLogMask) m = 0x1F41;
  }
  void TearDown() override {
    delete dowkeSendBuf;
    dowkeSendBuf = nullptr;
    DowkeTableTest::TearDown();
  }
  // Section u with n entries, entry k's mask given by maskOf(k).
  void section(int u, int n, uint32_t (*maskOf)(int)) {
    for (int k = 0; k < n; ++k) {
      std::string name = "BK" + std::to_string(u) + std::to_string(k);
      setEntry(u, k, name.c_str(), 0x0A00 + 16 * u + k, SWC_SEV_NORM, 2, (name + " 0").c_str());
      snprintf(blkEntry[u][k].mCmd, sizeof blkEntry[u][k].mCmd, "%s", name.c_str());
      blkEntry[u][k].mLogLevelMask = maskOf(k);
    }
  }
  const uint8_t* sent() const { return reinterpret_cast<const uint8_t*>(dowkeSendBuf->body); }
};

uint32_t lvDefault(int) { return 0x1F41; }
uint32_t lvAllOn(int) { return 0xF1F00; }

TEST_F(DowkeLogLevelTest, GwuEntriesPastItsRangeGoOnIntoTheFollowingSlots) {
  dowkeUnitType = 2;
  section(1, 9, lvAllOn);
  dowkeUnitLogMask[1] = 0x1000;
  dowkeSendLogLevelInfo();
  const uint8_t* rec = sent();
  for (int s = 0; s < 76; ++s) {
    SCOPED_TRACE(s);
    int id = s >= 8 && s <= 17 ? 100 + (s - 8) : -1;
    EXPECT_EQ(id, lvId(rec, s));
    EXPECT_EQ(s == 8 ? "100000000" : id > 0 ? "111111111" : "111110000", lvFlags(rec, s));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeSendLogLevelInfo] [17:109]BK18 get log ==> "
                                     "+crit +maj +min +warn +info +deb0 +deb1 +deb2 +deb3"));
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetLogLevelInfo] Message Send Fail (OAMS_nfLogLevel, GZUV)"));

  // A set record for slots 16 and 17 (ids 108 and 109) reaches entries 7
  // and 8; the supervisor's slot is absent, so its own levels stay.
  std::vector<uint8_t> set = lvEmptyRecord();
  lvPut(set, 16, 108, "110000000");
  lvPut(set, 17, 109, "000000000");
  dowkeRecvLogLevelInfo(set.data(), uint32_t(set.size()));
  EXPECT_EQ(0x1800u, blkEntry[1][7].mLogLevelMask);
  EXPECT_EQ(0u, blkEntry[1][8].mLogLevelMask);
  EXPECT_EQ(0xF1F00u, blkEntry[1][6].mLogLevelMask);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeRecvLogLevelInfo] [17:109]BK18 set log => "
                                     "-crit -maj -min -warn -info -deb0 -deb1 -deb2 -deb3"));
  // Not connected here: the change is stored and its send is tried.
  EXPECT_EQ(2, log_.countContaining("MsgId[4000005]"));
}

TEST_F(DowkeLogLevelTest, SlotAssignmentAcrossUnitsAndTheRecordsEnd) {
  const struct {
    int u, k, slot;
  } cases[] = {{0, -1, 0}, {0, 0, 1}, {0, 6, 7}, {0, 7, 75}, {0, 8, 9}, {1, -1, 8}, {1, 8, 17},
               {5, 15, 51}, {7, -1, 66}, {7, 8, 75}, {7, 9, -1}, {6, 30, -1}, {8, 0, -1}, {-1, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + "/" + std::to_string(c.k));
    EXPECT_EQ(c.slot, dowkeLogSlot(c.u, c.k));
  }
}

TEST_F(DowkeLogLevelTest, SetTakesTheFirstSlotOfAnIdAndOnlyWithinTheReceivedLength) {
  dowkeUnitType = 2;
  section(1, 3, lvDefault);
  std::vector<uint8_t> set = lvEmptyRecord();
  lvPut(set, 3, 101, "100000000");
  lvPut(set, 9, 101, "000000000");  // a second slot of the same id is not used
  dowkeRecvLogLevelInfo(set.data(), uint32_t(set.size()));
  EXPECT_EQ(0x1000u, blkEntry[1][0].mLogLevelMask);

  // 600 bytes hold the ids of slots 0-2 only: slot 3 counts as absent.
  set = lvEmptyRecord();
  lvPut(set, 2, 102, "000000001");
  lvPut(set, 3, 101, "000000000");
  dowkeRecvLogLevelInfo(set.data(), 600);
  EXPECT_EQ(0x80000u, blkEntry[1][1].mLogLevelMask);
  EXPECT_EQ(0x1000u, blkEntry[1][0].mLogLevelMask);
  // 110 bytes hold no id at all.
  lvPut(set, 2, 102, "111111111");
  dowkeRecvLogLevelInfo(set.data(), 110);
  EXPECT_EQ(0x80000u, blkEntry[1][1].mLogLevelMask);
}

TEST_F(DowkeLogLevelTest, MergeTakesTheMasksOfSectionsWithEntriesAndSendsNothing) {
  dowkeUnitType = 1;
  section(1, 2, lvDefault);
  std::vector<uint8_t> rep = lvEmptyRecord();
  lvPut(rep, 8, 100, "111000000");
  lvPut(rep, 9, 101, "000001000");
  lvPut(rep, 10, 102, "100000001");
  lvPut(rep, 16, 200, "000000000");  // unit index 2 has no entries: not merged
  dowkeMergeLogLevelInfo(rep.data(), uint32_t(rep.size()));
  EXPECT_EQ(0x1C00u, dowkeUnitLogMask[1]);
  EXPECT_EQ(0x10000u, blkEntry[1][0].mLogLevelMask);
  EXPECT_EQ(0x81000u, blkEntry[1][1].mLogLevelMask);
  EXPECT_EQ(0x1F41u, dowkeUnitLogMask[2]);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeMergeLogLevelInfo] [09:101]BK10 merge log => "
                                     "-crit -maj -min -warn -info +deb0 -deb1 -deb2 -deb3"));
  EXPECT_EQ(0, log_.countContaining("MsgId[4000005]"));
  EXPECT_EQ(0, log_.countContaining("Message Send Fail"));
}

}  // namespace
