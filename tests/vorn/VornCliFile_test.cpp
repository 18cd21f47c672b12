// The files the debug command line loads, in the test's own process: the
// coefficient image of UPDATEBBD and the trunk coefficient text of TRK
// COEFSET, each refused whole when it does not pass its check, and the
// text parser on its own.
#include <cstdio>
#include <string>
#include <vector>

#include "VornChip.h"
#include "hw/HwSimTrk.h"
#include "unit/FwKit.h"
#include "vorn/cli_srv.h"
#include "vorn/cli_trkcoef.h"
#include "vorn/slot.h"
#include "vorn/trk.h"
#include "vorn/trk_priv.h"
#include "vorn/vxt_bbd.h"

using namespace vorntest;

namespace {

struct CoefField {
  const char* marker;
  int count;
};
const CoefField COEF_FIELDS[] = {{"(80", 2}, {"(82", 2}, {"(84", 15}, {"(88", 12},
                                 {"(8A", 14}, {"(86", 14}, {"(96", 2}, {"(50", 1}};

// A register dump as the coefficient tool writes it: the values start 13
// characters after the marker.  Value i of field f (from 0) is 0x10 x f + i;
// skip leaves a marker out.
std::string coefText(const std::string& skip = "") {
  std::string text = "SLAC coefficient dump\n";
  int field = 0;
  for (const CoefField& f : COEF_FIELDS) {
    ++field;
    if (skip == f.marker) continue;
    text += std::string(f.marker) + ") COEF  : ";
    for (int i = 0; i < f.count; ++i) {
      char v[4];
      snprintf(v, sizeof v, "%02X ", unsigned((field - 1) * 0x10 + i) & 0xFFu);
      text += v;
    }
    text += "\n";
  }
  return text;
}

class VornCliFile : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    std::string why;
    ASSERT_EQ(1, fwKitInstallTrk(sb_.path("/GW/firmware"), &why)) << why;
    trkSleepMs = [](uint32_t) {};
    trkCoefInUse = TRK_COEF_NONE;
    TrkChipEtcvalInit4trk();
    ASSERT_EQ(TRK_COEF_KOR_USA, trkCoefInUse);
    vxtBbdInUse = VXT_BBD_NONE;
    sb_.makeDir("/mnt/nand0/GW");
    sb_.makeDir("/mnt/nand1/GW");
  }
  void TearDown() override {
    slotRec[0].cardType = CARD_TYPE_NONE;
    trkCoefInUse = TRK_COEF_NONE;
    vxtBbdInUse = VXT_BBD_NONE;
    VornChip::TearDown();
  }
  static void command(const char* line) {
    std::string buf = line;
    cliCmdProc(&buf[0]);
  }
  static std::vector<uint8_t> trunkBytes() {
    std::vector<uint8_t> out;
    for (const HwSimSpiXfer& x : spi().log)
      if (x.chip == 0xFF && !x.read) out.push_back(x.out[0]);
    return out;
  }
};

}  // namespace

TEST_F(VornCliFile, UpdateBbdTakesOnlyAWholeImageWithinBounds) {
  std::vector<uint8_t> good = fwKitVxtBbdSet(11);
  std::string why;
  ASSERT_EQ(1, vxtBbdCheck(good.data(), good.size(), &why)) << why;
  command("UPDATEBBD");
  EXPECT_TRUE(cliHas("File not found. update /mnt/nand0/GW/vxt_bbd file!"));
  EXPECT_EQ(VXT_BBD_NONE, vxtBbdInUse);

  testWriteFile(sb_.path("/mnt/nand0/GW/vxt_bbd"), std::string(good.begin(), good.end()));
  command("updatebbd");
  EXPECT_TRUE(cliHas("BBD Read End. Size:" + std::to_string(good.size()) + ". Input SLOT START CMD!"));
  ASSERT_EQ(VXT_BBD_FILE, vxtBbdInUse);

  // Too large, a last block reaching past the end, empty: the image stays.
  std::vector<uint8_t> big = good;
  big.resize(11000, 0);
  // The block after the watermark made to reach far past the end.
  std::vector<uint8_t> past = good;
  ASSERT_EQ(0x10, past.at(BBD_WATERMARK_LEN));
  past.at(BBD_WATERMARK_LEN + 5) = 0x01;
  struct {
    std::vector<uint8_t> file;
    const char* reply;
  } cases[] = {{big, "BBD file over 10240 bytes. Previous image kept."},
               {past, "BBD image refused. Previous image kept."},
               {{}, "BBD image refused. Previous image kept."}};
  for (const auto& c : cases) {
    testWriteFile(sb_.path("/mnt/nand0/GW/vxt_bbd"), std::string(c.file.begin(), c.file.end()));
    cliLines.clear();
    command("UPDATEBBD");
    EXPECT_EQ(std::vector<std::string>{c.reply}, cliLines) << c.file.size();
    std::vector<uint8_t> inUse;
    EXPECT_EQ(1, vxtBbdLoadInUse(&inUse));
    EXPECT_EQ(good, inUse) << c.file.size();
  }
}

TEST_F(VornCliFile, TrkCoefSetWritesTheFileOnlyWhenWholeAndWellFormed) {
  slotRec[0].cardType = CARD_TYPE_4TRK;
  command("TRK COEFSET 0 1");
  EXPECT_TRUE(cliHas("File not found. update /mnt/nand1/GW/trk_coef file!"));

  spi().log.clear();
  cliLines.clear();
  testWriteFile(sb_.path("/mnt/nand1/GW/trk_coef"), coefText("(88"));
  command("TRK COEFSET 0 1");
  EXPECT_TRUE(cliHas("TRK Coef file refused: marker \"(88\" missing")) << testing::PrintToString(cliLines);
  EXPECT_FALSE(cliHas("Trk Coeff Set start"));
  EXPECT_TRUE(trunkBytes().empty());

  std::string text = coefText();
  testWriteFile(sb_.path("/mnt/nand1/GW/trk_coef"), text);
  cliLines.clear();
  command("TRK COEFSET 0 1");
  ASSERT_TRUE(cliHas("Trk Coef Set Complete!")) << testing::PrintToString(cliLines);
  EXPECT_TRUE(cliHas("TRK Coef Read End. Size:" + std::to_string(text.size())));
  uint8_t want[TRK_COEF_SET_SIZE];
  memcpy(want, trkCoefSetOf(TRK_SET_BRING_UP), sizeof want);
  std::string why;
  ASSERT_EQ(1, cliTrkCoefParse(text.data(), text.size(), want, &why)) << why;
  // Each entry of the set, the file's values in it, now in channel 1.
  for (size_t e = 0; e < TRK_COEF_ENTRIES && want[e * 18 + 1] != 0; ++e) {
    const uint8_t* entry = want + e * TRK_COEF_ENTRY_SIZE;
    if (entry[0] == 0x54) continue;  // its read-back carries line status
    EXPECT_EQ(std::vector<uint8_t>(entry + 3, entry + 3 + entry[1]), hwSimTrkReg(1, entry[0])) << e;
  }
  EXPECT_EQ(0x30, want[57]);  // "(88" value 0 at its offset

  // Not a trunk port: nothing read, nothing sent.
  spi().log.clear();
  cliLines.clear();
  command("TRK COEFSET 0 4");
  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 4 Input error."}, cliLines);
  EXPECT_TRUE(trunkBytes().empty());
}

TEST(VornCliTrkCoefParse, RefusesAMissingMarkerOrABadValueAndKeepsTheSet) {
  std::string good = coefText();
  std::string lower = good, shortTail = good, notHex = good;
  lower[lower.find("(84") + 13] = 'a';
  notHex[notHex.find("(96") + 16] = 'G';
  shortTail.resize(shortTail.find("(50") + 14);  // the last value cut in half
  struct {
    std::string text;
    int ok;
    const char* why;
  } cases[] = {
      {good, 1, ""},
      {coefText("(80"), 0, "marker \"(80\" missing"},
      {coefText("(50"), 0, "marker \"(50\" missing"},
      {lower, 0, "value 0 of \"(84\" is not two hexadecimal digits"},
      {notHex, 0, "value 1 of \"(96\" is not two hexadecimal digits"},
      {shortTail, 0, "value 0 of \"(50\" is not two hexadecimal digits"},
      {"", 0, "marker \"(80\" missing"},
  };
  for (const auto& c : cases) {
    uint8_t set[TRK_COEF_SET_SIZE];
    memset(set, 0xEE, sizeof set);
    std::string why;
    EXPECT_EQ(c.ok, cliTrkCoefParse(c.text.data(), c.text.size(), set, &why)) << c.why;
    if (!c.ok) {
      EXPECT_EQ(c.why, why);
      EXPECT_EQ(std::vector<uint8_t>(sizeof set, 0xEE), std::vector<uint8_t>(set, set + sizeof set)) << c.why;
      continue;
    }
    // First and last value of each field at its offset; the bytes between stay.
    EXPECT_EQ(0x00, set[3]);
    EXPECT_EQ(0x01, set[4]);
    EXPECT_EQ(0x10, set[21]);
    EXPECT_EQ(0x2E, set[39 + 14]);
    EXPECT_EQ(0x3B, set[57 + 11]);
    EXPECT_EQ(0x4D, set[75 + 13]);
    EXPECT_EQ(0x5D, set[93 + 13]);
    EXPECT_EQ(0x61, set[112]);
    EXPECT_EQ(0x70, set[147]);
    EXPECT_EQ(0xEE, set[0]);
    EXPECT_EQ(0xEE, set[148]);
  }
}
