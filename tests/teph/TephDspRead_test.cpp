// The reader of the API-server block's records, called as its thread does.
#include <sys/msg.h>
#include <sys/time.h>

#include <atomic>
#include <map>
#include <thread>

#include "TephDspFixture.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/dspctrl/dsp_fwd.h"

namespace {

using namespace dsptest;

class Reader : public DspTable {
 protected:
  // A sender of fcode on the channel row, as SendData leaves it while waiting.
  DspChannel* pending(uint16_t chn, uint16_t fcode) {
    DspChannel* pch = get_chn_by_chid(chn);
    std::lock_guard<std::mutex> lock(pch->mutex);
    pch->pending = 1;
    pch->pendFCode = fcode;
    pch->answered = 0;
    pch->failed = 0;
    return pch;
  }
  void TearDown() override {
    for (auto& row : dspChannelTable) row.pending = 0;
  }
};

TEST_F(Reader, CreateChannelAnswerFillsTheCallRecordAndTheRow) {
  dspChannelTable[4].vp_chid = 7;
  DspCmdMsg r = command(0xffff, 6, 2, 0x0010);
  r.ausParam[2] = 3;  // the new channel
  r.ausParam[3] = 9;  // its time slot
  DspChannel* pch = pending(0xffff, 0x0010);
  readRecord(r);
  EXPECT_EQ(3, call_info[3].chn_id);
  EXPECT_EQ(9, dspChannelTable[4].vp_chid);
  EXPECT_TRUE(log_.mentions("Channel mismatch !!(ch_no = 0x3, pch->index = 0x9)"));
  EXPECT_EQ(1, pch->answered);
  EXPECT_EQ(0, pch->failed);
}

TEST_F(Reader, ChannelsOutsideTheTableAreIgnored) {
  DspCmdMsg create = command(0xffff, 6, 2, 0x0010);
  create.ausParam[2] = 64;
  create.ausParam[3] = 1;
  readRecord(create);
  DspCmdMsg rr = command(70, 2, 3, 0x80A6);
  readRecord(rr);
  for (int row = 0; row <= 64; ++row) EXPECT_EQ(row == 0 ? 0xffff : row - 1, dspChannelTable[row].vp_chid);
  EXPECT_TRUE(log_.mentions("created channel 0x40 is outside the channel table"));
  EXPECT_TRUE(log_.mentions("record of channel 0x46 outside the table dropped"));
}

TEST_F(Reader, AnswersEndTheirWaitWithTheirOutcome) {
  struct Case {
    const char* what;
    uint16_t chn;
    uint8_t cls, type;
    uint16_t fcode, p1;
    int woke, failed;
  } cases[] = {
      {"voice response ok", 5, 2, 2, 0x0100, 0, 1, 0},
      {"voice response fails", 5, 2, 2, 0x0100, 3, 1, 1},
      {"voice query answer", 5, 2, 4, 0x0101, 0, 1, 0},
      {"statistics answer", 5, 1, 9, 0x0005, 0, 1, 0},
      {"class 7 wakes nobody", 5, 7, 2, 0x0100, 0, 0, 0},
      {"indication wakes nobody", 5, 2, 3, 0x0100, 0, 0, 0},
      {"client still registered", 0xffff, 6, 2, 0x0303, 0x0B04, 1, 1},
      {"supervisor table failure", 0xffff, 6, 2, 0x0417, 2, 1, 1},
      {"diagnostics log only", 0xffff, 0xC1, 0x79, 0x1010, 2, 1, 0},
      {"diagnostics failure", 0xffff, 0xC2, 0x79, 0x0004, 2, 1, 1},
      {"supervisor ready error", 0xffff, 3, 0, 0x0000, 1, 0, 0},
      {"unknown supervisor answer", 0xffff, 6, 2, 0x7777, 1, 1, 0},
  };
  for (const Case& c : cases) {
    DspChannel* pch = pending(c.chn, c.fcode);
    DspCmdMsg r = command(c.chn, c.cls, c.type, c.fcode, 0);
    r.ausParam[1] = c.p1;
    readRecord(r);
    EXPECT_EQ(c.woke, pch->answered) << c.what;
    EXPECT_EQ(c.failed, pch->failed) << c.what;
  }
  EXPECT_EQ(0, KeepGoing.load());  // from the supervisor ready error
  EXPECT_TRUE(log_.mentions("ERROR Unknown CmdCls(=7)"));
}

TEST_F(Reader, AnswerOfAnotherFunctionCodeEndsNoWait) {
  DspChannel* pch = pending(2, 0x0101);
  readRecord(command(2, 2, 2, 0x0100));
  EXPECT_EQ(0, pch->answered);
  EXPECT_TRUE(log_.mentions("answer without a waiting command dropped(ch=0x2, FCode=0x0100)"));
}

TEST_F(Reader, ArmVersionIsBoundedAndStatisticsAreKept) {
  DspCmdMsg v = command(0xffff, 6, 4, 0x0021, 0);
  v.length = 0x80;
  for (int i = 1; i < DSP_PARAM_WORDS; ++i) v.ausParam[i] = 0x4141;
  readRecord(v);
  EXPECT_EQ(100u, strlen(dspArmCoreVersion));
  EXPECT_TRUE(log_.mentions("ARM CORE VERSION size is over (0x80)"));
  DspCmdMsg s = command(6, 1, 8, 0x0008, 0);
  s.ausParam[2] = 77;
  readRecord(s);
  ASSERT_EQ(1, dspStatAnswers[6][1].valid);
  EXPECT_EQ(77, dspStatAnswers[6][1].rec.ausParam[2]);
}

TEST_F(Reader, RtcpReportsCountOnlyWithRtcpOn) {
  DspCmdMsg rr = command(8, 2, 3, 0x80A6, 0);
  uint8_t raw[DSP_RECORD_LEN];
  dspRecordEncode(rr, raw);
  raw[20] = 0x33;
  dspPut32(raw + 28, 0x01020304);
  ReadData(raw);
  EXPECT_EQ(0, call_info[8].rtcp_rx_counter);
  EXPECT_EQ(0u, call_info[8].rtcp_jitter);
  call_info[8].rtcp_enable_flag = 2;
  ReadData(raw);
  EXPECT_EQ(1, call_info[8].rtcp_rx_counter);
  EXPECT_EQ(0x33u, call_info[8].rtcp_fraction_lost);
  EXPECT_EQ(0x01020304u, call_info[8].rtcp_jitter);
}

TEST(DspDtmf, DigitCodesBecomeCharacters) {
  struct {
    int code;
    char c;
  } cases[] = {{0, '0'}, {9, '9'}, {10, '*'}, {11, '#'}, {12, 'A'}, {14, 'C'}, {37, 'Z'}};
  for (auto& c : cases) EXPECT_EQ(c.c, dspDtmfChar(c.code)) << c.code;
}

// Forwarding onto real internal queues of a private IPC namespace.
class Forward : public Reader {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    Reader::SetUp();
    IPCW = OAL_queue_create();
    DSPQ = OAL_queue_create();
    ASSERT_GE(IPCW.load(), 0);
    ASSERT_GE(DSPQ.load(), 0);
  }
  void TearDown() override {
    Reader::TearDown();
    OAL_queue_delete(IPCW.exchange(-1));
    OAL_queue_delete(DSPQ.exchange(-1));
  }
  // Runs the reads on a thread of their own with the pacer started and
  // IPCW full, so that nothing can be sent until the test takes the
  // fillers out again.  True when the reads ended before that: the reader
  // neither sent nor spaced the records itself.  *t0: a time before the
  // first record could go.
  bool readBehindAFullQueue(const std::function<void()>& reads, std::chrono::steady_clock::time_point* t0) {
    struct {
      long type;
      char text[16];
    } filler{1, {}};
    int n = 0;
    while (msgsnd(IPCW.load(), &filler, sizeof filler.text, IPC_NOWAIT) == 0) ++n;
    dspFwdPacerStart();
    std::atomic<bool> read{false};
    std::thread reader([&] {
      reads();
      read = true;
    });
    bool ended = waitFor([&] { return read.load(); });
    *t0 = std::chrono::steady_clock::now();
    char buf[OAL_QUEUE_DATA_MAX];
    for (int i = 0; i < n; ++i) EXPECT_EQ(16, OAL_queue_receive(IPCW.load(), buf, sizeof buf, 0));
    reader.join();
    return ended;
  }
  static long msSince(std::chrono::steady_clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  // The next record of a queue, or "" when there is none.
  std::string next(int qid) {
    char buf[OAL_QUEUE_DATA_MAX];
    int n = OAL_queue_receive(qid, buf, sizeof buf, IPC_NOWAIT);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
};

TEST_F(Forward, EventRecordGoesToIpcwByteForByte) {
  DspCmdMsg ev = command(12, 2, 3, 0x8017, 0);
  ev.ausParam[1] = 5;  // digit 5 on the TDM side
  readRecord(ev);
  const char want[16] = {1, 0x22, 0x22, 0, 12, 0, 16, 0, 2, '5', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::string(want, 16), next(IPCW.load()));
  ev.ausParam[1] = 0x34;  // call-progress tone
  readRecord(ev);
  const char tone[16] = {1, 0x22, 0x22, 0, 12, 0, 16, 0, 1, 5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::string(tone, 16), next(IPCW.load()));
}

TEST_F(Forward, SourceChangeGoesToDspqWithTheWholeRecord) {
  call_info[4].nat_mode = 1;
  DspCmdMsg ind = command(4, 2, 3, 0x8700, 0);
  ind.ausParam[10] = 0x010A;  // bytes 32-33: 10.1
  readRecord(ind);
  std::string rec = next(DSPQ.load());
  ASSERT_EQ(size_t(DSPQ_RECORD_LEN), rec.size());
  EXPECT_EQ(1, rec[0]);
  EXPECT_EQ(char(211), rec[2]);
  EXPECT_EQ(4, rec[4]);
  EXPECT_EQ(wire(ind), rec.substr(8));
  EXPECT_EQ(1, call_info[4].srchd_changed);
  EXPECT_TRUE(log_.mentions("VoIP_SRCHDRCHNG indication!(flag=0x0, 10.1.0.0:0)"));
}

TEST_F(Forward, IpSideDigitsWithinTheSetupTimeAreNotForwarded) {
  call_info[7].dtmf_detect = 1;
  DspCmdMsg ev = command(7, 2, 3, 0x9042, 0);
  ev.ausParam[1] = 11;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int32_t now = int32_t(int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
  call_info[7].rtp_start_ms = now - 150;
  readRecord(ev);
  EXPECT_EQ("", next(IPCW.load()));
  EXPECT_TRUE(log_.mentions("IP Side DTMF is detected, but Setup Time Over!"));
  call_info[7].rtp_start_ms = now - 250;
  readRecord(ev);
  std::string rec = next(IPCW.load());
  ASSERT_EQ(16u, rec.size());
  EXPECT_EQ(4, rec[8]);
  EXPECT_EQ('#', rec[9]);
}

TEST_F(Forward, PacerSpacesDigitsWithoutHoldingTheReader) {
  DspCmdMsg ev = command(1, 2, 3, 0x8017, 0);
  std::chrono::steady_clock::time_point t0;
  EXPECT_TRUE(readBehindAFullQueue(
      [&] {
        for (uint16_t d = 1; d <= 3; ++d) {
          ev.ausParam[1] = d;
          readRecord(ev);
        }
      },
      &t0));
  char buf[OAL_QUEUE_DATA_MAX];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(16, OAL_queue_receive(IPCW.load(), buf, sizeof buf, 0));
  dspFwdPacerStop();
  EXPECT_GE(msSince(t0), 195);  // the 2nd and 3rd digit came 100 ms apart
  EXPECT_EQ('3', buf[9]);
}

// Each channel keeps its own 100 ms between digits: eight channels' digits
// are not spaced behind one another, and an event of another channel
// queued after them goes out at once.
TEST_F(Forward, PacerSpacesDigitsPerChannel) {
  // Every record is read before the pacer can send the first: the order
  // below is the pacer's alone, however slow the reading.
  std::chrono::steady_clock::time_point t0;
  EXPECT_TRUE(readBehindAFullQueue(
      [&] {
        DspCmdMsg ev = command(0, 2, 3, 0x8017, 0);
        for (uint16_t d = 1; d <= 3; ++d)
          for (uint16_t ch = 1; ch <= 8; ++ch) {
            ev.chnId = ch;
            ev.ausParam[1] = d;
            readRecord(ev);
          }
        DspCmdMsg cng = command(9, 2, 3, 0x800D, 0);
        cng.ausParam[1] = 0x20;
        readRecord(cng);
      },
      &t0));
  std::map<int, std::vector<long>> at;
  std::map<int, std::string> digits;
  int cngAt = -1;
  char buf[OAL_QUEUE_DATA_MAX];
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(16, OAL_queue_receive(IPCW.load(), buf, sizeof buf, 0));
    if (buf[8] == 6) cngAt = i;
    at[buf[4]].push_back(msSince(t0));
    digits[buf[4]] += buf[9];
  }
  dspFwdPacerStop();
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ("123", digits[ch]) << ch;
    ASSERT_EQ(3u, at[ch].size()) << ch;
    EXPECT_GE(at[ch][2], 195) << ch;  // its own two pauses
  }
  // Not behind every digit, as one spacing for all channels would send it
  // (it is due at once: usually right after the first digits).
  EXPECT_GE(cngAt, 0);
  EXPECT_LT(cngAt, 24);
}

}  // namespace
