// The engineer's hooks and helpers that nothing in the block calls, each
// through its own call path: connection requests into a channel's mailbox,
// CRCX and DLCX on the calling thread for one or every channel, a DSP
// channel created, destroyed or given its parameters, the printers and
// the small helpers.
#include <cstdio>

#include "TephMediaFixture.h"
#include "teph/cli/debug.h"
#include "teph/config/cfg_reserved.h"
#include "teph/ipc_debug.h"
#include "teph/mgcpmgr/mgcp_helpers.h"
#include "teph/testaid/teph_hooks.h"
#include "ulog/ULogTestFixture.h"

using namespace mediatest;

namespace {

constexpr uint16_t FC_IP_HEADER = 0x9000;
constexpr uint16_t FC_STREAM = 0x8000;

// The RTP header templates the fake got for channel id chn: peer address
// and port of each.
std::vector<std::pair<uint32_t, uint16_t>> peersOf(const std::vector<DspCmdMsg>& recs, uint16_t chn) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const DspCmdMsg& r : recs) {
    if (r.usFCode != FC_IP_HEADER || r.chnId != chn || r.ausParam[1] != 0x0100) continue;
    uint32_t ip = uint32_t(headerByte(r, 16)) << 24 | uint32_t(headerByte(r, 17)) << 16 |
                  uint32_t(headerByte(r, 18)) << 8 | headerByte(r, 19);
    out.push_back({ip, headerPort(r, 22)});
  }
  return out;
}

std::string readAll(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += char(c);
  return s;
}

class TephHooksOnThreads : public MediaOnThreads {};

class TephHooks : public Media {
 protected:
  void TearDown() override {
    qevSimPut(QevSimSettings());
    dbgMsgDumpSet(0);
    Media::TearDown();
  }
};

}  // namespace

// The call block's request as the hook makes it: a create and a delete
// through the internal-message side, served by the channel's media thread.
TEST_F(TephHooksOnThreads, IpcCrcxAndDlcxTestsReachTheChannelsMailbox) {
  startThreads(8);
  taken();
  ipcMgcpCrcxTest(3);
  ASSERT_TRUE(served(3, 1));
  EXPECT_TRUE(log_.mentions(" [ipcMgcpCrcxTest] (portNum = 3)"));
  auto sent = taken();
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint16_t>>{{IPC_TEST_PEER_IP, IPC_TEST_PEER_RTP}}), peersOf(sent, 3));
  EXPECT_EQ(2, call_info[3].dsp_audio_status);
  EXPECT_EQ(3, call_info[3].send_mode);
  ipcMgcpDlcxTest(3);
  ASSERT_TRUE(served(3, 2));
  sent = taken();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(0, call_info[3].dsp_audio_status);
  bool stopped = false;
  for (const DspCmdMsg& r : sent) stopped |= r.usFCode == FC_STREAM && r.chnId == 3 && r.ausParam[1] == 0;
  EXPECT_TRUE(stopped);
  ipcMgcpCrcxTest(QEV_CHANNEL_MAX);  // no such channel: refused, nothing queued
  EXPECT_TRUE(log_.mentions("[IPC] ipcMgcpProc(): Invalid ch_no 64 !"));
}

// Mode 0 calls the simulation destination at the channel's own port, mode
// 1 the unit itself at the neighbour channel's port; -1 runs every channel.
TEST_F(TephHooks, CrcxAndDlcxTestsForOneOrEveryChannel) {
  QevSimSettings sim;
  sim.codec = 1;
  sim.multiFrame = 2;
  sim.destIp = PEER;
  qevSimPut(sim);
  taken();
  EXPECT_EQ(1, mgcpCrcxTest(5, 0));
  EXPECT_EQ(1, mgcpCrcxTest(4, 1));
  EXPECT_EQ(1, mgcpCrcxTest(7, 1));
  auto sent = taken();
  struct {
    int ch;
    uint32_t ip;
    uint16_t rtp;
  } calls[] = {{5, PEER, BASE + 10}, {4, OWN_IP, BASE + 10}, {7, OWN_IP, BASE + 12}};
  for (const auto& c : calls) {
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint16_t>>{{c.ip, c.rtp}}), peersOf(sent, uint16_t(c.ch))) << c.ch;
    EXPECT_EQ(c.rtp + 1, call_info[c.ch].remote_rtcp_port) << c.ch;
    EXPECT_EQ(2, call_info[c.ch].dsp_audio_status) << c.ch;
    EXPECT_EQ(1, call_info[c.ch].send_mode) << c.ch;
    EXPECT_EQ(1, call_info[c.ch].codec) << c.ch;
    EXPECT_EQ(32, call_info[c.ch].to_rtp_gain) << c.ch;
  }
  EXPECT_EQ(0, mgcpCrcxTest(QEV_CHANNEL_MAX, 0));
  EXPECT_EQ(3, mgcpDlcxTest(5) + mgcpDlcxTest(4) + mgcpDlcxTest(7));
  for (int ch : {4, 5, 7}) EXPECT_EQ(0, call_info[ch].dsp_audio_status) << ch;

  int n = qev_max_ch.load();
  EXPECT_EQ(n, mgcpCrcxTest(MGCP_TEST_ALL, 1));
  for (int ch = 0; ch < n; ++ch) ASSERT_EQ(2, call_info[ch].dsp_audio_status) << ch;
  EXPECT_EQ(n, mgcpDlcxTest(MGCP_TEST_ALL));
  for (int ch = 0; ch < n; ++ch) ASSERT_EQ(0, call_info[ch].dsp_audio_status) << ch;
  EXPECT_FALSE(log_.mentions("MGCPmgr_control_fail(): Start."));
}

TEST_F(TephHooks, ChannelCreateDestroyAndParameterHooksPrintTheirResult) {
  FILE* out = tmpfile();
  ASSERT_NE(nullptr, out);
  taken();
  EXPECT_EQ(0, mgcpChannelDestroyTest(out, 3));
  EXPECT_EQ(0, call_info[3].create_channel_exist);
  EXPECT_EQ(0, mgcpChannelCreateTest(out, 3));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].create_channel_exist);
  call_info[3].set_parameter_exist = 0;
  EXPECT_EQ(0, mgcpParasetTest(out, 3));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].set_parameter_exist);
  auto sent = taken();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(0x0011, sent[0].usFCode);
  EXPECT_EQ(0x0010, sent[1].usFCode);
  fake_.failFCode(0x0010, 1);
  EXPECT_EQ(-1, mgcpChannelCreateTest(out, 4));
  fake_.clearRules();
  fake_.failFCode(0x0011, 1);
  EXPECT_EQ(-1, mgcpChannelDestroyTest(out, 4));
  EXPECT_EQ(-1, mgcpParasetTest(out, uint16_t(QEV_CHANNEL_MAX)));
  EXPECT_EQ(
      " >>> channel destroy : ch_no=0x3, create_channel_exist=0\n"
      " >>> channel create : ch_no=0x3, create_channel_exist=2\n"
      " >>> dsp parameter set : ch_no=0x3, set_parameter_exist=2\n"
      " >>> channel create is FAIL! : ch_no=0x4, create_channel_exist=2\n"
      " >>> channel destroy is FAIL! : ch_no=0x4, create_channel_exist=2\n",
      readAll(out));
  fclose(out);
}

TEST_F(TephHooks, PrintersAndHelpers) {
  uint8_t buf[20];
  for (int i = 0; i < 20; ++i) buf[i] = uint8_t(0xA0 + i);
  uint8_t wire[DSP_RECORD_LEN] = {0x03, 0x00, 0x0A};
  std::string out;
  {
    StdoutCapture capture(sb_.root() + "/stdout.txt");
    EXPECT_EQ(0, ipc_data_show(buf, 256 + 20));  // the length is a byte wide
    EXPECT_EQ(-1, ipcRspDump(wire));              // the dump switch is off
    dbgMsgDumpSet(1);
    EXPECT_EQ(0, ipcRspDump(wire));
    out = capture.finish();
  }
  EXPECT_EQ(
      "[QEV_DEBUG] ipc_data_show() : data length = 20\n"
      "a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af  \n"
      "b0 b1 b2 b3 \n"
      "\n>>> MMC Response Message:\n"
      "03 00 0a 00 00 00 00 00  00 00 00 00 00 00 00 00  \n"
      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  \n",
      out);

  key_t next = oalQueueKey;
  EXPECT_EQ(next, ipcQueueKeyNext());
  EXPECT_EQ(next + 1, oalQueueKey);
  struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {' ', -1}, {'G', -1}};
  for (const auto& d : digits) EXPECT_EQ(d.value, ipcHexDigit(d.c)) << d.c;

  EXPECT_EQ(0, cfgDbInit());
  EXPECT_EQ(0, cfgDbSync());
  cfgDbClose();

  mgcpSpareWordSet(7);
  EXPECT_EQ(7u, mgcpSpareWordGet());
  EXPECT_EQ(0u, mgcpChannelLoad());
  EXPECT_EQ(0u, mgcpChannelLoadOf(3));
  struct {
    int kind, value, want;
  } kinds[] = {{0, 1, 0}, {0, 2, 1}, {0, 4, 1}, {0, 5, 0}, {1, 1, 1}, {1, 5, 0}, {1, 10, 1},
               {1, 11, 1}, {1, 12, 0}, {2, 99, 2}, {3, 2, 0}};
  for (const auto& k : kinds) EXPECT_EQ(k.want, mgcpKindCheck(k.kind, k.value)) << k.kind << " " << k.value;
}
