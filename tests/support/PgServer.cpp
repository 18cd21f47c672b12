/*
 * Brings up a throwaway PostgreSQL server in the constructor and drives it through PostgreSQL's
 * own command-line tools. The constructor settles binaries, user, directory and port, fills the
 * data directory and then starts the server. A missing prerequisite or a failed tool leaves ok_
 * false with the reason in why_, while a failed mkdtemp or chown throws. Each tool goes through
 * run(), which reads uid_, gid_ and dir_, so these must be set before its first call.
 */
#include "support/PgServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/ChildRun.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"

namespace {

// The newest installed server's binary directory, or empty.
std::string findBinDir() {
  const char* base = "/usr/lib/postgresql";
  DIR* d = opendir(base);
  if (d == nullptr) return "";
  int best = -1;
  while (dirent* e = readdir(d)) {
    int v = atoi(e->d_name);
    std::string initdb = std::string(base) + "/" + e->d_name + "/bin/initdb";
    // Versions compare as numbers, so 16 beats 9, which a comparison of strings would reverse.
    if (v > best && access(initdb.c_str(), X_OK) == 0) best = v;
  }
  closedir(d);
  return best < 0 ? "" : std::string(base) + "/" + std::to_string(best) + "/bin";
}

}  // namespace

TestPgServer::TestPgServer() {
  bin_ = findBinDir();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server binaries under /usr/lib/postgresql";
    return;
  }
  uid_ = getuid();
  gid_ = getgid();
  // PostgreSQL refuses to run as root, so root hands the server to the postgres user.
  if (geteuid() == 0) {
    struct passwd* pw = getpwnam("postgres");
    if (pw == nullptr) {
      why_ = "running as root and no postgres user to run the server";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  char pattern[] = "/tmp/kvr-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  data_ = dir_ + "/data";
  sock_ = dir_ + "/sock";
  mkdir(sock_.c_str(), 0700);
  // mkdtemp gives the directory to the caller with mode 0700; without the chown a server under
  // another user could not enter it.
  if (chown(dir_.c_str(), uid_, gid_) != 0 || chown(sock_.c_str(), uid_, gid_) != 0)
    throw std::runtime_error("chown of the server directory failed");
  port_ = testFreePorts(1).at(0);
  if (!makeData()) {
    why_ = "initdb failed";
    return;
  }
  std::string opts = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + sock_ +
                     " -c log_statement=all -c log_connections=on -c fsync=off";
  // With -w pg_ctl returns only once the server is up, or fails after 60 seconds, so a client can
  // connect as soon as the constructor is done.
  if (run({bin_ + "/pg_ctl", "-D", data_, "-l", dir_ + "/server.log", "-o", opts, "-w", "-t", "60", "start"}) != 0) {
    why_ = "the server did not start: " + log();
    return;
  }
  running_ = ok_ = true;
}

// initdb takes seconds; one cluster made once per server user and version
// is copied for every server instead.  A template that is not the server
// user's own, or not private, is never used.
bool TestPgServer::makeData() const {
  // For /usr/lib/postgresql/16/bin this cuts "/bin" and keeps what follows the last slash, "16";
  // with uid 112 the template is /tmp/kvr-pg-template-v16-u112.
  std::string version = bin_.substr(0, bin_.rfind('/'));
  version = version.substr(version.rfind('/') + 1);
  std::string tmpl = "/tmp/kvr-pg-template-v" + version + "-u" + std::to_string(uid_);
  int lock = open((tmpl + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Held through the copy below and dropped by close, so programs running alongside wait for one
  // template instead of building several.
  if (lock >= 0) flock(lock, LOCK_EX);
  struct stat st;
  // lstat looks at the name itself, so a symbolic link fails S_ISDIR. A mode of 0700 passes, 0750
  // does not.
  bool usable = lstat(tmpl.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid_ &&
                (st.st_mode & 077) == 0 && access((tmpl + "/data/PG_VERSION").c_str(), F_OK) == 0;
  // Built only when nothing has the name; an unsuitable entry stays untouched and initdb fills
  // data_ directly.
  if (!usable && lstat(tmpl.c_str(), &st) != 0) {
    // Made aside and renamed when complete, so a half-built cluster never gets the template's
    // name.
    std::string fresh = dir_ + "/template";
    usable = run({bin_ + "/initdb", "-D", fresh + "/data", "-U", "postgres", "-A", "trust",
                  "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"}) == 0 &&
             chmod(fresh.c_str(), 0700) == 0 && chown(fresh.c_str(), uid_, gid_) == 0 &&
             rename(fresh.c_str(), tmpl.c_str()) == 0;
  }
  // -a keeps the modes, which the server checks on its data directory when it starts.
  bool ok = usable ? run({"/bin/cp", "-a", tmpl + "/data", data_}) == 0
                   : run({bin_ + "/initdb", "-D", data_, "-U", "postgres", "-A", "trust", "--auth-host=scram-sha-256",
                          "-E", "UTF8", "--locale=C", "--no-sync"}) == 0;
  if (lock >= 0) close(lock);
  return ok;
}

TestPgServer::~TestPgServer() {
  stop();
  if (!dir_.empty()) testRemoveTree(dir_);
}

// Immediate mode skips the clean shutdown, as the data is thrown away. A second call, such as the
// destructor's after a test's own, does nothing.
void TestPgServer::stop() {
  if (!running_) return;
  run({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"});
  running_ = false;
}

std::string TestPgServer::log() const { return dir_.empty() ? "" : testReadFile(dir_ + "/server.log"); }

std::string TestPgServer::sql(const std::string& text, const std::string& db) const {
  std::string out;
  // Connecting through the socket directory falls under initdb's "trust" for local connections, so
  // no password is needed; over TCP the server would ask for one.
  int rc = run({bin_ + "/psql", "-X", "-q", "-A", "-t", "-h", sock_, "-p", std::to_string(port_), "-U", "postgres",
                "-d", db, "-v", "ON_ERROR_STOP=1", "-c", text},
               &out);
  if (rc != 0) throw std::runtime_error("psql failed (" + std::to_string(rc) + "): " + out);
  return out;
}

// Runs a server tool as the server's user, output collected when asked.
int TestPgServer::run(const std::vector<std::string>& argv, std::string* out) const {
  return testRunCapture(argv, out, [this] {
    // Groups first, then gid, then uid: once the uid is given up, the process may no longer change
    // the other two.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) return false;
    return chdir(dir_.empty() ? "/" : dir_.c_str()) == 0;
  });
}
