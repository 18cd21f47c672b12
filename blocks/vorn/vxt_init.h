// Bring-up of the VXT chips of a 20- or 40-port line card: reset, boot
// handshake, firmware download, BBD coefficients and the set-up of every
// channel, chip after chip, in steps.  The images come from checked files,
// again before each chip; one that is refused fails the bring-up before
// that chip is touched, and the line names the chips already up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_deadline.h"  // a step's results

constexpr const char* VXT_FW_FILE = "vxt_firmware.bin";
constexpr size_t VXT_FW_SIZE = 81364;
constexpr uint32_t VXT_SLOT_REG = 0x11C00819;
constexpr uint32_t VXT_RESET_REG = 0x11C00815;  // + chip

struct VxtSlotParams {
  uint8_t slot, cardType, pcmLaw, slotPcmParam;
  uint32_t hookOnMs, hookOffMs, flashMinMs, flashMaxMs;
};

// One step of the card's bring-up, a few hundred milliseconds at most at
// any SPI rate, so the block's loop runs between steps.  start begins the
// card over from the slot register and chip 0, whatever a bring-up in
// progress had done.  1 the card is up, 2 it failed, VORN_INIT_MORE the
// bring-up goes on at the next step.  A card type without chips succeeds
// at once.
int vxtSlotInitStep(const VxtSlotParams& p, bool start);
int vxtFwDownload(int chip, const uint8_t* image, size_t len);
int vxtFwVersionRead(int chip);
int vxtPcmInit(int chip, uint8_t cardType, uint8_t firstTs);
// Its parts: PCM_CFG, then one channel (-1 when the channel is absent and
// nothing was sent).
int vxtPcmCfg(int chip);
int vxtPcmChanInit(int chip, uint8_t cardType, uint8_t firstTs, int chan);
int vxtLineInit(int chip, uint8_t cardType, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                uint32_t flashMaxMs);
int vxtSigInit(int chip, uint8_t cardType);
int vxtErrEventEnable(int chip, uint8_t cardType);
// The set-ups of one channel (0 for an absent one), as the bring-up runs them.
int vxtLineChanInit(int chip, int chan, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                    uint32_t flashMaxMs);
int vxtSigChanInit(int chip, int chan);
int vxtErrEventChanEnable(int chip, int chan);
// The catalogue's commands as built, for every channel of the chip's row.
void vxtBuildCommandSets(int chip, uint8_t cardType, uint8_t pcmLaw);
