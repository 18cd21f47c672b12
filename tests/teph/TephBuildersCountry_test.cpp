// The call-progress country sets at the fake API server.
#include <string>
#include <vector>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_country.h"

namespace {

using namespace dsptest;

// Checks how a country code becomes a tone set and how the sets are loaded. The code is looked up
// in a table whose row gives the slot, and one supervisor command carries the slot and the tone
// words to the DSP. Loading repeats that command for a fixed list of slots and may add the chosen
// country. An unknown code is not an error: it takes the row for KOREA.
class BuildCountry : public Builders {
 protected:
  // The first parameter word is the slot, so this gives the order in which the sets were sent.
  std::vector<uint16_t> slots(const std::vector<DspCmdMsg>& recs) {
    std::vector<uint16_t> out;
    for (const DspCmdMsg& r : recs) out.push_back(r.ausParam[1]);
    return out;
  }
};

TEST_F(BuildCountry, RowLookupKeepsTheTableAsWritten) {
  struct Case {
    uint16_t code;
    const char* name;
    uint16_t slot;
  } cases[] = {{2, "U.S.A", 0},   {8, "AUSTRALIA", 2}, {7, "SPAIN", 7}, {1, "KOREA", 11},
               {99, "KOREA", 11}, {0xFFFF, "KOREA", 11}, {10, "CHINA", 8}, {5, "GERMANY", 13}};
  // The slot is not the code: code 2 has slot 0 and code 5 has slot 13. Codes 99 and 0xFFFF have
  // no row of their own and still get a usable pointer.
  for (const Case& c : cases) {
    const CpCountry* row = cpCountryFind(c.code);
    EXPECT_EQ(std::string(c.name), row->name) << c.code;
    EXPECT_EQ(c.slot, row->cpIndex) << c.code;
  }
}

TEST_F(BuildCountry, UnknownCodeSendsTheLastRowsSet) {
  EXPECT_EQ(0, mm_cp_set_country_code_params(99));
  DspCmdMsg r = one();
  EXPECT_EQ(0xFFFF, r.chnId);
  EXPECT_EQ(112, r.length);
  EXPECT_EQ(12, r.index);
  EXPECT_EQ(6, r.cmdCls);
  EXPECT_EQ(0, r.cmdType);
  EXPECT_EQ(0x041C, r.usFCode);
  EXPECT_EQ(1u, r.waitAck);
  const std::vector<uint16_t> words = {11,     4000,   4000,   0,      0,      900,    1200,   1900,   2200,
                                       450,    600,    450,    600,    150,    250,    1400,   1700,   0x09A0,
                                       0xECC1, 0x09A0, 0,      0xC774, 0x759F, 0x0736, 0x0E6C, 0x0736, 0,
                                       0xCD4F, 0x6713, 0,      0,      0,      0,      0,      0,      0x00FA,
                                       0x012C, 0x0200, 0,      0x4000};
  for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(words[k], r.ausParam[1 + k]) << "word " << k + 1;
  // Length 112 means 8 + 2 * 52 bytes, so 52 words. The list above covers 40 of them, and the
  // remaining 12 must be sent as zeros.
  for (int k = 41; k <= 52; ++k) EXPECT_EQ(0, r.ausParam[k]) << "word " << k;
  EXPECT_TRUE(log_.mentions("[DSP_API] Country Name : KOREA"));
  // No channel's stage is touched.
  EXPECT_EQ(0, dspStageGet(0));
}

TEST_F(BuildCountry, LoadSendsThePresetsThenAUserDefinedCountry) {
  // Slot 2 is sent twice, in third and in fifth place, and slot 4 is not sent.
  const std::vector<uint16_t> presets = {0, 1, 2, 3, 2, 5, 6};
  mm_cp_load_country_tones(7);
  auto recs = taken();
  std::vector<uint16_t> want = presets;
  want.push_back(7);
  EXPECT_EQ(want, slots(recs));
  // Stops the test before the eighth record is read if it did not come.
  ASSERT_EQ(8u, recs.size());
  EXPECT_EQ(300, recs[7].ausParam[2]);
  EXPECT_TRUE(log_.mentions("[DSPctrl] Set to CP tone of User Definition Country : SPAIN"));
  // Code 2 has slot 0, which is already among the presets, and no eighth record is sent.
  mm_cp_load_country_tones(2);
  EXPECT_EQ(presets, slots(taken()));
}

TEST_F(BuildCountry, FailedSetIsLoggedAndLoadGoesOn) {
  fake_.failFCode(0x041C, 5);
  EXPECT_EQ(-1, mm_cp_set_country_code_params(3));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API] mm_cp_set_country_code_params()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=0)"));
  // Drops the record of the failed call above, so the count below belongs to the load alone: seven
  // presets and SPAIN, although all of them fail.
  taken();
  mm_cp_load_country_tones(7);
  EXPECT_EQ(8u, taken().size());
}

}  // namespace
