// SYS_INFO.ini as the system tables and the load tables read it: systems,
// components, blocks and the load entries of the host's system.  The input
// is the file, under a root of the target's own (as KVR_ROOT and QK_HOME).
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "uswc/USwc.h"

namespace {

// A broken load configuration ends the process by design; here it ends the
// input instead.
struct LoadEnded {};

void throwLoadEnded(int, void*) { throw LoadEnded{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string& root = fuzz::scratch();
    setenv("KVR_ROOT", root.c_str(), 1);
    setenv("QK_HOME", root.c_str(), 1);
    setenv("KVR_HOSTNAME", "KVR1", 1);
    mkdir((root + "/GW").c_str(), 0700);
    mkdir((root + "/GW/config").c_str(), 0700);
    uSwcSetLoadEnd(throwLoadEnded, nullptr);
    return true;
  }();
  (void)ready;
  fuzz::writeFile("GW/config/SYS_INFO.ini", data, size);
  if (uSwcCurSysInfo()) {
    SwcSysInfo cur;
    try {
      if (uSwcGetCurSysInfo(&cur)) uSwcGetLoadInfo(cur.sysName);
    } catch (const LoadEnded&) {
    }
  }
  if (GetBlkInfo_from_INI()) {
    SwcBlkInfo blk;
    uSwcGetBlkInfo("VORN", &blk);
    uSwcBlkName2ID("DOWKE");
  }
  int32_t count = 0;
  SwcIniItem* items = nullptr;
  if (uSwcReadSection("SYSLOAD_INFO", &items, &count)) uSwcFreeSection(items, count);
  uSwcCloseIni();
  uSwcFreeBlkTable();
  uSwcFreeSysTable();
  return 0;
}
