#include "dual_ec_profile.h"

#include "cfg_para.h"
#include "ulog/ULog.h"

static_assert(DUAL_EC_WORDS == QEV_DUAL_EC_WORDS, "the profile is the parameter snapshot's dual-EC row");

namespace {

DualEcProfile rowOf(uint8_t setting) {
  DualEcProfile p;
  qevDualEcRow(setting, p.w);
  return p;
}

}  // namespace

const DualEcProfile DUAL_EC_PROFILE_TABLE[DUAL_EC_ROWS] = {rowOf(0), rowOf(1), rowOf(2), rowOf(3)};

// The pair lives in the configuration's parameter snapshot, so a download
// and these calls never leave a set beside another set's profile.
void qevDspParaTakeOver(const QevDspPara& para) {
  if (para.dualFilterEc >= DUAL_EC_ROWS)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] Dual Filter EC(%d) unknown, profile disabled", int(para.dualFilterEc));
  QevParaSet set;
  qevParaGet(&set);
  set.para = para;
  qevDualEcRow(para.dualFilterEc, set.dualEc);
  qevParaPut(set);
}

void qevDualEcProfileSet(const DualEcProfile& profile) {
  QevParaSet set;
  qevParaGet(&set);
  for (int i = 0; i < DUAL_EC_WORDS; ++i) set.dualEc[i] = profile.w[i];
  qevParaPut(set);
}

void qevDspParaSnapshot(QevDspPara* para, DualEcProfile* profile) {
  QevParaSet set;
  qevParaGet(&set);
  if (para != nullptr) *para = set.para;
  if (profile != nullptr)
    for (int i = 0; i < DUAL_EC_WORDS; ++i) profile->w[i] = set.dualEc[i];
}
