// Shared by the fuzz targets: the input as a terminated text, a scratch
// directory for targets that read files, and a quiet log (the targets run
// millions of inputs; a line per input would only slow them down).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace fuzz {

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Once per process: the log off, and a directory of the process's own
// under KVR_ROOT (set by scripts/fuzz.sh) or /tmp, which becomes the
// sandbox root when none was set.
inline const std::string& scratch() {
  static std::string dir = [] {
    uLogCtx.logLev = 0;
    const char* root = getenv("KVR_ROOT");
    std::string tmpl = std::string(root != nullptr ? root : "/tmp") + "/fuzzXXXXXX";
    char* made = mkdtemp(&tmpl[0]);
    if (made == nullptr) abort();
    if (root == nullptr) setenv("KVR_ROOT", made, 1);
    // Lines that an input switches on go to the sandbox, not the tree.
    snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "/fuzz.log");
    return std::string(made);
  }();
  return dir;
}

inline void quiet() { (void)scratch(); }

// Writes the input to a file of the scratch directory; its path.
inline std::string writeFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = scratch() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  return path;
}

// One pass of the event world, waiting at most waitUs for a descriptor.
inline void loopPass(long waitUs) {
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  struct timeval wait = {0, waitUs};
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &wait);
  if (ready >= 0) SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
}

}  // namespace fuzz
