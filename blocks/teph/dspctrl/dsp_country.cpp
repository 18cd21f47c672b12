#include "dsp_country.h"

#include "ulog/ULog.h"

std::atomic<int32_t> energy_min_level{320};
std::atomic<int32_t> tone_measurement_period{80};
std::atomic<int32_t> tone_detection_min_snr{180};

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

int32_t inRangeOr(int32_t v, int32_t lo, int32_t hi, int32_t scale, int32_t fallback) {
  return v >= lo && v <= hi ? v * scale : fallback;
}

}  // namespace

uint16_t get_country_code(uint32_t code) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] vp_init() : success to enter get_country_code()");
  uint16_t sys = uint16_t(code & 0xff);
  for (const DspCountryRow* row = DSP_COUNTRIES; row->dspValue != DSP_COUNTRY_NONE; ++row)
    if (row->sysCode == sys) return row->dspValue;
  return DSP_COUNTRY_NONE;
}

void set_ntdetection(int32_t energy, int32_t period, int32_t snr) {
  energy_min_level = inRangeOr(energy, 22, 42, 10, 320);
  tone_measurement_period = inRangeOr(period, 20, 200, 1, 30);
  tone_detection_min_snr = inRangeOr(snr, 10, 20, 10, 180);
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       "%s : energy_min_level ( - %d dBm0) :  tone_measurement_period ( %d ms) : tone_detection_min_snr (%d dB) ",
       "set_ntdetection", int(energy_min_level.load() / 10), int(tone_measurement_period.load()),
       int(tone_detection_min_snr.load() / 10));
}

void set_ntdetection_usage() {
  ULOG(ULOG_INFO, ULOG_CAT_APP,
       "e.g : set_ntdetection(energy_min_level < 22 ~ 42>,  tone_measurement_period <20 ~ 200ms >, "
       "tone_detection_min_snr <10 ~20 >");
}

void dspNtEnergyParams(int enable, uint16_t* p1, uint16_t* p2) {
  *p1 = uint16_t(energy_min_level.load() | (enable == 0 ? 0x8000 : 0));
  *p2 = uint16_t((tone_detection_min_snr.load() & 0xff) | ((tone_measurement_period.load() & 0xff) << 8));
}
