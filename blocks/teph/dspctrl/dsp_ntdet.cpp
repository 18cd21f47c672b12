/*
 * Keeps three detection thresholds as atomics, already scaled for the DSP command, and packs them
 * into its two parameter words.
 */
#include "dsp_ntdet.h"

#include "ulog/ULog.h"

std::atomic<int32_t> energy_min_level{320};
std::atomic<int32_t> tone_measurement_period{80};
std::atomic<int32_t> tone_detection_min_snr{180};

void set_ntdetection(int energy, int period, int snr) {
  // An input out of range selects the fixed fallback, not the previous value; 30 is stored as 300.
  energy_min_level = energy >= 22 && energy <= 42 ? energy * 10 : 320;
  tone_measurement_period = period >= 20 && period <= 200 ? period : 30;
  tone_detection_min_snr = snr >= 10 && snr <= 20 ? snr * 10 : 180;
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
