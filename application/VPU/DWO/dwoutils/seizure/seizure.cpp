// seizure FromID TargetID MsgID CallType
//
// Sends a seizure notification to the keyphone queue, or, for the call type
// "TUI", records the current time as the TUI login time of the user that owns
// a mailbox.  Exit status: 255 for a wrong argument count, 1 when the
// notification or the database statement failed, else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbutil.h"
#include "dwoutil.h"
#include "gen/GenErr.h"
#include "msgutil.h"

namespace {

// Strips one pair of surrounding double quotes, as callers that build a
// command line may leave them on an argument.
void copyArg(char* buf, size_t cap, const char* arg, int n) {
  if (arg[0] != '"') {
    dwo_strncpy(buf, arg, cap);
    return;
  }
  dwo_strncpy(buf, arg + 1, cap);
  size_t len = strlen(buf);
  if (len >= 2 && buf[len - 1] == '"') buf[len - 1] = '\0';
  DWO_LOG(1, "sz_argv%d=%s", n, buf);
}

int recordTuiLogin(const char* msgId) {
  if (msgId[0] == '\0') {
    DWO_LOG(1, "Skip MBX_SEQ is 0");
    return 0;
  }
  int sequence = atoi(msgId);
  char id[32];
  int rc = getDWOIDfromMBX_SEQ(sequence, id);
  if (rc < 0) return 1;
  // A mailbox with no user, like a number that is not looked up, runs the
  // update with the empty user id: the messaging server's other programs
  // expect the statement of every TUI run.
  std::string when = std::to_string(static_cast<unsigned>(time(nullptr)));
  const char* params[] = {when.c_str(), id};
  char sql[256], shown[256];
  if (!dwo_dbstatement("update DWO_EMAIL_INFO set TUI_LOGIN_TIME='%u', TUI_LOGIN_TIME_DB=now() where DWOID='%s'",
                       2, params, sql, sizeof sql, shown, sizeof shown))
    return 1;
  DWO_LOG(1, "szQuery=%s", shown);
  return dwo_dbexecute_p(sql, 2, params) < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without its directories the utility would read its settings from
  // nowhere and write its log nowhere: nothing it then did could be told.
  if (_get_base_dir_and_set_log_file("seizure.log", __DATE__, __TIME__) < 0) {
    fprintf(stderr, "seizure: %s\n", genErrText);
    return 1;
  }
  gnLogLevel = dwo_GetProfileInt("SEIZURE", "DEBUG", 3, "system.dat");
  DWO_LOG(1, "gnLogLevel =%d", gnLogLevel);
  const char* a[6];
  for (int i = 0; i < 6; ++i) a[i] = i + 1 < argc ? argv[i + 1] : "";
  DWO_LOG(1, "argc=%d, (1)%s, (2)%s, (3)%s, (4)%s (5)%s (6)%s", argc, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (argc != 5) exit(-1);
  static char fromId[128], targetId[128], msgId[40960], callType[128];
  copyArg(fromId, sizeof fromId, argv[1], 1);
  copyArg(targetId, sizeof targetId, argv[2], 2);
  copyArg(msgId, sizeof msgId, argv[3], 3);
  copyArg(callType, sizeof callType, argv[4], 4);
  if (strcmp(callType, "TUI") != 0) return funcSeizure(fromId, targetId, msgId, atoi(callType)) == 0 ? 0 : 1;
  return recordTuiLogin(msgId);
}
