/*
 * Sets the service LED's blink through two sysfs files, each mapped by genBoardPath and then
 * opened, written and closed on its own.
 */
#include "svcled.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

constexpr const char* SVC_LED_DELAY_ON = "/sys/class/leds/svc/delay_on";
constexpr const char* SVC_LED_DELAY_OFF = "/sys/class/leds/svc/delay_off";

// A sysfs attribute is written, never created: a missing file means the
// board has no such LED.
int tephSvcLedWrite(const char* boardPath, uint32_t value) {
  char path[PATH_MAX];
  if (genBoardPath(boardPath, path, sizeof path) == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[svcLed] %s: path too long", boardPath);
    return 0;
  }
  // The largest value, 4294967295, takes 12 bytes with the line feed and the closing zero.
  char text[16];
  int len = snprintf(text, sizeof text, "%u\n", value);
  int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[svcLed] %s: %s", boardPath, strerror(errno));
    return 0;
  }
  ssize_t done = write(fd, text, size_t(len));
  // Saved first, because close may change errno before the log line uses it.
  int err = errno;
  close(fd);
  if (done != len) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[svcLed] %s: %s", boardPath, done < 0 ? strerror(err) : "short write");
    return 0;
  }
  return 1;
}

}  // namespace

int tephSvcLedBlink(uint32_t onMs, uint32_t offMs) {
  // Both files are tried before the results are combined, so a failure on the first does not skip
  // the second.
  int on = tephSvcLedWrite(SVC_LED_DELAY_ON, onMs);
  int off = tephSvcLedWrite(SVC_LED_DELAY_OFF, offMs);
  return on && off;
}
