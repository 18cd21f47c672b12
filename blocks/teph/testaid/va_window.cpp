/*
 * Gives byte access to three mapped register windows by physical address, and parses command
 * tokens into 32-bit numbers. qevVaMemOpen fills the shared vaWindows table; reads and writes then
 * search it for the window that holds the address. An address that no window claims reads as 0xFF,
 * and a write to it is dropped.
 */
#include "va_window.h"

#include <cerrno>
#include <cstdlib>

#include "cli/cli_main.h"
#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "ulog/ULog.h"

namespace {

HwWin vaWindows[3];

int parse(const char* token, int base, uint32_t* value) {
  // strtoull accepts a leading sign and would wrap "-1" to a huge value, so signed tokens are
  // turned away first.
  if (token == nullptr || *token == '\0' || *token == '-' || *token == '+') return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(token, &end, base);
  // The end test refuses trailing text, so "12x" fails instead of giving 12. 0x100000000 fits 64
  // bits without ERANGE, hence the separate 32-bit limit.
  if (end == token || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
  *value = uint32_t(v);
  return 1;
}

}  // namespace

int qevVaMemOpen() {
  static const char* const MAP_ERRORS[3] = {"VA Memory mmap Error(0x11800000)", "VA Memory mmap Error(0x11C00000)",
                                            "VA Memory mmap Error(0x100B0000)"};
  if (!hwMemOpen()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "VA Memory Open Error");
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[qevVaMemOpen] %s", genErrText);
    return 0;
  }
  int mapped = 0;
  for (int i = 0; i < 3; ++i) {
    // A window that already has a base counts as mapped, so a repeated call only retries those
    // that failed.
    if (vaWindows[i].base != nullptr || hwWinMap(&vaWindows[i], QEV_VA_BASES[i], QEV_VA_WINDOW_SIZE)) {
      ++mapped;
      continue;
    }
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s", MAP_ERRORS[i]);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[qevVaMemOpen] %s", genErrText);
  }
  if (mapped == 3) cliPrint("Physical-Logical Memory Mapping Complete.");
  return mapped;
}

void qevVaMemForget() {
  // With the bases cleared, the next qevVaMemOpen maps all three again.
  for (HwWin& w : vaWindows) w.base = nullptr;
}

uint8_t qevVaMemRead(uint32_t phys) {
  for (const HwWin& w : vaWindows)
    if (hwWinByte(w, phys) != nullptr) return hwWinRead(w, phys);
  return 0xFF;
}

void qevVaMemWrite(uint32_t phys, uint8_t value) {
  for (const HwWin& w : vaWindows)
    if (hwWinByte(w, phys) != nullptr) {
      hwWinWrite(w, phys, value);
      return;
    }
}

int qevParseDec(const char* token, uint32_t* value) { return parse(token, 10, value); }
int qevParseHex(const char* token, uint32_t* value) { return parse(token, 16, value); }
