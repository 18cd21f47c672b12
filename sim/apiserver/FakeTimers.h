// One thread of the fake API server that runs jobs when they fall due.
// A job has a key; arming a key again replaces its job, and a job may arm
// its own key again from inside (a periodic report).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class FakeTimers {
 public:
  FakeTimers();
  ~FakeTimers();
  FakeTimers(const FakeTimers&) = delete;
  FakeTimers& operator=(const FakeTimers&) = delete;

  void arm(uint64_t key, int ms, std::function<void()> job);
  // 1 when a job of the key was waiting (it does not run).
  int cancel(uint64_t key);

 private:
  void body();
  struct Job {
    int64_t due;
    std::function<void()> run;
  };
  std::mutex mutex_;
  std::condition_variable cond_;
  std::map<uint64_t, Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};
