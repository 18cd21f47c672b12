/*
 * Moves the process into its own System V IPC namespace and empties that namespace's message
 * queues on request. Both ways in set the flag entered, which makes later moves no-ops and is what
 * allows testPrivateIpcClear to remove anything.
 */
#include "support/PrivateIpc.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/ProcessGuard.h"

namespace {

bool writeProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool entered = false;

// A test's set-up moved the program for good: the suite's guard is told.
bool enteredNow() {
  entered = true;
  testProcessGuardNamespacesMoved();
  return true;
}

}  // namespace

void testPrivateIpcAtStart() {
  if (!entered && geteuid() == 0 && unshare(CLONE_NEWIPC) == 0) entered = true;
}

bool testEnterPrivateIpc(std::string* why) {
  if (entered) return true;
  if (unshare(CLONE_NEWIPC) == 0) return enteredNow();
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0) {
    // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
    // this comes first.
    writeProcFile("/proc/self/setgroups", "deny");
    // "1000 1000 1" maps the single id 1000 to itself.
    if (writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
        writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return enteredNow();
  }
  if (why != nullptr) *why = std::string("no private IPC namespace here (") + strerror(errno) + ")";
  return false;
}

int testPrivateIpcClear() {
  if (!entered) return 0;
  msginfo info{};
  // MSG_INFO returns the highest index in use, not a count. MSG_STAT takes such an index and
  // returns the queue's id; unused slots give -1 and are skipped.
  int maxIndex = msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds*>(&info));
  int removed = 0;
  for (int i = 0; i <= maxIndex; ++i) {
    msqid_ds ds{};
    int qid = msgctl(i, MSG_STAT, &ds);
    if (qid >= 0 && msgctl(qid, IPC_RMID, nullptr) == 0) ++removed;
  }
  return removed;
}
