// Character sets of the messaging server: whether the system runs on UTF-8
// or EUC-KR, and conversions between the two.
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "dwoutil.h"
#include "gen/GenBoardPath.h"

extern char** environ;

namespace {

enum { CODE_EUCKR = 0, CODE_UTF8 = 1, CODE_SYSTEM = 2, kConvBuffer = 4096 };

std::mutex g_charsetLock;
int g_systemUtf8 = -1;

// The standard output of an argument-vector child (stdin and stderr are
// /dev/null); empty when it cannot be started.
std::string childOutput(const char* const argv[]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(fds[0]);
  return out;
}

// The encoding column (fifth blank-separated field) of the first database
// of this system ("kvr" in its line) in the client's database list.
std::string databaseEncoding() {
  const char* const argv[] = {"psql", "-X", "-w", "-l", nullptr};
  DWO_LOG(1, "szCmd: %s", "psql -l (lines with kvr, 5th field)");
  std::istringstream lines(childOutput(argv));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("kvr") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string f;
    for (int i = 0; i < 5 && fields >> f; ++i) {
    }
    return fields ? f : "";
  }
  return "";
}

// The LANG= line of the system's i18n settings.
std::string langLine() {
  char path[1024];
  genBoardPath("/etc/sysconfig/i18n", path, sizeof path);
  DWO_LOG(1, "szCmd: %s", "LANG= line of /etc/sysconfig/i18n");
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) return "";
  char buf[1024];
  std::string found;
  while (fgets(buf, sizeof buf, fp) != nullptr) {
    if (strstr(buf, "LANG=") != nullptr) {
      found = buf;
      break;
    }
  }
  fclose(fp);
  return found;
}

int detectSystemUtf8() {
  int utf8 = 0;
  DWO_LOG(1, "nbUTF: %d", utf8);
  std::string enc = databaseEncoding();
  DWO_LOG(1, "szBuf: %s", enc.c_str());
  if (enc.compare(0, 4, "UTF8") == 0) utf8 = 1;
  DWO_LOG(1, "nbUTF: %d", utf8);
  if (utf8 == 0) {
    std::string lang = langLine();
    DWO_LOG(1, "szBuf: %s", lang.c_str());
    if (lang.find("UTF-8") != std::string::npos && lang.find("ko_KR") == std::string::npos) utf8 = 1;
    DWO_LOG(1, "nbUTF: %d", utf8);
  }
  return utf8;
}

// Length of the longest prefix of text[0, n) that ends on a character
// boundary of the given set.
size_t wholeChars(const char* text, size_t n, bool utf8) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (utf8) {
    size_t end = n;
    while (end > 0 && (p[end - 1] & 0xC0) == 0x80) --end;  // back to the lead byte
    if (end == 0) return 0;
    unsigned lead = p[end - 1];
    size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return n - (end - 1) >= need ? n : end - 1;
  }
  size_t i = 0;
  while (i < n) {
    size_t w = p[i] >= 0x80 ? 2 : 1;  // EUC-KR: two bytes per Korean character
    if (i + w > n) break;
    i += w;
  }
  return i;
}

}  // namespace

int getIsSystemUTF8() {
  std::lock_guard<std::mutex> lock(g_charsetLock);
  if (g_systemUtf8 < 0) g_systemUtf8 = detectSystemUtf8();
  return g_systemUtf8;
}

int kvr_iconv(char* text, int size, int from, int to) {
  if (text == nullptr || size <= 0) return 0;
  if (from == CODE_SYSTEM) from = getIsSystemUTF8();
  if (to == CODE_SYSTEM) to = getIsSystemUTF8();
  if (from == to) return 0;
  bool toUtf8 = to == CODE_UTF8;
  iconv_t cd = toUtf8 ? iconv_open("UTF-8", "EUC-KR") : iconv_open("EUC-KR", "UTF-8");
  size_t len = strnlen(text, static_cast<size_t>(size));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    DWO_LOG(1, "iconv_open() error, text left unchanged");
    return static_cast<int>(len);
  }
  char out[kConvBuffer] = {};
  char* in = text;
  size_t inLeft = len;
  char* at = out;
  size_t outLeft = sizeof out - 1;
  size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
  int why = errno;
  iconv_close(cd);
  // A text that is not in the source set stays as it was; one that fills
  // the buffer keeps its whole characters.
  if (rc == static_cast<size_t>(-1) && why != E2BIG) {
    DWO_LOG(1, "iconv() error(%d), text left unchanged", why);
    return static_cast<int>(len);
  }
  size_t n = static_cast<size_t>(at - out);
  if (n == 0) return static_cast<int>(len);
  if (n > static_cast<size_t>(size) - 1) n = wholeChars(out, static_cast<size_t>(size) - 1, toUtf8);
  memcpy(text, out, n);
  text[n] = '\0';
  return static_cast<int>(n);
}

void stringConvert(const char* src, char* dest, int destSize, const char* fromCode, const char* toCode) {
  if (src == nullptr || dest == nullptr || destSize <= 0 || fromCode == nullptr || toCode == nullptr) return;
  dest[0] = '\0';
  iconv_t cd = iconv_open(toCode, fromCode);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fputs("iconv error!!\n", stderr);
    return;
  }
  char* in = const_cast<char*>(src);
  size_t inLeft = strlen(src);
  char* at = dest;
  size_t outLeft = static_cast<size_t>(destSize) - 1;  // room for the terminator
  if (iconv(cd, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1)) fputs("iconv error!!\n", stderr);
  *at = '\0';
  iconv_close(cd);
}
