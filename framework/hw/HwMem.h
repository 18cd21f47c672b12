// Byte access to the board's physical register space, by window.
//
// A process opens the register space once (hwMemOpen) and maps the windows
// it needs (hwWinMap); each access is then one volatile byte load or store
// through the mapping, with no system call.  Back ends:
//
//   - on a board (KVR_ROOT unset): /dev/mem, opened read-write with
//     synchronous writes and kept open for the life of the process;
//   - under KVR_ROOT: the sandbox file /sim/board.mem, which holds the
//     register space from HW_SIM_MEM_BASE on and is mapped shared, so every
//     process of a simulated unit and its tests see the same bytes.  The
//     unit's layout creates the file; a missing or short file is a failed
//     mapping, never created here;
//   - in memory (hwMemUseMemory): one anonymous space of the same layout for
//     tests that run a block's code in their own process.
//
// With a sandbox back end the simulated board's register model is installed
// (HwSimBoard.h): the few registers whose access has behaviour on the board
// go to it instead of to the bytes.
#pragma once

#include <cstdint>

// The simulated register space: the time-slot switch window up to the end
// of the board control window.
constexpr uint32_t HW_SIM_MEM_BASE = 0x11800000;
constexpr uint32_t HW_SIM_MEM_SIZE = 0x480000;

struct HwWin {
  volatile uint8_t* base;  // null while unmapped
  uint32_t phys;
  uint32_t size;
  bool modelled;  // accesses go to the register model first
};

// Registers whose accesses have behaviour: an access to an address within
// lo..hi is offered to the model first.  read: 1 with *value when the model
// answers; write: 1 when the model took the byte (it is not stored).
struct HwRegModel {
  uint32_t lo;
  uint32_t hi;
  int (*read)(void* user, uint32_t phys, uint8_t* value);
  int (*write)(void* user, uint32_t phys, uint8_t value);
  void* user;
};

// Opens the back end once per process; 1, or 0 with the reason in
// genErrText.  A later call after a success does nothing.
int hwMemOpen();
// Maps size bytes of the register space at phys into *win; 1, or 0 with the
// reason in genErrText (win stays unmapped).  phys must be page-aligned.
// modelled: the window's accesses go to the register model first, as the
// line-card block's do; the supervisor's watchdog page maps without it, so
// its bytes at 0x11C00004.. stay plain bytes of the shared file.
int hwWinMap(HwWin* win, uint32_t phys, uint32_t size, bool modelled = true);

// Tests: the in-memory back end from now on (filled with 0xFF, as an
// unused bus reads), or the choice by KVR_ROOT again.  Mappings made before
// stay as they are.
void hwMemUseMemory();
void hwMemUseDefault();
// Whether the board is the simulated one (KVR_ROOT set or the in-memory
// space chosen): its register model and its i2c model answer.
bool hwSimActive();
// Whether that simulated board is the in-memory space of a test.
bool hwMemInMemory();

// The process's register model; null removes it.  The model is copied.
void hwMemSetModel(const HwRegModel* model);
extern HwRegModel hwMemModel;  // lo > hi: none

inline volatile uint8_t* hwWinByte(const HwWin& w, uint32_t phys) {
  if (w.base == nullptr || phys < w.phys || phys - w.phys >= w.size) return nullptr;
  return w.base + (phys - w.phys);
}

// The byte at phys, or 0xFF outside the window or while it is unmapped.
inline uint8_t hwWinRead(const HwWin& w, uint32_t phys) {
  volatile uint8_t* p = hwWinByte(w, phys);
  if (p == nullptr) return 0xFF;
  uint8_t v = 0;
  if (w.modelled && phys >= hwMemModel.lo && phys <= hwMemModel.hi && hwMemModel.read(hwMemModel.user, phys, &v))
    return v;
  return *p;
}

// Stores the byte; dropped outside the window or while it is unmapped.
inline void hwWinWrite(const HwWin& w, uint32_t phys, uint8_t value) {
  volatile uint8_t* p = hwWinByte(w, phys);
  if (p == nullptr) return;
  if (w.modelled && phys >= hwMemModel.lo && phys <= hwMemModel.hi && hwMemModel.write(hwMemModel.user, phys, value))
    return;
  *p = value;
}
