// Connection create, modify and delete on a channel, through the real
// builders, queues and reader against the fake API-server block.
#include "TephMediaFixture.h"

using namespace mediatest;
using dsptest::waitFor;

namespace {

// The commands that a create sends before it looks at the peer. A create without a peer sends
// these eight and stops, which is why they are kept apart from the rest.
const std::vector<uint16_t> kChannelOptions = {0x8005, 0x8008, 0x805B, 0x8090, 0x8018, 0x8021, 0x8034, 0x9050};

// Appends the twelve connection commands to the eight options, giving twenty. The order matters
// because tests pick records by index: 0x9010 is at 9, the two 0x9000 templates at 10 and 11, and
// 0x9040 at 17.
std::vector<uint16_t> crcxCommands() {
  std::vector<uint16_t> v = kChannelOptions;
  for (uint16_t f : {0x8001, 0x9010, 0x9000, 0x9000, 0x80AC, 0x80AB, 0x80A0, 0x8084, 0x80E8, 0x9040, 0x8002, 0x8000})
    v.push_back(f);
  return v;
}

class MediaConn : public Media {};

TEST_F(MediaConn, CrcxSendsTheTwentyCommandsOfTheCall) {
  auto recs = run(record(MGCP_CRCX, 3));
  ASSERT_EQ(crcxCommands(), fcodes(recs));
  for (const auto& r : recs) EXPECT_EQ(3, r.chnId);
  // The RTP and RTCP templates, from the channel's own ports to the peer's.
  const DspCmdMsg& rtp = recs[10];
  const DspCmdMsg& rtcp = recs[11];
  EXPECT_EQ(0x0100, rtp.ausParam[1]);
  // Each channel has a pair of ports, RTP at BASE + 2 * channel and RTCP one above. Channel 3
  // gives 30006 and 30007.
  EXPECT_EQ(30006, headerPort(rtp, 20));
  EXPECT_EQ(40000, headerPort(rtp, 22));
  EXPECT_EQ(0x0101, rtcp.ausParam[1]);
  EXPECT_EQ(30007, headerPort(rtcp, 20));
  EXPECT_EQ(40001, headerPort(rtcp, 22));
  // The peer is on the unit's subnet: its own MAC, then the unit's.
  const DspCmdMsg& eth = recs[9];
  auto peerMac = macOf(PEER);
  // The Ethernet header starts at wire byte 16: six bytes of destination MAC, six of source MAC
  // from 22, then the type at 28.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(peerMac[size_t(i)], wireByte(eth, 16 + i));
    EXPECT_EQ(OWN_MAC[i], wireByte(eth, 22 + i));
  }
  EXPECT_EQ(24, eth.length);
  // Bytes 28 and 29 together are 0x0800, the Ethernet type of IPv4.
  EXPECT_EQ(0x08, wireByte(eth, 28));
  EXPECT_EQ(0x00, wireByte(eth, 29));
  EXPECT_EQ(1, recs.back().ausParam[1]);  // RTP on
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].rtcp_enable_flag);
  EXPECT_EQ(1, qevCallActive[3]);
  QevCallHistoryEntry e;
  ASSERT_EQ(1, callHistoryGet(call_info[3].history_index, &e));
  EXPECT_EQ(1, e.active);
  EXPECT_EQ(PEER, e.peerIp);
  EXPECT_EQ(40000, e.peerPort);
}

TEST_F(MediaConn, CrcxWithoutDtmfDetectionLeavesItsCommandOut) {
  auto recs = run(record(MGCP_CRCX, 3, PEER, 40000, 40001, 1, 3, 0));
  auto want = crcxCommands();
  // Eight options plus the nine commands from 0x8001 to 0x80E8 put 0x9040 at index 17. Inserting a
  // command before it in crcxCommands means moving this index too.
  want.erase(want.begin() + 17);  // 0x9040
  EXPECT_EQ(want, fcodes(recs));
}

// Each row runs on the state the rows before it left.
TEST_F(MediaConn, ModifyAndDeleteTable) {
  run(record(MGCP_CRCX, 3));
  struct Row {
    const char* what;
    std::vector<uint8_t> rec;
    std::vector<uint16_t> want;  // empty: nothing sent
  };
  // A change that the running stream cannot take over is made by stopping it, programming the
  // connection again and starting it. The list therefore both begins and ends with 0x8000, and the
  // channel options are not sent again.
  std::vector<uint16_t> restart = {0x8000, 0x8001, 0x9000, 0x80AC, 0x80AB, 0x80A0, 0x9010,
                                   0x9000, 0x8084, 0x80E8, 0x9040, 0x8002, 0x8000};
  // Going from mode 3 to 2 needs 0x8001 alone, and repeating the same record sends nothing. A new
  // DTMF type or a new peer port causes a full restart. The second DLCX finds no running call and
  // must stay silent, so the order of the rows cannot be changed freely.
  std::vector<Row> rows = {
      {"mode only", record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 2), {0x8001}},
      {"no change", record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 2), {}},
      {"DTMF type and mode", record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 3, 1, 2), restart},
      {"new peer port", record(MGCP_MDCX, 3, PEER, 40010, 40011, 1, 3, 1, 2), restart},
      {"no peer", record(MGCP_MDCX, 3, 0, 0, 0), {}},
      {"DLCX", record(MGCP_DLCX, 3), {0x8000}},
      {"DLCX again", record(MGCP_DLCX, 3), {}},
  };
  for (const Row& row : rows) {
    auto recs = run(row.rec);
    EXPECT_EQ(row.want, fcodes(recs)) << row.what;
    // The leading 0x8000 must be the stop, with parameter 0. The same code with parameter 1 is the
    // start, so comparing function codes alone would not tell them apart.
    if (!recs.empty() && recs.front().usFCode == 0x8000) {
      EXPECT_EQ(0, recs.front().ausParam[1]) << row.what;
    }
  }
  QevCallInfo& c = call_info[3];
  EXPECT_EQ(QEV_CH_NONE, c.dsp_audio_status);
  EXPECT_EQ(QEV_CH_NONE, c.rtcp_enable_flag);
  EXPECT_EQ(1, c.dtmf_type);  // the parameter set's generation type
  EXPECT_EQ(0, c.rtp_start_ms);
  EXPECT_EQ(0, qevCallActive[3]);
  QevCallHistoryEntry e;
  ASSERT_EQ(1, callHistoryGet(c.history_index, &e));
  EXPECT_EQ(0, e.active);
  EXPECT_NE('\0', e.mdcx2Time[0]);  // four MDCX, two marks
  // The history keeps the port of the last MDCX that had a peer. The later one with address and
  // port 0 did not overwrite it.
  EXPECT_EQ(40010, e.peerPort);
}

// An address with port 0 counts as no peer. By then the history entry has been opened, so the
// create must close it again, or the call would stay listed as active.
TEST_F(MediaConn, CrcxWithoutPeerStopsAfterTheOptionsAndEndsItsHistory) {
  auto recs = run(record(MGCP_CRCX, 3, PEER, 0, 0));
  EXPECT_EQ(kChannelOptions, fcodes(recs));
  EXPECT_TRUE(log_.mentions("Session Info is Not Exist"));
  EXPECT_EQ(0, qevCallActive[3]);
  QevCallHistoryEntry e;
  ASSERT_EQ(1, callHistoryGet(call_info[3].history_index, &e));
  EXPECT_EQ(0, e.active);
}

TEST_F(MediaConn, CrcxOnARunningCallDeletesItFirst) {
  run(record(MGCP_CRCX, 3));
  auto recs = run(record(MGCP_CRCX, 3, PEER, 40020, 40021));
  auto want = crcxCommands();
  // The old call is stopped by a single 0x8000 before the twenty commands of the new one. Each
  // create opens its own history entry, hence the two counted at the end.
  want.insert(want.begin(), 0x8000);
  EXPECT_EQ(want, fcodes(recs));
  EXPECT_EQ(0, recs.front().ausParam[1]);
  EXPECT_EQ(2u, callHistoryCount());
}

TEST_F(MediaConn, PayloadCodeAndFramesFollowTheCodec) {
  // Codec 1 follows the PCM type: 0 gives code 8 and 1 gives code 0. Codecs 10 and 11 are paired
  // with the opposite setting to show that they keep 0 and 8 regardless. For codec 1, 20 ms makes
  // 2 frames but 80 ms makes 6, not 8, and a packet time of 0 still gives 1 frame.
  struct Row {
    uint8_t codec, pcm;
    uint16_t code;
    uint8_t ptime, frames;
  } rows[] = {
      {1, 0, 8, 20, 2},  {1, 1, 0, 80, 6}, {10, 0, 0, 0, 1}, {11, 1, 8, 10, 1}, {2, 0, 4, 60, 2},
      {3, 0, 18, 40, 2}, {0, 0, 18, 20, 1}, {5, 0, 18, 20, 1}, {12, 0, 18, 90, 3}, {4, 0, 18, 20, 1},
  };
  for (const Row& row : rows) {
    QevParaSet set;
    // The whole set is read, changed in one field and written back, so the other parameters
    // survive. It has to be in place before the CRCX, which takes the payload code from it.
    qevParaGet(&set);
    set.para.pcmType = row.pcm;
    qevParaPut(set);
    auto rec = record(MGCP_CRCX, 3, PEER, 40000, 40001, row.codec);
    // Byte 31 of the record holds the packet time in milliseconds.
    rec[31] = row.ptime;
    auto recs = run(rec);
    ASSERT_FALSE(recs.empty());
    const DspCmdMsg& rtp = recs.back();
    ASSERT_EQ(0x8000, rtp.usFCode);
    // The payload code sits in the high byte over a fixed 0x80: code 8 gives 0x0880 and code 18
    // gives 0x1280.
    EXPECT_EQ(uint16_t(0x0080 | row.code << 8), rtp.ausParam[2]) << int(row.codec) << "/" << int(row.pcm);
    EXPECT_EQ(row.frames, call_info[3].multi_frame) << int(row.codec) << " at " << int(row.ptime) << " ms";
    // Ends the call so that the next row creates on an idle channel.
    run(record(MGCP_DLCX, 3));
  }
  // G.711 by the law of the parameter set; every codec outside gives 18.
  EXPECT_EQ(8, mgcpPayloadCode(1, 0));
  // Codec 5 gives 4 when the function is called directly, although the CRCX row with codec 5 above
  // expects 18 in the start command.
  EXPECT_EQ(4, mgcpPayloadCode(5, 0));
  EXPECT_EQ(2, mgcpPayloadCode(7, 0));
  EXPECT_EQ(48, mgcpPayloadCode(8, 0));
  EXPECT_EQ(49, mgcpPayloadCode(9, 0));
  EXPECT_EQ(18, mgcpPayloadCode(6, 0));
}

TEST_F(MediaConn, CallsTowardsTheUnitsOwnPortsLoopTheTdmPath) {
  // BASE + 14 is the RTP port of channel 7, since 14 / 2 = 7. The create then ends with the
  // loopback command 0x8012 naming channel 7, instead of the usual stream start.
  auto recs = run(record(MGCP_CRCX, 3, OWN_IP, BASE + 14, BASE + 15));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(0x8012, recs.back().usFCode);
  EXPECT_EQ(5, recs.back().ausParam[1]);
  EXPECT_EQ(7, recs.back().ausParam[2]);
  // The own address needs no resolution: the unit's MAC both ways.
  EXPECT_EQ(OWN_MAC[5], wireByte(recs[9], 16 + 5));
  EXPECT_TRUE(table_.lookedUp.empty());
  // Towards its own port: no loopback, neither at CRCX nor at MDCX.
  recs = run(record(MGCP_CRCX, 3, OWN_IP, BASE + 6, BASE + 7));
  EXPECT_EQ(0x8000, recs.back().usFCode);
  // The RTCP port moves from BASE + 7 to BASE + 9 so that the MDCX differs from the running call.
  // An unchanged record would send nothing, and there would be no last command to check.
  recs = run(record(MGCP_MDCX, 3, OWN_IP, BASE + 6, BASE + 9));
  EXPECT_EQ(0x8000, recs.back().usFCode);
  // DLCX of a looped call ends the loop.
  run(record(MGCP_CRCX, 3, OWN_IP, BASE + 14, BASE + 15));
  recs = run(record(MGCP_DLCX, 3));
  // The stream is stopped first and the loop is released after it, with parameter 0. A call
  // without a loop sends 0x8000 alone.
  ASSERT_EQ((std::vector<uint16_t>{0x8000, 0x8012}), fcodes(recs));
  EXPECT_EQ(0, recs.back().ausParam[1]);
  EXPECT_EQ(0, qevTdmLoopback[3]);
}

TEST_F(MediaConn, DispatchRefusesWhatItCannotHandle) {
  auto rec = record(MGCP_CRCX, 3);
  // Byte 2 of the record is the message type, and 9 matches no known request.
  rec[2] = 9;
  EXPECT_TRUE(run(rec).empty());
  EXPECT_TRUE(log_.mentions("Message is not defined(msg=0x9)"));
  // Channels run from 0 to 63, so 64 is the first number out of range.
  auto far = record(MGCP_CRCX, 64);
  EXPECT_TRUE(run(far).empty());
  EXPECT_TRUE(log_.mentions("Channel number is error!(ch_no=0x40)"));
  // An MDCX in fax-over-IP mode is dropped.
  run(record(MGCP_CRCX, 3));
  // The new peer port would normally cause a restart, as in the table test, so an empty result
  // comes from the fax mode and not from an unchanged record.
  call_info[3].foip_mode = 1;
  EXPECT_TRUE(run(record(MGCP_MDCX, 3, PEER, 40010, 40011)).empty());
}

TEST_F(MediaConn, RtcpControlAndClearRefuseWithoutCommands) {
  call_info[5].remote_ip = 0;
  // Without a peer address there is nothing to control, and this counts as success. An address
  // with RTCP port 0 is an error instead, which the next call checks.
  EXPECT_EQ(0, MGCPmgr_rtcp_control(5, 6));
  call_info[5].remote_ip = PEER;
  call_info[5].local_rtcp_port = 30011;
  call_info[5].remote_rtcp_port = 0;
  EXPECT_EQ(-1, MGCPmgr_rtcp_control(5, 7));
  // With neither a created channel nor a parameter set recorded, the clear returns -1 without
  // sending a command.
  call_info[5].create_channel_exist = QEV_CH_NONE;
  call_info[5].set_parameter_exist = QEV_CH_NONE;
  EXPECT_EQ(-1, MGCPmgr_channel_clear(5));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(log_.mentions("This channel is already clear."));
}

}  // namespace
