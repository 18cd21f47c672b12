// The temperature sensor and its samples.
#include <unistd.h>

#include "cm/CmBlock.h"
#include "i2c.h"
#include "init.h"
#include "maltro.h"
#include "thermal.h"
#include "ulog/ULog.h"

// Keeps the last three board temperatures in a ring and reduces them to one value. tempPoll starts
// a reading once a second through tempAttempt, and tempRetryTimer carries a failed one on; both
// work on the shared tempSamples. tempStore ends a poll, whatever its outcome, and clears the
// retry state. tempEvaluate averages the ring, or refuses it when a sample is out of range or the
// three disagree.
TempSamples tempSamples;

namespace {

constexpr uint32_t TEMP_POLL_MS = 1000;
constexpr uint8_t TEMP_TRIES = 3;
constexpr int32_t TEMP_RETRY_TICKS = 10;  // 100 ms
constexpr int32_t TEMP_MIN = -20;
constexpr int32_t TEMP_MAX = 100;
constexpr int32_t TEMP_SPREAD_MAX = 20;

void tempStore(int8_t value) {
  TempSamples& s = tempSamples;
  s.sample[s.next] = value;
  s.next = uint8_t((s.next + 1) % 3);
  // Set at the first wrap, so no average is made before three results are stored; a failed reading
  // counts as one of them.
  if (s.next == 0) s.samplesValid = 1;
  s.attempts = 0;
  s.retryPending = 0;
}

int8_t tempSimSample() {
  int32_t valid = 0, value = 0;
  if (maltroGetInt("TEMP", "SENSOR_VALID", &valid) && valid == 1 && maltroGetInt("TEMP", "SENSOR_VALUE", &value))
    return int8_t(value);
  return TEMP_FAILED;
}

// One hardware reading of the running poll; stores the sample when it is
// good or the last try failed, else arms the next try.
void tempAttempt() {
  int8_t value = 0;
  ++tempSamples.attempts;
  if (tempSensorRead(&value) == 0) {
    tempStore(value);
    return;
  }
  if (tempSamples.attempts >= TEMP_TRIES) {
    tempStore(TEMP_FAILED);
    return;
  }
  if (vornTimer == nullptr ||
      skPTmSet(vornTimer, TEMP_RETRY_TICKS, 1, nullptr, nullptr, 0, tempRetryTimer, nullptr) == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[tempPoll] retry timer cannot be armed: reading taken as failed");
    tempStore(TEMP_FAILED);
    return;
  }
  tempSamples.retryPending = 1;
}

}  // namespace

int tempSensorRead(int8_t* out) {
  usleep(10);
  if (I2cSelectMux(2) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device Select Error.");
    return -1;
  }
  usleep(10);
  if (I2cSelectTempPointer(0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device Point Select Error.");
    return -1;
  }
  usleep(10);
  // Only the low byte is kept, as a signed number: 0x28 gives 40, 0xF6 gives -10.
  int word = I2cReadWord(I2C_ADDR_TEMP, 0);
  if (word < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device Word Read Error(Temp)");
    return -1;
  }
  *out = int8_t(uint8_t(word & 0xFF));
  return 0;
}

void tempPoll(uint32_t elapsedMs) {
  TempSamples& s = tempSamples;
  s.pollMs += elapsedMs;
  if (s.pollMs < TEMP_POLL_MS) return;
  s.pollMs = 0;
  if (sensorSimActive) {
    // tempStore also clears retryPending, so a retry timer armed before the simulation began finds
    // nothing to do.
    tempStore(tempSimSample());
    return;
  }
  // A poll whose retries still run keeps its place.
  if (s.retryPending) return;
  s.attempts = 0;
  tempAttempt();
}

int32_t tempRetryTimer(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  if (!tempSamples.retryPending) return 0;
  // Cleared before the attempt, because tempAttempt sets it again when it arms the next try.
  tempSamples.retryPending = 0;
  tempAttempt();
  return 0;
}

int tempEvaluate(int32_t* out) {
  const TempSamples& s = tempSamples;
  if (!s.samplesValid) {
    *out = TEMP_DEFAULT;
    return 0;
  }
  int32_t lo = s.sample[0], hi = s.sample[0], sum = 0;
  for (int8_t v : s.sample) {
    // A stored TEMP_FAILED (-128) always fails here, so one failed reading spoils the result until
    // the third later store overwrites it.
    if (v < TEMP_MIN || v > TEMP_MAX) return -1;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  if (hi - lo > TEMP_SPREAD_MAX) return -1;
  *out = sum / 3;
  return 0;
}
