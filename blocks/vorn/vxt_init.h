// Bring-up of the VXT chips of a 20- or 40-port line card: reset, boot
// handshake, firmware download, BBD coefficients and the set-up of every
// channel, chip after chip.  The images come from checked files; one that
// is refused fails the bring-up before the chip is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_deadline.h"  // a step's results

constexpr const char* VXT_FW_FILE = "vxt_firmware.bin";
constexpr size_t VXT_FW_SIZE = 81364;
constexpr uint32_t VXT_SLOT_REG = 0x11C00819;
constexpr uint32_t VXT_RESET_REG = 0x11C00815;  // + chip

// One step of the card's bring-up: chip 0 starts the card, each later call
// takes the next chip.  1 the card is up, 2 it failed, VORN_INIT_NEXT_CHIP
// the chip is up and the next one waits.  A chip past the card's last one
// (none on a card without chips) ends the card with its success line.
int vxtSlotInitChip(uint8_t slot, uint8_t cardType, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs,
                    uint32_t hookOffMs, uint32_t flashMinMs, uint32_t flashMaxMs, int chip);
// The whole card in one call: 1 on success, 2 on failure.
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
