/*
 * Answers a log backup request by packing the logs into one archive and sending it to a server.
 * procLogBackupMessage checks both servers and the path first, and a refusal is reported before
 * any program runs. Otherwise it reports the work as underway, compresses, uploads to the private
 * server and, if that fails, to the public one, then reports the final result. The archive under
 * the board's tmp directory links the two steps: GwCompress writes it, and GwUpload reads it by
 * the same name.
 */
#include "FaroxBackup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FaroxIpc.h"
#include "FaroxMain.h"
#include "FaroxRun.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

// The prefix and a ten-character suffix must fit the 128-byte path field.
constexpr size_t FAROX_BACKUP_PATH_MAX = 117;
constexpr int32_t FAROX_SFTP_PORT = 22;

// tftp, http and https uploads go by sftp to port 22 of the same host.
int32_t faroxBackupProto(const char* fn, const char* which, int32_t* proto, int32_t* port) {
  // The request's own protocol and port are overwritten here, so an http server on port 8080
  // becomes sftp on port 22 for everything that follows.
  if (*proto == FAROX_PROTO_TFTP || *proto == FAROX_PROTO_HTTP || *proto == FAROX_PROTO_HTTPS) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] UNSUPPORTED %sPROTOCOL (%d)", fn, which, *proto);
    *proto = FAROX_PROTO_SFTP;
    *port = FAROX_SFTP_PORT;
    return 1;
  }
  // These two keep the port that the request gave.
  if (*proto == FAROX_PROTO_FTP || *proto == FAROX_PROTO_SFTP) return 1;
  ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] UNKNOWN %sPROTOCOL (%d)", fn, which, *proto);
  return 0;
}

// A result that can't be delivered is only logged; the backup itself goes on. The underway state
// differs from the others just in the log text.
void faroxSendBackupResult(const char* fn, const std::string& path, int32_t err, uint8_t result) {
  if (faroxSendResultToWirl(fn, path, err, result, OAMS_rsLogBackup)) return;
  if (result == FAROX_RESULT_UNDERWAY)
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sendMsgtoExt(GWIRL, &GwBackupResponse:2) - fail", fn);
  else
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sendMsgtoExt(GWIRL, &SbBackupResponse:%d) - fail", fn, int(result));
}

// The server starts out as not usable; the caller must set that field after its checks, or
// GwUpload refuses it. Both servers share the one user and password of the request.
FaroxServer faroxBackupServer(const char* label, const char* host, int32_t port, int32_t proto,
                              const LogBackupRequest& rq) {
  return {label, proto, faroxField(host, FAROX_HOST_SIZE), port, faroxField(rq.user, FAROX_CRED_SIZE - 1),
          faroxField(rq.pass, FAROX_CRED_SIZE - 1), false};
}

// The log files, as tar names below the board's root ("tmp/x.log").
std::vector<std::string> faroxLogFiles(const std::string& tmpDir) {
  // A directory that can't be opened gives an empty list, not an error.
  std::vector<std::string> names;
  if (DIR* d = opendir(tmpDir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The length test must come before compare: for a name under four characters, size() - 4
      // would wrap round and compare would throw. The shortest name taken is like "a.log".
      if (n[0] == '.' || n.size() < 5 || n.compare(n.size() - 4, 4, ".log") != 0) continue;
      names.push_back("tmp/" + n);
    }
    closedir(d);
  }
  // readdir gives names in no fixed order; sorting makes the order inside the archive repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string faroxArchiveName(const std::string& prefix, int32_t boardType, int32_t position) {
  char suffix[32];
  switch (boardType) {
    case FAROX_BT_NPU:
      return prefix + "NPU.tar.gz";
    case FAROX_BT_GWU:
    case FAROX_BT_NPU2:
      return prefix + "GWU.tar.gz";
    case FAROX_BT_ECU:
      // ECU numbers start four positions in: position 5 with prefix "bk_" gives "bk_E01.tar.gz".
      // The S names below use the position as it is, so 5 gives "S05".
      snprintf(suffix, sizeof suffix, "E%02d.tar.gz", int(position - 4));
      return prefix + suffix;
    case FAROX_BT_PRU1:
    case FAROX_BT_PRU2:
    case FAROX_BT_VPU:
    case FAROX_BT_VPU2:
      snprintf(suffix, sizeof suffix, "S%02d.tar.gz", int(position));
      return prefix + suffix;
    default:
      return "";
  }
}

int GwCompress(const std::string& archiveName) {
  static const char FN[] = "GwCompress";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  std::string tmpDir = genBoardPathStr("/tmp");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] compress >> cmd: %s", FN,
       ("tar -czvf /tmp/" + archiveName + " /tmp/*.log").c_str());
  // The names below the board's root, as tar stores "/tmp/x.log".
  std::string top = tmpDir.substr(0, tmpDir.size() - 4);
  // Taking the four characters of "/tmp" off the end gives the directory for -C, so the path must
  // end that way; a plain "/tmp" leaves nothing and "/" is used. The archive lands in the
  // directory being packed, but its name ends in ".gz", so the ".log" filter doesn't pick it up.
  std::vector<std::string> args = {"tar", "-czvf", tmpDir + "/" + archiveName, "-C", top.empty() ? "/" : top, "--"};
  for (const std::string& n : faroxLogFiles(tmpDir)) args.push_back(n);
  int status = faroxRun(args);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] compress >> result: %d", FN, status);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] compress >> %s", FN, status == 0 ? "success" : "fail");
  // Any tar status other than 0 counts as failure, and the caller then skips the upload.
  return status == 0 ? FAROX_ERR_NONE : FAROX_ERR_INSTALL;
}

int GwUpload(const FaroxServer& s, const std::string& directory, const std::string& archiveName) {
  static const char FN[] = "GwUpload";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  // Refusing here lets the caller try private and then public without testing either first; an
  // unusable private server simply leads on to the public one.
  if (!s.usable) return FAROX_ERR_TRANSFER;
  std::string local = genBoardPathStr("/tmp") + "/" + archiveName;
  std::string remote = directory + "/" + archiveName;
  std::string hostPort = s.host + ":" + std::to_string(s.port);
  FaroxRunIo io;
  std::vector<std::string> args;
  switch (s.proto) {
    case FAROX_PROTO_FTP:
      // busybox ftpput takes the password on its command line only; the
      // line is never logged.
      args = {"ftpput", "-v", "-u", s.user, "-p", s.pass, s.host, "-P", std::to_string(s.port), remote, local};
      break;
    case FAROX_PROTO_SFTP:
      // The board's script takes the password among its arguments; the
      // environment copy serves scripts that read it from there.
      io.env.push_back("SFTP_PASSWORD=" + s.pass);
      args = {"expect", "-f", genBoardPathStr("/GW/upload_log_sftp.sh"), s.host, std::to_string(s.port), s.user,
              s.pass, directory, archiveName};
      break;
    // Requests through procLogBackupMessage don't reach this case, since faroxBackupProto has
    // already turned tftp into sftp.
    case FAROX_PROTO_TFTP:
      args = {"tftp", "-r", remote, "-l", local, "-p", hostPort};
      break;
    default:
      return FAROX_ERR_TRANSFER;
  }
  int status = faroxRun(args, &io);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upload >> popen(%s): %s", FN, "", status < 0 ? "fail" : "succ");
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upload >> result: %d", FN, status);
  if (status != 0) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upload >> fail", FN);
    return FAROX_ERR_TRANSFER;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upload >> success", FN);
  // The archive has to outlive a failed upload, because the second attempt with the public server
  // sends the same file.
  unlink(local.c_str());
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] delete log >> system(%s) ", FN, ("rm -f /tmp/" + archiveName).c_str());
  return FAROX_ERR_NONE;
}

void procLogBackupMessage(const LogBackupRequest* rqIn) {
  static const char FN[] = "procLogBackupMessage";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  // A copy is needed because the protocol checks rewrite protocol and port, and the caller's
  // message is const.
  LogBackupRequest rq = *rqIn;
  std::string path = faroxField(rq.path, FAROX_PATH_SIZE);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] Recv Msg >> Protocol: %d, Server: %s:%d\n\tFile: %s", FN, rq.priProto,
       faroxField(rq.priHost, FAROX_HOST_SIZE).c_str(), rq.priPort, path.c_str());
  // Everything is checked before anything runs.
  int32_t err = FAROX_ERR_NONE;
  // Both protocol checks must run before the servers are built, as those take over the rewritten
  // values.
  bool priKnown = faroxBackupProto(FN, "", &rq.priProto, &rq.priPort);
  bool pubKnown = faroxBackupProto(FN, "PUBLIC ", &rq.pubProto, &rq.pubPort);
  FaroxServer pri = faroxBackupServer("Private", rq.priHost, rq.priPort, rq.priProto, rq);
  FaroxServer pub = faroxBackupServer("Public", rq.pubHost, rq.pubPort, rq.pubProto, rq);
  pri.usable = priKnown && faroxServerOk(FN, pri);
  pub.usable = pubKnown && faroxServerOk(FN, pub);
  // One usable server is enough to go on.
  if (!pri.usable && !pub.usable) err = FAROX_ERR_PROTOCOL;
  // The path's last part is a prefix, not a file name: "/logs/bk_" splits into directory "/logs/"
  // and prefix "bk_", and the unit's suffix completes the name.
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? "" : faroxArchiveName(path.substr(slash + 1), faroxBoardType,
                                                                        faroxBoardPosition);
  // A bad path or missing archive name replaces a protocol error set above, so the reply carries
  // the later finding. A path of 117 characters plus "E01.tar.gz" makes 127, which leaves room for
  // the terminator in 128 bytes.
  if (!faroxPathOk(path, FAROX_BACKUP_PATH_MAX, 0)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] path refused: it needs a \"/\", at most %zu characters of [A-Za-z0-9._/-]",
         FN, FAROX_BACKUP_PATH_MAX);
    err = FAROX_ERR_PATH;
  } else if (name.empty()) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] board type %d has no archive name", FN, faroxBoardType);
    err = FAROX_ERR_INSTALL;
  }
  std::string fullPath = name.empty() ? path : directory + name;
  if (err != FAROX_ERR_NONE) {
    faroxSendBackupResult(FN, fullPath, err, FAROX_RESULT_FAIL);
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] position=%d >> LOG BACKUP FAIL (%s)", FN, faroxBoardPosition, name.c_str());
    return;
  }
  // Nothing returns between this call and the matching one with 0, so the long-running state is
  // ended after failures too. Refused requests leave before it is set.
  SendLongTimeProcToDowke(1);
  faroxSendBackupResult(FN, fullPath, FAROX_ERR_NONE, FAROX_RESULT_UNDERWAY);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwCompress(%s)", FN, name.c_str());
  err = GwCompress(name);
  if (err == FAROX_ERR_NONE) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwCompress() >> SUCCESS", FN);
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpload(%s) with Private (%d - %s:%d)", FN, name.c_str(), pri.proto,
         pri.host.c_str(), pri.port);
    err = GwUpload(pri, directory, name);
    if (err == FAROX_ERR_NONE) {
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpload() with Private >> SUCCESS", FN);
    } else {
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwUpload() with Private >> FAIL", FN);
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpload(%s) with Public (%d - %s:%d)", FN, name.c_str(), pub.proto,
           pub.host.c_str(), pub.port);
      // This overwrites the private server's error, so the final result is that of the last
      // attempt.
      err = GwUpload(pub, directory, name);
      if (err == FAROX_ERR_NONE)
        ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpload() with Public >> SUCCESS", FN);
      else
        ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwUpload() with Public >> FAIL", FN);
    }
  } else {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwCompress() >> FAIL", FN);
  }
  // err still holds the compress error if no upload was tried, so this one reply covers every
  // outcome after the underway message.
  faroxSendBackupResult(FN, fullPath, err, err == FAROX_ERR_NONE ? FAROX_RESULT_OK : FAROX_RESULT_FAIL);
  SendLongTimeProcToDowke(0);
  if (err == FAROX_ERR_NONE)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] position=%d >> LOG BACKUP SUCCESS (%s)", FN, faroxBoardPosition, name.c_str());
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] position=%d >> LOG BACKUP FAIL (%s)", FN, faroxBoardPosition, name.c_str());
}
