#include "gen/GenBoardPath.h"

#include <cstdio>
#include <cstdlib>

#include "gen/GenErr.h"

namespace {

const char* sandboxRoot(const char* path) {
  if (path[0] != '/') return "";
  const char* root = getenv("KVR_ROOT");
  return (root != nullptr) ? root : "";
}

}  // namespace

const char* genBoardPath(const char* path, char* buf, size_t cap) {
  if (path == nullptr || buf == nullptr || cap == 0) {
    genErrSet("Invalid NULL Input for genBoardPath()");
    return nullptr;
  }
  int n = snprintf(buf, cap, "%s%s", sandboxRoot(path), path);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    genErrSet("board path of (%.200s) exceeds %zu bytes", path, cap - 1);
    buf[0] = '\0';
    return nullptr;
  }
  return buf;
}

std::string genBoardPathStr(const char* path) {
  if (path == nullptr) return std::string();
  return std::string(sandboxRoot(path)) + path;
}
