// Message queues and the seizure notification, in a private IPC namespace.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "SeizureQueueWorld.h"
#include "SeizureRun.h"
#include "dwoutil.h"
#include "msgutil.h"

namespace {

// What a keyphone-side reader finds on queue 512: the type word and the
// 250 payload bytes, read at the offsets of the message layout.
struct Received {
  // msgrcv writes the type into a long at the start of the buffer and the payload right behind it,
  // so this field has to stay first, with p next.
  long type = 0;
  unsigned char p[250] = {};
  // Offsets count a type word of four bytes, whatever the size of long here: offset 4 is p[0], and
  // offset 252 reads p[248] and p[249], the last two bytes.
  int i32(int off) const { int v; memcpy(&v, p + off - 4, 4); return v; }
  int i16(int off) const { short v; memcpy(&v, p + off - 4, 2); return v; }
  // Stops at the first NUL or after n bytes, so a field that lost its terminator comes back n long
  // and fails the comparison.
  std::string text(int off, int n) const {
    const char* s = reinterpret_cast<const char*>(p + off - 4);
    return std::string(s, strnlen(s, static_cast<size_t>(n)));
  }
};

// Gives each test a sandbox at log level 3, which lets SyncQueueTagsAndDumps find the dump of a
// received message in the log.
class SeizureQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sandbox_ = seizureQueueWorld(3, &why);
    if (!sandbox_) GTEST_SKIP() << why;
    drain(512);
  }
  // Flag 0 looks the queue up without making it; a missing one gives -1 and the loop never runs.
  // Type 0 takes messages in order of arrival, and IPC_NOWAIT ends the loop once the queue is
  // empty.
  void drain(int key) {
    int id = msgget(key, 0);
    Received r;
    while (id >= 0 && msgrcv(id, &r, sizeof r.p, 0, IPC_NOWAIT) >= 0) {
    }
  }
  // Takes the next message of queue key, false when none is queued.
  bool take(int key, Received& r) {
    int id = msgget(key, 0);
    if (id < 0) return false;
    ssize_t n = msgrcv(id, &r, sizeof r.p, 0, IPC_NOWAIT);
    if (n >= 0) {
      EXPECT_EQ(250, n);
    }
    return n >= 0;
  }
  std::unique_ptr<SeizureQueueSandbox> sandbox_;
};

TEST_F(SeizureQueue, CommandSendsOneNotificationOfTheLayout) {
  ASSERT_EQ(0, seizureRun({"A", "B", "1234", "0"}));
  Received r;
  ASSERT_TRUE(take(512, r));
  EXPECT_EQ(3, r.type);
  // Both words hold 515, the key of QID_DWO, although the message travels on queue 512.
  EXPECT_EQ(515, r.i32(4));
  EXPECT_EQ(515, r.i32(8));
  for (int off : {12, 14, 16, 18, 88, 250, 252}) EXPECT_EQ(0, r.i16(off)) << off;
  EXPECT_EQ(4, r.i16(20));
  EXPECT_EQ("A", r.text(22, 32));
  EXPECT_EQ("B", r.text(54, 32));
  EXPECT_EQ(0, r.i16(86));
  EXPECT_EQ("1234", r.text(90, 128));
  EXPECT_EQ("", r.text(218, 32));
  EXPECT_FALSE(take(512, r)) << "exactly one message";
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(msgget(512, 0), IPC_STAT, &ds));
  EXPECT_EQ(0666, ds.msg_perm.mode & 0777) << "programs of other users use the queue";
  EXPECT_GE(msgget(38146, 0), 0) << "every queue of the table is made on first use";
}

TEST_F(SeizureQueue, RefusedNotificationIsAFailureExit) {
  // Made before the command runs, so the command meets this queue with its small limit instead of
  // making one of its own.
  int id = msgget(512, IPC_CREAT | 0660);
  ASSERT_GE(id, 0);
  struct msqid_ds ds;
  // IPC_SET also writes owner and mode from the struct, so it is filled with the present values
  // before the limit is changed.
  ASSERT_EQ(0, msgctl(id, IPC_STAT, &ds));
  ds.msg_qbytes = 100;  // too small for one notification
  ASSERT_EQ(0, msgctl(id, IPC_SET, &ds));
  std::string out;
  EXPECT_EQ(1, seizureRun({"A", "B", "1234", "0"}, &out));
  EXPECT_NE(std::string::npos, out.find("MsgSend Error")) << out;
}

// A root whose directories do not fit the utility's names is refused
// before anything is sent: the utility must not go on with settings read
// from nowhere and report success.
TEST_F(SeizureQueue, ARootThatCannotBePlacedIsAFailureExitAndSendsNothing) {
  const std::string longRoot = sandbox_->makeDirOfLength(1016, 'r');
  setenv("KVR_ROOT", longRoot.c_str(), 1);
  setenv("QK_HOME", longRoot.c_str(), 1);
  std::string out;
  int status = seizureRun({"A", "B", "1234", "0"}, &out);
  // The environment belongs to the whole test process and its children inherit it, so the sandbox
  // root is put back before anything is checked.
  setenv("KVR_ROOT", sandbox_->root().c_str(), 1);
  setenv("QK_HOME", sandbox_->root().c_str(), 1);
  EXPECT_EQ(1, status) << out;
  Received r;
  EXPECT_FALSE(take(512, r)) << "no notification from a refused root";
}

TEST_F(SeizureQueue, WrongArgumentCountSendsNothing) {
  std::string out;
  // One argument too few and, below, one too many; 255 keeps this apart from the 1 of a refused
  // send.
  EXPECT_EQ(255, seizureRun({"a", "b", "c"}, &out));
  EXPECT_EQ(255, seizureRun({"a", "b", "c", "d", "e"}));
  // argc counts the program name, hence 4 for three arguments; the places without an argument
  // print empty.
  EXPECT_NE(std::string::npos, out.find("argc=4, (1)a, (2)b, (3)c, (4) (5) (6)")) << out;
  Received r;
  EXPECT_FALSE(take(512, r));
}

// One row: the four arguments as given and the fields they must become. The name ends up in the
// test's name, so it must be unique and hold just letters, digits and underscores.
struct ArgCase {
  const char* name;
  std::string from, target, msg, type;
  std::string wantFrom, wantTarget, wantMsg;
  int wantType;
  friend void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }
};

class SeizureArgs : public SeizureQueue, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SeizureArgs, ReachTheMessage) {
  const ArgCase& c = GetParam();
  ASSERT_EQ(0, seizureRun({c.from, c.target, c.msg, c.type}));
  Received r;
  ASSERT_TRUE(take(512, r));
  EXPECT_EQ(c.wantFrom, r.text(22, 32));
  EXPECT_EQ(c.wantTarget, r.text(54, 32));
  EXPECT_EQ(c.wantMsg, r.text(90, 128));
  EXPECT_EQ(c.wantType, r.i16(86));
}

// A leading quote goes, and a closing one goes with it, but a closing quote alone stays. 70000 -
// 65536 = 4464 is what fits the 16-bit type. Texts keep one byte for the terminator: 31 of 32, 127
// of 128.
INSTANTIATE_TEST_SUITE_P(Cases, SeizureArgs, ::testing::Values(
    ArgCase{"two_quotes_keep_one", "\"\"", "t", "m", "1", "\"", "t", "m", 1},
    ArgCase{"leading_quote_pair_removed", "\"abc\"", "\"x", "abc\"", "\"7\"", "abc", "x", "abc\"", 7},
    ArgCase{"lower_case_tui_is_a_seizure", "a", "b", "c", "tui", "a", "b", "c", 0},
    ArgCase{"call_type_low_16_bits", "a", "b", "c", "70000", "a", "b", "c", 4464},
    ArgCase{"long_texts_cut", std::string(40, 'f'), std::string(33, 't'), std::string(200, 'm'), "2",
            std::string(31, 'f'), std::string(31, 't'), std::string(127, 'm'), 2},
    ArgCase{"shell_text_is_plain_data", "$(touch x)", "`id`", "a;b|c", "3", "$(touch x)", "`id`", "a;b|c", 3}),
    [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

TEST_F(SeizureQueue, GroupNumberBehindFromId) {
  ASSERT_EQ(0, funcSeizureWithGP("abc", "t", "m", 1, 12));
  Received r;
  ASSERT_TRUE(take(512, r));
  // p + 18 is offset 22, the from field: id, NUL, group, NUL, seven bytes in all. The literal is
  // split because "\012" would be read as one octal escape.
  EXPECT_EQ(0, memcmp(r.p + 18, "abc\0" "12\0", 7));
  ASSERT_EQ(0, funcSeizureWithGP(std::string(31, 'x').c_str(), "t", "m", 1, 12));
  ASSERT_TRUE(take(512, r));
  EXPECT_EQ(std::string(31, 'x'), r.text(22, 32)) << "no room: the group is left out, the field stays whole";
}

TEST_F(SeizureQueue, SendEdges) {
  struct {
    long type;
    char text[16];
  } m{0, "hi"};
  // Length 3 is "hi" with its NUL; the type word is not counted.
  EXPECT_EQ(1, MsgSend("t", QID_DWO, &m, 3));
  EXPECT_EQ(1, m.type) << "type 0 is sent as 1";
  EXPECT_EQ(0, MsgSend("t", QID_SIP, &m, 3)) << "513 is never created";
  EXPECT_EQ(0, MsgSend("t", 4242, &m, 3));
  char name[32];
  EXPECT_STREQ("QID_KEYPHONE", get_nameofQID(512, name));
  EXPECT_STREQ("", get_nameofQID(4242, name));
}

TEST_F(SeizureQueue, SyncQueueTagsAndDumps) {
  ASSERT_EQ(1, sendSyncMesgQue(9, "/KVR_DATA/DWO/x"));
  ASSERT_EQ(1, sendSyncMesgQue(7, "/kvr_data/dwo/y"));
  char out[SYNC_MESG_SIZE];
  // The 15 characters of the path plus the "9" put in front make 16; the terminator is not
  // counted. The type 7 message below keeps its type and its 15 characters.
  EXPECT_EQ(16, recvSyncMesgQue(8, out));
  EXPECT_EQ(std::string("9/KVR_DATA/DWO/x"), std::string(out, 16));
  EXPECT_EQ(15, recvSyncMesgQue(7, out));
  EXPECT_EQ(-1, recvSyncMesgQue(7, out)) << "nothing queued";
  struct {
    long type;
    char text[8];
  } m{7, "abc"};
  ASSERT_EQ(1, MsgSend("t", QID_DWO, &m, 3));
  m.type = 8;
  ASSERT_EQ(1, MsgSend("t", QID_DWO, &m, 3));
  std::string before = testReadFile(dwo_log_file_name(1));
  char buf[64];
  // Asks for type 8 first, though type 7 was queued earlier: receiving by type skips the others.
  // The log must still equal the copy taken before.
  EXPECT_EQ(3, MsgRecv("t", QID_DWO, buf, 8, 8, IPC_NOWAIT));
  EXPECT_EQ(before, testReadFile(dwo_log_file_name(1))) << "type 8 is not dumped";
  EXPECT_EQ(3, MsgRecv("t", QID_DWO, buf, 8, 7, IPC_NOWAIT));
  EXPECT_NE(std::string::npos, testReadFile(dwo_log_file_name(1)).find("MsgRecv() from qID:515 (QID_DWO)"));
}

TEST_F(SeizureQueue, WaitTriesOnceBelowASecondAndPollsForWholeSeconds) {
  EXPECT_EQ(-1, waitSyncMsg(5, 500));
  EXPECT_EQ(1, waitSyncMsgTries());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, waitSyncMsg(5, 2500));
  auto polled = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waitSyncMsgTries(), 2);
  EXPECT_GE(polled, std::chrono::milliseconds(1000)) << "whole seconds of the clock: at least one passed";
  // 2500 taken as seconds would last over 41 minutes, so 30 leaves ample room for a slow machine.
  EXPECT_LT(polled, std::chrono::seconds(30)) << "seconds, not milliseconds";
}

TEST_F(SeizureQueue, LongSyncMessageIsCutNotOverrun) {
  std::string text(3000, 'q');
  ASSERT_EQ(1, sendSyncMesgQue(6, text.c_str()));
  // Eight bytes more than the call may fill, all set to '#': the terminator belongs at
  // SYNC_WAIT_TEXT - 1, and the next byte must still be '#'.
  char out[SYNC_WAIT_TEXT + 8];
  memset(out, '#', sizeof out);
  EXPECT_EQ(SYNC_WAIT_TEXT - 1, waitSyncMsgWithRet(6, 0, out));
  EXPECT_EQ(std::string(SYNC_WAIT_TEXT - 1, 'q'), std::string(out));
  EXPECT_EQ('#', out[SYNC_WAIT_TEXT]);
}

TEST_F(SeizureQueue, LauncherPassesArgumentsUntouched) {
  // A recording stand-in for the installed command.
  std::string record = sandbox_->path("/args.rec");
  std::string stub = std::string(gsz_bin_dir) + "/seizure";
  // Writes one argument per line to a temporary name and then renames it, so the waiting loop
  // below cannot see a half-written record.
  testWriteFile(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp\nmv " +
                          record + ".tmp " + record + "\n");
  chmod(stub.c_str(), 0755);
  const char* from = "a\"b";
  const char* target = "$(touch pwned)";
  const char* msg = "`id` \"x\"";
  EXPECT_EQ(0, runSeizure(from, target, msg, 7));
  // The launcher does not wait for the command; the limit guards against a hang.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!testFileExists(record) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(std::string(from) + "\n" + target + "\n" + msg + "\n7\n", testReadFile(record));
  // A relative name: had a shell expanded the target, touch would have left the file in the
  // directory the test runs in.
  EXPECT_FALSE(testFileExists("pwned"));
  EXPECT_NE(std::string::npos, testReadFile(dwo_log_file_name(0)).find("call system("));
}

}  // namespace
