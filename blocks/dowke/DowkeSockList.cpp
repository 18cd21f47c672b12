// The socket listing of the watch, read from the kernel's tables the way
// the board's netstat reads them: Recv-Q and Send-Q are the rx and tx queue
// words of /proc/net/{tcp,tcp6,udp,udp6}, the owner is the first process
// whose descriptor links name the socket's inode.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DowkeSockWatch.h"
#include "ucfg/UStr.h"
#include "ulog/ULog.h"

namespace {

constexpr int NS_LINE_SIZE = 512;
constexpr uint32_t NS_TCP_ESTABLISHED = 1;

struct NsTable {
  const char* path;
  bool udp;
};

constexpr NsTable nsTables[] = {
    {"/proc/net/tcp", false},
    {"/proc/net/tcp6", false},
    {"/proc/net/udp", true},
    {"/proc/net/udp6", true},
};

// The socket inode a descriptor link names, 0 for none.
uint32_t nsLinkInode(int dirFd, const char* name) {
  char target[64];
  ssize_t n = readlinkat(dirFd, name, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  unsigned long inode = 0;
  if (sscanf(target, "socket:[%lu]", &inode) != 1) return 0;
  return uint32_t(inode);
}

bool nsIsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// Calls fn(descriptor, inode) for every socket descriptor of pid until it
// returns true; true when it did.
template <typename Fn>
bool nsEachSocketFd(pid_t pid, Fn fn) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", int(pid));
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  bool stopped = false;
  for (struct dirent* e = readdir(dir); e != nullptr && !stopped; e = readdir(dir)) {
    if (!nsIsNumber(e->d_name)) continue;
    uint32_t inode = nsLinkInode(dirfd(dir), e->d_name);
    if (inode != 0) stopped = fn(atoi(e->d_name), inode);
  }
  closedir(dir);
  return stopped;
}

// Gives every listed socket the first process (in /proc order) that holds
// it; sockets without one keep pid 0.
void nsFindOwners(NsSocketLine* lines, int count) {
  int missing = count;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  for (struct dirent* e = readdir(proc); e != nullptr && missing > 0; e = readdir(proc)) {
    if (!nsIsNumber(e->d_name)) continue;
    pid_t pid = pid_t(atoi(e->d_name));
    nsEachSocketFd(pid, [&](int, uint32_t inode) {
      for (int i = 0; i < count; ++i) {
        if (lines[i].inode != inode || lines[i].pid != 0) continue;
        lines[i].pid = pid;
        --missing;
      }
      return missing == 0;
    });
  }
  closedir(proc);
}

// Appends the table's sockets with a non-empty queue; the new count, or -1
// when the table cannot be read.
int nsReadTable(const NsTable& table, NsSocketLine* out, int count, int cap) {
  FILE* f = fopen(table.path, "re");
  if (f == nullptr) return -1;
  char line[NS_LINE_SIZE];
  if (fgets(line, sizeof line, f) == nullptr) {  // the heading
    fclose(f);
    return count;
  }
  while (fgets(line, sizeof line, f) != nullptr && count < cap) {
    unsigned int state = 0, tx = 0, rx = 0;
    unsigned long inode = 0;
    if (sscanf(line, "%*s %*s %*s %x %x:%x %*s %*s %*s %*s %lu", &state, &tx, &rx, &inode) != 4) continue;
    // netstat shows a state for a connected UDP socket, which its
    // nine-column UDP line pattern does not take.
    if (table.udp && state == NS_TCP_ESTABLISHED) continue;
    if (tx == 0 && rx == 0) continue;
    out[count++] = NsSocketLine{uint32_t(inode), rx, tx, 0};
  }
  fclose(f);
  return count;
}

}  // namespace

int nsListSockets(NsSocketLine* out, int cap) {
  int count = 0;
  bool listed = false;
  for (const NsTable& table : nsTables) {
    int got = nsReadTable(table, out, count, cap);
    if (got < 0) continue;  // a kernel without IPv6 has no tcp6 and udp6
    listed = true;
    count = got;
  }
  if (!listed) return -1;
  nsFindOwners(out, count);
  // A socket no process holds shows no owner: it is not watched.
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (out[i].pid > 0) out[kept++] = out[i];
  return kept;
}

int nsInfoGetSocket(pid_t pid, uint32_t inode) {
  int found = -1;
  nsEachSocketFd(pid, [&](int fd, uint32_t sockInode) {
    if (sockInode != inode) return false;
    found = fd;
    return true;
  });
  return found;
}

namespace {

// The line of /proc/<pid>/stat; false when the process is gone.
bool nsReadStat(pid_t pid, char* line, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  bool ok = fgets(line, int(size), f) != nullptr;
  fclose(f);
  return ok;
}

}  // namespace

int FN_ProcName(pid_t pid, char* name, size_t size) {
  char line[NS_LINE_SIZE];
  const char* open = nullptr;
  if (pid > 0 && nsReadStat(pid, line, sizeof line)) open = strchr(line, '(');
  if (open == nullptr) {
    uStrLCopy(name, "UNKNOWN", uint32_t(size));
    return 0;
  }
  // The word after the parenthesis, cut at its ')'.
  size_t len = strcspn(open + 1, ") \t\n");
  char word[NS_LINE_SIZE];
  memcpy(word, open + 1, len);
  word[len] = '\0';
  uStrLCopy(name, word, uint32_t(size));
  return 1;
}
