// Whether a layout program may take a directory, shared by the sample
// unit's layout (kvr-sample-unit) and the two-unit bench (kvr-two-units):
// each writes its files, links and settings there, and its units write
// over and remove files under it.  A directory is taken when it is empty
// (or not there yet), or when an earlier layout left its mark there, the
// file the layout writes before anything else; anything else there is
// someone's own.  The scripts that start them judge the directory by the
// same rule first (scripts/unit-layout.sh): a mark holds its whole text,
// byte for byte.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

// A file under the directory and the whole text that marks an earlier
// layout.
struct SimLayoutMark {
  std::string file;
  std::string text;
};

// A file read only as itself: a link in its place is not followed, and
// nothing but a plain file is read (a FIFO would hold the reader).
inline bool simReadPlainFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  text->clear();
  char buf[4096];
  ssize_t n = 0;
  while (ok && (n = read(fd, buf, sizeof buf)) > 0) text->append(buf, size_t(n));
  close(fd);
  return ok && n == 0;
}

// Whether a directory holds nothing (one that is not there holds nothing
// either); false when it cannot be read, with *err set.
inline bool simEmptyDir(const std::string& dir, int* err) {
  DIR* d = opendir(dir.c_str());
  *err = d == nullptr && errno != ENOENT ? errno : 0;
  if (d == nullptr) return *err == 0;
  bool empty = true;
  errno = 0;
  for (struct dirent* e = readdir(d); e != nullptr && empty; e = readdir(d))
    empty = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
  if (empty && errno != 0) *err = errno;
  closedir(d);
  return empty && *err == 0;
}

// Whether the layout may take dir: it is empty, or one of the marks (the
// layout's own first) holds its text.  1, or 0 with the reason in *why,
// naming the first mark.
inline int simLayoutTakes(const std::string& dir, std::initializer_list<SimLayoutMark> marks, std::string* why) {
  std::string text;
  for (const SimLayoutMark& m : marks)
    if (simReadPlainFile(dir + m.file, &text) && text == m.text) return 1;
  int err = 0;
  if (simEmptyDir(dir, &err)) return 1;
  *why = err != 0 ? dir + ": cannot be read: " + strerror(err)
                  : dir + ": neither empty nor laid out before (no " + dir + marks.begin()->file +
                        "): refused, as the layout would overwrite what is there";
  return 0;
}
