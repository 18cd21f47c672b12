/*
 * Holds the call-progress tone table and sends rows of it to the DSP over the supervisor channel.
 * cpCountryFind turns a national code into a row, and mm_cp_set_country_code_params packs that
 * row's slot number and cadences, followed by a block of fixed words, into one command.
 * mm_cp_load_country_tones runs this for the preset codes first and then, where the row's slot
 * asks for it, for the requested country. The table is constant, so the lookup keeps no state.
 */
#include "mm_country.h"

#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

// Searched in order: a code that occurs twice selects its first row.
const CpCountry CP_COUNTRIES[] = {
    {2, 0, "U.S.A", {4000, 4000, 0, 0, 900, 1200, 2900, 3200, 450, 600, 450, 600, 4000, 4000, 0, 0}},
    {3, 1, "U.K", {4000, 4000, 0, 0, 400, 450, 1900, 2200, 330, 400, 330, 400, 4000, 4000, 0, 0}},
    {8, 2, "AUSTRALIA", {4000, 4000, 0, 0, 350, 450, 1900, 2200, 350, 390, 350, 390, 2000, 3000, 450, 600}},
    {4, 3, "ITALY", {4000, 4000, 0, 0, 360, 1200, 3900, 4300, 470, 550, 470, 550, 190, 210, 190, 210}},
    {8, 4, "NEW ZEALAND", {4000, 4000, 0, 0, 350, 450, 1900, 2200, 330, 400, 330, 400, 4000, 4000, 0, 0}},
    {9, 5, "SOUTH AFRICA", {4000, 4000, 0, 0, 350, 450, 1900, 2200, 360, 380, 360, 380, 2000, 3000, 450, 600}},
    {6, 6, "RUSSIA", {4000, 4000, 0, 0, 360, 1200, 4000, 4300, 350, 450, 350, 450, 4000, 4000, 0, 0}},
    {10, 8, "CHINA", {4000, 4000, 0, 0, 900, 1200, 3900, 4200, 300, 400, 300, 400, 4000, 4000, 0, 0}},
    {1, 11, "KOREA", {4000, 4000, 0, 0, 900, 1200, 1900, 2200, 450, 600, 450, 600, 150, 250, 1400, 1700}},
    {2, 12, "U.S.A", {4000, 4000, 0, 0, 1900, 2200, 3900, 4200, 450, 600, 450, 600, 4000, 4000, 0, 0}},
    {5, 13, "GERMANY", {4000, 4000, 0, 0, 900, 1200, 4900, 5200, 450, 520, 450, 520, 4000, 4000, 0, 0}},
    {2, 7, "U.S.A", {4000, 4000, 0, 0, 900, 1200, 2900, 3200, 450, 600, 450, 600, 4000, 4000, 0, 0}},
    {7, 7, "SPAIN", {300, 300, 0, 0, 900, 1200, 2900, 3200, 450, 600, 450, 600, 4000, 4000, 0, 0}},
    {0xFFFF, 11, "KOREA", {4000, 4000, 0, 0, 900, 1200, 1900, 2200, 450, 600, 450, 600, 150, 250, 1400, 1700}},
};
constexpr int CP_COUNTRY_ROWS = int(sizeof CP_COUNTRIES / sizeof CP_COUNTRIES[0]);

// The detector's fixed words after the cadences.
constexpr uint16_t CP_FIXED_WORDS[] = {0x09A0, 0xECC1, 0x09A0, 0x0000, 0xC774, 0x759F, 0x0736, 0x0E6C, 0x0736,
                                       0x0000, 0xCD4F, 0x6713, 0,      0,      0,      0,      0,      0,
                                       0x00FA, 0x012C, 0x0200, 0x0000, 0x4000, 0,      0,      0,      0,
                                       0,      0,      0,      0,      0,      0,      0,      0};
// Ties the array to the literal 35 in the copy loop of mm_cp_set_country_code_params; a different
// size would also change the record length given there.
static_assert(sizeof CP_FIXED_WORDS / sizeof CP_FIXED_WORDS[0] == 35, "words 18 to 52");

// The codes of the preset slots, loaded in this order.
constexpr uint16_t CP_PRESET_CODES[] = {2, 3, 8, 4, 8, 9, 6};

// Passed to dspSupSend with the command. It is not a row's cpIndex, although one row has the same
// number.
constexpr uint8_t CP_INDEX = 12;

}  // namespace

// Does not return null, so callers use the row unchecked. Code 2 gives the row with slot 0, not
// the later ones with 12 and 7; an unlisted code such as 99 gives the last row, with slot 11.
const CpCountry* cpCountryFind(uint16_t natCode) {
  for (int i = 0; i < CP_COUNTRY_ROWS; ++i)
    if (CP_COUNTRIES[i].natCode == natCode) return &CP_COUNTRIES[i];
  return &CP_COUNTRIES[CP_COUNTRY_ROWS - 1];
}

int8_t mm_cp_set_country_code_params(uint16_t natCode) {
  const CpCountry* row = cpCountryFind(natCode);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_API] Country Name : %s", row->name);
  DspCmdMsg rec;
  // The length is 8 + 2 * 52 = 112 bytes: word 1 is the slot, words 2 to 17 the 16 cadences and
  // words 18 to 52 the fixed words.
  dspSupInit(&rec, 112, 6, 0, 0x041C);
  rec.ausParam[1] = row->cpIndex;
  for (int k = 0; k < CP_CADENCES; ++k) rec.ausParam[2 + k] = row->cadence[k];
  for (int k = 0; k < 35; ++k) rec.ausParam[18 + k] = CP_FIXED_WORDS[k];
  int result = dspSupSend(&rec, CP_INDEX);
  if (result != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSP_API] mm_cp_set_country_code_params()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=%x)",
         dspOutcome(result));
    return -1;
  }
  const uint16_t* c = row->cadence;
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       " [DSP_API] mm_cp_set_country_code_params() : NAT_CODE: %d, CP_index : %d\nDial tone              : %d %d %d "
       "%d\nRingback tone      : %d %d %d %d\nBusy tone            : %d %d %d %d\nUnoptainable tone : %d %d %d %d\n",
       int(natCode), int(row->cpIndex), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11],
       c[12], c[13], c[14], c[15]);
  return 0;
}

void mm_cp_load_country_tones(uint16_t natCode) {
  for (uint16_t code : CP_PRESET_CODES) mm_cp_set_country_code_params(code);
  const CpCountry* row = cpCountryFind(natCode);
  // Code 7 finds the row with slot 7, so its set is sent after the presets. Code 2 finds slot 0,
  // which the presets have already loaded, and ends here.
  if (row->cpIndex != CP_USER_SLOT) return;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSPctrl] Set to CP tone of User Definition Country : %s", row->name);
  mm_cp_set_country_code_params(natCode);
}
