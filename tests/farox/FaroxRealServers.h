// Real transfer servers for the maintenance block's tests, started on
// loopback by the fixture and ended with it (each under `timeout`):
//
// - tftp: tftpd-hpa's in.tftpd, chrooted into a directory of the sandbox,
//   with busybox's tftp first in PATH behind a wrapper that records its
//   command line in /sim/stub.calls.
// - sftp: OpenSSH's sshd with host keys, a client key and a configuration
//   of its own in the sandbox; sftp users are chrooted into a served
//   directory of the sandbox (bound onto a root-owned place inside the
//   server's private mount namespace, where /run is a tmpfs of its own), so
//   the absolute paths of the orders never reach the host's files.  The
//   board's sftp scripts are the fixture's expect scripts, which log in with
//   the test's key as the test's own user and record their command line.
//
// Both need root (chroot, a private mount namespace); each start says why
// it cannot run, for the test's skip line.
#pragma once

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FaroxInProc.h"

namespace faroxtest {

// The process user's name, which the sftp orders log in as.
inline std::string loginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "root";
}

// Runs a tool to its end with its output dropped; true for status 0.
inline bool runQuietly(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool haveProgram(const char* path, std::string* why) {
  if (access(path, X_OK) == 0) return true;
  *why = std::string(path) + " missing (scripts/setup-deps.sh installs it)";
  return false;
}

// tftp from `dir` on 127.0.0.1:port, and the tftp client in `bin`.
inline bool startTftp(TestServer* server, const std::string& dir, const std::string& bin, uint16_t port,
                      std::string* why) {
  if (geteuid() != 0) {
    *why = "the tftp server needs root (it chroots into its directory)";
    return false;
  }
  if (!haveProgram("/usr/sbin/in.tftpd", why) || !haveProgram("/usr/bin/busybox", why)) return false;
  std::string client = bin + "/tftp";
  unlink(client.c_str());
  testWriteFile(client, "#!/bin/sh\n# busybox's tftp, its command line recorded\n"
                        "echo \"tftp $*\" >> \"$KVR_ROOT/sim/stub.calls\"\nexec /usr/bin/busybox tftp \"$@\"\n");
  chmod(client.c_str(), 0755);
  testMakeDirs(dir);
  if (server->start({"timeout", "120", "/usr/sbin/in.tftpd", "-L", "-a", "127.0.0.1:" + std::to_string(port),
                     "-s", "-p", "-u", loginName(), dir},
                    port, true))
    return true;
  *why = "in.tftpd did not start";
  return false;
}

// The fixture's board scripts for sftp (/GW/download_pkg_sftp.sh and
// /GW/upload_log_sftp.sh) with the board's argument lists (host port user
// password remote; host port user password directory name): sftp in batch
// mode with the key in `sshDir`, the password answered if it is asked.
inline void writeSftpScripts(const TestSandbox& sb, const std::string& sshDir) {
  std::string common =
      "#!/usr/bin/expect -f\n"
      "set timeout 30\n"
      "set root $env(KVR_ROOT)\n"
      "set rec [open \"$root/sim/stub.calls\" a]\n"
      "puts $rec \"[file tail $argv0] $argv\"\n"
      "close $rec\n"
      "lassign $argv host port user pass a b\n"
      "set batch \"" + sshDir + "/batch.[pid]\"\n"
      "set f [open $batch w]\n";
  std::string run =
      "close $f\n"
      "spawn sftp -F /dev/null -q -b $batch -i " + sshDir + "/client_key -o IdentitiesOnly=yes"
      " -o UserKnownHostsFile=" + sshDir + "/known_hosts -o GlobalKnownHostsFile=/dev/null"
      " -o StrictHostKeyChecking=accept-new -o ConnectTimeout=10 -P $port $user@$host\n"
      "expect {\n"
      "  -re \"assword:\" { send \"$pass\\r\"; exp_continue }\n"
      "  timeout { file delete $batch; exit 1 }\n"
      "  eof\n"
      "}\n"
      "file delete $batch\n"
      "lassign [wait] pid spawnid oserr status\n"
      "exit $status\n";
  std::string down = common + "puts $f \"get $a $root/tmp/[file tail $a]\"\n" + run;
  std::string up = common + "puts $f \"put $root/tmp/$b $a/$b\"\n" + run;
  for (const auto& script : {std::make_pair(std::string("/GW/download_pkg_sftp.sh"), down),
                             std::make_pair(std::string("/GW/upload_log_sftp.sh"), up)}) {
    std::string at = sb.path(script.first);
    unlink(at.c_str());
    testWriteFile(at, script.second);
    chmod(at.c_str(), 0755);
  }
}

// sshd on 127.0.0.1:port whose sftp users see `served` as "/".
inline bool startSftp(TestServer* server, const TestSandbox& sb, const std::string& served, uint16_t port,
                      std::string* why) {
  if (geteuid() != 0) {
    *why = "the sftp server needs root (private mount namespace, chroot)";
    return false;
  }
  if (!haveProgram("/usr/sbin/sshd", why) || !haveProgram("/usr/bin/expect", why) ||
      !haveProgram("/usr/bin/ssh-keygen", why) || !haveProgram("/usr/bin/sftp", why))
    return false;
  std::string dir = sb.makeDir("/srv/ssh");
  testMakeDirs(served);
  chmod(served.c_str(), 0755);  // a chroot must not be writable by others
  if (!runQuietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}) ||
      !runQuietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/client_key"})) {
    *why = "ssh-keygen failed";
    return false;
  }
  testWriteFile(dir + "/authorized_keys", testReadFile(dir + "/client_key.pub"));
  const std::string jail = "/run/kvrtest-sftp";
  // Not named sshd_config: the supervisor looks for that word in the process
  // list to tell whether the board's own ssh server runs.
  testWriteFile(dir + "/sftp_server.conf", "Port " + std::to_string(port) +
                                          "\nListenAddress 127.0.0.1\nHostKey " + dir +
                                          "/host_key\nPidFile none\nAuthorizedKeysFile " + dir +
                                          "/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                          "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                          "AllowUsers " + loginName() + "\nChrootDirectory " + jail +
                                          "\nForceCommand internal-sftp -d /\nSubsystem sftp internal-sftp\n"
                                          "LogLevel ERROR\n");
  writeSftpScripts(sb, dir);
  // The server's own /run: the privilege-separation directory it needs and
  // the root-owned place its users are chrooted to.
  auto inChild = [served, jail] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kvrtest", "/run", "tmpfs", 0, "size=1m,mode=0755") != 0 || mkdir("/run/sshd", 0755) != 0 ||
        mkdir(jail.c_str(), 0755) != 0 || mount(served.c_str(), jail.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(126);
  };
  if (server->start({"timeout", "120", "/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sftp_server.conf"}, port, false,
                    inChild))
    return true;
  *why = "sshd did not start";
  return false;
}

}  // namespace faroxtest
