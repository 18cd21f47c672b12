// SRTP calls on a channel: the suite and key records per direction, the key
// table behind a modify, the connection delete and FAX_END, failures ending
// in control fail, and the keys kept out of the log and standard output.
#include <fcntl.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "TephMediaFixture.h"
#include "teph/cli/debug.h"
#include "teph/mgcpmgr/mgcp_dump.h"
#include "teph/mgcpmgr/mgcp_srtp.h"
#include "teph/mgcpmgr/srtp_keys.h"

using namespace mediatest;

namespace {

constexpr int LOCAL_AT = 44;
constexpr int REMOTE_AT = 83;

// 39 distinct key bytes from `first` on.
std::vector<uint8_t> keyBytes(uint8_t first) {
  std::vector<uint8_t> k(MGCP_KEY_LEN);
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(first + i);
  return k;
}

const std::vector<uint8_t> LOCAL_KEY = keyBytes(0x10);

int countingRandom(uint8_t* buf, int n, void* user) {
  auto* draws = static_cast<std::atomic<uint32_t>*>(user);
  for (int i = 0; i < n; ++i) buf[i] = uint8_t(draws->fetch_add(1) * 37 + 11);
  return 1;
}
const std::vector<uint8_t> REMOTE_KEY = keyBytes(0x80);

std::vector<uint8_t> srtpRecord(std::vector<uint8_t> r, uint8_t suite, const std::vector<uint8_t>& local = LOCAL_KEY,
                                const std::vector<uint8_t>& remote = REMOTE_KEY) {
  r[29] = suite;
  std::copy(local.begin(), local.end(), r.begin() + LOCAL_AT);
  std::copy(remote.begin(), remote.end(), r.begin() + REMOTE_AT);
  return r;
}

std::vector<DspCmdMsg> withFCode(const std::vector<DspCmdMsg>& recs, uint16_t fcode) {
  std::vector<DspCmdMsg> out;
  for (const auto& r : recs)
    if (r.usFCode == fcode) out.push_back(r);
  return out;
}

size_t lastIndexOf(const std::vector<DspCmdMsg>& recs, uint16_t fcode) {
  for (size_t i = recs.size(); i-- > 0;)
    if (recs[i].usFCode == fcode) return i;
  return recs.size();
}

size_t indexOf(const std::vector<DspCmdMsg>& recs, uint16_t fcode, size_t from = 0) {
  for (size_t i = from; i < recs.size(); ++i)
    if (recs[i].usFCode == fcode) return i;
  return recs.size();
}

std::string bytesAt(const DspCmdMsg& r, int at, int n) { return dsptest::wire(r).substr(size_t(at), size_t(n)); }
std::string bytesOf(const std::vector<uint8_t>& k, int at, int n) {
  return std::string(k.begin() + at, k.begin() + at + n);
}

class SrtpRecords : public Media {
 protected:
  void beforeThreads() override {
    Media::beforeThreads();
    ASSERT_EQ(0, QevInitSrtpData(QEV_CHANNEL_MAX));
  }
  void TearDown() override {
    dbgTraceAllSet(0);
    dbgSrtpKeyDumpSet(0);
    dbgCallHistorySet(0);
    Media::TearDown();
  }
  // The option and key records of one CRCX, checked for both directions.
  void expectKeyed(const std::vector<DspCmdMsg>& recs, uint8_t suite, const std::vector<uint8_t>& local,
                   const std::vector<uint8_t>& remote) {
    int keyLen = suite == 3 ? 24 : 16;
    uint16_t suiteBits = suite == 1 ? 0x12 : 0x32;
    auto options = withFCode(recs, 0x8200), keys = withFCode(recs, 0x8201);
    ASSERT_EQ(2u, options.size());
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ(0xA000 | suiteBits, options[0].ausParam[1]);
    EXPECT_EQ(0xA400 | suiteBits, options[1].ausParam[1]);
    for (int d = 0; d < 2; ++d) {
      const auto& k = d == 0 ? local : remote;
      EXPECT_EQ(suite == 3 ? 5 : 0, options[size_t(d)].ausParam[2]);
      EXPECT_EQ(d == 0 ? 0 : 0x0400, keys[size_t(d)].ausParam[1]);
      EXPECT_EQ(suite == 3 ? 92 : 84, keys[size_t(d)].length);
      EXPECT_EQ(bytesOf(k, 0, keyLen), bytesAt(keys[size_t(d)], 38, keyLen)) << "key, direction " << d;
      EXPECT_EQ(bytesOf(k, keyLen, 14), bytesAt(keys[size_t(d)], 38 + keyLen, 14)) << "salt, direction " << d;
    }
    // Option, key; option, key: each direction's suite just before its key.
    size_t o0 = indexOf(recs, 0x8200), k0 = indexOf(recs, 0x8201);
    EXPECT_EQ(o0 + 1, k0);
    EXPECT_EQ(k0 + 1, indexOf(recs, 0x8200, k0));
    EXPECT_LT(indexOf(recs, 0x8201, k0 + 1), lastIndexOf(recs, 0x8000));  // keyed before RTP starts
  }
};

TEST_F(SrtpRecords, CrcxGivesEachDirectionItsSuiteAndKeyThenDlcxSwitchesSrtpOff) {
  for (uint8_t suite : {uint8_t(1), uint8_t(3)}) {
    SCOPED_TRACE(int(suite));
    auto recs = run(srtpRecord(record(MGCP_CRCX, 3), suite));
    expectKeyed(recs, suite, LOCAL_KEY, REMOTE_KEY);
    // The mode shown is the channel-load word, which nothing sets; not the
    // record's send mode (3).
    EXPECT_TRUE(log_.mentions(" QevProcessCrcxSrtpMsg(): ch(03) mode(0) ! type(" + std::to_string(suite) + ")"));
    EXPECT_EQ(0x8000, recs.back().usFCode);
    EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
    EXPECT_EQ(suite, call_info[3].srtp_suite);
    EXPECT_EQ(1, call_info[3].srtp_call);
    EXPECT_EQ(1, QevSrtpKeyInfo(3)->state);

    recs = run(record(MGCP_DLCX, 3));
    auto off = withFCode(recs, 0x8200);
    ASSERT_EQ(1u, off.size());
    EXPECT_EQ(0x2812, off[0].ausParam[1]);
    EXPECT_EQ(0, off[0].ausParam[2]);
    EXPECT_LT(indexOf(recs, 0x8000), indexOf(recs, 0x8200));  // after the RTP stop
    EXPECT_EQ(0, call_info[3].srtp_suite);
    EXPECT_EQ(0, QevSrtpKeyInfo(3)->state);
    EXPECT_EQ(std::string(SRTP_KEY_FIELD, '\0'),
              std::string(QevSrtpKeyInfo(3)->localKey, QevSrtpKeyInfo(3)->localKey + SRTP_KEY_FIELD));
  }
  // A plain call after it sends no SRTP command, not even at its delete.
  auto recs = run(record(MGCP_CRCX, 3));
  recs = run(record(MGCP_DLCX, 3));
  EXPECT_TRUE(withFCode(recs, 0x8200).empty());
  EXPECT_FALSE(log_.mentions("SRTP algorithm is ERROR"));
}

TEST_F(SrtpRecords, ModifyReKeysOnANewKeyAndSendsOnlyVoiceOptionsForAModeChange) {
  run(srtpRecord(record(MGCP_CRCX, 3), 1));
  // Only the send mode: the voice options, nothing else.
  auto recs = run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 2), 1));
  EXPECT_EQ((std::vector<uint16_t>{0x8001}), fcodes(recs));
  // A new remote key: RTP stopped, both directions keyed again, RTP started.
  auto newRemote = keyBytes(0xC0);
  recs = run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 2), 1, LOCAL_KEY, newRemote));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(0x8000, recs.front().usFCode);
  EXPECT_EQ(0, recs.front().ausParam[1]);
  expectKeyed(recs, 1, LOCAL_KEY, newRemote);
  EXPECT_EQ(0x8000, recs.back().usFCode);
  EXPECT_EQ(bytesOf(newRemote, 0, 30),
            std::string(QevSrtpKeyInfo(3)->remoteKey, QevSrtpKeyInfo(3)->remoteKey + 30));
  // Nothing changed at all: the full set-up again.
  recs = run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40000, 40001, 1, 2), 1, LOCAL_KEY, newRemote));
  EXPECT_EQ(2u, withFCode(recs, 0x8201).size());
  // In fax mode a modify is skipped.
  call_info[3].foip_mode = 1;
  EXPECT_TRUE(run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40002), 1, keyBytes(1))).empty());
  EXPECT_TRUE(log_.mentions("QevProcessMdcxSrtpMsg(): Channel is Fax Mode and SRTP_MDCX is skipped"));
}

// A failed SRTP step ends the operation where it is: the channel is not
// cleared and recreated and the call task gets no notice.
TEST_F(SrtpRecords, FailedStepsLeaveTheChannelAsFarAsTheyGot) {
  struct Case {
    uint8_t type;
    uint16_t fcode;
  } cases[] = {{MGCP_CRCX, 0x8201}, {MGCP_CRCX, 0x8200}, {MGCP_CRCX, 0x9010}, {MGCP_MDCX, 0x8201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " fcode " << std::hex << c.fcode);
    run(record(MGCP_DLCX, 3));
    if (c.type == MGCP_MDCX) run(srtpRecord(record(MGCP_CRCX, 3), 1));
    ipcwRecords();
    fake_.failFCodeOn(3, c.fcode, 1);
    auto recs = run(srtpRecord(record(c.type, 3, PEER, 40010, 40011), 1, keyBytes(0x40)));
    fake_.clearRules();
    EXPECT_TRUE(withFCode(recs, 0x0011).empty());  // no recreated channel
    EXPECT_EQ(c.fcode, recs.back().usFCode);       // nothing after the failed step
    EXPECT_NE(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
    EXPECT_FALSE(log_.mentions("MGCPmgr_control_fail(): Start."));
    EXPECT_TRUE(ipcwRecords().empty());
    log_.clear();
  }
}

// In a modify an Ethernet header that cannot be set is logged and the
// set-up goes on: the IP header is still set, then RTP started.
TEST_F(SrtpRecords, ModifyGoesOnAfterAFailedEthernetHeader) {
  run(srtpRecord(record(MGCP_CRCX, 3), 1));
  fake_.failFCodeOn(3, 0x9010, 1);
  auto recs = run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40010, 40011), 1, keyBytes(0x40)));
  fake_.clearRules();
  EXPECT_LT(indexOf(recs, 0x9010), indexOf(recs, 0x9000));
  EXPECT_EQ(0x8000, recs.back().usFCode);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  EXPECT_TRUE(log_.mentions("QevProcessMdcxSrtpMsg():failed to set ether header channel"));
  EXPECT_FALSE(log_.mentions("MGCPmgr_control_fail(): Start."));
}

TEST_F(SrtpRecords, FaxEndKeysTheRecreatedVoiceChannelAgain) {
  run(srtpRecord(record(MGCP_CRCX, 3), 3));
  run(record(MGCP_FAX_START, 3));
  auto recs = run(record(MGCP_FAX_END, 3));
  expectKeyed(recs, 3, LOCAL_KEY, REMOTE_KEY);
  EXPECT_LT(indexOf(recs, 0x0010), indexOf(recs, 0x8200));  // on the voice channel created again
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  recs = run(record(MGCP_DLCX, 3));
  EXPECT_EQ(1u, withFCode(recs, 0x8200).size());
}

TEST_F(SrtpRecords, LoopbackOnlyTowardsAnotherChannel) {
  auto recs = run(srtpRecord(record(MGCP_CRCX, 3, OWN_IP, uint16_t(BASE + 2 * 7), uint16_t(BASE + 2 * 7 + 1)), 1));
  auto loops = withFCode(recs, 0x8012);
  ASSERT_EQ(1u, loops.size());
  EXPECT_EQ(7, loops[0].ausParam[2]);
  run(record(MGCP_DLCX, 3));
  recs = run(srtpRecord(record(MGCP_CRCX, 4, OWN_IP, uint16_t(BASE + 2 * 4), uint16_t(BASE + 2 * 4 + 1)), 1));
  EXPECT_TRUE(withFCode(recs, 0x8012).empty());
  EXPECT_EQ(QEV_CH_PRESENT, call_info[4].dsp_audio_status);
}

TEST_F(SrtpRecords, KeyTable) {
  EXPECT_EQ(-1, QevInitSrtpData(0));
  EXPECT_EQ(-1, QevInitSrtpData(65));
  const uint8_t* l = LOCAL_KEY.data();
  const uint8_t* r = REMOTE_KEY.data();
  EXPECT_EQ(1, QevUpdateSrtpKeyInfo(5, 1, 1, l, 1, r));
  EXPECT_EQ(0, QevUpdateSrtpKeyInfo(5, 1, 1, l, 1, r));
  auto other = REMOTE_KEY;
  other[29] ^= 1;  // the last byte a 30-byte key uses
  EXPECT_EQ(1, QevUpdateSrtpKeyInfo(5, 1, 1, l, 1, other.data()));
  EXPECT_EQ(0, memcmp(QevSrtpKeyInfo(5)->remoteKey, other.data(), 30));
  // Suite 3 on one side compares 38 bytes there, 30 on the other.
  EXPECT_EQ(1, QevUpdateSrtpKeyInfo(5, 1, 3, l, 1, r));
  auto past30 = REMOTE_KEY, past38 = LOCAL_KEY;
  past30[30] ^= 1;
  past38[38] ^= 1;
  EXPECT_EQ(0, QevUpdateSrtpKeyInfo(5, 1, 3, past38.data(), 1, past30.data()));
  auto in38 = LOCAL_KEY;
  in38[37] ^= 1;
  EXPECT_EQ(1, QevUpdateSrtpKeyInfo(5, 1, 3, in38.data(), 1, r));
  for (uint8_t bad : {uint8_t(0), uint8_t(4)}) {
    EXPECT_EQ(-1, QevUpdateSrtpKeyInfo(5, 1, bad, l, 1, r));
    EXPECT_EQ(-1, QevUpdateSrtpKeyInfo(5, 1, 1, l, bad, r));
  }
  EXPECT_TRUE(log_.mentions("QevUpdateSrtpKeyInfo(): srtp local alg is invalid (4)"));
  EXPECT_TRUE(log_.mentions("QevUpdateSrtpKeyInfo(): srtp remote alg is invalid (0)"));
  EXPECT_EQ(3, QevSrtpKeyInfo(5)->localSuite);  // unchanged by the refusals
  EXPECT_EQ(-1, QevUpdateSrtpKeyInfo(5, 1, 1, nullptr, 1, r));
  EXPECT_EQ(-1, QevUpdateSrtpKeyInfo(uint16_t(qev_max_ch.load()), 1, 1, l, 1, r));
  EXPECT_EQ(-1, QevClearSrtpKeyInfo(uint16_t(qev_max_ch.load())));
  EXPECT_EQ(0, QevClearSrtpKeyInfo(5));
  EXPECT_EQ(0, QevSrtpKeyInfo(5)->state);

  // Media type 0 or 4: the record goes the plain way with both key fields
  // wiped; SRTP commands are not sent.
  for (uint8_t media : {uint8_t(0), uint8_t(4)}) {
    auto rec = srtpRecord(record(MGCP_CRCX, 6), media);
    QevDecryptSrtpKey(rec.data());
    EXPECT_EQ(std::vector<uint8_t>(2 * MGCP_KEY_LEN, 0),
              std::vector<uint8_t>(rec.begin() + LOCAL_AT, rec.begin() + LOCAL_AT + 2 * MGCP_KEY_LEN));
    auto recs = run(srtpRecord(record(MGCP_CRCX, 6), media));
    EXPECT_TRUE(withFCode(recs, 0x8200).empty());
    EXPECT_EQ(0x8000, recs.back().usFCode);
    run(record(MGCP_DLCX, 6));
  }
}

// Standard output of the process into a file while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::string& path) : path_(path) {
    fflush(stdout);
    saved_ = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { restore(); }
  std::string text() {
    restore();
    return testReadFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Every 8-byte run of the key, raw or as hex text in any case or spacing.
void expectNoKeyRun(const std::string& text, const std::vector<uint8_t>& key, const char* where) {
  std::string squeezed;
  for (char c : text)
    if (isxdigit(uint8_t(c))) squeezed += char(tolower(uint8_t(c)));
  for (size_t at = 0; at + 8 <= key.size(); ++at) {
    std::string run(key.begin() + long(at), key.begin() + long(at) + 8), hex;
    char pair[3];
    for (char c : run) {
      snprintf(pair, sizeof pair, "%02x", unsigned(uint8_t(c)));
      hex += pair;
    }
    EXPECT_EQ(std::string::npos, text.find(run)) << where << ": raw run at " << at;
    EXPECT_EQ(std::string::npos, squeezed.find(hex)) << where << ": hex run at " << at;
  }
}

TEST_F(SrtpRecords, NoKeyRunInTheLogOrOnStandardOutput) {
  dbgTraceAllSet(1);
  dbgSrtpKeyDumpSet(1);
  dbgCallHistorySet(1);
  const auto newLocal = keyBytes(0xD0);
  std::string out;
  {
    StdoutCapture capture(sb_.root() + "/stdout.txt");
    auto crcx = srtpRecord(record(MGCP_CRCX, 3), 3);
    EXPECT_EQ(0, mgcpMailDump(crcx.data(), int(crcx.size())));
    mgcpServe(3, crcx.data(), int(crcx.size()));
    run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40002, 40003), 3, newLocal));
    run(record(MGCP_FAX_START, 3));
    run(record(MGCP_FAX_END, 3));
    fake_.failFCodeOn(3, 0x8201, 1);
    run(srtpRecord(record(MGCP_MDCX, 3, PEER, 40004, 40005), 1));
    fake_.clearRules();
    run(record(MGCP_DLCX, 3));
    out = capture.text();
  }
  EXPECT_NE(std::string::npos, out.find("The MGC SRTP message content:"));
  EXPECT_NE(std::string::npos, out.find(">>> MGCP Message:"));
  EXPECT_NE(std::string::npos, out.find("keySize(38B)"));
  std::string text = log_.text();
  ASSERT_TRUE(log_.mentions("QevDecryptSrtpKey(): mediaType(3)"));
  for (const auto* key : {&LOCAL_KEY, &REMOTE_KEY, &newLocal}) {
    expectNoKeyRun(text, *key, "log");
    expectNoKeyRun(out, *key, "stdout");
  }
}

// Two channels in an SRTP call with each other's keys crossed, on their
// media threads; the fake's media model protects and checks the RTP.
class SrtpCall : public MediaOnThreads {
 protected:
  void beforeThreads() override {
    MediaOnThreads::beforeThreads();
    base_ = loopbackCallSetUp();
    ASSERT_EQ(0, QevInitSrtpData(QEV_CHANNEL_MAX));
    // Every draw differs: a sender started again (a modify) is a new source,
    // with a new SSRC, to its peer's receiver, as on a real DSP.
    dspSetRandomSource(countingRandom, &draws_);
  }
  void TearDown() override {
    fake_.media().stopAll();
    MediaOnThreads::TearDown();
  }
  std::vector<uint8_t> towards(uint8_t type, uint16_t ch, uint16_t peer, const std::vector<uint8_t>& local,
                               const std::vector<uint8_t>& remote, uint8_t suite = 1) {
    auto r = record(type, ch, LOOPBACK, uint16_t(base_ + 2 * peer), uint16_t(base_ + 2 * peer + 1), 1, 3);
    return srtpRecord(r, suite, local, remote);
  }
  uint64_t arrived(uint16_t ch) { return fake_.media().stats(ch).arrived; }
  uint32_t refused(uint16_t ch) { return fake_.srtpFailures(ch, FAKE_SRTP_RECEIVE); }
  // n more authenticated packets arrive at ch.
  bool hears(uint16_t ch, uint64_t n = 5) {
    uint64_t from = arrived(ch);
    return dsptest::waitFor([&] { return arrived(ch) >= from + n; });
  }
  uint16_t base_ = 0;
  std::atomic<uint32_t> draws_{0};
};

TEST_F(SrtpCall, CrossedKeysCarryAuthenticatedRtpBothWaysAndAChangedByteFailsOneDirection) {
  ASSERT_NE(0, base_);
  auto a = keyBytes(0x21), b = keyBytes(0x61);
  startThreads(8);
  post(3, towards(MGCP_CRCX, 3, 7, a, b));
  post(7, towards(MGCP_CRCX, 7, 3, b, a));
  ASSERT_TRUE(served(3, 1));
  ASSERT_TRUE(served(7, 1));
  for (uint16_t ch : {3, 7})
    for (int dir : {FAKE_SRTP_SEND, FAKE_SRTP_RECEIVE}) EXPECT_EQ(1, fake_.srtpActive(ch, dir)) << ch << dir;
  ASSERT_TRUE(hears(3));
  ASSERT_TRUE(hears(7));
  EXPECT_EQ(0u, refused(3));
  // The first packets of the channel enabled first may meet a peer not yet keyed.
  uint32_t refused7 = refused(7);
  ASSERT_TRUE(hears(7));
  EXPECT_EQ(refused7, refused(7));

  // A modify gives 7 a remote key with one byte changed: 7 refuses what 3
  // sends, 3 still hears 7.
  auto wrong = a;
  wrong[4] ^= 1;
  post(7, towards(MGCP_MDCX, 7, 3, b, wrong));
  ASSERT_TRUE(served(7, 2));
  uint64_t heard7 = arrived(7);
  ASSERT_TRUE(dsptest::waitFor([&] { return refused(7) >= refused7 + 5; }));
  EXPECT_EQ(heard7, arrived(7));
  uint32_t refused3 = refused(3);
  EXPECT_TRUE(hears(3));
  EXPECT_EQ(refused3, refused(3));

  // The right key again: 7 hears 3 and refuses no more.
  post(7, towards(MGCP_MDCX, 7, 3, b, a));
  ASSERT_TRUE(served(7, 3));
  ASSERT_TRUE(hears(7));
  uint32_t settled = refused(7);
  EXPECT_TRUE(hears(7));
  EXPECT_EQ(settled, refused(7));

  post(3, record(MGCP_DLCX, 3));
  post(7, record(MGCP_DLCX, 7));
  ASSERT_TRUE(served(3, 2));
  ASSERT_TRUE(served(7, 4));
  for (uint16_t ch : {3, 7})
    for (int dir : {FAKE_SRTP_SEND, FAKE_SRTP_RECEIVE}) EXPECT_EQ(0, fake_.srtpActive(ch, dir)) << ch << dir;
}

// Each suite carries a call: both directions keyed for the suite, the RTP
// authenticated both ways; between the calls, the delete takes SRTP off.
TEST_F(SrtpCall, ACallWithEachSuite) {
  ASSERT_NE(0, base_);
  auto a = keyBytes(0x31), b = keyBytes(0x71);
  startThreads(8);
  uint32_t served3 = 0, served7 = 0;
  for (uint8_t suite : {1, 2, 3}) {
    post(3, towards(MGCP_CRCX, 3, 7, a, b, suite));
    post(7, towards(MGCP_CRCX, 7, 3, b, a, suite));
    ASSERT_TRUE(served(3, ++served3));
    ASSERT_TRUE(served(7, ++served7));
    for (uint16_t ch : {3, 7})
      for (int dir : {FAKE_SRTP_SEND, FAKE_SRTP_RECEIVE}) EXPECT_EQ(suite, fake_.srtpSuite(ch, dir)) << ch << dir;
    ASSERT_TRUE(hears(3)) << int(suite);
    ASSERT_TRUE(hears(7)) << int(suite);
    uint32_t refused3 = refused(3), refused7 = refused(7);
    EXPECT_TRUE(hears(3));
    EXPECT_TRUE(hears(7));
    EXPECT_EQ(refused3, refused(3)) << int(suite);
    EXPECT_EQ(refused7, refused(7)) << int(suite);
    post(3, record(MGCP_DLCX, 3));
    post(7, record(MGCP_DLCX, 7));
    ASSERT_TRUE(served(3, ++served3));
    ASSERT_TRUE(served(7, ++served7));
    for (uint16_t ch : {3, 7})
      for (int dir : {FAKE_SRTP_SEND, FAKE_SRTP_RECEIVE}) EXPECT_EQ(0, fake_.srtpSuite(ch, dir)) << ch << dir;
  }
  EXPECT_EQ(0u, fake_.srtpKeysUnused(3, FAKE_SRTP_SEND));
}

// A packet the channel's receiver took once is dropped and counted when it
// comes again; a fresh one still passes.
TEST_F(SrtpCall, AReplayedPacketIsDroppedAndCounted) {
  ASSERT_NE(0, base_);
  auto a = keyBytes(0x41), b = keyBytes(0x51);
  startThreads(8);
  post(7, towards(MGCP_CRCX, 7, 3, b, a));
  ASSERT_TRUE(served(7, 1));
  ASSERT_EQ(1, fake_.srtpActive(7, FAKE_SRTP_RECEIVE));
  FakeSrtpContext sender;  // keyed as channel 3 would send to 7
  ASSERT_EQ(1, sender.setKey(1, a.data()));
  auto packet = [&](uint16_t seq) {
    std::vector<uint8_t> p(12 + 40 + FAKE_SRTP_TAG_LEN, 0x5A);
    p[0] = 0x80;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    p[8] = 0x77;
    size_t n = 0;
    EXPECT_EQ(1, sender.protect(p.data(), 52, p.size(), &n));
    p.resize(n);
    return p;
  };
  auto first = packet(500), copy = first;
  size_t len = 0;
  EXPECT_EQ(1, fake_.srtpReceive(7, copy.data(), copy.size(), &len));
  copy = first;
  EXPECT_EQ(0, fake_.srtpReceive(7, copy.data(), copy.size(), &len));
  EXPECT_EQ(1u, fake_.srtpReplays(7));
  auto next = packet(501);
  EXPECT_EQ(1, fake_.srtpReceive(7, next.data(), next.size(), &len));
  EXPECT_EQ(1u, fake_.srtpReplays(7));
  post(7, record(MGCP_DLCX, 7));
  ASSERT_TRUE(served(7, 2));
}

// A key record that no option has applied SRTP to is not used; nor is one
// whose key length is not the applied suite's.
TEST_F(SrtpRecords, AKeyWithoutAnAppliedOptionIsNotUsed) {
  DspCmdMsg key;
  memset(&key, 0, sizeof key);
  key.chnId = 3;
  key.cmdCls = 2;
  key.usFCode = 0x8201;
  key.length = 84;
  for (int i = 13; i < 28; ++i) key.ausParam[i] = uint16_t(0x1111 * (i % 7));
  fake_.markCreated(3);
  fake_.serve(key);
  EXPECT_EQ(0, fake_.srtpActive(3, FAKE_SRTP_SEND));
  EXPECT_EQ(1u, fake_.srtpKeysUnused(3, FAKE_SRTP_SEND));
  DspCmdMsg option = key;
  option.usFCode = 0x8200;
  option.length = 18;
  option.ausParam[1] = 0xA032;  // suite 3: the 24-byte key of a 92-byte record
  option.ausParam[2] = 5;
  fake_.serve(option);
  fake_.serve(key);
  EXPECT_EQ(0, fake_.srtpActive(3, FAKE_SRTP_SEND));
  EXPECT_EQ(2u, fake_.srtpKeysUnused(3, FAKE_SRTP_SEND));
  key.length = 92;
  fake_.serve(key);
  EXPECT_EQ(3, fake_.srtpSuite(3, FAKE_SRTP_SEND));
}

}  // namespace
