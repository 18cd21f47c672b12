#include "gen/GenBoardPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"

namespace {

// The sandbox root to put in front of path: none for a relative path, for an
// unset root, or for a path that already lies inside the root (a value taken
// from QK_HOME or resolved once before must not be moved a second time).
const char* sandboxRoot(const char* path) {
  if (path[0] != '/') return "";
  const char* root = getenv("KVR_ROOT");
  if (root == nullptr || root[0] == '\0') return "";
  size_t n = strlen(root);
  while (n > 1 && root[n - 1] == '/') --n;
  if (strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == '\0')) return "";
  return root;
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
