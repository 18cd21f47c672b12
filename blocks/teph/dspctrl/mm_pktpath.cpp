/*
 * Sends the commands that select ports and network interfaces, set default destinations and load
 * packet rules, and combines them into three attach sequences. Each sequence selects its interface
 * first, then reads the addresses or ports from the DSP parameter set, and loads its rules last; a
 * failed selection ends it before any rule is sent. A rule is held as six 32-bit values, which
 * putRule spreads over twelve parameter words. A set command and its query share a function code
 * and differ in the type, 0 or 1.
 */
#include "mm_pktpath.h"

#include "config/cfg_para.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t SUP_CLS = 6;

// failWord and fn serve the failure log only; neither affects the record.
int supSend(DspCmdMsg* rec, const char* failWord, const char* fn) {
  int result = dspSupSend(rec, 0);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] %s()  Function : Fail to %s (KeepGoing=%x)", fn, failWord,
       dspOutcome(result));
  return -1;
}

// The value travels high word first, so 0x10000 goes out as 1 and then 0.
int nifCommand(uint8_t type, uint16_t fcode, uint16_t nif, uint32_t value, const char* word, const char* fn) {
  DspCmdMsg rec;
  dspSupInit(&rec, 14, SUP_CLS, type, fcode);
  rec.ausParam[1] = nif;
  rec.ausParam[2] = uint16_t(value >> 16);
  rec.ausParam[3] = uint16_t(value);
  return supSend(&rec, word, fn);
}

constexpr uint16_t low(uint32_t v) { return uint16_t(v); }
constexpr uint16_t high(uint32_t v) { return uint16_t(v >> 16); }
// Packs two 16-bit fields that putRule later sends low half first, so pair(1, 8) reaches the
// record as 1, 8.
constexpr uint32_t pair(uint16_t lo, uint16_t hi) { return uint32_t(lo) | (uint32_t(hi) << 16); }

// The rule's twelve parameter words in the order the DSP reads them.
void putRule(uint16_t* p, const PktRule& r) {
  // Values 0, 4 and 5 go low half first, while 1, 2 and 3, the mask and the two ends of the range,
  // go high half first. UDP_PROTOCOL_RULE becomes 1, 8, 0, 0xFF00, 0, 17, 0, 17, 3, 1, 0, 0.
  // Swapping a pair here would change what every rule matches.
  const uint16_t words[12] = {low(r.w[0]), high(r.w[0]), high(r.w[1]), low(r.w[1]), high(r.w[2]), low(r.w[2]),
                              high(r.w[3]), low(r.w[3]), low(r.w[4]), high(r.w[4]), low(r.w[5]), high(r.w[5])};
  for (int k = 0; k < 12; ++k) p[k] = words[k];
}

// The two steps of the three sequences.
int attachSelect(const char* name, uint16_t nif, uint32_t value) {
  if (mm_nif_select(nif, value) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] %s(): mm_nif_select() ERROR!", name);
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %s(): mm_nif_select() OK!", name);
  return 0;
}

int attachRules(const char* name, uint8_t set, uint8_t count, const PktRule* rules) {
  if (mm_pkt_rule_config(set, count, rules) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] %s(): mm_pkt_rule_config() ERROR!", name);
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %s(): mm_pkt_rule_config() OK!", name);
  return 0;
}

// The first rule of the VEI1 and TDM sets.
constexpr PktRule UDP_PROTOCOL_RULE = {{pair(1, 8), 0xFF00, 17, 17, pair(3, 1), 0}};

}  // namespace

int mm_port_select(uint16_t port) {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, SUP_CLS, 0, 0x0700);
  rec.ausParam[1] = port;
  return supSend(&rec, "PORT_SELECT", "mm_port_select");
}

int mm_nif_select(uint16_t nif, uint32_t value) {
  return nifCommand(0, 0x0701, nif, value, "NIF_SELECT", "mm_nif_select");
}

int mm_nif_default_dest(uint16_t nif, uint32_t value) {
  return nifCommand(0, 0x0702, nif, value, "NIF_DEFAULT_DEST", "mm_nif_default_dest");
}

// Sends the value along with the interface number, as the set command does; the return value
// carries no destination.
int mm_nif_default_dest_query(uint16_t nif, uint32_t value) {
  return nifCommand(1, 0x0702, nif, value, "NIF_DEFAULT_DEST_QUERY", "mm_nif_default_dest_query");
}

// The two selectors come first, which moves the value to words 3 and 4 and the length to 16.
int mm_pkt_default_dest(uint16_t a, uint16_t b, uint32_t value) {
  DspCmdMsg rec;
  dspSupInit(&rec, 16, SUP_CLS, 0, 0x0703);
  rec.ausParam[1] = a;
  rec.ausParam[2] = b;
  rec.ausParam[3] = high(value);
  rec.ausParam[4] = low(value);
  return supSend(&rec, "PKT_DEFAULT_DEST", "mm_pkt_default_dest");
}

int mm_pkt_default_dest_query(uint16_t a) {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, SUP_CLS, 1, 0x0703);
  rec.ausParam[1] = a;
  return supSend(&rec, "PKT_DEFAULT_DEST_QUERY", "mm_pkt_default_dest_query");
}

int mm_pkt_rule_config(uint8_t set, uint8_t count, const PktRule* rules) {
  // The record has room for ten rules; more would run past it.
  if (count > PKT_RULES_MAX || (count > 0 && rules == nullptr)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] mm_pkt_rule_config(): %d rules refused (at most %d)", int(count),
         PKT_RULES_MAX);
    return -1;
  }
  DspCmdMsg rec;
  // One word for set and count, then 24 bytes for each rule. Ten rules make 250, which still fits
  // the 8-bit length; eleven would make 274. With a count of 0 the record ends after the first
  // word, and rules may then be null.
  dspSupInit(&rec, uint8_t(10 + 24 * count), SUP_CLS, 0, 0x0706);
  // The set goes in the high byte, so set 3 with two rules is 0x0302.
  rec.ausParam[1] = uint16_t(count | (set << 8));
  // Rule i starts at word 2 + 12 x i: the first at 2, the second at 14.
  for (int i = 0; i < count; ++i) putRule(&rec.ausParam[2 + 12 * i], rules[i]);
  return supSend(&rec, "PKT_RULE_CONFIG", "mm_pkt_rule_config");
}

int mm_pkt_rule_config_query(uint8_t set) {
  DspCmdMsg rec;
  dspSupInit(&rec, 10, SUP_CLS, 1, 0x0706);
  rec.ausParam[1] = set;
  return supSend(&rec, "PKT_RULE_CONFIG_QUERY", "mm_pkt_rule_config_query");
}

// values must point to at least 16 bytes, read as eight 16-bit words.
int mm_nif_traffic_mgmt(uint16_t on, const uint8_t* values) {
  if (values == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] mm_nif_traffic_mgmt(): no values");
    return -1;
  }
  DspCmdMsg rec;
  dspSupInit(&rec, 26, SUP_CLS, 0, 0x0708);
  rec.ausParam[1] = on != 0 ? 1 : 0;
  for (int k = 0; k < 8; ++k) rec.ausParam[2 + k] = dspGet16(values + 2 * k);
  return supSend(&rec, "NIF_TRAFFIC_MGMT", "mm_nif_traffic_mgmt");
}

int AttachVEI1PktRule() {
  if (attachSelect("AttachVEI1PktRule", 0x11, 0) < 0) return -1;
  uint32_t own = qevDspParaNow().ownIp;
  // Both ends of the range are the device's own address under a full mask, so this rule covers
  // that one address.
  const PktRule rules[2] = {UDP_PROTOCOL_RULE, {{pair(1, 16), 0xFFFFFFFFu, own, own, pair(1, 5), 1}}};
  return attachRules("AttachVEI1PktRule", 3, 2, rules);
}

int AttachTDMPktRule() {
  if (attachSelect("AttachTDMPktRule", 5, 0x10000) < 0) return -1;
  // Address and netmask come from one copy, so they belong together even if the settings change
  // meanwhile.
  QevDspPara para = qevDspParaNow();
  uint32_t own = para.ownIp;
  uint32_t mask = para.ownNetmask;
  // The range is the device's own subnet: own & mask clears the host bits for the low end, and own
  // | ~mask sets them for the high end. With a 24-bit mask the last byte runs from 0 to 255.
  const PktRule rules[2] = {UDP_PROTOCOL_RULE,
                            {{pair(0, 16), 0xFFFFFFFFu, own & mask, own | ~mask, pair(1, 17), 0}}};
  return attachRules("AttachTDMPktRule", 3, 2, rules);
}

int AttachUDPPktRule() {
  if (attachSelect("AttachUDPPktRule", 1, 0) < 0) return -1;
  uint32_t lowEnd = qevDspParaNow().localRtpPort;
  // A base port of 5000 gives the range 5000 to 5100. The base must not exceed 65435, or the high
  // end leaves the 16 bits of a port and of the 0xFFFF mask below.
  uint32_t highEnd = lowEnd + 100;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] AttachUDPPktRule(): UDP Port Range is 0x%08x ~ 0x%08x (%d ~ %d).", lowEnd,
       highEnd, int(lowEnd), int(highEnd));
  const PktRule rules[1] = {{{pair(1, 2), 0xFFFF, lowEnd, highEnd, pair(1, 5), 1}}};
  return attachRules("AttachUDPPktRule", 9, 1, rules);
}
