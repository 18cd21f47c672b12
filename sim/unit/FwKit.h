// Test images of the line-card chips: no vendor image enters the
// repository, so the sample unit and the tests write stand-ins of the exact
// sizes the drivers expect, from a seeded pattern, together with the
// manifest the driver checks them against.  The BBD container builder also
// writes malformed containers (truncated, a length past the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FwKitBlock {
  uint16_t tag;
  uint16_t version;
  std::vector<uint8_t> data;
  int64_t lengthField = -1;  // written instead of the data's length when >= 0
};

// size bytes of a pattern that depends only on seed.
std::vector<uint8_t> fwKitPattern(size_t size, uint32_t seed);
// A watermark block (20 bytes) of a chip family id.
FwKitBlock fwKitWatermark(uint32_t id);
// The blocks in order, padded with zero bytes up to size (0: no padding);
// longer contents are cut at size (a truncated container).
std::vector<uint8_t> fwKitBbd(const std::vector<FwKitBlock>& blocks, size_t size = 0);
// A VXT coefficient set as the drivers expect it (400 bytes): watermark
// "Vxt!", blocks 0x1001 (264 bytes), 0x1003 (20), 0x1005 (24), 0x1200
// (a RING_CADENCE command) and 0x1006 (12).
std::vector<uint8_t> fwKitVxtBbdSet(uint32_t seed);
std::string fwKitSha256Hex(const std::vector<uint8_t>& data);

// Writes the image into dir (created when missing) and its line into
// dir/MANIFEST (a line of the same name is replaced).  1, or 0 with *why.
int fwKitInstall(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data,
                 std::string* why);
// The VXT firmware (81,364 bytes) and the four VXT coefficient sets.
int fwKitInstallVxt(const std::string& dir, std::string* why);

// A trunk coefficient table (243 sets of 216 bytes): in every set the
// eleven coefficient commands with the data lengths of the SLAC model
// (hw/HwSimTrk.h) and a pattern of seed and set, then the end entry.
std::vector<uint8_t> fwKitTrkCoefTable(uint32_t seed);
// The three trunk coefficient tables (countries 1/82, 61, other).
int fwKitInstallTrk(const std::string& dir, std::string* why);
// A DXT coefficient set (402 bytes): watermark "DXT!", blocks 0x1001 (258
// bytes), 0x1002 (2), 0x1003 (18), 0x1005 (version 3, 24), two 0x1200 raw
// commands (12 each) and the end block.
std::vector<uint8_t> fwKitDxtBbdSet(uint32_t seed);
// A DXT table image (3,980 bytes): records of types 0, 1 and 2 in turn,
// ended by a count of 0 inside the file.
std::vector<uint8_t> fwKitDxtTable(uint32_t seed);
// The DXT firmware images A (2,288 bytes) and B (33,776), the table image
// and the four DXT coefficient sets.
int fwKitInstallDxt(const std::string& dir, std::string* why);

constexpr const char* FW_KIT_VXT_FW = "vxt_firmware.bin";
extern const char* const fwKitTrkCoefNames[3];
constexpr uint32_t FW_KIT_TRK_SEED = 40;  // + table: 0 for 1/82, 1 for 61, 2 other
constexpr size_t FW_KIT_VXT_FW_SIZE = 81364;
extern const char* const fwKitVxtBbdNames[4];
constexpr const char* FW_KIT_DXT_FW_A = "dxt_firmware_a.bin";
constexpr const char* FW_KIT_DXT_FW_B = "dxt_firmware_b.bin";
constexpr const char* FW_KIT_DXT_TABLE = "dxt_table.bin";
extern const char* const fwKitDxtBbdNames[4];
