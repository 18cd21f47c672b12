#include "support/CallerSettings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The prefixes of the unit's settings, by a rule rather than a list: a
// setting added later is cleared as well.
const char* const kSettingPrefixes[] = {"KVR_", "QK_"};
// The harness's own variables under those prefixes.
const char* const kHarnessPrefixes[] = {"KVR_TEST_", "KVR_PROBE_"};

bool startsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

bool unitSetting(const char* name) {
  for (const char* h : kHarnessPrefixes)
    if (startsWith(name, h)) return false;
  for (const char* p : kSettingPrefixes)
    if (startsWith(name, p)) return true;
  return false;
}

}  // namespace

void testClearCallerSettings() {
  // The names first: unsetenv changes the array being read.
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    std::string name = eq != nullptr ? std::string(*e, size_t(eq - *e)) : std::string(*e);
    if (unitSetting(name.c_str())) names.push_back(name);
  }
  for (const std::string& n : names) unsetenv(n.c_str());
}
