// DSP commands that set how the device's network side classifies and
// forwards packets, and the three fixed sequences that select an interface
// and install rules for the unit's own address, its subnet or its RTP ports.
#pragma once

#include <cstdint>

// One packet classification rule: words 2 and 3 the low and high end of
// the matched range, word 1 a mask; words 0, 4 and 5 carry two 16-bit
// values each (low half first).
struct PktRule {
  uint32_t w[6];
};

// A record holds at most this many rules.
constexpr int PKT_RULES_MAX = 10;

// All return 0, or -1 on failure (nothing sent when an argument is refused).
int mm_port_select(uint16_t port);
int mm_nif_select(uint16_t nif, uint32_t value);
int mm_nif_default_dest(uint16_t nif, uint32_t value);
int mm_nif_default_dest_query(uint16_t nif, uint32_t value);
int mm_pkt_default_dest(uint16_t a, uint16_t b, uint32_t value);
int mm_pkt_default_dest_query(uint16_t a);
// count 1 to PKT_RULES_MAX rules from rules.
int mm_pkt_rule_config(uint8_t set, uint8_t count, const PktRule* rules);
int mm_pkt_rule_config_query(uint8_t set);
// values: eight 16-bit little-endian values, read byte by byte.
int mm_nif_traffic_mgmt(uint16_t on, const uint8_t* values);

// 0 when the interface selection and the rule set both succeed; the rules
// are installed only after a successful selection.
int AttachVEI1PktRule();
int AttachTDMPktRule();
int AttachUDPPktRule();
