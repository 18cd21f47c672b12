// The sync queue with senders on several threads at once, read by an
// outside reader: every message arrives whole, with its own type and text.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SeizureQueueWorld.h"
#include "dwoutil.h"
#include "msgutil.h"

namespace {

constexpr int kSyncThreads = 4;
constexpr int kSyncPerThread = 1500;

// The text of message n of a thread: a head naming both and a body whose
// length and letter change from message to message, so a message mixed
// from two others shows.
std::string syncText(int thread, int n) {
  std::string head = (thread % 2 != 0 ? "/kvr_data/dwo/" : "plain/") + std::to_string(thread) + "/" +
                     std::to_string(n) + "/";
  return head + std::string(static_cast<size_t>(1 + (n * 37 + thread * 11) % 700), char('a' + (n + thread) % 26));
}

class MsgSyncThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sandbox_ = seizureQueueWorld(0, &why);  // no hex dumps: the test is about the messages
    if (!sandbox_) GTEST_SKIP() << why;
  }
  std::unique_ptr<SeizureQueueSandbox> sandbox_;
};

TEST_F(MsgSyncThreads, ConcurrentSendersEachMessageArrivesWhole) {
  int qid = get_sig_qid(QID_DWO_SYNC);
  ASSERT_GE(qid, 0);
  const int total = kSyncThreads * kSyncPerThread;
  std::atomic<int> refused{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSyncThreads; ++t) {
    senders.emplace_back([t, &refused, &stop] {
      // Odd threads send the tagged form: type 9 becomes type 8 with "9" first.
      int type = t % 2 != 0 ? 9 : 7;
      for (int n = 0; n < kSyncPerThread; ++n) {
        std::string text = syncText(t, n);
        while (sendSyncMesgQue(type, text.c_str()) != 1) {
          if (stop) return;
          ++refused;  // queue full: the reader makes room
          std::this_thread::yield();
        }
      }
    });
  }
  std::map<std::string, int> bad;
  std::vector<int> next(kSyncThreads, 0);
  stMesg m;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int got = 0;
  while (got < total && std::chrono::steady_clock::now() < until) {
    ssize_t n = msgrcv(qid, &m, sizeof m.mtext, 0, IPC_NOWAIT);
    if (n < 0) {
      std::this_thread::yield();
      continue;
    }
    ++got;
    std::string text(m.mtext, static_cast<size_t>(n));
    bool tagged = m.mtype == 8 && !text.empty() && text[0] == '9';
    if (tagged) text.erase(0, 1);
    int t = -1, seq = -1;
    if (sscanf(text.c_str(), tagged ? "/kvr_data/dwo/%d/%d/" : "plain/%d/%d/", &t, &seq) != 2 || t < 0 ||
        t >= kSyncThreads || (t % 2 != 0) != tagged || (!tagged && m.mtype != 7)) {
      ++bad["unreadable head or wrong type"];
      continue;
    }
    if (text != syncText(t, seq)) ++bad["text differs"];
    if (seq != next[size_t(t)]) ++bad["out of its thread's order"];
    next[size_t(t)] = seq + 1;
  }
  stop = true;
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(total, got);
  EXPECT_TRUE(bad.empty()) << bad.size() << " kinds of damage, first: " << (bad.empty() ? "" : bad.begin()->first)
                           << " x" << (bad.empty() ? 0 : bad.begin()->second);
  EXPECT_LT(msgrcv(qid, &m, sizeof m.mtext, 0, IPC_NOWAIT), 0) << "nothing beyond what was sent";
}

}  // namespace
