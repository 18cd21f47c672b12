// The background process of a rotation job.
//
// The writer may be one of many threads, so the job process (a fork of it)
// sticks to async-signal-safe calls: everything it needs -- names, argument
// vectors, messages -- is prepared before the fork, and it only forks,
// executes, waits, stats, copies and unlinks.  Commands get argument
// vectors, never a shell, and removal is by exact name.
//
// The job is started through a short-lived middle process, so it ends up a
// child of init: the writer never has finished jobs to reap, and a program
// that reaps every child of its own (the supervisor does) never meets one.
#include "ulog/ULogJob.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gen/GenFileMode.h"
#include "ulog/ULogPriv.h"

namespace {

constexpr int COPY_CHUNK = 16384;
constexpr unsigned CLOSE_FALLBACK_LIMIT = 65536;

// One program run of the job, with the text that names it in messages.
struct Command {
  std::vector<std::string> args;
  std::vector<char*> argv;  // may hold room for more arguments, filled in the job
  std::string text;
  std::string failText;
};

struct Piece {
  std::string gzName;   // relative to dir, as it goes into the tar
  std::string gzPath;   // dir/base.K.gz
  std::string rawPath;  // dir/base.K: while it exists it is not compressed
};

// Everything the job process reads, built before the fork.
struct Plan {
  std::string dir;
  int lockFd = -1;
  Command gzip;  // no arguments: nothing to compress
  bool archive = false;
  std::vector<Piece> pieces;
  Command tar;               // its argv has room for every piece and the end
  std::vector<char> packed;  // per piece: went into the tar
  std::string tarPath;
  std::string archivePath;
  std::vector<std::string> generations;
  std::string copyFail;
  std::string text;  // the whole job, for the message of a failed start
};

std::string failText(const std::string& text) { return "Error : system cmd [" + text + "] err=command failed\n"; }

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

void addText(Plan* p, const std::string& text) { p->text += (p->text.empty() ? "" : "; ") + text; }

// args, then `room` more argument slots, then the end.
void makeCommand(Command* c, std::vector<std::string> args, const std::string& text, size_t room) {
  c->args = std::move(args);
  c->argv.clear();
  for (std::string& a : c->args) c->argv.push_back(&a[0]);
  c->argv.resize(c->args.size() + room + 1, nullptr);
  c->text = text;
  c->failText = failText(text);
}

void planArchive(const ULogJob& job, Plan* p) {
  std::string tarName = job.base + ".old.tar";
  std::vector<std::string> names;
  for (int k : job.numbers) {
    std::string name = job.base + "." + std::to_string(k);
    p->pieces.push_back(Piece{name + ".gz", job.dir + "/" + name + ".gz", job.dir + "/" + name});
    names.push_back(name + ".gz");
  }
  std::vector<std::string> args = {"nice", "-n", "19", "tar", "-cf", tarName, "--"};
  std::string tarText = "cd " + job.dir + " && " + joined(args) + " " + joined(names);
  makeCommand(&p->tar, args, tarText, p->pieces.size());
  p->packed.assign(p->pieces.size(), 0);
  p->tarPath = job.dir + "/" + tarName;
  p->archivePath = job.archivePath;
  p->generations = job.generations;
  std::string copyText = "cp " + p->tarPath + " " + p->archivePath;
  p->copyFail = failText(copyText);
  addText(p, tarText);
  addText(p, copyText);
  addText(p, "rm " + p->tarPath);
}

void buildPlan(const ULogJob& job, int lockFd, Plan* p) {
  p->dir = job.dir;
  p->lockFd = lockFd;
  if (!job.pieces.empty()) {
    // One gzip for all pieces, oldest first.  "--": a log name that begins
    // with "-" is still a name.
    std::vector<std::string> args = {"nice", "-n", "19", "gzip", "-f", "--"};
    args.insert(args.end(), job.pieces.begin(), job.pieces.end());
    std::string text = joined(args);
    makeCommand(&p->gzip, std::move(args), text, 0);
    addText(p, text);
  }
  p->archive = job.archive;
  if (job.archive) planArchive(job, p);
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

// The same file under two names: the tar would be copied onto itself
// (truncated by the copy) and then removed.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
  int out = genOpen(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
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

void closeFrom(unsigned first, unsigned last) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < CLOSE_FALLBACK_LIMIT; ++fd) close(static_cast<int>(fd));
}

// A fresh start for the job: the block's signal handlers, ignored and
// blocked signals would keep a stop of the unit from ending it, and its open
// descriptors (sockets, the kept log) are not the job's business.  Only the
// directory lock stays.
void detachFromWriter(int lockFd) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // SIGKILL and SIGSTOP refuse: no matter
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (lockFd >= 3) {
    closeFrom(3, static_cast<unsigned>(lockFd) - 1);
    closeFrom(static_cast<unsigned>(lockFd) + 1, ~0u);
  } else {
    closeFrom(3, ~0u);
  }
  // A job forked from a real-time thread (the media-gateway block's) would
  // keep its policy, and its gzip and tar would hold a CPU against every
  // normal process, whatever its nice value, for the whole compression.
  struct sched_param normal;
  memset(&normal, 0, sizeof normal);
  sched_setscheduler(0, SCHED_OTHER, &normal);
  setpriority(PRIO_PROCESS, 0, 19);
  genNarrowUmask();  // the archives it makes are the unit's files too
}

// Every archive one generation up; the oldest falls off.
void shiftArchives(const Plan& p) {
  for (size_t k = p.generations.size(); k-- > 1;) {
    unlink(p.generations[k].c_str());
    rename(p.generations[k - 1].c_str(), p.generations[k].c_str());
  }
}

void packPieces(Plan& p) {
  size_t argc = p.tar.args.size();
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    // A piece whose gzip failed stays for the next archive.
    if (!exists(p.pieces[i].gzPath) || exists(p.pieces[i].rawPath)) continue;
    p.tar.argv[argc++] = &p.pieces[i].gzName[0];
    p.packed[i] = 1;
  }
  if (argc == p.tar.args.size()) return;
  p.tar.argv[argc] = nullptr;
  // The archive stem may name the log itself: the tar is then already the
  // archive, and the one it replaces must move up first.
  bool tarIsArchive = sameFile(p.tarPath, p.archivePath);
  if (tarIsArchive) shiftArchives(p);
  // Pieces are removed only once they are safely in the archive.
  if (!runAndWait(p.tar.argv.data(), p.dir.c_str())) {
    say(p.tar.failText);
    return;
  }
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    if (p.packed[i]) unlink(p.pieces[i].gzPath.c_str());
  }
  if (tarIsArchive) return;
  shiftArchives(p);
  if (!copyFile(p.tarPath.c_str(), p.archivePath.c_str())) {
    say(p.copyFail);
    return;
  }
  unlink(p.tarPath.c_str());
}

[[noreturn]] void runPlan(Plan& p) {
  detachFromWriter(p.lockFd);
  if (!p.gzip.args.empty() && !runAndWait(p.gzip.argv.data(), nullptr)) say(p.gzip.failText);
  if (p.archive) packPieces(p);
  _exit(0);
}

// --- back in the writer ---

// The middle process exits at once, 0 when the job process was forked.
bool middleSucceeded(pid_t middle, int* err) {
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // Reaped by someone else (a program that reaps all its children): the
    // job cannot be told from here, take it as started.
    return errno == ECHILD;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *err = EAGAIN;
  return false;
}

}  // namespace

int uLogJobLockDir(const std::string& dir, bool* busy) {
  *busy = false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    *busy = (errno == EWOULDBLOCK);
    close(fd);
    return -1;
  }
  return fd;
}

int uLogJobStart(const ULogJob& job, int lockFd) {
  Plan plan;
  buildPlan(job, lockFd, &plan);
  // No signal handler of the writer may run in the new processes before the
  // job has put back the defaults.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t middle = fork();
  if (middle == 0) {
    pid_t worker = fork();
    if (worker == 0) runPlan(plan);
    _exit(worker < 0 ? 1 : 0);
  }
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (middle > 0 && middleSucceeded(middle, &err)) return 1;
  uLogTty("Error : system cmd [%s] err=%s\n", plan.text.c_str(), strerror(err));
  return 0;
}
