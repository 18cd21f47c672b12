/*
 * Runs delayed jobs on one thread that sleeps until the nearest due time, at most a second, and
 * calls each job with the mutex released, so a job may arm or cancel keys itself.
 */
#include "FakeTimers.h"

#include "FakeNet.h"

FakeTimers::FakeTimers() : thread_([this] { body(); }) {}

FakeTimers::~FakeTimers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cond_.notify_all();
  thread_.join();
}

void FakeTimers::arm(uint64_t key, int ms, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[key] = {fakeNowMs() + (ms < 0 ? 0 : ms), std::move(job)};
  }
  cond_.notify_all();
}

int FakeTimers::cancel(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.erase(key) > 0 ? 1 : 0;
}

void FakeTimers::body() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    int64_t now = fakeNowMs(), next = now + 1000;
    auto due = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->second.due <= now) {
        due = it;
        break;
      }
      if (it->second.due < next) next = it->second.due;
    }
    if (due == jobs_.end()) {
      cond_.wait_for(lock, std::chrono::milliseconds(next - now));
      continue;
    }
    std::function<void()> run = std::move(due->second.run);
    // Erased before the run: a job that arms its own key again then adds a new entry, which an
    // erase after the run would remove.
    jobs_.erase(due);
    lock.unlock();
    run();
    lock.lock();
  }
}
