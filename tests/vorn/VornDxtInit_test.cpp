// DXT coefficient sets and the 4-port card's bring-up with checked images,
// against the DXT chip models.
#include <unistd.h>

#include <algorithm>

#include "VornDxt.h"
#include "unit/FwKit.h"
#include "vorn/chip_deadline.h"
#include "vorn/dxt_feature.h"

using namespace vorntest;

namespace {

// Checks how coefficient sets are chosen, validated and turned into commands, then runs the card's
// bring-up with image files installed in the test's own directory. Sets are built block by block:
// a watermark with the chip identifier, data blocks, an end block. The bring-up is a stepped
// machine: its first call passes true, later calls pass false while it returns VORN_INIT_MORE, and
// it ends with 1 for success or 2 for failure. Results are read from the SPI log, the command
// logs, the model's counters and the driver's chip flags.
constexpr uint32_t DXT_ID = 0x44585421;

std::vector<uint8_t> setOf(const std::vector<FwKitBlock>& blocks) { return fwKitBbd(blocks); }
// Tag 0 with no data closes a set; the validator wants exactly one.
FwKitBlock endBlock() { return {0x0000, 1, {}}; }

class VornDxtBbd : public VornDxt {
 protected:
  void SetUp() override {
    VornDxt::SetUp();
    ready(0);
  }
};

TEST_F(VornDxtBbd, CountrySelectsTheSetAndItsGainTables) {
  struct Case {
    uint16_t country;
    int set;
    const char* line;
    int16_t tx0, rx0;
  };
  // Countries 1 and 82 share a set. The first gain entries show that the tables switch along with
  // it; of these sets, only AUS starts with other values.
  const Case cases[] = {{1, DXT_BBD_KOR_USA, "4FXS BBD was set to KOR/USA", 42, -72},
                        {82, DXT_BBD_KOR_USA, "4FXS BBD was set to KOR/USA", 42, -72},
                        {27, DXT_BBD_SOUTH_AFRICA, "4FXS BBD was set to SOUTH AFRICA", 42, -72},
                        {61, DXT_BBD_AUS, "4FXS BBD was set to AUS", 88, -138},
                        {44, DXT_BBD_COMPLEX, "4FXS BBD was set to COMPLEX", 42, -72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    // The log is emptied for each country so that a line from the round before cannot satisfy the
    // check.
    log_.clear();
    dxtSelectBbd(c.country);
    EXPECT_EQ(c.set, dxtBbdInUse);
    EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    EXPECT_EQ(c.tx0, dxtGainLevelTx[0]);
    EXPECT_EQ(c.rx0, dxtGainLevelRx[0]);
  }
  log_.clear();
  // The loop left COMPLEX selected and the revision is now non-zero, so the reset of both by
  // dxtTablesInit() shows. It selects the default set without the usual line.
  dxtChips[1].revision = 9;
  dxtTablesInit();
  EXPECT_EQ(DXT_BBD_KOR_USA, dxtBbdInUse);
  EXPECT_EQ(0, dxtChips[1].revision);
  EXPECT_FALSE(log_.mentions("4FXS BBD"));
}

TEST_F(VornDxtBbd, SetsThatAreNotForTheDxtChipsAreRefused) {
  FwKitBlock data{0x1002, 1, {1, 2}};
  struct Case {
    const char* name;
    std::vector<uint8_t> set;
    DxtBbdCheck check;
  };
  // Each set breaks one rule, so the result names the first fault found. In the length case the
  // block claims 400 bytes but holds 2; in the last one the set is cut to 35 bytes.
  const Case cases[] = {
      {"DXT! twice", setOf({fwKitWatermark(DXT_ID), data, fwKitWatermark(DXT_ID), data, endBlock()}),
       DXT_BBD_ID_TWICE},
      {"foreign only", setOf({fwKitWatermark(0x56787421), data, endBlock()}), DXT_BBD_ID_NOT_FOUND},
      {"no watermark", setOf({data, endBlock()}), DXT_BBD_NO_WATERMARK},
      {"no end", setOf({fwKitWatermark(DXT_ID), data}), DXT_BBD_NO_END},
      {"two ends", setOf({fwKitWatermark(DXT_ID), data, endBlock(), endBlock()}), DXT_BBD_END_TWICE},
      {"no data", setOf({fwKitWatermark(DXT_ID), endBlock()}), DXT_BBD_NO_DATA},
      {"length past the end", setOf({fwKitWatermark(DXT_ID), {0x1002, 1, {1, 2}, 400}, endBlock()}),
       DXT_BBD_TRUNCATED},
      {"cut header", fwKitBbd({fwKitWatermark(DXT_ID), data, endBlock()}, 35), DXT_BBD_TRUNCATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.check, dxtBbdValidate(c.set.data(), c.set.size(), DXT_ID));
    // The download validates first and reports each of these faults with the same code; no command
    // may have gone out by the end of the test.
    EXPECT_EQ(DXT_ERR_BBD_INVALID, dxtBbdDownload(0, 0, c.set.data(), c.set.size()));
  }
  std::vector<uint8_t> bad = setOf({fwKitWatermark(DXT_ID), data, endBlock()});
  // One flipped bit in the watermark's marker is told apart from a missing watermark.
  bad[8] ^= 1;  // the marker
  EXPECT_EQ(DXT_BBD_BAD_WATERMARK, dxtBbdValidate(bad.data(), bad.size(), DXT_ID));
  EXPECT_EQ(DXT_BBD_NO_SET, dxtBbdValidate(nullptr, 0, DXT_ID));
  EXPECT_TRUE(cmds(0).empty());
  std::vector<uint8_t> kit = fwKitDxtBbdSet(7);
  EXPECT_EQ(DXT_BBD_SET_SIZE, kit.size());
  EXPECT_EQ(DXT_BBD_VALID, dxtBbdValidate(kit.data(), kit.size(), DXT_ID));
}

TEST_F(VornDxtBbd, CoefficientRamGoesOutTwentyNineWordsACommand) {
  // The words sent number (bytes - 4) / 2: two bytes are the start address and the last two are
  // not sent. 258 gives 127 = 4 * 29 + 11, and 64 gives 30 = 29 + 1.
  for (size_t bytes : {size_t(258), size_t(64)}) {
    SCOPED_TRACE(bytes);
    clearCmds();
    std::vector<uint8_t> cram = fwKitPattern(bytes, 3);
    cram[0] = 0x01;  // start address 0x0120
    cram[1] = 0x20;
    std::vector<uint8_t> set = setOf({fwKitWatermark(DXT_ID), {0x1001, 1, cram}, endBlock()});
    ASSERT_EQ(0, dxtBbdDownload(0, 0, set.data(), set.size()));
    std::vector<size_t> want = bytes == 258 ? std::vector<size_t>{29, 29, 29, 29, 11} : std::vector<size_t>{29, 1};
    ASSERT_EQ(2 * want.size(), cmds(0).size());
    for (size_t ch = 0; ch < 2; ++ch) {
      size_t sent = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        // Channel 0 gets the whole table before channel 1 starts, and the address starts over for
        // the second channel.
        const std::vector<uint16_t>& c = cmds(0)[ch * want.size() + i];
        EXPECT_EQ(0x0100 | ch, c[0]);
        // The length counts the address word too: 29 words make 2 + 58 = 60 bytes, so the word is
        // 0x0D3C.
        EXPECT_EQ(0x0D00 | (2 + 2 * want[i]), c[1]);
        // The address sits above a five-bit word count: the first command has 0x0120 << 5 | 29 =
        // 0x241D, the next 0x013D << 5 | 29 = 0x27BD.
        EXPECT_EQ(((0x0120 + sent) & 0x7FF) << 5 | want[i], c[2]);
        EXPECT_EQ(uint16_t(cram[2 + 2 * sent] << 8 | cram[3 + 2 * sent]), c[3]);
        sent += want[i];
      }
    }
  }
  std::vector<uint8_t> empty = setOf({fwKitWatermark(DXT_ID), {0x1001, 1, {0, 0, 0, 0, 0}}, endBlock()});
  // Five bytes leave no whole word to send, so the block is refused.
  EXPECT_EQ(DXT_ERR_BBD_BLOCK, dxtBbdDownload(0, 0, empty.data(), empty.size()));
}

TEST_F(VornDxtBbd, BasicAndRingConfigurationMergeTheChipsValues) {
  std::vector<uint8_t> basic = fwKitPattern(24, 5);
  // With all bits set in this byte, the result shows exactly which ones are taken from the set.
  basic[3] = 0xFF;
  std::vector<uint8_t> ring = fwKitPattern(18, 6);
  std::vector<uint8_t> set =
      setOf({fwKitWatermark(DXT_ID), {0x1003, 1, ring}, {0x1005, 3, basic}, endBlock()});
  ASSERT_EQ(0, dxtBbdDownload(0, 0, set.data(), set.size()));
  // Per channel: RING_CFG read, RING_CFG write, then BASIC_CFG read and write.
  ASSERT_EQ(8u, cmds(0).size());
  const std::vector<uint16_t>& ringCmd = cmds(0)[1];
  EXPECT_EQ(0x0500 | 18, ringCmd[1]);
  // The model answers configuration reads with 0xA5 bytes. The top two bits and the whole low byte
  // stay the chip's, and the set supplies the other six bits.
  EXPECT_EQ(uint16_t(((0xA5 & 0xC0) | (ring[0] & 0x3F)) << 8 | 0xA5), ringCmd[2]);
  EXPECT_EQ(uint16_t(ring[2] << 8 | ring[3]), ringCmd[3]);
  EXPECT_EQ(0, ringCmd[10]);
  // The merged command is kept as the channel's ring template, which a message-waiting stop sends
  // again later.
  EXPECT_EQ(ringCmd, std::vector<uint16_t>(dxtChips[0].ch[0].ringTemplate.w, dxtChips[0].ch[0].ringTemplate.w + 11));
  const std::vector<uint16_t>& basicCmd = cmds(0)[7];
  EXPECT_EQ(0x0101, basicCmd[0]);
  EXPECT_EQ(0x0400 | 24, basicCmd[1]);
  EXPECT_EQ(uint16_t(basic[0] << 8 | ((basic[1] & 0xF0) | 0x05)), basicCmd[2]);
  // The masks 0x17 and 0xE8 share no bit and cover the byte: the chip gives 0x05, the set gives
  // 0xE8, and together they are 0xED.
  EXPECT_EQ(uint16_t(basic[2] << 8 | ((0xA5 & 0x17) | 0xE8)), basicCmd[3]);
  EXPECT_EQ(uint16_t(basic[22] << 8 | basic[23]), basicCmd[13]);
}

TEST_F(VornDxtBbd, OnlyTenBlocksOfATagAreApplied) {
  std::vector<FwKitBlock> blocks = {fwKitWatermark(DXT_ID)};
  // A raw block holds three command bytes, a payload length and the payload. The last byte numbers
  // the blocks, so the commands show which were applied.
  for (uint8_t i = 0; i < 11; ++i) blocks.push_back({0x1200, 1, {0x06, 0x00, 0x63, 2, 0x12, i}});
  blocks.push_back(endBlock());
  std::vector<uint8_t> set = setOf(blocks);
  ASSERT_EQ(0, dxtBbdDownload(0, 0, set.data(), set.size()));
  // Ten blocks for each of two channels make 20. The last one carries 9, the tenth block, and has
  // channel 1 filled in although the block says 0.
  ASSERT_EQ(20u, cmds(0).size());
  EXPECT_EQ((std::vector<uint16_t>{0x0601, 0x6302, 0x1209}), cmds(0)[19]);
  // A raw command whose payload is longer than its block is refused.
  std::vector<uint8_t> shortRaw = setOf({fwKitWatermark(DXT_ID), {0x1200, 1, {0x06, 0x00, 0x63, 8, 1, 2}}, endBlock()});
  // The block announces 8 payload bytes but holds 2, and must not be read past its end.
  EXPECT_EQ(DXT_ERR_BBD_BLOCK, dxtBbdDownload(0, 0, shortRaw.data(), shortRaw.size()));
}

class VornDxtInit : public VornDxt {
 protected:
  void SetUp() override {
    VornDxt::SetUp();
    std::string why;
    testRemoveTree(fwDir());
    // Each test starts with a complete set of accepted images, so a refusal later comes from what
    // that test changed.
    ASSERT_EQ(1, fwKitInstallDxt(fwDir(), &why)) << why;
    dxtSelectBbd(82);
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
  }
  // The block's limits as it starts with them, for the tests after this one.
  void TearDown() override {
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
    VornDxt::TearDown();
  }
  std::string fwDir() const { return sb_.path("/GW/firmware"); }
  // The card's bring-up run step after step, as the slot service runs it.
  static int bringUp(uint8_t pcmCoding, uint8_t firstTs) {
    int r = dxtSlotInitStep(0, pcmCoding, firstTs, true);
    while (r == VORN_INIT_MORE) r = dxtSlotInitStep(0, pcmCoding, firstTs, false);
    return r;
  }
  static std::vector<uint8_t> fileBytes(const std::string& path) {
    std::string s = testReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  static std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
    }
    return s;
  }
  // Values written to a 16-bit register of the chip, in order.
  static std::vector<uint16_t> regValues(int chip, uint8_t reg) {
    std::vector<uint16_t> v;
    // Two header bytes and one word make 4; longer frames to the same register are not single
    // register writes.
    for (const auto& f : writes(chip, reg))
      if (f.size() == 4) v.push_back(uint16_t(f[2] << 8 | f[3]));
    return v;
  }
  // Inbox frames between the firmware download's start and the first
  // BOOT_STATE read.
  static int firmwareChunks(int chip) {
    int n = 0;
    bool in = false;
    for (const HwSimSpiXfer& x : spi().log) {
      if (x.chip != chip) continue;
      // Writing 3 to DXT_BOOT opens the download and another value closes it, so ordinary commands
      // through the same inbox are not counted.
      if (!x.read && x.out.size() == 4 && x.out[1] == DXT_BOOT) in = x.out[3] == 3;
      if (in && x.read && x.out[1] == DXT_BOOT_STATE) in = false;
      if (in && !x.read && x.out[1] == DXT_CMD_BOX) ++n;
    }
    return n;
  }
  static size_t tableEntries(const std::vector<uint8_t>& table) {
    size_t entries = 0;
    for (size_t off = 2; table[off] != 0;) {
      uint8_t count = table[off], type = table[off + 1];
      entries += count;
      // A record has a count, a type and two address bytes, followed by 3, 2 or 0 bytes per entry
      // for types 0, 1 and 2. The walk starts after the table's two leading bytes and ends at a
      // count of 0.
      off += 4 + count * (type == 0 ? 3 : type == 1 ? 2 : 0);
    }
    return entries;
  }
  // Neither a read nor a write has reached the chip, so even a status query would show.
  static bool untouched(int chip) { return dchip(chip).spiReads == 0 && dchip(chip).spiWrites == 0; }
};

TEST_F(VornDxtInit, RevisionThreeGetsFirmwareAAndBothChipsComeUp) {
  for (int c = 0; c < 2; ++c) dchip(c).revision = 3;
  ASSERT_EQ(1, bringUp(1, 0));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 INITIAL SUCCESS"));
  EXPECT_TRUE(cliHas("SLOT:0x00 4SLI Initial Start."));
  std::string want = fwKitSha256Hex(fileBytes(fwDir() + "/dxt_firmware_a.bin"));
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(36, firmwareChunks(c));
    EXPECT_EQ(1, dchip(c).fwLoads);
    // Comparing hashes proves that the pieces arrived complete and in order, which the count alone
    // would not.
    EXPECT_EQ(want, hex(dchip(c).fwHash, 32));
    // Revision 3 must get no table.
    EXPECT_TRUE(dchip(c).tableWords.empty());
    EXPECT_EQ(DXT_FLAG_FW | DXT_FLAG_INIT | DXT_FLAG_PCM_IF, dxtChips[c].flags);
    EXPECT_EQ((std::vector<uint16_t>{0x0080, 0x0002}), regValues(c, DXT_CFG));
    EXPECT_EQ((std::vector<uint16_t>{0x8001}), regValues(c, DXT_IEN1));
    EXPECT_EQ((std::vector<uint16_t>{0x0B03}), regValues(c, DXT_IEN2));
    EXPECT_EQ((std::vector<uint16_t>{3, 0}), regValues(c, DXT_BOOT));
    // The PCM interface, then per channel line type, PCM channel on, DTMF
    // receiver coefficients and switch, standby.
    std::vector<std::vector<uint16_t>> tail(cmds(c).end() - 11, cmds(c).end());
    // The last 11 commands are one for the chip and five for each of its two channels.
    EXPECT_EQ((std::vector<uint16_t>{0x0600, 0x0002, 0x8101}), tail[0]);
    EXPECT_EQ((std::vector<uint16_t>{0x0100, 0x0702, 0x0000}), tail[1]);
    // PCM coding 1 adds bit 12 to the channel word; with coding 0 it is 0xA000.
    EXPECT_EQ(uint16_t(0xB000), tail[2][2]);
    EXPECT_EQ((std::vector<uint16_t>{0x0600, 0xCC02, 0xD81C}), tail[3]);
    EXPECT_EQ(0x8000, tail[4][2]);
    EXPECT_EQ((std::vector<uint16_t>{0x0100, 0x0702, 0x0002}), tail[5]);
    for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(DXT_LM_STANDBY, dxtChips[c].ch[ch].opMode.w[2] & 0xF);
    // The chip set-up commands close the chip's part.
    bool init12 = false;
    // The command is searched for in the whole log because it comes before the channel commands
    // checked above.
    for (const auto& cmd : cmds(c)) init12 |= cmd[0] == 0x0600 && cmd[1] == 0x0C02 && cmd[2] == 0xF8F8;
    EXPECT_TRUE(init12);
  }
}

TEST_F(VornDxtInit, RevisionTwoGetsFirmwareBAndTheTableWithTheCapabilityBit) {
  // Both chips have the same revision and differ only in this bit, so it alone decides who gets
  // the table.
  dchip(0).capability = true;
  dchip(1).capability = false;
  ASSERT_EQ(1, bringUp(0, 0));
  std::string want = fwKitSha256Hex(fileBytes(fwDir() + "/dxt_firmware_b.bin"));
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(528, firmwareChunks(c));
    EXPECT_EQ(want, hex(dchip(c).fwHash, 32));
  }
  // The table's three words per entry reached chip 0 only.
  std::vector<uint8_t> table = fileBytes(fwDir() + "/dxt_table.bin");
  size_t entries = 0;
  bool types[3] = {};
  for (size_t off = 2; table[off] != 0;) {
    uint8_t count = table[off], type = table[off + 1];
    // The type is used as an index, which holds for tables that pass the driver's check: it
    // refuses types other than the known ones, such as 5.
    types[type] = true;
    entries += count;
    off += 4 + count * (type == 0 ? 3 : type == 1 ? 2 : 0);
  }
  // The installed table must contain each record type, or the word count below would leave a
  // decoding path untried.
  EXPECT_TRUE(types[0] && types[1] && types[2]);
  EXPECT_EQ(3 * entries, dchip(0).tableWords.size());
  // The table load adds steps 6 and 7 between the firmware's start value 3 and the final 0; chip 1
  // goes straight from 3 to 0.
  EXPECT_EQ((std::vector<uint16_t>{3, 6, 7, 0}), regValues(0, DXT_BOOT));
  EXPECT_TRUE(dchip(1).tableWords.empty());
  EXPECT_EQ((std::vector<uint16_t>{3, 0}), regValues(1, DXT_BOOT));
}

TEST_F(VornDxtInit, TableRecordsBecomeWordTriplesWithTheirChecksum) {
  const std::vector<uint8_t> table = {0xAA, 0xBB, 3, 2, 0x01, 0x00, 0};
  ASSERT_EQ(0, dxtTableLoad(0, 0, table.data(), table.size()));
  // The record has count 3, type 2 and address 0x0100. Type 2 stores no data, so it expands to
  // three rising addresses, each with two zero words.
  EXPECT_EQ((std::vector<uint16_t>{0x0100, 0, 0, 0x0101, 0, 0, 0x0102, 0, 0}), dchip(0).tableWords);
  EXPECT_EQ(0, dchip(0).csum);  // read, then cleared by the driver
  dchip(0).badCsum = true;
  EXPECT_EQ(DXT_ERR_TABLE_CSUM, dxtTableLoad(0, 0, table.data(), table.size()));
  std::string why;
  EXPECT_EQ(1, dxtTableCheck(table.data(), table.size(), &why));
  // This table lacks the count 0 at its end, so a reader would run past it; the next has an
  // unknown type, whose record length cannot be known.
  const std::vector<uint8_t> unended = {0, 0, 3, 2, 0x01, 0x00};
  EXPECT_EQ(0, dxtTableCheck(unended.data(), unended.size(), &why));
  const std::vector<uint8_t> badType = {0, 0, 1, 5, 0x01, 0x00, 0};
  EXPECT_EQ(0, dxtTableCheck(badType.data(), badType.size(), &why));
}

TEST_F(VornDxtInit, FirmwareThatNeverStartsFailsTheChip) {
  // Chip 0 starts on the third poll, which shows that the wait ends as soon as the state is right.
  // Chip 1 must run out of polls.
  dchip(0).startAfterReads = 3;
  dchip(1).noStart = true;
  // One failed chip fails the card, but the bring-up still leaves the working chip in service.
  EXPECT_EQ(2, bringUp(0, 0));
  EXPECT_EQ(3, dchip(0).bootStateReads);
  EXPECT_EQ(101, dchip(1).bootStateReads);
  EXPECT_TRUE(cliHas("Start FW Dwld Timeout"));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:00 CHIP:01 DXT_InitChip Fail. Error Code:0D"));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 CHIP:0x01 Chip Basic Initial Fail. Error Type:0x0D"));
  EXPECT_FALSE(log_.mentions("INITIAL SUCCESS"));
  // Chip 0 stays fully set up.
  EXPECT_EQ(DXT_FLAG_FW | DXT_FLAG_INIT | DXT_FLAG_PCM_IF, dxtChips[0].flags);
  // The flag must stay clear so that the failed chip is not taken for one that is set up.
  EXPECT_EQ(0u, dxtChips[1].flags & DXT_FLAG_INIT);
}

TEST_F(VornDxtInit, PortsTakeEveryOtherTimeSlotFromTheFirst) {
  ASSERT_EQ(1, bringUp(0, 16));
  // Port p gets first + 2 * p. The slot is stored in both bytes of the word, so 16 becomes 0x1010.
  const uint16_t want[4] = {16, 18, 20, 22};
  for (uint8_t p = 0; p < 4; ++p) {
    int chip = 0, chan = 0;
    dxtPortMap(0, p, &chip, &chan);
    EXPECT_EQ(uint16_t(want[p] << 8 | want[p]), dxtChips[chip].ch[chan].pcmChan.w[3]) << int(p);
    EXPECT_EQ(0xA000, dxtChips[chip].ch[chan].pcmChan.w[2]);
  }
}

TEST_F(VornDxtInit, RefusedImagesOrNoSetLeaveTheCard) {
  std::string why;
  std::vector<uint8_t> cut = fwKitDxtTable(4);
  std::fill(cut.begin() + 2, cut.end(), 1);  // records past the end, no count 0
  ASSERT_EQ(1, fwKitInstall(fwDir(), "dxt_table.bin", cut, &why)) << why;
  EXPECT_EQ(2, bringUp(0, 0));
  // The images are checked before the first chip access, so a bad file leaves the hardware as it
  // was.
  EXPECT_TRUE(untouched(0));
  EXPECT_TRUE(untouched(1));
  EXPECT_TRUE(log_.mentions("dxt_table.bin refused"));
  // The good table is put back first, so the missing firmware is the only cause of the next
  // refusal.
  ASSERT_EQ(1, fwKitInstall(fwDir(), "dxt_table.bin", fwKitDxtTable(4), &why));
  unlink((fwDir() + "/dxt_firmware_b.bin").c_str());
  EXPECT_EQ(2, bringUp(0, 0));
  EXPECT_TRUE(untouched(0));
  // Without a selected set every chip fails with the BBD download's code.
  ASSERT_EQ(1, fwKitInstall(fwDir(), "dxt_firmware_b.bin", fwKitPattern(33776, 3), &why));
  // The images are good again, so the failure now comes from the missing coefficient set and is
  // reported per chip.
  dxtBbdInUse = DXT_BBD_NONE;
  EXPECT_EQ(2, bringUp(0, 0));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 CHIP:0x00 Chip Basic Initial Fail. Error Type:0x13"));
}

// Images refused at chip 1 (a file changed after the card began) fail the
// card before chip 1 is touched, and the line says chip 0 is up.
TEST_F(VornDxtInit, ImagesRefusedAtChipOneSayChipZeroIsUp) {
  vornStepBudgetMs = 60000;  // a step runs to the chip's end
  ASSERT_EQ(VORN_INIT_MORE, dxtSlotInitStep(0, 0, 0, true));
  // Chip 0 has to be finished at this point, or the message checked below would not apply.
  ASSERT_NE(0u, dxtChips[0].flags & DXT_FLAG_PCM_IF);
  // The chips here use firmware B, yet a missing A is refused too: the set of images must be
  // complete, whichever one is needed.
  unlink((fwDir() + "/dxt_firmware_a.bin").c_str());
  EXPECT_EQ(2, dxtSlotInitStep(0, 0, 0, false));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 DXT images not usable: chip 0 up, chip 1 left untouched"));
  EXPECT_FALSE(log_.mentions("card left untouched"));
  EXPECT_NE(0u, dxtChips[0].flags & DXT_FLAG_INIT);
  EXPECT_TRUE(untouched(1));
}

// The ready bit is waited for five reads; a chip that never shows it is
// reported and brought up all the same when it answers.
TEST_F(VornDxtInit, ChipThatNeverShowsReadyIsReportedAndBroughtUp) {
  dchip(0).notReady = true;
  EXPECT_EQ(1, bringUp(0, 0));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:00 CHIP:00 ready bit not set: bring-up goes on"));
  EXPECT_FALSE(log_.mentions("CHIP:01 ready bit not set"));
  // The missing bit costs chip 0 a message only; both chips reach the initialised state.
  EXPECT_NE(0, dxtChips[0].flags & DXT_FLAG_INIT);
  EXPECT_NE(0, dxtChips[1].flags & DXT_FLAG_INIT);
}

}  // namespace

namespace {

// The guard ends a chip that runs past it wherever it stands, the table
// load included: run a unit a step until the table load has begun, then
// lower the guard below the time the chip has taken.
TEST_F(VornDxtInit, GuardEndsTheChipInTheMiddleOfTheTableLoad) {
  dchip(0).capability = true;  // revision 2 with the bit: the table is loaded
  // A budget of 0 makes each call do one unit of work, which lets the loop stop with the table
  // partly loaded.
  vornStepBudgetMs = 0;
  int r = dxtSlotInitStep(0, 0, 0, true);
  while (r == VORN_INIT_MORE && dchip(0).tableWords.empty()) r = dxtSlotInitStep(0, 0, 0, false);
  // If the bring-up had already ended, there would be no load left to interrupt.
  ASSERT_EQ(VORN_INIT_MORE, r);
  size_t loaded = dchip(0).tableWords.size();
  // The limit is compared with the time already spent, so the sleep makes sure that more than 0 ms
  // have passed.
  vornChipLimitMs = 0;
  usleep(2000);
  EXPECT_EQ(2, dxtSlotInitStep(0, 0, 0, false));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:00 CHIP:00 DXT_InitChip Fail. Error Code:23"));
  // The guard acts before the next unit, so not one more word is loaded.
  EXPECT_EQ(loaded, dchip(0).tableWords.size());
  // Fewer words than the table's three per entry proves that the load was cut short and had not
  // simply finished.
  EXPECT_LT(loaded, 3 * tableEntries(fileBytes(fwDir() + "/dxt_table.bin")));
  EXPECT_EQ(0u, dxtChips[0].flags & DXT_FLAG_INIT);
  EXPECT_TRUE(untouched(1));
}

}  // namespace
