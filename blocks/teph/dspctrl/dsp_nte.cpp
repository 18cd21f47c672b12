/*
 * Builds and sends the DSP command that plays one fixed telephony event on a voice channel, with a
 * wrapper that turns a failure into a log line.
 */
#include "dsp_nte.h"

#include "dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t NTE_FCODE = 0x801E;
constexpr uint8_t NTE_STAGE = 20;
constexpr uint16_t NTE_EVENT_FAX_CNG = 0x0024;

}  // namespace

int8_t mm_voip_sendnte(uint16_t ch) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ntenergy() Function Start : chId=0x%x", ch, ch);
  // The range test comes first, so a channel past the table neither asks ast_init for a record nor
  // indexes call_info; both refusals leave through the same branch.
  DspCmdMsg* rec = ch < qev_max_ch.load() ? ast_init(ch) : nullptr;
  if (rec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_sendnte()  Function : Fail to VOIP SENDNTE ( KeepGoing=%x)",
         ch, unsigned(KeepGoing.load()));
    return -1;
  }
  rec->length = 22;  // FCode, waitAck and seven parameter words
  rec->cmdCls = 2;
  rec->cmdType = 0;
  rec->usFCode = NTE_FCODE;
  rec->ausParam[1] = NTE_EVENT_FAX_CNG;
  QevCallInfo& ci = call_info[ch];
  // Must be set before the record is filled, because rec->index is copied from it below.
  ci.current_state = NTE_STAGE;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s()", "mm_voip_sendnte");
  rec->chnId = uint16_t(ci.chn_id);
  rec->index = ci.current_state;
  rec->waitAck = 1;
  // The command is addressed by the channel's stored chn_id, which can differ from the table index
  // ch.
  if (SendData(*rec, uint32_t(ci.chn_id)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_sendnte()  Function : Fail to VOIP SENDNTE ( KeepGoing=%x)",
         ch, unsigned(KeepGoing.load()));
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_sendnte()  Function : SUCCESS( KeepGoing=%x)", ch,
       unsigned(KeepGoing.load()));
  return 0;
}

void nte_ind_msg(uint16_t ch) {
  if (mm_voip_sendnte(ch) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_CMD] (%02d) nte_ind_msg(): mm_voip_sendnte is FAIL!", ch);
}
