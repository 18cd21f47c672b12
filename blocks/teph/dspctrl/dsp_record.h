// The 260-byte DSP command and response record exchanged with the API-server
// block HOLMA, the same layout in both directions.  The wire form is
// little-endian whatever the host; `DspCmdMsg` is its host form, and the
// two conversions below are the only places that know the byte layout.
#pragma once

#include <cstdint>

constexpr uint32_t DSP_RECORD_LEN = 260;
constexpr int DSP_PARAM_WORDS = 124;
constexpr uint16_t DSP_SUPVSR_CHNL = 0xffff;

// Offsets of the wire form.
constexpr uint32_t DSP_OFF_CHNID = 0;
constexpr uint32_t DSP_OFF_LENGTH = 2;
constexpr uint32_t DSP_OFF_INDEX = 3;
constexpr uint32_t DSP_OFF_CLS = 4;
constexpr uint32_t DSP_OFF_TYPE = 5;
constexpr uint32_t DSP_OFF_FCODE = 6;
constexpr uint32_t DSP_OFF_WAITACK = 8;
constexpr uint32_t DSP_OFF_PARAM = 12;

struct DspCmdMsg {
  uint16_t chnId;    // DSP channel id; 0xffff the supervisor channel
  uint8_t length;    // bytes from usFCode to the end of the last parameter
  uint8_t index;     // the channel's command stage (commands)
  uint8_t cmdCls;
  uint8_t cmdType;
  uint16_t usFCode;  // function code
  uint32_t waitAck;  // nonzero: the sender waits for the answer
  uint16_t ausParam[DSP_PARAM_WORDS];  // word 1 on: parameters; in answers the result
};

bool operator==(const DspCmdMsg& a, const DspCmdMsg& b);

// Host form -> 260 wire bytes.
void dspRecordEncode(const DspCmdMsg& rec, uint8_t out[DSP_RECORD_LEN]);
// 260 wire bytes -> host form.
void dspRecordDecode(const uint8_t in[DSP_RECORD_LEN], DspCmdMsg* rec);

// An IPv4 address (host order) as the DSP takes it: in network byte order
// in the parameter bytes from word `word` on (two words).
void dspParamPutIpv4(DspCmdMsg* rec, int word, uint32_t addr);

// Little-endian words of the wire form (bounded by the caller).
inline uint16_t dspGet16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t dspGet32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void dspPut16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void dspPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
