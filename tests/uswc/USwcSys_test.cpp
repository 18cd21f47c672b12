/*
 * Checks uSwcInit, the name and ID lookups, the hex reader and the section reader against small
 * system information texts. Most tests write the text first, call uSwcInit for a block and
 * instance, and then read the globals it fills: the swcCur and swcOwn values, swcSysTable and
 * swcBlkTable. The lookups work on those tables and so need a successful init first, while the
 * section reader tests work straight from the text. Failures are told apart by the end of a log
 * line, because many of them return the same 0.
 */
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cm/CmUtilFailLog.h"
#include "uswc/SwcTestFixture.h"

namespace {

// A service that /etc/services lists for udp only, or null.
const char* udpOnlyService() {
  // Returns the literal from this list and not the name in the servent record, which a later
  // getservbyname call may overwrite.
  for (const char* name : {"syslog", "tftp", "bootps", "ntp", "biff", "who"})
    if (getservbyname(name, "tcp") == nullptr && getservbyname(name, "udp") != nullptr) return name;
  return nullptr;
}

}  // namespace

TEST_F(SwcTest, InitFindsTheOwnSystemBlockEntityIdAndPort) {
  writeSysInfo(swcTestSysInfo());
  setenv("KVR_HOSTNAME", "beta", 1);
  ASSERT_EQ(1, uSwcInit("derez", 2));

  EXPECT_STREQ("beta", swcCurSysName);
  EXPECT_EQ(2, swcCurSysID);
  EXPECT_STREQ("PAIR", swcCurCompName);
  EXPECT_EQ(0, swcCurCompIdx);
  // The name is kept as the caller spelled it, although the table was searched without regard to
  // case.
  EXPECT_STREQ("derez", swcOwnBlkName);
  EXPECT_EQ(0x601, swcOwnBlkID);
  EXPECT_EQ(2, swcOwnInstance);
  // System 2, block 0x601 and instance 2 combine to 0x02060102.
  EXPECT_EQ((2u << 24) | (0x601u << 8) | 2u, swcOwnEntityID);
  // Instance 2 takes the third of the ports 7100, 7101 and 7102.
  EXPECT_EQ(7102, swcOwnPort);
  EXPECT_EQ(SWC_IPV4, swcIpVersion);
  EXPECT_EQ(1, swcDwoEnable);
  EXPECT_EQ(0, swcRvtEnable);

  ASSERT_EQ(3, swcSysCount);
  EXPECT_EQ(0, swcSysTable[0].mru);
  // Numbers the members within a component: alpha is 0 and beta 1 in PAIR.
  EXPECT_EQ(1, swcSysTable[1].mru);
  EXPECT_STREQ("rack-1", swcSysTable[0].cimpLocation);
  EXPECT_STREQ("", swcSysTable[1].cimpLocation);
  EXPECT_STREQ("PAIR", swcSysTable[1].compName);
  // A system that belongs to no component goes by its own name there.
  EXPECT_STREQ("gamma", swcSysTable[2].compName);

  ASSERT_EQ(4, swcBlkCount);
  const SwcBlkInfo& derez = swcBlkTable[1];
  EXPECT_STREQ("/GW/bin/derez", derez.nameText);
  EXPECT_EQ(3, derez.portCount);
  EXPECT_EQ(7100, derez.ports[0]);
  // Entries from portCount on are 0.
  EXPECT_EQ(0, derez.ports[3]);
  // The table record has instance 0, while swcOwnEntityID above holds the instance that was
  // started.
  EXPECT_EQ((2u << 24) | (0x601u << 8), derez.entityID);
  EXPECT_EQ(1, swcBlkTable[3].portCount);  // a comment ends the port list
  EXPECT_TRUE(logHasLineEndingWith("<SWC> GetSysConfigInit"));
}

TEST_F(SwcTest, BlockIdSpellingsAndServiceNamePorts) {
  const char* udpOnly = udpOnlyService();
  for (const char* id : {"0x0601", "601", "0X601", " 601"}) {
    SCOPED_TRACE(id);
    // The second port is a service name where the machine has a fitting one. Instance 1 below uses
    // that second port, so the name has to be resolved through udp after tcp finds nothing.
    std::string ports = std::string("7100 ") + (udpOnly != nullptr ? udpOnly : "7101");
    writeSysInfo(swcTestEdit(swcTestSysInfo(), "DEREZ 0x0601 /GW/bin/derez 7100 7101 7102",
                             std::string("DEREZ ") + id + " /GW/bin/derez " + ports));
    ASSERT_EQ(1, uSwcInit("DEREZ", 1));
    EXPECT_EQ(0x601, swcOwnBlkID);
    // All four spellings must give 0x01060101.
    EXPECT_EQ((1u << 24) | (0x601u << 8) | 1u, swcOwnEntityID);
    if (udpOnly != nullptr) {
      // s_port is in network byte order and held in an int, so it is narrowed to 16 bits before it
      // is turned round.
      EXPECT_EQ(ntohs(static_cast<uint16_t>(getservbyname(udpOnly, "udp")->s_port)), swcOwnPort);
    }
  }
  // Stands after the loop so that the ID spellings are checked in any case; the skip only reports
  // that the service name was not.
  if (udpOnly == nullptr) GTEST_SKIP() << "no udp-only service in /etc/services (package netbase)";
}

TEST_F(SwcTest, HexTextReadsAsTheBoardsTablesAlwaysHaveBeen) {
  // A character that is no hex digit counts as a digit 0, so 1G gives 1 * 16 + 0 = 16 and a
  // newline after 1A gives 0x1A0. An x drops what was read before it, so 1x2 gives 2, and a blank
  // is passed over, so 6 01 gives 0x601. A minus sign is also just a 0 digit. Eight digits fill
  // the int, and 80000000 comes out negative.
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"0x1A", 26}, {"1A", 26},      {"0x0601", 0x601}, {"0X601", 0x601}, {"ff", 255},  {"7FFFFFFF", 0x7FFFFFFF},
      {"1G", 16},   {"G", 0},        {"", 0},           {"x1", 1},        {"1x2", 2},   {"6 01", 0x601},
      {"1A\n", 0x1A0}, {"-1", 1},   {"80000000", int(0x80000000u)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, uSwcHexToInt(c.text)) << "'" << c.text << "'";
  EXPECT_EQ(0, uSwcHexToInt(nullptr));

  // Stored values that are no plain hex still load, with a line naming them.
  EXPECT_EQ(0x601, uSwcHexField("0x0601", "F1"));
  // Checked before the next call, because that one does log the warning.
  EXPECT_EQ(0, log_.countContaining("is not plain hex"));
  EXPECT_EQ(16, uSwcHexField("1G", "F2"));
  EXPECT_TRUE(log_.hasLineEndingWith("<SWC> F2 value(1G) is not plain hex: read as 0x10"));
}

TEST_F(SwcTest, BlockIdThatIsNoPlainHexLoadsWithAWarning) {
  // The G counts as 0, so 6G1 reads as 0x601, the block's usual ID, and only the warning tells the
  // two apart.
  writeSysInfo(swcTestEdit(swcTestSysInfo(), "DEREZ 0x0601 /GW/bin/derez", "DEREZ 6G1 /GW/bin/derez"));
  ASSERT_EQ(1, uSwcInit("DEREZ", 1));
  EXPECT_EQ(0x601, swcOwnBlkID);
  EXPECT_TRUE(log_.hasLineEndingWith("<SWC> BLOCK_INFO DEREZ ID value(6G1) is not plain hex: read as 0x601"));
}

TEST_F(SwcTest, BrokenSystemTablesFailInitWithTheirLogLine) {
  // Each row is one edit of a good text and the log line that must follow. System IDs have to fit
  // one byte and not be 0, ports lie in 1..65535, and a block ID has 16 bits, so hex 10000 is one
  // too many. Several rows break gamma or MGW while alpha starts DEREZ: a fault in another
  // system's or block's line fails init as well.
  const struct {
    const char* from;
    const char* to;
    const char* blk;
    int instance;
    const char* host;
    const char* log;
  } cases[] = {
      {"gamma 3\n", "gamma 0\n", "DEREZ", 0, "alpha", "SYSTEM gamma Cannot Use ID 0"},
      {"gamma 3\n", "gamma 256\n", "DEREZ", 0, "alpha", "SYSTEM gamma Cannot Use ID 256"},
      {"gamma 3\n", "gamma # none\n", "DEREZ", 0, "alpha", "SYSTEM gamma Cannot Use ID 0"},
      {"7100 7101", "0 7101", "DEREZ", 0, "alpha", "BLOCK_INFO DEREZ port(0) is not a port number 1..65535"},
      {"7100 7101", "70000 7101", "DEREZ", 0, "alpha",
       "BLOCK_INFO DEREZ port(70000) is not a port number 1..65535"},
      {"7100 7101", "no-such-service 7101", "DEREZ", 0, "alpha", "no-such-service is not defined in /etc/service"},
      {"0x0601", "10000", "DEREZ", 0, "alpha", "BLOCK_INFO DEREZ ID(10000) is not a hex number of 16 bits"},
      {"MGW   0x0700 /GW/bin 7300", "MGW 0x0700", "DEREZ", 0, "alpha", "Service/Port is not Defined"},
      {"[CIMP_LOCATION]", "[CIMP]", "DEREZ", 0, "alpha", "SWC Init read error: sec(CIMP_LOCATION)"},
      {"IP_VERSION IPV4", "IP_VERSION IPV5", "DEREZ", 0, "alpha", "Unknown IP Version[IPV5]"},
      {"RVT_ENABLE 0", "RVT_ENABLE yes", "DEREZ", 0, "alpha", "Unknown RVT_ENABLE Value[yes]"},
      {"DWO_ENABLE 1\n", "", "DEREZ", 0, "alpha", "Loading DWO_ENABLE Information Fail"},
      {"", "", "DEREZ", 3, "alpha", "<SWC> blk(DEREZ) instance(3) has no port: ports(3)"},
      {"", "", "DEREZ", -1, "alpha", "<SWC> blk(DEREZ) instance(-1) has no port: ports(3)"},
      {"", "", "NOPE", 0, "alpha", "No BlockInfo: blk(NOPE)"},
      {"", "", "DEREZ", 0, "delta", "<SWC> uSwcGetCurSysInfo() fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    std::string text = swcTestSysInfo();
    // Rows with an empty text to replace use the good text; there the block, the instance or the
    // host is at fault. DEREZ has three ports, so its instances are 0..2.
    if (c.from[0] != '\0') text = swcTestEdit(text, c.from, c.to);
    writeSysInfo(text);
    setenv("KVR_HOSTNAME", c.host, 1);
    EXPECT_EQ(0, uSwcInit(c.blk, c.instance));
    EXPECT_TRUE(logHasLineEndingWith(c.log));
  }
}

// The block name names the failure log, so a name too long for its field
// is cut to fit rather than lost, and init fails.
TEST_F(SwcTest, LongBlockNameIsCutAndFailsInit) {
  writeSysInfo(swcTestSysInfo());
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The full name has 36 characters; 31 of them, up to the digit 4, are kept.
  const std::string cut = name.substr(0, 31);
  EXPECT_EQ(0, uSwcInit(name.c_str(), 0));
  EXPECT_EQ(cut, swcOwnBlkName);
  EXPECT_TRUE(logHasLineEndingWith("<SWC> block name(" + name + "...) longer than 31 characters, cut to " + cut));
  // Takes no name: it uses the one init stored, even though init failed, which is why the cut name
  // has to be stored first.
  cmUtilInitFailLog("init fail");
  EXPECT_EQ("[" + cut + ".exe] init fail\n", testReadFile(sb_.path("/GW/fail/" + cut + "_FAIL.log")));
  EXPECT_FALSE(testFileExists(sb_.path("/GW/fail/_FAIL.log")));

  // The longest name that fits goes through uncut, so init gets as far as the block lookup and
  // fails there.
  EXPECT_EQ(0, uSwcInit(cut.c_str(), 0));  // 31 characters fit; the block is unknown
  EXPECT_EQ(cut, swcOwnBlkName);
  EXPECT_TRUE(logHasLineEndingWith("No BlockInfo: blk(" + cut + ")"));
}

TEST_F(SwcTest, LookupsByNameIdAndComponent) {
  writeSysInfo(swcTestSysInfo());
  EXPECT_EQ(0, uSwcSysName2ID("alpha"));  // not initialised yet
  // Index 0 is a real entry, so a failed index lookup gives -1, while a failed ID lookup can give
  // 0, which no system may have.
  EXPECT_EQ(-1, uSwcSysName2Index("alpha"));
  EXPECT_TRUE(logHasLineEndingWith("<SWC> Library is not initialized"));
  ASSERT_EQ(1, uSwcInit("EZUV", 0));

  EXPECT_EQ(1, uSwcSysName2ID("PAIR"));  // its first member
  EXPECT_EQ(3, uSwcSysName2ID("GAMMA"));
  EXPECT_EQ(0, uSwcSysName2ID("nobody"));
  EXPECT_EQ(0, uSwcSysName2Index("pair"));
  EXPECT_EQ(2, uSwcSysName2Index("gamma"));
  EXPECT_EQ(-1, uSwcSysName2Index("nobody"));
  EXPECT_STREQ("gamma", uSwcSysID2Name(3));
  // An unknown ID gives an empty string and not null, so the result can be printed or compared
  // directly.
  EXPECT_STREQ("", uSwcSysID2Name(9));
  EXPECT_STREQ("DEREZ", uSwcBlkID2Name(0x601));
  EXPECT_STREQ("", uSwcBlkID2Name(0x999));
  EXPECT_EQ(0x700, uSwcBlkName2ID("mgw"));
  EXPECT_EQ(0, uSwcBlkName2ID("nope"));

  EXPECT_EQ(2, uSwcGetMateSysID(1));
  EXPECT_EQ(1, uSwcGetMateSysID(2));
  // Gamma is alone in its component, so it has no mate, shown by 0.
  EXPECT_EQ(0, uSwcGetMateSysID(3));
  EXPECT_STREQ("PAIR", uSwcSysName2Comp("beta"));
  EXPECT_STREQ("gamma", uSwcSysName2Comp("gamma"));
  EXPECT_EQ(0, uSwcSysName2CompIdx("gamma"));

  SwcBlkInfo blk;
  EXPECT_EQ(1, uSwcGetBlkInfoByInst("DEREZ", &blk, 3));
  EXPECT_EQ(0, uSwcGetBlkInfoByInst("DEREZ", &blk, 2));
  EXPECT_TRUE(logHasLineEndingWith("<SWC CFG> No such blkInfo: blkName(DEREZ), instID(2)"));
  EXPECT_EQ(0, uSwcGetBlkInfo("NOPE", &blk));
  EXPECT_TRUE(logHasLineEndingWith("<SWC CFG> No such blkInfo: blkName(NOPE)"));
  SwcSysInfo sys;
  EXPECT_EQ(1, uSwcGetSysInfo("Beta", &sys));
  EXPECT_EQ(2, sys.sysID);
  EXPECT_EQ(0, uSwcGetSysInfo("nobody", &sys));
  EXPECT_TRUE(logHasLineEndingWith("<SWC CFG> No such sysInfo: sysName(nobody)"));

  SwcBlkInfo* ptr = uSwcGetBlkPtr("MGW");
  // The result points into the table itself and is not a copy, and it is also remembered in
  // swcLastBlk.
  EXPECT_EQ(&swcBlkTable[2], ptr);
  EXPECT_EQ(ptr, swcLastBlk);
  // An unknown block gives a record with an empty name, so callers test blkName rather than the
  // pointer.
  EXPECT_STREQ("", uSwcGetBlkPtr("NOPE")->blkName);
  EXPECT_EQ(0x700, uSwcGetHexValue("BLOCK_INFO", "mgw"));
  // A missing key gives 0, just as a stored 0 would.
  EXPECT_EQ(0, uSwcGetHexValue("BLOCK_INFO", "nope"));
}

TEST_F(SwcTest, SectionReaderRules) {
  // One value more than the 254 that a line may hold.
  std::string values255;
  for (int i = 0; i < 255; ++i) values255 += " v";
  writeSysInfo(
      "[A]\n"
      "K1 1 2 # c\n"
      "K2\n"
      "K3 # only a comment\n"
      "K4 x\r\n"
      "[B]\n"
      "L 1\n"
      "[A]\n"
      "K5 5\n"
      "[WIDE]\n"
      "W" + values255 + "\n");
  int32_t count = -1;
  SwcIniItem* items = IN_GetSection("a", &count);
  ASSERT_NE(nullptr, items);
  // K1, K3 and K4 remain. K2 has nothing after its key and is dropped, while K3 is kept with no
  // values because a comment follows it.
  ASSERT_EQ(3, count);  // the key-only line gives no item; the second run of A is not read
  EXPECT_STREQ("K1", items[0].key);
  // The item carries the section name as the caller wrote it, not as the text has it.
  EXPECT_STREQ("a", items[0].section);
  EXPECT_EQ(2, items[0].valueCount);
  EXPECT_EQ(0, items[1].valueCount);
  EXPECT_STREQ("x\r", items[2].values[0]);  // a carriage return is no separator
  // The items belong to the caller, who hands them back together with their count.
  uSwcFreeSection(items, count);

  EXPECT_EQ(nullptr, IN_GetSection("WIDE", &count));
  EXPECT_EQ(0, count);
  EXPECT_TRUE(logHasLineEndingWith("<SWC> sec(WIDE) key(W) has more than 254 values"));
  // Told apart: a section that cannot be read, and one that is not there.
  SwcIniItem* read = nullptr;
  EXPECT_EQ(0, uSwcReadSection("WIDE", &read, &count));
  // A section that is not there counts as success with no items, so callers must look at the
  // pointer as well as the result.
  EXPECT_EQ(1, uSwcReadSection("NOWHERE", &read, &count));
  EXPECT_EQ(nullptr, read);
  EXPECT_EQ(0, count);
  count = 7;
  EXPECT_EQ(nullptr, IN_GetSection("", &count));
  // With an empty section name the count is not written at all, unlike the failed read above,
  // which sets it to 0.
  EXPECT_EQ(7, count);
}

TEST_F(SwcTest, TablesComeFromTheCurrentDirectoryAndSwitchesFromTheBoardPath) {
  writeSysInfo(swcTestSysInfo());
  std::string local = sb_.makeDir("/work");
  // The local copy differs in both places: system ID 9 against 1, and IPV6 against IPV4. Each
  // check at the end therefore shows which of the two files its value came from.
  testWriteFile(local + "/SYS_INFO.ini",
                swcTestEdit(swcTestEdit(swcTestSysInfo(), "alpha 1\n", "alpha 9\n"), "IP_VERSION IPV4",
                            "IP_VERSION IPV6"));
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(local.c_str()));
  int ret = uSwcInit("DEREZ", 0);
  // The working directory belongs to the whole process, so it is put back before the result of
  // init is asserted; a failure would otherwise leave later tests in the sandbox.
  ASSERT_EQ(0, chdir(old));
  ASSERT_EQ(1, ret);
  EXPECT_EQ(9, swcCurSysID);
  EXPECT_EQ(SWC_IPV4, swcIpVersion);
}
