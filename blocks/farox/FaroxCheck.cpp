/*
 * Judges the texts and numbers of an order with predicates that keep no state. faroxField first
 * bounds a fixed-size request field into a string. faroxServerOk then runs the host, port and
 * credential checks over one server and logs the first that fails, while paths are checked
 * separately through faroxPathOk.
 */
#include "FaroxCheck.h"

#include <cstring>

#include "cm/CmUtil.h"
#include "ulog/ULog.h"

std::string faroxField(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

namespace {

bool faroxLabelOk(const std::string& label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool faroxPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '/' || c == '-';
}

}  // namespace

bool faroxHostOk(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  // Tried before the label loop, because a dotted address consists of digit labels alone and would
  // be refused at the end.
  if (cmUtilIsValidIpv4Str(host.c_str())) return true;
  size_t start = 0;
  bool allDigits = true;
  for (;;) {
    size_t dot = host.find('.', start);
    // A leading, doubled or trailing dot gives an empty label here, which faroxLabelOk refuses.
    std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!faroxLabelOk(label)) return false;
    // One label with a non-digit is enough: "10.0.300" stays all digits and is refused, "10.0.x3"
    // passes.
    if (label.find_first_not_of("0123456789") != std::string::npos) allDigits = false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // All-numeric names are malformed address texts, not names.
  return !allDigits;
}

bool faroxPortOk(int32_t port) { return port >= 1 && port <= 65535; }

bool faroxCredOk(const std::string& text) {
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and count as
  // control characters. Empty text passes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool faroxPathOk(const std::string& path, size_t maxLen, size_t minName) {
  if (path.empty() || path.size() > maxLen || path.find("..") != std::string::npos) return false;
  for (char c : path)
    if (!faroxPathChar(c)) return false;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  std::string name = path.substr(slash + 1);
  // With minName 0 a path ending in "/" passes, its name being empty; with minName 1 "logs/" fails
  // and "logs/a" passes. A leading "-" could be read as an option by a command.
  return name.size() >= minName && (name.empty() || name[0] != '-');
}

bool faroxServerOk(const char* fn, const FaroxServer& server) {
  const char* why = nullptr;
  if (!faroxHostOk(server.host))
    why = "host";
  else if (!faroxPortOk(server.port))
    why = "port";
  else if (!faroxCredOk(server.user) || !faroxCredOk(server.pass))
    why = "user name or password";
  if (why == nullptr) return true;
  // The texts may be anything; only the port is shown.
  ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] %s server refused: bad %s (port %d)", fn, server.label, why, server.port);
  return false;
}

const char* StrRStr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  if (*pattern == '\0') return text;
  const char* last = nullptr;
  // Stepping by one character finds overlapping matches too: "aa" in "aaa" gives the second
  // position.
  for (const char* p = strstr(text, pattern); p != nullptr; p = strstr(p + 1, pattern)) last = p;
  return last;
}
