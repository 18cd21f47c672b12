// The device initialisation as the start-up sequencer runs it on its
// worker: its commands are not waited for, a run is ready only when the
// block can use its queues, retried runs keep the queues and threads of the
// first, a client still registered with another address keeps the block
// from being ready, and the third run that ends NOT ready dumps the media
// processor and reboots once.  The
// unit's interface read ends the process with the soft-reset marker after
// five failures.
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "TephDspFixture.h"
#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "config/cfg_para.h"
#include "teph/dspctrl/dsp_vpinit.h"
#include "teph/foip_ring.h"
#include "teph/ipc_main.h"
#include "teph/teph_durations.h"
#include "teph/teph_flags.h"
#include "teph/teph_restart.h"
#include "teph/teph_seq.h"

using namespace dsptest;

namespace {

int exitStatus = -1;
void recordExit(int status) { exitStatus = status; }

const char* const RECORD_STUB =
    "#!/bin/sh\n"
    "echo \"$(basename \"$0\") $*\" >> \"$KVR_ROOT/sim/stub.calls\"\n";

// Stand-ins for the worker threads' bodies: each ends when its queue is
// removed (the RTCP check when told), so the test joins them without
// cancelling any.
std::atomic<bool> workersStop{false};
void drainUntilRemoved(int qid) {
  char buf[OAL_QUEUE_DATA_MAX];
  while (qid >= 0 && OAL_queue_receive(qid, buf, sizeof buf, 0) >= 0) {
  }
}
void* testIpcw(void*) { return drainUntilRemoved(IPCW.load()), nullptr; }
void* testCfg(void*) { return drainUntilRemoved(CFGQ.load()), nullptr; }
void* testDspCtrl(void*) { return drainUntilRemoved(DSPQ.load()), nullptr; }
void* testMgcp(void* arg) { return drainUntilRemoved(MGCPQ[reinterpret_cast<intptr_t>(arg)].load()), nullptr; }
void* testRtcp(void*) {
  while (!workersStop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return nullptr;
}

class TephInit : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    tephtest::resetBlockState();
    for (const char* dir : {"/bin", "/sim", "/GW/log", "/tmp", "/sys/class/leds/svc"}) sb_.makeDir(dir);
    for (const char* stub : {"/bin/msp-control", "/bin/reboot"}) {
      testWriteFile(sb_.path(stub), RECORD_STUB);
      chmod(sb_.path(stub).c_str(), 0755);
    }
    testWriteFile(sb_.path("/sys/class/leds/svc/delay_on"), "50\n");
    testWriteFile(sb_.path("/sys/class/leds/svc/delay_off"), "50\n");
    oldPath_ = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (sb_.path("/bin") + ":" + oldPath_).c_str(), 1);
    tephSeqReset();
    qevStartPhase = 0;  // the unit's address is known
    tephDurationsLoad();
    dspVpBuilt = 0;
    voipReady = 0;
    oalQueueKey = OAL_QUEUE_KEY_FIRST;
    qevCardStartWait = 0;
    qevParaReady = 1;
    qevIpcLinkDown = 0;
    qevOwnIf.ipAddr = 0x0A000105;
    qevParaPut(QevParaSet{});
    exitStatus = -1;
    tephExit = recordExit;
    savedEntries_ = voipEntries;
    voipEntries = {testIpcw, testCfg, testDspCtrl, testMgcp, testRtcp};
    workersStop = false;
    ASSERT_EQ(1, fake_.open()) << fake_.error();
    server_ = std::thread([this] { fake_.run(); });
  }

  void TearDown() override {
    tephInitJoin();
    stopVoip();
    acomThreadStop();
    if (server_.joinable()) {
      fake_.stop();
      server_.join();
    }
    voipReady = 0;
    dspVpBuilt = 0;
    qevStartPhase = 1;
    tephExit = exit;
    voipEntries = savedEntries_;
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
  }

  // The worker threads and queues of the voice start, without its pauses:
  // one thread ends at a time, as the block ends them.  Sixty threads of a
  // sanitizer build ending at once all contend for its allocator's spin
  // lock, and a scheduler that packs them on one CPU can leave the lock's
  // holder unrun for minutes.
  static void stopVoip() {
    workersStop = true;
    OAL_task_join(&qevRtcpThread);
    auto endOne = [](std::atomic<int>* queue, pthread_t* thread) {
      int id = queue->exchange(-1);
      if (id >= 0) OAL_queue_delete(id);
      OAL_task_join(thread);
    };
    endOne(&DSPQ, &qevDspCtrlThread);
    endOne(&IPCW, &qevIpcwThread);
    endOne(&CFGQ, &qevCfgThread);
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) endOne(&MGCPQ[ch], &qevMgcpThread[ch]);
  }

  // One sequencer pass, then the end of the run it started.
  void pass() {
    tephMainCheck();
    ASSERT_TRUE(waitFor([] { return !tephInitRunning(); }, 20000));
  }

  int seenCount(uint16_t fcode, uint16_t chn) {
    int n = 0;
    for (const FakeHolmaSeen& s : fake_.seen()) n += s.rec.usFCode == fcode && s.rec.chnId == chn;
    return n;
  }

  std::vector<std::string> stubCalls() {
    std::vector<std::string> calls;
    std::istringstream in(testReadFile(sb_.path("/sim/stub.calls")));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  FakeHolma fake_{DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY};
  std::thread server_;
  std::string oldPath_;
  VoipThreadEntries savedEntries_{};
};

}  // namespace

// A queue another user left under the key of the last channel's mailbox:
// the block cannot use it, so that channel could carry no call.
int plantForeignMailbox() {
  int q = msgget(OAL_QUEUE_KEY_FIRST + 3 + 63, IPC_CREAT | 0600);
  struct msqid_ds ds;
  if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0) return -1;
  ds.msg_perm.uid = geteuid() + 1000;
  return msgctl(q, IPC_SET, &ds) == 0 ? q : -1;
}

// The device answers every command well, but a channel's queue cannot be
// used: the run is NOT ready.  The next pass repeats the commands on the
// queues and threads of the first run and tries the missing queue again.
TEST_F(TephInit, RunWithAnUnusableQueueIsNotReadyAndIsRetried) {
  int foreign = plantForeignMailbox();
  if (foreign < 0) GTEST_SKIP() << "cannot give a queue away here (not root)";
  pass();
  EXPECT_EQ(0, voipReady.load());
  EXPECT_TRUE(log_.mentions("VoIP Service is NOT Ready"));
  EXPECT_TRUE(log_.mentions("Queue(ch_no = 63) cannot be used"));
  EXPECT_EQ(-1, MGCPQ[63].load());
  int dspq = DSPQ.load();
  pthread_t ipcw = qevIpcwThread;
  ASSERT_GE(dspq, 0);
  // Every channel was reset and sent its parameters all the same (the
  // run does not wait for the fake to take them).
  EXPECT_TRUE(waitFor([this] { return seenCount(0x8091, 63) == 1 && seenCount(0x8006, 63) == 1; }));
  EXPECT_EQ("200\n", testReadFile(sb_.path("/sys/class/leds/svc/delay_on")));
  EXPECT_EQ("200\n", testReadFile(sb_.path("/sys/class/leds/svc/delay_off")));

  msgctl(foreign, IPC_RMID, nullptr);
  pass();
  EXPECT_EQ(1, voipReady.load());
  EXPECT_EQ(1u, tephSeq.initFails);
  EXPECT_EQ(2, seenCount(0x0303, 0xffff));
  EXPECT_EQ(dspq, DSPQ.load());
  EXPECT_EQ(msgget(OAL_QUEUE_KEY_FIRST + 3 + 63, 0), MGCPQ[63].load());
  EXPECT_TRUE(pthread_equal(ipcw, qevIpcwThread));
  EXPECT_EQ(1, log_.countEnding("MGCP threads (64) are created!"));
  EXPECT_EQ(1, log_.countEnding("VoIP Service is Ready... "));
  for (int ch : {0, 31, 63}) {
    EXPECT_EQ(QEV_CH_PRESENT, call_info[ch].create_channel_exist) << ch;
    EXPECT_EQ(QEV_CH_PRESENT, call_info[ch].set_parameter_exist) << ch;
    EXPECT_EQ(1, call_info[ch].params_ready) << ch;
  }
  // Ready: the next pass starts nothing.
  pass();
  EXPECT_EQ(2, seenCount(0x0303, 0xffff));
  EXPECT_TRUE(stubCalls().empty());
}

// The commands of a run are not waited for: answers held back do not hold
// the run up, and a failure answer is overtaken by the commands sent after
// it, which set the outcome again.
TEST_F(TephInit, RunDoesNotWaitAndLaterCommandsSetTheOutcome) {
  fake_.holdFCodeOn(0xffff, 0x0303);
  fake_.holdFCodeOn(5, 0x8006);
  fake_.failFCodeOn(17, 0x8091, 1);
  pass();
  EXPECT_EQ(1, voipReady.load());
  EXPECT_TRUE(waitFor([this] { return seenCount(0x8091, 17) == 1 && seenCount(0x8006, 63) == 1; }));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  fake_.releaseHeld();
}

// The device keeps another client's address: its refusal (0x0B04) ends the
// run NOT ready although every command after it succeeds; the run is
// repeated, and the third such run dumps the media processor and reboots.
// A block restarted on the address the device holds is not refused and is
// ready at once.
TEST_F(TephInit, ClientStillRegisteredElsewhereEndsNotReadyUntilTheReboot) {
  fake_.setRegistered(0x0A000199);
  for (int i = 0; i < 4; ++i) pass();
  EXPECT_EQ(0, voipReady.load());
  EXPECT_EQ(3u, tephSeq.initFails);
  EXPECT_EQ(3, seenCount(0x0303, 0xffff));
  EXPECT_EQ(3, log_.countEnding("VoIP Service is NOT Ready... "));
  bool info = false;
  for (const std::string& line : log_.lines())
    info |= line.find("INF") != std::string::npos && line.find("A Client is still registered") != std::string::npos;
  EXPECT_TRUE(info);
  std::vector<std::string> calls = stubCalls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("reboot ", calls[1]);
  EXPECT_EQ(0x0A000199u, fake_.registered());
}

// The channels the run takes to exist are those the device made when it
// took the address: none of the run's commands goes to a channel the fake
// counts as not created.
TEST_F(TephInit, RunSendsNothingToAChannelTheDeviceHasNot) {
  pass();
  ASSERT_EQ(1, voipReady.load());
  ASSERT_TRUE(waitFor([this] { return seenCount(0x8006, 63) == 1; }));
  EXPECT_EQ(1, fake_.created(63));
  auto flagged = fake_.uncreated();
  EXPECT_TRUE(flagged.empty()) << flagged.size() << " commands, the first on channel " << flagged.front().chnId;
}

TEST_F(TephInit, RestartedOnTheRegisteredAddressEndsReady) {
  fake_.setRegistered(0x0A000105);  // the block's own address, from its earlier life
  pass();
  EXPECT_EQ(1, voipReady.load());
  EXPECT_EQ(0u, tephSeq.initFails);
  EXPECT_FALSE(log_.mentions("A Client is still registered"));
  EXPECT_TRUE(stubCalls().empty());
}

// Three runs NOT ready: the earlier dumps go, one dump, one reboot, and
// later passes neither run nor reboot again.
TEST_F(TephInit, ThirdNotReadyRunDumpsAndRebootsOnce) {
  int foreign = plantForeignMailbox();
  if (foreign < 0) GTEST_SKIP() << "cannot give a queue away here (not root)";
  testWriteFile(sb_.path("/GW/log/mspcore.old"), "x");
  testWriteFile(sb_.path("/GW/log/keep.log"), "x");
  for (int i = 0; i < 6; ++i) pass();
  msgctl(foreign, IPC_RMID, nullptr);
  EXPECT_EQ(3u, tephSeq.initFails);
  EXPECT_EQ(3, seenCount(0x0303, 0xffff));
  std::vector<std::string> calls = stubCalls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("msp-control --dump=" + sb_.path("/GW/log/mspcore") + " -z9", calls[0]);
  EXPECT_EQ("reboot ", calls[1]);
  EXPECT_FALSE(testFileExists(sb_.path("/GW/log/mspcore.old")));
  EXPECT_TRUE(testFileExists(sb_.path("/GW/log/keep.log")));
  EXPECT_EQ(1, log_.countEnding("DSPctrl_VP_init Fail 3 times... MSP coredump created."));
  EXPECT_EQ(1, log_.countEnding("Rebooting system"));
  EXPECT_EQ(0, voipReady.load());
}

// Two NOT-ready runs and a ready one: the announcement, no reboot.
TEST_F(TephInit, ReadyThirdRunAnnouncesWithoutReboot) {
  int foreign = plantForeignMailbox();
  if (foreign < 0) GTEST_SKIP() << "cannot give a queue away here (not root)";
  pass();
  pass();
  msgctl(foreign, IPC_RMID, nullptr);
  pass();
  tephMainCheck();  // the pass that sees the run's end
  EXPECT_EQ(1, voipReady.load());
  EXPECT_EQ(2u, tephSeq.initFails);
  EXPECT_EQ(0, qevActivePending);
  EXPECT_TRUE(stubCalls().empty());
}

// The interface read is one try per call, never a wait; the fifth
// failure ends the process with the marker.  A symlink planted at the
// marker's place is not followed.
TEST_F(TephInit, InterfaceFailingFiveTimesEndsWithMarker) {
  struct Case {
    const char* what;
    bool planted;
  } cases[] = {{"plain", false}, {"symlink planted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(sb_.path(TEPH_SOFT_RESET_MARKER).c_str());
    unlink(sb_.path("/tmp/victim").c_str());
    if (c.planted) {
      ASSERT_EQ(0, symlink(sb_.path("/tmp/victim").c_str(), sb_.path(TEPH_SOFT_RESET_MARKER).c_str()));
    }
    tephSeqReset();
    exitStatus = -1;
    strcpy(tephDur.ifName, "nosuch9");
    for (uint32_t i = 0; i < TEPH_IF_TRIES; ++i) {
      EXPECT_EQ(0, tephStart());
      EXPECT_EQ(i + 1, tephSeq.ifTries);  // one read a call
      if (i + 1 < TEPH_IF_TRIES) {
        EXPECT_EQ(-1, exitStatus);
        EXPECT_EQ(tephSeq.mainTicks + tephDur.passTicks, tephSeq.nextIfTick);  // the next is left to the loop
      }
    }
    EXPECT_EQ(1, exitStatus);
    EXPECT_EQ(1, qevStartPhase.load());
    if (c.planted) {
      EXPECT_FALSE(testFileExists(sb_.path("/tmp/victim")));
    } else {
      EXPECT_TRUE(testFileExists(sb_.path(TEPH_SOFT_RESET_MARKER)));
    }
  }
  EXPECT_EQ(2, log_.countEnding("Shutting down process"));
}

// A read that succeeds on the fifth try starts the card normally.
TEST_F(TephInit, InterfaceReadOnTheFifthTry) {
  strcpy(tephDur.ifName, "nosuch9");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, tephStart());
  EXPECT_EQ(4u, tephSeq.ifTries);
  strcpy(tephDur.ifName, "lo");
  EXPECT_EQ(1, tephStart());
  EXPECT_EQ(0, qevStartPhase.load());
  EXPECT_EQ(0x7F000001u, qevOwnIf.ipAddr);
  EXPECT_STREQ("qev", qevOwnIf.name);
  QevParaSet set;
  qevParaGet(&set);
  EXPECT_EQ(0x7F000001u, set.para.ownIp);
  EXPECT_EQ(-1, exitStatus);
}

// Parameter sets that arrive before the unit's address was read end the
// wait, but the device gets no address 0: initialisation waits for it.
TEST_F(TephInit, NoInitialisationBeforeTheAddressIsKnown) {
  qevStartPhase = 1;
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(0, tephInitRunning());
  EXPECT_EQ(0, seenCount(0x0303, 0xffff));
  qevStartPhase = 0;
  pass();
  EXPECT_EQ(1, seenCount(0x0303, 0xffff));
}
