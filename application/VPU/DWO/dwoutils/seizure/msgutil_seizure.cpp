// The seizure notification senders and the launcher of the seizure command.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dwoutil.h"
#include "msgutil.h"

namespace {

pthread_mutex_t g_seizureLock;
std::once_flag g_seizureLockOnce;

// Places the group number's text behind FromID's terminator when it fits
// in the 32-byte field; a text that does not fit is cut, and left out when
// no byte is left for it.
void placeGroup(char (&dwoId)[32], int nGP) {
  if (nGP <= 0) return;
  size_t at = strlen(dwoId) + 1;
  char group[17];
  snprintf(group, sizeof group, "%d", nGP);
  if (at + 1 >= sizeof dwoId) {
    DWO_LOG(0, "no room for nGP=%d behind dwo_id", nGP);
    return;
  }
  dwo_strncpy(dwoId + at, group, sizeof dwoId - at);
}

}  // namespace

int funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType) {
  return _funcSeizure(fromId, targetId, msgId, callType, -1);
}

int funcSeizureWithGP(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP) {
  DWO_LOG(0, "nGP=%d", nGP);
  return _funcSeizure(fromId, targetId, msgId, callType, nGP);
}

int _funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP) {
  std::call_once(g_seizureLockOnce, [] { InitializeCriticalSection(&g_seizureLock); });
  EnterCriticalSection(&g_seizureLock);
  DWO_LOG(0, "xszFromID=[%s], xszTargetID=[%s], xszMsgID=[%s], xnCallType=[%d]", fromId ? fromId : "",
          targetId ? targetId : "", msgId ? msgId : "", callType);
  SeizureNotiMsg msg;
  memset(&msg, 0, sizeof msg);
  SeizureNotiBody& body = msg._noti_msg;
  body.bounding_flag = 4;
  dwo_strncpy(body.dwo_id, fromId, sizeof body.dwo_id);
  placeGroup(body.dwo_id, nGP);
  dwo_strncpy(body.recv_number, targetId, sizeof body.recv_number);
  body.call_type = static_cast<int16_t>(callType & 0xFFFF);
  dwo_strncpy(body.base_dir, msgId, sizeof body.base_dir);
  DWO_LOG(0, "noti_msg.bounding_flag =%d", body.bounding_flag);
  msg.head.mtype = 3;
  msg.head.send_id = MAIL_FROM_DWOCORE;
  msg.head.recv_id = MAIL_FROM_DWOCORE;
  DWO_LOG(0, "call MsgSend()");
  DWO_LOG(0, "noti_msg.bounding_flag =%d", body.bounding_flag);
  int rc = MsgSend("_funcSeizure", QID_KEYPHONE, &msg, SEIZURE_NOTI_SIZE);
  LeaveCriticalSection(&g_seizureLock);
  if (rc == 0) {
    DWO_LOG(0, "MsgSend Error, rc (=0x%x))", rc);
    return -1;
  }
  return 0;
}

int runSeizure(const char* fromId, const char* targetId, const char* msgId, int callType) {
  fromId = fromId ? fromId : "";
  targetId = targetId ? targetId : "";
  msgId = msgId ? msgId : "";
  DWO_LOG(0, "xszFromID=[%s], xszTargetID=[%s], xszMsgID=[%s], xnCallType=[%d]", fromId, targetId, msgId,
          callType);
  if (gsz_bin_dir[0] == '\0' && get_base_dir() == nullptr) return -1;  // no program under the root
  char program[1100], type[16];
  snprintf(program, sizeof program, "%s/%s", gsz_bin_dir, "seizure");
  snprintf(type, sizeof type, "%d", callType);
  std::string shown = "\"" + std::string(program) + "\" \"" + fromId + "\" \"" + targetId + "\" \"" + msgId +
                      "\" " + type + " &";
  DWO_LOG(0, "call system(%.1023s)", shown.c_str());
  // The arguments reach the command as they are, never through a shell; the
  // middle child ends at once so the caller neither waits nor keeps a zombie.
  pid_t mid = fork();
  if (mid == 0) {
    if (fork() == 0) {
      char* argv[] = {program, const_cast<char*>(fromId), const_cast<char*>(targetId), const_cast<char*>(msgId),
                      type, nullptr};
      execv(program, argv);
      _exit(127);
    }
    _exit(0);
  }
  if (mid > 0) waitpid(mid, nullptr, 0);
  return 0;
}
