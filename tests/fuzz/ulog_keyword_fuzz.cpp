// Log keyword commands as OAMS_ctChgLogLev and the settings file carry
// them: levels, categories, destinations.  The level words are put back after
// each input, so one input cannot switch later ones off.
#include "FuzzSupport.h"
#include "ulog/ULogCfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  const uint32_t lev0 = uLogCtx.logLev, mask0 = uLogCtx.procMask;
  std::string cmd = fuzz::text(data, size);
  char err[ULOG_SET_ERR_SIZE];
  uLogSet(cmd.c_str(), err);
  uint32_t lev = 0, mask = 0;
  uLogSetMask(cmd.c_str(), &lev, &mask);
  uLogMaskToStr(lev, mask);
  uLogCtx.logLev = lev0;
  uLogCtx.procMask = mask0;
  return 0;
}
