// Ini profiles of the messaging-server utilities: "[section]" headers and
// "key=value" entries, names matched without regard to case, no comments.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dwoutil.h"

namespace {

// Reads one line of any length; false at the end of the file.  A last line
// without a line end is still a line.
bool readLine(FILE* fp, std::string& line) {
  line.clear();
  int c;
  while ((c = fgetc(fp)) != EOF) {
    line.push_back(static_cast<char>(c));
    // The line end stays in the text, so WritePrivateProfileString can put unchanged lines back
    // byte for byte. It also makes a blank line non-empty, so the final test gives false only when
    // no byte was left to read.
    if (c == '\n') return true;
  }
  return !line.empty();
}

// Also drops the "\r" of files with "\r\n" line ends, which would otherwise stick to values.
// Leading blanks stay, so an indented "[section]" does not count as a header.
std::string trimmedRight(const std::string& line) {
  size_t n = line.size();
  while (n > 0 && strchr(" \t\r\n", line[n - 1]) != nullptr) --n;
  return line.substr(0, n);
}

bool isHeader(const std::string& t) { return !t.empty() && t[0] == '[' && t.find(']') != std::string::npos; }

bool headerNames(const std::string& t, const char* section) {
  if (!isHeader(t)) return false;
  // The name is what stands between "[" and the first "]": for "[Mail] x" the "]" is at 5, so 4
  // characters from position 1 give "Mail".
  std::string name = t.substr(1, t.find(']') - 1);
  return strcasecmp(name.c_str(), section) == 0;
}

// The key of an entry line ("key=value"), or false for any other line.
bool entryKey(const std::string& t, std::string& key) {
  // The first "=" splits the line, so a value may hold more of them. The key is taken as written:
  // "a = b" has the key "a " with its blank, and does not match "a".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = t.substr(0, eq);
  return true;
}

void copyOut(char* out, int size, const char* text) {
  if (out == nullptr || size <= 0) return;
  snprintf(out, static_cast<size_t>(size), "%s", text);
}

// Parses the leading "-" and digits of a value, as the settings files write them.
int parseInt(const char* v) {
  bool neg = *v == '-';
  if (neg) ++v;
  unsigned long n = 0;
  while (*v >= '0' && *v <= '9') n = n * 10 + static_cast<unsigned long>(*v++ - '0');
  int value = static_cast<int>(n);
  return neg ? -value : value;
}

bool writeWhole(const char* path, const std::string& text) {
  // The new text goes to a temporary file in the same directory, so the rename stays within one
  // file system and readers see either the old file or the complete new one.
  std::string tmp = std::string(path) + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  struct stat st;
  // mkstemp creates the file for its owner only; taking over the old mode keeps other readers of
  // the profile from losing access.
  if (stat(path, &st) == 0) fchmod(fd, st.st_mode & 07777);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // fsync stands first so that it runs even after a short write, and before the rename so that the
  // new name does not point to data not yet on disk.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (ok && rename(name.data(), path) == 0) return true;
  unlink(name.data());
  return false;
}

}  // namespace

// Returns the length stored in out, after any cut to size - 1 characters. A file that cannot be
// opened leaves out empty and returns 0; def is used when the file was read but the key was not
// found.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                            int size, const char* path) {
  copyOut(out, size, "");
  FILE* fp = path != nullptr ? fopen(path, "re") : nullptr;
  if (fp == nullptr) {
    DWO_LOG(1, "fopen(%s) error", path != nullptr ? path : "(null)");
    return 0;
  }
  bool inSection = false, found = false;
  std::string line, k;
  while (!found && readLine(fp, line)) {
    std::string t = trimmedRight(line);
    if (!inSection) {
      // The header line itself is used up here and entries count from the next line. As the
      // following header ends the loop, a second section of the same name is not searched.
      inSection = headerNames(t, section);
    } else if (isHeader(t)) {
      break;  // the section ends here: its key is missing
    } else if (entryKey(t, k) && strcasecmp(k.c_str(), key) == 0) {
      // Skips the key and its "=". The text comes from the trimmed line, so blanks at the end of a
      // value are lost while those right after "=" are kept.
      copyOut(out, size, t.c_str() + k.size() + 1);
      found = true;
    }
  }
  fclose(fp);
  if (!found) copyOut(out, size, def != nullptr ? def : "");
  return out != nullptr && size > 0 ? static_cast<int>(strlen(out)) : 0;
}

// Returns the length of value, which is 0 for an empty one, or -2 on failure; callers must test
// for a negative result, not for 0.
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* path) {
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr) return -2;
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) {
    DWO_LOG(1, "fopen(%s, r+) error", path);
    // Mode "a+" creates a missing file, which then reads as empty, so the section and the entry
    // are both added below.
    if ((fp = fopen(path, "a+e")) == nullptr) {
      DWO_LOG(1, "fopen(%s, a+) error", path);
      return -2;
    }
  }
  // head collects the lines up to the end of the wanted section and rest those from the next
  // header on, so a new entry can be put between the two.
  std::string head, rest, line, k, entry = std::string(key) + "=" + value + "\n";
  bool inSection = false, sectionFound = false, keyFound = false, changed = false, atRest = false;
  while (readLine(fp, line)) {
    if (atRest) {
      rest += line;
      continue;
    }
    std::string t = trimmedRight(line);
    if (!inSection) {
      if (headerNames(t, section)) inSection = sectionFound = true;
    } else if (!t.empty() && t[0] == '[') {
      rest = line;
      atRest = true;
      continue;
    } else if (entryKey(t, k) && strcasecmp(k.c_str(), key) == 0) {
      keyFound = true;
      // An entry that already has this value leaves changed false, and the file is not rewritten.
      // The loop goes on after a match, so a repeated key in the section is updated too.
      if (t.compare(k.size() + 1, std::string::npos, value) != 0) {
        line = entry;
        changed = true;
      }
    }
    head += line;
  }
  fclose(fp);
  if (!keyFound) {
    // Closes a last line that had no line end, which the new header or entry would otherwise be
    // joined to. Without the section, head is the whole file and rest is empty, so both go to the
    // end.
    if (!head.empty() && head.back() != '\n') head += '\n';
    if (!sectionFound) head += "[" + std::string(section) + "]\n";
    head += entry;
    changed = true;
  }
  if (changed && !writeWhole(path, head + rest)) {
    DWO_LOG(1, "rewrite(%s) error", path);
    return -2;
  }
  return static_cast<int>(strlen(value));
}

// A name with a slash or backslash is used as a path of its own, and a bare name is placed in
// gsz_config_dir. Returning out lets callers put the call straight into an argument list.
const char* dwo_profile_path(const char* file, char* out, size_t cap) {
  if (file == nullptr) file = "";
  if (strchr(file, '/') != nullptr || strchr(file, '\\') != nullptr)
    snprintf(out, cap, "%.1023s", file);
  else if (gsz_config_dir[0] != '\0')
    snprintf(out, cap, "%s/%s", gsz_config_dir, file);
  else
    out[0] = '\0';  // no configuration directory (get_base_dir refused): never one at the machine's root
  return out;
}

int dwo_GetProfileInt(const char* section, const char* key, int def, const char* file) {
  char path[2100], value[256];
  GetPrivateProfileString(section, key, "", value, sizeof value, dwo_profile_path(file, path, sizeof path));
  // The empty default makes a missing file, a missing key and an empty value look alike, and all
  // three give def. A value that does not start with a number gives 0 instead: "abc" is 0, "12ab"
  // is 12.
  return value[0] == '\0' ? def : parseInt(value);
}

int dwo_GetProfileStr(const char* section, const char* key, char* out, int size, const char* file) {
  if (out == nullptr) {
    DWO_LOG(1, "if( szRetValue == NULL) -> true");
    return 0;
  }
  char path[2100];
  return GetPrivateProfileString(section, key, "", out, size, dwo_profile_path(file, path, sizeof path));
}

int dwo_WriteProfileInt(const char* section, const char* key, int value, const char* file) {
  char text[32];
  snprintf(text, sizeof text, "%d", value);
  return dwo_WriteProfileStr(section, key, text, file);
}

int dwo_WriteProfileStr(const char* section, const char* key, const char* value, const char* file) {
  char path[2100];
  return WritePrivateProfileString(section, key, value, dwo_profile_path(file, path, sizeof path));
}

// Stores the value as hex digits, so line ends or blanks in it cannot disturb the line format. At
// most 2047 bytes are kept, which make 4094 digits and fit hex.
int dwo_WriteProfileStrEx(const char* section, const char* key, const char* value, const char* file) {
  char bytes[2048], hex[4100];
  dwo_strncpy(bytes, value, sizeof bytes);
  SZtoASCII(bytes, hex);
  int rc = dwo_WriteProfileStr(section, key, hex, file);
  // rc counts hex digits, but the caller gets the number of bytes: "ab" is stored as "6162", rc is
  // 4 and the result is 2.
  return rc > 0 ? static_cast<int>(strlen(bytes)) : rc;
}

int dwo_WriteProfileStrEx2(const char* section, const char* key, const char* value, const char* file) {
  char keyBytes[1024], keyHex[2050], bytes[2048], hex[4100], stamped[4160];
  dwo_strncpy(keyBytes, key, sizeof keyBytes);
  SZtoASCII(keyBytes, keyHex);
  dwo_strncpy(bytes, value, sizeof bytes);
  SZtoASCII(bytes, hex);
  // The time of writing follows the digits after a ";". No hex digit is a ";", so
  // dwo_GetProfileStrEx2 can cut at the first one.
  snprintf(stamped, sizeof stamped, "%s;%u", hex, static_cast<unsigned>(time(nullptr)));
  int rc = dwo_WriteProfileStr(section, keyHex, stamped, file);
  return rc > 0 ? static_cast<int>(strlen(bytes)) : rc;
}

namespace {

// Returns the full decoded length even when out is too small and gets a cut text, so a result of
// size or more tells the caller of the cut.
int decodeHexValue(const char* hex, char* out, int size) {
  char bytes[2100];
  int n = ASCIItoSZ(hex, bytes);
  if (out != nullptr && size > 0) dwo_strncpy(out, bytes, static_cast<size_t>(size));
  return n;
}

}  // namespace

int dwo_GetProfileStrEx(const char* section, const char* key, char* out, int size, const char* file) {
  char hex[4096];
  dwo_GetProfileStr(section, key, hex, sizeof hex, file);
  return decodeHexValue(hex, out, size);
}

int dwo_GetProfileStrEx2(const char* section, const char* key, char* out, int size, const char* file) {
  char keyBytes[1024], keyHex[2050], hex[4096];
  dwo_strncpy(keyBytes, key, sizeof keyBytes);
  // The key must be turned into hex exactly as dwo_WriteProfileStrEx2 does it, with the same cut
  // at 1023 bytes, or the entry is not found.
  SZtoASCII(keyBytes, keyHex);
  dwo_GetProfileStr(section, keyHex, hex, sizeof hex, file);
  if (out != nullptr && size > 0) out[0] = '\0';
  if (hex[0] == '\0') return 0;
  char* semi = strchr(hex, ';');
  // Drops the time stamp; a value without one is decoded whole. The longest value has 4094 digits,
  // so the size of hex can cut off the stamp but no digits.
  if (semi != nullptr) *semi = '\0';
  return decodeHexValue(hex, out, size);
}
