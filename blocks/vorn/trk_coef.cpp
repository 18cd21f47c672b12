// The trunk coefficient tables: the check of a set and of a table image,
// the choice of the country's table, and the load of a set into the
// selected SLAC channel with its read-back.
#include <cstring>

#include "cli.h"
#include "fwfile.h"
#include "spi.h"
#include "trk.h"
#include "trk_priv.h"
#include "ulog/ULog.h"

// Holds one country's coefficient table in memory and writes single sets of it to the SLAC.
// trkSelectCoefTable checks a whole image before copying it, and trkCoefInUse tells whether the
// copy may be used. Gain loads go from trkCoefIndex through trkCoefSetOf to trkCoefSetLoad, while
// trkCoefSet takes a caller's set past the table. The channel must be selected before a set is
// loaded.
const char* const trkCoefFileNames[3] = {"trk_coef_kor_usa.bin", "trk_coef_aus.bin", "trk_coef_other.bin"};
uint8_t trkCoefTable[TRK_COEF_TABLE_SIZE];
int trkCoefInUse = TRK_COEF_NONE;

namespace {

// Byte 2 of an entry is skipped, so the data starts at byte 3.
constexpr size_t ENTRY_CMD = 0, ENTRY_LEN = 1, ENTRY_DATA = 3;

int tableOfCountry(uint16_t countryCode) {
  if (countryCode == 1 || countryCode == 82) return TRK_COEF_KOR_USA;
  return countryCode == 61 ? TRK_COEF_AUS : TRK_COEF_OTHER;
}

int tableCheck(const uint8_t* data, size_t len, std::string* why) { return trkCoefTableCheck(data, len, why); }

// Loads the table into the working copy; a refused file leaves none, so no
// other country's coefficients reach the line.
void loadTable(int id) {
  if (id == trkCoefInUse) return;
  std::vector<uint8_t> image;
  if (!fwImageLoad(trkCoefFileNames[id], TRK_COEF_TABLE_SIZE, tableCheck, &image)) {
    // The old bytes stay in trkCoefTable, but trkCoefSetOf now returns null for every index. The
    // next selection tries the file again, whatever its id.
    trkCoefInUse = TRK_COEF_NONE;
    return;
  }
  memcpy(trkCoefTable, image.data(), TRK_COEF_TABLE_SIZE);
  trkCoefInUse = id;
}

}  // namespace

int trkCoefSetCheck(const uint8_t* set, std::string* why) {
  for (size_t i = 0; i < TRK_COEF_ENTRIES; ++i) {
    uint8_t n = set[i * TRK_COEF_ENTRY_SIZE + ENTRY_LEN];
    // The bytes after the end entry are not looked at. A set whose first entry has length 0 passes
    // and loads nothing.
    if (n == 0) return 1;
    if (n > TRK_COEF_DATA_MAX) {
      *why = "entry " + std::to_string(i) + " carries " + std::to_string(n) + " data bytes";
      return 0;
    }
  }
  *why = "no end entry within " + std::to_string(TRK_COEF_ENTRIES) + " entries";
  return 0;
}

int trkCoefTableCheck(const uint8_t* data, size_t len, std::string* why) {
  if (data == nullptr || len != TRK_COEF_TABLE_SIZE) {
    *why = std::to_string(len) + " bytes, " + std::to_string(TRK_COEF_TABLE_SIZE) + " expected";
    return 0;
  }
  for (size_t s = 0; s < TRK_COEF_SETS; ++s) {
    if (trkCoefSetCheck(data + s * TRK_COEF_SET_SIZE, why)) continue;
    *why = "set " + std::to_string(s) + ": " + *why;
    return 0;
  }
  return 1;
}

void trkSelectCoefTable(uint16_t countryCode) { loadTable(tableOfCountry(countryCode)); }

void trkSelectDefaultTable() { loadTable(TRK_COEF_KOR_USA); }

// The remainders keep every index within 0 to 242, so too large a gain wraps instead of failing:
// (4, 10, 9) becomes 81 + 9 + 0 = 90.
int trkCoefIndex(uint8_t gainA, uint8_t gainB, uint8_t gainC) { return gainA % 3 * 81 + gainB % 9 * 9 + gainC % 9; }

const uint8_t* trkCoefSetOf(int index) {
  if (trkCoefInUse == TRK_COEF_NONE || index < 0 || size_t(index) >= TRK_COEF_SETS) return nullptr;
  // Points into the working table, so the next table load changes what it refers to. Set 202
  // starts at byte 43,632.
  return trkCoefTable + size_t(index) * TRK_COEF_SET_SIZE;
}

// Relies on a checked entry: more than 15 data bytes would run into the next entry. The whole
// entry is written first, then read back with one read command.
int trkCoefEntryLoad(uint8_t slot, const uint8_t* entry) {
  uint8_t cmd = entry[ENTRY_CMD], n = entry[ENTRY_LEN];
  const uint8_t* data = entry + ENTRY_DATA;
  Trk4SpiWrite(slot, cmd);
  for (uint8_t i = 0; i < n; ++i) Trk4SpiWrite(slot, data[i]);
  Trk4SpiWrite(slot, uint8_t(cmd + 1));
  int mismatches = 0;
  // For the status command the data itself must fit in five bits, or it can never match.
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t v = trkSpiReadByte(slot);
    // The status command's high bits report the line, not what was written.
    bool same = cmd == TRK_CMD_STATUS ? data[i] == (v & 0x1F) : data[i] == v;
    if (!same) ++mismatches;
  }
  return mismatches;
}

int trkCoefSetLoad(uint8_t slot, const uint8_t* set, const char* fn, int place) {
  int total = 0;
  for (size_t i = 0; i < TRK_COEF_ENTRIES; ++i) {
    const uint8_t* entry = set + i * TRK_COEF_ENTRY_SIZE;
    if (entry[ENTRY_LEN] == 0) break;
    // A mismatch does not stop the load; the remaining entries are still written and the total
    // counts differing bytes, not entries.
    int bad = trkCoefEntryLoad(slot, entry);
    if (bad > 0 && fn != nullptr) ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s(%d) Error.", fn, place);
    total += bad;
  }
  return total;
}

int trkCoefSet(uint8_t slot, uint8_t channel, const uint8_t* set) {
  std::string why;
  // A caller's set has not been through trkCoefTableCheck, so it is checked here before the first
  // byte reaches the chip.
  if (set == nullptr || !trkCoefSetCheck(set, &why)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[trkCoefSet] coefficient set refused: %s", set == nullptr ? "none" : why.c_str());
    cliPrint("Trk Coef Set Fail!");
    return 0;
  }
  Trk4SpiWrite(slot, TRK_CMD_DEV_CFG);
  Trk4SpiWrite(slot, TRK_DEV_CFG_VALUE);
  trkChanSelect(slot, channel);
  int bad = trkCoefSetLoad(slot, set, nullptr, 0);
  cliPrint(bad > 0 ? "Trk Coef Set Fail!" : "Trk Coef Set Complete!");
  return bad > 0 ? 0 : 1;
}
