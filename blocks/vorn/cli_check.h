// The argument checks the port and fake-message commands of the debug
// command line share.  Each prints its refusal and gives false, so a
// command can stop at the first one that fails.
#pragma once

#include <cstdint>

#include "cli_cmd.h"

// The token at i, or "" past the line's end (a missing number counts 0).
const char* cliTok(const CliTokens& tokens, uint32_t i);
// Slot, port, DSP channel and tone tokens keep their low 8 bits.
uint8_t cliTokByte(const CliTokens& tokens, uint32_t i);

// The board's one slot: "SLOT No Error." otherwise.
bool cliSlotCheck(uint8_t slot);
// A line card in the slot and the port below its port count; else
// "Slot %d Port %d Input error.".
bool cliLinePortCheck(uint8_t slot, uint8_t port);
// The trunk card in the slot and one of its ports; else the same line.
bool cliTrunkPortCheck(uint8_t slot, uint8_t port);
// Whichever card the slot holds, the port below its port count.
bool cliCardPortCheck(uint8_t slot, uint8_t port);
// DSP channel 0-63 (the ones the time-slot switch reaches) and tone 0-11; else "Slot %d Port %d Input error.".
bool cliDspCheck(uint8_t slot, uint8_t port, uint8_t dsp);
bool cliToneCheck(uint8_t slot, uint8_t port, uint8_t tone);
// The port count of the slot's card, trunk or line; 0 for another slot.
uint16_t cliSlotPorts(uint8_t slot);
