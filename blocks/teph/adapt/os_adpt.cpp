/*
 * Wraps Linux interface ioctls, waits, System V queues and threads for the rest of the block. An
 * interface lookup runs several ioctls over one socket, then takes the gateway from the route
 * table or derives it from the address. Queue keys come from one counter, so the order of the
 * create calls decides which queue gets which key. A thread is tracked by its handle alone: zero
 * means none, a failed create or a join sets it back to zero, and cancel and join do nothing on
 * zero.
 */
#include "os_adpt.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_queue.h"
#include "os_queue_made.h"
#include "ulog/ULog.h"

key_t oalQueueKey = OAL_QUEUE_KEY_FIRST;

namespace {

// The kernel fills no more entries than fit, so an interface beyond the sixteenth is not found.
constexpr int OAL_IFCONF_ENTRIES = 16;

int oalIfRequest(int sock, unsigned long req, struct ifreq* ifr, const char* name, const char* what) {
  if (ioctl(sock, req, ifr) == 0) return 0;
  ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] ifaddr(%s): ioctl %s error!(%s)\n", name, what, strerror(errno));
  return -1;
}

uint32_t oalSockAddr(const struct sockaddr* sa) {
  return ntohl(reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr.s_addr);
}

// SIOCGIFCONF, searched from the last entry; -1 failure, -2 not found,
// else the index of the entry found.
int oalIfFind(int sock, const char* name, struct ifreq* found) {
  struct ifreq entries[OAL_IFCONF_ENTRIES];
  struct ifconf conf;
  memset(entries, 0, sizeof entries);
  conf.ifc_len = sizeof entries;
  conf.ifc_req = entries;
  if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] ifaddr(%s): ioctl SIOCGIFCONF error!(%s)\n", name, strerror(errno));
    return -1;
  }
  // The ioctl has replaced ifc_len with the bytes it filled, so three filled entries start the
  // search at index 2.
  for (int i = conf.ifc_len / int(sizeof(struct ifreq)) - 1; i >= 0; --i) {
    if (strncmp(entries[i].ifr_name, name, IFNAMSIZ) == 0) {
      *found = entries[i];
      return i;
    }
  }
  ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] ifaddr(%s): Cannot find the device named 'ifdev'!\n", name);
  return -2;
}

// The entry found carries the interface name that the later requests look up. Each answer
// overwrites the same union inside ifr, so a value must be copied out before the next request.
// After a failure the fields read so far stay in the record.
int oalIfRead(int sock, const char* name, QevIfRecord* rec) {
  struct ifreq ifr;
  int at = oalIfFind(sock, name, &ifr);
  if (at < 0) return at;
  if (oalIfRequest(sock, SIOCGIFADDR, &ifr, name, "SIOCGIFADDR") != 0) return -1;
  rec->ipAddr = oalSockAddr(&ifr.ifr_addr);
  if (oalIfRequest(sock, SIOCGIFNETMASK, &ifr, name, "SIOCGIFNETMASK") != 0) return -1;
  rec->netmask = oalSockAddr(&ifr.ifr_netmask);
  if (oalIfRequest(sock, SIOCGIFHWADDR, &ifr, name, "SIOCGIFHWADDR") != 0) return -1;
  memcpy(rec->mac, ifr.ifr_hwaddr.sa_data, sizeof rec->mac);
  return 0;
}

// Shared by all thread starts; the atomic exchange lets just one of them log the warning.
std::atomic<int> oalRtWarned{0};

}  // namespace

int oalRouteGateway(const char* routePath, const char* name, uint32_t* gw) {
  FILE* f = fopen(routePath, "r");
  if (f == nullptr) return 0;
  char line[512];
  int found = 0;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    char ifn[64], dest[64], gate[64];
    // The table's heading line also has three words, but its second is not a zero destination, so
    // the next test skips it.
    if (sscanf(line, "%63s %63s %63s", ifn, dest, gate) < 3) continue;
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "int:%s, dest:%s gw:%s", ifn, dest, gate);
    if (strcmp(dest, "00000000") != 0 || strcmp(ifn, name) != 0) continue;
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "Gateway in /proc/net/route is %s", gate);
    unsigned int b[4];
    // The table prints the address word in hex as a little-endian machine holds it, so the first
    // pair is the last octet: 0101A8C0 gives the bytes 01 01 A8 C0 and the result 0xC0A80101,
    // which is 192.168.1.1.
    if (strlen(gate) >= 8 && sscanf(gate, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]) == 4) {
      *gw = b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
      found = 1;
    } else {
      // An unreadable gateway on the matching route ends the search, and the caller falls back to
      // its derived address.
      break;
    }
  }
  fclose(f);
  return found;
}

int OAL_if_config(QevIfRecord* rec, const char* name, const char* routePath) {
  memset(rec, 0, sizeof *rec);
  // The socket carries no traffic; it is only the descriptor the interface ioctls need.
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] ifaddr(%s): Create socket error!(%s)\n", name, strerror(errno));
    return -1;
  }
  int ret = oalIfRead(sock, name, rec);
  close(sock);
  if (ret != 0) return ret;
  if (!oalRouteGateway(routePath, name, &rec->gateway)) rec->gateway = (rec->ipAddr & rec->netmask) + 1;
  size_t len = strlen(name);
  // Eight characters and the terminator just fit. A longer name leaves the field empty, yet the
  // addresses count and the result is still 0.
  if (len <= size_t(OAL_IFNAME_MAX)) {
    memcpy(rec->name, name, len + 1);
  } else {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] ifaddr(%s): string overflow! (size = %d)\n", name, int(len));
  }
  return 0;
}

int OAL_if_print(const QevIfRecord* r) {
  // Octet 0 is the top byte: 0xC0A8010A gives 192 for i = 0 and 10 for i = 3.
  auto oct = [](uint32_t v, int i) { return int((v >> (24 - 8 * i)) & 0xff); };
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [OAL] %-4s IP Address  : %d.%d.%d.%d\n", r->name, oct(r->ipAddr, 0),
       oct(r->ipAddr, 1), oct(r->ipAddr, 2), oct(r->ipAddr, 3));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [OAL] %-4s Subnet Mask : %d.%d.%d.%d\n", r->name, oct(r->netmask, 0),
       oct(r->netmask, 1), oct(r->netmask, 2), oct(r->netmask, 3));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [OAL] %-4s Gateway     : %d.%d.%d.%d\n", r->name, oct(r->gateway, 0),
       oct(r->gateway, 1), oct(r->gateway, 2), oct(r->gateway, 3));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [OAL] %-4s MAC Address : %02X:%02X:%02X:%02X:%02X:%02X\n", r->name, r->mac[0],
       r->mac[1], r->mac[2], r->mac[3], r->mac[4], r->mac[5]);
  return 0;
}

namespace {
std::atomic<TaskDelaySleepFn> taskDelaySleep{nullptr};
}  // namespace

void taskDelaySetSleep(TaskDelaySleepFn fn) { taskDelaySleep.store(fn); }

void taskDelay(int ms) {
  if (ms < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "\nwait : taskDelay() parameter error\n");
    return;
  }
  if (TaskDelaySleepFn fn = taskDelaySleep.load()) {
    fn(ms);
    return;
  }
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  // The microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and 500000
  // us.
  tv.tv_usec = (ms % 1000) * 1000;
  // A timeout returns 0. A signal ends the wait early with -1, and the remaining time is not
  // slept.
  if (select(0, nullptr, nullptr, nullptr, &tv) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "\n===== select error at taskDelay() =====\n");
}

int OAL_queue_get(key_t key) {
  if (key < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_get() : key ERROR!\n");
    return -1;
  }
  char why[OAL_WHY_SIZE];
  int qid = oalQueueOpenExisting(key, why);
  if (qid < 0) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_get() : %s", why);
  return qid;
}

namespace {

int oalQueueCreateAs(int shared) {
  // The key is used up even when the creation fails, so the next call moves on to the following
  // one.
  key_t key = oalQueueKey++;
  if (key < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_create() : get_key() ERROR!\n");
    return -1;
  }
  char why[OAL_WHY_SIZE];
  int created = 0;
  int qid = shared ? oalQueueOpenShared(key, &created, why) : oalQueueOpen(key, &created, why);
  if (qid < 0) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_create() : %s", why);
  // A queue that already stood under the key is not recorded as made here; created is also 0 after
  // a failure.
  if (created) oalQueueMade(qid, key, shared);
  return qid;
}

}  // namespace

int OAL_queue_create() { return oalQueueCreateAs(0); }

int oalQueueCreateShared() { return oalQueueCreateAs(1); }

int OAL_queue_send(int qid, const void* data, int len) {
  if (len > OAL_QUEUE_DATA_MAX) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] OAL_queue_send() : msg length is over(%d)!!", len);
    len = OAL_QUEUE_DATA_MAX;
  }
  if (len < 0) len = 0;
  // Without IPC_NOWAIT the caller blocks while the queue is full.
  int ret = oalMsgSend(qid, 1, data, size_t(len), 0);
  if (ret != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_send() : msgsnd() ERROR!(ret=%d)\n", ret);
    fprintf(stderr, "[OAL] OAL_queue_send() : msgsnd() ERROR!\n");
    exit(1);
  }
  return 0;
}

int OAL_queue_receive(int qid, void* buf, int size, int flags) {
  if (size <= 0) return -1;
  // The message lands here first because the extra byte asked for would overrun the caller's
  // buffer.
  char data[OAL_QUEUE_DATA_MAX];
  // Ask for one byte more than the buffer takes, to tell a longer message.
  size_t want = size < OAL_QUEUE_DATA_MAX ? size_t(size) + 1 : size_t(OAL_QUEUE_DATA_MAX);
  ssize_t n = oalMsgReceive(qid, 1, data, want, flags);
  if (n < 0) {
    // The clean stop took the queue: the receiver ends, nothing failed.
    if (oalQueueRemovedAtStop(qid)) return -1;
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[OAL] OAL_queue_receive() : msgrcv() ERROR!(ret=%d)\n", int(n));
    return -1;
  }
  // With size 100, 101 bytes are requested, so n = 101 means the message was longer. The logged
  // length is that 101, not the full length, and the rest of the message is lost.
  if (n > size) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] OAL_queue_receive() : msg length is over(%d)!!", int(n));
    n = size;
  }
  memcpy(buf, data, size_t(n));
  return int(n);
}

int OAL_queue_delete(int qid) {
  oalQueueUnmade(qid);
  // Removal takes effect at once and wakes blocked senders and receivers with EIDRM.
  return msgctl(qid, IPC_RMID, nullptr);
}

void oalRtWarnedReset() { oalRtWarned = 0; }

int OAL_task_create(pthread_t* handle, const char* name, int prio, size_t stack, void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  struct sched_param sp;
  memset(&sp, 0, sizeof sp);
  sp.sched_priority = prio;
  // Without explicit scheduling the policy and priority in attr would be ignored and the creator's
  // inherited.
  if (pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) != 0 ||
      pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP][%s] pthread_attr_setschedpolicy error", name);
  if (pthread_attr_setschedparam(&attr, &sp) != 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP][%s]: pthread_attr_setschedparam error", name);
  else
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [VOIP][%s]: pthread_attr_setschedparam OK!(priority = %d)", name, prio);
  if (stack != 0 && pthread_attr_setstacksize(&attr, stack) != 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP][%s]: pthread_attr_setstacksize error", name);
  int ret = pthread_create(handle, &attr, entry, arg);
  if (ret == EPERM) {
    // No real-time scheduling for this process (an unprivileged user, or
    // RLIMIT_RTPRIO below the priority): run the thread all the same.
    if (oalRtWarned.exchange(1) == 0)
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[OAL] SCHED_FIFO not permitted, threads run with inherited scheduling");
    // Inheriting makes the refused policy and priority irrelevant, while the stack size in attr
    // still applies.
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    ret = pthread_create(handle, &attr, entry, arg);
  }
  pthread_attr_destroy(&attr);
  // A failed creation leaves the handle undefined, so it is cleared for oalTaskRuns to report no
  // thread.
  if (ret != 0) *handle = pthread_t();
  return ret;
}

// A thread that has returned by itself still counts as running until it is joined.
int oalTaskRuns(const pthread_t* handle) { return *handle != pthread_t() ? 1 : 0; }

void OAL_task_cancel(pthread_t* handle) {
  if (!oalTaskRuns(handle)) return;
  // This only requests the end and keeps the handle; OAL_task_join must follow to wait for the
  // thread and clear it.
  pthread_cancel(*handle);
}

void OAL_task_join(pthread_t* handle) {
  if (!oalTaskRuns(handle)) return;
  // Blocks until the thread has ended; the handle is cleared afterwards, so a second join returns
  // at once.
  pthread_join(*handle, nullptr);
  *handle = pthread_t();
}
