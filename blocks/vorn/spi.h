// The board's SPI controller: the framed line channel of each slot (2-byte
// frame header and up to 126 data bytes out, up to 128 bytes in) and the
// byte-wide trunk channel.  Every step waits for the controller with a
// bounded poll.  The calls report 1 for a transfer the controller took, 0
// for one refused before any register access or one during which the
// controller stayed busy past the poll's bound (its trace line printed).
#pragma once

#include <cstdint>

constexpr uint32_t SPI_WIN_BASE = 0x11C00000;
// The controller's registers and buffers: reading some of them starts or
// ends a transfer, so nothing but the transfer code touches them.
constexpr uint32_t SPI_REGS_FIRST = 0x11C00000;
constexpr uint32_t SPI_REGS_LAST = 0x11C0047F;
constexpr uint32_t SPI_WIN_SIZE = 0x80000;
constexpr uint8_t SPI_FRAME_MAX = 128;  // frame header included
constexpr uint8_t SPI_READ_MAX = 128;
constexpr int SPI_BUSY_RETRIES = 50;

// Trace switch of the debug command line (SPITRACE ON / OFF).
extern uint8_t spiTrace;

// Maps the controller's window (once; later calls keep it).
void spiInit();
// Tests: forget the mapping.
void spiForget();
// How the busy poll sleeps (tests count the sleeps).
using SpiSleepFn = void (*)(uint32_t us);
extern SpiSleepFn spiSleep;

int SLI_SPI_WRITE(uint8_t slot, uint8_t chip, const uint8_t* data, uint8_t len);
int SLI_SPI_READ(uint8_t slot, uint8_t chip, const uint8_t* header, uint8_t headerLen, uint8_t* out,
                 uint8_t readLen);
int Trk4SpiWrite(uint8_t slot, uint8_t value);
// The byte received in *value (the data-in byte even after a timeout).
int Trk4SpiRead(uint8_t slot, uint8_t* value);
