// The thresholds of the DSP's non-tone (voice) detection, as the non-tone
// energy command sends them.  Kept process-wide; set only from a debug
// path, read by the command builders.
#pragma once

#include <atomic>
#include <cstdint>

// Minimum energy, in tenths of dB below 0 dBm0.
extern std::atomic<int32_t> energy_min_level;
// Measurement period in ms.
extern std::atomic<int32_t> tone_measurement_period;
// Minimum signal-to-noise ratio in tenths of dB.
extern std::atomic<int32_t> tone_detection_min_snr;

// Stores the three thresholds: energy 22..42 dB (else 32), period 20..200
// ms (else 30), SNR 10..20 dB (else 18).
void set_ntdetection(int energy, int period, int snr);
// The usage line of set_ntdetection.
void set_ntdetection_usage();

// The first two parameter words of the non-tone energy command: the
// energy with bit 15 set when detection is disabled, then the SNR in the
// low byte and the period in the high byte.
void dspNtEnergyParams(int enable, uint16_t* p1, uint16_t* p2);
