/*
 * Checks how a block name and an instance number become a 32-bit entity id, and how the block's
 * record is read from the system tables. The fixture writes the system file first, and uSwcInit
 * then loads the tables that the lookups need. A failed lookup returns 0 and is told apart by its
 * log line.
 */
#include <cstdint>
#include <string>

#include "cm/CmUtil.h"
#include "uswc/SwcTestFixture.h"

namespace {

class BlkEntIdTest : public SwcTest {
 protected:
  BlkEntIdTest() {
    writeSysInfo(swcTestSysInfo());
    setenv("KVR_HOSTNAME", "beta", 1);
  }
};

}  // namespace

TEST_F(BlkEntIdTest, EntityIdOfAnInstance) {
  ASSERT_EQ(1, uSwcInit("MGW", 0));
  // System 2 and block 0x601 give 0x02060100; instance 1 then makes it 0x02060101.
  const uint32_t derez = (2u << 24) | (0x601u << 8);
  struct Case {
    const char* name;
    int32_t instance;
    uint32_t expected;
  };
  // Names match in any case. The instance is not held to the block's 3 ports: 255 is accepted
  // because it fits the low byte.
  const Case cases[] = {
      {"DEREZ", 0, derez},
      {"derez", 1, derez | 1},
      {"DEREZ", 255, derez | 0xFF},
      {"RELAY", 2, (2u << 24) | (0x800u << 8) | 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.instance));
    EXPECT_EQ(c.expected, cmUtilGetBlkEntID(c.name, c.instance));
  }
  EXPECT_TRUE(logHasLineEndingWith("cmUtilGetBlkEntID() >> derez[1 of 3]'s EntID=0x02060101"));
  EXPECT_TRUE(logHasLineEndingWith("cmUtilLoadBlkInfo() >> SUCCESS uSwcGetBlkInfo(derez)"));
}

TEST_F(BlkEntIdTest, UnknownBlockOrInstanceBeyondTheByteGivesZero) {
  ASSERT_EQ(1, uSwcInit("MGW", 0));
  EXPECT_EQ(0u, cmUtilGetBlkEntID("NOPE", 1));
  EXPECT_TRUE(logHasLineEndingWith("cmUtilLoadBlkInfo() >> Fail at uSwcGetBlkInfo(NOPE)"));
  EXPECT_EQ(0u, cmUtilGetBlkEntID(nullptr, 0));
  // An instance of 256 would name block 0x602 instead.
  EXPECT_EQ(0u, cmUtilGetBlkEntID("DEREZ", 256));
  EXPECT_TRUE(logHasLineEndingWith("cmUtilGetBlkEntID() >> DEREZ instance(256) out of range 0-255"));
  // As an unsigned value -1 has all bits set and would overwrite the system and block parts.
  EXPECT_EQ(0u, cmUtilGetBlkEntID("DEREZ", -1));
  EXPECT_TRUE(logHasLineEndingWith("cmUtilGetBlkEntID() >> DEREZ instance(-1) out of range 0-255"));
}

TEST_F(BlkEntIdTest, LoadBlkInfoFillsTheRecord) {
  SwcBlkInfo blk{};
  EXPECT_EQ(0, cmUtilLoadBlkInfo("DEREZ", &blk));  // no tables before uSwcInit
  EXPECT_TRUE(logHasLineEndingWith("cmUtilLoadBlkInfo() >> Fail at uSwcGetBlkInfo(DEREZ)"));

  ASSERT_EQ(1, uSwcInit("MGW", 0));
  EXPECT_EQ(0, cmUtilLoadBlkInfo("DEREZ", nullptr));
  // The name is found in mixed case, but the record carries the spelling of the table.
  ASSERT_EQ(1, cmUtilLoadBlkInfo("Derez", &blk));
  EXPECT_STREQ("DEREZ", blk.blkName);
  EXPECT_EQ(0x601, blk.blkID);
  EXPECT_EQ(3, blk.portCount);
  EXPECT_EQ(7101, blk.ports[1]);
}
