// The DSP control thread: each kind of DSPQ record and the commands it makes
// the fake API server receive, the ICMP redirect rules, the liveness checks
// on the fake's packet counts, and the thread's own loop over the queue.
#include <cstring>

#include "TephBuilderFixture.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/dspctrl/dsp_ether.h"
#include "teph/dspctrl/dsp_main.h"
#include "teph/teph_flags.h"

namespace {

using namespace dsptest;

// A channel owns two ports from BASE on, so channel 3 has RTP on 30000 + 2 * 3 = 30006 and RTCP on
// 30007. The BASE + 6 and BASE + 7 in the tests follow from this number.
constexpr int CH = 3;
constexpr uint16_t BASE = 30000;
constexpr uint32_t OWN = 0x0A000001;       // 10.0.0.1/24
constexpr uint32_t GATEWAY = 0x0A0000FE;   // 10.0.0.254
constexpr uint32_t NEW_GW = 0x0A0000FD;    // 10.0.0.253
constexpr uint32_t PEER = 0x0A000005;      // 10.0.0.5

// Packet contents are in network byte order. The indication's own words are written with dspPut16
// instead, and the two must not be mixed.
void putBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void putBe32(uint8_t* p, uint32_t v) {
  putBe16(p, uint16_t(v >> 16));
  putBe16(p + 2, uint16_t(v));
}
// The casts matter where char is signed: a low byte of 0x80 or more would be sign-extended and
// overwrite the high byte with ones.
uint16_t be16(const std::string& w, size_t at) { return uint16_t((uint8_t(w[at]) << 8) | uint8_t(w[at + 1])); }

// One queue record, zeroed so that a test sets just the fields it is about. The handlers take b,
// which lives inside the object, so a temporary lasts for the call it is passed to.
struct Dspq {
  uint8_t b[DSPQ_REC_LEN] = {};
  Dspq(uint8_t msgId, uint16_t ch, uint8_t sender = DSPQ_SENDER_DSP) {
    b[DSPQ_OFF_SENDER] = sender;
    b[DSPQ_OFF_MSGID] = msgId;
    dspPut16(b + DSPQ_OFF_CH, ch);
  }
  // The offsets in the builders below count from here, not from the start of the record.
  uint8_t* ind() { return b + DSPQ_OFF_RECORD; }
};

// A source-header change: flags, header length, then the IPv4 and UDP
// headers of the packet the DSP saw.
Dspq srchd(uint16_t flags, uint16_t headerLen, uint32_t src, uint16_t srcPort, uint16_t dstPort, uint8_t proto = 17) {
  Dspq q(DSPQ_SRCHD_CHANGE, CH);
  uint8_t* r = q.ind();
  dspPut16(r + 16, flags);
  dspPut16(r + 18, headerLen);
  // Version 4 with a header of 5 words. The IPv4 header starts at 20 and takes 20 bytes, which
  // puts the protocol at 29, the source address at 32 and the UDP ports at 40 and 42.
  r[20] = 0x45;
  r[29] = proto;
  putBe32(r + 32, src);
  putBe16(r + 40, srcPort);
  putBe16(r + 42, dstPort);
  return q;
}

// An Ethernet frame with an ICMP redirect from `from` to `gw` that quotes a
// UDP datagram from port `port`; with llc the 802.3 form.
Dspq icmpRedirect(uint32_t from, uint32_t gw, uint16_t port, bool llc = false, uint8_t code = 1) {
  // The record's channel stays 0 because the handler works out the channel from the port in the
  // quoted datagram.
  Dspq q(DSPQ_SPECIAL_PACKET, 0);
  // The Ethernet frame begins 14 bytes into the indication. The tests that alter single bytes add
  // the same 14.
  uint8_t* f = q.ind() + 14;
  size_t ip = 14;
  if (llc) {
    // Values below 0x0600 in this field are a length, not an EtherType. The EtherType then follows
    // the LLC and SNAP bytes at 20, and the IP header moves from 14 to 22.
    putBe16(f + 12, 100);  // a length: IEEE 802.3
    f[14] = 0xAA;
    f[15] = 0xAA;
    f[16] = 0x03;
    putBe16(f + 20, 0x0800);
    ip = 22;
  } else {
    putBe16(f + 12, 0x0800);
  }
  f[ip] = 0x45;
  f[ip + 9] = 1;
  putBe32(f + ip + 12, from);
  putBe32(f + ip + 16, OWN);
  uint8_t* icmp = f + ip + 20;
  // ICMP type 5 is a redirect, and code 1 is the one for a host. The new gateway stands at offset
  // 4, and the quoted IP header follows the 8-byte ICMP header. Checksums are left zero.
  icmp[0] = 5;
  icmp[1] = code;
  putBe32(icmp + 4, gw);
  uint8_t* quoted = icmp + 8;
  quoted[0] = 0x45;
  quoted[9] = 17;
  // The source port of the quoted datagram, just behind its 20-byte IP header. It is the local
  // port that the redirected stream was sent from.
  putBe16(quoted + 20, port);
  return q;
}

// Every next hop resolves at once (the kernel's table is not the test's).
int resolveAny(uint32_t ip, uint8_t mac[6], void*) {
  const uint8_t m[6] = {0x02, uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip), 0xEE};
  memcpy(mac, m, 6);
  return 0;
}
int kickNone(uint32_t, void*) { return 0; }

// Most tests call the handlers directly on the test's own thread and then look at what the fake
// received. One test starts the real control thread, which TearDown has to stop.
class DspCtrl : public Builders {
 protected:
  void SetUp() override {
    Builders::SetUp();
    // A skip in the base SetUp returns only from that function, so this one must stop by itself.
    if (IsSkipped()) return;
    QevResolver r{resolveAny, kickNone, nullptr, 0, 0};
    qevResolverSet(&r);
    dsptest::paraEdit([&](QevDspPara& p) { p.localRtpPort = BASE; p.ownIp = OWN; p.ownNetmask = 0xFFFFFF00; p.ownGateway = GATEWAY; });
    QevCallInfo& ci = call_info[CH];
    ci.local_rtp_port = BASE + 6;
    ci.local_rtcp_port = BASE + 7;
    ci.remote_rtp_port = 40000;
    ci.remote_rtcp_port = 40001;
    ci.remote_ip = PEER;
    // While this is 1, the control thread drops what it takes from the queue.
    qevCardStartWaitSet(0);
  }
  void TearDown() override {
    // The thread must be joined before the queue is deleted, or it could still be reading from it.
    // The same goes for the resolver that is cleared further down.
    if (oalTaskRuns(&qevDspCtrlThread)) {
      OAL_task_cancel(&qevDspCtrlThread);
      OAL_task_join(&qevDspCtrlThread);
    }
    // The id is taken and replaced by -1 in one step, so DSPQ no longer names the queue when it is
    // deleted.
    int qid = DSPQ.exchange(-1);
    if (qid >= 0) OAL_queue_delete(qid);
    qevCardStartWaitSet(1);
    qevResolverSet(nullptr);
    Builders::TearDown();
  }
  // The function codes the fake received since the last look.
  std::vector<uint16_t> fcodes(size_t expect = 0) {
    // Answers to indications go out without a wait: they may still travel.
    waitFor([&] { return fake_.seen().size() >= consumed_ + expect; }, 1000);
    // With expect 0 the wait above ends at once and just the records already there are returned.
    // Pass the count when the last record is one that is sent without waiting for its reply.
    std::vector<uint16_t> out;
    for (const DspCmdMsg& r : taken()) out.push_back(r.usFCode);
    return out;
  }
  // Searches everything seen, including records fcodes() has already returned, and a later match
  // replaces an earlier one. Without a match the record is all zero.
  DspCmdMsg lastOf(uint16_t fcode) {
    DspCmdMsg found{};
    for (const auto& s : fake_.seen())
      if (s.rec.usFCode == fcode) found = s.rec;
    return found;
  }
};

using Codes = std::vector<uint16_t>;

TEST_F(DspCtrl, SourceHeaderChanges) {
  struct Case {
    const char* what;
    uint16_t headerLen;
    uint16_t srcPort;
    uint16_t dstPort;
    uint8_t proto;
    Codes sent;
    const char* line;
  };
  // The indication is answered with 0x8700 in every row, and 0x9000 follows only for a real
  // change. Length 20 leaves no room for the 8-byte UDP header, while 28 just holds it. Port 40000
  // is the stored one, so it is no change.
  const Case cases[] = {
      {"header length 20", 20, 40010, BASE + 6, 17, {0x8700},
       " [DSPctrl](03) DSPctrl_srchd_chg_proc(): Bad IP header length (20 bytes)!"},
      {"not UDP", 28, 40010, BASE + 6, 6, {0x8700},
       " [DSPctrl](03) DSPctrl_srchd_chg_proc(): Non UDP packet header change!(6)"},
      {"another port", 28, 40010, 5060, 17, {0x8700},
       " [DSPctrl](03) DSPctrl_srchd_chg_proc(): Non RTP/RTCP packet.(dest port: 5060)"},
      {"same port", 28, 40000, BASE + 6, 17, {0x8700},
       " [DSPctrl](03) DSPctrl_srchd_chg_proc(): No IP address / UDP port change! (0a000005, 40000)"},
      {"RTCP port", 28, 40011, BASE + 7, 17, {0x8700, 0x9000},
       " [DSPctrl](03) DSPctrl_srchd_chg_proc(): Detect Destination RTCP Port Change (40001 -> 40011)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dspq rec = srchd(0x2, c.headerLen, PEER, c.srcPort, c.dstPort, c.proto);
    DSPctrl_indication_proc(rec.b);
    EXPECT_EQ(c.sent, fcodes(c.sent.size()));
    EXPECT_TRUE(log_.mentions(c.line));
  }
  DspCmdMsg answer = lastOf(0x8700);
  EXPECT_EQ(5, answer.cmdType);
  // The answer does not ask for an acknowledgement, which is why fcodes() is given a count to wait
  // for.
  EXPECT_EQ(0u, answer.waitAck);
  std::string hdr = wire(lastOf(0x9000));
  EXPECT_EQ(0x0101, dspGet16(reinterpret_cast<const uint8_t*>(hdr.data()) + 14));  // the RTCP stream
  // The new header is written from the local side: own port 30007 as source, the peer's 40011 as
  // destination. The indication carried them the other way round.
  EXPECT_EQ(BASE + 7, be16(hdr, 36));
  EXPECT_EQ(40011, be16(hdr, 38));
  EXPECT_EQ(PEER, call_info[CH].remote_ip);
  EXPECT_EQ(40001, call_info[CH].remote_rtcp_port);  // the stored ports stay
  EXPECT_EQ(1, log_.countContaining("NAT latch: RTCP now to 10.0.0.5:40011"));
}

TEST_F(DspCtrl, AddressChangeIsStoredOnlyWhenTheHeaderTookIt) {
  const uint32_t moved = 0x0A000009;
  // The header command fails, so the peer's stored address must stay. Otherwise the table would
  // name an address the DSP does not send to.
  fake_.failFCode(0x9000, 5);
  DSPctrl_indication_proc(srchd(0x4, 28, moved, 40000, BASE + 6).b);
  EXPECT_EQ((Codes{0x8700, 0x9000}), fcodes(2));
  EXPECT_EQ(PEER, call_info[CH].remote_ip);
  EXPECT_TRUE(log_.mentions(" [DSPctrl](03) DSPctrl_srchd_chg_proc(): Set IP Header on Channel 03 ERROR! "));
  fake_.clearRules();
  // The same change is reported again. It still differs from the stored address, so it is tried
  // anew and now kept.
  DSPctrl_indication_proc(srchd(0x4, 28, moved, 40000, BASE + 6).b);
  EXPECT_EQ((Codes{0x8700, 0x9000}), fcodes(2));
  EXPECT_EQ(moved, call_info[CH].remote_ip);
  // This is the word that held 0x0101 for RTCP at wire offset 14. Here it selects the RTP stream.
  EXPECT_EQ(0x0100, lastOf(0x9000).ausParam[1]);
}

TEST_F(DspCtrl, IcmpRedirects) {
  // The quoted port gives the channel: 30006 - 30000 = 6, two ports each, so channel 3. Port 30128
  // would give 64, one past the last. The redirect must also come from the current gateway and
  // name a new one in the own subnet. The (05) in the network redirect's line is not the channel,
  // since that frame quotes 30006 too.
  struct Case {
    const char* what;
    Dspq rec;
    Codes sent;
    const char* line;
  } cases[] = {
      {"base + 6", icmpRedirect(GATEWAY, NEW_GW, BASE + 6), {0x9010},
       " [DSPctrl](03) DSPctrl_spec_pkt_ind_proc(): Redirect gateway (a0000fe -> a0000fd)SUCCESS!"},
      {"802.3 framing", icmpRedirect(GATEWAY, NEW_GW, BASE + 10, true), {0x9010},
       " [DSPctrl](05) DSPctrl_spec_pkt_ind_proc(): Receive a REDIRECT message (new gw = 10.0.0.253)"},
      {"base + 128", icmpRedirect(GATEWAY, NEW_GW, BASE + 128), {},
       " [DSPctrl] DSPctrl_spec_pkt_ind_proc():ICMP Port(30128) Error! Change gateway(0a0000fd) Error! "},
      {"below the base", icmpRedirect(GATEWAY, NEW_GW, BASE - 1), {}, "ICMP Port(29999) Error!"},
      {"not from the gateway", icmpRedirect(0x0A000063, NEW_GW, BASE + 6), {},
       "ICMP redirect from 0a000063 to 0a0000fd refused (gateway 0a0000fe)"},
      {"to another subnet", icmpRedirect(GATEWAY, 0xC0A80001, BASE + 6), {},
       "ICMP redirect from 0a0000fe to c0a80001 refused"},
      {"network redirect", icmpRedirect(GATEWAY, NEW_GW, BASE + 6, false, 0), {},
       " [DSPctrl](05) DSPctrl_spec_pkt_ind_proc(): Unkown ICMP ErrCode (00)!"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    DSPctrl_indication_proc(c.rec.b);
    // No count is passed, so an accepted redirect's command must have reached the fake by the time
    // the handler returns.
    EXPECT_EQ(c.sent, fcodes());
    EXPECT_TRUE(log_.mentions(c.line));
    // Checked inside the loop because the next row sends 0x9010 again and lastOf() would return
    // that one. The std::string makes this a comparison of text and not of pointers.
    if (c.what == std::string("base + 6")) {
      EXPECT_EQ(3, lastOf(0x9010).chnId);
    }
  }
}

TEST_F(DspCtrl, MalformedFramesAreRefusedWithoutReadingPastThem) {
  Dspq longHeader = icmpRedirect(GATEWAY, NEW_GW, BASE + 6);
  // 0x4F means 15 words, so the ICMP part would start at 14 + 60 = 74 instead of 34.
  longHeader.ind()[14 + 14] = 0x4F;  // 60-byte IPv4 header
  Dspq quotedAtTheEnd = icmpRedirect(GATEWAY, NEW_GW, BASE + 6);
  // Frame offset 42 is 14 + 20 + 8, the first byte of the quoted header. Claiming 60 bytes there
  // moves the quoted port to 102.
  quotedAtTheEnd.ind()[14 + 42] = 0x4F;
  Dspq notIp = icmpRedirect(GATEWAY, NEW_GW, BASE + 6);
  notIp.ind()[14 + 12] = 0x86;  // IPv6
  notIp.ind()[14 + 13] = 0xdd;
  Dspq notIcmp = icmpRedirect(GATEWAY, NEW_GW, BASE + 6);
  // The protocol byte, 9 bytes into the IP header at 14, now says UDP.
  notIcmp.ind()[14 + 23] = 17;
  for (Dspq* q : {&longHeader, &quotedAtTheEnd, &notIp, &notIcmp}) DSPctrl_indication_proc(q->b);
  EXPECT_TRUE(fcodes().empty());
  EXPECT_TRUE(log_.mentions(" [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Non IP Protocol (0x86dd)!"));
  EXPECT_TRUE(log_.mentions(" [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Non ICMP Protocol (17)!"));
}

TEST_F(DspCtrl, IpRedirectFollowsItsFlags) {
  auto redirect = [](uint8_t flags) {
    Dspq q(DSPQ_IP_REDIRECT, CH);
    uint8_t* r = q.ind();
    r[16] = flags;
    putBe32(r + 48, 0xC0A8010A);
    putBe16(r + 56, 5004);
    putBe16(r + 58, BASE + 6);
    return q;
  };
  struct Case {
    uint8_t flags;
    Codes sent;
  } cases[] = {{0, {0x030B}}, {1, {0x030B, 0x0309}}, {2, {0x030B, 0x0309, 0x030A}}, {4, {0x030B, 0x030A}}};
  // The response 0x030B goes out first whatever the flags. Flag 1 adds 0x0309, flag 4 adds 0x030A,
  // and flag 2 adds both in that order.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    DSPctrl_indication_proc(redirect(c.flags).b);
    EXPECT_EQ(c.sent, fcodes());
  }
  EXPECT_TRUE(log_.mentions(" [DSPctrl] 03 DSPctrl_ip_redirect_proc(): No change!"));
  EXPECT_TRUE(log_.mentions(" [DSPctrl] 03 DSPctrl_ip_redirect_proc(): Set layer3 OK!(c0a8010a:5004, 30006)"));
  // Flags 3 would call for more commands, but a failed response ends the handling, so 0x030B stays
  // alone. The ret in the log is -1 printed in hex.
  fake_.failFCode(0x030B, 5);
  DSPctrl_indication_proc(redirect(3).b);
  EXPECT_EQ((Codes{0x030B}), fcodes());
  EXPECT_TRUE(log_.mentions(" [DSPctrl] 03 DSPctrl_ip_redirect_proc(): Send response ERROR! (ret = 0xffffffff)"));
}

TEST_F(DspCtrl, AutoSwitchAndUnknownIds) {
  DSPctrl_indication_proc(Dspq(DSPQ_AUTOSWITCH_FAX, CH).b);
  // Which codes are sent is left open. The call also takes them off, so the empty check below
  // covers just the two records that follow.
  EXPECT_FALSE(fcodes().empty());
  EXPECT_TRUE(log_.mentions("DSPctrl_indication_proc(): (03) mm_set_passthru_autoswitch is OK. "));
  DSPctrl_indication_proc(Dspq(214, CH).b);
  DSPctrl_indication_proc(Dspq(DSPQ_SRCHD_CHANGE, 64).b);  // a channel the table lacks
  EXPECT_TRUE(fcodes().empty());
  EXPECT_TRUE(log_.mentions(" [DSPctrl] (03) DSPctrl_indication_proc(): Unknown Message ID (0x00d6)!"));
  EXPECT_TRUE(log_.mentions("channel out of range (msg id 211)"));
}

TEST_F(DspCtrl, LivenessFollowsThePacketCounts) {
  // The exist functions ask only about a channel in this state. Further down, QEV_CH_NONE makes
  // them return 0 although the counts have moved.
  call_info[CH].dsp_audio_status = QEV_CH_PRESENT;
  fake_.setPacketCounts(CH, 10, 20);
  // The check functions return 0 for movement and -1 for none, the exist functions 1 and 0. Each
  // look becomes the base for the next, so a second call with the same counts finds nothing.
  EXPECT_EQ(0, DSPctrl_rtprx_check(CH));
  EXPECT_EQ(-1, DSPctrl_rtprx_check(CH));  // no movement since
  EXPECT_EQ(1, DSPctrl_rtptx_exist(-1));
  EXPECT_EQ(0, DSPctrl_rtptx_exist(CH));
  // Only the first count moves, from 10 to 11, and that is the transmit side. Receive stays at 20,
  // so its flag below must end at 0.
  fake_.setPacketCounts(CH, 11, 20);
  DSPctrl_indication_proc(Dspq(DSPQ_RTPTX_EXIST, 0xffff).b);
  EXPECT_EQ(1, dspRtpTxAlive.load());
  DSPctrl_indication_proc(Dspq(DSPQ_RTPRX_EXIST, CH).b);
  EXPECT_EQ(0, dspRtpRxAlive.load());
  call_info[CH].dsp_audio_status = QEV_CH_NONE;
  fake_.setPacketCounts(CH, 12, 21);
  EXPECT_EQ(0, DSPctrl_rtprx_exist(CH));  // not running voice: not asked
  EXPECT_EQ(0, DSPctrl_rtprx_exist(64));
  EXPECT_EQ(-1, DSPctrl_rtptx_check(64));
  EXPECT_TRUE(log_.mentions("[DSPctrl] DSPctrl_rtprx_exist(): Invalid channel ID (ch_no = 64)"));
  EXPECT_TRUE(log_.mentions("[DSPctrl] DSPctrl_rtptx_check(): Channel no Error(ch_no=64) "));
  // The statistics request now gets no reply. The receive count has moved from 20 to 21, so the -1
  // below comes from the failed request and not from a standstill.
  fake_.dropFCode(0x0000);
  EXPECT_EQ(-1, DSPctrl_rtprx_check(CH));
  EXPECT_TRUE(log_.mentions(" [DSPctrl](03) DSPctrl_rtprx_check(): Request VoIP_PKTRX statistics ERROR!"));
}

// The thread itself: records before the card start are dropped, a record of
// another sender is skipped, and the rest are served in queue order.
TEST_F(DspCtrl, ThreadServesTheQueueInOrder) {
  // The queue has to exist before the thread that reads it is started.
  DSPQ = OAL_queue_create();
  ASSERT_GE(DSPQ.load(), 0);
  qevCardStartWaitSet(1);
  ASSERT_EQ(0, OAL_task_create(&qevDspCtrlThread, "DSPctrl_main", VOIP_PRIO_DSPCTRL, OAL_TASK_STACK, DSPctrl_main,
                               nullptr));
  OAL_queue_send(DSPQ.load(), srchd(0x2, 20, PEER, 1, BASE + 6).b, DSPQ_REC_LEN);
  // Waiting for the drop to be logged matters: if the start wait were lifted earlier, this record
  // could be served and add its own 0x8700.
  ASSERT_TRUE(waitFor([&] { return log_.mentions("Don't Receive Config DB yet.. SenderId(1), MsgId(211)"); }));
  qevCardStartWaitSet(0);
  OAL_queue_send(DSPQ.load(), Dspq(DSPQ_SRCHD_CHANGE, CH, 2).b, DSPQ_REC_LEN);
  OAL_queue_send(DSPQ.load(), Dspq(214, CH).b, DSPQ_REC_LEN);
  OAL_queue_send(DSPQ.load(), srchd(0x2, 28, PEER, 40012, BASE + 6).b, DSPQ_REC_LEN);
  // Two commands are expected, the answer and the new header, both from the last record. The other
  // sender and the unknown id add none, so these two also show that the queue has been worked
  // through.
  ASSERT_TRUE(waitFor([&] { return fake_.seen().size() >= 2; }));
  EXPECT_EQ((Codes{0x8700, 0x9000}), fcodes());
  EXPECT_TRUE(log_.mentions(" [DSP_MAIN] dspmgr(): Unkown SenderID (2, num=0)!"));
  auto lines = log_.text();
  // Neither of the skipped records sends a command, so the order of service is read from the
  // positions of two log lines.
  size_t unknown = lines.find("Unknown Message ID (0x00d6)"), change = lines.find("RTP Port Change (40000 -> 40012)");
  ASSERT_NE(std::string::npos, unknown);
  ASSERT_NE(std::string::npos, change);
  EXPECT_LT(unknown, change);
}

TEST(DspCtrlHelpers, PortsAndFrames) {
  // There is no fixture here to restore the parameters, so the test saves them and puts them back
  // itself.
  QevParaSet saved;
  qevParaGet(&saved);
  dsptest::paraEdit([&](QevDspPara& p) { p.localRtpPort = 65534; });
  EXPECT_EQ(65534, rtcpPortOfRtp(0));
  // 65534 + 2 * 1 = 65536, which is 0 in 16 bits. The RTCP port one above it is therefore 1.
  EXPECT_EQ(0, rtcpPortOfRtp(1));  // 16 bits, wrapping
  EXPECT_EQ(1, rtcpPortOfRtcp(1));
  qevParaPut(saved);
  // Frames round down but do not fall below 1 in these rows: codec 2 gives 1 for 59 and 2 for 61,
  // and codec 10 still gives 1 for 9.
  struct {
    uint8_t codec, ptime, frames;
  } cases[] = {{12, 60, 1}, {2, 61, 2}, {5, 29, 1}, {2, 59, 1}, {1, 61, 6}, {10, 9, 1}, {11, 40, 4},
               {3, 61, 3}, {4, 19, 1}, {4, 40, 2}, {6, 60, 1}, {0, 20, 1}};
  for (const auto& c : cases) EXPECT_EQ(c.frames, ptimeToFramesCh(c.codec, c.ptime)) << int(c.codec) << "/" << int(c.ptime);
  // Values outside the range move to its nearer end, 40 down to 38 and 3 up to 18. Codec 5 is
  // replaced by 3, while 11 is kept.
  EXPECT_EQ(38, dspGainLimit(40));
  EXPECT_EQ(18, dspGainLimit(3));
  EXPECT_EQ(3, dspCodecOrDefault(5));
  EXPECT_EQ(11, dspCodecOrDefault(11));
}

}  // namespace
