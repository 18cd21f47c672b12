// The world of a test of the utility's message queues: an IPC namespace of
// the test's own, so the queues it reads and writes are not the machine's,
// and a fresh sandbox root with the configuration directory, logging to
// test.log and not to the console.  Every test of the program shares the
// namespace, so the world starts and ends with no queue in it and the
// library's ids forgotten: a queue one test made (with its own mode or
// size) or filled is not what the next one finds.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <memory>
#include <string>

#include "dwoutil.h"
#include "msgutil.h"
#include "support/PrivateIpc.h"
#include "support/Sandbox.h"

// Removes every queue of the (private) namespace and the ids the library
// kept for them.
inline void seizureRemoveAllQueues() {
  testPrivateIpcClear();
  forget_all_msgque();
}

class SeizureQueueSandbox : public TestSandbox {
 public:
  SeizureQueueSandbox() { seizureRemoveAllQueues(); }
  ~SeizureQueueSandbox() { seizureRemoveAllQueues(); }
};

// The sandbox, logging at logLevel; null with the reason in why when no
// private IPC namespace can be had (the test then skips).
inline std::unique_ptr<SeizureQueueSandbox> seizureQueueWorld(int logLevel, std::string* why) {
  if (!testEnterPrivateIpc(why)) return nullptr;
  std::unique_ptr<SeizureQueueSandbox> sandbox(new SeizureQueueSandbox);
  sandbox->makeDir("/GW/config/dwo");
  _get_base_dir_and_set_log_file("test.log", "", "");
  gn_log_print_console = 0;
  gnLogLevel = logLevel;
  return sandbox;
}
