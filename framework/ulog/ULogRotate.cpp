// Rotation of the log file: uLogGen's compressed pieces and tar archives,
// uLogGenNoTime's numbered old files.  Called with the writer's lock held
// and the log file closed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ulog/ULog.h"
#include "ulog/ULogJob.h"
#include "ulog/ULogPriv.h"

namespace {

constexpr size_t PIECE_DIGITS_MAX = 7;

// The highest piece number PIECE_DIGITS_MAX digits write.
constexpr int pieceNumberMax() {
  int n = 1;
  for (size_t i = 0; i < PIECE_DIGITS_MAX; ++i) n *= 10;
  return n - 1;
}

// The pieces F.N and F.N.gz of one log.
struct Pieces {
  std::vector<int> numbers;           // every piece, compressed or not, ascending
  std::vector<int> raw;               // F.N present: not (completely) compressed, ascending
  std::map<int, long long> rawSizes;  // F.N present, by N
  std::map<int, long long> gzSizes;  // F.N.gz present, by N
  int highest = -1;
};

void splitPath(const char* file, std::string* dir, std::string* base) {
  const char* slash = strrchr(file, '/');
  if (slash == nullptr) {
    *dir = ".";
    *base = file;
    return;
  }
  *dir = (slash == file) ? std::string("/") : std::string(file, static_cast<size_t>(slash - file));
  *base = slash + 1;
}

// "base.N" or "base.N.gz", N decimal without leading zeros.
bool pieceNumber(const char* name, const std::string& base, int* number, bool* gz) {
  if (strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
  const char* digits = name + base.size() + 1;
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  size_t len = static_cast<size_t>(end - digits);
  if (len == 0 || len > PIECE_DIGITS_MAX || (len > 1 && digits[0] == '0')) return false;
  if (*end == '\0')
    *gz = false;
  else if (strcmp(end, ".gz") == 0)
    *gz = true;
  else
    return false;
  *number = atoi(digits);
  return true;
}

// False when the directory cannot be read (no descriptor left, say): no
// piece number can then be chosen safely.
bool scanPieces(const std::string& dir, const std::string& base, Pieces* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    uLogTty("[uLogGen] opendir(%s) fail: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  while (struct dirent* entry = readdir(d)) {
    int number = 0;
    bool gz = false;
    struct stat st;
    if (!pieceNumber(entry->d_name, base, &number, &gz)) continue;
    if (fstatat(dirfd(d), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    out->numbers.push_back(number);
    out->highest = std::max(out->highest, number);
    if (gz)
      out->gzSizes[number] = st.st_size;
    else {
      out->raw.push_back(number);
      out->rawSizes[number] = st.st_size;
    }
  }
  closedir(d);
  std::sort(out->numbers.begin(), out->numbers.end());
  out->numbers.erase(std::unique(out->numbers.begin(), out->numbers.end()), out->numbers.end());
  std::sort(out->raw.begin(), out->raw.end());
  return true;
}

// F.n.gz, the name gzip gives piece n.
int compressedName(char* gz, const char* file, int number) {
  return uLogMakeName(gz, "uLogGen", "%s.%d.gz", file, number);
}

// The first number from `from` on whose compressed name is free.  The scan
// can miss a piece that a running job is compressing: gzip makes F.N.gz and
// then removes F.N while the directory is read, and a listing need not show
// entries made or removed meanwhile.  Landing on that number would have the
// next job's gzip -f overwrite F.N.gz.  Looking at F.N.gz after the scan is
// enough: a plain piece the scan missed was removed during it, after its
// compressed form was made.  -1 when no number is left.
int firstFreePiece(const char* file, int from) {
  for (int n = from; n <= pieceNumberMax(); ++n) {
    char gz[ULOG_NAME_SIZE];
    if (!compressedName(gz, file, n)) return -1;
    struct stat st;
    if (lstat(gz, &st) != 0) return n;
  }
  uLogTty("[uLogGen] no piece number left for %s\n", file);
  return -1;
}

// Every compressed piece present, whatever its number: their count (at most
// the piece limit) and their total size.  Pieces are numbered above the
// highest one present, so after an archive job has packed F.0.gz and up the
// next pieces start higher; counting only from F.0.gz would then never see
// them and they would pile up without ever being archived.
int countCompressed(const Pieces& pieces, long long* total) {
  *total = 0;
  int n = 0;
  for (auto piece = pieces.gzSizes.begin(); n < ULOG_PIECE_MAX && piece != pieces.gzSizes.end(); ++piece, ++n)
    *total += piece->second;
  return n;
}

enum class Moved { YES, MISSING, FAILED };

Moved moveLog(const char* from, const char* to) {
  if (rename(from, to) == 0) return Moved::YES;
  if (errno == ENOENT) return Moved::MISSING;
  uLogTty(ULOG_RENAME_FAIL, from, to, strerror(errno));
  return Moved::FAILED;
}

// F.n, checked to fit with the ".gz" that gzip adds.
int pieceName(char* piece, const char* file, int number) {
  char gz[ULOG_NAME_SIZE];
  return compressedName(gz, file, number) && uLogMakeName(piece, "uLogGen", "%s.%d", file, number);
}

// The job's pieces to compress: those left uncompressed while an earlier
// job ran (or by one that was stopped), oldest first, then the new one.
int addRawPieces(ULogJob* job, const char* file, const Pieces& pieces) {
  char name[ULOG_NAME_SIZE];
  for (int k : pieces.raw) {
    if (!pieceName(name, file, k)) return 0;
    job->pieces.push_back(name);
  }
  return 1;
}

int compressStep(const char* file, const char* piece, const std::string& dir, const Pieces& pieces, int lockFd) {
  Moved moved = moveLog(file, piece);
  if (moved == Moved::FAILED) return 0;
  ULogJob job;
  job.dir = dir;
  if (!addRawPieces(&job, file, pieces)) return 0;
  if (moved == Moved::YES) job.pieces.push_back(piece);
  if (job.pieces.empty()) return 1;
  return uLogJobStart(job, lockFd);
}

// Archive k of the stem A: A.old.tar, then A.old.2.tar, A.old.3.tar, ...
int archiveName(char* buf, const char* archive, int k) {
  return (k == 1) ? uLogMakeName(buf, "uLogGen", "%s.old.tar", archive)
                  : uLogMakeName(buf, "uLogGen", "%s.old.%d.tar", archive, k);
}

int archiveStep(const char* file, const char* piece, const std::string& dir, const std::string& base, int next,
                const Pieces& pieces, int lockFd) {
  char archive[ULOG_NAME_SIZE];
  char archiveTar[ULOG_NAME_SIZE];
  if (!uLogResolvePath(uLogCtx.archivePath, sizeof uLogCtx.archivePath, archive, "uLogGen") ||
      !archiveName(archiveTar, archive, 1))
    return 0;
  std::vector<std::string> generations;
  for (int k = 1; k <= uLogKeepCount(uLogCtx.oldCount); ++k) {
    char name[ULOG_NAME_SIZE];
    if (!archiveName(name, archive, k)) return 0;
    generations.push_back(name);
  }
  Moved moved = moveLog(file, piece);
  if (moved == Moved::FAILED) return 0;
  ULogJob job;
  job.dir = dir;
  if (!addRawPieces(&job, file, pieces)) return 0;
  job.archive = true;
  job.base = base;
  job.numbers = pieces.numbers;
  job.archivePath = archiveTar;
  job.generations = std::move(generations);
  if (moved == Moved::YES) {
    job.pieces.push_back(piece);
    job.numbers.push_back(next);
  }
  return uLogJobStart(job, lockFd);
}

// The lock of the log directory, held while the rotation decides and then
// handed to the job it starts.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) : fd_(uLogJobLockDir(dir, &busy_)) {}
  ~DirLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  int fd() const { return fd_; }
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
  int fd_;
};

// While a job runs the full log is only moved aside, and the pieces that
// wait for the next job are not compressed.  The next log grows to logSize
// beside them, so the waiting pieces (the log being moved aside among them)
// and the compressed pieces together keep to the rest of the budget,
// gzBudget: the oldest waiting pieces go first, the log being moved aside
// last.  The directory then never holds more than the budget (logSize +
// gzBudget) and one line, however long the job runs.  0 when the log being
// moved aside must go too.
int dropWaitingPieces(const char* file, Pieces* pieces, int* keepLog) {
  struct stat st;
  long long logBytes = stat(file, &st) == 0 ? st.st_size : 0;
  long long held = logBytes;
  for (const auto& raw : pieces->rawSizes) held += raw.second;
  for (const auto& gz : pieces->gzSizes) held += gz.second;
  const long long room = (long long)(uLogCtx.gzBudget > 0 ? uLogCtx.gzBudget : 0);
  size_t dropped = 0;
  while (held > room && dropped < pieces->raw.size()) {
    int k = pieces->raw[dropped++];
    char name[ULOG_NAME_SIZE];
    if (!pieceName(name, file, k)) return 0;
    if (unlink(name) != 0 && errno != ENOENT) {
      uLogTty("[uLogGen] unlink(%s)::err=%s\n", name, strerror(errno));
      continue;
    }
    uLogTty("[uLogGen] %s dropped uncompressed: the log directory is over its budget while a job runs\n", name);
    held -= pieces->rawSizes[k];
    pieces->rawSizes.erase(k);
  }
  pieces->raw.erase(pieces->raw.begin(), pieces->raw.begin() + long(dropped));
  *keepLog = held <= room;
  return 1;
}

// The rotation while a job holds the directory: the full log goes aside for
// the next job, or, when the budget has no room for it, goes.
int setAsideForNextJob(const char* file, const char* piece, Pieces* pieces) {
  int keepLog = 1;
  if (!dropWaitingPieces(file, pieces, &keepLog)) return 0;
  if (keepLog) return moveLog(file, piece) != Moved::FAILED;
  if (unlink(file) != 0 && errno != ENOENT) {
    uLogTty("[uLogGen] unlink(%s)::err=%s\n", file, strerror(errno));
    return 0;
  }
  uLogTty("[uLogGen] %s dropped uncompressed: the log directory is over its budget while a job runs\n", file);
  return 1;
}

// F.old, F.old.2, F.old.3, ... of uLogGenNoTime, k = 0 being F itself.
int oldName(char* buf, const char* file, int k) {
  if (k == 0) return uLogMakeName(buf, "uLogGenNoTime", "%s", file);
  if (k == 1) return uLogMakeName(buf, "uLogGenNoTime", "%s.old", file);
  return uLogMakeName(buf, "uLogGenNoTime", "%s.old.%d", file, k);
}

}  // namespace

int uLogRotatePieces(const char* file) {
  std::string dir;
  std::string base;
  splitPath(file, &dir, &base);
  DirLock lock(dir);
  Pieces pieces;
  if (!scanPieces(dir, base, &pieces)) return 0;
  // The next piece goes above every piece present, so a rotation never
  // lands on a piece that is still being compressed.
  int next = firstFreePiece(file, pieces.highest + 1);
  if (next < 0) return 0;
  char piece[ULOG_NAME_SIZE];
  if (!pieceName(piece, file, next)) return 0;
  // While a job of this directory runs, the log is only moved aside; the
  // next job compresses it.
  if (lock.busy()) return setAsideForNextJob(file, piece, &pieces);
  long long total = 0;
  int count = countCompressed(pieces, &total);
  long long average = count > 0 ? total / count : 0;
  // The pieces left uncompressed become compressed pieces with this job:
  // they count with them.
  int pending = count + int(pieces.raw.size());
  if (pending < ULOG_PIECE_MAX && (pending + 2) * average <= uLogCtx.gzBudget)
    return compressStep(file, piece, dir, pieces, lock.fd());
  return archiveStep(file, piece, dir, base, next, pieces, lock.fd());
}

int uLogRotateOld(const char* file) { return uLogShiftUp(file, 0, uLogKeepCount(uLogCtx.oldCount), oldName); }
