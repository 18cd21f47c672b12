// DSP command round trips through the System V queues: SendData with the
// fake API-server block answering at once (one channel, and 32 channels in
// parallel), against a bare msgsnd/msgrcv ping-pong of 260-byte records.
// Runs in a private IPC namespace of its own.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "teph/adapt/os_queue.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph_bench_dsp.h"

namespace {

void startDspSide() {
  tephBenchDspSide("dsp_bench");
  voipReady = 1;
}

void BM_SendData(benchmark::State& state) {
  if (state.thread_index() == 0) startDspSide();
  while (qevAcomTxId.load() < 0) std::this_thread::yield();
  DspCmdMsg cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.chnId = uint16_t(state.thread_index());
  cmd.length = 10;
  cmd.cmdCls = 2;
  cmd.usFCode = 0x0100;
  cmd.waitAck = 1;
  for (auto _ : state)
    if (SendData(cmd, cmd.chnId) != 0) state.SkipWithError("command failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendData)->Threads(1)->Threads(32)->UseRealTime();

void BM_QueuePingPongFloor(benchmark::State& state) {
  int there = msgget(IPC_PRIVATE, IPC_CREAT | 0600), back = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  std::thread echo([there, back] {
    uint8_t buf[DSP_RECORD_LEN];
    while (oalMsgReceive(there, 88, buf, sizeof buf, 0) == ssize_t(DSP_RECORD_LEN))
      oalMsgSend(back, 88, buf, DSP_RECORD_LEN, 0);
  });
  uint8_t rec[DSP_RECORD_LEN] = {};
  for (auto _ : state) {
    oalMsgSend(there, 88, rec, sizeof rec, 0);
    oalMsgReceive(back, 88, rec, sizeof rec, 0);
  }
  msgctl(there, IPC_RMID, nullptr);  // ends the echo
  echo.join();
  msgctl(back, IPC_RMID, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePingPongFloor)->UseRealTime();

// The design's own floor: the same three hops as a command with no block
// code in them (sender -> server thread over one queue, server -> reader
// thread over another, reader -> sender by a condition variable).
void BM_QueueRelayFloor(benchmark::State& state) {
  int there = msgget(IPC_PRIVATE, IPC_CREAT | 0600), back = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  std::mutex lock;
  std::condition_variable cond;
  int answered = 0;
  std::thread server([there, back] {
    uint8_t buf[DSP_RECORD_LEN];
    while (oalMsgReceive(there, 88, buf, sizeof buf, 0) == ssize_t(DSP_RECORD_LEN))
      oalMsgSend(back, 88, buf, DSP_RECORD_LEN, 0);
    msgctl(back, IPC_RMID, nullptr);  // ends the reader
  });
  std::thread reader([&] {
    uint8_t buf[DSP_RECORD_LEN];
    while (oalMsgReceive(back, 88, buf, sizeof buf, 0) == ssize_t(DSP_RECORD_LEN)) {
      {
        std::lock_guard<std::mutex> g(lock);
        answered = 1;
      }
      cond.notify_all();
    }
  });
  uint8_t rec[DSP_RECORD_LEN] = {};
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(lock);
    answered = 0;
    oalMsgSend(there, 88, rec, sizeof rec, 0);
    cond.wait(g, [&] { return answered != 0; });
  }
  msgctl(there, IPC_RMID, nullptr);  // ends the server, which ends the reader
  server.join();
  reader.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueRelayFloor)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tephBenchPrivateIpc("dsp_bench");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  acomThreadStop();  // the reader and its pacer end before the process does
  return 0;
}
