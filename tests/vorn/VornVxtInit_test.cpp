// VXT bring-up with checked images, and BBD coefficient download, against
// the chip models.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "VornChip.h"
#include "unit/FwKit.h"
#include "vorn/fwfile.h"
#include "vorn/vxt_bbd.h"
#include "vorn/vxt_event.h"
#include "vorn/vxt_init.h"

using namespace vorntest;

namespace {

constexpr uint32_t VXT_ID = 0x56787421;

// Every test starts with a fresh image set in the sandbox's /GW/firmware and no BBD set chosen; a
// test that needs one calls vxtSelectBbd first. init() drives the bring-up to its end, step()
// gives a test control between steps, and the remaining helpers read back what the simulated chips
// and the SPI log recorded.
class VornVxtInit : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    std::string why;
    // Tests delete, cut or replace files in this tree, and two of them call SetUp again in
    // mid-test, so it is rebuilt from nothing.
    testRemoveTree(fwDir());
    ASSERT_EQ(1, fwKitInstallVxt(fwDir(), &why)) << why;
    vxtBbdInUse = VXT_BBD_NONE;
    // Both limits are globals that tests overwrite (0 for the deadline case, 60000 for the
    // later-chip case), so the defaults are put back before each test.
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
  }
  void TearDown() override {
    vxtBbdInUse = VXT_BBD_NONE;
    VornChip::TearDown();
  }
  std::string fwDir() const { return sb_.path("/GW/firmware"); }
  // The card's bring-up run step after step, as the slot service runs it.
  static int init(uint8_t cardType, uint8_t firstTs = 0) {
    // Just the first call passes start = true; the later ones pass false to carry on where the
    // last step stopped. The loop has no bound of its own and ends when a step returns something
    // other than VORN_INIT_MORE: the tests expect 1 for success and 2 for failure.
    int r = step(cardType, firstTs, true);
    while (r == VORN_INIT_MORE) r = step(cardType, firstTs, false);
    return r;
  }
  static int step(uint8_t cardType, uint8_t firstTs, bool start) {
    // Card type and first time slot are the only inputs that vary; the other values are the same
    // for all tests here.
    return vxtSlotInitStep({0, cardType, 0, firstTs, 1000, 500, 300, 800}, start);
  }
  static std::vector<uint8_t> fileBytes(const std::string& path) {
    std::string s = testReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // The command kinds (CMD/MOD/ECMD) a chip received, each once, in order.
  static std::vector<uint32_t> kinds(int c) {
    std::vector<uint32_t> seen;
    for (const auto& cmd : chip(c).cmdLog) {
      // The mask drops channel, length and the read flag, so a command repeated for sixteen
      // channels counts once, at the place where it first appeared.
      uint32_t k = cmd[0] & 0x1F00FF00u;
      if (std::find(seen.begin(), seen.end(), k) == seen.end()) seen.push_back(k);
    }
    return seen;
  }
  static uint32_t kind(uint32_t cmd, uint32_t mod, uint32_t ecmd) { return vxtHdr(cmd, mod, ecmd, 0, 0); }
  // 16-bit register writes to a chip, apart from the interrupt acknowledges.
  static std::vector<std::pair<uint8_t, uint16_t>> regWrites(int c) {
    std::vector<std::pair<uint8_t, uint16_t>> w;
    // A register write is four bytes: two of SPI header, the second naming the register, then the
    // value with its high byte first, so 0x80 0x1F gives 0x801F. The command box is left out
    // because the tail of a long command can also be a four-byte frame.
    for (const HwSimSpiXfer& x : spi().log)
      if (x.chip == c && !x.read && x.out.size() == 4 && x.out[1] != VXT_CMD_BOX && x.out[1] != VXT_HOST_INT2 &&
          x.out[1] != VXT_HOST_ACK)
        w.push_back({x.out[1], uint16_t(x.out[2] << 8 | x.out[3])});
    return w;
  }
  static std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    // Two hex digits and the terminating zero that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
    }
    return s;
  }
  static bool chipUntouched(int c) { return chip(c).spiReads == 0 && chip(c).spiWrites == 0; }
};

TEST_F(VornVxtInit, FortyPortCardComesUpInOrder) {
  vxtSelectBbd(82);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, init(VXT_CARD_40, 0));
  // Wall-clock bound for all three chips together, on the steady clock so that a change of system
  // time cannot upset it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 INITIAL SUCCESS"));
  std::vector<uint8_t> fw = fileBytes(fwDir() + "/vxt_firmware.bin");
  std::string want = fwKitSha256Hex(fw);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // Other flag bits are masked away, so a chip may hold more flags than these two.
    EXPECT_EQ(VXT_FLAG_CONFIGURED | VXT_FLAG_FW_STARTED, vxtChips[c].flags & (VXT_FLAG_CONFIGURED | 1));
    EXPECT_EQ(1, chip(c).fwLoads);
    // The hash is taken over what the chip received, so a byte lost, doubled or swapped during the
    // download shows up here.
    EXPECT_EQ(want, hex(chip(c).fwHash, 32));
    // Comparing whole vectors checks order and number as well as values: one extra write, or the
    // second write to 0x06 coming early, fails the test.
    std::vector<std::pair<uint8_t, uint16_t>> regs = {{0x06, 0x0002}, {0x08, 0x801F}, {0x0A, 0x0003}, {0x06, 0x0082}};
    EXPECT_EQ(regs, regWrites(c));
    // Kinds in order of first appearance. The firmware version read (6, 7, 6) and the line SLIC
    // read (6, 7, 14) come before any coefficient command such as (1, 0, 13).
    std::vector<uint32_t> order = {kind(6, 7, 6),  kind(6, 7, 14), kind(1, 0, 13), kind(1, 0, 5),  kind(1, 0, 4),
                                   kind(1, 0, 29), kind(6, 0, 0),  kind(6, 0, 1),  kind(1, 0, 7),  kind(6, 1, 7),
                                   kind(6, 1, 5),  kind(6, 6, 12), kind(6, 2, 4),  kind(6, 2, 2),  kind(6, 6, 8),
                                   kind(6, 7, 24), kind(6, 2, 3),  kind(6, 6, 11), kind(6, 6, 10), kind(6, 7, 28)};
    EXPECT_EQ(order, kinds(c));
  }
  // Chip 1 is touched only after chip 0 is done.
  size_t lastOf0 = 0, firstOf1 = spi().log.size();
  for (size_t i = 0; i < spi().log.size(); ++i) {
    if (spi().log[i].chip == 0) lastOf0 = i;
    if (spi().log[i].chip == 1 && firstOf1 == spi().log.size()) firstOf1 = i;
  }
  EXPECT_LT(lastOf0, firstOf1);
  // Channels of chip 2 take time slots 24..39 from the first time slot 0.
  EXPECT_EQ(24u, vxtChips[2].ch[0].pcmChan.w[1] & 0xFF);
  // Channel 15 gets 24 + 15 = 39 = 0x27, and the same slot stands in both low bytes.
  EXPECT_EQ(0x2727u, vxtChips[2].ch[15].pcmChan.w[1] & 0xFFFF);
}

TEST_F(VornVxtInit, TwentyPortCardTouchesTwoChips) {
  EXPECT_EQ(1, init(VXT_CARD_20, 0x10));
  EXPECT_FALSE(chipUntouched(0));
  EXPECT_FALSE(chipUntouched(1));
  EXPECT_TRUE(chipUntouched(2));
  // Slots count on from the first time slot across the chips: 0x10 + 15 = 0x1F ends chip 0, chip 1
  // goes on at 0x20, and its channel 7, port 23, gets 0x10 + 23 = 0x27.
  EXPECT_EQ(0x10u, vxtChips[0].ch[0].pcmChan.w[1] & 0xFF);
  EXPECT_EQ(0x1Fu, vxtChips[0].ch[15].pcmChan.w[1] & 0xFF);
  EXPECT_EQ(0x20u, vxtChips[1].ch[0].pcmChan.w[1] & 0xFF);
  EXPECT_EQ(0x27u, vxtChips[1].ch[7].pcmChan.w[1] & 0xFF);
}

TEST_F(VornVxtInit, FailuresEndTheBringUp) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because these lambdas capture nothing; they reach the
    // chips through the fixture's static accessors and globals.
    void (*fault)();
    const char* line;  // null: no line
  };
  const Case cases[] = {
      {"HOST_CFG 3", [] { chip(0).badHostCfg = true; }, "[VXT] CHIP:0x00 HOST is not Ready. HOST_CFG Read:0x03"},
      {"no start event", [] { chip(0).noStart = true; }, nullptr},
      {"deadline", [] {
         // With a limit of 0 the chip is out of time at once. The sleep hook is replaced by real
         // sleeps capped at 1000 us, so a wait of 5000 us takes about one millisecond.
         vornChipLimitMs = 0;
         vxtSleepUs = [](uint32_t us) { usleep(us > 1000 ? 1000 : us); };
       }, nullptr},
      {"inbox full", [] { chip(0).inboxFull = true; }, "[SP] VXT CHIP 0x00 Firmware Download Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp before the body and TearDown after it, so calling them in this
    // order keeps the pairs matched. The fault has to be set after SetUp, which prepares the chips
    // afresh.
    TearDown();
    SetUp();
    log_.clear();
    c.fault();
    EXPECT_EQ(2, init(VXT_CARD_40));
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    }
    EXPECT_FALSE(log_.mentions("INITIAL SUCCESS"));
    EXPECT_TRUE(chipUntouched(1));
    EXPECT_EQ(0u, vxtChips[0].flags & VXT_FLAG_CONFIGURED);
  }
}

TEST_F(VornVxtInit, FailingChipLeavesTheNextUntouched) {
  // Chip 0 comes up before the failure and keeps its configured flag: a failing chip ends the
  // bring-up but does not undo the chips before it.
  chip(1).noStart = true;
  EXPECT_EQ(2, init(VXT_CARD_40));
  EXPECT_NE(0u, vxtChips[0].flags & VXT_FLAG_CONFIGURED);
  EXPECT_TRUE(chipUntouched(2));
  EXPECT_EQ(-1, hwSimBoard()->lastLine[2]);  // chip 2's reset line never moved
}

TEST_F(VornVxtInit, RefusedImagesLeaveTheCardAlone) {
  vxtSelectBbd(82);
  std::string fw = fwDir() + "/vxt_firmware.bin";
  std::string bbd = fwDir() + "/vxt_bbd_kor_usa.bbd";
  struct Case {
    const char* name;
    // std::function, because these lambdas capture the local file paths.
    std::function<void()> spoil;
    const char* reason;
  };
  // Each case breaks one property that the image check looks at, and the reason expected in the
  // log shows which check refused it.
  const Case cases[] = {
      {"no manifest", [&] { unlink((fwDir() + "/MANIFEST").c_str()); }, "manifest: No such file or directory"},
      {"wrong size", [&] { truncate(fw.c_str(), 81363); }, "81363 bytes, 81364 expected"},
      {"wrong hash",
       [&] {
         std::vector<uint8_t> b = fileBytes(fw);
         // One flipped bit leaves the length at 81364, so the size check passes and the hash alone
         // can tell the difference.
         b[100] ^= 1;
         testWriteFile(fw, std::string(b.begin(), b.end()));
       },
       "SHA-256 differs from the manifest"},
      {"symlink",
       [&] {
         // The link leads to the intact file, so size and hash would match; it is refused for
         // being a link.
         rename(fw.c_str(), (fw + ".real").c_str());
         symlink((fw + ".real").c_str(), fw.c_str());
       },
       "a symbolic link"},
      {"block past end",
       [&] {
         // The 900 given with a block of 20 data bytes puts it beyond an image built with 400. The
         // kit installs the image, so the refusal expected is about the block and not about the
         // hash.
         std::vector<uint8_t> img = fwKitBbd({fwKitWatermark(VXT_ID), {0x1003, 1, std::vector<uint8_t>(20), 900}}, 400);
         std::string why;
         fwKitInstall(fwDir(), "vxt_bbd_kor_usa.bbd", img, &why);
       },
       "reaches past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    log_.clear();
    // SetUp has set vxtBbdInUse back to VXT_BBD_NONE, so the country must be chosen again in each
    // round.
    vxtSelectBbd(82);
    c.spoil();
    EXPECT_EQ(2, init(VXT_CARD_40));
    std::vector<std::string> crit = log_.linesFrom("refused: ");
    // Exactly one refusal per card. This must be an ASSERT because crit[0] is read next.
    ASSERT_EQ(1u, crit.size()) << log_.text().substr(0, 3000);
    EXPECT_NE(std::string::npos, crit[0].find(c.reason)) << crit[0];
    EXPECT_TRUE(log_.mentions("Firmware file /GW/firmware/vxt_"));
    // The check comes before any hardware access: no SPI transfer at all, and each reset line
    // still at its initial -1.
    EXPECT_TRUE(spi().log.empty());
    for (int16_t line : hwSimBoard()->lastLine) EXPECT_EQ(-1, line);
  }
  (void)bbd;
}

// Images refused at a later chip (a file changed after the card began) fail
// the card before that chip is touched, and the line names the chips up.
TEST_F(VornVxtInit, ImagesRefusedAtALaterChipNameTheChipsUp) {
  vornStepBudgetMs = 60000;  // a step runs to the chip's end
  int r = step(VXT_CARD_40, 0, true);
  // Stops once chip 1 reports its channels done, so the file changes between chip 1 and chip 2.
  // The loop also ends if the bring-up does.
  while (r == VORN_INIT_MORE && !cliHas("[SP] VXT CHIP 0x01 Channel Configuration Complete."))
    r = step(VXT_CARD_40, 0, false);
  // VORN_INIT_MORE proves that the loop stopped on the log line with chip 2 still to come.
  ASSERT_EQ(VORN_INIT_MORE, r);
  std::string fw = fwDir() + "/vxt_firmware.bin";
  std::vector<uint8_t> b = fileBytes(fw);
  b[100] ^= 1;
  testWriteFile(fw, std::string(b.begin(), b.end()));
  EXPECT_EQ(2, step(VXT_CARD_40, 0, false));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 VXT images not usable: chips 0-1 up, the rest left untouched"));
  EXPECT_FALSE(log_.mentions("card left untouched"));
  EXPECT_NE(0u, vxtChips[1].flags & VXT_FLAG_CONFIGURED);
  EXPECT_TRUE(chipUntouched(2));
}

// Feeds images built in memory straight to chip 0, without files or a bring-up. Commands that
// belong to a block are expected once for each of its two channels.
class VornVxtBbd : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    chip(0).slst = 0x01;  // channels 0 and 1
  }
  static int download(const std::vector<uint8_t>& img) { return vxtBbdDownload(0, VXT_CARD_40, img.data(), img.size()); }
  // Commands with CMD 1, MOD 0 and the given ECMD for one channel. The chip's log keeps growing
  // over several downloads in one test, so counts include the earlier ones.
  static std::vector<std::vector<uint32_t>> sent(uint32_t ecmd, uint32_t chan) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& c : chip(0).cmdLog)
      if ((c[0] & 0x1F00FF00u) == vxtHdr(1, 0, ecmd, 0, 0) && vxtHdrChan(c[0]) == chan) out.push_back(c);
    return out;
  }
};

TEST_F(VornVxtBbd, ForeignWatermarkSendsNothing) {
  // The watermark differs from VXT_ID in its top byte alone, 0x44 against 0x56. That counts as an
  // image for another device, not as an error: the download returns 0 and skips the blocks.
  std::vector<uint8_t> img =
      fwKitBbd({fwKitWatermark(0x44787421), {0x1003, 1, fwKitPattern(20, 3)}, {0x1001, 1, fwKitPattern(64, 4)}}, 400);
  EXPECT_EQ(0, download(img));
  ASSERT_EQ(1u, chip(0).cmdLog.size());  // the line SLIC read alone
  EXPECT_EQ(vxtHdr(6, 7, 14, 0, 4) | VXT_RW, chip(0).cmdLog[0][0]);
  EXPECT_EQ(0x01, vxtChips[0].slst);
}

TEST_F(VornVxtBbd, CoefficientRamGoesInChunks) {
  // Two bytes of address leave 262 bytes, or 131 words of 16 bits: four chunks of 27 and a last
  // one of 23.
  std::vector<uint8_t> data = fwKitPattern(264, 7);
  data[0] = 0x01;
  data[1] = 0x00;  // start address 0x100
  EXPECT_EQ(0, download(fwKitBbd({fwKitWatermark(VXT_ID), {0x1001, 1, data}})));
  std::vector<std::vector<uint32_t>> chunks = sent(13, 1);
  ASSERT_EQ(5u, chunks.size());
  // A 56-byte chunk is 28 half-words, one for address and count and 27 of data. The last has 48
  // bytes, so 23 data words, and its count field reads 22.
  const uint32_t counts[] = {27, 27, 27, 27, 22}, lens[] = {56, 56, 56, 56, 48};
  uint32_t addr = 0x100;
  for (size_t i = 0; i < 5; ++i) {
    // W1 holds the count in bits 16 to 20 and the address from bit 21 up. The addresses run 0x100,
    // 0x11B, 0x136, 0x151, 0x16C, 27 apart.
    EXPECT_EQ(counts[i], chunks[i][1] >> 16 & 0x1F) << i;
    EXPECT_EQ(addr, chunks[i][1] >> 21) << i;
    EXPECT_EQ(lens[i], vxtHdrLen(chunks[i][0])) << i;
    addr += counts[i] % 2 ? counts[i] : counts[i] + 1;
  }
  // First data word in the low half of W1, then two per word.
  EXPECT_EQ(uint32_t(data[2] << 8 | data[3]), chunks[0][1] & 0xFFFF);
  EXPECT_EQ(uint32_t(data[4] << 24 | data[5] << 16 | data[6] << 8 | data[7]), chunks[0][2]);
  EXPECT_EQ(5u, sent(13, 0).size());
}

TEST_F(VornVxtBbd, CadenceAndBlockLimits) {
  // The first four bytes end in the ECMD and the payload length: 0x06 with 8 bytes here, 0x05 with
  // 4 bytes in the next block.
  FwKitBlock cadence{0x1200, 1, {0x01, 0x00, 0x06, 0x08, 0, 0, 0, 0, 0x12, 0x34, 0x28, 0x14}};
  FwKitBlock other{0x1200, 1, {0x01, 0x00, 0x05, 0x04, 0xAA, 0xBB, 0xCC, 0xDD}};
  std::vector<FwKitBlock> blocks = {fwKitWatermark(VXT_ID), cadence, other};
  for (int i = 0; i < 12; ++i) blocks.push_back({0x1006, 1, fwKitPattern(12, uint32_t(i))});
  EXPECT_EQ(0, download(fwKitBbd(blocks)));
  // The cadence is stored in the channel's cached command, the last four data bytes landing in W2,
  // and is not sent to the chip.
  EXPECT_EQ(0x12342814u, vxtChips[0].ch[1].ringCadence.w[2]);
  EXPECT_TRUE(sent(6, 1).empty());
  EXPECT_TRUE(log_.hasLineEndingWith("VXT BBD ignoring non whitelisted block:"));
  EXPECT_TRUE(log_.hasLineEndingWith("VXT BBD % AABBCCDD"));
  // Of the twelve blocks of this type, ten reach the channel; the rest are dropped without failing
  // the download.
  EXPECT_EQ(10u, sent(29, 0).size());
  // A coefficient block shorter than its handler reads fails the download.
  EXPECT_EQ(VXT_ERR_BBD_BOUNDS, download(fwKitBbd({fwKitWatermark(VXT_ID), {0x1005, 1, fwKitPattern(8, 1)}})));
  std::string why;
  // The check finds the short block without a chip. The temporary image lives until the end of the
  // full expression, so the pointer stays valid during the call.
  EXPECT_EQ(0, vxtBbdCheck(fwKitBbd({fwKitWatermark(VXT_ID), {0x1005, 1, fwKitPattern(8, 1)}}).data(), 36, &why));
  std::vector<uint8_t> cut = fwKitVxtBbdSet(1);
  EXPECT_EQ(1, vxtBbdCheck(cut.data(), cut.size(), &why)) << why;
  EXPECT_EQ(0, vxtBbdCheck(cut.data(), 100, &why));  // truncated inside the RAM block
}

// A raw command longer than a cached command still fits the inbox and goes
// out whole; only one past the longest a raw block may hold is skipped.
TEST_F(VornVxtBbd, RawCommandsGoOutWholeUpToTheWorkBuffer) {
  std::vector<uint8_t> raw;
  // Appends a word high byte first: 0x12345678 becomes 12 34 56 78.
  auto word = [&raw](uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(uint8_t(w >> shift));
  };
  auto command = [&word](uint32_t ecmd, uint32_t len) {
    word(vxtHdr(6, 6, ecmd, 0, len));
    // Each payload word carries its ECMD above its index, so a lost or misplaced word can be
    // recognised.
    for (uint32_t i = 0; i < len / 4; ++i) word(ecmd << 16 | i);
  };
  command(3, 116);  // 120 bytes in all: the longest allowed
  command(5, 120);  // 124 bytes: skipped
  // Follows the skipped command to show that the parser steps over it by its length and goes on.
  command(4, 4);
  EXPECT_EQ(0, download(fwKitBbd({fwKitWatermark(VXT_ID), {0x1010, 1, raw}})));
  std::vector<std::vector<uint32_t>> raws;
  for (const auto& c : chip(0).cmdLog)
    if (vxtHdrMod(c[0]) == 6 && vxtHdrCmd(c[0]) == 6) raws.push_back(c);
  // The block runs for each of the chip's two channels.
  ASSERT_EQ(4u, raws.size());
  for (size_t n = 0; n < raws.size(); n += 2) {
    // One header and 116 / 4 = 29 payload words.
    ASSERT_EQ(30u, raws[n].size());
    EXPECT_EQ(vxtHdr(6, 6, 3, 0, 116), raws[n][0]);
    for (uint32_t i = 0; i < 29; ++i) EXPECT_EQ(3u << 16 | i, raws[n][1 + i]) << i;
    ASSERT_EQ(2u, raws[n + 1].size());
    EXPECT_EQ(vxtHdr(6, 6, 4, 0, 4), raws[n + 1][0]);
    EXPECT_EQ(4u << 16, raws[n + 1][1]);
  }
  EXPECT_TRUE(log_.mentions("of 124 bytes is longer than 120 bytes, skipped"));
}

TEST_F(VornVxtBbd, CountryChoosesTheSetAndGainTables) {
  struct Case {
    uint16_t country;
    int set;
    const char* name;
    int16_t tx0, rx0;
  };
  // Countries 82 and 1 share a set, and 44 gets COMPLEX. The first entry of each gain table tells
  // whether the tables were switched too: AUS has its own values, the others share one pair.
  for (const Case& c : {Case{82, VXT_BBD_KOR_USA, "KOR/USA", 42, -70}, Case{1, VXT_BBD_KOR_USA, "KOR/USA", 42, -70},
                        Case{61, VXT_BBD_AUS, "AUS", 91, -140}, Case{27, VXT_BBD_SOUTH_AFRICA, "SOUTH AFRICA", 42, -70},
                        Case{44, VXT_BBD_COMPLEX, "COMPLEX", 42, -70}}) {
    log_.clear();
    vxtSelectBbd(c.country);
    EXPECT_EQ(c.set, vxtBbdInUse) << c.country;
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("40FXS BBD was set to ") + c.name)) << c.country;
    EXPECT_EQ(c.tx0, vxtGainTableTx[0]);
    EXPECT_EQ(c.rx0, vxtGainTableRx[0]);
  }
  // The last case leaves COMPLEX in a global that this fixture's SetUp does not reset.
  vxtBbdInUse = VXT_BBD_NONE;
}

}  // namespace
