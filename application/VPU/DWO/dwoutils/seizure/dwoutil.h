// The messaging-server utility library: base directories, its own log writer
// with eleven file slots, ini profiles, and the small text, time and encoding
// helpers its programs share.  Functions return 0 for success and a negative
// number by cause unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <sys/socket.h>

// ---- base directories -----------------------------------------------------

extern char gsz_home_dir[1024];
extern char gsz_config_dir[1024];
extern char gsz_log_dir[1024];
extern char gsz_dwo_dir[1024];
extern char gsz_bin_dir[1024];
extern char gsz_def_dir[1024];
extern char gsz_user_dir[1024];
extern char gsz_tmp_dir[1024];
extern char gsz_voice_dir[1024];
extern char gsz_email_dir[1024];
extern char gsz_greet_dir[1024];
extern char gsz_name_dir[1024];
extern char gsz_ann_dir[1024];
extern char gsz_fax_dir[1024];
extern char gsz_dta_dir[1024];

// Fills the directory names (board paths, so a sandbox root applies) and
// creates the directories; returns the home directory name.  A root that
// leaves a name no room in its 1024 bytes is refused: null, with a log line
// and the reason in genErrText, every name left empty and nothing made.
const char* get_base_dir();
// Names the log slots' files in the log directory; -1 (log line, reason in
// genErrText, the slots as they were) when there is none or a name does
// not fit.
int set_log_file(const char* name, const char* buildDate, const char* buildTime);
// Both; -1 when either is refused.
int _get_base_dir_and_set_log_file(const char* name, const char* buildDate, const char* buildTime);

// ---- log writer -----------------------------------------------------------

enum { DWO_LOG_SLOTS = 11, DWO_LOG_LINE = 40960 };

extern int gnLogLevel;
extern long gn_log_file_size;
extern int gn_log_print_console;
extern int gn_log_thread;
extern int gn_log_dot_wait;

int log_printf(int level, int slot, const char* sourceFile, const char* function, int line,
               const char* format, ...) __attribute__((format(printf, 6, 7)));
// The name of slot n's file (empty when unnamed).
const char* dwo_log_file_name(int slot);
void buff_dump(const void* data, int length, const char* title);

#define DWO_LOG(level, ...) log_printf((level), 0, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define DWO_LOGN(level, slot, ...) log_printf((level), (slot), __FILE__, __func__, __LINE__, __VA_ARGS__)

// ---- ini profiles ---------------------------------------------------------

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                            int size, const char* path);
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* path);
// A name without "/" or "\" is the file of that name in the configuration
// directory (none, an empty path, while get_base_dir has named no
// directory); writes the path into out (1024 bytes).
const char* dwo_profile_path(const char* file, char* out, size_t cap);
int dwo_GetProfileInt(const char* section, const char* key, int def, const char* file);
int dwo_GetProfileStr(const char* section, const char* key, char* out, int size, const char* file);
int dwo_WriteProfileInt(const char* section, const char* key, int value, const char* file);
int dwo_WriteProfileStr(const char* section, const char* key, const char* value, const char* file);
int dwo_WriteProfileStrEx(const char* section, const char* key, const char* value, const char* file);
int dwo_WriteProfileStrEx2(const char* section, const char* key, const char* value, const char* file);
int dwo_GetProfileStrEx(const char* section, const char* key, char* out, int size, const char* file);
int dwo_GetProfileStrEx2(const char* section, const char* key, char* out, int size, const char* file);

// ---- copies and trims -----------------------------------------------------

char* dwo_strncpy(char* dest, const char* src, size_t size);
char* dwo_strncpy_with_zero(char* dest, const char* src, size_t size);
void tbcopy(char* dest, const char* src, int n);
int trim_copy(char* dest, const char* src, int n);
char* all_trim_copy(char* dest, const char* src, int n);
int dwo_trim(char* text);
char* dwo_kp_trim(char* text);
char* dwo_ltrim(char* text);
char* dwo_all_trim(char* text);
char* dwo_refine_whitespace(char* text);
char* dwo_trim_ext(char* text);
char* dwo_strlower(char* text);
const char* strstr_ignorecase(const char* text, const char* part);
char* get_only_email_addr(const char* src, char* dest);
// Doubles quotes and backslashes; dest must hold n + 2 bytes.
int get_dbstr(const char* src, char* dest, int n);
char* dwo_adjust_base_path(char* path);

// ---- characters and numbers -----------------------------------------------

int get_hex(int c);
int dwo_get_drive_num(const char* text);
int SZtoASCII(const char* bytes, char* hex);
int ASCIItoSZ(const char* hex, char* bytes);
const char* dwo_iptostr(uint32_t address, int networkOrder);
uint32_t dwo_strtoip(const char* text);
int dwo_gettid();

// ---- time -----------------------------------------------------------------

long dwo_GetTickCount();
long dwo_DiffTicks(long start, long end);
time_t Date2Long(const char* text);
char* dwo_db_getdate(char* out);
int chage_to_local_date(const char* text, char* out);

// ---- encodings ------------------------------------------------------------

extern const char MimeBase64[];
extern const signed char DecodeMimeBase64[256];
int base64_encode(const unsigned char* data, int n, char* out);
int base64_decode(const char* text, unsigned char* out, int max);
int quoted_printable_decode(const char* src, char* out);
// Scrambles (mode 0) or unscrambles (other modes) a password text; dest
// holds n bytes.
void dwo_encrypt(int mode, const char* src, char* dest, int n);

// Reads the first line of an owner-only settings file named by the
// environment variable env into out; 1 when it was read, 0 when the variable
// is unset (built-in value applies), -1 when the file is refused (a variable
// set but empty too, with a line naming it).
int dwo_read_secret_file(const char* env, char* out, size_t cap);

// ---- files ----------------------------------------------------------------

// Removes the path as given (a directory with everything in it; links are
// removed, never followed); 0.
int dwo_unlink(const char* path);
// Creates the file when missing and sets its times to now; 0.
int dwo_touch(const char* path);
// unlink with retries; 0 when the file is gone (also when it never
// existed), else the last failing result.
int dwo_delete(const char* path);
// Replaces dest by a new hard link of src; 0, else a negative value.
int dwo_copy(const char* src, const char* dest);
// Renames src to dest; across file systems the data is copied beside dest,
// renamed over it and the source removed.  0, else a negative value.
int dwo_move(const char* src, const char* dest);
// Appends n bytes; 0, -1 when the file cannot be opened, -2 when the bytes
// were not all written.
int write_file(const char* path, const void* bytes, int n);
// Sets the RIFF and data lengths of a .wav file's header from its size; 0
// when done, nothing to do or not a .wav name, -1 on a failure or a file
// the header cannot describe.
int updateWavHeader(const char* path);

// ---- MAPI access windows --------------------------------------------------

int setMAPIOK(const char* mailbox, const char* address);
time_t getMAPIAccessTime(const char* mailbox, const char* address);
int getMAPIOK(const char* mailbox, const char* address);

// ---- sockets --------------------------------------------------------------

int dwo_connect_server(int sd, int port, const char* host, const char* prefix);
// Waits up to timeoutSeconds (negative: no limit) for data; bytes received,
// 0 at end of stream, -1 on failure or time-out (errno ETIMEDOUT).
int dwo_recv(int sd, void* buffer, int size, int timeoutSeconds);
int dwo_recvfrom(int sd, void* buffer, int length, int flags, struct sockaddr* from, socklen_t* fromLength,
                 long seconds, long microseconds);

// ---- character sets -------------------------------------------------------

// Character-set codes: 0 EUC-KR, 1 UTF-8, 2 the system's set.
int getIsSystemUTF8();
// Converts text (size bytes of room) in place; the new length, or 0 when
// both sets are the same.  Text that does not convert stays unchanged.
int kvr_iconv(char* text, int size, int from, int to);
void stringConvert(const char* src, char* dest, int destSize, const char* fromCode, const char* toCode);
