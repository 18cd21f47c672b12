// The DSP side that the TEPH benchmarks share: the fake API-server block
// answering at once on its own thread, and the block's response reader
// (with its pacer) in a private IPC namespace of the benchmark's own.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "apiserver/FakeHolma.h"
#include "teph/adapt/acom_client.h"
#include "teph/adapt/os_adpt.h"
#include "teph/dspctrl/dsp_api.h"
#include "ulog/ULog.h"

// A private IPC namespace, so the queue keys of a running unit are not
// touched; ends the program with a line when it cannot be had.
inline void tephBenchPrivateIpc(const char* prog) {
  if (unshare(CLONE_NEWIPC) != 0) {
    fprintf(stderr, "%s: needs a private IPC namespace (run as root)\n", prog);
    exit(1);
  }
}

// Starts the fake and the reader once; the fake afterwards.  Logging is off
// and the fake keeps no record, so the block's side is what is measured.
inline FakeHolma* tephBenchDspSide(const char* prog) {
  static FakeHolma* fake = nullptr;
  if (fake != nullptr) return fake;
  uLogCtx.logLev = 0;
  OAL_sysinfo_init(0);
  fake = new FakeHolma(DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY);
  fake->keepSeen(0);
  if (!fake->open()) {
    fprintf(stderr, "%s: %s\n", prog, fake->error().c_str());
    exit(1);
  }
  std::thread([] { fake->run(); }).detach();
  start_acom_client();
  while (qevAcomTxId.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fake;
}
