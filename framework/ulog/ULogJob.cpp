// The background process of a rotation job.
//
// The writer may be one of many threads, so the job process (a fork of it)
// sticks to async-signal-safe calls: everything it needs -- names, argument
// vectors, messages -- is prepared before the fork, and it only forks,
// executes, waits, stats, copies and unlinks.  Commands get argument
// vectors, never a shell, and removal is by exact name.
#include "ulog/ULogJob.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int COPY_CHUNK = 16384;
constexpr int PENDING_MAX = 64;
constexpr unsigned CLOSE_FALLBACK_LIMIT = 65536;

// Jobs started and not yet reaped; the writer's lock guards them.
pid_t pending[PENDING_MAX];
int pendingCount = 0;

struct Piece {
  std::string gzName;   // relative to dir, as it goes into the tar
  std::string gzPath;   // dir/base.K.gz
  std::string rawPath;  // dir/base.K: while it exists its gzip is still running
};

// Everything the job process reads, built before the fork.
struct Plan {
  std::string dir;
  std::vector<std::string> gzipArgs;
  std::vector<char*> gzipArgv;
  std::string gzipFail;
  bool archive = false;
  std::vector<Piece> pieces;
  std::vector<std::string> tarArgs;  // up to the piece names
  std::vector<char*> tarArgv;        // room for every piece and the end
  std::vector<char> packed;          // per piece: went into the tar
  std::string tarPath;
  std::string archivePath;
  std::string tarFail;
  std::string copyFail;
};

std::string failText(const std::string& command) {
  return "Error : system cmd [" + command + "] err=command failed\n";
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

void pointAt(std::vector<std::string>& args, std::vector<char*>* argv, size_t extra) {
  argv->clear();
  argv->reserve(args.size() + extra + 1);
  for (std::string& a : args) argv->push_back(&a[0]);
  argv->push_back(nullptr);
}

void buildPlan(const ULogJob& job, Plan* p) {
  p->dir = job.dir;
  // "--": a log name that begins with "-" is still a name.
  if (!job.piece.empty()) {
    p->gzipArgs = {"nice", "-n", "19", "gzip", "-f", "--", job.piece};
    pointAt(p->gzipArgs, &p->gzipArgv, 0);
    p->gzipFail = failText(joined(p->gzipArgs));
  }
  p->archive = job.archive;
  if (!job.archive) return;
  std::string tarName = job.base + ".old.tar";
  for (int k : job.numbers) {
    std::string name = job.base + "." + std::to_string(k);
    p->pieces.push_back(Piece{name + ".gz", job.dir + "/" + name + ".gz", job.dir + "/" + name});
  }
  p->tarArgs = {"nice", "-n", "19", "tar", "-cf", tarName, "--"};
  pointAt(p->tarArgs, &p->tarArgv, p->pieces.size());
  p->tarArgv.resize(p->tarArgs.size() + p->pieces.size() + 1, nullptr);
  p->packed.assign(p->pieces.size(), 0);
  p->tarPath = job.dir + "/" + tarName;
  p->archivePath = job.archivePath;
  p->tarFail = failText("cd " + job.dir + " && " + joined(p->tarArgs) + " " + job.base + ".N.gz ...");
  p->copyFail = failText("cp " + p->tarPath + " " + p->archivePath);
}

// --- in the job process: async-signal-safe calls only ---

void say(const std::string& message) {
  if (isatty(STDOUT_FILENO)) {
    ssize_t ignored = write(STDOUT_FILENO, message.data(), message.size());
    (void)ignored;
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool runAndWait(char* const* argv, const char* dir) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (dir != nullptr && chdir(dir) != 0) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeAll(int fd, const char* data, ssize_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, static_cast<size_t>(len));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= n;
  }
  return true;
}

bool copyFile(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = (out >= 0);
  char chunk[COPY_CHUNK];
  while (ok) {
    ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = (n == 0);
      break;
    }
    ok = writeAll(out, chunk, n);
  }
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// A fresh start for the job: the block's blocked signals, SIGCHLD setting
// and open descriptors (sockets, the kept log) are not the job's business.
void detachFromWriter() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &dfl, nullptr);
  if (close_range(3, ~0u, 0) != 0) {
    for (unsigned fd = 3; fd < CLOSE_FALLBACK_LIMIT; ++fd) close(static_cast<int>(fd));
  }
  setpriority(PRIO_PROCESS, 0, 19);
}

void packPieces(Plan& p) {
  size_t argc = p.tarArgs.size();
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    // A piece whose gzip still runs joins the next archive instead.
    if (!exists(p.pieces[i].gzPath) || exists(p.pieces[i].rawPath)) continue;
    p.tarArgv[argc++] = &p.pieces[i].gzName[0];
    p.packed[i] = 1;
  }
  if (argc == p.tarArgs.size()) return;
  p.tarArgv[argc] = nullptr;
  // Pieces are removed only once they are safely in the archive.
  if (!runAndWait(p.tarArgv.data(), p.dir.c_str())) {
    say(p.tarFail);
    return;
  }
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    if (p.packed[i]) unlink(p.pieces[i].gzPath.c_str());
  }
  if (!copyFile(p.tarPath.c_str(), p.archivePath.c_str())) {
    say(p.copyFail);
    return;
  }
  unlink(p.tarPath.c_str());
}

[[noreturn]] void runPlan(Plan& p) {
  detachFromWriter();
  int dirFd = open(p.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  if (!p.gzipArgv.empty() && !runAndWait(p.gzipArgv.data(), nullptr)) say(p.gzipFail);
  if (p.archive) packPieces(p);
  _exit(0);
}

}  // namespace

void uLogJobReap() {
  for (int i = 0; i < pendingCount;) {
    pid_t done = waitpid(pending[i], nullptr, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    // Ended, or already reaped by someone else (ECHILD): forget it.
    pending[i] = pending[--pendingCount];
  }
}

int uLogJobStart(const ULogJob& job) {
  uLogJobReap();
  Plan plan;
  buildPlan(job, &plan);
  pid_t worker = fork();
  if (worker < 0) return 0;
  if (worker == 0) runPlan(plan);
  if (pendingCount < PENDING_MAX) pending[pendingCount++] = worker;
  return 1;
}

std::string uLogJobText(const ULogJob& job) {
  std::string text = "nice -n 19 gzip -f " + job.piece;
  if (job.archive)
    text += "; cd " + job.dir + " && nice -n 19 tar -cf " + job.base + ".old.tar " + job.base + ".*.gz; rm " +
            job.base + ".*.gz; cp " + job.dir + "/" + job.base + ".old.tar " + job.archivePath + "; rm " + job.dir +
            "/" + job.base + ".old.tar";
  return text;
}
