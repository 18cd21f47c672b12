// The sample unit's layout: the files it writes are its user's alone to
// write, whatever file-creation mask the caller has and whatever modes an
// earlier layout of the same root left.
#include <gtest/gtest.h>
#include <ftw.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "unit/SampleUnit.h"
#include "support/Sandbox.h"

namespace {

std::vector<std::string>* walkFiles = nullptr;

int walkNote(const char* path, const struct stat* st, int, struct FTW*) {
  if (S_ISREG(st->st_mode)) walkFiles->push_back(path);
  return 0;
}

std::vector<std::string> filesOf(const std::string& root) {
  std::vector<std::string> files;
  walkFiles = &files;
  nftw(root.c_str(), walkNote, 32, FTW_PHYS);
  walkFiles = nullptr;
  return files;
}

std::string openToOthers(const std::string& root) {
  std::string bad;
  for (const std::string& f : filesOf(root)) {
    struct stat st;
    if (stat(f.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) bad += f + "\n";
  }
  return bad;
}

TEST(SampleUnitModes, TheLayoutWritesNoFileOthersMayWrite) {
  TestSandbox sb;
  SampleUnit unit;
  std::string why;
  mode_t saved = umask(0);
  int first = unit.write(sb.root(), "", "/bin/true", "/bin/true", &why);
  umask(saved);
  ASSERT_EQ(1, first) << why;
  std::vector<std::string> files = filesOf(sb.root());
  ASSERT_FALSE(files.empty());
  EXPECT_EQ("", openToOthers(sb.root())) << "a fresh layout under umask 0";

  // A root an earlier run left open to everyone, laid out again.
  for (const std::string& f : files) ASSERT_EQ(0, chmod(f.c_str(), 0666)) << f;
  saved = umask(0);
  int again = unit.write(sb.root(), "", "/bin/true", "/bin/true", &why);
  umask(saved);
  ASSERT_EQ(1, again) << why;
  EXPECT_EQ("", openToOthers(sb.root())) << "a root laid out again over 0666 files";
}

}  // namespace
