// TULQ_PARAM's country reaches the drivers of every card type: the line
// chips' coefficient set of the 20/40-port and the 4-port card, and the
// trunk coefficient table, not only the stored country code.
#include "VornBoard.h"
#include "vorn/dxt_bbd.h"
#include "vorn/trk.h"
#include "vorn/vxt_bbd.h"

using namespace vorntest;

namespace {

struct TulqCountryCase {
  uint8_t countryByte;
  uint16_t code;
  const char* setName;  // as the selection logs it
  int vxtSet, dxtSet, trkTable;
};

const TulqCountryCase TULQ_COUNTRY_CASES[] = {
    {1, 82, "KOR/USA", VXT_BBD_KOR_USA, DXT_BBD_KOR_USA, TRK_COEF_KOR_USA},
    {8, 61, "AUS", VXT_BBD_AUS, DXT_BBD_AUS, TRK_COEF_AUS},
    {9, 27, "SOUTH AFRICA", VXT_BBD_SOUTH_AFRICA, DXT_BBD_SOUTH_AFRICA, TRK_COEF_OTHER},
    {3, 44, "COMPLEX", VXT_BBD_COMPLEX, DXT_BBD_COMPLEX, TRK_COEF_OTHER},
    {2, 1, "KOR/USA", VXT_BBD_KOR_USA, DXT_BBD_KOR_USA, TRK_COEF_KOR_USA},
};

class VornTulqCountry : public VornBoard {
 protected:
  void TearDown() override {
    slotRec[0] = SlotRec{};
    trkCoefInUse = TRK_COEF_NONE;
    VornBoard::TearDown();
  }
  static void tulqParamFor(uint8_t countryByte) {
    std::vector<uint8_t> m = cardMsg(CARD_RX_TULQ_PARAM, 0, 0, 60);
    m[15] = countryByte;
    cb_rqVORNMsg(m.data(), uint16_t(m.size()));
  }
};

}  // namespace

TEST_F(VornTulqCountry, EveryCardTypeGetsTheCountrysSetAndTheTrunkTable) {
  const uint8_t cardTypes[] = {CARD_TYPE_40SLI, CARD_TYPE_20SLI, CARD_TYPE_4SLI, CARD_TYPE_4TRK};
  for (uint8_t type : cardTypes) {
    slotRec[0].cardType = type;
    // Each case starts from a set other than its own, so a selection that
    // did not happen shows.
    for (const TulqCountryCase& c : TULQ_COUNTRY_CASES) {
      SCOPED_TRACE("card type " + std::to_string(type) + ", country " + std::to_string(c.code));
      vxtBbdInUse = VXT_BBD_NONE;
      dxtBbdInUse = DXT_BBD_NONE;
      trkCoefInUse = TRK_COEF_NONE;
      log_.clear();
      tulqParamFor(c.countryByte);
      EXPECT_EQ(c.code, tulqParam.countryCode);
      EXPECT_EQ(c.trkTable, trkCoefInUse);
      if (type == CARD_TYPE_4SLI) {
        EXPECT_EQ(c.dxtSet, dxtBbdInUse);
        EXPECT_TRUE(log_.hasLineEndingWith(std::string("4FXS BBD was set to ") + c.setName));
      } else {
        EXPECT_EQ(DXT_BBD_NONE, dxtBbdInUse);  // no 4-port card to set
        EXPECT_FALSE(log_.mentions(" 4FXS BBD was set to"));
      }
      // The 20/40-port set is the dispatch layer's and follows the country
      // whatever the slot holds.
      EXPECT_EQ(c.vxtSet, vxtBbdInUse);
      EXPECT_TRUE(log_.hasLineEndingWith(std::string("40FXS BBD was set to ") + c.setName));
    }
  }
}
