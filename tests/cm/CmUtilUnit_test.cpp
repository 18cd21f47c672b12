/*
 * Checks the readers of the unit's board files: two position numbers, a capacity class and shared
 * memory keys. A fixture gives each test a fresh sandbox and a log capture; a test writes a board
 * file there, calls the reader and compares both the returned number and the logged line. The log
 * matters because 0 is the answer to several different failures. Captured lines add up over a
 * test, so absence checks cover all calls made before them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cm/CmUtil.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

class UnitInfoTest : public testing::Test {
 protected:
  // Makes the directories but no files, so a reader called before writeBoardFile meets a missing
  // file.
  UnitInfoTest() {
    sb_.makeDir("/GW/config");
    sb_.makeDir("/var/KVR");
  }
  void writeBoardFile(const char* boardPath, const std::string& text) const {
    testWriteFile(sb_.path(boardPath), text);
  }

  // Must stay declared before log_, which is constructed from it.
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

struct NumberReader {
  const char* name;
  const char* boardPath;
  int32_t (*read)();
  const char* openError;
  const char* readError;
};

const NumberReader NUMBER_READERS[] = {
    {"ecu", "/GW/config/ecu_info", cmUtilGetEcuNum, "Error :Cannot open ECU information",
     "Error : Cannot read ECU information"},
    {"pru", "/GW/config/pru_info", cmUtilGetPruNum, "Error :Cannot open PRU information",
     "Error : Cannot read PRU information"},
};

}  // namespace

TEST_F(UnitInfoTest, BoardPositionNumbersFromTheFirstLine) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // Text that is no number gives 0, and a blank first line does not lead on to the 5 below it.
  // Numbers too large for 32 bits stop at the limits. In the last case 125 spaces leave room for
  // one more character, so 12 is cut to 1.
  const Case cases[] = {
      {"3\n", 3},
      {"  4 rest\n", 4},
      {"6\n1\n", 6},
      {"x7\n", 0},
      {"\n5\n", 0},
      {"12", 12},  // the range is the caller's check
      {"99999999999\n", INT32_MAX},
      {"-99999999999\n", INT32_MIN},
      // Only the first 126 characters are read.
      {std::string(125, ' ') + "12\n", 1},
  };
  for (const NumberReader& r : NUMBER_READERS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " [" + c.text + "]");
      writeBoardFile(r.boardPath, c.text);
      EXPECT_EQ(c.expected, r.read());
    }
    // Unparsable text also gives 0, but only a failed read may log this line.
    EXPECT_FALSE(log_.mentions(r.readError));
  }
}

TEST_F(UnitInfoTest, MissingOrEmptyBoardPositionFileGivesZeroWithItsLine) {
  for (const NumberReader& r : NUMBER_READERS) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(0, r.read());
    EXPECT_TRUE(log_.hasLineEndingWith(r.openError));
    writeBoardFile(r.boardPath, "");
    EXPECT_EQ(0, r.read());
    EXPECT_TRUE(log_.hasLineEndingWith(r.readError));
  }
}

TEST_F(UnitInfoTest, CapacityClass) {
  EXPECT_EQ(0, cmUtilGetCapacity());
  EXPECT_TRUE(log_.hasLineEndingWith("Error :Cannot open capacity information"));
  writeBoardFile("/var/KVR/db_init_info", "");
  EXPECT_EQ(0, cmUtilGetCapacity());
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Cannot read capacity information"));
  // An unreadable file is not reported as an invalid class as well.
  EXPECT_FALSE(log_.mentions("Invalide Capacity"));

  struct Case {
    const char* text;
    int32_t expected;
  };
  // 0 and 6 lie just outside the accepted ends, 1 and 5.
  for (const Case& c : {Case{"1\n", 1}, Case{" 5", 5}, Case{"0\n", 0}, Case{"6\n", 0}, Case{"-2\n", 0}}) {
    SCOPED_TRACE(c.text);
    writeBoardFile("/var/KVR/db_init_info", c.text);
    EXPECT_EQ(c.expected, cmUtilGetCapacity());
  }
  // The log keeps the refused number, although the caller gets 0 for each.
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Invalide Capacity Information [0]"));
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Invalide Capacity Information [6]"));
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Invalide Capacity Information [-2]"));
}

TEST_F(UnitInfoTest, ShmKeyFromTheBoardSysInfo) {
  // MGW_SHM stands in two sections, and only the value under [SHM_KEY] may be found.
  writeBoardFile("/GW/config/SYS_INFO.ini",
                 "[SYSTEM]\n"
                 "MGW_SHM 0x99\n"
                 "[SHM_KEY]\n"
                 "MGW_SHM\t0x1234abcd # media gateway\n"
                 "relay_shm 5000\n"
                 "TOP 0XFFFFFFFF\n"
                 "WIDE 0x100000000\n"
                 "BAD 12zz\n"
                 "NOVALUE\n"
                 "LONG " + std::string(200, '1') + "\n");
  struct Case {
    const char* name;
    uint32_t expected;
    const char* logEnd;
  };
  // Names match in any case and values are hexadecimal even without 0x: relay_shm 5000 gives
  // 0x5000. WIDE is one more than 32 bits hold.
  const Case cases[] = {
      {"MGW_SHM", 0x1234abcd, "GetShmKey() : MGW_SHM key = 0x1234abcd"},
      {"RELAY_SHM", 0x5000, "GetShmKey() : RELAY_SHM key = 0x00005000"},
      {"TOP", 0xFFFFFFFF, "GetShmKey() : TOP key = 0xffffffff"},
      {"WIDE", 0, "GetShmKey() : Invalid key ShmName=WIDE Value=0x100000000"},
      {"BAD", 0, "GetShmKey() : Invalid key ShmName=BAD Value=12zz"},
      {"NOVALUE", 0, "GetShmKey() : Read Error ShmName=NOVALUE"},
      {"LONG", 0, "GetShmKey() : Read Error ShmName=LONG"},
      {"NOPE", 0, "GetShmKey() : Read Error ShmName=NOPE"},
      {nullptr, 0, "GetShmKey() : Read Error ShmName="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    // Compared unsigned, so TOP keeps its highest bit without turning negative.
    EXPECT_EQ(c.expected, static_cast<uint32_t>(GetShmKey(c.name)));
    EXPECT_TRUE(log_.hasLineEndingWith(c.logEnd)) << log_.text();
  }
  EXPECT_TRUE(log_.hasLineEndingWith("GetShmKey() : SYS_INFO.INI File Path = " + sb_.path("/GW/config/SYS_INFO.ini")));
}

TEST_F(UnitInfoTest, ShmKeyWithoutTheFileIsZero) {
  EXPECT_EQ(0, GetShmKey("MGW_SHM"));
  EXPECT_TRUE(log_.hasLineEndingWith("GetShmKey() : Read Error ShmName=MGW_SHM"));
}
