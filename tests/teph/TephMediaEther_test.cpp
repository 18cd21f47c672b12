// Next hops and the Ethernet header commands of a channel, with the test's
// table resolver in place of the kernel's neighbour table.
#include "TephMediaFixture.h"

using namespace mediatest;

namespace {

class MediaEther : public Media {
 protected:
  // Reads the current set before changing it, so the addresses, gains and other values that the
  // fixture stored survive the put.
  void vlan(uint8_t use, uint8_t prio, uint16_t id) {
    QevParaSet set;
    qevParaGet(&set);
    set.para.vlanUse = use;
    set.para.vlanPriority = prio;
    set.para.vlanId = id;
    qevParaPut(set);
  }
  std::vector<uint8_t> bytes(const DspCmdMsg& r, int from, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.push_back(wireByte(r, from + i));
    return out;
  }
};

TEST_F(MediaEther, NextHopTable) {
  struct Row {
    const char* what;
    uint32_t remote;
    uint32_t hop;         // 0: no look-up at all
    std::vector<uint8_t> mac;
  } rows[] = {
      {"on the subnet", PEER, PEER, macOf(PEER)},
      {"off the subnet", 0xC0A80105, GATEWAY, macOf(GATEWAY)},
      {"the unit itself", OWN_IP, 0, std::vector<uint8_t>(OWN_MAC, OWN_MAC + 6)},
  };
  for (const Row& row : rows) {
    // Drops the look-ups and commands of the row before, so the counts below belong to this row
    // alone.
    table_.lookedUp.clear();
    taken();
    ASSERT_EQ(0, mm_set_ether_header_channel(6, row.remote)) << row.what;
    DspCmdMsg r = one();
    EXPECT_EQ(0x9010, r.usFCode);
    EXPECT_EQ(2, r.cmdCls);
    EXPECT_EQ(1, r.ausParam[1]);
    EXPECT_EQ(24, r.length);
    EXPECT_EQ(row.mac, bytes(r, 16, 6)) << row.what;
    // The source MAC follows the six destination bytes, hence offset 16 + 6 = 22.
    EXPECT_EQ(std::vector<uint8_t>(OWN_MAC, OWN_MAC + 6), bytes(r, 22, 6)) << row.what;
    if (row.hop == 0) {
      EXPECT_TRUE(table_.lookedUp.empty()) << row.what;
    } else {
      ASSERT_EQ(1u, table_.lookedUp.size()) << row.what;
      EXPECT_EQ(row.hop, table_.lookedUp[0]) << row.what;
    }
  }
}

TEST_F(MediaEther, VlanTagFollowsTheMacs) {
  vlan(1, 5, 100);
  ASSERT_EQ(0, mm_set_ether_header_channel(6, PEER));
  DspCmdMsg r = one();
  EXPECT_EQ(28, r.length);
  // Tag type 0x8100, then priority 5 in the top three bits and id 100 below: 5 << 13 | 100 =
  // 0xA064. The IPv4 type 0x0800 moves behind the tag, and the length grows by its four bytes,
  // from 24 to 28.
  EXPECT_EQ((std::vector<uint8_t>{0x81, 0x00, 0xA0, 0x64, 0x08, 0x00}), bytes(r, 28, 6));
  ASSERT_EQ(0, mm_change_ether_header_channel(6, GATEWAY));
  r = one();
  EXPECT_EQ(macOf(GATEWAY), bytes(r, 16, 6));
  EXPECT_EQ(17, r.index);
}

TEST_F(MediaEther, UnresolvedHopIsTriedFiftyTimesAndFailsTheCall) {
  // PEER is on the subnet, so it is its own next hop; the test's resolver answers -2 for it
  // however often it is kicked.
  table_.unresolved.insert(PEER);
  EXPECT_EQ(-1, mm_set_ether_header_channel(6, PEER));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(50, table_.kicks);
  EXPECT_TRUE(log_.mentions("mm_set_ether_header(): Fail ARPResolve(IP = 0a000005"));
  // In a call: no header command, control fail.
  auto recs = run(record(MGCP_CRCX, 6));
  auto f = fcodes(recs);
  EXPECT_EQ(0, std::count(f.begin(), f.end(), 0x9010));
  // Only the last four commands are compared, because the call sends others before the header step
  // fails.
  EXPECT_EQ((std::vector<uint16_t>{0x0011, 0x0010, 0x8091, 0x8006}), std::vector<uint16_t>(f.end() - 4, f.end()));
  EXPECT_TRUE(log_.mentions("mm_set_ether_header_channel is FAIL !"));
}

TEST_F(MediaEther, RedirectLayerTwoCarriesPortHighByteFirstAndTheMac) {
  // The port 0x9C41 is 40001; its bytes must arrive as 9C 41, whatever the host's byte order.
  ASSERT_EQ(0, mm_ip_redirect_set_layer2_hdr(6, PEER, 0x9C41));
  DspCmdMsg r = one();
  EXPECT_EQ(0x030A, r.usFCode);
  EXPECT_EQ(18, r.length);
  EXPECT_EQ(0, r.ausParam[1]);
  EXPECT_EQ((std::vector<uint8_t>{0x9C, 0x41}), bytes(r, 16, 2));
  EXPECT_EQ(macOf(PEER), bytes(r, 18, 6));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[6].dsp_audio_status);
}

TEST_F(MediaEther, ResolveRefusesAZeroAddressWithoutALookUp) {
  uint8_t mac[6];
  EXPECT_EQ(-1, arpResolve(0, mac));
  EXPECT_EQ(-1, arpLookup(PEER, nullptr));
  EXPECT_TRUE(table_.lookedUp.empty());
  EXPECT_TRUE(log_.mentions("arpResolve() : ipaddr is wrong"));
}

// The kernel's resolver on loopback: the look-up only reads the table, so
// an address without an entry is "not complete" and nothing is written.
TEST_F(MediaEther, KernelResolverOnlyReadsTheNeighbourTable) {
  QevResolver k = qevKernelResolver();
  // The name is changed for this test only: the fixture's TearDown puts the saved interface record
  // back.
  snprintf(qevOwnIf.name, sizeof qevOwnIf.name, "lo");
  uint8_t mac[6];
  int r = k.lookup(0x7F000001, mac, nullptr);
  EXPECT_TRUE(r == -2 || r == -1) << r;  // loopback has no ARP
  EXPECT_EQ(0, k.kick(0x7F000001, nullptr));
}

}  // namespace
