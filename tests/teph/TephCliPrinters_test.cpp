// The block's debug printers: the parameter printouts in both forms, the
// hex dumper, the call-history row with its address texts, the trace flag
// setters and the printers of the test aids.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TephState.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "teph/cli/call_history_row.h"
#include "teph/cli/debug.h"
#include "teph/config/cfg_show.h"
#include "teph/testaid/qev_tools.h"

namespace {

// The printers read the block's tables and settings: each test starts
// from them as a fresh process has them.
class TephCliPrinters : public testing::Test {
 protected:
  // Clears what an earlier test in this process left behind. The zero checks on flags and the
  // empty simulation destination further down rely on it.
  void SetUp() override { tephtest::resetBlockState(); }
};

// What a printer writes to a stream.
std::string captured(const std::function<void(FILE*)>& print) {
  // open_memstream grows a heap buffer behind the stream and hands it over through text and size.
  // The caller owns that buffer and must free it.
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print(out);
  // Both text and size are only settled once the stream is flushed or closed, so the close has to
  // come before the string is built. The explicit size also keeps any NUL bytes a printer writes.
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

// Line sink for the show functions: user must point to a std::vector<std::string>, because the
// cast is unchecked. Each line is copied, so the printer may reuse its buffer for the next one.
void collect(void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); }

// Every value here reappears as text in DSP_LINES, so the two must be changed together. For
// example minJitter 40 is expected as "40 (0x0028)" and qos 0xB8 as "0xb8".
QevDspPara sampleSet() {
  QevDspPara p{};
  p.defaultCodec = 4, p.g729Frames = 20, p.g711Frames = 10, p.g723Frames = 30, p.echoCancel = 1;
  p.silenceSupp = 0, p.toRtpGain = 28, p.toPcmGain = 29, p.faxRetry = 3, p.minJitter = 40, p.maxJitter = 150;
  p.rtcpLossPrd = 30, p.faxEcm = 1, p.pcmType = 1, p.dtmfGenType = 2, p.qos = 0xB8, p.fxoDtmfTime = 90;
  p.faxOption = 1, p.ecGain = 31, p.ecNlpTune = 2, p.ecTailLen = 64, p.jitterAdpPrd = 5, p.jitterDelLen = 120;
  p.dualFilterEc = 3, p.localRtpPort = 30000, p.publicRtpPort = 40000, p.vlanUse = 1, p.vlanId = 100;
  p.vlanPriority = 5;
  return p;
}

// The printouts for sampleSet() in the order they must appear. Positions matter: entry 0 is the
// title with its own newlines, which the log comparison skips, and entry 15 is the DTMF line that
// the client form replaces.
const std::vector<std::string> DSP_LINES = {
    "\n\t\t************ DSP infomation *************\n",
    "Default Codec         = 4 [G.711(1), G.723.1(2), G.729A(3), G.729(4), G.711U(10), G.711A(11)]",
    "G.729 Ptime           = 20 [20 ~ 60]",
    "G.711 Ptime           = 10 [10 ~ 60]",
    "G.723 Ptime           = 30 [30 ~ 60]",
    "Echo Cancellation     = 1 [Disable(0), Enable(1)]",
    "Silence Suppression   = 0 [Disable(0), Enable(1)]",
    "To RTP Gain           = 28 [18 ~ 38]",
    "To PCM Gain           = 29 [18 ~ 38]",
    "Fax retry count       = 3 [0 ~ 3]",
    "Min Jitter            = 40 (0x0028)",
    "Max Jitter            = 150 (0x0096)",
    "RTCP Loss Check Period= 30 [second(s)]",
    "Fax ECM               = 1",
    "pcm Type              = 1 [Alaw(0), Ulaw(1)]",
    "DTMF Gen Type         = 2 [Outband(0), RFC2833(1), In-Voice(2)",
    "QoS                   = 0xb8",
    "fxoDtmfTime           = 90 [mili second(s)]",
    "Fax Option            = 1 [T38(0), PT(1)]",
    "EC gain               = 31 [18 ~ 38]",
    "EC NLP Tune           = 2 [Normal(0), EC(1), DBL_Talk(2)]",
    "EC Tail Len           = 64 [8 ~ 128ms]",
    "Jitter Adp Prd        = 5 [1 ~ 10s]",
    "Jitter Del Len        = 120 [0 ~ 500ms]",
    "Dual Filter EC        = 3 [ Disable(0), 8TRK(1), 8TRK2(2), DTRK(3) ]",
    "Local RTP Port        = 30000 [ 10000 ~ 60000 ]",
    "Public RTP Port        = 40000 [ 10000 ~ 60000 ]",
    "VLAN Use              = 1 [Disable(0), Enable(1)]",
    "VLAN ID               = 100",
    "VLAN Priority         = 5",
};

}  // namespace

TEST_F(TephCliPrinters, DspInfoInOrderInBothForms) {
  TestSandbox sb;
  // The capture is built on the sandbox, so it is declared second and is destroyed first.
  TestLogCapture log(sb);
  QevDspPara p = sampleSet();
  std::vector<std::string> lines;
  showDspInfoLines(p, SHOW_FOR_LOG, collect, &lines);
  EXPECT_EQ(DSP_LINES, lines);

  // The client's form differs in the DTMF line only.
  std::vector<std::string> client;
  showDspInfoLines(p, SHOW_FOR_CLIENT, collect, &client);
  std::vector<std::string> want = DSP_LINES;
  // Only entry 15 is swapped, so a difference in any other line, or a line added or lost, still
  // fails the comparison.
  want[15] =
      "DTMF Gen Type         = 2 [Inband in voice(0), Outband(2), Inband Flag(4), Inband RFC2833(6), Inband "
      "RFC2833Mute(8)]";
  EXPECT_EQ(want, client);

  // The log printer writes the same lines, in the same order, at INFO.
  showDspInfo(p);
  std::vector<std::string> logged;
  // Log lines carry a prefix, so they are matched by their ending. Collecting the matches in log
  // order makes the comparison below check order, gaps and repeats together. The search starts at
  // 1 because the title contains newlines and is not a plain line ending.
  for (const std::string& l : log.lines())
    for (size_t i = 1; i < DSP_LINES.size(); ++i)
      if (testEndsWith(l, DSP_LINES[i])) logged.push_back(DSP_LINES[i]);
  EXPECT_EQ(std::vector<std::string>(DSP_LINES.begin() + 1, DSP_LINES.end()), logged);
  // The count includes the title, so it too must be logged as one INFO entry: 30 in all.
  EXPECT_EQ(int(DSP_LINES.size()), log.countContaining(" INF "));
}

TEST_F(TephCliPrinters, ToneInfoThreeLinesPerTone) {
  QevToneTable t{};
  // Segment index 2 is printed as "3rd". Of the six values the line shows the first and third as
  // frequencies (480, 620) and the last two as on and off times (500, 250); the two 182s do not
  // appear.
  t.tone[11].seg[2] = {480, 182, 620, 182, 500, 250};
  std::vector<std::string> lines;
  showToneInfoLines(t, collect, &lines);
  ASSERT_EQ(37u, lines.size());
  EXPECT_EQ("\n\t\t************ TONE infomation *************\n", lines[0]);
  EXPECT_EQ("Tone(0) 1st - Feq (0, 0), OnOff (0, 0)", lines[1]);
  EXPECT_EQ("Tone(0) 3rd - Feq (0, 0), OnOff (0, 0)\n", lines[3]);
  EXPECT_EQ("Tone(11) 3rd - Feq (480, 620), OnOff (500, 250)\n", lines[36]);
}

TEST_F(TephCliPrinters, DumpHex) {
  // Seventeen bytes are one more than a row holds, so the last one, 0xb0, has to open a second
  // row. The expected texts also pin the extra space after each eighth byte and that a length of 0
  // writes nothing, not even a newline.
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = uint8_t(0xA0 + i);
  struct Case {
    uint8_t len;
    const char* text;
  } cases[] = {
      {8, "a0 a1 a2 a3 a4 a5 a6 a7  \n"},
      {16, "a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af  \n"},
      {17, "a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af  \nb0 \n"},
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    EXPECT_EQ(c.text, captured([&](FILE* out) { dumpHexTo(out, bytes, c.len); }));
  }
}

TEST_F(TephCliPrinters, AddressTexts) {
  struct Case {
    std::vector<uint8_t> addr;
    const char* text;
  } cases[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      // Two runs of two: the later one is written as "::".
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3}, "2001:0:0:1::2:3"},
      // The longer run wins over an earlier shorter one.
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3}, "2001:0:0:1::3"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      {{0xfe, 0x80, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0xab, 0xcd}, "fe80:1:2:3:4:5:6:abcd"},
  };
  char text[QEV_IPV6_TEXT];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qevIpv6Text(c.addr.data(), text, sizeof text);
    EXPECT_STREQ(c.text, text);
  }
  // The address is a number with the first octet in the highest byte: 0x0A000005 is 10.0.0.5.
  qevIpv4Text(0x0A000005, text, sizeof text);
  EXPECT_STREQ("10.0.0.5", text);
}

TEST_F(TephCliPrinters, CallHistoryRows) {
  QevCallHistoryEntry e{};
  e.channel = 3;
  e.peerIp = 0x0A000005;
  e.peerPort = 40000;
  snprintf(e.crcxTime, sizeof e.crcxTime, "03.03-09:05:07-00");
  snprintf(e.dlcxTime, sizeof e.dlcxTime, "03.03-09:06:12-50");
  e.startMs = 1000;
  // 65500 ms is 65 full seconds; the half second is dropped, giving 01:05 in the row.
  e.endMs = 1000 + 65500;
  char row[QEV_HIST_ROW_TEXT];
  EXPECT_STREQ(
      "| 03 | 10.0.0.5                                |  40000 | 03.03-09:05:07-00 |                   |"
      "                   | 03.03-09:06:12-50 |    01:05 |",
      callHistoryRowFormat(&e, row, sizeof row));
  // Formatting also stores the computed duration in the entry, which is why the entry is passed by
  // non-const pointer.
  EXPECT_EQ(65, e.durationSec);

  // No peer: empty address and port.
  QevCallHistoryEntry none{};
  none.channel = 12;
  EXPECT_STREQ(
      "| 12 |                                         |        |                   |                   |"
      "                   |                   |    00:00 |",
      callHistoryRowFormat(&none, row, sizeof row));

  QevCallHistoryEntry v6{};
  v6.channel = 63;
  v6.ipv6 = 1;
  // The groups are 2001:db8:0:0:1:0:0:5, two zero runs of equal length, so the later one is
  // shortened.
  const uint8_t peer[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5};
  memcpy(v6.peerIp6, peer, 16);
  v6.peerPort = 5004;
  v6.active = 1;
  // An active call has no end time, so its duration runs up to the moment of printing and is
  // marked with "~". Starting exactly 125 s back leaves almost a full second of slack before 02:05
  // would become 02:06.
  v6.startMs = qevMonotonicMs() - 125000;
  std::string printed = captured([&](FILE* out) { callHistoryRowPrintTo(out, &v6); });
  EXPECT_EQ(
      "| 63 | 2001:db8:0:0:1::5                       |   5004 |                   |                   |"
      "                   |                   |  ~ 02:05 |\n",
      printed);
}

TEST_F(TephCliPrinters, CallHistoryRingNewestFirst) {
  QevCallHistoryEntry ring[3] = {};
  // The slots hold channels 10, 11 and 12, so the channel column tells which slot a row came from.
  // Slot 2 is filled but not counted as in use, and its channel 12 must not be printed.
  for (int i = 0; i < 3; ++i) ring[i].channel = uint8_t(10 + i);
  // Two entries in use; the next one goes to slot 2, so slot 1 is the newest.
  std::string text = captured([&](FILE* out) { callHistoryPrintAll(out, ring, 3, 2, 2); });
  EXPECT_EQ(0u, text.find("                           ************* Call information history record **************\n"));
  size_t first = text.find("| 001 | 11 |");
  size_t second = text.find("| 002 | 10 |");
  EXPECT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, second);
  EXPECT_LT(first, second);
  EXPECT_EQ(std::string::npos, text.find("| 12 |"));
}

TEST_F(TephCliPrinters, TraceFlagSetters) {
  using Setter = int (*)(int);
  using Getter = int (*)();
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  } cases[] = {
      {"ec", dbgEcTraceSet, dbgEcTraceGet},
      {"msg", dbgMsgDumpSet, dbgMsgDumpGet},
      {"ipred", dbgIpRedirectDumpSet, dbgIpRedirectDumpGet},
      {"dtmf", dbgDtmfTraceSet, dbgDtmfTraceGet},
      {"srtp", dbgSrtpKeyDumpSet, dbgSrtpKeyDumpGet},
      {"history", dbgCallHistorySet, dbgCallHistoryGet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, c.get());
    EXPECT_EQ(1, c.set(1));
    // A refused value must leave the flag as it was, hence the read after each refusal: 2 is tried
    // while the flag is on, -1 while it is off.
    EXPECT_EQ(DBG_FLAG_REFUSED, c.set(2));
    EXPECT_EQ(1, c.get());
    EXPECT_EQ(0, c.set(0));
    EXPECT_EQ(DBG_FLAG_REFUSED, c.set(-1));
    EXPECT_EQ(0, c.get());
  }
  // Ten at once, never the key dump or the history print.
  EXPECT_EQ(1, dbgTraceAllSet(1));
  // The getters return 0 or 1, so the AND is 1 only if all four flags are on.
  EXPECT_EQ(1, dbgEcTraceGet() & dbgMsgDumpGet() & dbgIpRedirectDumpGet() & dbgDtmfTraceGet());
  for (int i = 0; i < DBG_SPARE_FLAGS; ++i) EXPECT_EQ(1, dbgSpareFlagGet(i));
  EXPECT_EQ(0, dbgSrtpKeyDumpGet());
  EXPECT_EQ(0, dbgCallHistoryGet());
  EXPECT_EQ(DBG_FLAG_REFUSED, dbgTraceAllSet(2));
  EXPECT_EQ(0, dbgTraceAllSet(0));
  // The flags were just cleared together, so spare flag 2 still reading 0 shows that the group
  // covers the DTMF flag and spares 0 and 1 without reaching further.
  EXPECT_EQ(1, dbgDtmfTraceGroupSet(1));
  EXPECT_EQ(1, dbgDtmfTraceGet() & dbgSpareFlagGet(0) & dbgSpareFlagGet(1));
  EXPECT_EQ(0, dbgSpareFlagGet(2));
  EXPECT_EQ(0, dbgDtmfTraceGroupSet(0));

  EXPECT_EQ(DBG_FLAG_REFUSED, dbgShowIpcLevelSet(4));
  EXPECT_EQ(3, dbgShowIpcLevelSet(3));
  EXPECT_EQ(3, dbgShowIpcLevelGet());
  EXPECT_EQ(0, dbgShowIpcLevelSet(0));
  // Channel 63 is the last one accepted; 64 is refused, as is a value other than 0 or 1 on a valid
  // channel.
  EXPECT_EQ(1, dbgChanFlagSet(63, 1));
  EXPECT_EQ(1, dbgChanFlagGet(63));
  EXPECT_EQ(DBG_FLAG_REFUSED, dbgChanFlagSet(64, 1));
  EXPECT_EQ(DBG_FLAG_REFUSED, dbgChanFlagSet(5, 2));
  EXPECT_EQ(0, dbgChanFlagSet(63, 0));
}

TEST_F(TephCliPrinters, LogPrinters) {
  TestSandbox sb;
  TestLogCapture log(sb);
  // The formatted text would be 302 characters. The logged line has to end in x, so the "-7" was
  // cut off.
  debugPrintf("%s-%d", std::string(300, 'x').c_str(), 7);
  EXPECT_TRUE(log.hasLineEndingWith(std::string(255, 'x')));
  EXPECT_EQ(1, log.countContaining(" CRI "));
  EXPECT_EQ(0, dbgLevelLog(0, "level zero"));
  EXPECT_EQ(0, dbgLevelLog(6, "level six"));
  // Levels 0 and 6 are accepted; 7 returns -1 and must leave nothing in the log.
  EXPECT_EQ(-1, dbgLevelLog(7, "level seven"));
  EXPECT_TRUE(log.hasLineEndingWith("level zero"));
  EXPECT_TRUE(log.hasLineEndingWith("level six"));
  EXPECT_FALSE(log.mentions("level seven"));
}

TEST_F(TephCliPrinters, TestAidPrinters) {
  // captured() discards what the printer returns, so the return value is checked inside the
  // lambda. With no messages recorded only the heading and a blank line come out.
  EXPECT_EQ("Messages MCP -> QEV:\n\n", captured([](FILE* out) { EXPECT_EQ(0, qevMsgFromCallTaskPrint(out)); }));
  EXPECT_EQ("Messages QEV -> MCP:\n\n", captured([](FILE* out) { EXPECT_EQ(0, qevMsgToCallTaskPrint(out)); }));
  EXPECT_EQ("", captured([](FILE* out) { EXPECT_EQ(255, qevMsgExchangePrint(out, 2)); }));
  // Position 0 means the output starts with this text. The rest of the "Made on" line is not
  // compared.
  EXPECT_EQ(0u, captured(qevVersionPrint).find(" [QEV] This is Brandolmix QEV/YARL 1.0.0.0\n [QEV] Made on "));

  // No simulation destination until one is set; a malformed one is refused.
  EXPECT_EQ("Current simulation destinatin IP: \n", captured(qevSimDestPrint));
  EXPECT_EQ(-1, qevSimDestSet(stdout, "10.0.0.256"));
  EXPECT_EQ(" Set the simulation destination IP: 10.0.0.9\n",
            captured([](FILE* out) { EXPECT_EQ(0, qevSimDestSet(out, "10.0.0.9")); }));
  EXPECT_EQ(0x0A000009u, qevSimGet().destIp);
  std::string conf = captured([](FILE* out) { qevSimConfigSet(out, 1, 2000, 800, 300, 3); });
  EXPECT_NE(std::string::npos, conf.find("   codec \t\t= 1 \t(1:G.711, 2:G.723, 3:G.729)\n"));
  EXPECT_NE(std::string::npos, conf.find("   multi-frame \t\t= 3 \t\n"));
  EXPECT_EQ(2000, qevSimGet().durationMs);

  QevTestLine rec;
  // Comma, space and tab all separate fields. The 19 returned matches the fields stored: two
  // leading words, the text and sixteen words holding 3 to 18. The final value on the line has no
  // place left and is ignored.
  EXPECT_EQ(19, qevTestLineParse("1,2 name-longer-than-twenty-bytes\t3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", &rec));
  EXPECT_EQ(1, rec.word0);
  EXPECT_EQ(2, rec.word1);
  // The name is cut to the 20 bytes of the field, which leaves no room for a terminator, so the
  // string is built with an explicit length.
  EXPECT_EQ("name-longer-than-twe", std::string(rec.text, sizeof rec.text));
  EXPECT_EQ(3, rec.words[0]);
  EXPECT_EQ(18, rec.words[15]);
}
