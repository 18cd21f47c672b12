// BBD (block-based download) coefficient images of the VXT chips: the
// container walk, the per-tag handlers, the download into one chip, the
// choice of the built-in set by country code with its gain tables, and the
// check an image file must pass before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t BBD_TAG_WATERMARK = 0x000A;
constexpr uint32_t BBD_WATERMARK_LEN = 20;
constexpr uint32_t BBD_HEADER_LEN = 8;
constexpr uint32_t BBD_ID_VXT = 0x56787421;  // "Vxt!"
constexpr size_t VXT_BBD_SET_SIZE = 400;
constexpr int VXT_BBD_BLOCKS_PER_TAG = 10;

enum VxtBbdSet { VXT_BBD_NONE = -1, VXT_BBD_KOR_USA = 0, VXT_BBD_AUS, VXT_BBD_SOUTH_AFRICA, VXT_BBD_COMPLEX,
                 VXT_BBD_FILE };

// The image files of the built-in sets.
extern const char* const vxtBbdFileNames[4];

struct BbdBlockRef {
  uint32_t id;
  uint16_t tag;
  uint16_t index;
  // Result: data null and length 0 when not found.
  uint16_t version;
  const uint8_t* data;
  uint32_t length;
};

extern int16_t vxtGainTableTx[9];
extern int16_t vxtGainTableRx[9];
extern int vxtBbdInUse;  // VxtBbdSet

void vxtSelectBbd(uint16_t countryCode);
void vxtSetCountry();
// A coefficient image loaded on request (already read from its file); 1 when
// it passes the format check and is taken.
int vxtBbdUseImage(const uint8_t* data, size_t len);
// The image the next bring-up uses: empty when none is set.  0 when the
// chosen set's file is refused (its CRIT line written).
int vxtBbdLoadInUse(std::vector<uint8_t>* image);

// Walks the container: 1, or 0 with the reason when a block header or its
// data reaches past the image or a block is shorter than its handler reads.
int vxtBbdCheck(const uint8_t* data, size_t len, std::string* why);
// Finds the ref's block; 0, or VXT_ERR_BBD_BOUNDS for a block past the end.
int vxtBbdFindBlock(const uint8_t* image, size_t len, BbdBlockRef* ref);
// The download: the line SLIC presence read, then every block the image
// holds for the VXT chips applied to every present channel of the chip.
int vxtBbdDownload(int chip, uint8_t cardType, const uint8_t* image, size_t len);
// Its parts, which a stepped bring-up runs one block and channel at a time:
// the presence read (0 or its error), and the blocks in the order they are
// applied (each tag in turn, at most VXT_BBD_BLOCKS_PER_TAG of one tag).
int vxtBbdSlstRead(int chip);
int vxtBbdBlocks(const uint8_t* image, size_t len, std::vector<BbdBlockRef>* blocks);
int vxtBbdBlockDispatch(int chip, int chan, uint16_t tag, const uint8_t* data, uint32_t len);
