// Base directories and the log writer of the messaging-server utilities.
#include "dwoutil.h"

#include <semaphore.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"

// Builds the messaging server's directory names from two board roots, creates the directories and
// writes log lines to numbered slots, each with its own file. get_base_dir must run before
// set_log_file, because the slot files are named inside gsz_log_dir. log_printf then takes the
// slot's semaphore, readies its file, formats the line in the slot's own buffer and writes it to
// the file and, if enabled, to stdout. Until set_log_file has named a slot, its lines can reach
// only the console.
char gsz_home_dir[1024];
char gsz_config_dir[1024];
char gsz_log_dir[1024];
char gsz_dwo_dir[1024];
char gsz_bin_dir[1024];
char gsz_def_dir[1024];
char gsz_user_dir[1024];
char gsz_tmp_dir[1024];
char gsz_voice_dir[1024];
char gsz_email_dir[1024];
char gsz_greet_dir[1024];
char gsz_name_dir[1024];
char gsz_ann_dir[1024];
char gsz_fax_dir[1024];
char gsz_dta_dir[1024];

// Highest level that is written: log_printf drops a line with a greater one, so at 1 the level 3
// dumps of buff_dump stay silent.
int gnLogLevel = 1;
long gn_log_file_size = 10000000;
int gn_log_print_console = 1;
int gn_log_thread = 1;
int gn_log_dot_wait = 0;

namespace {

// Directories shared with the messaging-server programs, which may run
// under other users: 0777 as the process's umask narrows it.  The
// configuration directory belongs to the unit's configuration and is never
// created here.
const mode_t kDirMode = 0777;
const size_t kDirSize = sizeof gsz_home_dir;

// "<parent>/<last>" into out (kDirSize bytes).  A name that does not fit
// is refused whole (reason in genErrText): cut, it would name another
// directory, and an empty parent would put it at the machine's root.
bool joinDir(char* out, const char* parent, const char* last) {
  out[0] = '\0';
  if (parent[0] == '\0') {
    genErrSet("no directory to hold %.200s", last);
    return false;
  }
  int n = snprintf(out, kDirSize, "%s/%s", parent, last);
  if (n >= 0 && static_cast<size_t>(n) < kDirSize) return true;
  genErrSet("%.200s under (%.200s...) does not fit %zu bytes", last, parent, kDirSize - 1);
  out[0] = '\0';
  return false;
}

// nameBaseDirs empties these on failure. A new base directory needs an entry here, in joins and,
// if it is to be created, in the order list of get_base_dir.
char* const kBaseDirs[] = {gsz_home_dir,  gsz_config_dir, gsz_log_dir,  gsz_dwo_dir,   gsz_bin_dir,
                           gsz_def_dir,   gsz_user_dir,   gsz_tmp_dir,  gsz_voice_dir, gsz_email_dir,
                           gsz_greet_dir, gsz_name_dir,   gsz_ann_dir,  gsz_fax_dir,   gsz_dta_dir};

// Names every base directory under the sandbox root; false, with every one
// left empty, when one of them does not fit.
bool nameBaseDirs() {
  char gw[kDirSize], config[kDirSize];
  struct Join {
    char* out;
    const char* parent;
    const char* last;
  };
  // In order: every parent is named before its directories.
  const Join joins[] = {
      {config, gw, "config"},
      {gsz_config_dir, config, "dwo"},
      {gsz_log_dir, gw, "log"},
      {gsz_dwo_dir, gsz_home_dir, "dwo"},
      {gsz_bin_dir, gsz_dwo_dir, "bin"},
      {gsz_def_dir, gsz_dwo_dir, "defdata"},
      {gsz_user_dir, gsz_dwo_dir, "userdata"},
      {gsz_tmp_dir, gsz_dwo_dir, "tmp"},
      {gsz_voice_dir, gsz_user_dir, "voicemail"},
      {gsz_email_dir, gsz_user_dir, "email"},
      {gsz_greet_dir, gsz_user_dir, "greet"},
      {gsz_name_dir, gsz_user_dir, "name"},
      {gsz_ann_dir, gsz_user_dir, "ann"},
      {gsz_fax_dir, gsz_user_dir, "fax"},
      {gsz_dta_dir, gsz_user_dir, "dta"},
  };
  // The two roots come first, since the joins build on them. With home at /kvr_data, gsz_dwo_dir
  // becomes /kvr_data/dwo, gsz_user_dir /kvr_data/dwo/userdata and gsz_voice_dir
  // /kvr_data/dwo/userdata/voicemail.
  bool named = genBoardPath("/kvr_data", gsz_home_dir, kDirSize) != nullptr &&
               genBoardPath("/GW", gw, sizeof gw) != nullptr;
  for (size_t i = 0; named && i < sizeof joins / sizeof joins[0]; ++i)
    named = joinDir(joins[i].out, joins[i].parent, joins[i].last);
  if (!named)
    for (char* dir : kBaseDirs) dir[0] = '\0';
  return named;
}

// State of one log file. The fields fp, line and dots are used only while sem is held, which is
// why formatting happens under the semaphore too; semReady is guarded by g_semInit instead.
struct LogSlot {
  char name[1024];
  FILE* fp;
  sem_t sem;
  bool semReady;
  char line[DWO_LOG_LINE];
  int dots;
};

LogSlot g_slots[DWO_LOG_SLOTS];
std::mutex g_semInit;

// Creates the semaphore on first use, under g_semInit so that two threads cannot both initialise
// it, then waits for the slot, again after a signal. Every return path of the caller needs one
// giveSlot, and a log call to the same slot while it is held would wait forever.
void takeSlot(LogSlot& s) {
  {
    std::lock_guard<std::mutex> lock(g_semInit);
    if (!s.semReady) {
      sem_init(&s.sem, 0, 1);
      s.semReady = true;
    }
  }
  while (sem_wait(&s.sem) != 0) {
  }
}

void giveSlot(LogSlot& s) { sem_post(&s.sem); }

// Opens the slot's file, re-opens one that was emptied or removed behind
// our back, and moves a file past the size limit to its single ".bak".
int prepareFile(LogSlot& s) {
  if (s.fp == nullptr && (s.fp = fopen(s.name, "ae")) == nullptr) return -1;
  struct stat st;
  if (fstat(fileno(s.fp), &st) != 0) return -1;
  // A link count of 0 means the open file has no name left, so further lines would go where no
  // reader finds them. A newly created log is empty as well and is simply opened twice.
  if (st.st_size == 0 || st.st_nlink == 0) {  // emptied or removed behind our back
    fclose(s.fp);
    if ((s.fp = fopen(s.name, "ae")) == nullptr) return -1;
  } else if (st.st_size > gn_log_file_size) {
    fclose(s.fp);
    s.fp = nullptr;
    std::string bak = std::string(s.name) + ".bak";
    unlink(bak.c_str());
    rename(s.name, bak.c_str());
    // Finds nothing after a successful rename; after a failed one it removes the old log, so the
    // new one starts as a separate file.
    unlink(s.name);
    if ((s.fp = fopen(s.name, "we")) == nullptr) return -1;
  }
  return 0;
}

void emit(LogSlot& s, const char* text, size_t n) {
  if (s.name[0] != '\0' && s.fp != nullptr) {
    fwrite(text, 1, n, s.fp);
    fflush(s.fp);
  }
  if (gn_log_print_console && n > 0) {
    fwrite(text, 1, n, stdout);
    fflush(nullptr);
  }
}

// Writes a progress mark without prefix, in groups of ten. The first mark starts a new line, marks
// 2 to 10 follow directly, and mark 11 gets a blank and leaves the count at 1, so the next blank
// comes before mark 21.
void writeDots(LogSlot& s, const char* mark) {
  const char* lead = s.dots == 0 ? "\n" : (s.dots >= 10 ? " " : "");
  if (s.dots >= 10) s.dots = 0;
  int n = snprintf(s.line, sizeof s.line, "%s%s", lead, mark);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof s.line) n = sizeof s.line - 1;
  s.dots++;
  emit(s, s.line, static_cast<size_t>(n));
}

int formatPrefix(char* buf, size_t cap, int level, const char* file, const char* function, int line) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  const char* base = file != nullptr ? strrchr(file, '/') : nullptr;
  base = base != nullptr ? base + 1 : (file != nullptr ? file : "");
  int id = gn_log_thread ? dwo_gettid() : static_cast<int>(getpid());
  int n = snprintf(buf, cap, "[%d] %02d.%02d.%02d %02d:%02d:%02d.%03d %d(%s:%d)[%s] ", id,
                   tm.tm_year - 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(tv.tv_usec / 1000), level, base, line,
                   function != nullptr ? function : "");
  if (n < 0) return 0;
  // snprintf returns the length it wanted, not what it stored; passing that on after a cut would
  // place the message beyond the buffer.
  return static_cast<size_t>(n) >= cap ? static_cast<int>(cap - 1) : n;
}

size_t formatLine(LogSlot& s, int level, const char* file, const char* function, int line,
                  const char* format, va_list ap) {
  int p = formatPrefix(s.line, sizeof s.line, level, file, function, line);
  size_t room = sizeof s.line - static_cast<size_t>(p) - 1;  // keeps a byte for "\n"
  int n = vsnprintf(s.line + p, room, format, ap);
  if (n < 0) {
    s.line[4096] = '\0';
    return strlen(s.line);
  }
  // A cut message keeps room - 1 characters, which puts the newline at index 40958 and the
  // terminator at 40959, the last byte of the line buffer.
  size_t len = static_cast<size_t>(p) + (static_cast<size_t>(n) >= room ? room - 1 : static_cast<size_t>(n));
  s.line[len++] = '\n';
  s.line[len] = '\0';
  return len;
}

// The files of every log slot in the log directory: name itself, then
// <name without its suffix>_1.log and up; false when one does not fit.
bool nameLogSlots(const char* name, char (*names)[kDirSize]) {
  if (!joinDir(names[0], gsz_log_dir, name)) return false;
  char stem[kDirSize];
  dwo_strncpy(stem, names[0], sizeof stem);
  // Only the file name loses its suffix: a dot in a directory name stays.
  char* base = strrchr(stem, '/');
  base = base != nullptr ? base + 1 : stem;
  for (int i = 1; i < DWO_LOG_SLOTS; ++i) {
    char* dot = strrchr(base, '.');
    if (dot != nullptr) *dot = '\0';
    // For dwo.log, slot 1 gets dwo_1.log and slot 10 gets dwo_10.log.
    int n = snprintf(names[i], kDirSize, "%s_%d.log", stem, i);
    if (n < 0 || static_cast<size_t>(n) >= kDirSize) {
      genErrSet("log slot %d of (%.200s...) does not fit %zu bytes", i, names[0], kDirSize - 1);
      return false;
    }
  }
  return true;
}

}  // namespace

const char* get_base_dir() {
  if (!nameBaseDirs()) {
    DWO_LOG(1, "base directories refused: %s", genErrText);
    return nullptr;
  }
  // mkdir makes one level at a time, so a parent in this list stands before its children, as
  // gsz_user_dir does before gsz_voice_dir.
  const char* order[] = {gsz_home_dir,  gsz_dwo_dir,   gsz_bin_dir,   gsz_log_dir,  gsz_def_dir,
                         gsz_user_dir,  gsz_tmp_dir,   gsz_voice_dir, gsz_email_dir, gsz_greet_dir,
                         gsz_name_dir,  gsz_ann_dir,   gsz_fax_dir,   gsz_dta_dir};
  for (const char* dir : order) mkdir(dir, kDirMode);  // an existing directory is fine
  return gsz_home_dir;
}

int set_log_file(const char* name, const char* buildDate, const char* buildTime) {
  char names[DWO_LOG_SLOTS][kDirSize];
  if (!nameLogSlots(name != nullptr ? name : "", names)) {
    DWO_LOG(1, "log files refused: %s", genErrText);
    return -1;
  }
  for (int i = 0; i < DWO_LOG_SLOTS; ++i) dwo_strncpy(g_slots[i].name, names[i], sizeof g_slots[i].name);
  gn_log_file_size = dwo_GetProfileInt("SYSTEM", "LOG_SIZE", 100000000, "system.dat");
  DWO_LOG(4, "build date: %s %s\n", buildDate != nullptr ? buildDate : "",
          buildTime != nullptr ? buildTime : "");
  return 0;
}

int _get_base_dir_and_set_log_file(const char* name, const char* buildDate, const char* buildTime) {
  if (get_base_dir() == nullptr) return -1;
  return set_log_file(name, buildDate, buildTime);
}

const char* dwo_log_file_name(int slot) {
  if (slot < 0 || slot >= DWO_LOG_SLOTS) return "";
  return g_slots[slot].name;
}

int log_printf(int level, int slot, const char* sourceFile, const char* function, int line,
               const char* format, ...) {
  // Tested before the semaphore is taken, so a dropped line never waits. A request to close the
  // file is dropped too when its level is too high.
  if (level > gnLogLevel) return 0;
  if (slot < 0 || slot >= DWO_LOG_SLOTS) return -1;
  LogSlot& s = g_slots[slot];
  takeSlot(s);
  // A null format closes the slot's file; the next line opens it again under the slot's current
  // name.
  if (format == nullptr) {
    if (s.fp != nullptr) fclose(s.fp);
    s.fp = nullptr;
    giveSlot(s);
    return 0;
  }
  if (s.name[0] != '\0' && prepareFile(s) != 0) {
    giveSlot(s);
    return -1;
  }
  // In dot mode a call without a source file is a progress mark: format is written as plain text
  // and further arguments are ignored. Any other line restarts the count.
  if (gn_log_dot_wait && sourceFile == nullptr) {
    writeDots(s, format);
    giveSlot(s);
    return 0;
  }
  if (gn_log_dot_wait) s.dots = 0;
  va_list ap;
  va_start(ap, format);
  size_t n = formatLine(s, level, sourceFile, function, line, format, ap);
  va_end(ap);
  emit(s, s.line, n);
  giveSlot(s);
  return 0;
}

// Logs a hex dump to slot 1. At most 553 rows of 16 bytes are shown, 8848 in all, while the
// heading gives the full length. Null data or a negative length counts as 0 bytes.
void buff_dump(const void* data, int length, const char* title) {
  enum { kRow = 74, kMaxRows = 553 };
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (p == nullptr || length < 0) length = 0;
  int shown = length > kMaxRows * 16 ? kMaxRows * 16 : length;
  static thread_local char text[64 + 1024 + (kMaxRows + 1) * kRow];
  int n = snprintf(text, 1100, "\n%.1000s\nlen=%d(0x%04x):\n", title != nullptr ? title : "", length, length);
  char row[kRow + 1];
  memset(row, ' ', kRow);
  for (int i = 0; i < shown; ++i) {
    int col = i % 16;
    if (col == 0) {
      char off[16];
      snprintf(off, sizeof off, "0x%04x: ", i);
      memcpy(row, off, 8);
    }
    char hex[4];
    snprintf(hex, sizeof hex, "%02x ", p[i]);
    // Columns 0 to 7 hold the offset, 8 to 55 the hex pairs, 57 to 72 the characters and 73 the
    // newline. Byte 17 falls in the second row, with its hex at 11 and its character at 58.
    memcpy(row + 8 + col * 3, hex, 3);
    row[57 + col] = (p[i] >= 0x20 && p[i] <= 0x7E && p[i] != '%') ? static_cast<char>(p[i]) : '.';
    if (col == 15) {
      row[73] = '\n';
      memcpy(text + n, row, kRow);
      n += kRow;
      memset(row, ' ', kRow);
    }
  }
  // The row in progress goes out with blanks in its unused columns; its newline comes from the
  // format below.
  if (n + kRow < static_cast<int>(sizeof text)) {
    memcpy(text + n, row, kRow);
    n += kRow;
  }
  text[n] = '\0';
  log_printf(3, 1, __FILE__, __func__, __LINE__, "%s\n<--print_buff_size=%d", text, n);
}
