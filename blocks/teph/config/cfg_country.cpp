#include "cfg_country.h"

#include <mutex>
#include <vector>

#include "ulog/ULog.h"

namespace {

constexpr uint16_t CP_END_KEY = 0xFFFF;

// Rows are handed out by pointer, so a loaded table stays until the
// process ends (never destroyed, not even by the clean-up exit); a new load
// keeps the older ones alive rather than leave a reader holding freed rows.
std::mutex userTableLock;
std::vector<std::vector<CpCountry>>& userTables = *new std::vector<std::vector<CpCountry>>;
const CpCountry* userTable = nullptr;

}  // namespace

const CpCountry* qevCountryRow(uint16_t key) {
  const CpCountry* table;
  {
    std::lock_guard<std::mutex> lock(userTableLock);
    table = userTable;
  }
  if (table == nullptr) return cpCountryFind(key);
  const CpCountry* row = table;
  while (row->natCode != CP_END_KEY && row->natCode != key) ++row;
  return row;
}

int qevCountryUserTableLoad(const CpCountry* rows, int maxRows) {
  std::lock_guard<std::mutex> lock(userTableLock);
  if (rows == nullptr) {
    userTable = nullptr;
    return 1;
  }
  int n = 0;
  while (n < maxRows && rows[n].natCode != CP_END_KEY) ++n;
  if (n == maxRows) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] user country table of %d rows has no end row: refused", maxRows);
    return 0;
  }
  userTables.emplace_back(rows, rows + n + 1);
  userTable = userTables.back().data();
  return 1;
}
