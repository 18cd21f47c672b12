#include "support/CiSkips.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Skips that stay skips under CI.  Each names the tests (a shell pattern
// on Suite.Name), a piece of the skip message that must match, and why the
// skip is by design.
struct AllowedSkip {
  const char* tests;
  const char* message;
  const char* reason;
};

const AllowedSkip kAllowedSkips[] = {
    {"Modes/LargeFd.*", "descriptor limit cannot be raised",
     "a container may cap the hard descriptor limit below what large descriptor sets need, "
     "even for root"},
};

bool skipAllowed(const std::string& test, const std::string& message) {
  for (const AllowedSkip& a : kAllowedSkips) {
    if (fnmatch(a.tests, test.c_str(), 0) == 0 && message.find(a.message) != std::string::npos)
      return true;
  }
  return false;
}

// The skip recorded on the test; null when its suite skipped it as a whole.
const testing::TestPartResult* skipPart(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.skipped()) return &part;
  }
  return nullptr;
}

class CiSkipGuard : public testing::EmptyTestEventListener {
 public:
  // Runs before the default printer's end-of-test event (end events go to
  // the listeners in reverse order), while the test is still current, so
  // the failure is recorded on the test and printed as its result.
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    const testing::TestPartResult* part = skipPart(result);
    std::string message = part != nullptr && part->message() != nullptr ? part->message() : "";
    if (skipAllowed(name, message)) return;
    const char* file = part != nullptr && part->file_name() != nullptr ? part->file_name() : info.file();
    int line = part != nullptr && part->line_number() >= 0 ? part->line_number() : info.line();
    ADD_FAILURE_AT(file, line) << "skipped under CI=true, which must run every test: "
                               << (message.empty() ? "(no reason given)" : message);
  }
};

}  // namespace

bool testUnderCi() {
  const char* ci = getenv("CI");
  return ci != nullptr && (strcmp(ci, "true") == 0 || strcmp(ci, "1") == 0);
}

testing::TestEventListener* testNewCiSkipGuard() { return new CiSkipGuard; }
