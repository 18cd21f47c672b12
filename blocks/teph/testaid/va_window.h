// Byte access to three register windows of the board by physical address,
// for an engineer's tests.  The windows go through the board hardware
// interface (hw/HwMem.h): on a board the register space, under KVR_ROOT the
// shared board file of the simulated unit.  Test builds only.
#pragma once

#include <cstdint>

constexpr uint32_t QEV_VA_WINDOW_SIZE = 0x80000;
constexpr uint32_t QEV_VA_BASES[3] = {0x11800000, 0x11C00000, 0x100B0000};

// Maps the three windows; a window that fails is logged (MAJ) and stays
// unmapped.  "Physical-Logical Memory Mapping Complete." goes to the
// debug client when all three are mapped.  The number of mapped windows.
int qevVaMemOpen();
// Tests: forget the mappings.
void qevVaMemForget();
// The byte at a physical address inside a mapped window, else 0xFF.
uint8_t qevVaMemRead(uint32_t phys);
// Stores the byte; nothing outside the mapped windows.
void qevVaMemWrite(uint32_t phys, uint8_t value);

// Command token parsers: 1 with *value for a whole decimal / hexadecimal
// (optional "0x") number of 32 bits, else 0.
int qevParseDec(const char* token, uint32_t* value);
int qevParseHex(const char* token, uint32_t* value);
