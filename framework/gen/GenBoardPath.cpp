#include "gen/GenBoardPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"

namespace {

// KVR_ROOT without its trailing slashes, in *len; null when unset or empty.
const char* rootOf(size_t* len) {
  const char* root = getenv("KVR_ROOT");
  if (root == nullptr || root[0] == '\0') return nullptr;
  size_t n = strlen(root);
  while (n > 1 && root[n - 1] == '/') --n;
  *len = n;
  return root;
}

// The bytes of the sandbox root to put in front of path (*len of them, its
// trailing slashes left out): none for a relative path or an unset root,
// and, when keepInside is set, none for a path that already lies inside the
// root.
const char* sandboxRoot(const char* path, bool keepInside, size_t* len) {
  size_t n = 0;
  const char* root = rootOf(&n);
  *len = 0;
  if (path[0] != '/' || root == nullptr) return "";
  if (keepInside && strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == '\0')) return "";
  *len = n;
  return root;
}

const char* placePath(const char* path, char* buf, size_t cap, bool keepInside) {
  if (path == nullptr || buf == nullptr || cap == 0) {
    genErrSet("Invalid NULL Input for genBoardPath()");
    return nullptr;
  }
  size_t len = 0;
  const char* root = sandboxRoot(path, keepInside, &len);
  int n = snprintf(buf, cap, "%.*s%s", static_cast<int>(len), root, path);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    genErrSet("board path of (%.200s) exceeds %zu bytes", path, cap - 1);
    buf[0] = '\0';
    return nullptr;
  }
  return buf;
}

}  // namespace

const char* genBoardPath(const char* path, char* buf, size_t cap) { return placePath(path, buf, cap, false); }

std::string genBoardPathStr(const char* path) {
  if (path == nullptr) return std::string();
  size_t len = 0;
  const char* root = sandboxRoot(path, false, &len);
  return std::string(root, len) + path;
}

const char* genRootedPath(const char* path, char* buf, size_t cap) { return placePath(path, buf, cap, true); }

int genRootFits() {
  size_t n = 0;
  const char* root = rootOf(&n);
  if (root == nullptr || n <= GEN_ROOT_MAX) return 1;
  genErrSet("the sandbox root (%.100s...) is %zu bytes long; the unit's programs take a root of at most %zu bytes",
            root, n, GEN_ROOT_MAX);
  return 0;
}
