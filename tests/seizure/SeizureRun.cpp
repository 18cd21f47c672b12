/*
 * Builds the child's argument vector: the KVR_SEIZURE_BIN path first, then args unchanged.
 */
#include "SeizureRun.h"

#include "support/ChildRun.h"

int seizureRun(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{KVR_SEIZURE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testRunCapture(argv, out);
}
