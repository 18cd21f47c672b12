/*
 * Builds chip images in memory from seeded pseudo-random bytes and installs them beside a MANIFEST
 * of name, size and SHA-256. The same seed gives the same bytes, so an image can be rebuilt for
 * comparison. The kit installers pass each image to fwKitInstall, which writes the image first and
 * its manifest line second. They stop at the first failure, and what was written before it stays.
 */
#include "FwKit.h"

#include "gen/GenFileMode.h"
#include "hw/HwSimTrk.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

const char* const fwKitVxtBbdNames[4] = {"vxt_bbd_kor_usa.bbd", "vxt_bbd_aus.bbd", "vxt_bbd_south_africa.bbd",
                                         "vxt_bbd_complex.bbd"};

const char* const fwKitTrkCoefNames[3] = {"trk_coef_kor_usa.bin", "trk_coef_aus.bin", "trk_coef_other.bin"};
const char* const fwKitDxtBbdNames[4] = {"dxt_bbd_kor_usa.bbd", "dxt_bbd_aus.bbd", "dxt_bbd_south_africa.bbd",
                                         "dxt_bbd_complex.bbd"};

namespace {

constexpr uint8_t TRK_KIT_CMDS[11] = {0x50, 0x54, 0x60, 0x80, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x96, 0xC8};
// Eleven 18-byte entries fill 198 of a set's 216 bytes; fwKitTrkCoefTable leaves the last 18 zero
// as the end entry.
constexpr size_t TRK_KIT_ENTRY = 18, TRK_KIT_SET = 216, TRK_KIT_SETS = 243;

// High byte first, whatever the host's byte order; bits above 16 are dropped, which put32 relies
// on for its low half.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x >> 16);
  put16(v, x);
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 avoids an empty name
// before a leading slash.
bool makeDirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// A 32-bit xorshift generator. The added constant keeps seed 0 from starting at zero, a state it
// would never leave.
std::vector<uint8_t> fwKitPattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x >> 11);
  }
  return out;
}

FwKitBlock fwKitWatermark(uint32_t id) {
  FwKitBlock b{0x000A, 1, {}, 12};
  put32(b.data, 0x21626264);
  put32(b.data, id);
  put32(b.data, 0);
  return b;
}

std::vector<uint8_t> fwKitBbd(const std::vector<FwKitBlock>& blocks, size_t size) {
  std::vector<uint8_t> out;
  for (const FwKitBlock& b : blocks) {
    put16(out, b.tag);
    put16(out, b.version);
    // A lengthField of 0 counts as given; only a negative one selects the real size. The data that
    // follow are the same either way.
    put32(out, b.lengthField >= 0 ? uint32_t(b.lengthField) : uint32_t(b.data.size()));
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  if (size != 0) out.resize(size, 0);
  return out;
}

std::vector<uint8_t> fwKitVxtBbdSet(uint32_t seed) {
  FwKitBlock cadence{0x1200, 1, {}};
  put32(cadence.data, 0x01000608);  // RING_CADENCE, 8 payload bytes
  put32(cadence.data, 0x00000000);
  put32(cadence.data, 0x00002828 + (seed & 0xFF));
  // With their 8-byte headers the blocks take 20 + 272 + 28 + 32 + 20 + 20 = 392 bytes, so 8 zero
  // bytes pad the set to 400.
  return fwKitBbd({fwKitWatermark(0x56787421),
                   {0x1001, 1, fwKitPattern(264, seed)},
                   {0x1003, 1, fwKitPattern(20, seed + 1)},
                   {0x1005, 1, fwKitPattern(24, seed + 2)},
                   cadence,
                   {0x1006, 1, fwKitPattern(12, seed + 3)}},
                  400);
}

std::string fwKitSha256Hex(const std::vector<uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

namespace {

// Whatever the caller's mask: the images are the unit's user's alone to
// write, and never written through a symbolic link someone put in their place.
bool fwKitWrite(const std::string& path, const std::string& text) {
  int fd = genOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = text.empty() || write(fd, text.data(), text.size()) == ssize_t(text.size());
  return (close(fd) == 0) && ok;
}

}  // namespace

int fwKitInstall(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data,
                 std::string* why) {
  if (!makeDirs(dir)) {
    *why = dir + ": " + strerror(errno);
    return 0;
  }
  if (!fwKitWrite(dir + "/" + name, std::string(data.begin(), data.end()))) {
    *why = dir + "/" + name + ": write failed";
    return 0;
  }
  // The old manifest must be read before fwKitWrite truncates it; a missing one reads as empty.
  // Comparing the name with its trailing space keeps an entry "x2" when "x" is replaced.
  std::string manifest = dir + "/MANIFEST", kept;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size() + 1, name + " ") != 0) kept += line + "\n";
  if (!fwKitWrite(manifest, kept + name + " " + std::to_string(data.size()) + " " + fwKitSha256Hex(data) + "\n")) {
    *why = manifest + ": write failed";
    return 0;
  }
  return 1;
}

int fwKitInstallVxt(const std::string& dir, std::string* why) {
  if (!fwKitInstall(dir, FW_KIT_VXT_FW, fwKitPattern(FW_KIT_VXT_FW_SIZE, 1), why)) return 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (!fwKitInstall(dir, fwKitVxtBbdNames[i], fwKitVxtBbdSet(10 + i), why)) return 0;
  return 1;
}

std::vector<uint8_t> fwKitTrkCoefTable(uint32_t seed) {
  std::vector<uint8_t> out(TRK_KIT_SET * TRK_KIT_SETS, 0);
  for (size_t set = 0; set < TRK_KIT_SETS; ++set) {
    // The factor 1000 exceeds the 243 sets, so tables never share a set's seed: table seed 40 uses
    // 40000 to 40242, and 41 starts at 41000.
    std::vector<uint8_t> data = fwKitPattern(11 * 15, seed * 1000 + uint32_t(set));
    for (size_t e = 0; e < 11; ++e) {
      uint8_t* entry = out.data() + set * TRK_KIT_SET + e * TRK_KIT_ENTRY;
      entry[0] = TRK_KIT_CMDS[e];
      entry[1] = uint8_t(hwSimTrkCmdLen(TRK_KIT_CMDS[e]));
      // The status command's high bits read back as line status.
      uint8_t mask = TRK_KIT_CMDS[e] == 0x54 ? 0x1F : 0xFF;
      // Byte 2 stays zero and the data start at byte 3, so a command's length may be at most 15 to
      // fit the 18-byte entry.
      for (size_t i = 0; i < entry[1]; ++i) entry[3 + i] = uint8_t(data[e * 15 + i] & mask);
    }
  }
  return out;
}

int fwKitInstallTrk(const std::string& dir, std::string* why) {
  for (uint32_t i = 0; i < 3; ++i)
    if (!fwKitInstall(dir, fwKitTrkCoefNames[i], fwKitTrkCoefTable(FW_KIT_TRK_SEED + i), why)) return 0;
  return 1;
}

std::vector<uint8_t> fwKitDxtBbdSet(uint32_t seed) {
  std::vector<FwKitBlock> blocks = {fwKitWatermark(0x44585421),
                                    {0x1001, 1, fwKitPattern(258, seed)},
                                    {0x1002, 1, fwKitPattern(2, seed + 1)},
                                    {0x1003, 1, fwKitPattern(18, seed + 2)},
                                    {0x1005, 3, fwKitPattern(24, seed + 3)}};
  for (uint32_t i = 0; i < 2; ++i) {
    // The two commands begin 06 00 63 08 and 06 00 64 08; the final 8 must match the payload size
    // below.
    FwKitBlock raw{0x1200, 1, {0x06, 0x00, uint8_t(0x60 | (3 + i)), 8}};  // module 3, 8 payload bytes
    std::vector<uint8_t> payload = fwKitPattern(8, seed + 4 + i);
    raw.data.insert(raw.data.end(), payload.begin(), payload.end());
    blocks.push_back(raw);
  }
  blocks.push_back({0x0000, 1, {}});
  return fwKitBbd(blocks);
}

std::vector<uint8_t> fwKitDxtTable(uint32_t seed) {
  constexpr size_t SIZE = 3980;
  static const size_t ENTRY[3] = {3, 2, 0};
  std::vector<uint8_t> out = fwKitPattern(2, seed);
  std::vector<uint8_t> data = fwKitPattern(SIZE, seed + 1);
  uint32_t addr = 0x0100;
  for (uint32_t i = 0;; ++i) {
    uint8_t type = uint8_t(i % 3);
    // The count runs from 1 to 40 and is never 0, since a 0 would end the table early.
    uint8_t count = uint8_t(1 + (data[i % SIZE] % 40));
    size_t need = 4 + count * ENTRY[type];
    // The extra byte keeps room for the ending 0: a type 0 record with count 10 needs 4 + 30
    // bytes, so it is added only while the table holds at most 3945.
    if (out.size() + need + 1 > SIZE) break;
    out.insert(out.end(), {count, type, uint8_t(addr >> 8), uint8_t(addr)});
    out.insert(out.end(), data.begin() + long(out.size()), data.begin() + long(out.size() + count * ENTRY[type]));
    addr += count;
  }
  out.resize(SIZE, 0);  // the count 0 that ends it, then padding
  return out;
}

int fwKitInstallDxt(const std::string& dir, std::string* why) {
  if (!fwKitInstall(dir, FW_KIT_DXT_FW_A, fwKitPattern(2288, 2), why)) return 0;
  if (!fwKitInstall(dir, FW_KIT_DXT_FW_B, fwKitPattern(33776, 3), why)) return 0;
  if (!fwKitInstall(dir, FW_KIT_DXT_TABLE, fwKitDxtTable(4), why)) return 0;
  // Each set uses six consecutive seeds from 20 + i; neighbouring sets overlap in seeds, but the
  // same block never gets the same seed twice.
  for (uint32_t i = 0; i < 4; ++i)
    if (!fwKitInstall(dir, fwKitDxtBbdNames[i], fwKitDxtBbdSet(20 + i), why)) return 0;
  return 1;
}
