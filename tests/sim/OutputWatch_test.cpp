// The run command's watch on its output: once the reader of its standard
// output is gone it sends SIGPIPE to the process it was given and ends;
// without a standard output it ends at once; a bad argument is refused.
// Here it watches a pipe of the test's and a paused child of the test's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildRun.h"

namespace {

// Waits for pid to end, a bounded time; its wait status, -1 past the limit.
int reapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 || std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The watch with its standard output on out (closed when out < 0).
pid_t startWatch(const std::vector<std::string>& args, int out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (out < 0) {
    close(STDOUT_FILENO);
  } else if (dup2(out, STDOUT_FILENO) < 0) {
    _exit(126);
  }
  std::vector<char*> argv = {const_cast<char*>(KVR_OUTPUT_WATCH_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

pid_t startPaused() {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as the run command has it
    for (;;) pause();
  }
  return pid;
}

TEST(OutputWatch, AGoneReaderGetsTheGivenProcessSigpipeAndTheWatchEnds) {
  const pid_t run = startPaused();
  ASSERT_GT(run, 0);
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  const pid_t watch = startWatch({std::to_string(run)}, p[1]);
  ASSERT_GT(watch, 0);
  close(p[1]);
  // While the reader is there, both wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, waitpid(watch, nullptr, WNOHANG));
  EXPECT_EQ(0, waitpid(run, nullptr, WNOHANG));
  close(p[0]);
  const int runStatus = reapWithin(run, std::chrono::seconds(20));
  if (runStatus == -1) kill(run, SIGKILL), waitpid(run, nullptr, 0);
  const int watchStatus = reapWithin(watch, std::chrono::seconds(20));
  if (watchStatus == -1) kill(watch, SIGKILL), waitpid(watch, nullptr, 0);
  ASSERT_NE(-1, runStatus) << "the run was not signalled";
  EXPECT_TRUE(WIFSIGNALED(runStatus) && WTERMSIG(runStatus) == SIGPIPE) << runStatus;
  ASSERT_NE(-1, watchStatus) << "the watch did not end";
  EXPECT_TRUE(WIFEXITED(watchStatus) && WEXITSTATUS(watchStatus) == 0) << watchStatus;
}

TEST(OutputWatch, WithoutAStandardOutputItEndsAtOnceAndSignalsNothing) {
  const pid_t run = startPaused();
  ASSERT_GT(run, 0);
  const pid_t watch = startWatch({std::to_string(run)}, -1);
  ASSERT_GT(watch, 0);
  const int status = reapWithin(watch, std::chrono::seconds(20));
  if (status == -1) kill(watch, SIGKILL), waitpid(watch, nullptr, 0);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(0, waitpid(run, nullptr, WNOHANG)) << "the run was signalled";
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
}

// Pid 1 only where it is the watch's parent (the run's first process in a
// PID namespace of its own), never a machine's init.
TEST(OutputWatch, AnArgumentThatIsNotOneProcessOfItsOwnIsRefused) {
  const std::vector<std::vector<std::string>> refused = {{}, {"x"}, {"12a"}, {"0"}, {"-5"}, {"1"}, {"5", "6"}, {""}};
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0] + (args.size() > 1 ? " " + args[1] : ""));
    std::string out;
    std::vector<std::string> argv = {KVR_OUTPUT_WATCH_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(2, testRunCapture(argv, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("usage: ")) << out;
  }
}

}  // namespace
