// A thread cancelled while a destructor of its writes a log line (a
// function trace's end, a log stream's flush): the line must come out whole
// and the thread end at its next cancellation point.  A cancel acted upon
// inside the destructor would end the whole process instead.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>

#include "ulog/ULogTestFixture.h"

namespace {

struct WriterCase {
  const char* name;
  void (*write)(const char* text);
  const char* expected;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

struct LastWords {
  void (*write)(const char* text);
  ~LastWords() { write("last words"); }
};

struct Victim {
  void (*write)(const char* text);
  std::atomic<pid_t> tid{0};
};

void* victimBody(void* arg) {
  auto* v = static_cast<Victim*>(arg);
  v->tid = static_cast<pid_t>(syscall(SYS_gettid));
  { LastWords w{v->write}; }
  for (;;) pause();
  return nullptr;
}

// True once the thread sits in the open of the log file: the fifo holds it
// there until a reader comes.
bool blockedInOpen(pid_t tid) {
  std::string stat = testReadFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return stat.rfind(std::to_string(SYS_openat) + " ", 0) == 0;
}

std::string readAll(int fd) {
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(n));
  return out;
}

// Runs in the death-test child: what the fifo received goes to `seen`.
// Exit codes other than 0 name the step that went wrong.
[[noreturn]] void cancelDuringTheLastLine(void (*write)(const char*), const std::string& fifo, const std::string& seen) {
  Victim v{write};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, victimBody, &v) != 0) _exit(2);
  bool there = waitUntil([&] { return v.tid != 0 && blockedInOpen(v.tid); });
  if (!there) _exit(3);
  pthread_cancel(thread);
  int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) _exit(4);
  std::string text = readAll(fd);
  close(fd);
  void* result = nullptr;
  pthread_join(thread, &result);
  if (result != PTHREAD_CANCELED) _exit(5);
  testWriteFile(seen, text);
  _exit(0);
}

class ULogCancel : public ULogTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ULogCancel, ThreadCancelledInALineFromADestructorFinishesTheLine) {
  uLogCtx.logLev = ULOG_FILE;
  ASSERT_EQ(0, mkfifo(logFile().c_str(), 0600));
  std::string seen = box_->path("/seen");
  EXPECT_EXIT(cancelDuringTheLastLine(GetParam().write, logFile(), seen), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(GetParam().expected, testReadFile(seen));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ULogCancel,
    ::testing::Values(
        WriterCase{"uLogGen", [](const char* t) { uLogGen(ULOG_INFO, __FILE__, __LINE__, "%s", t); },
                   "09:43:33.0412 INF last words\n"},
        WriterCase{"uLogGenNoTime", [](const char* t) { uLogGenNoTime(ULOG_INFO, __FILE__, __LINE__, "%s", t); },
                   "last words\n"},
        WriterCase{"uLogRaw", [](const char* t) { uLogRaw("name", "%s", t); }, "last words"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
