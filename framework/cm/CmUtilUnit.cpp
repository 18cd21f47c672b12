#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cm/CmUtil.h"
#include "gen/GenBoardPath.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"

namespace {

constexpr int UNIT_LINE_SIZE = 127;  // the first line, up to 126 characters
constexpr int SHM_KEY_TEXT_SIZE = 128;

struct UnitFile {
  const char* boardPath;
  const char* openError;
  const char* readError;
};

const UnitFile ECU_FILE = {"/GW/config/ecu_info", "Error :Cannot open ECU information",
                           "Error : Cannot read ECU information"};
const UnitFile PRU_FILE = {"/GW/config/pru_info", "Error :Cannot open PRU information",
                           "Error : Cannot read PRU information"};
const UnitFile CAPACITY_FILE = {"/var/KVR/db_init_info", "Error :Cannot open capacity information",
                                "Error : Cannot read capacity information"};

// Leading blanks skipped, the digits up to the first other character; no
// digits give 0.  A number beyond 32 bits is held at the nearest bound, so
// it stays out of every range the callers accept.
int32_t unitDecimal(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// 1 with the number on the file's first line; 0 after a log line when the
// file cannot be opened or is empty.
int unitReadNumber(const UnitFile& file, int32_t* value) {
  std::string path = genBoardPathStr(file.boardPath);
  FILE* fp = fopen(path.c_str(), "r");
  if (fp == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", file.openError);
    return 0;
  }
  char line[UNIT_LINE_SIZE];
  const char* got = fgets(line, sizeof line, fp);
  fclose(fp);
  if (got == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", file.readError);
    return 0;
  }
  *value = unitDecimal(line);
  return 1;
}

// A key of up to 32 bits in hex, with or without "0x"; 1/0.
int shmKeyParse(const char* text, uint32_t* key) {
  const char* digits = text;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  if (!isxdigit(static_cast<unsigned char>(digits[0]))) return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(digits, &end, 16);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return 0;
  *key = static_cast<uint32_t>(value);
  return 1;
}

}  // namespace

int32_t cmUtilGetEcuNum() {
  int32_t ecu = 0;
  return unitReadNumber(ECU_FILE, &ecu) ? ecu : 0;
}

int32_t cmUtilGetPruNum() {
  int32_t pru = 0;
  return unitReadNumber(PRU_FILE, &pru) ? pru : 0;
}

int32_t cmUtilGetCapacity() {
  int32_t capacity = 0;
  if (!unitReadNumber(CAPACITY_FILE, &capacity)) return 0;
  if (capacity >= 1 && capacity <= CM_CAPACITY_MAX) return capacity;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Error : Invalide Capacity Information [%d]", capacity);
  return 0;
}

key_t GetShmKey(const char* shmName) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "GetShmKey()");
  // The board's own file, not the one under QK_HOME.
  std::string path = genBoardPathStr("/GW/config/SYS_INFO.ini");
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "GetShmKey() : SYS_INFO.INI File Path = %s", path.c_str());
  const char* name = shmName != nullptr ? shmName : "";
  char text[SHM_KEY_TEXT_SIZE] = "";
  if (shmName == nullptr || !uCfgGetStr(path.c_str(), "SHM_KEY", shmName, text, sizeof text, 0, " \t")) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "GetShmKey() : Read Error ShmName=%s", name);
    return 0;
  }
  uint32_t key = 0;
  if (!shmKeyParse(text, &key)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "GetShmKey() : Invalid key ShmName=%s Value=%s", name, text);
    return 0;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "GetShmKey() : %s key = 0x%08x", name, key);
  return static_cast<key_t>(key);
}
