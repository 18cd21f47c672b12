/*
 * Turns one DSP record into state changes and an outcome for the command it answers. ReadData
 * decodes the record and splits by channel: supervisor records go to dspReadSupervisor, which
 * tries its cases in order and leaves the rest to dspSupervisorAnswer, while voice records go to
 * dspReadVoice with an index looked up in call_info. Each path returns a DspWake verdict. A
 * failure clears KeepGoing, and a verdict other than DSP_NO_WAKE is passed to dspWake with the
 * channel and function code. Supervisor-ready records set KeepGoing themselves and wake nobody.
 */
#include "dsp_read.h"

#include <cstring>

#include "dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

// Holds 0xffff until a supervisor-ready record delivers the device's own result.
uint16_t DspSelfTest = 0xffff;
// The extra byte keeps the text terminated when the answer fills the whole size.
char dspArmCoreVersion[DSP_ARM_VERSION_SIZE + 1];
// Indexed by channel and statistics kind; the liveness checks take a count only from an entry
// marked valid.
DspStatAnswer dspStatAnswers[64][DSP_STAT_KINDS];
std::atomic<int> dspClientStillRegistered{0};

namespace {

// Pairs a function code with the line logged when its status is nonzero. The text is used as a
// format string with the status as its sole argument, so a new row needs exactly one integer
// conversion.
struct DspFailRow {
  uint16_t fcode;
  const char* text;
};

// Class 6, type 2 answers that fail with their line.
const DspFailRow SUPVSR_FAILS[] = {
    {0x0013, " [CLIE] ReadData(): SPU_FEATURE_CONTROL is fail(status = 0x%x) "},
    {0x0102, " [CLIE] ReadData(): EMAC0_SERVICE_CONFIG is fail(status = 0x%x) "},
    {0x010D, " [CLIE] ReadData(): EMAC1_SERVICE_CONFIG is fail(status = 0x%x) "},
    {0x0700, " [CLIE] ReadData(): PORT_SELECT is fail(status = 0x%x) "},
    {0x0701, " [CLIE] ReadData(): NIF_SELECT is fail(status = 0x%x) "},
    {0x0702, " [CLIE] ReadData(): NIF_DEFAULT_DEST is fail(status = 0x%x) "},
    {0x0703, " [CLIE] ReadData(): PKT_DEFAULT_DEST is fail(status = 0x%x) "},
    {0x0706, " [CLIE] ReadData(): PKT_RULE_CONFIG is fail(status = 0x%x) "},
    {0x0708, " [CLIE] ReadData(): NIF_TRAFFIC_MGMT is fail(status = 0x%x) "},
    {0x0425, " [CLIE] ReadData(): SUPVSR_SET_PCM_LAW is fail(status = 0x%x) "},
    {0x0417, " [CLIE] ReadData: SUPVSR_TDM_SELECT_BUS_MODE ERROR!(result = 0x%x) "},
    {0x0405, " [CLIE] ReadData: SUPVSR_TDM_ENABLE_BUS_MODE ERROR!(result = 0x%x) "},
    {0x0407, " [CLIE] ReadData: SUPVSR_SETUP_TDM_PARAM ERROR!(result = 0x%x) "},
    {0x0100, " [CLIE] ReadData: SET_ETH_HDR ERROR!(result = 0x%x) "},
    {0x0302, " [CLIE] ReadData: IP_SERVICE_CFG ERROR!(result = 0x%x) "},
    {0x0303, " [CLIE] ReadData: IP_ADDRESS ERROR!(result = 0x%x) "},
    {0x0105, " [DSP_CMD] ReadData: ARP_SERVICE_CFG ERROR!(result = 0x%x) "},
    {0x0304, " [CLIE] ReadData: ICMP_SERVICE_CFG ERROR!(result = 0x%x) "},
    {0x0107, " [CLIE] ReadData: SPECIALPKT_HANDLING_SERVICE_CONFIG ERROR!(result = 0x%x) "},
    {0x0306, " [CLIE] ReadData: IP_OPTS ERROR!(result = 0x%x) "},
    {0x0310, " [CLIE] ReadData: IP_ADDRESS_v6 ERROR!(result = 0x%x) "},
    {0x0307, " [CLIE] ReadData: IP_REDIRECT_OPTIONS_CFG ERROR!(result = 0x%x) "},
    {0x041B, " [CLIE] ReadData: SET_CONTRY_CODE ERROR!(result = 0x%x) "},
    {0x04A0, " [CLIE] ReadData: SET_MEDIA_HOST ERROR!(result = 0x%x) "},
    {0x041C, " [CLIE] ReadData: CP_SET_COUNTRY_CODE_PARAMS ERROR!(result = 0x%x) "},
    {0x0409, " [CLIE] ReadData: FORCE_ALERT ERROR!(result = 0x%x) "},
    {0x0408, " [CLIE] ReadData: EXT_CLOCK_STATUS ERROR!(result = 0x%x) "},
    {0x0491, " [CLIE] ReadData: TDM_FAULT_TOLERANCE ERROR!(result = 0x%x) "},
};

struct DspDiagRow {
  uint16_t fcode;
  // Nonzero when a bad status is only logged and the command still counts as done. A status of 5
  // for 0x1010 gives DSP_WAKE_OK, the same status for 0x0E00 gives DSP_WAKE_FAIL.
  int logOnly;
  const char* text;
};

// Diagnostics answers (class 0xC1 or 0xC2, type 0x79) on the supervisor.
const DspDiagRow DIAG_FAILS[] = {
    {0x00FB, 0, " [CLIE] ReadData: Set Open/Ref Command Trace on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x0E00, 0, " [CLIE] ReadData: Set TDM RX on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x0E01, 0, " [CLIE] ReadData: Set TDM TX on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x00EC, 0, " [CLIE] ReadData: UDIAG_REPORTALLCMD ERROR!(result = 0x%x) "},
    {0x1010, 1, " [CLIE] ReadData: Set UDIAG_SPU_IOPARAMS on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x1011, 1, " [CLIE] ReadData: Set UDIAG_SPU_INSTREAM on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x1012, 1, " [CLIE] ReadData: Set UDIAG_SPU_OUTSTREAM on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x0803, 0, " [CLIE] ReadData: Set UDIAG_PACKET_TX on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x0802, 0, " [CLIE] ReadData: Set UDIAG_PACKET_RX on SUPVSR_CHNL ERROR!(result = 0x%x) "},
    {0x1013, 1, " [CLIE] ReadData: Set UDIAG_DSP_TASK_IOPARAMS on SUPVSR_CHNL ERROR!(result = 0x%x) "},
};

struct DspDevRow {
  const char* name;
  uint16_t code;
};
const DspDevRow DEVICES[] = {{"VDxxx", 0x00}, {"VD530", 0x01}, {"VD520", 0x02}, {"VD510", 0x03}, {"VD505", 0x04},
                             {"VD61x", 0x05}, {"VD620", 0x07}, {"VD7xx", 0x09}, {"VD803", 0x30}, {"VD801", 0x31},
                             {"VD805", 0x32}, {"VD810", 0x33}, {"VD815", 0x34}, {"VD820", 0x35}};

// A check that fails with its line: logged when p1 is nonzero, which then
// is the command's failure.
DspWake dspFailWith(const char* text, uint16_t p1) {
  if (p1 == 0) return DSP_WAKE_OK;
  ULOG(ULOG_MIN, ULOG_CAT_APP, text, p1);
  return DSP_WAKE_FAIL;
}

// Takes the status from word 1, the channel from word 2 and the device's slot from word 3, and
// ties the channel to both tables.
DspWake dspCreateChannelAnswer(const DspCmdMsg& r) {
  uint16_t p1 = r.ausParam[1], k = r.ausParam[2], slot = r.ausParam[3];
  if (p1 != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLIE] ReadData(): Channel creation is fail(ausParam[1] = 0x%x, ausParam[2] = 0x%x) ",
         p1, k);
    return DSP_WAKE_FAIL;
  }
  // Channel k uses row k + 1 of dspChannelTable, so channel 0 needs at least two rows; both tables
  // are tested before either is written. The device did create the channel, so the verdict remains
  // success although nothing is stored.
  if (k >= qev_max_ch.load() || k + 1 >= dspChannelRows.load()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLIE] ReadData(): created channel 0x%x is outside the channel table", k);
    return DSP_WAKE_OK;
  }
  DspChannel* row = &dspChannelTable[k + 1];
  if (row->vp_chid != slot)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLIE] ReadData(): Channel mismatch !!(ch_no = 0x%x, pch->index = 0x%x)  ", k, slot);
  // This id is what ReadData later searches for to find the channel's index. A slot mismatch above
  // is only logged, and the slot from the answer replaces the old one.
  callChnIdSet(call_info[k], int32_t(k));
  row->vp_chid = slot;
  return DSP_WAKE_OK;
}

DspWake dspArmVersionAnswer(const DspCmdMsg& r, const uint8_t* raw) {
  // Clearing the whole buffer first supplies the terminating zero and removes the tail of a longer
  // earlier version.
  memset(dspArmCoreVersion, 0, sizeof dspArmCoreVersion);
  int len = r.length;
  if (len > DSP_ARM_VERSION_SIZE) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData(): ARM CORE VERSION size is over (0x%02x) ", unsigned(len));
    len = DSP_ARM_VERSION_SIZE;
  }
  memcpy(dspArmCoreVersion, raw + DSP_OFF_PARAM + 2, size_t(len));  // within the 246 bytes from word 1
  return DSP_WAKE_OK;
}

void dspDiagDataReport(const uint8_t* raw) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] Data type = 0x%02x", raw[14]);
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] Diagnostics revision = 0x%02x", raw[15]);
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] Diagnostics sequence number = %d", dspGet16(raw + 16));
  // The timestamp comes high word first, at byte 18: words 0x0001 and 0x0002 print as 0x00010002.
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] Diagnostics timestamp = 0x%08x",
       unsigned(dspGet16(raw + 20)) | (unsigned(dspGet16(raw + 18)) << 16));
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DIAG] Format Revision = %d", raw[22]);
}

void dspEthStatistics(const uint8_t* raw) {
  static const char* const NAMES[] = {"format revision", "emitted frames", "received frames",
                                      "packets of unrecognised type", "received broadcast packets",
                                      "unrecognised broadcasts", "emitted VLAN frames", "received VLAN frames",
                                      "received VLAN frames with E-RIF"};
  // Each value takes four bytes, starting one word into the parameters, so the order of NAMES is
  // the order in the record.
  for (int i = 0; i < 9; ++i)
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData: ETH statistics %s = %u", NAMES[i],
         dspGet32(raw + DSP_OFF_PARAM + 2 + 4 * i));
}

// Tests 8 and 9 of the supervisor channel; DSP_NO_WAKE when none matched.
int dspDiagAnswer(const DspCmdMsg& r, DspWake* out) {
  // The return value tells only whether the answer was recognised: 1 with *out set, or 0 with *out
  // untouched.
  uint16_t p1 = r.ausParam[1];
  if (r.cmdCls == 0xC2 && r.cmdType == 0x79 && r.usFCode == 0x0004) {
    *out = dspFailWith(" [CLIE] ReadData: Set Open Diagnostices over IP/UDP ERROR!(result = 0x%x) ", p1);
    return 1;
  }
  if (r.cmdCls == 0xC2 && r.cmdType == 0x79 && r.usFCode == 0x0001) {
    *out = dspFailWith(" [CLIE] ReadData: Set Open Diagnostices over CTL ERROR!(result = 0x%x) ", p1);
    return 1;
  }
  if ((r.cmdCls != 0xC1 && r.cmdCls != 0xC2) || r.cmdType != 0x79) return 0;
  for (const DspDiagRow& row : DIAG_FAILS) {
    if (row.fcode != r.usFCode) continue;
    *out = dspFailWith(row.text, p1);
    if (row.logOnly) *out = DSP_WAKE_OK;
    return 1;
  }
  return 0;
}

DspWake dspSupervisorAnswer(const DspCmdMsg& r, const uint8_t* raw) {
  uint16_t p1 = r.ausParam[1], p2 = r.ausParam[2], p3 = r.ausParam[3];
  if (r.cmdCls == 5 && r.cmdType == 0 && r.usFCode == 0) {
    dspEthStatistics(raw);
    return DSP_WAKE_OK;
  }
  if (r.cmdCls == 6 && r.cmdType == 3 && r.usFCode == 0x9900) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData: TDM_CLOCK_RECOVER ERROR!(BusId=%d, ExpIRQ(0x%x), MeasIRQ(0x%x)) ",
         p1, p2, p3);
    return DSP_WAKE_OK;
  }
  if (r.cmdCls == 6 && r.cmdType == 2) {
    // This has to come before the table search, since 0x0303 has a row there too and would fail
    // with the general line, leaving dspClientStillRegistered unset.
    if (r.usFCode == 0x0303 && p1 == 0x0B04) {
      // The device keeps another address: the run must not end ready,
      // whatever the commands sent after this one report.  (A block
      // restarted on the address the device holds is not refused.)
      ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData: A Client is still registered, cannnot change IP Address ");
      dspClientStillRegistered = 1;
      return DSP_WAKE_FAIL;
    }
    for (const DspFailRow& row : SUPVSR_FAILS)
      if (row.fcode == r.usFCode) return dspFailWith(row.text, p1);
  }
  // An answer without a row counts as success whatever its result word, so its waiter is still
  // released.
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData: Unknown cls(=%d), type(=%d), fc(=0x%04x), result(0x%04x)!!!",
       r.cmdCls, r.cmdType, r.usFCode, p1);
  return DSP_WAKE_OK;
}

}  // namespace

// The codes have gaps, so the table is searched and not indexed; 0x06, for example, has no row and
// gives "Unknown". The result points to static text that the caller must not free.
const char* dspDeviceName(uint16_t code) {
  for (const DspDevRow& row : DEVICES)
    if (row.code == code) return row.name;
  return "Unknown";
}

// Handles records of the supervisor channel; the first matching case decides, so the order of the
// tests matters.
DspWake dspReadSupervisor(const DspCmdMsg& r, const uint8_t* raw) {
  uint16_t p1 = r.ausParam[1], p2 = r.ausParam[2];
  // Must stay ahead of the class 3 test further down, which ignores the type. There a nonzero
  // first word means an error and clears KeepGoing, while here it is the self-test value and
  // KeepGoing is set regardless.
  if (r.cmdCls == 3 && r.cmdType == 0xD4) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[CLIE] ReadData() : Received Supervisor ready ");
    DspSelfTest = p1;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "############### DspSelfTest = 0x%x ############### ", p1);
    KeepGoing = 1;
    // With no wake, ReadData leaves KeepGoing as set here and calls no dspWake; the record is not
    // treated as the answer to a command.
    return DSP_NO_WAKE;
  }
  if (r.cmdCls == 6 && r.cmdType == 2 && r.usFCode == 0x0010) return dspCreateChannelAnswer(r);
  if (r.cmdCls == 6 && r.cmdType == 2 && r.usFCode == 0x0011) {
    if (p1 != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData(): Channel destroy is fail(status = 0x%x, ChID = 0x%x) ", p1, p2);
      return DSP_WAKE_FAIL;
    }
    // Destroying changes neither table here, so a channel number past the end costs only a log
    // line.
    if (p2 >= qev_max_ch.load())
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData(): pch = NULL when destroy channel!(chID=%02d) ", p2);
    return DSP_WAKE_OK;
  }
  if (r.cmdCls == 6 && r.cmdType == 4 && r.usFCode == 0x0021) return dspArmVersionAnswer(r, raw);
  if (r.cmdCls == 6 && r.cmdType == 4 && r.usFCode == 0x0031) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData(): Current Device type is : %s (0x%04X) ", dspDeviceName(p1), p1);
    return DSP_WAKE_OK;
  }
  // With type 4 these codes succeed without a look at the status; with type 2 the same codes reach
  // SUPVSR_FAILS and can fail.
  if (r.cmdCls == 6 && r.cmdType == 4 && (r.usFCode == 0x0702 || r.usFCode == 0x0703 || r.usFCode == 0x0706))
    return DSP_WAKE_OK;
  if (r.cmdCls == 6 && r.cmdType == 2 && (r.usFCode == 0x9330 || r.usFCode == 0x9331)) {
    for (int i = 0; i < 5; ++i) ULOG(ULOG_MIN, ULOG_CAT_APP, "param[%d] = 0x%x ", i, r.ausParam[i]);
    return DSP_WAKE_OK;
  }
  // Left unset on purpose, as it is read only after dspDiagAnswer returned 1.
  DspWake diag;
  if (dspDiagAnswer(r, &diag)) return diag;
  if (r.cmdCls == 0xC1 && r.cmdType == 0x73 && r.usFCode == 0x0002) {
    dspDiagDataReport(raw);
    return DSP_WAKE_OK;
  }
  if (r.cmdCls == 0xC1 && r.cmdType == 0x75 && r.usFCode == 0) {
    // Action is the high byte of word 2 left in place, and CPU the low byte: 0x1203 prints as
    // 0x1200 and 0x03. The register value is built low word first, so words 1 and 2 give 0x20001.
    ULOG(ULOG_CRIT, ULOG_CAT_APP,
         "[CLIE] ReadData: Alert Ind!(Type=0x%04x, Action=0x%02x, CPU=0x%02x, Ch=0x%04x, UID=0x%04x, BusId=0x%04x, "
         "Reg=0x%x)",
         p1, p2 & 0xFF00, p2 & 0xFF, r.ausParam[3], r.ausParam[4], r.ausParam[5],
         unsigned(r.ausParam[9]) + 65536u * r.ausParam[10]);
    return DSP_WAKE_OK;
  }
  if (r.cmdCls == 3 && r.usFCode == 0) {
    if (p1 != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData: Receive SUPVSR_READY Error!(Param1 = 0x%04x, Param2 = 0x%04x) ", p1,
           p2);
      // KeepGoing is written directly because DSP_NO_WAKE bypasses the failure handling in
      // ReadData.
      KeepGoing = 0;
    } else {
      ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData: Receive SUPVSR_READY OK!(Param1 = 0x%04x, Param2 = 0x%04x) ", p1,
           p2);
      KeepGoing = 1;
    }
    return DSP_NO_WAKE;
  }
  return dspSupervisorAnswer(r, raw);
}

// Entry point for one received record. A non-null record must hold DSP_RECORD_LEN bytes, as that
// many are copied before anything is decoded.
void ReadData(const uint8_t* record) {
  if (record == nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [CLIE] ReadData() : No message received ");
    return;
  }
  uint8_t raw[DSP_RECORD_LEN];
  memcpy(raw, record, sizeof raw);
  DspCmdMsg r;
  dspRecordDecode(raw, &r);
  DspWake wake;
  if (r.chnId == DSP_SUPVSR_CHNL) {
    wake = dspReadSupervisor(r, raw);
  } else {
    int max = qev_max_ch.load();
    // The bound also covers the fallback index below. A record dropped here gives no verdict, so
    // KeepGoing stays unchanged and dspWake is not called.
    if (r.chnId >= max) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData(): record of channel 0x%x outside the table dropped", r.chnId);
      return;
    }
    // The record's number serves as the index unless some channel has it stored as its id; the
    // first such channel wins. If channel 3 stores id 7, a record for 7 is handled with index 3.
    int n = r.chnId;
    for (int ch = 0; ch < max; ++ch)
      if (callChnId(call_info[ch]) == r.chnId) {
        n = ch;
        break;
      }
    wake = dspReadVoice(r, raw, n);
  }
  // A failure answer is the outcome of the last command even when nobody
  // waits for it (the commands of the device initialisation).
  if (wake == DSP_WAKE_FAIL) KeepGoing = 0;
  // KeepGoing is cleared before this call, so a thread woken by it finds the failure already
  // recorded. The wake uses the record's own channel number, not the index found above.
  if (wake != DSP_NO_WAKE) dspWake(r.chnId, r.usFCode, wake == DSP_WAKE_FAIL);
}
