/*
 * Maps unit types to link types and translates port ids between a unit's local numbering and
 * windows of 64 ids, one window per link. cmUtilGetDestPort adds the window base for a link that
 * has one, and under LINK_ALL or LINK_NPU takes it off again. cmUtilGetDestLink finds the link
 * from the id alone. All of them depend on the one base table, whose index is the link type.
 */
#include <cstdint>

#include "cm/CmUtil.h"
#include "ulog/ULog.h"

namespace {

constexpr int32_t LINK_WINDOW_COUNT = 12;
constexpr uint16_t LINK_WINDOW_SIZE = 64;

// Window base of link types 0 - 11.
constexpr uint16_t LINK_WINDOW_BASE[LINK_WINDOW_COUNT] = {
    0x0A00,                                          // GWU
    0x0A40, 0x0A80, 0x0AC0, 0x0B00, 0x0B40, 0x0B80,  // ECU 1 - 6
    0x0900, 0x0940, 0x0980, 0x09C0,                  // PRU 1 - 4
    0x0CC0,                                          // VPU
};

// Guards the index into the base table; a negative link type is refused as well.
bool cmLinkHasWindow(int32_t linkType) { return linkType >= 0 && linkType < LINK_WINDOW_COUNT; }

// The link type whose window holds the id, or -1.
int32_t cmLinkOfPort(uint16_t port) {
  // The bases are not in ascending order, so the windows are tested one by one. They do not
  // overlap, so at most one can match: 0x0A85 lies in 0x0A80 to 0x0ABF and gives link 2.
  for (int32_t link = 0; link < LINK_WINDOW_COUNT; ++link)
    if (port >= LINK_WINDOW_BASE[link] && port < LINK_WINDOW_BASE[link] + LINK_WINDOW_SIZE) return link;
  return -1;
}

int32_t cmLinkTypeOf(int32_t unitType) {
  static const char* const FN = "cmUtilGetLinkType";
  switch (unitType) {
    case CM_UNIT_NPU:
      return LINK_NPU;
    case CM_UNIT_GWU:
      return LINK_GWU;
    case CM_UNIT_ECU: {
      int32_t ecu = cmUtilGetEcuNum();
      // Units are numbered from 1, so ECU 3 becomes LINK_ECU1 + 2. Without the range check a bad
      // number would yield some other link's type.
      if (ecu >= 1 && ecu <= CM_ECU_NUM_MAX) return LINK_ECU1 + ecu - 1;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] invalid ECU Number  : %d", FN, ecu);
      return LINK_UNKNOWN;
    }
    case CM_UNIT_PRU1:
    case CM_UNIT_PRU2: {
      int32_t pru = cmUtilGetPruNum();
      if (pru >= 1 && pru <= CM_PRU_NUM_MAX) return LINK_PRU1 + pru - 1;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] invalid PRU Number  : %d", FN, pru);
      return LINK_UNKNOWN;
    }
    case CM_UNIT_VPU:
      return LINK_VPU;
    case CM_UNIT_NPU2:
      return LINK_ALL;
    case CM_UNIT_VPU2:
      return LINK_VPU2;
    case CM_UNIT_200:
      return LINK_200;
    default:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] unknown Link Num : %d", FN, -1);
      return LINK_NPU;
  }
}

// Back to the local id under LINK_ALL or LINK_NPU.  Sets *traced when the
// caller is to write the conversion line.
uint16_t cmPortToLocal(int32_t linkType, uint16_t port, bool* traced) {
  static const char* const FN = "cmUtilGetDestPort";
  int32_t link = cmLinkOfPort(port);
  if (link >= 0) {
    *traced = true;
    // The window found decides the base, not linkType: 0x0A85 becomes local id 5.
    return static_cast<uint16_t>(port - LINK_WINDOW_BASE[link]);
  }
  *traced = false;
  // A local id under LINK_ALL is taken for one of the GWU's own ports.
  if (linkType == LINK_ALL && port <= CM_LOCAL_PORT_MAX)
    return static_cast<uint16_t>(port + LINK_WINDOW_BASE[LINK_GWU]);
  // The two refusals write their own line here, which is why traced stays false and the caller
  // adds none.
  if (linkType == LINK_ALL)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Unknown LINK_ALL Port(0x%04X)", FN, port);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Unknown LINK_NPU Port(0x%04X)", FN, port);
  return CM_PORT_INVALID;
}

}  // namespace

int32_t cmUtilGetLinkType(int32_t unitType) {
  int32_t linkType = cmLinkTypeOf(unitType);
  // cmLinkTypeOf has already logged the reason for an unknown link.
  if (linkType != LINK_UNKNOWN)
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] mySystemType: %d, LinkType: %d", "cmUtilGetLinkType", unitType, linkType);
  return linkType;
}

uint16_t cmUtilGetDestPort(int32_t linkType, uint16_t port) {
  static const char* const FN = "cmUtilGetDestPort";
  uint16_t result = CM_PORT_INVALID;
  if (cmLinkHasWindow(linkType)) {
    // A larger id would land in the next link's window and reach the wrong unit.
    if (port > CM_LOCAL_PORT_MAX) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Local Port(0x%04X) out of range for Link(%d)", FN, port, linkType);
      return CM_PORT_INVALID;
    }
    // Local id 5 for link 2 becomes 0x0A80 + 5 = 0x0A85.
    result = static_cast<uint16_t>(port + LINK_WINDOW_BASE[linkType]);
  } else if (linkType == LINK_ALL || linkType == LINK_NPU) {
    bool traced = false;
    result = cmPortToLocal(linkType, port, &traced);
    if (!traced) return result;
  } else if (linkType == LINK_UNKNOWN) {
    // This branch and the next leave result at CM_PORT_INVALID, and the trace line below shows
    // that value.
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Link type not determined, Port(0x%04X) refused", FN, port);
  } else {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Unknown Destination Link(%d)", FN, linkType);
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] myLinkType(%d), Port(0x%04X -> 0x%04X)", FN, linkType, port, result);
  return result;
}

int32_t cmUtilGetDestLink(uint16_t port) {
  static const char* const FN = "cmUtilGetDestLink";
  int32_t link = cmLinkOfPort(port);
  // A port in no window is logged and answered with LINK_GWU, the same value a port in the GWU's
  // window gets.
  if (link < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] unknown dstPort(0x%04X)", FN, port);
    return LINK_GWU;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] dstPort(0x%4x), LinkType(%d)", FN, port, link);
  return link;
}
