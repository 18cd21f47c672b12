// Queue table, send and receive wrappers and the sync queue.
#include "msgutil.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dwoutil.h"

namespace {

// Threads may look the ids up and create the queues at once: the id of a
// row is read and written whole.
struct QueueRow {
  int number;
  const char* name;
  std::atomic<int> id;
};

// An id of -1 marks a queue not looked up yet; get_sig_qid fills it on first use.
QueueRow g_queues[] = {
    {6, "QID_PELVA", -1},         {13, "QID_RTPD", -1},       {26, "QID_DWOLB", -1},
    {512, "QID_KEYPHONE", -1},    {513, "QID_SIP", -1},       {514, "QID_RTP", -1},
    {515, "QID_DWO", -1},         {516, "QID_FAX", -1},       {518, "QID_MWI", -1},
    {519, "QID_VOX", -1},         {1003, "VMSQUE", -1},       {1005, "PAQUE", -1},
    {2001, "QID_DWO_SYNC", -1},   {37136, "INT_QUE_KEY", -1}, {37138, "INT_WUP_KEY", -1},
    {38145, "QID_QEVITX", -1},    {38146, "QID_QEVRX", -1},
};

// The queues the library creates, in creation order.
const int kCreated[] = {514, 512, 515, 1003, 1005, 6, 26, 13, 518, 519, 2001, 38145, 38146};

// The messaging-server programs that read and write these queues may run
// under other users: the queues are made readable and writable by all.
const int kQueueMode = 0666;

// Returns null for a number without a row, which callers have to check unless the number comes
// from kCreated.
QueueRow* findQueue(int number) {
  for (QueueRow& q : g_queues)
    if (q.number == number) return &q;
  return nullptr;
}

pthread_mutexattr_t g_mutexAttr;

}  // namespace

// out must hold at least 13 bytes, for "QID_DWO_SYNC" and its terminator. An unknown number gives
// an empty text.
char* get_nameofQID(int number, char* out) {
  const QueueRow* q = findQueue(number);
  strcpy(out, q != nullptr ? q->name : "");
  return out;
}

int MsgQCreate(int number) {
  DWO_LOG(4, "id=%d", number);
  // Without IPC_EXCL an existing queue's id is returned, so calling this again for the same number
  // is a plain lookup.
  int id = msgget(number, IPC_CREAT | kQueueMode);
  if (id < 0)
    DWO_LOG(8, "Msg queue(=%d,0x%x) create fail ", number, number);
  else
    DWO_LOG(4, "Msg queue(=%d,0x%x) create sucess -> msgQid=%d ", number, number, id);
  return id;
}

int create_all_msgque() {
  DWO_LOG(4, "Start");
  int id = -1;
  for (int number : kCreated) {
    id = MsgQCreate(number);
    // The row is used without a null check, so each number in kCreated must also stand in
    // g_queues.
    findQueue(number)->id = id;
  }
  // This is the id of the last entry, 38146, alone; a failure of an earlier queue shows only in
  // its row and the log.
  return id;
}

int get_sig_qid(int number) {
  QueueRow* q = findQueue(number);
  if (q == nullptr) return -1;
  // The first use of one queue sets up the whole kCreated list. A row that is not in that list,
  // such as 513, keeps -1, so its lookup returns -1.
  if (q->id < 0) create_all_msgque();
  return q->id;
}

void forget_all_msgque() {
  for (QueueRow& q : g_queues) q.id = -1;
}

namespace {

// size counts the bytes behind the type word, as msgsnd does. Returns 1 when queued and 0 on
// failure, the reverse of msgsnd's own zero for success.
int sendMessage(int number, void* message, int size, bool dump) {
  int id = get_sig_qid(number);
  if (id < 0 || message == nullptr || size < 0) return 0;
  long* type = static_cast<long*>(message);
  // msgsnd accepts only a type above 0. The change is made in the caller's own buffer, so the
  // caller sees the 1 afterwards.
  if (*type == 0) {
    DWO_LOG(0, " mType=0 is invalid, 0 -> 1 ");
    *type = 1;
  }
  // A large size is only logged here; the send is still tried.
  if (size > 8192) DWO_LOG(0, "xnSize = %d", size);
  if (dump) {
    char name[32], title[96];
    snprintf(title, sizeof title, "MsgSend() to qID:%d (%s) ", number, get_nameofQID(number, name));
    // The dump starts at the type word, so its length is added to size.
    buff_dump(message, size + static_cast<int>(sizeof(long)), title);
  }
  // IPC_NOWAIT makes a full queue fail at once instead of holding up the sender.
  if (msgsnd(id, message, static_cast<size_t>(size), IPC_NOWAIT) != 0) {
    DWO_LOG(0, "msgsnd() nRet=%d", -1);
    return 0;
  }
  return 1;
}

}  // namespace

int MsgSend(const char* caller, int number, void* message, int size) {
  (void)caller;
  return sendMessage(number, message, size, true);
}

int MsgSendNoDump(const char* caller, int number, void* message, int size) {
  (void)caller;
  return sendMessage(number, message, size, false);
}

int MsgRecv(const char* caller, int number, void* buffer, unsigned size, int type, int flags) {
  int id = get_sig_qid(number);
  if (id < 0 || buffer == nullptr) return 0;
  // Clears the type word and up to four content bytes, so after a failed receive the type read
  // below is 0 and not what the buffer held before. Later bytes keep their old content.
  memset(buffer, 0, sizeof(long) + (size < 4 ? size : 4));
  // A type above 0 takes the first message of that type, and 0 takes the first of any type.
  // Without IPC_NOWAIT in flags the call blocks until one arrives.
  ssize_t got = msgrcv(id, buffer, size, type, flags);
  long mtype = *static_cast<long*>(buffer);
  if (got > 0 && number != QID_DWO_SYNC && mtype != 8 && mtype != 9) {
    char name[32], title[96];
    snprintf(title, sizeof title, "MsgRecv() from qID:%d (%s) ", number, get_nameofQID(number, name));
    buff_dump(buffer, static_cast<int>(got) + static_cast<int>(sizeof(long)), title);
  }
  if (flags & IPC_NOWAIT) usleep(1);
  (void)caller;
  return static_cast<int>(got);
}

int sendSyncMesgQue(int type, const char* text) {
  // Each call builds its message in its own buffer: senders on several
  // threads never share one.
  stMesg msg;
  memset(&msg, 0, sizeof msg);
  if (text == nullptr) text = "";
  size_t len = strlen(text);
  // The prefix is 13 characters long and is compared without regard to case.
  bool tagged = (type == 8 || type == 9) && strncasecmp(text, "/kvr_data/dwo", 13) == 0;
  // The tag takes one byte of the content, which leaves 4095 for the text.
  size_t room = tagged ? SYNC_MESG_SIZE - 1 : SYNC_MESG_SIZE;
  if (len > room) {
    DWO_LOG(0, "sync message of %zu bytes cut to %zu", len, room);
    len = room;
  }
  // Tagged messages travel as type 8 with the requested type as a leading digit. Type 9 with
  // "/kvr_data/dwo/a" (15 characters) is sent as type 8, content "9/kvr_data/dwo/a", size 16.
  msg.mtype = tagged ? 8 : type;
  if (tagged) msg.mtext[0] = static_cast<char>('0' + type);
  memcpy(msg.mtext + (tagged ? 1 : 0), text, len);
  return MsgSend("sendSyncMesgQue", QID_DWO_SYNC, &msg, static_cast<int>(len + (tagged ? 1 : 0)));
}

int recvSyncMesgQue(int type, char* out, int cap) {
  stMesg msg;
  // Type 8 blocks until a message arrives; other types only poll and get a negative result when
  // none is waiting.
  int flags = type == 8 ? 0 : IPC_NOWAIT;
  int got = MsgRecv("recvSyncMesgQue", QID_DWO_SYNC, &msg, SYNC_MESG_SIZE, type, flags);
  if (out != nullptr && cap > 0) out[0] = '\0';
  if (got < 0) return got;
  DWO_LOGN(0, 3, "msgrcv() -> nRet[=%d]>=0, Mesg1.mtype=%ld", got, msg.mtype);
  int n = got < cap ? got : cap;
  if (out != nullptr && n > 0) memcpy(out, msg.mtext, static_cast<size_t>(n));
  return n;
}

namespace {

// Kept per thread, so waits running at the same time do not disturb each other's count.
thread_local int t_waitTries = 0;

}  // namespace

int waitSyncMsgTries() { return t_waitTries; }

int _waitSyncMsg(int type, int waitMilliseconds, char* out) {
  DWO_LOGN(0, 1, "xnWaitMilli=%d, call recvSyncMesgQue(%d)", waitMilliseconds, type);
  // The limit is cut to whole seconds: 2500 ms gives 2, and anything below 1000 ms gives 0, which
  // means a single try. For type 8 the receive itself blocks, so the limit is looked at only after
  // a receive has failed.
  time_t limit = waitMilliseconds / 1000, start = time(nullptr);
  char text[SYNC_WAIT_TEXT];
  int rc;
  t_waitTries = 0;
  for (;;) {
    ++t_waitTries;
    // One byte is held back for the terminator written at text[rc].
    rc = recvSyncMesgQue(type, text, SYNC_WAIT_TEXT - 1);
    if (rc >= 0) {
      text[rc] = '\0';
      if (out != nullptr) memcpy(out, text, static_cast<size_t>(rc) + 1);
      DWO_LOGN(0, 1, "time(0)-nStart=%d, recvSyncMesgQue(%d) -> nRet=%d, szRet=[%s]",
               static_cast<int>(time(nullptr) - start), type, rc, text);
      return rc;
    }
    // Checked after the receive, so at least one try is made even with a limit of 0.
    if (time(nullptr) - start >= limit) break;
    usleep(100 * 1000);
  }
  DWO_LOGN(0, 1, "xnWaitMilli=%d, recvSyncMesgQue(%d) -> nRet=%d", waitMilliseconds, type, rc);
  return rc;
}

int waitSyncMsgWithRet(int type, int waitMilliseconds, char* out) { return _waitSyncMsg(type, waitMilliseconds, out); }

int waitSyncMsg(int type, int waitMilliseconds) { return _waitSyncMsg(type, waitMilliseconds, nullptr); }

void InitializeCriticalSection(pthread_mutex_t* m) {
  pthread_mutexattr_init(&g_mutexAttr);
  // A recursive mutex lets the thread that holds it enter again; it is released after as many
  // leaves as enters.
  pthread_mutexattr_settype(&g_mutexAttr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &g_mutexAttr);
}

void EnterCriticalSection(pthread_mutex_t* m) { pthread_mutex_lock(m); }

void LeaveCriticalSection(pthread_mutex_t* m) { pthread_mutex_unlock(m); }
