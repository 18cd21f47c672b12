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

void joinDir(char* out, const char* parent, const char* last) {
  std::string path = std::string(parent) + "/" + last;
  dwo_strncpy(out, path.c_str(), 1024);
}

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
  if (st.st_size == 0 || st.st_nlink == 0) {  // emptied or removed behind our back
    fclose(s.fp);
    if ((s.fp = fopen(s.name, "ae")) == nullptr) return -1;
  } else if (st.st_size > gn_log_file_size) {
    fclose(s.fp);
    s.fp = nullptr;
    std::string bak = std::string(s.name) + ".bak";
    unlink(bak.c_str());
    rename(s.name, bak.c_str());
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
  size_t len = static_cast<size_t>(p) + (static_cast<size_t>(n) >= room ? room - 1 : static_cast<size_t>(n));
  s.line[len++] = '\n';
  s.line[len] = '\0';
  return len;
}

}  // namespace

const char* get_base_dir() {
  genBoardPath("/kvr_data", gsz_home_dir, sizeof gsz_home_dir);
  char gw[1024], config[1024];
  genBoardPath("/GW", gw, sizeof gw);
  joinDir(config, gw, "config");
  joinDir(gsz_config_dir, config, "dwo");
  joinDir(gsz_log_dir, gw, "log");
  joinDir(gsz_dwo_dir, gsz_home_dir, "dwo");
  joinDir(gsz_bin_dir, gsz_dwo_dir, "bin");
  joinDir(gsz_def_dir, gsz_dwo_dir, "defdata");
  joinDir(gsz_user_dir, gsz_dwo_dir, "userdata");
  joinDir(gsz_tmp_dir, gsz_dwo_dir, "tmp");
  joinDir(gsz_voice_dir, gsz_user_dir, "voicemail");
  joinDir(gsz_email_dir, gsz_user_dir, "email");
  joinDir(gsz_greet_dir, gsz_user_dir, "greet");
  joinDir(gsz_name_dir, gsz_user_dir, "name");
  joinDir(gsz_ann_dir, gsz_user_dir, "ann");
  joinDir(gsz_fax_dir, gsz_user_dir, "fax");
  joinDir(gsz_dta_dir, gsz_user_dir, "dta");
  const char* order[] = {gsz_home_dir,  gsz_dwo_dir,   gsz_bin_dir,   gsz_log_dir,  gsz_def_dir,
                         gsz_user_dir,  gsz_tmp_dir,   gsz_voice_dir, gsz_email_dir, gsz_greet_dir,
                         gsz_name_dir,  gsz_ann_dir,   gsz_fax_dir,   gsz_dta_dir};
  for (const char* dir : order) mkdir(dir, kDirMode);  // an existing directory is fine
  return gsz_home_dir;
}

int set_log_file(const char* name, const char* buildDate, const char* buildTime) {
  joinDir(g_slots[0].name, gsz_log_dir, name != nullptr ? name : "");
  char stem[1024];
  dwo_strncpy(stem, g_slots[0].name, sizeof stem);
  // Only the file name loses its suffix: a dot in a directory name stays.
  char* base = strrchr(stem, '/');
  base = base != nullptr ? base + 1 : stem;
  for (int i = 1; i < DWO_LOG_SLOTS; ++i) {
    char* dot = strrchr(base, '.');
    if (dot != nullptr) *dot = '\0';
    std::string slot = std::string(stem) + "_" + std::to_string(i) + ".log";
    dwo_strncpy(g_slots[i].name, slot.c_str(), sizeof g_slots[i].name);
  }
  gn_log_file_size = dwo_GetProfileInt("SYSTEM", "LOG_SIZE", 100000000, "system.dat");
  DWO_LOG(4, "build date: %s %s\n", buildDate != nullptr ? buildDate : "",
          buildTime != nullptr ? buildTime : "");
  return 0;
}

int _get_base_dir_and_set_log_file(const char* name, const char* buildDate, const char* buildTime) {
  get_base_dir();
  return set_log_file(name, buildDate, buildTime);
}

const char* dwo_log_file_name(int slot) {
  if (slot < 0 || slot >= DWO_LOG_SLOTS) return "";
  return g_slots[slot].name;
}

int log_printf(int level, int slot, const char* sourceFile, const char* function, int line,
               const char* format, ...) {
  if (level > gnLogLevel) return 0;
  if (slot < 0 || slot >= DWO_LOG_SLOTS) return -1;
  LogSlot& s = g_slots[slot];
  takeSlot(s);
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
    memcpy(row + 8 + col * 3, hex, 3);
    row[57 + col] = (p[i] >= 0x20 && p[i] <= 0x7E && p[i] != '%') ? static_cast<char>(p[i]) : '.';
    if (col == 15) {
      row[73] = '\n';
      memcpy(text + n, row, kRow);
      n += kRow;
      memset(row, ' ', kRow);
    }
  }
  if (n + kRow < static_cast<int>(sizeof text)) {
    memcpy(text + n, row, kRow);
    n += kRow;
  }
  text[n] = '\0';
  log_printf(3, 1, __FILE__, __func__, __LINE__, "%s\n<--print_buff_size=%d", text, n);
}
