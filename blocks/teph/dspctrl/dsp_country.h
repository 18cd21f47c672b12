// Device settings the DSP commands read but nobody in the block sets at run
// time: the DSP's country value for the unit's country code, and the
// non-tone detection thresholds the non-tone energy command sends.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t DSP_COUNTRY_NONE = 0xffff;

// The DSP country value of the first table row for this country code (its
// low 8 bits), DSP_COUNTRY_NONE when none has it.
uint16_t get_country_code(uint32_t code);

// The thresholds in the units the DSP takes: tenths of dB below 0 dBm0, ms,
// tenths of dB.  Initially 320, 80 and 180.
extern std::atomic<int32_t> energy_min_level;
extern std::atomic<int32_t> tone_measurement_period;
extern std::atomic<int32_t> tone_detection_min_snr;

// Stores the thresholds given in dB, ms and dB; a value outside its range
// (22-42, 20-200, 10-20) stores that threshold's fallback (320, 30, 180).
void set_ntdetection(int32_t energy, int32_t period, int32_t snr);
void set_ntdetection_usage();

// The first two parameter words of the non-tone energy command: the
// energy with bit 15 set when detection is disabled, then the SNR in the
// low byte and the period in the high byte.
void dspNtEnergyParams(int enable, uint16_t* p1, uint16_t* p2);
