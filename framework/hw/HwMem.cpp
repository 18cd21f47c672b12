/*
 * Chooses where register bytes live, opens that place once and hands out windows onto it. hwWinMap
 * opens the back end itself when needed, and the inline accessors in the header then work on the
 * mapped bytes. The chosen back end, the descriptor and the register model are process-wide state,
 * which the test switches reset.
 */
#include "hw/HwMem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "hw/HwSimBoard.h"

// With lo 1 above hi 0 no address passes the range test, so the null callbacks are not called.
HwRegModel hwMemModel = {1, 0, nullptr, nullptr, nullptr};

namespace {

enum HwBackEnd { HW_BACK_DEVMEM, HW_BACK_FILE, HW_BACK_MEMORY };

bool hwMemoryChosen = false;
bool hwOpened = false;
HwBackEnd hwBackEnd = HW_BACK_DEVMEM;
int hwFd = -1;
uint8_t* hwSpace = nullptr;  // the in-memory register space

HwBackEnd hwChooseBackEnd() {
  if (hwMemoryChosen) return HW_BACK_MEMORY;
  const char* root = getenv("KVR_ROOT");
  return root != nullptr && root[0] != '\0' ? HW_BACK_FILE : HW_BACK_DEVMEM;
}

int hwOpenMemory() {
  if (hwSpace == nullptr) {
    void* p = mmap(nullptr, HW_SIM_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      genErrSet("in-memory register space: %s", strerror(errno));
      return 0;
    }
    hwSpace = static_cast<uint8_t*>(p);
  }
  return 1;
}

int hwOpenFile(const char* boardPath, int flags, bool needSimSize) {
  std::string path = genBoardPathStr(boardPath);
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    genErrSet("%s: %s", path.c_str(), strerror(errno));
    return 0;
  }
  struct stat st;
  // A mapping that reaches past the end of a short file would fault on access, so the size is
  // checked here. /dev/mem is a device with no such size and skips the test.
  if (needSimSize && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(HW_SIM_MEM_SIZE))) {
    genErrSet("%s: not a register space of %u bytes", path.c_str(), HW_SIM_MEM_SIZE);
    close(fd);
    return 0;
  }
  hwFd = fd;
  return 1;
}

bool hwInSimSpace(uint32_t phys, uint32_t size) {
  // Written without phys + size, which could wrap at 32 bits; the first two tests keep the
  // subtractions from going below zero. For 0x11C00000 and size 0x1000, the offset 0x400000 is
  // within 0x47F000, so it fits.
  return phys >= HW_SIM_MEM_BASE && size <= HW_SIM_MEM_SIZE && phys - HW_SIM_MEM_BASE <= HW_SIM_MEM_SIZE - size;
}

}  // namespace

int hwMemOpen() {
  if (hwOpened) return 1;
  hwBackEnd = hwChooseBackEnd();
  int ok = 0;
  switch (hwBackEnd) {
    case HW_BACK_MEMORY:
      ok = hwOpenMemory();
      break;
    case HW_BACK_FILE:
      ok = hwOpenFile(HW_SIM_MEM_FILE, O_RDWR, true);
      break;
    case HW_BACK_DEVMEM:
      ok = hwOpenFile("/dev/mem", O_RDWR | O_SYNC, false);
      break;
  }
  if (!ok) return 0;
  // Set before the install, whose replay of control lines may map a window and would otherwise
  // open the back end again.
  hwOpened = true;
  if (hwBackEnd != HW_BACK_DEVMEM) hwSimBoardInstall();
  return 1;
}

int hwWinMap(HwWin* win, uint32_t phys, uint32_t size, bool modelled) {
  win->base = nullptr;
  win->phys = phys;
  win->size = size;
  win->modelled = modelled;
  if (!hwOpened && !hwMemOpen()) return 0;
  if (hwBackEnd != HW_BACK_DEVMEM && !hwInSimSpace(phys, size)) {
    genErrSet("0x%08X + 0x%X lies outside the simulated register space", phys, size);
    return 0;
  }
  if (hwBackEnd == HW_BACK_MEMORY) {
    win->base = hwSpace + (phys - HW_SIM_MEM_BASE);
    return 1;
  }
  // The file starts at HW_SIM_MEM_BASE, so 0x11C00000 is at offset 0x400000 there, while /dev/mem
  // takes the physical address itself.
  off_t offset = hwBackEnd == HW_BACK_FILE ? off_t(phys - HW_SIM_MEM_BASE) : off_t(phys);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, hwFd, offset);
  if (p == MAP_FAILED) {
    genErrSet("mmap of 0x%08X: %s", phys, strerror(errno));
    return 0;
  }
  win->base = static_cast<volatile uint8_t*>(p);
  return 1;
}

void hwMemUseMemory() {
  // Must come before the flag is set, since it clears it. An existing memory space is reused, so
  // windows mapped onto it earlier see the 0xFF fill too.
  hwMemUseDefault();
  hwMemoryChosen = true;
  if (hwOpenMemory()) memset(hwSpace, 0xFF, HW_SIM_MEM_SIZE);
}

void hwMemUseDefault() {
  if (hwFd >= 0) close(hwFd);
  hwFd = -1;
  hwOpened = false;
  hwMemoryChosen = false;
  // hwSimBoardInstall keeps its own once-only flag, so a later open installs the model again only
  // after hwSimBoardReset.
  hwMemSetModel(nullptr);
}

// Works out the choice afresh, so it can be asked before anything is opened.
bool hwSimActive() { return hwChooseBackEnd() != HW_BACK_DEVMEM; }

bool hwMemInMemory() { return hwChooseBackEnd() == HW_BACK_MEMORY; }

void hwMemSetModel(const HwRegModel* model) {
  // A model lacking either callback counts as none, because the accessors call both without a null
  // test.
  if (model == nullptr || model->read == nullptr || model->write == nullptr) {
    hwMemModel = {1, 0, nullptr, nullptr, nullptr};
    return;
  }
  hwMemModel = *model;
}
