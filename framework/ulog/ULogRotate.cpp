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
#include <string>
#include <vector>

#include "ulog/ULog.h"
#include "ulog/ULogJob.h"
#include "ulog/ULogPriv.h"

namespace {

const char RENAME_FAIL[] = "rename(%s, %s):: err=%s\n";
constexpr size_t PIECE_DIGITS_MAX = 7;

// The pieces F.N and F.N.gz of one log.  A number counts once, compressed
// or not: F.N without F.N.gz is a piece whose gzip is still running.
struct Pieces {
  std::vector<int> numbers;
  int highest = -1;
  long long gzTotal = 0;
  int gzCount = 0;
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

void scanPieces(const std::string& dir, const std::string& base, Pieces* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* entry = readdir(d)) {
    int number = 0;
    bool gz = false;
    struct stat st;
    if (!pieceNumber(entry->d_name, base, &number, &gz)) continue;
    if (fstatat(dirfd(d), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    out->numbers.push_back(number);
    out->highest = std::max(out->highest, number);
    if (gz) {
      out->gzTotal += st.st_size;
      ++out->gzCount;
    }
  }
  closedir(d);
  std::sort(out->numbers.begin(), out->numbers.end());
  out->numbers.erase(std::unique(out->numbers.begin(), out->numbers.end()), out->numbers.end());
}

enum class Moved { YES, MISSING, FAILED };

Moved moveLog(const char* from, const char* to) {
  if (rename(from, to) == 0) return Moved::YES;
  if (errno == ENOENT) return Moved::MISSING;
  uLogTty(RENAME_FAIL, from, to, strerror(errno));
  return Moved::FAILED;
}

int startJob(const ULogJob& job) {
  if (uLogJobStart(job)) return 1;
  int err = errno;
  uLogTty("Error : system cmd [%s] err=%s\n", uLogJobText(job).c_str(), strerror(err));
  return 0;
}

// F.n, checked to fit with the ".gz" that gzip adds.
int pieceName(char* piece, const char* file, int number) {
  char gz[ULOG_NAME_SIZE];
  return uLogMakeName(gz, "uLogGen", "%s.%d.gz", file, number) &&
         uLogMakeName(piece, "uLogGen", "%s.%d", file, number);
}

int compressStep(const char* file, const std::string& dir, int next) {
  char piece[ULOG_NAME_SIZE];
  if (!pieceName(piece, file, next)) return 0;
  Moved moved = moveLog(file, piece);
  if (moved != Moved::YES) return moved == Moved::MISSING;
  ULogJob job;
  job.dir = dir;
  job.piece = piece;
  return startJob(job);
}

// A.old.tar -> A.old.2.tar -> ... -> A.old.count.tar, the last one dropped.
int shiftArchives(const char* archive, int count) {
  char from[ULOG_NAME_SIZE];
  char to[ULOG_NAME_SIZE];
  for (int k = count; k >= 2; --k) {
    if (!uLogMakeName(to, "uLogGen", "%s.old.%d.tar", archive, k)) return 0;
    int made = (k == 2) ? uLogMakeName(from, "uLogGen", "%s.old.tar", archive)
                        : uLogMakeName(from, "uLogGen", "%s.old.%d.tar", archive, k - 1);
    if (!made) return 0;
    unlink(to);
    if (!uLogRenameOrReport(from, to, RENAME_FAIL)) return 0;
  }
  return 1;
}

int archiveStep(const char* file, const std::string& dir, const std::string& base, int next, const Pieces& pieces) {
  char archive[ULOG_NAME_SIZE];
  char archiveTar[ULOG_NAME_SIZE];
  char localTar[ULOG_NAME_SIZE];
  char piece[ULOG_NAME_SIZE];
  if (!uLogResolvePath(uLogCtx.archivePath, sizeof uLogCtx.archivePath, archive, "uLogGen") ||
      !uLogMakeName(archiveTar, "uLogGen", "%s.old.tar", archive) ||
      !uLogMakeName(localTar, "uLogGen", "%s.old.tar", file) || !pieceName(piece, file, next))
    return 0;
  if (!shiftArchives(archive, uLogKeepCount(uLogCtx.oldCount))) return 0;
  Moved moved = moveLog(file, piece);
  if (moved == Moved::FAILED) return 0;
  ULogJob job;
  job.dir = dir;
  job.archive = true;
  job.base = base;
  job.numbers = pieces.numbers;
  job.archivePath = archiveTar;
  if (moved == Moved::YES) {
    job.piece = piece;
    job.numbers.push_back(next);
  }
  return startJob(job);
}

}  // namespace

int uLogRotatePieces(const char* file) {
  std::string dir;
  std::string base;
  splitPath(file, &dir, &base);
  Pieces pieces;
  scanPieces(dir, base, &pieces);
  // The next piece goes above every piece present, so a rotation never
  // lands on a piece that is still being compressed.
  int count = static_cast<int>(pieces.numbers.size());
  int next = pieces.highest + 1;
  long long average = pieces.gzCount > 0 ? pieces.gzTotal / pieces.gzCount : 0;
  if (count < ULOG_PIECE_MAX && (count + 2) * average <= uLogCtx.gzBudget) return compressStep(file, dir, next);
  return archiveStep(file, dir, base, next, pieces);
}

int uLogRotateOld(const char* file) {
  char from[ULOG_NAME_SIZE];
  char to[ULOG_NAME_SIZE];
  for (int k = uLogKeepCount(uLogCtx.oldCount); k >= 1; --k) {
    int made = 0;
    if (k == 1)
      made = uLogMakeName(to, "uLogGenNoTime", "%s.old", file) && uLogMakeName(from, "uLogGenNoTime", "%s", file);
    else if (k == 2)
      made = uLogMakeName(to, "uLogGenNoTime", "%s.old.2", file) &&
             uLogMakeName(from, "uLogGenNoTime", "%s.old", file);
    else
      made = uLogMakeName(to, "uLogGenNoTime", "%s.old.%d", file, k) &&
             uLogMakeName(from, "uLogGenNoTime", "%s.old.%d", file, k - 1);
    if (!made) return 0;
    unlink(to);
    if (!uLogRenameOrReport(from, to, RENAME_FAIL)) return 0;
  }
  return 1;
}
