/*
 * Runs a script with a chosen PATH, directory and environment, and collects its exit status and
 * both output streams. Stub programs are small shell files that append their own call to a record
 * file, which a test reads to see what the script tried to run. The other helpers copy trees, list
 * directories and pick apart the text that was captured.
 */
#include "support/ScriptRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/ChildRun.h"
#include "support/Sandbox.h"

TestScriptRun testRunScript(const std::vector<std::string>& argv, const std::string& cwd, const std::string& pathFirst,
                            const std::vector<std::pair<std::string, std::string>>& env, bool asNobody) {
  TestScriptRun r;
  // Standard error goes to an unlinked file: a pipe drained after standard
  // output could fill and stop the script.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvr-script-err-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp writes the final name into its argument, hence the writable copy ending in NUL.
  // Close-on-exec keeps errFd itself out of the script; the duplicate at 2 stays open.
  int errFd = mkostemp(name.data(), O_CLOEXEC);
  if (errFd < 0) return r;
  unlink(name.data());
  const char* oldPath = getenv("PATH");
  const std::string path = pathFirst + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin");
  r.status = testRunCapture(argv, &r.out, [&] {
    // The change of user comes before chdir, so with asNobody the directory must be one that user
    // may enter.
    if (dup2(errFd, 2) < 0 || (asNobody && !testBecomeNobody())) return false;
    if (chdir(cwd.c_str()) != 0 || setenv("PATH", path.c_str(), 1) != 0) return false;
    // Applied after PATH is set, so a PATH entry in env replaces the one built from pathFirst.
    for (const auto& e : env) {
      if (e.second.empty() ? unsetenv(e.first.c_str()) != 0 : setenv(e.first.c_str(), e.second.c_str(), 1) != 0)
        return false;
    }
    return true;
  });
  char buf[4096];
  // The duplicate shares this descriptor's file offset, which stands after the last byte written;
  // without the rewind nothing would be read.
  lseek(errFd, 0, SEEK_SET);
  for (ssize_t n; (n = read(errFd, buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
  close(errFd);
  return r;
}

void testCopyTree(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

void testWriteProgram(const std::string& path, const std::string& text) {
  testWriteFile(path, text);
  chmod(path.c_str(), 0755);
}

void testWriteStub(const std::string& dir, const std::string& name, const std::string& record,
                   const std::string& body) {
  // A stub named cp called with "a b" appends the line "cp a b". The record path stands between
  // single quotes, so it must contain none.
  testWriteProgram(dir + "/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + record + "'\n" +
                                         (body.empty() ? "exit 1\n" : body + "\n"));
}

std::vector<std::string> testDirNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string testRawBytes(const std::string& text) {
  std::string raw;
  for (unsigned char c : text) {
    if (c != '\n' && (c < 0x20 || c >= 0x7f)) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02x", c);
      raw += hex;
    }
  }
  return raw;
}

std::vector<std::string> testSplitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  // "a", NUL, NUL, "b" gives three parts, the middle one empty; text after the last NUL counts as
  // a part too.
  for (std::string p; std::getline(in, p, '\0');) parts.push_back(p);
  return parts;
}
