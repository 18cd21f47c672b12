/*
 * Checks how local port ids 0 to 63 map to system-wide ids and back, and how a unit type and its
 * board file yield the link number that selects the mapping. cmUtilGetLinkType supplies the link,
 * cmUtilGetDestPort converts with it, and cmUtilGetDestLink recovers the link from a system-wide
 * id. Several failures share their return value with a valid answer, so the tests also read the
 * captured log to tell them apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "cm/CmUtil.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

class LinkTest : public testing::Test {
 protected:
  // The sandbox starts without the configuration directory, so it has to exist before
  // writeBoardFile can put a file there.
  LinkTest() { sb_.makeDir("/GW/config"); }
  void writeBoardFile(const char* boardPath, const char* text) const { testWriteFile(sb_.path(boardPath), text); }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

// The longest result, such as "0xFFFF", takes six characters and the terminator, so eight bytes
// are enough for any 16-bit value.
std::string hex4(uint16_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

}  // namespace

TEST_F(LinkTest, DestPortConversions) {
  struct Case {
    int32_t link;
    uint16_t port;
    uint16_t expected;
    const char* logEnd;  // the line the case must leave, or null
  };
  // A window holds 64 ids and the local id is added to its start: link 1 starts at 0x0A40, so 5
  // becomes 0x0A45, and link 7 starts at 0x0900, so 63 becomes 0x093F. Going back removes the
  // start again, as 0x0B85 - 0x0B80 = 5.
  const Case cases[] = {
      // Into a window.
      {1, 5, 0x0A45, "[cmUtilGetDestPort] myLinkType(1), Port(0x0005 -> 0x0A45)"},
      {7, 63, 0x093F, nullptr},
      {11, 0, 0x0CC0, nullptr},
      {LINK_GWU, 0, 0x0A00, nullptr},
      {6, 63, 0x0BBF, nullptr},
      {10, 63, 0x09FF, nullptr},
      // A local id beyond 63 would reach the next link's window.
      {1, 64, 0xFFFF, "[cmUtilGetDestPort] Local Port(0x0040) out of range for Link(1)"},
      {11, 0xFFFF, 0xFFFF, "[cmUtilGetDestPort] Local Port(0xFFFF) out of range for Link(11)"},
      // Back to the local form.
      {LINK_NPU, 0x0B85, 5, "[cmUtilGetDestPort] myLinkType(-1), Port(0x0B85 -> 0x0005)"},
      {LINK_NPU, 0x0900, 0, nullptr},
      {LINK_ALL, 0x0CFF, 63, nullptr},
      {LINK_ALL, 0x0A3F, 63, nullptr},
      // LINK_ALL keeps a local id local to the GWU.
      {LINK_ALL, 5, 0x0A05, nullptr},
      {LINK_ALL, 63, 0x0A3F, nullptr},
      {LINK_ALL, 64, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_ALL Port(0x0040)"},
      {LINK_NPU, 5, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_NPU Port(0x0005)"},
      // The gap between the ECU and VPU windows, and outside all windows.
      {LINK_ALL, 0x0BC0, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_ALL Port(0x0BC0)"},
      {LINK_ALL, 0x0CBF, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_ALL Port(0x0CBF)"},
      {LINK_NPU, 0x08FF, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_NPU Port(0x08FF)"},
      {LINK_NPU, 0x0D00, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_NPU Port(0x0D00)"},
      {LINK_ALL, 0xFFFF, 0xFFFF, "[cmUtilGetDestPort] Unknown LINK_ALL Port(0xFFFF)"},
      // Links without a window, and link types no unit has.
      {LINK_VPU2, 5, 0xFFFF, "[cmUtilGetDestPort] Unknown Destination Link(12)"},
      {LINK_200, 5, 0xFFFF, "[cmUtilGetDestPort] Unknown Destination Link(200)"},
      {-3, 5, 0xFFFF, "[cmUtilGetDestPort] Unknown Destination Link(-3)"},
      {INT32_MIN, 5, 0xFFFF, "[cmUtilGetDestPort] Unknown Destination Link(-2147483648)"},
      {LINK_UNKNOWN, 5, 0xFFFF, "[cmUtilGetDestPort] Link type not determined, Port(0x0005) refused"},
      {LINK_UNKNOWN, 0x0A45, 0xFFFF, "[cmUtilGetDestPort] Link type not determined, Port(0x0A45) refused"},
  };
  for (const Case& c : cases) {
    // The trace names the link and port of a failing row, since all rows share the same
    // assertions.
    SCOPED_TRACE(std::to_string(c.link) + ", " + hex4(c.port));
    EXPECT_EQ(c.expected, cmUtilGetDestPort(c.link, c.port));
    if (c.logEnd != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.logEnd)) << log_.text();
    }
  }
}

TEST_F(LinkTest, LocalIdOfLinkAllGetsNoConversionLine) {
  // The id is converted correctly yet silently; the log belongs to this test alone, so even one
  // line from the function would be found.
  EXPECT_EQ(0x0A05, cmUtilGetDestPort(LINK_ALL, 5));
  EXPECT_FALSE(log_.mentions("cmUtilGetDestPort")) << log_.text();
}

// Every local id of every link gets its own system-wide id, and both
// reverse conversions give the local id back.
TEST_F(LinkTest, WindowsAreDisjointAndConvertBack) {
  // Collects the ids handed out so far, across all links, so that overlapping windows show up as a
  // repeated id.
  std::set<uint16_t> seen;
  for (int32_t link = 0; link <= LINK_VPU; ++link) {
    for (uint16_t local = 0; local <= CM_LOCAL_PORT_MAX; ++local) {
      SCOPED_TRACE(std::to_string(link) + ", " + std::to_string(local));
      uint16_t port = cmUtilGetDestPort(link, local);
      // Stops at the first refusal, because the reverse conversions below would be meaningless for
      // the invalid id.
      ASSERT_NE(CM_PORT_INVALID, port);
      // The second member of the result is false when the id was already in the set, which means
      // two link and local pairs share it.
      EXPECT_TRUE(seen.insert(port).second);
      EXPECT_EQ(local, cmUtilGetDestPort(LINK_NPU, port));
      EXPECT_EQ(local, cmUtilGetDestPort(LINK_ALL, port));
      EXPECT_EQ(link, cmUtilGetDestLink(port));
    }
  }
  // Links 0 to 11 with 64 local ids each give 768 different ids.
  EXPECT_EQ(12u * 64u, seen.size());
}

TEST_F(LinkTest, DestLinkOfAPortId) {
  struct Case {
    uint16_t port;
    int32_t expected;
    // Link 0 is a real answer as well as the one for an unknown port: 0x0A10 and 0x0C00 both
    // return 0, and only the log line separates them.
    bool unknown;
  };
  const Case cases[] = {
      {0x0980, 9, false}, {0x0A10, 0, false}, {0x0CC0, 11, false}, {0x0BBF, 6, false},
      {0x0C00, 0, true},  {0x0BC0, 0, true},  {0x0005, 0, true},   {0xFFFF, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex4(c.port));
    EXPECT_EQ(c.expected, cmUtilGetDestLink(c.port));
    // The log is not cleared between rows, but each row has its own port number in the line, so an
    // earlier row cannot satisfy this check.
    EXPECT_EQ(c.unknown, log_.hasLineEndingWith("[cmUtilGetDestLink] unknown dstPort(" + hex4(c.port) + ")"));
  }
  // The number is padded with a blank to four places here, unlike the zero-padded form in the
  // unknown-port line.
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetDestLink] dstPort(0x 980), LinkType(9)"));
}

TEST_F(LinkTest, LinkTypeOfEachUnitType) {
  // Board positions count from 1 within their kind: ECU 4 becomes link 4, while PRU 2 becomes link
  // 8 because the PRU links start at 7. Both PRU unit types read the same file.
  writeBoardFile("/GW/config/ecu_info", "4\n");
  writeBoardFile("/GW/config/pru_info", "2\n");
  struct Case {
    int32_t unit;
    int32_t expected;
  };
  const Case cases[] = {
      {CM_UNIT_NPU, LINK_NPU}, {CM_UNIT_GWU, LINK_GWU}, {CM_UNIT_ECU, 4},        {CM_UNIT_PRU1, 8},
      {CM_UNIT_PRU2, 8},       {CM_UNIT_VPU, LINK_VPU}, {CM_UNIT_NPU2, LINK_ALL}, {CM_UNIT_VPU2, LINK_VPU2},
      {CM_UNIT_200, LINK_200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(c.expected, cmUtilGetLinkType(c.unit));
    EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetLinkType] mySystemType: " + std::to_string(c.unit) +
                                       ", LinkType: " + std::to_string(c.expected)));
  }
  // The NPU is no error.
  EXPECT_FALSE(log_.mentions("unknown")) << log_.text();
  // Checked after all rows, so neither kind of complaint may come from any of the unit types
  // above.
  EXPECT_FALSE(log_.mentions("invalid")) << log_.text();
}

TEST_F(LinkTest, UnknownUnitTypeIsLoggedAndTakenForTheNpu) {
  // The return value equals that of a real NPU, so the log line is the only sign that the type was
  // not recognised.
  EXPECT_EQ(LINK_NPU, cmUtilGetLinkType(7));
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetLinkType] unknown Link Num : -1"));
}

// An ECU or PRU without a valid board position is not the NPU: its
// conversions are refused instead of turning ids back to the local form.
TEST_F(LinkTest, BoardPositionOutOfRangeOrMissingLeavesTheLinkUndetermined) {
  struct Case {
    int32_t unit;
    const char* boardPath;
    const char* text;  // null: no file
    const char* logEnd;
  };
  const Case cases[] = {
      {CM_UNIT_PRU1, "/GW/config/pru_info", "5\n", "[cmUtilGetLinkType] invalid PRU Number  : 5"},
      {CM_UNIT_PRU2, "/GW/config/pru_info", "0", "[cmUtilGetLinkType] invalid PRU Number  : 0"},
      {CM_UNIT_PRU1, "/GW/config/pru_info", nullptr, "[cmUtilGetLinkType] invalid PRU Number  : 0"},
      {CM_UNIT_PRU1, "/GW/config/pru_info", "-1", "[cmUtilGetLinkType] invalid PRU Number  : -1"},
      {CM_UNIT_ECU, "/GW/config/ecu_info", "7", "[cmUtilGetLinkType] invalid ECU Number  : 7"},
      {CM_UNIT_ECU, "/GW/config/ecu_info", "", "[cmUtilGetLinkType] invalid ECU Number  : 0"},
      {CM_UNIT_ECU, "/GW/config/ecu_info", nullptr, "[cmUtilGetLinkType] invalid ECU Number  : 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unit) + " " + (c.text != nullptr ? c.text : "(no file)"));
    // Removes the file of the previous row; otherwise a row without a file would read the old text
    // and pass or fail for the wrong reason.
    remove(sb_.path(c.boardPath).c_str());
    if (c.text != nullptr) writeBoardFile(c.boardPath, c.text);
    int32_t link = cmUtilGetLinkType(c.unit);
    EXPECT_EQ(LINK_UNKNOWN, link);
    EXPECT_TRUE(log_.hasLineEndingWith(c.logEnd)) << log_.text();
    // Both directions are tried: 5 is a local id, and 0x0A45 is a system-wide id that LINK_NPU
    // would have turned into 5.
    EXPECT_EQ(CM_PORT_INVALID, cmUtilGetDestPort(link, 5));
    EXPECT_EQ(CM_PORT_INVALID, cmUtilGetDestPort(link, 0x0A45));
  }
  // A missing file and an unreadable number both end as position 0, so the open error is checked
  // separately from the range line.
  EXPECT_TRUE(log_.hasLineEndingWith("Error :Cannot open PRU information"));
  EXPECT_TRUE(log_.hasLineEndingWith("Error :Cannot open ECU information"));
}

TEST_F(LinkTest, EveryEcuAndPruNumberGetsItsLink) {
  // The file is rewritten before each call, so a position remembered from the first call would
  // fail from n = 2 on.
  for (int32_t n = 1; n <= CM_ECU_NUM_MAX; ++n) {
    writeBoardFile("/GW/config/ecu_info", std::to_string(n).c_str());
    EXPECT_EQ(LINK_ECU1 + n - 1, cmUtilGetLinkType(CM_UNIT_ECU)) << n;
  }
  for (int32_t n = 1; n <= CM_PRU_NUM_MAX; ++n) {
    writeBoardFile("/GW/config/pru_info", std::to_string(n).c_str());
    EXPECT_EQ(LINK_PRU1 + n - 1, cmUtilGetLinkType(CM_UNIT_PRU2)) << n;
  }
}
