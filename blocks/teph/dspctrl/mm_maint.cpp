/*
 * Sends device-wide commands, so no channel is looked up and a record is always built. Each
 * function reports by its return value only whether the command went through; what a query asks
 * for is not handed back to the caller. The version text is the one answer used here, read from
 * the shared dspArmCoreVersion after its query has succeeded.
 */
#include "mm_maint.h"

#include "dsp_build.h"
#include "dsp_read.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t SUP_CLS = 6;
constexpr uint8_t NO_WAIT_INDEX = 13;

// The commands sent without waiting: the trace follows the send.
int sendNoWait(uint16_t fcode, uint16_t param, const char* name) {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, SUP_CLS, 0, fcode);
  rec.ausParam[1] = param;
  int result = dspSupSend(&rec, NO_WAIT_INDEX, 0);
  // This line is logged whether or not the send worked, so it does not show that the command went
  // out.
  ULOG(ULOG_MIN, ULOG_CAT_APP, " ########   %s()", name);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] %s()  Function : FAIL (KeepGoing=%x)", name, dspOutcome(result));
  return -1;
}

// The arguments start at word 2, and word 1 stays as dspSupInit left it. Length 16 still counts
// it: 8 + 2 x 4 words.
int mdio(uint16_t fcode, uint16_t a, uint16_t b, uint16_t value, const char* name) {
  DspCmdMsg rec;
  dspSupInit(&rec, 16, SUP_CLS, 0, fcode);
  rec.ausParam[2] = a;
  rec.ausParam[3] = b;
  rec.ausParam[4] = value;
  dspTraceName(name);
  int result = dspSupSend(&rec, 0);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] %s()  Function : Fail (KeepGoing=%x)", name, dspOutcome(result));
  return -1;
}

}  // namespace

int mm_tdm_fault_tolerance() { return sendNoWait(0x0491, 5, "mm_tdm_fault_tolerance"); }

int mm_ext_fault_status() { return sendNoWait(0x0408, 0x33, "mm_ext_fault_status"); }

int set_force_alert() {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, SUP_CLS, 0, 0x0409);
  rec.ausParam[1] = 0x24;
  int result = dspSupSend(&rec, NO_WAIT_INDEX, 0);
  if (result == 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [DSP_API] set_force_alert()  Function : SUCCESS (KeepGoing=%x)",
         dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] set_force_alert()  Function : FAIL (KeepGoing=%x)", dspOutcome(result));
  return -1;
}

int query_irm_spuconvtable() {
  DspCmdMsg rec;
  // This query has a class and type of its own, which is why it cannot go through sendNoWait.
  dspSupInit(&rec, 10, 0xC1, 0x72, 0x0002);
  if (dspSupSend(&rec, NO_WAIT_INDEX, 257) == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] query_irm_spuconvtable(): ERROR! Query the IRM_SPUCONVTABLE !");
  return -1;
}

// A read uses the write's layout with a value of 0; the 0 or -1 returned is the command's result,
// not the register's content.
int mm_mdio_bus_read(uint16_t addr_a, uint16_t addr_b) { return mdio(0x9331, addr_a, addr_b, 0, "mm_mdio_bus_read"); }

int mm_mdio_bus_write(uint16_t addr_a, uint16_t addr_b, uint16_t value) {
  return mdio(0x9330, addr_a, addr_b, value, "mm_mdio_bus_write");
}

int mm_get_arm_code_version() {
  DspCmdMsg rec;
  // Length 8 means no parameter words; type 1 marks the query.
  dspSupInit(&rec, 8, SUP_CLS, 1, 0x0021);
  int result = dspSupSend(&rec, 0);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] mm_get_arm_code_version()  Function : Fail to Get ARM code Ver(KeepGoing=%x)",
       dspOutcome(result));
  return -1;
}

int mm_show_arm_code_version() {
  int result = mm_get_arm_code_version();
  // Leaving here keeps a text from an earlier query from being logged as the current version.
  if (result == -1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] (SUPVSR_CHL) Get Arm Code Version FAIL!");
    return result;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, " Current ARM Code Version: %s", dspArmCoreVersion);
  return result;
}
