#include "dsp_country.h"

#include "ulog/ULog.h"

namespace {

struct DspCountryRow {
  uint16_t dspValue;
  uint16_t sysCode;
  char name[20];
};

// Ended by a row whose DSP value is DSP_COUNTRY_NONE.  Two rows share
// system code 8 and two code 2: the first one wins.
const DspCountryRow DSP_COUNTRIES[] = {
    {0, 2, "U.S.A"},       {1, 3, "U.K"},     {2, 8, "AUSTRALIA"},      {3, 4, "ITALY"},  {4, 8, "NEW ZEALAND"},
    {5, 9, "SOUTH AFRICA"}, {6, 6, "RUSSIA"}, {7, 0, "NONE_7"},         {8, 10, "CHINA"}, {11, 1, "KOREA"},
    {12, 2, "U.S.A"},      {13, 5, "GERMANY"}, {7, 7, "SPAIN"},         {DSP_COUNTRY_NONE, 0, ""},
};

}  // namespace

uint16_t get_country_code(uint32_t code) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] vp_init() : success to enter get_country_code()");
  uint16_t sys = uint16_t(code & 0xff);
  for (const DspCountryRow* row = DSP_COUNTRIES; row->dspValue != DSP_COUNTRY_NONE; ++row)
    if (row->sysCode == sys) return row->dspValue;
  return DSP_COUNTRY_NONE;
}
