#include "LogLevelCheck.h"

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "ulog/ULogCfg.h"

namespace {

// The keys a section of the settings file may hold.
const char* const KEYS[] = {"loglevel:", "logformat:", "destmask:", "procmask:", "logsize:",
                            "destfile:", "destaddr:",  "oldcount:", "fileflag:"};

bool knownKey(const std::string& key) {
  for (const char* k : KEYS)
    if (strcasecmp(k, key.c_str()) == 0) return true;
  return false;
}

// A value word of a keyword key: the keyword table's rows, the levels
// written with their "LOG_" prefix.
bool knownWord(const std::string& key, const std::string& word) {
  std::string name = word;
  if (strcasecmp(key.c_str(), "loglevel:") == 0) {
    if (strncasecmp(word.c_str(), "LOG_", 4) != 0) return false;
    name = word.substr(4);
  }
  const ULogKeyword* row = uLogTableFind(name.c_str());
  if (row == nullptr) return false;
  return strcasecmp(key.c_str(), "procmask:") == 0 ? row->kind == ULOG_KIND_MASK : row->kind == ULOG_KIND_LEV;
}

bool keywordKey(const std::string& key) {
  for (const char* k : {"loglevel:", "logformat:", "destmask:", "procmask:"})
    if (strcasecmp(k, key.c_str()) == 0) return true;
  return false;
}

// The words of a key line as the settings reader splits them; a word
// beginning with "#" ends the line.
std::vector<std::string> wordsOf(const std::string& line) {
  std::string spaced = line;
  for (char& c : spaced)
    if (c == ',' || c == '\t') c = ' ';
  size_t eq = spaced.find('=');
  if (eq != std::string::npos && eq < spaced.find(' ')) spaced[eq] = ' ';
  std::istringstream in(spaced);
  std::vector<std::string> words;
  for (std::string w; in >> w && w[0] != '#';) words.push_back(w);
  return words;
}

// Text of the file as the terminal is to show it: a damaged file may hold
// any bytes, escape sequences among them, so a byte outside printable
// ASCII is shown as \xNN (and a backslash as \\).
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int sampleCheckLogLevels(const std::string& path, const std::vector<std::string>& sections, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = path + ": cannot be read";
    return 0;
  }
  std::set<std::string> seen;
  std::string section;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string at = path + " line " + std::to_string(n) + ": ";
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      if (end == std::string::npos || end == 1) {
        *why = at + "a section header without its name and \"]\": " + shown(line);
        return 0;
      }
      section = upper(line.substr(1, end - 1));
      // Of a section named twice only the first counts, as the reader does.
      seen.insert(section);
      continue;
    }
    std::vector<std::string> words = wordsOf(line);
    if (words.empty()) continue;
    if (!knownKey(words[0])) {
      *why = at + "unknown key \"" + shown(words[0]) + "\"";
      return 0;
    }
    if (section.empty()) {
      *why = at + "a key before any section";
      return 0;
    }
    if (words.size() < 2) {
      *why = at + shown(words[0]) + " without a value";
      return 0;
    }
    if (keywordKey(words[0]))
      for (size_t i = 1; i < words.size(); ++i)
        if (!knownWord(words[0], words[i])) {
          *why = at + "unknown " + shown(words[0]) + " word \"" + shown(words[i]) + "\"";
          return 0;
        }
  }
  for (const std::string& s : sections) {
    if (seen.count(upper(s)) == 0) {
      *why = path + ": no section [" + s + "]: " + s.substr(0, s.rfind('_')) + " cannot open its log and would not start";
      return 0;
    }
  }
  return 1;
}
