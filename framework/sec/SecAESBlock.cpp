// Key schedules and single blocks of the framework's own AES.
#include <cstring>

#include "sec/SecAES.h"
#include "sec/SecAESTab.h"
#include "ulog/ULog.h"

namespace {

// The table core takes its round count unchecked, and that count decides how many round keys it
// reads, so the functions that receive a finished schedule test it here first. At 14 rounds the
// core uses 4 * 15 = 60 words, the whole of roundKey.
bool roundsValid(int32_t rounds) { return rounds == 10 || rounds == 12 || rounds == 14; }

}  // namespace

int secAESetKey(const unsigned char* key, SecAESKey* schedule, int keyType) {
  if (key == nullptr || schedule == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secAESetKey invalid input null");
    return 0;
  }
  if (keyType != SEC_AES_KEY_128 && keyType != SEC_AES_KEY_192 && keyType != SEC_AES_KEY_256) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secAESetKey invalid Key Length");
    return 0;
  }
  // Key types 0, 1 and 2 become 4, 6 and 8 key words; type 2 gives nk = 8, hence 14 rounds.
  int nk = 4 + 2 * keyType;
  schedule->rounds = secAESTabRounds(nk);
  secAESTabExpandKey(key, nk, schedule->roundKey);
  return 1;
}

int secAESInvertKey(SecAESKey* schedule) {
  // A round count that secAESetKey cannot make would reach past the record.
  if (schedule == nullptr || !roundsValid(schedule->rounds)) return 0;
  // A second call on the same record passes the check too, but applies InvMixColumns again and
  // does not bring the encryption schedule back.
  secAESTabInvertKey(schedule->roundKey, schedule->rounds);
  return 1;
}

int secAESEncryptBlock(const unsigned char* in, SecAESKey schedule, unsigned char* out) {
  if (in == nullptr || out == nullptr || !roundsValid(schedule.rounds)) return 0;
  secAESTabEncrypt(schedule.roundKey, schedule.rounds, in, out);
  return 1;
}

int secAESDecryptBlock(const unsigned char* in, SecAESKey schedule, unsigned char* out) {
  if (in == nullptr || out == nullptr || !roundsValid(schedule.rounds)) return 0;
  secAESTabDecrypt(schedule.roundKey, schedule.rounds, in, out);
  return 1;
}
