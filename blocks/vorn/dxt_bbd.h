// BBD coefficient sets of the DXT chips: the choice of the set by country
// code with its gain-level tables, the container check, the block search,
// and the download that turns the set's blocks into chip commands for both
// channels of a chip.  The four sets are image files checked like every
// chip image; the selection names the set, the file is read at bring-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vxt_bbd.h"

constexpr uint32_t BBD_ID_DXT = 0x44585421;  // "DXT!"
constexpr uint32_t BBD_WATERMARK_MARKER = 0x21626264;
constexpr uint16_t DXT_BBD_TAG_END = 0x0000;
constexpr size_t DXT_BBD_SET_SIZE = 402;
constexpr int DXT_BBD_BLOCKS_PER_TAG = 10;

enum DxtBbdSet { DXT_BBD_NONE = -1, DXT_BBD_KOR_USA = 0, DXT_BBD_AUS, DXT_BBD_SOUTH_AFRICA, DXT_BBD_COMPLEX };

enum DxtBbdCheck {
  DXT_BBD_VALID,
  DXT_BBD_NO_SET,
  DXT_BBD_BAD_WATERMARK,
  DXT_BBD_NO_WATERMARK,
  DXT_BBD_ID_NOT_FOUND,
  DXT_BBD_ID_TWICE,
  DXT_BBD_NO_END,
  DXT_BBD_END_TWICE,
  DXT_BBD_NO_DATA,
  // A block header or its data reaching past the end of the set.
  DXT_BBD_TRUNCATED,
};

extern const char* const dxtBbdFileNames[4];
// The selected set (DxtBbdSet) and its gain-level tables (null before any
// selection).
extern int dxtBbdInUse;
extern const int16_t* dxtGainLevelTx;
extern const int16_t* dxtGainLevelRx;

void dxtSelectBbd(uint16_t countryCode);
void dxtTablesInit();
// The selected set's image: 1 with the bytes (empty when none is selected),
// 0 when its file is refused (its CRIT line written).
int dxtBbdLoadInUse(std::vector<uint8_t>* image);
// The file check of a set: 1, or 0 with the reason.
int dxtBbdFileCheck(const uint8_t* data, size_t len, std::string* why);

DxtBbdCheck dxtBbdValidate(const uint8_t* set, size_t len, uint32_t id);
// Fills ref: data null and length 0 when not found.
void dxtBbdFindBlock(const uint8_t* set, size_t len, BbdBlockRef* ref);
int dxtBbdDownload(uint8_t slot, int chip, const uint8_t* set, size_t len);
// The set's check and its blocks in the order the download applies them,
// for a stepped bring-up that applies one block to one channel at a time:
// 0, or DXT_ERR_BBD_INVALID after its log line.
int dxtBbdBlocks(uint8_t slot, int chip, const uint8_t* set, size_t len, std::vector<BbdBlockRef>* blocks);
int dxtBbdBlock(uint8_t slot, int chip, int chan, const BbdBlockRef* ref);
