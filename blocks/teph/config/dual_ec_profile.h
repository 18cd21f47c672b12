// The dual-filter echo-canceller profile: the row of the built-in profile
// table that the parameter set's Dual Filter EC chooses, kept beside the
// parameter set.  The configuration thread takes a downloaded set over with
// its profile in one step, and a reader that needs both to agree (several
// commands from one set) takes one snapshot of the pair; both go under the
// same lock.
#pragma once

#include <cstdint>

#include "dsp_para.h"

constexpr int DUAL_EC_WORDS = 24;
constexpr int DUAL_EC_ROWS = 4;  // 0 disable, 1 8TRK, 2 8TRK2, 3 DTRK

struct DualEcProfile {
  int32_t w[DUAL_EC_WORDS];
};

extern const DualEcProfile DUAL_EC_PROFILE_TABLE[DUAL_EC_ROWS];

// Installs para as the whole parameter set (the caller carries the own
// addresses over) with the profile row its Dual Filter EC names (a value
// outside the table gives the all-zero row, logged).
void qevDspParaTakeOver(const QevDspPara& para);
// Installs a profile of its own beside the current parameter set.
void qevDualEcProfileSet(const DualEcProfile& profile);
// The parameter set and the profile as one consistent pair; either pointer
// may be null.
void qevDspParaSnapshot(QevDspPara* para, DualEcProfile* profile);
