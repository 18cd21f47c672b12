// The board watchdog in the CPLD: armed once, cleared every 10 seconds from
// the event loop, so a supervisor whose loop stops lets the board reset.
//
// The page goes through the board layer (framework/hw): /dev/mem on a
// board, the unit's shared board file under a sandbox root.  It is mapped
// without the register model, so its bytes are the watchdog's own.
#pragma once

#include <cstdint>

constexpr uint32_t DOWKE_WDOG_PAGE = 0x11C00000;
constexpr uint32_t DOWKE_WDOG_PAGE_SIZE = 4096;
constexpr uint32_t DOWKE_WDOG_CTRL = DOWKE_WDOG_PAGE + 4;
constexpr uint32_t DOWKE_WDOG_TIME = DOWKE_WDOG_PAGE + 5;
constexpr uint32_t DOWKE_WDOG_CLEAR = DOWKE_WDOG_PAGE + 6;
constexpr uint8_t DOWKE_WDOG_ARM = 0xAA;
constexpr uint8_t DOWKE_WDOG_PERIOD = 100;
constexpr uint8_t DOWKE_WDOG_KICK = 0xF4;
constexpr int DOWKE_WDOG_KICK_SEC = 10;

// Maps the page and arms the watchdog: 0, or -1 (logged).  A read-back
// mismatch keeps the page mapped (the kick is still armed).
int FN_WdogInit();
// Whether the page is mapped (the kick is to be armed).
bool dowkeWdogMapped();
// The kick; returns 1 so that the cycle goes on.
int32_t cbClearWdog(uintptr_t userVal, void* msg, int32_t size);
void FN_WdogClose();
