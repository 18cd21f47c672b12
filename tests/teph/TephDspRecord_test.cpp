// The 260-byte DSP record: its wire bytes and the host form.
#include <gtest/gtest.h>

#include <cstring>

#include "teph/dspctrl/dsp_record.h"

namespace {

// Zeroes all parameter words too, so a test sets only the fields it is about.
DspCmdMsg blank() {
  DspCmdMsg r;
  memset(&r, 0, sizeof r);
  return r;
}

TEST(DspRecord, IpAddressCommandMatchesTheWireBytes) {
  DspCmdMsg r = blank();
  r.chnId = 0xffff;
  r.length = 12;
  r.cmdCls = 6;
  r.usFCode = 0x0303;
  r.waitAck = 1;
  dspParamPutIpv4(&r, 1, 0x0A000001);  // 10.0.0.1
  uint8_t wire[DSP_RECORD_LEN];
  // The filler makes any byte the encoder leaves unwritten fail the comparison, the zero tail
  // included.
  memset(wire, 0xAA, sizeof wire);
  dspRecordEncode(r, wire);
  // Parameter words start at byte 12, so word 1 begins at byte 14; the address lies there high
  // byte first, unlike the little-endian header fields.
  uint8_t want[DSP_RECORD_LEN] = {0xff, 0xff, 12, 0, 6, 0, 0x03, 0x03, 1, 0, 0, 0, 0, 0, 10, 0, 0, 1};
  EXPECT_EQ(0, memcmp(want, wire, sizeof want));
  EXPECT_EQ(sizeof(DspCmdMsg), size_t(DSP_RECORD_LEN));
}

TEST(DspRecord, DecodeOfEncodeGivesTheRecordBack) {
  struct Case {
    uint16_t chn;
    uint8_t len, index, cls, type;
    uint16_t fcode;
    uint32_t wait;
  } cases[] = {
      {0xffff, 12, 0, 6, 0, 0x0303, 1},       {0, 10, 1, 2, 0, 0x0100, 1},
      {63, 8, 18, 2, 3, 0x8017, 0},           {5, 255, 255, 0xC2, 0x79, 0xFFFF, 0xFFFFFFFF},
      {0x1234, 0x80, 7, 1, 14, 0x0021, 0x80000001},
  };
  for (const Case& c : cases) {
    DspCmdMsg r = blank();
    r.chnId = c.chn;
    r.length = c.len;
    r.index = c.index;
    r.cmdCls = c.cls;
    r.cmdType = c.type;
    r.usFCode = c.fcode;
    r.waitAck = c.wait;
    // Gives each word its own value, so a shifted or swapped word shows; for channel 0xffff the
    // sum wraps, making word 1 0x0100.
    for (int i = 0; i < DSP_PARAM_WORDS; ++i) r.ausParam[i] = uint16_t(i * 0x0101 + c.chn);
    uint8_t wire[DSP_RECORD_LEN];
    dspRecordEncode(r, wire);
    EXPECT_EQ(c.fcode & 0xff, wire[6]);  // little-endian whatever the host
    EXPECT_EQ(uint8_t(c.wait >> 24), wire[11]);
    // Left uninitialised: the decoder itself must set whatever the comparison reads.
    DspCmdMsg back;
    dspRecordDecode(wire, &back);
    EXPECT_TRUE(back == r) << "fcode " << c.fcode;
  }
}

}  // namespace
