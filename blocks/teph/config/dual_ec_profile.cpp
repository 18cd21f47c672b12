/*
 * Keeps the echo-canceller profile in step with the parameter set by making each change an edit
 * callback run under the snapshot's writer lock. Taking over a set replaces the parameters and
 * their profile row in one edit, while the tuning calls pack word indexes and values and change
 * just those words of the profile in place. Readers take both halves from one snapshot copy.
 */
#include "dual_ec_profile.h"

#include <cstdint>

#include "cfg_para.h"
#include "ulog/ULog.h"

// Two headers define this count separately, and the copy loops and row buffers here need them
// equal.
static_assert(DUAL_EC_WORDS == QEV_DUAL_EC_WORDS, "the profile is the parameter snapshot's dual-EC row");

namespace {

DualEcProfile rowOf(uint8_t setting) {
  DualEcProfile p;
  qevDualEcRow(setting, p.w);
  return p;
}

}  // namespace

// Filled by calls during static initialisation, so another file's static initialisers must not
// rely on it.
const DualEcProfile DUAL_EC_PROFILE_TABLE[DUAL_EC_ROWS] = {rowOf(0), rowOf(1), rowOf(2), rowOf(3)};

// The pair lives in the configuration's parameter snapshot, so a download
// and these calls never leave a set beside another set's profile.
void qevDspParaTakeOver(const QevDspPara& para) {
  // This only logs: the row lookup falls back to row 0 by itself, and the set keeps the unknown
  // value.
  if (para.dualFilterEc >= DUAL_EC_ROWS)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] Dual Filter EC(%d) unknown, profile disabled", int(para.dualFilterEc));
  // The lambda captures nothing, as the edit takes a plain function pointer; para travels through
  // user and is only read, despite the cast.
  qevParaEdit(
      [](QevParaSet* set, void* user) {
        set->para = *static_cast<const QevDspPara*>(user);
        qevDualEcRow(set->para.dualFilterEc, set->dualEc);
      },
      const_cast<QevDspPara*>(&para));
}

void qevDualEcProfileSet(const DualEcProfile& profile) {
  qevDualEcEdit(
      [](int32_t* words, void* user) {
        const DualEcProfile* p = static_cast<const DualEcProfile*>(user);
        for (int i = 0; i < DUAL_EC_WORDS; ++i) words[i] = p->w[i];
      },
      const_cast<DualEcProfile*>(&profile));
}

// One copy serves both outputs; two separate reads could fall on either side of an apply.
void qevDspParaSnapshot(QevDspPara* para, DualEcProfile* profile) {
  QevParaSet set;
  qevParaGet(&set);
  if (para != nullptr) *para = set.para;
  if (profile != nullptr)
    for (int i = 0; i < DUAL_EC_WORDS; ++i) profile->w[i] = set.dualEc[i];
}

namespace {

// Up to three word changes; entries from n on are ignored.
struct WordSet {
  int n;
  int index[3];
  int32_t value[3];
};

void applyWords(int32_t* words, void* user) {
  const WordSet* set = static_cast<const WordSet*>(user);
  for (int i = 0; i < set->n; ++i) words[set->index[i]] = set->value[i];
}

void setWords(WordSet set) {
  qevDualEcEdit(applyWords, &set);
}

// Negating INT32_MIN has no value; it saturates.
int32_t negated(int32_t v) {
  return v == INT32_MIN ? INT32_MAX : -v;
}

// Replaces the whole profile, earlier hand tuning included, but leaves the set's Dual Filter EC
// value alone.
void loadRow(int row) {
  qevDualEcEdit([](int32_t* words, void* user) { qevDualEcRow(uint8_t(*static_cast<int*>(user)), words); }, &row);
}

}  // namespace

void dualEcSetW0W1(int32_t w0, int32_t w1) { setWords({2, {0, 1}, {w0, w1}}); }
void dualEcSetW2W3W22(int32_t w2, int32_t w3, int32_t w22) { setWords({3, {2, 3, 22}, {w2, w3, w22}}); }
void dualEcSetW4W5(int32_t w4, int32_t w5) { setWords({2, {4, 5}, {w4, w5}}); }
void dualEcSetW6W7(int32_t w6, int32_t w7) { setWords({2, {6, 7}, {w6, w7}}); }
void dualEcSetW8NegW9(int32_t w8, int32_t negW9) { setWords({2, {8, 9}, {w8, negated(negW9)}}); }
// The division truncates toward zero: 12 puts 2 in word 11, and -12 puts -2.
void dualEcSetW10(int32_t w10) { setWords({2, {10, 11}, {w10, w10 / 5}}); }
void dualEcSetW12(int32_t w12) { setWords({2, {12, 13}, {w12, w12 / 5}}); }
void dualEcSetW14(int32_t w14) { setWords({1, {14}, {w14}}); }
void dualEcSetW15(int32_t w15) { setWords({1, {15}, {w15}}); }
// The index list follows the argument order, word 17 first.
void dualEcSetW17W16(int32_t w17, int32_t w16) { setWords({2, {17, 16}, {w17, w16}}); }
void dualEcSetW18(int32_t w18) { setWords({1, {18}, {w18}}); }
void dualEcSetNegW19(int32_t negW19) { setWords({1, {19}, {negated(negW19)}}); }
void dualEcSetW20(int32_t w20) { setWords({1, {20}, {w20}}); }
void dualEcSetW21(int32_t w21) { setWords({1, {21}, {w21}}); }

void dualEcLoad8Trk() { loadRow(1); }
void dualEcLoad8Trk2() { loadRow(2); }
void dualEcLoadDtrk() { loadRow(3); }
