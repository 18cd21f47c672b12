#include "dual_ec_profile.h"

#include <mutex>

#include "ulog/ULog.h"

namespace {

std::mutex pairLock;
DualEcProfile currentProfile;

// Words 10 to 21 are the same in every enabled row.
#define DUAL_EC_COMMON 400, 80, 1600, 320, 184, 16384, 1463, 1463, 1843, -32767, 819, 400, 0, 0

}  // namespace

const DualEcProfile DUAL_EC_PROFILE_TABLE[DUAL_EC_ROWS] = {
    {{0}},
    {{0, 0, 0, 1, 32767, 16384, 0, 32767, 14636, -26028, DUAL_EC_COMMON}},
    {{0, 0, 0, 1, 13520, 23190, 0, 32767, 11626, -26028, DUAL_EC_COMMON}},
    {{0, 0, 0, 1, 8500, 26028, 0, 32767, 11626, -26028, DUAL_EC_COMMON}},
};

void qevDspParaTakeOver(const QevDspPara& para) {
  int row = para.dualFilterEc;
  if (row >= DUAL_EC_ROWS) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] Dual Filter EC(%d) unknown, profile disabled", row);
    row = 0;
  }
  std::lock_guard<std::mutex> hold(pairLock);
  qevDspPara = para;
  currentProfile = DUAL_EC_PROFILE_TABLE[row];
}

void qevDualEcProfileSet(const DualEcProfile& profile) {
  std::lock_guard<std::mutex> hold(pairLock);
  currentProfile = profile;
}

void qevDspParaSnapshot(QevDspPara* para, DualEcProfile* profile) {
  std::lock_guard<std::mutex> hold(pairLock);
  if (para != nullptr) *para = qevDspPara;
  if (profile != nullptr) *profile = currentProfile;
}
