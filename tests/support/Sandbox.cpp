/*
 * Gives a test its own temporary directory and points KVR_ROOT and QK_HOME at it for the object's
 * lifetime; the free functions are small file helpers. The old values are kept in the object and
 * put back by the destructor before the tree is removed. The environment belongs to the whole
 * process, so nested sandboxes must end in reverse order.
 */
#include "support/Sandbox.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// had tells a variable that was unset from one set to an empty string, so each is restored as it
// was.
void saveEnv(const char* name, std::string* value, bool* had) {
  const char* v = getenv(name);
  *had = (v != nullptr);
  if (v != nullptr) *value = v;
}

void restoreEnv(const char* name, const std::string& value, bool had) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TestSandbox::TestSandbox() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvrtest.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  saveEnv("KVR_ROOT", &oldRoot_, &hadRoot_);
  saveEnv("QK_HOME", &oldHome_, &hadHome_);
  setenv("KVR_ROOT", root_.c_str(), 1);
  setenv("QK_HOME", root_.c_str(), 1);
}

TestSandbox::~TestSandbox() {
  restoreEnv("KVR_ROOT", oldRoot_, hadRoot_);
  restoreEnv("QK_HOME", oldHome_, hadHome_);
  testRemoveTree(root_);
}

std::string TestSandbox::makeDir(const std::string& boardPath) const {
  std::string p = path(boardPath);
  testMakeDirs(p);
  return p;
}

std::string TestSandbox::makeDirOfLength(size_t len, char fill) const {
  std::string dir = root_;
  // The shortest addition is a slash and one character.
  if (len < dir.size() + 2) throw std::runtime_error("no directory that short in the sandbox");
  while (dir.size() < len) {
    size_t left = len - dir.size();
    // With a root of 20 bytes and len 222, left is 202 and part 200, which would leave one byte;
    // part drops to 199, dir reaches 220, and the next round adds "/" and one character. Parts
    // stay at 200 or less, below the usual limit of 255 for a name.
    size_t part = std::min<size_t>(200, left - 1);
    if (left - part - 1 == 1) --part;  // never leave one byte: "/" alone names no component
    dir += "/" + std::string(part, fill);
  }
  testMakeDirs(dir);
  return dir;
}

bool testMakeDirAs(const std::string& path, uid_t owner, mode_t mode) {
  // mkdir's mode is cut by the umask (0777 becomes 0755 under 022), so chmod sets it again in
  // full.
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 && lchown(path.c_str(), owner, owner) == 0;
}

bool testLinkAs(const std::string& target, const std::string& path, uid_t owner) {
  // lchown changes the link itself, not its target.
  return symlink(target.c_str(), path.c_str()) == 0 && lchown(path.c_str(), owner, owner) == 0;
}

std::string testReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void testWriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool testFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long testFileSize(const std::string& path) {
  struct stat st;
  // -1 means stat failed, so an empty file's 0 stays distinct.
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void testMakeDirs(const std::string& path) {
  // Starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + part);
    }
  }
}

void testRemoveTree(const std::string& path) {
  // FTW_DEPTH visits a directory after its contents, as it must be empty to be removed; FTW_PHYS
  // removes symbolic links without following them.
  if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
