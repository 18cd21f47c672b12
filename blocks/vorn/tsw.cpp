/*
 * Switches time slots by writing the source slot's number into the register of the destination
 * slot. A message names ports, which tswPortTs turns into time slots before TSWConnect or
 * TSWDisconnect writes them, so tswTablesInit has to run before messages are served; until then
 * every port maps to slot 0. Each switch is logged, and also printed on the command line while
 * tswTrace is set.
 */
#include "tsw.h"

#include "ce/CeEntity.h"
#include "cli.h"
#include "cm/CmCardMsg.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vornsvc.h"

uint8_t tswPortTs[128];
uint8_t linePortTs[40];
uint8_t tswTrace = 0;

namespace {

constexpr uint8_t TSW_SUB_DISCONNECT = 0, TSW_SUB_CONNECT = 1;
constexpr size_t TSW_OFF_RX = 12, TSW_OFF_TX = 13;


}  // namespace

// Each TS8 yields eight consecutive slots from 64 + b, so TS8(8) gives channels 8 to 15 the slots
// 72 to 79.
const uint8_t dspChanTs[TSW_DSP_CHANNELS] = {
#define TS8(b) uint8_t(64 + (b)), uint8_t(65 + (b)), uint8_t(66 + (b)), uint8_t(67 + (b)), uint8_t(68 + (b)), \
               uint8_t(69 + (b)), uint8_t(70 + (b)), uint8_t(71 + (b))
    TS8(0), TS8(8), TS8(16), TS8(24), TS8(32), TS8(40), TS8(48), TS8(56)
#undef TS8
};

void tswTablesInit() {
  // Ports 0 to 39 and 64 to 127 map to themselves; 40 to 63 map to slot 0.
  for (int p = 0; p < 128; ++p) tswPortTs[p] = p >= 40 && p < 64 ? 0 : uint8_t(p);
  for (int p = 0; p < 40; ++p) linePortTs[p] = uint8_t(p);
}

void TSWConnect(uint8_t dst, uint8_t src) {
  vaMemWrite(TSW_REG_BASE + dst, src);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] TS 0x%02X <- 0x%02X Connect", "TSWConnect", dst, src);
  if (tswTrace) cliPrint("[%s] TS 0x%02X <- 0x%02X Connect", "TSWConnect", dst, src);
}

void TSWDisconnect(uint8_t ts) {
  vaMemWrite(TSW_REG_BASE + ts, TSW_DISCONNECTED);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] TS 0x%02X Disconnect", "TSWDisconnect", ts);
  if (tswTrace) cliPrint("[%s] TS 0x%02X Disconnect", "TSWDisconnect", ts);
}

void tswInit() {
  for (int ts = 0; ts < TSW_SLOT_COUNT; ++ts) TSWDisconnect(uint8_t(ts));
}

void tswClearAll() { tswInit(); }

void TswMsgSrv(const uint8_t* msg, uint16_t len) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] TSW Msg Rcv", "TswMsgSrv");
  uint8_t sub = msg[CARD_OFF_SUB];
  if (sub != TSW_SUB_DISCONNECT && sub != TSW_SUB_CONNECT) return;
  // A disconnect needs 13 bytes, as it carries only the receiving port; a connect needs 14.
  size_t need = sub == TSW_SUB_CONNECT ? TSW_OFF_TX + 1 : TSW_OFF_RX + 1;
  if (len < need) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tsw length", "TswMsgSrv", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TswMsgSrv] TSW message of %u bytes without its ports dropped%s", len, tail);
    return;
  }
  uint8_t rx = msg[TSW_OFF_RX];
  if (sub == TSW_SUB_DISCONNECT) {
    // The limit equals the 128 entries of tswPortTs, so it also keeps the index inside the table.
    if (rx < TSW_PORT_LIMIT)
      TSWDisconnect(tswPortTs[rx]);
    else if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tsw rx port", "TswMsgSrv", rx, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "TSW rxPort Error. %02X%s", rx, tail);
    return;
  }
  uint8_t tx = msg[TSW_OFF_TX];
  if (rx < TSW_PORT_LIMIT && tx < TSW_PORT_LIMIT)
    TSWConnect(tswPortTs[rx], tswPortTs[tx]);
  else if (char tail[64] = "";
           ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "tsw port", "TswMsgSrv", (uint32_t(rx) << 8) | tx, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "TSW Port Error. Rx:%02X Tx:%02X%s", rx, tx, tail);
}
