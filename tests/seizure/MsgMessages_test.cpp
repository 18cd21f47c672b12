// PA, DTMF, keyphone, CR-mode and SRTP-key queue messages as a reader on
// the other side finds them, and the per-channel tables.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "SeizureQueueWorld.h"
#include "dwoutil.h"
#include "msgutil.h"

namespace {

// One received message; offsets are those of the message layouts, where
// the type word takes bytes 0 to 3.
struct Received {
  long type = 0;
  // -1 means that nothing was received yet; a real message may have size 0.
  int size = -1;
  std::vector<unsigned char> p;
  // The vector starts behind the type word, hence the 4: offset 20 is p[16]. An offset outside the
  // vector makes at() throw.
  int u8(int off) const { return p.at(static_cast<size_t>(off - 4)); }
  // Copied with memcpy because a field may lie at an odd address in the vector. The value is read
  // in the byte order of the host.
  int i16(int off) const { short v; memcpy(&v, &p.at(static_cast<size_t>(off - 4)), 2); return v; }
  int i32(int off) const { int v; memcpy(&v, &p.at(static_cast<size_t>(off - 4)), 4); return v; }
  std::string text(int off) const { return std::string(reinterpret_cast<const char*>(&p.at(static_cast<size_t>(off - 4)))); }
};

class MsgMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sandbox_ = seizureQueueWorld(3, &why);
    if (!sandbox_) GTEST_SKIP() << why;
    // These are the queues the tests read: 514 for CR mode and SRTP keys, 519 for DTMF, 1003 for
    // keyphone and 1005 for PA. A message left over in one would be taken in place of the expected
    // one.
    for (int key : {514, 519, 1003, 1005}) drain(key);
  }
  void drain(int key) {
    Received r;
    while (take(key, r)) {
    }
  }
  // Takes the next message of queue key; false when none is queued.
  bool take(int key, Received& r) {
    // Without IPC_CREAT a queue that does not exist is reported and not made, so it counts as
    // empty.
    int id = msgget(key, 0);
    if (id < 0) return false;
    struct {
      long type;
      unsigned char p[8192];
    } buf;
    // Type 0 takes the oldest message whatever its type, and IPC_NOWAIT keeps an empty queue from
    // blocking the test. The size returned leaves out the type word.
    ssize_t n = msgrcv(id, &buf, sizeof buf.p, 0, IPC_NOWAIT);
    if (n < 0) return false;
    r.type = buf.type;
    r.size = static_cast<int>(n);
    r.p.assign(buf.p, buf.p + sizeof buf.p);  // zeros behind the message
    return true;
  }
  // All slots are joined, so a search for text that must not be logged cannot miss the file it
  // went to.
  std::string allLogs() {
    std::string all;
    for (int i = 0; i < DWO_LOG_SLOTS; ++i) all += testReadFile(dwo_log_file_name(i));
    return all;
  }
  std::unique_ptr<SeizureQueueSandbox> sandbox_;
};

TEST_F(MsgMessages, CrModeMessage) {
  EXPECT_EQ(0, send_cr_port_shm(0, 0x101));
  Received r;
  ASSERT_TRUE(take(514, r));
  // msgsnd accepts only types above zero, so channel 0 cannot be sent under its own number.
  EXPECT_EQ(1, r.type) << "channel 0 goes out as type 1";
  EXPECT_EQ(20, r.size);
  EXPECT_EQ(513, r.i32(4));
  EXPECT_EQ(514, r.i32(8));
  EXPECT_EQ(0x1206, r.i16(12));
  EXPECT_EQ(0, r.i16(14));
  EXPECT_EQ(0, r.i32(16));
  EXPECT_EQ(1, r.u8(20)) << "the mode's low 8 bits";
  // Valid channels are 0 to 33. Outside them the result is 0 as well, so only the empty queue
  // shows that nothing was sent.
  for (int ch : {34, -1}) {
    EXPECT_EQ(0, send_cr_port_shm(ch, 1));
    EXPECT_FALSE(take(514, r)) << ch;
  }
}

TEST_F(MsgMessages, SrtpKeyMessageNeverShowsTheKey) {
  // 7 + 71 = 78 characters. The start is unusual enough that finding it in a log can only mean the
  // key was written there.
  std::string key = "K3yT3xt" + std::string(71, 'q');
  ASSERT_EQ(0, send_srtp_key(5, 2, 1, 0x0A0B0C0D, 5004, key.c_str()));
  Received r;
  ASSERT_TRUE(take(514, r));
  EXPECT_EQ(5, r.type);
  // The message covers offsets 4 to 159, which leaves 131 bytes for the key text from offset 29
  // on.
  EXPECT_EQ(156, r.size);
  EXPECT_EQ(0x1205, r.i16(12));
  EXPECT_EQ(5, r.i16(14));
  EXPECT_EQ(0x0A0B0C0D, r.i32(20));
  EXPECT_EQ(5004, r.i16(24));
  // The third argument is stored before the second: the call passes 2, 1 and the message holds 1,
  // 2.
  EXPECT_EQ(1, r.u8(26));
  EXPECT_EQ(2, r.u8(27));
  EXPECT_EQ(0, r.u8(28));
  EXPECT_EQ(key, r.text(29));
  std::string logs = allLogs();
  EXPECT_EQ(std::string::npos, logs.find("K3yT3xt"));
  // These are the first four characters, K3yT, as a hex dump would print them. Only the length of
  // the key may appear in a log.
  EXPECT_EQ(std::string::npos, logs.find("4b 33 79 54")) << "no hex dump of the key either";
  EXPECT_NE(std::string::npos, logs.find("key length=78"));
  EXPECT_EQ(0, send_srtp_key(34, 1, 0, 0, 0, key.c_str()));
  EXPECT_FALSE(take(514, r));
}

TEST_F(MsgMessages, PaMessage) {
  time_t now = time(nullptr);
  ASSERT_EQ(1, SendPAMsg(1005, 7, -100, "hello"));
  Received r;
  ASSERT_TRUE(take(1005, r));
  EXPECT_EQ(2, r.type);
  // 24 bytes stand before the text at offset 28, then come 5 of text, the terminator and 3 zeros:
  // 33, which the message repeats at offset 18.
  EXPECT_EQ(5 + 28, r.size) << "text, terminator and three zero bytes";
  EXPECT_EQ(1005, r.i32(4));
  EXPECT_EQ(1005, r.i32(8));
  // Channel -100 gives this value and leaves both channel fields at 0, while channel 12 below
  // gives 1 here and 12 in both fields.
  EXPECT_EQ(0x7FFF, r.i16(12));
  EXPECT_EQ(0, r.i16(14)) << "chan_num";
  EXPECT_EQ(0, r.i16(16));
  EXPECT_EQ(33, r.i16(18));
  EXPECT_EQ(7, r.i16(20));
  EXPECT_EQ(0, r.i16(22)) << "sPortNum";
  // The time is taken before the call, so a few seconds are allowed for a slow machine.
  EXPECT_LE(std::labs(r.i32(24) - static_cast<long>(now)), 5);
  EXPECT_EQ("hello", r.text(28));
  ASSERT_EQ(1, SendPAMsg(1005, 3, 12, "x"));
  ASSERT_TRUE(take(1005, r));
  EXPECT_EQ(1, r.i16(12));
  EXPECT_EQ(12, r.i16(14));
  EXPECT_EQ(12, r.i16(22));
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(msgget(1005, 0), IPC_STAT, &ds));
  // The mask removes the flag bits that the kernel may keep beside the permissions.
  EXPECT_EQ(0666, ds.msg_perm.mode & 0777) << "programs of other users use the queue";
}

TEST_F(MsgMessages, PaLogLineOnlyWithNetOn) {
  std::string system = std::string(gsz_config_dir) + "/system.dat";
  struct {
    const char* file;
    bool sent;
  } cases[] = {{"[DWOCORE]\nOTHER=1\n", false}, {"[DWOCORE]\nNETON=0\n", false}, {"[DWOCORE]\nNETON=Yes\n", true},
               {"[DWOCORE]\nNETON=1\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file changes between calls of one process, so each call has to read the setting again.
    testWriteFile(system, c.file);
    // The result is 0 whether or not a message goes out, so the queue has to show which it was.
    EXPECT_EQ(0, pa_sendf("call %d of %s", 42, "ch"));
    Received r;
    ASSERT_EQ(c.sent, take(1005, r));
    if (!c.sent) continue;
    EXPECT_TRUE(std::regex_match(r.text(28), std::regex(R"(NET \d\d:\d\d\.\d\d call 42 of ch)"))) << r.text(28);
    EXPECT_EQ(7, r.i16(20));
    EXPECT_EQ(1, r.i16(12));
  }
}

TEST_F(MsgMessages, DtmfEvent) {
  struct {
    int ch;
    long type;
    int board;
  } cases[] = {{5, 5, 2}, {0, 1, 0}, {33, 33, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    ASSERT_EQ(0, send_x2c_kp_dtmf(c.ch, '7'));
    Received r;
    ASSERT_TRUE(take(519, r));
    EXPECT_EQ(c.type, r.type);
    // Seven 4-byte integers at offsets 4 to 31.
    EXPECT_EQ(28, r.size);
    EXPECT_EQ(2, r.i32(4));
    EXPECT_EQ(40, r.i32(8));
    // The digit travels as its character code, 55 for '7', in a full integer.
    EXPECT_EQ('7', r.i32(12));
    EXPECT_EQ(0, r.i32(16));
    EXPECT_EQ(0, r.i32(20));
    EXPECT_EQ(c.board, r.i32(24));
    EXPECT_EQ(0, r.i32(28));
  }
}

// ---- keyphone messages in long form -----------------------------------------

// An input message of n bytes: byte i is 0x20 + i, with the size field
// (bytes 4 and 5, in the given order) and the code (byte 9) set.
std::string kpHex(int n, int code, int size, bool bigEndian) {
  std::vector<int> b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = 0x20 + i;
  b[4] = bigEndian ? size >> 8 : size & 0xFF;
  b[5] = bigEndian ? size & 0xFF : size >> 8;
  b[9] = code;
  b[11] = 3;  // tenant
  std::string hex;
  char pair[3];
  for (int v : b) {
    snprintf(pair, sizeof pair, "%02x", v);
    hex += pair;
  }
  return hex;
}

// Message byte k of the long form before the rewrite by code.
int longForm(int k) {
  int j = k - 4;
  static const int option[12] = {0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0};
  if (j < 11) return 0x20 + j;
  if (j < 36) return 0;
  if (j < 48) return option[j - 36];
  return 0x20 + j - 36;
}

struct KpCase {
  int code, size;
  // Rewritten ranges: [from, to] filled with 0x0F (src < 0) or moved from src on.
  struct Range {
    // Both ends are included. src is an offset in the long form before any rewriting, so one range
    // never sees what another has changed: for code 12, byte 70 is longForm(58), or 0x32.
    int from, to, src;
  };
  std::vector<Range> ranges;
};

TEST_F(MsgMessages, KeyphoneLongFormByCode) {
  // Code 7 is rewritten nowhere and shows the plain growth: 20 input bytes plus 36 inserted ones
  // give 56. The other codes send more than that.
  const KpCase cases[] = {
      {54, 92, {{56, 67, -1}}},
      {61, 92, {{57, 68, -1}}},
      {12, 104, {{57, 68, -1}, {69, 73, 57}, {74, 85, -1}, {86, 95, 62}}},
      {63, 97, {{57, 68, -1}, {69, 79, 57}, {80, 84, -1}}},
      {7, 56, {}},
  };
  for (const KpCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The input has 80 bytes although its size field says 20, because the longer forms reach
    // beyond byte 20. With 104 bytes sent, the last one is input byte 67.
    ASSERT_EQ(0, send_x2c_kp_msg_kvrex(9, kpHex(80, c.code, 20, false).c_str(), nullptr, 0));
    Received r;
    ASSERT_TRUE(take(1003, r));
    // The type is 1 for channel 9 too; the channel is found only in the message, counted from 0.
    EXPECT_EQ(1, r.type);
    EXPECT_EQ(c.size, r.size);
    EXPECT_EQ(c.size, r.i16(8)) << "the size field says what was sent";
    EXPECT_EQ(8, r.i16(6)) << "channel - 1";
    for (int k = 10; k < 4 + r.size; ++k) {
      if (k == 13 || k == 15) continue;  // the code, and the tenant's old place
      int want = longForm(k);
      for (const KpCase::Range& g : c.ranges)
        if (k >= g.from && k <= g.to) want = g.src < 0 ? 0x0F : longForm(g.src + k - g.from);
      ASSERT_EQ(want, r.u8(k)) << "byte " << k;
    }
  }
}

TEST_F(MsgMessages, KeyphoneSizeOrderOptionAndCap) {
  Received r;
  ASSERT_EQ(0, send_x2c_kp_msg(1, kpHex(40, 7, 20, true).c_str()));
  ASSERT_TRUE(take(1003, r));
  EXPECT_EQ(56, r.size) << "from the network: big-endian size field";
  EXPECT_EQ(0, r.i16(6));
  ASSERT_EQ(0, send_x2c_kp_msg_kvrex(0, kpHex(40, 7, 20, true).c_str(), "aabbccdd", 0));
  ASSERT_TRUE(take(1003, r));
  // 5120 plus the inserted bytes would run far past what was built, so the size field of the input
  // alone must not decide how much is sent.
  EXPECT_EQ(250, r.size) << "0x1400 read little-endian is capped at the bytes built";
  EXPECT_EQ(250, r.i16(8));
  EXPECT_EQ(0xaa, r.u8(40));
  EXPECT_EQ(0xdd, r.u8(43));
  // The four option bytes take offsets 40 to 43, and the input follows at once at 44, where twelve
  // default bytes would have put it at 52.
  EXPECT_EQ(0x20 + 12, r.u8(44)) << "the input goes on behind a short option";
}

TEST_F(MsgMessages, KeyphoneBadHexRefused) {
  std::string good = kpHex(40, 7, 20, false);
  // In order: empty, 11 and a half bytes, 12 and a half bytes, a non-hex pair in byte 11, and a
  // full message with one digit too many.
  for (std::string bad : {std::string(), good.substr(0, 23), good.substr(0, 25), good.substr(0, 22) + "zz" + good.substr(24),
                          good + "0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-1, send_x2c_kp_msg_kvrex(1, bad.c_str(), nullptr, 0));
  }
  EXPECT_EQ(-1, send_x2c_kp_msg_kvrex(1, good.c_str(), "abc", 0)) << "odd option";
  Received r;
  // A refused message must leave nothing behind in the queue, not even a part.
  EXPECT_FALSE(take(1003, r));
}

// ---- tables -------------------------------------------------------------------

TEST_F(MsgMessages, SrtpKeyTable) {
  uint32_t ip = 0;
  uint16_t port = 0;
  char key[SRTP_KEY_TEXT];
  std::string aria78(78, 'a'), aria77(77, 'b');
  // The set stores any length and reports it; the length of 78 is checked only when a key of type
  // 1 is read. The address and port are given out even when the key is held back.
  EXPECT_EQ(77, set_srtp_key(5, 1, 1, 0x7F000001, 4000, aria77.c_str()));
  strcpy(key, "junk");
  EXPECT_EQ(0, get_srtp_key(5, 1, 1, &ip, &port, key));
  EXPECT_STREQ("", key) << "an ARIA key of the wrong length is not given out";
  EXPECT_EQ(0x7F000001u, ip);
  EXPECT_EQ(4000, port);
  EXPECT_EQ(78, set_srtp_key(5, 1, 1, 1, 2, aria78.c_str()));
  EXPECT_EQ(78, get_srtp_key(5, 1, 1, &ip, &port, key));
  EXPECT_EQ(aria78, key);
  EXPECT_EQ(70, set_srtp_key(5, 2, 0, 1, 2, std::string(70, 'r').c_str()));
  EXPECT_EQ(60, get_srtp_key(5, 2, 0, &ip, &port, key)) << "type 0 gives 60 characters";
  // The comma reads table 1 again into key before strlen runs, to show that the set on table 2 did
  // not change it.
  EXPECT_EQ(aria78.size(), strlen((get_srtp_key(5, 1, 1, &ip, &port, key), key))) << "tables are apart";
  // Longer text is cut to 127 characters, and the result is the stored length.
  EXPECT_EQ(127, set_srtp_key(6, 1, 0, 0, 0, std::string(200, 'x').c_str()));
  for (int ch : {-1, 34}) {
    // Old text is put in first to show that a refused get empties the buffer, so the caller cannot
    // use the key of another channel.
    strcpy(key, "junk");
    EXPECT_EQ(-1, set_srtp_key(ch, 1, 0, 0, 0, "k"));
    EXPECT_EQ(-1, get_srtp_key(ch, 1, 0, &ip, &port, key));
    EXPECT_STREQ("", key);
  }
  EXPECT_EQ(2, set_cr_port_shm(3, 2));
  EXPECT_EQ(2, get_cr_port_shm(3));
  // A valid set gives back the stored mode, 2 above, so 0 here says that nothing was stored.
  EXPECT_EQ(0, set_cr_port_shm(34, 2));
  EXPECT_EQ(0, get_cr_port_shm(-1));
}

TEST_F(MsgMessages, PortTablesInPortinfo) {
  EXPECT_EQ(0, set_rtp_port_shm(3, 4000));
  EXPECT_EQ(4000, get_rtp_port_shm(3));
  EXPECT_EQ(0, reset_rtp_port_shm());
  std::string text = testReadFile(std::string(gsz_config_dir) + "/portinfo.dat");
  // If the section is missing, substr throws, and the test fails here before the channel checks.
  std::string got = text.substr(text.find("[RTP_PORT]"));
  // The newline in front ties the number to the start of a line; without it, 3=0 would also be
  // found inside 13=0.
  for (int ch = 0; ch < 34; ++ch) EXPECT_NE(std::string::npos, got.find("\n" + std::to_string(ch) + "=0\n")) << ch;
  EXPECT_EQ(std::string::npos, got.find("34="));
  EXPECT_EQ(0, get_rtp_port_shm(40));
  EXPECT_EQ(0, set_fax_port_shm(2, 1));
  EXPECT_EQ(1, get_fax_port_shm_no_log_print(2));
  EXPECT_EQ(0, set_no_wait_voice_tone_shm(2, 7));
  EXPECT_EQ(7, get_no_wait_voice_tone_shm(2));
  // Fax and tone use the same key, channel 2, in the same file, so the later 7 would overwrite the
  // 1 if they shared a section.
  EXPECT_EQ(1, get_fax_port_shm(2)) << "sections are apart";
  std::string logs = testReadFile(dwo_log_file_name(0));
  EXPECT_NE(std::string::npos, logs.find("FAX_PORT: Set Ch(2) = 1"));
  EXPECT_NE(std::string::npos, logs.find("FAX_PORT:Get Ch(2) -> nRet = 1"));
  EXPECT_NE(std::string::npos, logs.find("reset RTP_PORT"));
}

}  // namespace
