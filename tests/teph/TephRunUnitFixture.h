// The sample unit of the run command with the test process in the place of
// the shell that starts it: DOWKE runs detached, as on a board, and the
// test adopts it as a child subreaper, so that everything the unit started
// ends with the test.
#pragma once

#include <dirent.h>
#include <sys/prctl.h>

#include "TephFixture.h"

namespace tephtest {

class TephRunUnitTest : public TephUnitTest {
 protected:
  void TearDown() override {
    if (dowke_ > 0) kill(-dowke_, SIGKILL);
    for (pid_t p : children()) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    TephUnitTest::TearDown();
  }

  // The live processes whose parent is this one.
  static std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    if (d == nullptr) return pids;
    for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0') continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
      std::string text;
      std::getline(in, text);
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == getpid() && state != "Z") pids.push_back(pid_t(pid));
    }
    closedir(d);
    return pids;
  }

  int logCount(const std::string& block, const std::string& part) const {
    std::istringstream in(testReadFile(sb_.path("/GW/log/" + block + ".log")));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  // Starts the unit's DOWKE from its layout with these settings in its
  // environment (inherited by the blocks it starts) and finds it among the
  // adopted processes; 1/0.
  int startDowke(const std::vector<std::pair<std::string, std::string>>& env) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::string path = sb_.path("/bin") + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    pid_t launcher = fork();
    if (launcher == 0) {
      setenv("PATH", path.c_str(), 1);
      for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      execl(sb_.path("/bin/DOWKE").c_str(), "DOWKE", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(launcher, nullptr, 0);
    return runUntil([&] {
      for (pid_t p : children()) {
        std::ifstream in("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        if (std::getline(in, name) && name == "DOWKE") dowke_ = p;
      }
      return dowke_ != 0;
    }) ? 1 : 0;
  }

  pid_t dowke_ = 0;
};

}  // namespace tephtest
