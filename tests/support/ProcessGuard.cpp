/*
 * Writes the process-wide state as lines of text and compares the text from a suite's start with
 * that from its end. The listener holds the first text in before_ and reports differing lines as a
 * test failure. When a test helper moves the process to another namespace for good, activeGuard
 * leads it to the running listener, which then renews only the namespace lines.
 */
#include "support/ProcessGuard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void addEnvironment(std::vector<std::string>* lines) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.push_back(std::string("env ") + *e);
  // Sorted, because unsetting and setting a variable again may move it within environ without
  // changing its value.
  std::sort(env.begin(), env.end());
  lines->insert(lines->end(), env.begin(), env.end());
}

void addCwdAndUmask(std::vector<std::string>* lines) {
  char cwd[PATH_MAX];
  lines->push_back(std::string("cwd ") + (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?"));
  // Read, not set: another thread may make files meanwhile.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "Umask:") == 0) lines->push_back("umask" + line.substr(6));
}

void addSignals(std::vector<std::string>* lines) {
  for (int sigNo = 1; sigNo < NSIG; ++sigNo) {
    // The dispositions of these two cannot be changed, so there is nothing to watch.
    if (sigNo == SIGKILL || sigNo == SIGSTOP) continue;
    struct sigaction now;
    if (sigaction(sigNo, nullptr, &now) != 0) continue;
    // The plain handler and the SA_SIGINFO one may share storage, so the flag is tested before
    // sa_handler is compared. Only the kind is recorded, not which function catches the signal.
    const char* kind = (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL   ? "default"
                       : (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN ? "ignored"
                                                                                         : "caught";
    lines->push_back("signal " + std::to_string(sigNo) + " " + kind);
  }
  sigset_t mask;
  // With a null set nothing is changed and the first argument is ignored; the mask read is that of
  // the calling thread.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::string blocked;
  for (int sigNo = 1; sigNo < NSIG; ++sigNo)
    if (sigismember(&mask, sigNo) == 1) blocked += " " + std::to_string(sigNo);
  lines->push_back("blocked" + blocked);
}

void addLimits(std::vector<std::string>* lines) {
  for (int r = 0; r < RLIM_NLIMITS; ++r) {
    struct rlimit lim;
    // A resource whose limit cannot be read gets no line.
    if (getrlimit(static_cast<__rlimit_resource_t>(r), &lim) != 0) continue;
    lines->push_back("rlimit " + std::to_string(r) + " " + std::to_string(lim.rlim_cur) + " " +
                     std::to_string(lim.rlim_max));
  }
}

void addNamespaces(std::vector<std::string>* lines) {
  for (const char* ns : {"net", "mnt", "ipc", "uts", "pid", "user"}) {
    char target[64] = "";
    // The link reads like "net:[4026531992]", and the number differs for another namespace.
    // readlink adds no terminating null, so the length n bounds the string. An unreadable link
    // gives "net:?".
    ssize_t n = readlink((std::string("/proc/self/ns/") + ns).c_str(), target, sizeof target - 1);
    lines->push_back(std::string("ns ") + (n > 0 ? std::string(target, size_t(n)) : std::string(ns) + ":?"));
  }
}

// What the process shares now, one line per item, in a fixed order.
std::string testProcessState() {
  std::vector<std::string> lines;
  addEnvironment(&lines);
  addCwdAndUmask(&lines);
  addSignals(&lines);
  addLimits(&lines);
  addNamespaces(&lines);
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The lines of before that after lacks or changed, and the new ones, as
// "-line" and "+line"; empty when nothing changed.
std::string testProcessStateDiff(const std::string& before, const std::string& after) {
  // As sets, the lines compare without regard to order or repeats. A umask going from 0022 to 0077
  // shows up as one "-" line with the old value and one "+" line with the new.
  auto split = [](const std::string& text) {
    std::set<std::string> s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) s.insert(line);
    return s;
  };
  std::set<std::string> a = split(before), b = split(after);
  std::string diff;
  for (const std::string& l : a)
    if (b.count(l) == 0) diff += "-" + l + "\n";
  for (const std::string& l : b)
    if (a.count(l) == 0) diff += "+" + l + "\n";
  return diff;
}

// The lines of state with those of the namespaces taken anew.
std::string withNamespacesNow(const std::string& state) {
  // Lines other than the namespaces' keep their old values, so a change the suite made before the
  // move still counts against it.
  std::vector<std::string> lines;
  std::istringstream in(state);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 3, "ns ") != 0) lines.push_back(line);
  addNamespaces(&lines);
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ProcessGuard;
// Lets the free function below reach the listener, which gtest holds; null while there is none.
ProcessGuard* activeGuard = nullptr;

class ProcessGuard : public testing::EmptyTestEventListener {
 public:
  ProcessGuard() { activeGuard = this; }
  ~ProcessGuard() override {
    // Clears the pointer only if it is still this guard's, so a newer guard stays registered.
    if (activeGuard == this) activeGuard = nullptr;
  }
  void OnTestSuiteStart(const testing::TestSuite&) override { before_ = testProcessState(); }
  void namespacesMoved() { before_ = withNamespacesNow(before_); }
  // Called while the suite is still the current one: the failure is the
  // suite's, and the program fails with it.
  void OnTestSuiteEnd(const testing::TestSuite& suite) override {
    std::string diff = testProcessStateDiff(before_, testProcessState());
    if (!diff.empty())
      ADD_FAILURE() << "the tests of " << suite.name() << " left the process changed:\n" << diff;
  }

 private:
  std::string before_;
};

}  // namespace

// Ownership passes to the caller; gtest's listener list takes it over on Append and deletes the
// listener.
testing::TestEventListener* testNewProcessGuard() { return new ProcessGuard; }

void testProcessGuardNamespacesMoved() {
  // Without a guard, as in a program that never made one, the call does nothing.
  if (activeGuard != nullptr) activeGuard->namespacesMoved();
}
