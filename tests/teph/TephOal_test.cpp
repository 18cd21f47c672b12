// The OS adaptation layer: internal queues, their hygiene, interface
// addresses and the block threads with their scheduling.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "TephState.h"
#include "support/LogCapture.h"
#include "support/PrivateIpc.h"
#include "support/Sandbox.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/os_queue.h"
#include "teph/adapt/os_queue_made.h"
#include "teph/adapt/voip_start.h"
#include "teph/dspctrl/dsp_api.h"

namespace {

class Oal : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    tephtest::resetBlockState();
  }
  // The namespace outlives a test: what a test left under the keys is gone
  // before the next one.
  void TearDown() override {
    for (key_t key = OAL_QUEUE_KEY_FIRST; key < OAL_QUEUE_KEY_FIRST + 80; ++key) msgctl(msgget(key, 0), IPC_RMID, nullptr);
    for (key_t key : {0x8001, 0x9001}) msgctl(msgget(key, 0), IPC_RMID, nullptr);
  }
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

TEST_F(Oal, QueueSendOfMoreThan512BytesDelivers512) {
  int q = OAL_queue_create();
  ASSERT_GE(q, 0);
  char out[600], in[600];
  for (int i = 0; i < 600; ++i) out[i] = char(i);
  EXPECT_EQ(0, OAL_queue_send(q, out, 600));
  EXPECT_EQ(512, OAL_queue_receive(q, in, sizeof in, 0));
  EXPECT_EQ(0, memcmp(out, in, 512));
  // A buffer smaller than the message takes what fits, and the message is gone.
  EXPECT_EQ(0, OAL_queue_send(q, out, 40));
  EXPECT_EQ(16, OAL_queue_receive(q, in, 16, 0));
  EXPECT_EQ(-1, OAL_queue_receive(q, in, 16, IPC_NOWAIT));
  OAL_queue_delete(q);
}

TEST_F(Oal, VoiceStartQueuesTakeKeysInOrder) {
  qev_max_ch = 30;
  voipQueuesCreate();
  EXPECT_EQ(msgget(780804, 0), DSPQ.load());
  EXPECT_EQ(msgget(780806, 0), CFGQ.load());
  EXPECT_EQ(msgget(780807, 0), MGCPQ[0].load());
  EXPECT_EQ(msgget(780836, 0), MGCPQ[29].load());
  EXPECT_EQ(-1, msgget(780837, 0));
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(IPCW.load(), IPC_STAT, &ds));
  EXPECT_EQ(0600u, ds.msg_perm.mode & 0777);
  voipQueuesDelete();
  EXPECT_EQ(-1, msgget(780804, 0));
  qev_max_ch = 64;
}

// Without CAP_IPC_OWNER in its effective set a root thread meets queue
// modes as any user does (threads it starts later inherit that).
void ipcOwnerRight(bool on) {
  struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2];
  if (syscall(SYS_capget, &hdr, data) != 0) return;
  uint32_t bit = 1u << (CAP_IPC_OWNER % 32);
  if (on)
    data[CAP_IPC_OWNER / 32].effective |= data[CAP_IPC_OWNER / 32].permitted & bit;
  else
    data[CAP_IPC_OWNER / 32].effective &= ~bit;
  syscall(SYS_capset, &hdr, data);
}

// Gives a queue to another user with the given mode; false when this
// process may not.
bool giveAway(int qid, unsigned mode) {
  struct msqid_ds ds;
  if (msgctl(qid, IPC_STAT, &ds) != 0) return false;
  ds.msg_perm.uid = geteuid() + 1000;
  ds.msg_perm.mode = mode;
  return msgctl(qid, IPC_SET, &ds) == 0;
}

unsigned modeOf(int qid) {
  struct msqid_ds ds;
  return msgctl(qid, IPC_STAT, &ds) == 0 ? ds.msg_perm.mode & 0777 : 0;
}

// The API-server block's queues and the configuration queue are the peers'
// as much as the block's: created 0777, opened whatever their owner and
// mode, refused only when this process may not read and write them.
TEST_F(Oal, SharedQueuesOpenWhateverTheirOwnerAndMode) {
  int created = 0;
  char why[OAL_WHY_SIZE];
  int q = oalQueueOpenShared(0x8001, &created, why);
  ASSERT_GE(q, 0) << why;
  EXPECT_EQ(1, created);
  EXPECT_EQ(0777u, modeOf(q));
  EXPECT_EQ(q, oalQueueOpenShared(0x8001, &created, why));
  EXPECT_EQ(0, created);
  if (!giveAway(q, 0606)) GTEST_SKIP() << "cannot give a queue away here (not root)";
  ipcOwnerRight(false);
  EXPECT_EQ(q, acomQueueGet(0x8001));  // another user's, usable by all
  ASSERT_TRUE(giveAway(q, 0444));
  EXPECT_EQ(-1, acomQueueGet(0x8001));  // another user's, nobody may write it
  EXPECT_TRUE(log_.mentions("may not read and write it"));
  ipcOwnerRight(true);
  EXPECT_EQ(q, acomQueueGet(0x8001));

  qev_max_ch = 1;
  voipQueuesCreate();
  EXPECT_EQ(0777u, modeOf(CFGQ.load()));
  EXPECT_EQ(0600u, modeOf(DSPQ.load()));
  voipQueuesDelete();
  qev_max_ch = 64;
}

// An internal queue found under its key is used only when it is this
// user's and owner-only.
TEST_F(Oal, ForeignOrWideInternalQueuesAreRefused) {
  int wide = msgget(780805, IPC_CREAT | 0666);
  ASSERT_GE(wide, 0);
  EXPECT_EQ(-1, OAL_queue_get(780805));
  EXPECT_TRUE(log_.mentions("has mode 666, wider than 600"));
  int mine = msgget(780804, IPC_CREAT | 0600);
  ASSERT_GE(mine, 0);
  EXPECT_EQ(mine, OAL_queue_get(780804));
  if (!giveAway(mine, 0600)) GTEST_SKIP() << "cannot give a queue away here (not root)";
  EXPECT_EQ(-1, OAL_queue_get(780804));
  EXPECT_EQ(-1, OAL_queue_create());  // takes key 780804 and finds it foreign
  EXPECT_TRUE(log_.mentions("belongs to user"));
}

// The clean stop removes the queues the block created, and none it found;
// a shared queue a peer has used stays for that peer.
TEST_F(Oal, CleanStopRemovesOnlyTheQueuesTheBlockCreated) {
  int found = msgget(780804, IPC_CREAT | 0600);
  ASSERT_GE(found, 0);
  qev_max_ch = 2;
  voipQueuesCreate();
  ASSERT_EQ(found, DSPQ.load());
  int rx = acomQueueCreate(0x9001), tx = acomQueueCreate(0x8001);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  oalQueueMade(rx, 0x9001, 1);
  oalQueueMade(tx, 0x8001, 1);
  pid_t peer = fork();
  if (peer == 0) _exit(acomQueueSend(tx, "x", 1) == 0 ? 0 : 1);
  int status = -1;
  waitpid(peer, &status, 0);
  ASSERT_EQ(0, status);

  EXPECT_EQ(4 + 1, oalQueuesRemoveMade());  // IPCW, CFGQ, two channels, 0x9001
  EXPECT_EQ(found, msgget(780804, 0));
  for (key_t gone : {780805, 780806, 780807, 780808, 0x9001}) EXPECT_EQ(-1, msgget(gone, 0)) << std::hex << gone;
  EXPECT_EQ(tx, msgget(0x8001, 0));
  EXPECT_TRUE(log_.mentions("queue 0x8001 stays: a peer uses it"));
  EXPECT_EQ(0, oalQueuesRemoveMade());
  for (std::atomic<int>* q : {&IPCW, &CFGQ, &MGCPQ[0], &MGCPQ[1]}) *q = -1;
  DSPQ = -1;
  qev_max_ch = 64;
}

// A thread waiting on a queue the clean stop removes ends without a
// failure line (the block's receivers all wait so at the stop); a receive
// that fails on a queue the stop did not take is still a failure.
TEST_F(Oal, AReceiverOnAQueueTheCleanStopRemovesEndsWithoutAFailureLine) {
  int made = msgget(IPC_PRIVATE, IPC_CREAT | 0600), other = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(made, 0);
  ASSERT_GE(other, 0);
  oalQueueMade(made, IPC_PRIVATE, 0);
  std::atomic<int> got{0};
  std::thread receiver([&] {
    char buf[64];
    got = OAL_queue_receive(made, buf, sizeof buf, 0);
  });
  EXPECT_EQ(1, oalQueuesRemoveMade());
  receiver.join();
  EXPECT_EQ(-1, got.load());
  EXPECT_FALSE(log_.mentions("msgrcv() ERROR")) << log_.text();

  ASSERT_EQ(0, msgctl(other, IPC_RMID, nullptr));
  char buf[64];
  EXPECT_EQ(-1, OAL_queue_receive(other, buf, sizeof buf, 0));
  EXPECT_TRUE(log_.mentions("msgrcv() ERROR"));
}

TEST_F(Oal, GatewayFromTheRouteTableOrTheSubnet) {
  std::string route = sb_.path("/route");
  testWriteFile(route,
                "Iface\tDestination\tGateway\tFlags\n"
                "eth1\t00000000\t0101A8C0\t0003\n"
                "lo\t0000007F\t00000000\t0001\n");
  QevIfRecord rec;
  ASSERT_EQ(0, OAL_if_config(&rec, "lo", route.c_str()));
  EXPECT_EQ(0x7F000001u, rec.ipAddr);
  EXPECT_EQ(0xFF000000u, rec.netmask);
  EXPECT_EQ(0x7F000001u, rec.gateway);  // no default route: (address AND mask) + 1
  EXPECT_STREQ("lo", rec.name);
  uint32_t gw = 0;
  ASSERT_EQ(1, oalRouteGateway(route.c_str(), "eth1", &gw));
  EXPECT_EQ(0xC0A80101u, gw);
  EXPECT_EQ(-2, OAL_if_config(&rec, "nosuchif0", route.c_str()));
}

// --- threads -------------------------------------------------------------

struct Seen {
  int policy, prio;
  size_t stack;
};
constexpr int CHANNELS = 3;
constexpr int KINDS = 4 + CHANNELS;  // IPCW, CFG, DSPctrl, RTCP, the media threads
Seen seen[KINDS];
std::atomic<int> seenCount{0};

void note(int slot) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen[slot].stack);
  pthread_attr_destroy(&attr);
  struct sched_param sp;
  pthread_getschedparam(pthread_self(), &seen[slot].policy, &sp);
  seen[slot].prio = sp.sched_priority;
  ++seenCount;
  for (;;) pause();
}
void* ipcwAt(void*) { note(0); return nullptr; }
void* cfgAt(void*) { note(1); return nullptr; }
void* dspAt(void*) { note(2); return nullptr; }
void* rtcpAt(void*) { note(3); return nullptr; }
void* mgcpAt(void* ch) { note(4 + int(reinterpret_cast<intptr_t>(ch))); return nullptr; }

// The right to real-time scheduling as an RTPRIO limit: with 0 also
// without CAP_SYS_NICE, as an unprivileged user; a raised limit keeps the
// capability where the process has it (the hard limit may be fixed here).
void setRealtimeRight(rlim_t rtprio) {
  struct rlimit rl = {rtprio, rtprio};
  setrlimit(RLIMIT_RTPRIO, &rl);
  if (rtprio != 0) return;
  struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2];
  if (syscall(SYS_capget, &hdr, data) == 0) {
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &hdr, data);
  }
}

// Starts the block threads in a child with the given RTPRIO limit; what
// each thread saw, and the child's log.
bool startThreadsInChild(rlim_t rtprio, Seen out[KINDS]) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setRealtimeRight(rtprio);
    qev_max_ch = CHANNELS;
    voipEntries = {ipcwAt, cfgAt, dspAt, mgcpAt, rtcpAt};
    voipThreadsCreate();
    for (int i = 0; i < 500 && seenCount.load() < KINDS; ++i) usleep(10000);
    ssize_t n = write(fds[1], seen, sizeof seen);
    _exit(n == ssize_t(sizeof seen) && seenCount.load() == KINDS ? 0 : 1);
  }
  close(fds[1]);
  ssize_t got = read(fds[0], out, sizeof(Seen) * KINDS);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == ssize_t(sizeof(Seen) * KINDS) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Oal, ThreadsStartWithoutTheRightToRealtimeScheduling) {
  Seen out[KINDS];
  ASSERT_TRUE(startThreadsInChild(0, out));
  for (int i = 0; i < KINDS; ++i) {
    EXPECT_EQ(SCHED_OTHER, out[i].policy) << i;
    EXPECT_GE(out[i].stack, OAL_TASK_STACK) << i;  // sanitizers add their own part
  }
  EXPECT_EQ(1, log_.countContaining("SCHED_FIFO not permitted"));
}

TEST_F(Oal, ThreadsRunFifoAtTheirPrioritiesWhenPermitted) {
  Seen out[KINDS];
  ASSERT_TRUE(startThreadsInChild(99, out));
  if (log_.mentions("SCHED_FIFO not permitted")) GTEST_SKIP() << "no real-time scheduling here (SCHED_FIFO needs root or CAP_SYS_NICE)";
  const int want[KINDS] = {47, 49, 50, 46, 48, 48, 48};
  for (int i = 0; i < KINDS; ++i) {
    EXPECT_EQ(SCHED_FIFO, out[i].policy) << i;
    EXPECT_EQ(want[i], out[i].prio) << i;
  }
}

}  // namespace
