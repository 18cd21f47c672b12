// The classic event-loop workload: N socket pairs, A of them active; each
// read call-back takes its byte and writes one to the next pair, so A bytes
// circle for ever.  One benchmark iteration is one pass of the loop.  The
// same workload runs on the world's epoll and poll back ends and on libevent
// with its select, epoll and poll back ends.
#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sk/SkWorld.h"

namespace {

// Read ends below the select width, write ends above it, so 1000 pairs fit
// the loop's sets.
constexpr int kWriteEndsFrom = SK_FD_SET_SMALL;

struct Ring {
  std::vector<int> rd, wr;
  long reads = 0;
  bool ok = false;

  Ring(int pairs, int active) {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    rlim_t want = rlim_t(kWriteEndsFrom + pairs + 64);
    if (lim.rlim_cur < want && lim.rlim_max >= want) {
      lim.rlim_cur = want;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    for (int i = 0; i < pairs; ++i) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
      int high = fcntl(sv[1], F_DUPFD_CLOEXEC, kWriteEndsFrom);
      close(sv[1]);
      if (high < 0 || sv[0] >= SK_FD_SET_SMALL) return;
      fcntl(sv[0], F_SETFL, O_NONBLOCK);
      rd.push_back(sv[0]);
      wr.push_back(high);
    }
    int space = pairs / active;
    for (int i = 0; i < active; ++i)
      if (write(wr[size_t(i * space)], "e", 1) != 1) return;
    ok = true;
  }
  ~Ring() {
    for (int fd : rd) close(fd);
    for (int fd : wr) close(fd);
  }

  void pass(size_t i) {
    char c;
    if (read(rd[i], &c, 1) == 1) ++reads;
    size_t next = i + 1 == wr.size() ? 0 : i + 1;
    if (write(wr[next], "e", 1) != 1) reads = -1000000000;
  }
};

Ring* ring = nullptr;

void skRead(SkSensorRdFd* s) { ring->pass(size_t(reinterpret_cast<uintptr_t>(s->mUserPtr))); }

// mode 0 select, 1 the epoll back end, 2 the poll back end.
void runSkWorld(benchmark::State& state, int mode) {
  Ring r(int(state.range(0)), int(state.range(1)));
  if (!r.ok) {
    state.SkipWithError("cannot open the socket pairs");
    return;
  }
  ring = &r;
  static char name[] = "skworld_bench";
  static char* argv[] = {name, nullptr};
  static SkWorld world(1, argv);
  if (mode == 2)
    SkWorld::initPoll(0, 2050, 10, 2050, 10, 100, 0, 0, 1024, nullptr);
  else
    SkWorld::init(0, 2050, 10, 2050, 10, 100, 0, 0, mode == 1 ? 1024 : 0);
  for (size_t i = 0; i < r.rd.size(); ++i) {
    SkSensorRdFd rec(skRead, r.rd[i], 0, reinterpret_cast<void*>(i), nullptr);
    SkWorld::sRegisterRd(&rec);
  }
  for (auto _ : state) SkWorld::sPass();
  state.counters["reads/pass"] = double(r.reads) / double(state.iterations());
  SkWorld::term();
  ring = nullptr;
}

void BM_SkWorld(benchmark::State& state) { runSkWorld(state, 0); }
void BM_SkWorldEpoll(benchmark::State& state) { runSkWorld(state, 1); }
void BM_SkWorldPoll(benchmark::State& state) { runSkWorld(state, 2); }

void leRead(evutil_socket_t, short, void* arg) { ring->pass(size_t(reinterpret_cast<uintptr_t>(arg))); }

void runLibevent(benchmark::State& state, const char* method) {
  Ring r(int(state.range(0)), int(state.range(1)));
  if (!r.ok) {
    state.SkipWithError("cannot open the socket pairs");
    return;
  }
  ring = &r;
  event_config* cfg = event_config_new();
  for (const char* other : {"epoll", "poll", "select"})
    if (strcmp(other, method) != 0) event_config_avoid_method(cfg, other);
  event_base* base = event_base_new_with_config(cfg);
  event_config_free(cfg);
  if (base == nullptr || strcmp(event_base_get_method(base), method) != 0) {
    if (base) event_base_free(base);
    state.SkipWithError("libevent back end not available");
    return;
  }
  std::vector<event*> events;
  for (size_t i = 0; i < r.rd.size(); ++i) {
    event* ev = event_new(base, r.rd[i], EV_READ | EV_PERSIST, leRead, reinterpret_cast<void*>(i));
    event_add(ev, nullptr);
    events.push_back(ev);
  }
  for (auto _ : state) event_base_loop(base, EVLOOP_ONCE);
  state.counters["reads/pass"] = double(r.reads) / double(state.iterations());
  for (event* ev : events) event_free(ev);
  event_base_free(base);
  ring = nullptr;
}

void BM_LibeventSelect(benchmark::State& state) { runLibevent(state, "select"); }
void BM_LibeventEpoll(benchmark::State& state) { runLibevent(state, "epoll"); }
void BM_LibeventPoll(benchmark::State& state) { runLibevent(state, "poll"); }

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pairs", "active"});
  for (int pairs : {100, 1000})
    for (int active : {10, 100}) b->Args({pairs, active});
}

}  // namespace

BENCHMARK(BM_SkWorld)->Apply(cases);
BENCHMARK(BM_SkWorldEpoll)->Apply(cases);
BENCHMARK(BM_LibeventSelect)->Apply(cases);
BENCHMARK(BM_LibeventEpoll)->Apply(cases);
BENCHMARK(BM_SkWorldPoll)->Apply(cases);
BENCHMARK(BM_LibeventPoll)->Apply(cases);

BENCHMARK_MAIN();
