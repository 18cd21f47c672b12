// Text copies, trims and searches of the messaging-server utilities.  The
// in-place functions work through a bounded work buffer: a text longer than
// the buffer is cut to it.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dwoutil.h"
#include "gen/GenBoardPath.h"

namespace {

bool isSpace4(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies the work buffer back into the caller's text, which held at least
// as many characters.
char* putBack(char* text, const char* work) {
  // Copies the terminator too; memmove allows text and work to overlap.
  memmove(text, work, strlen(work) + 1);
  return text;
}

}  // namespace

// size is the whole room of dest, terminator included: size 4 turns "abcdef" into "abc". The
// result is terminated unless size is 0, a null src gives an empty text, and the buffers may
// overlap.
char* dwo_strncpy(char* dest, const char* src, size_t size) {
  if (dest == nullptr) return nullptr;
  if (size == 0) return dest;
  size_t n = 0;
  if (src != nullptr)
    while (n + 1 < size && src[n] != '\0') ++n;
  if (n > 0) memmove(dest, src, n);
  dest[n] = '\0';
  return dest;
}

// Bytes of dest after the terminator stay as they were.
char* dwo_strncpy_with_zero(char* dest, const char* src, size_t size) { return dwo_strncpy(dest, src, size); }

// Fills a field of fixed width: "ab" with n = 4 gives "ab" and two blanks. No terminator is
// written, so dest must not be read as a C string.
void tbcopy(char* dest, const char* src, int n) {
  int i = 0;
  for (; i < n && src != nullptr && src[i] != '\0'; ++i) dest[i] = src[i];
  for (; i < n; ++i) dest[i] = ' ';
}

// n counts characters, so dest needs n + 1 bytes. The cut comes before the trim: "ab cd" with n =
// 3 becomes "ab " and then "ab", and 2 is returned.
int trim_copy(char* dest, const char* src, int n) {
  dwo_strncpy(dest, src, static_cast<size_t>(n) + 1);
  return dwo_trim(dest);
}

char* all_trim_copy(char* dest, const char* src, int n) {
  dwo_strncpy(dest, src, static_cast<size_t>(n) + 1);
  return dwo_all_trim(dest);
}

int dwo_trim(char* text) {
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  while (n > 0 && isSpace4(text[n - 1])) text[--n] = '\0';
  return static_cast<int>(n);
}

// Trims like dwo_trim but also drops 0xFF bytes. The cast matters: where char is signed, such a
// byte is -1 and would not equal 0xFF.
char* dwo_kp_trim(char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  while (n > 0 && (isSpace4(text[n - 1]) || static_cast<unsigned char>(text[n - 1]) == 0xFF)) text[--n] = '\0';
  return text;
}

char* dwo_ltrim(char* text) {
  if (text == nullptr) return nullptr;
  char work[4096];
  const char* p = text;
  while (isSpace4(*p)) ++p;
  // Leading blanks are skipped before the copy, so they do not count towards the buffer's limit.
  dwo_strncpy(work, p, sizeof work);
  return putBack(text, work);
}

char* dwo_all_trim(char* text) {
  if (text == nullptr) return nullptr;
  char work[4097];
  const char* p = text;
  while (isSpace4(*p)) ++p;
  dwo_strncpy(work, p, sizeof work);
  dwo_trim(work);
  return putBack(text, work);
}

// Tabs and line ends are removed, not replaced, so the words around them join: "a", tab, "b"
// becomes "ab". Blanks stay.
char* dwo_refine_whitespace(char* text) {
  if (text == nullptr) return nullptr;
  char work[4097];
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n + 1 < sizeof work; ++p)
    if (*p != '\n' && *p != '\r' && *p != '\t') work[n++] = *p;
  work[n] = '\0';
  return putBack(text, work);
}

// Returns the place of the removed dot, now an empty text, or null when there was none; it does
// not return the start of the text.
char* dwo_trim_ext(char* text) {
  char* dot = text != nullptr ? strrchr(text, '.') : nullptr;
  if (dot != nullptr) *dot = '\0';
  return dot;
}

// Changes the letters A to Z whatever the locale; other bytes stay as they are.
char* dwo_strlower(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return text;
}

const char* strstr_ignorecase(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return nullptr;
  size_t n = strlen(part);
  // An empty part matches at the start, even in an empty text, which is why n == 0 also lets the
  // loop begin.
  for (const char* p = text; *p != '\0' || n == 0; ++p) {
    if (strncasecmp(p, part, n) == 0) return p;
    if (*p == '\0') break;
  }
  return nullptr;
}

// Takes the text between "<" and ">": "Name <a@b>" gives "a@b". Without ">" it takes the rest, and
// without "<" the whole text. No size is passed, so dest must have room for the result.
char* get_only_email_addr(const char* src, char* dest) {
  const char* lt = strchr(src, '<');
  if (lt == nullptr) return strcpy(dest, src);
  const char* gt = strchr(lt + 1, '>');
  size_t n = gt != nullptr ? static_cast<size_t>(gt - lt - 1) : strlen(lt + 1);
  memmove(dest, lt + 1, n);
  dest[n] = '\0';
  return dest;
}

int get_dbstr(const char* src, char* dest, int n) {
  char work[4095];
  int len = 0;
  // Quotes and backslashes are doubled for use in a database text: it's becomes it''s. The + 2
  // keeps room in work for a doubled character and the terminator.
  for (const char* p = src; p != nullptr && *p != '\0' && len < n && len + 2 < static_cast<int>(sizeof work); ++p) {
    if (*p == '\'' || *p == '\\') work[len++] = *p;
    work[len++] = *p;
  }
  work[len] = '\0';
  memcpy(dest, work, static_cast<size_t>(len) + 1);
  return 0;
}

namespace {

// Repeats one replacement until the pattern no longer occurs.
void replaceAll(char* text, const char* from, const char* to) {
  // Each search starts again at the front, so "///" shrinks to "//" and then "/". to must not be
  // longer than from, or the text would outgrow its buffer, and must not contain it, or the loop
  // would not end.
  size_t nf = strlen(from), nt = strlen(to);
  char* p;
  while ((p = strstr(text, from)) != nullptr) memmove(p + nt, p + nf, strlen(p + nf) + 1), memcpy(p, to, nt);
}

const char* lastCaseless(const char* text, const char* part) {
  const char* found = nullptr;
  // Going on from p + 1 finds overlapping matches too. part must not be empty, as it would match
  // at every step and run past the end of the text.
  for (const char* p = strstr_ignorecase(text, part); p != nullptr; p = strstr_ignorecase(p + 1, part)) found = p;
  return found;
}

}  // namespace

// Keeps the path from its last "/dwo/" on, in any case of letters, and puts the text from
// genBoardPathStr before it. The result can be longer than the input, so the caller's buffer needs
// room for it.
char* dwo_adjust_base_path(char* path) {
  if (path == nullptr) return nullptr;
  char work[4096];
  const char* at = lastCaseless(path, "/dwo/");
  if (at == nullptr) at = lastCaseless(path, "\\dwo\\");
  if (at != nullptr) {
    snprintf(work, sizeof work, "%s%s", genBoardPathStr("/kvr_data").c_str(), at);
  } else {
    dwo_strncpy(work, path, sizeof work);
  }
  replaceAll(work, "\\\\", "\\");
  replaceAll(work, "//", "/");
  for (char* p = work; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  char* base = strrchr(work, '/');
  base = base != nullptr ? base + 1 : work;
  char* dot = strchr(base, '.');
  // Upper-cases the file name up to its first dot: "conf.ini" becomes "CONF.ini". A name without a
  // dot is left alone.
  if (dot != nullptr)
    for (char* p = base; p < dot; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return putBack(path, work);
}

int get_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 255 lies outside the digit range 0 to 15, so ASCIItoSZ can detect a bad character with one
  // comparison.
  return 255;
}

int dwo_get_drive_num(const char* text) {
  int c = static_cast<unsigned char>(text[0]);
  // Counts drives from 1 in either case of letter: "c:" and "C:" both give 3, as "C" is 67.
  return (c >= 'a' && c <= 'z') ? c - 'a' + 1 : c - 64;
}

// hex needs twice the length of bytes plus one. The bytes are read as unsigned so that the shift
// gives an index from 0 to 15 for values above 127 too.
int SZtoASCII(const char* bytes, char* hex) {
  static const char digits[] = "0123456789ABCDEF";
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p != 0; ++p) {
    hex[n++] = digits[*p >> 4];
    hex[n++] = digits[*p & 15];
  }
  hex[n] = '\0';
  return n;
}

// Stops at the first pair that is not hex and ignores a single last digit: "4142G1" gives "AB".
// The result is measured with strlen, so a "00" pair ends the counted text.
int ASCIItoSZ(const char* hex, char* bytes) {
  int n = 0;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    int hi = get_hex(p[0]), lo = get_hex(p[1]);
    if (hi > 15 || lo > 15) break;
    bytes[n++] = static_cast<char>(hi << 4 | lo);
  }
  bytes[n] = '\0';
  return static_cast<int>(strlen(bytes));
}
