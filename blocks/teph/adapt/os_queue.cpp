#include "os_queue.h"

#include <openssl/crypto.h>

#include <linux/capability.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// The queue that stands under key, -1 with the reason when there is none.
int oalQueueGet(key_t key, char* why) {
  int qid = msgget(key, 0);
  if (qid < 0) snprintf(why, OAL_WHY_SIZE, "queue 0x%x: %s", unsigned(key), strerror(errno));
  return qid;
}

// The queue's status: 1, or 0 with the reason.
int oalQueueStat(int qid, struct msqid_ds* ds, char* why) {
  if (msgctl(qid, IPC_STAT, ds) == 0) return 1;
  snprintf(why, OAL_WHY_SIZE, "queue %d: status unreadable (%s)", qid, strerror(errno));
  return 0;
}

// A new queue under key with mode, else the one already there as
// openExisting takes it; created says which.  -1 with the reason.
int oalQueueCreateOr(key_t key, int mode, int* created, char* why, int (*openExisting)(key_t key, char* why)) {
  if (created != nullptr) *created = 0;
  int qid = msgget(key, IPC_CREAT | IPC_EXCL | mode);
  if (qid >= 0) {
    if (created != nullptr) *created = 1;
    return qid;
  }
  if (errno != EEXIST) {
    snprintf(why, OAL_WHY_SIZE, "queue 0x%x: %s", unsigned(key), strerror(errno));
    return -1;
  }
  return openExisting(key, why);
}

}  // namespace

int oalQueueIsOwn(int qid, char* why) {
  struct msqid_ds ds;
  if (!oalQueueStat(qid, &ds, why)) return 0;
  uid_t me = geteuid();
  if (ds.msg_perm.uid != me || ds.msg_perm.cuid != me) {
    snprintf(why, OAL_WHY_SIZE, "queue %d belongs to user %u, not to %u", qid, unsigned(ds.msg_perm.uid), unsigned(me));
    return 0;
  }
  if ((ds.msg_perm.mode & 0777 & ~OAL_QUEUE_MODE) != 0) {
    snprintf(why, OAL_WHY_SIZE, "queue %d has mode %03o, wider than %03o", qid, unsigned(ds.msg_perm.mode & 0777), OAL_QUEUE_MODE);
    return 0;
  }
  return 1;
}

int oalQueueOpenExisting(key_t key, char* why) {
  int qid = oalQueueGet(key, why);
  if (qid < 0) return -1;
  return oalQueueIsOwn(qid, why) ? qid : -1;
}

int oalQueueOpen(key_t key, int* created, char* why) {
  return oalQueueCreateOr(key, OAL_QUEUE_MODE, created, why, oalQueueOpenExisting);
}

namespace {

// CAP_IPC_OWNER in the effective set lets a process past every queue mode.
int oalHasIpcOwner() {
  struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) != 0) return 0;
  return (data[CAP_IPC_OWNER / 32].effective & (1u << (CAP_IPC_OWNER % 32))) != 0;
}

// The read and write bits the queue's mode grants this process: the owner's
// when it owns or created the queue, the group's when its group matches,
// else the others'.
unsigned oalQueueGranted(const struct ipc_perm& perm) {
  unsigned mode = perm.mode & 0777;
  uid_t me = geteuid();
  if (perm.uid == me || perm.cuid == me) return (mode >> 6) & 07;
  gid_t groups[64];
  int n = getgroups(64, groups);
  bool member = perm.gid == getegid() || perm.cgid == getegid();
  for (int i = 0; i < n && !member; ++i) member = groups[i] == perm.gid || groups[i] == perm.cgid;
  return member ? (mode >> 3) & 07 : mode & 07;
}

}  // namespace

int oalQueueUsable(int qid, char* why) {
  struct msqid_ds ds;
  if (!oalQueueStat(qid, &ds, why)) return 0;
  if ((oalQueueGranted(ds.msg_perm) & 06) == 06 || oalHasIpcOwner()) return 1;
  snprintf(why, OAL_WHY_SIZE, "queue %d of user %u with mode %03o: this user (%u) may not read and write it", qid,
           unsigned(ds.msg_perm.uid), unsigned(ds.msg_perm.mode & 0777), unsigned(geteuid()));
  return 0;
}

int oalQueueOpenSharedExisting(key_t key, char* why) {
  int qid = oalQueueGet(key, why);
  if (qid < 0) return -1;
  if (oalQueueUsable(qid, why)) return qid;
  errno = EACCES;
  return -1;
}

int oalQueueOpenShared(key_t key, int* created, char* why) {
  return oalQueueCreateOr(key, OAL_QUEUE_SHARED_MODE, created, why, oalQueueOpenSharedExisting);
}

namespace {

// A message handed through a System V queue orders the sender's earlier
// writes before the receiver's later reads, as a lock would; the thread
// sanitizer cannot see that inside the kernel, so it is told.
#if defined(__SANITIZE_THREAD__)
char queueOrder[64];
void queueReleased(int qid) { __tsan_release(&queueOrder[unsigned(qid) % sizeof queueOrder]); }
void queueAcquired(int qid) { __tsan_acquire(&queueOrder[unsigned(qid) % sizeof queueOrder]); }
#else
void queueReleased(int) {}
void queueAcquired(int) {}
#endif

// The message a queue call takes: the type word, then the text.  Messages
// of the usual sizes are built on the stack, so a send or receive costs no
// allocation.
constexpr size_t OAL_MSG_STACK_TEXT = 2048;
struct OalMsgBuf {
  long mtype;
  unsigned char text[OAL_MSG_STACK_TEXT];
};

}  // namespace

int oalMsgSend(int qid, long mtype, const void* data, size_t len, int flags) {
  queueReleased(qid);
  OalMsgBuf small;
  std::vector<unsigned char> big;
  unsigned char* msg = reinterpret_cast<unsigned char*>(&small);
  if (len > OAL_MSG_STACK_TEXT) {
    big.resize(sizeof(long) + len);
    msg = big.data();
  }
  memcpy(msg, &mtype, sizeof mtype);
  if (len > 0) memcpy(msg + sizeof mtype, data, len);
  int ret;
  do {
    ret = msgsnd(qid, msg, len, flags);
  } while (ret < 0 && errno == EINTR);
  // Records with SRTP keys pass through here: the copy does not outlive
  // the send.
  int saved = errno;
  OPENSSL_cleanse(msg, sizeof mtype + len);
  errno = saved;
  return ret;
}

ssize_t oalMsgReceive(int qid, long mtype, void* buf, size_t size, int flags) {
  OalMsgBuf small;
  std::vector<unsigned char> big;
  unsigned char* msg = reinterpret_cast<unsigned char*>(&small);
  if (size > OAL_MSG_STACK_TEXT) {
    big.resize(sizeof(long) + size);
    msg = big.data();
  }
  ssize_t n;
  do {
    n = msgrcv(qid, msg, size, mtype, flags | MSG_NOERROR);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) queueAcquired(qid);
  if (n > 0) memcpy(buf, msg + sizeof(long), size_t(n));
  return n;
}
