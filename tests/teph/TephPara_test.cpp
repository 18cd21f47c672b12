// The DSP parameter set and tone table as their defaults leave them, read
// as the bytes the download comparisons and the command builders see, and
// the reset of the per-channel call records.
#include <gtest/gtest.h>

#include <cstring>

#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "teph/config/cfg_para.h"
#include "teph/config/dsp_para.h"
#include "teph/mgcpmgr/call_info.h"

namespace {

// Copies the field into the low-order bytes of a zeroed word, so fields of 1, 2 and 4 bytes
// compare as one type. The size must not exceed 4. Bytes 58 02 at offset 6 read as 0x0258, which
// is 600.
uint32_t valueAt(const void* base, size_t off, size_t size) {
  uint32_t v = 0;
  memcpy(&v, static_cast<const uint8_t*>(base) + off, size);  // little-endian host
  return v;
}

}  // namespace

// Two fields are set to non-zero values before the defaults run, which tells a kept field from an
// overwritten one: the 2 at offset 4 survives, the 9 at offset 31 becomes 0.
TEST(TephParaTest, DefaultParameterSet) {
  QevParaSet set{};
  set.para.dtmfGenType = 2;
  set.para.qos = 9;
  qevParaPut(set);
  setDefaultDspPara(0x0A000001, 0xFFFFFF00, 0x0A0000FE);
  qevParaGet(&set);
  struct Field {
    size_t off, size;
    uint32_t value;
  };
  // The rows cover bytes 0 to 53 without a gap, so a field inserted, resized or moved in the set
  // fails here. The three arguments of setDefaultDspPara are expected at offsets 40, 44 and 48.
  const Field fields[] = {
      {0, 4, 0},           {4, 1, 2},  // DTMF generation type kept
      {5, 1, 0},           {6, 2, 600},        {8, 2, 30000},      {10, 2, 30000},
      {12, 1, 0},          {13, 1, 20},        {14, 1, 20},        {15, 1, 30},
      {16, 1, 1},          {17, 1, 0},         {18, 1, 32},        {19, 1, 64},
      {20, 1, 0},          {21, 1, 0},         {22, 1, 32},        {23, 1, 32},
      {24, 1, 30},         {25, 1, 150},       {26, 1, 1},         {27, 1, 250},
      {28, 1, 1},          {29, 1, 3},         {30, 1, 5},         {31, 1, 0},  // QoS back to 0
      {32, 4, 0},          {36, 4, 0},         {40, 4, 0x0A000001}, {44, 4, 0xFFFFFF00},
      {48, 4, 0x0A0000FE}, {52, 1, 1},         {53, 1, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(f.value, valueAt(&set.para, f.off, f.size)) << "offset " << f.off;
}

TEST(TephParaTest, DefaultToneTable) {
  // Starting from a zeroed set means that every non-zero tone value below comes from the defaults.
  qevParaPut(QevParaSet{});
  setDefaultDspPara(0, 0, 0);
  QevParaSet set;
  qevParaGet(&set);
  struct Tone {
    int n;
    uint16_t f1, f2;
    uint16_t onOff[6];
    uint8_t cadence;
  };
  const Tone tones[] = {
      {0, 350, 440, {1000, 250, 1000, 250, 0, 0}, 2},  {1, 480, 620, {500, 500, 500, 500, 0, 0}, 2},
      {2, 480, 620, {250, 250, 250, 250, 0, 0}, 2},    {3, 350, 440, {100, 100, 100, 100, 0, 0}, 2},
      {4, 350, 620, {1000, 250, 1000, 250, 0, 0}, 2},  {5, 350, 440, {1000, 2000, 1000, 2000, 0, 0}, 2},
      {6, 440, 480, {1000, 3000, 1000, 3000, 0, 0}, 2}, {7, 350, 440, {50, 550, 50, 50, 0, 0}, 2},
      {8, 400, 400, {250, 250, 250, 250, 0, 0}, 2},    {9, 400, 400, {250, 200, 0, 0, 0, 0}, 1},
      {10, 350, 440, {500, 100, 0, 0, 0, 0}, 1},       {11, 350, 440, {300, 100, 300, 300, 0, 0}, 2},
  };
  for (const Tone& t : tones) {
    SCOPED_TRACE(t.n);
    // A tone record takes 40 bytes, a 4-byte head and three segments of 12 bytes, so tone 11
    // starts at byte 440.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&set.tone) + 40 * t.n;
    EXPECT_EQ(0xFF, raw[0]);
    EXPECT_EQ(t.cadence, raw[1]);
    // Frequencies and levels are expected in all three segments, even silent ones: tone 9 has one
    // cadence, yet its second segment still holds 400 and 182 beside zero times.
    for (int seg = 0; seg < 3; ++seg) {
      size_t off = 4 + 12 * size_t(seg);
      EXPECT_EQ(t.f1, valueAt(raw, off, 2));
      EXPECT_EQ(182u, valueAt(raw, off + 2, 2));
      EXPECT_EQ(t.f2, valueAt(raw, off + 4, 2));
      EXPECT_EQ(182u, valueAt(raw, off + 6, 2));
      EXPECT_EQ(t.onOff[2 * seg], valueAt(raw, off + 8, 2));
      EXPECT_EQ(t.onOff[2 * seg + 1], valueAt(raw, off + 10, 2));
    }
  }
}

TEST(TephParaTest, CadenceCountIsTheSegmentsBeforeTheFirstSilentOne) {
  struct Case {
    QevToneSpec spec;
    uint8_t count;
  };
  // Counting stops at the first zero on-time, whatever follows: on-times 200, 0, 300 give 1, not
  // 2.
  const Case cases[] = {
      {{425, 0, 0, 100, 300, 100, 300, 100}, 0},
      {{425, 0, 200, 100, 0, 100, 300, 100}, 1},
      {{425, 0, 200, 100, 300, 100, 0, 0}, 2},
      {{425, 0, 200, 100, 300, 100, 400, 100}, 3},
  };
  for (const Case& c : cases) {
    QevTone tone = {};
    qevToneSet(&tone, c.spec);
    EXPECT_EQ(c.count, tone.cadenceCount) << c.spec.on1 << "/" << c.spec.on2 << "/" << c.spec.on3;
  }
}

TEST(TephParaTest, CallRecordResetClearsOneChannelAndItsSideTables) {
  TestSandbox sb;
  TestLogCapture log(sb);
  callInfoResetAll();
  for (int ch : {4, 5}) {
    // A non-zero fill makes any byte the reset misses show up in the comparison with a zeroed
    // record.
    memset(&call_info[ch], 0x5A, sizeof call_info[ch]);
    qevCallActive[ch] = qevThcMode[ch] = qevTdmLoopback[ch] = 1;
    qevRtpRxCount[ch][1] = qevRtpTxCount[ch][0] = 7;
    qevAckState[ch] = -1;
  }
  EXPECT_EQ(0, callInfoReset(5));
  const QevCallInfo zero = {};
  EXPECT_EQ(0, memcmp(&zero, &call_info[5], sizeof zero));
  // The OR is zero only when each of the flags is zero.
  EXPECT_EQ(0, qevCallActive[5] | qevThcMode[5] | qevTdmLoopback[5]);
  EXPECT_EQ(0u, qevRtpRxCount[5][1] | qevRtpTxCount[5][0]);
  EXPECT_EQ(0, qevAckState[5]);
  // The neighbour keeps its call.
  EXPECT_EQ(0x5A5A5A5A, call_info[4].chn_id);
  EXPECT_EQ(1, qevCallActive[4]);

  // These are the nearest values outside the valid range on either side; the log line expected
  // next shows the upper one as 64.
  for (int bad : {-1, QEV_CHANNEL_MAX}) EXPECT_EQ(-1, callInfoReset(bad));
  EXPECT_TRUE(log.hasLineEndingWith("[callInfoReset] invalid channel number 64"));

  callInfoResetAll();
  // Channel 4 still held its fill until here, so this proves the full reset reaches it.
  EXPECT_EQ(0, memcmp(&zero, &call_info[4], sizeof zero));
  EXPECT_EQ(0, qevCallActive[4]);
}
