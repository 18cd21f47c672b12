// The parameter sets in both forms (QEV_DSP_PARA / QEV_TONE_PARA card
// messages on the loop, download records on CFGQ for the configuration
// thread), the end of the card-start wait, the hand-over of a re-send to
// the configuration thread and the snapshot that readers see.
#include <sys/msg.h>

#include <atomic>
#include <thread>

#include "TephCardFixture.h"
#include "teph/config/cfg_convert.h"
#include "teph/config/cfg_country.h"
#include "teph/config/dual_ec_profile.h"
#include "teph/dspctrl/dsp_api.h"

using namespace tephtest;

namespace {

// A DSP parameter set as the card body (big-endian) or as the download
// data (little-endian, fxoDtmfTime one byte later).
struct DspIn {
  uint8_t country = 1, pcm = 0, fax = 1, dtmf = 2;
  uint16_t fxo = 600, localPort = 30000, publicPort = 30000;
  uint8_t codec = 2, g711 = 20, g729 = 20, g723 = 30;
  uint8_t ec = 1, dual = 0, ecGain = 32, tail = 64, nlp = 0, silence = 0, toRtp = 32, toPcm = 32;
  uint8_t rest[8] = {30, 150, 1, 250, 1, 3, 5, 0};
};

std::string cardForm(const DspIn& d) {
  std::string b(QEV_DSP_PARA_BODY_LEN, '\0');
  const int head[] = {0x5A, d.country, d.pcm, d.fax, d.dtmf, d.fxo >> 8, d.fxo & 0xFF, 0,
                      d.localPort >> 8, d.localPort & 0xFF, d.publicPort >> 8, d.publicPort & 0xFF};
  for (int i = 0; i < 12; ++i) b[size_t(i)] = char(head[i]);
  const int mid[] = {d.codec, d.g711, d.g729, d.g723, d.ec, d.dual, d.ecGain, d.tail, d.nlp, d.silence, d.toRtp, d.toPcm};
  for (int i = 0; i < 12; ++i) b[size_t(12 + i)] = char(mid[i]);
  for (int i = 0; i < 8; ++i) b[size_t(24 + i)] = char(d.rest[i]);
  return b;
}

std::string downloadForm(uint8_t db, const std::string& data) {
  return bytes({CFG_SENDER_WIRL, 0, CFG_MSG_PARA, db, 0, 0, 0, 0}) + data;
}

std::string dspDownload(const DspIn& d) {
  std::string b = cardForm(d);
  b[5] = 0;
  b[6] = char(d.fxo & 0xFF), b[7] = char(d.fxo >> 8);
  for (int off : {8, 10}) std::swap(b[size_t(off)], b[size_t(off + 1)]);
  return downloadForm(CFG_DB_DSP_PARA, b);
}

// Twelve tones; tone 3's first on-time is 0.
std::string toneBody(bool bigEndian, int salt = 0) {
  std::string b;
  for (int t = 0; t < QEV_TONE_COUNT; ++t) {
    const int v[8] = {350 + t + salt, 440, t == 3 ? 0 : 1000, 250, 500, 500, t == 5 ? 100 : 0, 0};
    for (int x : v) {
      if (bigEndian)
        b += bytes({x >> 8, x & 0xFF});
      else
        b += bytes({x & 0xFF, x >> 8});
    }
  }
  return b;
}

QevParaSet current() {
  QevParaSet s;
  qevParaGet(&s);
  return s;
}

}  // namespace

TEST(TephConvert, Converters) {
  EXPECT_EQ(30000, rtpPortCheck(9999));
  EXPECT_EQ(60000, rtpPortCheck(60000));
  EXPECT_EQ(30000, rtpPortCheck(60001));
  EXPECT_EQ(10000, rtpPortCheck(10000));
  EXPECT_EQ(18, gainClamp(10));
  EXPECT_EQ(38, gainClamp(40));
  struct Frames {
    int kind, ms, frames;
  } frames[] = {{1, 70, 6}, {1, 25, 2}, {1, 5, 1}, {3, 40, 2}, {3, 61, 3}, {2, 30, 1}, {2, 90, 2}, {12, 40, 1}, {6, 40, 1}};
  for (const Frames& f : frames) EXPECT_EQ(f.frames, ptimeToFrames(f.kind, f.ms)) << f.kind << "/" << f.ms;
  EXPECT_EQ(11, qevCodecFix(cfgCodecToDsp(7), 0));
  EXPECT_EQ(10, qevCodecFix(cfgCodecToDsp(7), 1));
  EXPECT_EQ(3, qevCodecFix(5, 0));
  EXPECT_EQ(6, codecFramesLimit(1, 9));
  EXPECT_EQ(2, codecFramesLimit(7, 0));
  EXPECT_EQ(2, codecFramesLimit(7, 5));
  EXPECT_EQ(1, codecFramesLimit(8, 4));
  char text[QEV_IP_TEXT_SIZE], small[8];
  EXPECT_STREQ("192.168.1.10", ipToText(0xC0A8010A, text, sizeof text));
  EXPECT_STREQ("", ipToText(0xC0A8010A, small, sizeof small));
  EXPECT_STREQ("VD805", qevDeviceName(0x32));
  EXPECT_STREQ("Unknown", qevDeviceName(6));
}

// Card and download forms of the same values give the same set.
TEST_F(TephCardTest, BothFormsGiveTheSameSet) {
  struct Case {
    const char* name;
    DspIn in;
  } cases[4];
  cases[0].name = "ports 9999 / 60000, gains 10 / 40";
  cases[0].in.localPort = 9999, cases[0].in.publicPort = 60000, cases[0].in.ecGain = 10, cases[0].in.toRtp = 40,
  cases[0].in.toPcm = 10;
  cases[1].name = "G.711 70 ms, codec 7 on A-law";
  cases[1].in.g711 = 70, cases[1].in.codec = 7, cases[1].in.dual = 3;
  cases[2].name = "25 ms, codec 7 on mu-law";
  cases[2].in.g711 = 25, cases[2].in.codec = 7, cases[2].in.pcm = 1;
  cases[3].name = "5 ms, codec 4";
  cases[3].in.g711 = 5, cases[3].in.codec = 4;
  const uint8_t wantFrames[] = {2, 6, 2, 1};
  const uint8_t wantCodec[] = {11, 11, 10, 2};
  voipReady = 0;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qevParaPut(QevParaSet{});
    toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(c.in)), true);
    QevParaSet fromCard = current();
    qevParaPut(QevParaSet{});
    std::string rec = dspDownload(c.in);
    cfgRecordServe(reinterpret_cast<const uint8_t*>(rec.data()), int(rec.size()));
    QevParaSet fromDownload = current();
    EXPECT_EQ(0, memcmp(&fromCard, &fromDownload, sizeof fromCard));
    const QevDspPara& p = fromCard.para;
    EXPECT_EQ(c.in.localPort == 9999 ? 30000 : c.in.localPort, p.localRtpPort);
    EXPECT_EQ(c.in.publicPort, p.publicRtpPort);
    EXPECT_EQ(wantFrames[i], p.g711Frames);
    EXPECT_EQ(wantCodec[i], p.defaultCodec);
    EXPECT_EQ(600, p.fxoDtmfTime);
    if (i == 0) {
      EXPECT_EQ(18, p.ecGain);
      EXPECT_EQ(38, p.toRtpGain);
      EXPECT_EQ(18, p.toPcmGain);
      EXPECT_EQ(18, call_info[CARD_TEST_CHANNELS - 1].to_pcm_gain);
      EXPECT_EQ(0, call_info[CARD_TEST_CHANNELS].to_pcm_gain);  // beyond qev_max_ch
    }
    if (i == 1) {
      EXPECT_EQ(8500, fromCard.dualEc[4]);
    }
    ++i;
  }
  // Tones: both forms, and a first on-time of 0 gives no cadence.
  qevParaPut(QevParaSet{});
  toTeph(card(CARD_TASK_WIRL, QEV_TONE_PARA, 0, 0, toneBody(true)), false);
  QevToneTable fromCard = current().tone;
  qevParaPut(QevParaSet{});
  std::string rec = downloadForm(CFG_DB_TONE_PARA, toneBody(false));
  cfgRecordServe(reinterpret_cast<const uint8_t*>(rec.data()), int(rec.size()));
  QevToneTable fromDownload = current().tone;
  EXPECT_EQ(0, memcmp(&fromCard, &fromDownload, sizeof fromCard));
  EXPECT_EQ(0, fromCard.tone[3].cadenceCount);
  EXPECT_EQ(2, fromCard.tone[0].cadenceCount);
  EXPECT_EQ(3, fromCard.tone[5].cadenceCount);
  EXPECT_EQ(355, fromCard.tone[5].seg[2].freq1);
  EXPECT_EQ(182, fromCard.tone[5].seg[2].level2);
}

TEST_F(TephCardTest, ArrivalEndsTheCardStartWait) {
  voipReady = 0;
  qevCardStartWait = 1;
  // The tone table first: the wait goes on until the DSP set is in too.
  toTeph(card(CARD_TASK_WIRL, QEV_TONE_PARA, 0, 0, toneBody(true)), true);
  EXPECT_EQ(1, qevCardStartWait.load());
  EXPECT_EQ(0, qevParaReady.load());
  // A short body changes nothing.
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(DspIn()).substr(0, 31)), true);
  EXPECT_EQ(1, qevCardStartWait.load());
  EXPECT_TRUE(log_.hasLineEndingWith("QEV_DSP_PARA body of 31 bytes is shorter than 32: dropped"));
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(DspIn())), true);
  EXPECT_EQ(0, qevCardStartWait.load());
  EXPECT_EQ(1, qevParaReady.load());

  // The same set again while the voice part runs: nothing re-sent.
  voipReady = 1;
  log_.clear();
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(DspIn())), false);
  EXPECT_TRUE(log_.hasLineEndingWith(" [CFG] CFG_db_download : Same DSP Para Data"));
  EXPECT_EQ("", next(CFGQ.load()));
  EXPECT_FALSE(log_.mentions("Updating"));
}

TEST_F(TephCardTest, DownloadRecordsOnCfgqEndTheWait) {
  voipReady = 0;
  qevCardStartWait = 1;
  startCfg();
  auto put = [](const std::string& rec) { ASSERT_EQ(0, OAL_queue_send(CFGQ.load(), rec.data(), int(rec.size()))); };
  put(dspDownload(DspIn()));
  put(bytes({3, 0, 0, 1, 0, 0, 0, 0}) + std::string(32, '\1'));                  // another sender
  put(downloadForm(CFG_DB_TONE_PARA, toneBody(false)).substr(0, 8 + 191));       // one byte short
  put(downloadForm(2, std::string(32, '\0')));                                   // unknown database
  ASSERT_TRUE(runUntil([&] { return log_.mentions("Invalid DB number(2)"); }));
  EXPECT_EQ(1, qevCardStartWait.load());
  EXPECT_TRUE(log_.hasLineEndingWith(" [CFG] SenderId:3 Skipped!"));
  EXPECT_TRUE(log_.hasLineEndingWith(" [CFG] download record of db 4 has 199 bytes, not 200: dropped"));
  put(downloadForm(CFG_DB_TONE_PARA, toneBody(false)));
  ASSERT_TRUE(runUntil([] { return qevCardStartWait.load() == 0; }));
  EXPECT_EQ(1, qevParaReady.load());
  EXPECT_TRUE(log_.hasLineEndingWith(" [CFG_main] CFG_PARA_MSG ret(3)"));
}

// A changed set while the voice part runs: the loop hands the re-send to
// the configuration thread and stays responsive meanwhile.
TEST_F(TephCardTest, ResendRunsOnTheConfigurationThread) {
  OAL_sysinfo_init(0);
  qev_max_ch = CARD_TEST_CHANNELS;
  // The device's command queue is full: the resend's first command blocks
  // until the test removes the queue, so the loop's heartbeats below are
  // served while the resend is still under way.
  int full = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(full, 0);
  struct {
    long type;
    char text[DSP_RECORD_LEN];
  } filler{DSP_ACOM_MSG_TYPE, {}};
  while (msgsnd(full, &filler, sizeof filler.text, IPC_NOWAIT) == 0) {
  }
  qevAcomTxId = full;
  // Were the resend on the loop's thread, the loop would block: the queue
  // goes away after a hang guard's time then, and the heartbeats fail.
  std::atomic<bool> release{false};
  std::thread guard([&] {
    for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    msgctl(full, IPC_RMID, nullptr);
  });
  voipReady = 1;
  startCfg();
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(DspIn())), true);
  for (int i = 0; i < 5; ++i) {
    size_t before = otherRx.size();
    relaySend(OAMS_rqHeartbeat, words({0}));
    ASSERT_TRUE(runUntil([&] { return otherRx.size() > before; }, 10000));
    EXPECT_EQ(OAMS_rqHeartbeat, otherRx.back().head.msgId);
  }
  EXPECT_FALSE(log_.mentions("Update OK!"));
  // No device answers: every channel fails, and the thread tries the
  // failed ones again 100 ms apart.
  release = true;
  guard.join();
  ASSERT_TRUE(runUntil([&] { return log_.mentions("Update OK!"); }, 10000));
  EXPECT_TRUE(log_.mentions("SetParameters() : device_paraset() is FAIL!(ch_no = 15)"));
  EXPECT_TRUE(log_.mentions("(15) SetParameters(): no parameters after 3 tries"));
  qevAcomTxId = -1;
}

TEST_F(TephCardTest, ReadersNeverSeeTwoSetsMixed) {
  voipReady = 0;
  DspIn a, b;
  b.country = 2, b.pcm = 1, b.fax = 0, b.dtmf = 1, b.fxo = 700, b.localPort = 40000, b.publicPort = 41000;
  b.codec = 0, b.g711 = 40, b.ec = 0, b.dual = 2, b.ecGain = 20, b.toRtp = 21, b.toPcm = 22;
  std::string bodyA = cardForm(a), bodyB = cardForm(b);
  ipcDspParaProc(reinterpret_cast<const uint8_t*>(bodyA.data()));
  QevParaSet setA = current();
  ipcDspParaProc(reinterpret_cast<const uint8_t*>(bodyB.data()));
  QevParaSet setB = current();
  ASSERT_NE(0, memcmp(&setA, &setB, sizeof setA));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      QevParaSet s;
      qevParaGet(&s);
      if (memcmp(&s, &setA, sizeof s) != 0 && memcmp(&s, &setB, sizeof s) != 0) ++mixed;
      ++reads;
    }
  });
  for (int i = 0; i < 2000; ++i) ipcDspParaProc(reinterpret_cast<const uint8_t*>((i % 2 ? bodyB : bodyA).data()));
  while (reads < 1000) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(0, mixed.load());
}

// A changed set is printed in full; the same set again prints nothing.
TEST_F(TephCardTest, ChangedSetsArePrinted) {
  voipReady = 0;
  qevParaPut(QevParaSet{});
  DspIn d;
  d.publicPort = 60000, d.dual = 3;
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(d)), false);
  EXPECT_TRUE(log_.mentions("************ DSP infomation *************"));
  EXPECT_TRUE(log_.hasLineEndingWith("Public RTP Port        = 60000 [ 10000 ~ 60000 ]"));
  EXPECT_TRUE(log_.hasLineEndingWith("Dual Filter EC        = 3 [ Disable(0), 8TRK(1), 8TRK2(2), DTRK(3) ]"));
  EXPECT_TRUE(log_.hasLineEndingWith("DTMF Gen Type         = 2 [Outband(0), RFC2833(1), In-Voice(2)"));
  EXPECT_TRUE(log_.hasLineEndingWith("Max Jitter            = 150 (0x0096)"));
  toTeph(card(CARD_TASK_WIRL, QEV_TONE_PARA, 0, 0, toneBody(true)), false);
  EXPECT_TRUE(log_.mentions("************ TONE infomation *************"));
  EXPECT_TRUE(log_.hasLineEndingWith("Tone(3) 1st - Feq (353, 440), OnOff (0, 250)"));
  EXPECT_TRUE(log_.hasLineEndingWith("Tone(5) 3rd - Feq (355, 440), OnOff (100, 0)"));
  EXPECT_EQ(36, log_.countContaining("Tone("));
  log_.clear();
  toTeph(card(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, cardForm(d)), false);
  toTeph(card(CARD_TASK_WIRL, QEV_TONE_PARA, 0, 0, toneBody(true)), false);
  EXPECT_FALSE(log_.mentions("infomation"));
}

TEST(TephCountryRow, BuiltInThenUserTable) {
  EXPECT_STREQ("U.S.A", qevCountryRow(2)->name);
  EXPECT_EQ(0, qevCountryRow(2)->cpIndex);  // a code listed twice: its first row
  EXPECT_EQ(0xFFFF, qevCountryRow(77)->natCode);
  CpCountry user[3] = {{77, 7, "ATLANTIS", {}}, {2, 7, "MY U.S.A", {}}, {0xFFFF, 7, "END", {}}};
  ASSERT_EQ(1, qevCountryUserTableLoad(user, 3));
  user[0].natCode = 1;  // the table was copied
  EXPECT_STREQ("ATLANTIS", qevCountryRow(77)->name);
  EXPECT_STREQ("MY U.S.A", qevCountryRow(2)->name);
  EXPECT_STREQ("END", qevCountryRow(10)->name);  // not looked up in the built-in table
  EXPECT_EQ(0, qevCountryUserTableLoad(user, 2));  // no end row within the rows given
  EXPECT_STREQ("ATLANTIS", qevCountryRow(77)->name);
  ASSERT_EQ(1, qevCountryUserTableLoad(nullptr, 0));
  EXPECT_STREQ("CHINA", qevCountryRow(10)->name);
}

TEST(TephCompare16, EqualAndBlank) {
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_EQ(1, qevMemEq16(a, b));
  EXPECT_EQ(1, qevMemIsBlank16(a));
  b[15] = 1;
  EXPECT_EQ(0, qevMemEq16(a, b));
  EXPECT_EQ(0, qevMemIsBlank16(b));
  uint8_t longer[17] = {};
  longer[16] = 9;  // beyond the 16 bytes
  EXPECT_EQ(1, qevMemIsBlank16(longer));
}

// Each setter writes exactly its words and leaves the parameter set alone;
// the loaders bring back table rows; the next apply puts its own row back.
TEST_F(TephCardTest, ProfileSettersAndLoaders) {
  voipReady = 0;
  DspIn d;
  d.dual = 1;
  std::string body = cardForm(d);
  ipcDspParaProc(reinterpret_cast<const uint8_t*>(body.data()));
  QevParaSet base = current();
  struct Case {
    const char* name;
    void (*set)();
    std::vector<std::pair<int, int32_t>> words;
  } cases[] = {
      {"0/1", [] { dualEcSetW0W1(5, 6); }, {{0, 5}, {1, 6}}},
      {"2/3/22", [] { dualEcSetW2W3W22(7, 8, 9); }, {{2, 7}, {3, 8}, {22, 9}}},
      {"4/5", [] { dualEcSetW4W5(10, 11); }, {{4, 10}, {5, 11}}},
      {"6/7", [] { dualEcSetW6W7(12, 13); }, {{6, 12}, {7, 13}}},
      {"8/-9", [] { dualEcSetW8NegW9(14, 15); }, {{8, 14}, {9, -15}}},
      {"-9 of the lowest value", [] { dualEcSetW8NegW9(0, INT32_MIN); }, {{8, 0}, {9, INT32_MAX}}},
      {"10/11", [] { dualEcSetW10(1003); }, {{10, 1003}, {11, 200}}},
      {"12/13", [] { dualEcSetW12(-52); }, {{12, -52}, {13, -10}}},
      {"14", [] { dualEcSetW14(16); }, {{14, 16}}},
      {"15", [] { dualEcSetW15(17); }, {{15, 17}}},
      {"17/16", [] { dualEcSetW17W16(18, 19); }, {{17, 18}, {16, 19}}},
      {"18", [] { dualEcSetW18(20); }, {{18, 20}}},
      {"-19", [] { dualEcSetNegW19(21); }, {{19, -21}}},
      {"20", [] { dualEcSetW20(22); }, {{20, 22}}},
      {"21", [] { dualEcSetW21(23); }, {{21, 23}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qevParaPut(base);
    c.set();
    QevParaSet now = current();
    int32_t want[QEV_DUAL_EC_WORDS];
    memcpy(want, base.dualEc, sizeof want);
    for (const auto& w : c.words) want[w.first] = w.second;
    EXPECT_EQ(0, memcmp(want, now.dualEc, sizeof want));
    EXPECT_EQ(0, memcmp(&base.para, &now.para, sizeof base.para));
  }
  void (*loaders[])() = {dualEcLoad8Trk, dualEcLoad8Trk2, dualEcLoadDtrk};
  for (int row = 1; row <= 3; ++row) {
    dualEcSetW0W1(99, 99);
    loaders[row - 1]();
    DualEcProfile got;
    qevDspParaSnapshot(nullptr, &got);
    EXPECT_EQ(0, memcmp(DUAL_EC_PROFILE_TABLE[row].w, got.w, sizeof got.w)) << row;
  }
  dualEcSetW21(5);
  ipcDspParaProc(reinterpret_cast<const uint8_t*>(body.data()));
  EXPECT_EQ(0, memcmp(DUAL_EC_PROFILE_TABLE[1].w, current().dualEc, sizeof base.dualEc));
}
