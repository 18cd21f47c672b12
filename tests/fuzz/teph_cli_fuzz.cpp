// TEPH's debug command line: one line as a client types it, with channel
// rows filled from the input, through the command interpreter and the
// table formatters (no client is connected, so nothing is sent).
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "teph/cli/cli_main.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/mgcpmgr/call_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static bool tables = [] {
    OAL_sysinfo_init(0);
    return true;
  }();
  (void)tables;
  if (size == 0) return 0;
  // The first byte tells how many of the next bytes become channel 0's
  // record, so odd values reach the rows; the rest is the line.
  size_t rowBytes = data[0] % (sizeof(QevCallInfo) + 1);
  if (rowBytes > size - 1) rowBytes = size - 1;
  memset(&call_info[0], 0, sizeof call_info[0]);
  memcpy(&call_info[0], data + 1, rowBytes);
  std::string line(reinterpret_cast<const char*>(data + 1 + rowBytes), size - 1 - rowBytes);
  cliCmdProc(&line[0]);
  return 0;
}
