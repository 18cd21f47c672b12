// A fresh sandbox root for one test: KVR_ROOT and QK_HOME point into a new
// temporary directory, which is removed (with everything in it) afterwards.
#pragma once

#include <string>

class TestSandbox {
 public:
  TestSandbox();
  ~TestSandbox();
  TestSandbox(const TestSandbox&) = delete;
  TestSandbox& operator=(const TestSandbox&) = delete;

  const std::string& root() const { return root_; }
  // The sandbox location of an absolute board path, e.g. "/GW/log".
  std::string path(const std::string& boardPath) const { return root_ + boardPath; }
  // Creates the directory and its parents; returns its sandbox location.
  std::string makeDir(const std::string& boardPath) const;
  // Creates a directory whose path is exactly len bytes long (a root of
  // that length), of components of at most 200 bytes of the letter fill.
  std::string makeDirOfLength(size_t len, char fill) const;

 private:
  std::string root_;
  std::string oldRoot_, oldHome_;
  bool hadRoot_ = false, hadHome_ = false;
};

// Small file helpers for tests.
std::string testReadFile(const std::string& path);
void testWriteFile(const std::string& path, const std::string& text);
bool testFileExists(const std::string& path);
long testFileSize(const std::string& path);  // -1 when missing
void testMakeDirs(const std::string& path);
// A directory of mode `mode` (whatever the mask), or a symbolic link, made
// as another user's (root only): what that user could have made first.
bool testMakeDirAs(const std::string& path, uid_t owner, mode_t mode = 0755);
bool testLinkAs(const std::string& target, const std::string& path, uid_t owner);
void testRemoveTree(const std::string& path);
