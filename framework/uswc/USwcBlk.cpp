/*
 * Builds the block table from the BLOCK_INFO section, turning each line into one record with its
 * ID, name text and ports. The new table is filled apart and published in swcBlkTable and
 * swcBlkCount only once every line has been accepted, so one bad line leaves no table at all.
 * swcCurSysID must be set beforehand because it goes into each entity id.
 */
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcText.h"

SwcBlkInfo* swcBlkTable = nullptr;
int32_t swcBlkCount = 0;

namespace {

// A port written as a number (1 to 65535) or a service name, "tcp" first.
int swcPortOf(const char* blkName, const char* word, uint16_t* port) {
  // The first character decides: a word starting with a digit is never looked up as a service.
  if (isdigit(static_cast<unsigned char>(word[0]))) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success.
    errno = 0;
    long value = strtol(word, &end, 10);
    if (errno != 0 || !swcNumberEnds(end) || value < 1 || value > 65535) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK_INFO %s port(%s) is not a port number 1..65535", blkName, word);
      return 0;
    }
    *port = static_cast<uint16_t>(value);
    return 1;
  }
  const struct servent* service = getservbyname(word, "tcp");
  if (service == nullptr) service = getservbyname(word, "udp");
  if (service == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s is not defined in /etc/service", word);
    return 0;
  }
  *port = ntohs(static_cast<uint16_t>(service->s_port));
  return 1;
}

int swcFillBlock(const SwcIniItem& item, int32_t index, SwcBlkInfo* blk) {
  if (item.valueCount < 2) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Service/Port is not Defined");
    return 0;
  }
  if (!swcCopyText(blk->blkName, item.key, "BLOCK_INFO name") ||
      !swcCopyText(blk->nameText, item.values[1], "BLOCK_INFO name text"))
    return 0;
  // The block ID fills bits 8-23 of the entity id.
  std::string field = std::string("BLOCK_INFO ") + blk->blkName + " ID";
  blk->blkID = uSwcHexField(item.values[0], field.c_str());
  // A text such as 80000000 converts to a negative int, hence the test below zero.
  if (blk->blkID < 0 || blk->blkID > 0xFFFF) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK_INFO %s ID(%s) is not a hex number of 16 bits", blk->blkName,
         item.values[0]);
    return 0;
  }
  // The low byte stays 0 for the instance: system 1 with block 0x1A gives 0x01001A00.
  blk->entityID = (static_cast<uint32_t>(swcCurSysID) << 24) | (static_cast<uint32_t>(blk->blkID) << 8);
  int32_t ports = item.valueCount - 2;
  if (ports > SWC_MAX_PORT) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK_INFO %s has %d ports, at most %d", blk->blkName, ports, SWC_MAX_PORT);
    return 0;
  }
  for (int32_t p = 0; p < ports; ++p)
    if (!swcPortOf(blk->blkName, item.values[2 + p], &blk->ports[p])) return 0;
  blk->portCount = ports;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[SWC] %dth blkName(%s) ID(%x)", index, blk->blkName, blk->blkID);
  return 1;
}

}  // namespace

int GetBlkInfo_from_INI() {
  // Pointers into the old table end here, even if the read then fails.
  uSwcFreeBlkTable();
  int32_t count = 0;
  SwcIniItem* items = IN_GetSection("BLOCK_INFO", &count);
  if (items == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Init read error: sec(%s)", "BLOCK_INFO");
    return 0;
  }
  // The parentheses zero the records, so unused ports read 0 and sysName starts empty.
  SwcBlkInfo* table = new (std::nothrow) SwcBlkInfo[count]();
  int ok = table != nullptr;
  if (!ok) ULOG(ULOG_CRIT, ULOG_CAT_APP, "mem alloc() fail");
  for (int32_t i = 0; ok && i < count; ++i) ok = swcFillBlock(items[i], i, &table[i]);
  uSwcFreeSection(items, count);
  if (!ok) {
    delete[] table;
    return 0;
  }
  swcBlkTable = table;
  swcBlkCount = count;
  return 1;
}

int uSwcFreeBlkTable() {
  delete[] swcBlkTable;
  swcBlkTable = nullptr;
  swcBlkCount = 0;
  // It may point into the table just deleted.
  swcLastBlk = nullptr;
  return 0;
}
