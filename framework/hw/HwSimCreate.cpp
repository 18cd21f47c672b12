// The register space file of a simulated unit, as its layout creates it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gen/GenFileMode.h"
#include "hw/HwMem.h"
#include "hw/HwSimPriv.h"

namespace {

struct HwSimInitReg {
  const char* key;  // in [BOARD]
  uint32_t reg;
  long fallback;
};

// Registers a board shows at power-on.  Everything else reads 0.
const HwSimInitReg HW_SIM_INIT_REGS[] = {
    {"PCB_VER", 0x11C00800, 1},     {"PLD_VER", 0x11C00801, 1},    {"RESET_CAUSE", 0x11C00802, 0},
    {"STATUS", 0x11C00804, 0x0C},   {"BOARD_TYPE", 0x11C00810, 5}, {"CARD_ID", 0x11C00811, 0},
    {"RESET_LINE", 0x11C00815, 0xFF}, {"POWER_CUT", 0x11C00840, 0xFF},
};

}  // namespace

int hwSimBoardCreate(const std::string& iniPath, const std::string& memPath, std::string* why) {
  int fd = genOpen(memPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = memPath + ": " + strerror(errno);
    return 0;
  }
  bool ok = ftruncate(fd, off_t(HW_SIM_MEM_SIZE)) == 0;
  for (const HwSimInitReg& r : HW_SIM_INIT_REGS) {
    uint8_t v = uint8_t(hwSimIniNumber(iniPath, "BOARD", r.key, r.fallback));
    ok = ok && pwrite(fd, &v, 1, off_t(r.reg - HW_SIM_MEM_BASE)) == 1;
  }
  if (!ok) *why = memPath + ": " + strerror(errno);
  close(fd);
  return ok ? 1 : 0;
}
