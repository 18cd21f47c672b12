// Bring-up of the VXT chips of a 20- or 40-port line card: reset, boot
// handshake, firmware download, BBD coefficients and the set-up of every
// channel, chip after chip.  The images come from checked files; one that
// is refused fails the bring-up before any chip is touched.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* VXT_FW_FILE = "vxt_firmware.bin";
constexpr size_t VXT_FW_SIZE = 81364;
constexpr uint32_t VXT_SLOT_REG = 0x11C00819;
constexpr uint32_t VXT_RESET_REG = 0x11C00815;  // + chip

// The bring-up of each chip must end within this many milliseconds, so the
// block's loop goes on answering heartbeats (setting, 10 s).  A firmware
// download of full size at the slowest controller the SPI busy wait lets
// through (0.5 ms a step) takes about 1.9 s (VXT) or 1.3 s (DXT), well
// inside it.
extern uint32_t vxtBringUpMsPerChip;

// 1 on success, 2 on failure.
int vxtSlotInit(uint8_t slot, uint8_t cardType, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs,
                uint32_t hookOffMs, uint32_t flashMinMs, uint32_t flashMaxMs);
int vxtFwDownload(int chip, const uint8_t* image, size_t len);
int vxtFwVersionRead(int chip);
int vxtPcmInit(int chip, uint8_t cardType, uint8_t firstTs);
int vxtLineInit(int chip, uint8_t cardType, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                uint32_t flashMaxMs);
int vxtSigInit(int chip, uint8_t cardType);
int vxtErrEventEnable(int chip, uint8_t cardType);
// The catalogue's commands as built, for every channel of the chip's row.
void vxtBuildCommandSets(int chip, uint8_t cardType, uint8_t pcmLaw);
