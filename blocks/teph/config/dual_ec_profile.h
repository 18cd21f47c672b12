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

// Hand tuning of the profile beside the current parameter set (a later
// apply of a parameter set puts its own row back).  Each writes the words
// its name gives from its arguments in order.
void dualEcSetW0W1(int32_t w0, int32_t w1);
void dualEcSetW2W3W22(int32_t w2, int32_t w3, int32_t w22);
void dualEcSetW4W5(int32_t w4, int32_t w5);
void dualEcSetW6W7(int32_t w6, int32_t w7);
void dualEcSetW8NegW9(int32_t w8, int32_t negW9);  // word 9 = -negW9
void dualEcSetW10(int32_t w10);                     // word 11 = w10 / 5
void dualEcSetW12(int32_t w12);                     // word 13 = w12 / 5
void dualEcSetW14(int32_t w14);
void dualEcSetW15(int32_t w15);
void dualEcSetW17W16(int32_t w17, int32_t w16);
void dualEcSetW18(int32_t w18);
void dualEcSetNegW19(int32_t negW19);  // word 19 = -negW19
void dualEcSetW20(int32_t w20);
void dualEcSetW21(int32_t w21);
// Rows 1, 2 and 3 of the profile table into the profile.
void dualEcLoad8Trk();
void dualEcLoad8Trk2();
void dualEcLoadDtrk();
