// The world of a test of the utility's message queues: an IPC namespace of
// the test's own, so the queues it reads and writes are not the machine's,
// and a fresh sandbox root with the configuration directory, logging to
// test.log and not to the console.
#pragma once

#include <memory>
#include <string>

#include "dwoutil.h"
#include "support/PrivateIpc.h"
#include "support/Sandbox.h"

// The sandbox, logging at logLevel; null with the reason in why when no
// private IPC namespace can be had (the test then skips).
inline std::unique_ptr<TestSandbox> seizureQueueWorld(int logLevel, std::string* why) {
  if (!testEnterPrivateIpc(why)) return nullptr;
  std::unique_ptr<TestSandbox> sandbox(new TestSandbox);
  sandbox->makeDir("/GW/config/dwo");
  _get_base_dir_and_set_log_file("test.log", "", "");
  gn_log_print_console = 0;
  gnLogLevel = logLevel;
  return sandbox;
}
