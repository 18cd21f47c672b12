/*
 * Runs the RTCP side of a fixed table of channels from one thread. The setters change channel
 * state under mutex_, while body walks the table, sends the sender reports that are due and polls
 * the open sockets. Arriving reports are counted under the lock and announced through fn_ after it
 * is released. Address and on flag may come in either order, since setStream and enable each open
 * the socket once the other half is there.
 */
#include "FakeRtcp.h"
#include "FakeNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t RTCP_SR = 200;
constexpr uint8_t RTCP_LAST_TYPE = 204;
constexpr size_t SR_LEN = 28;
constexpr int POLL_MS = 10;

void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

// The thread starts inside the initializer list, so thread_ must stay the last member: body uses
// the ones declared before it.
FakeRtcp::FakeRtcp(ReportFn fn, void* user) : fn_(fn), user_(user), thread_([this] { body(); }) {}

// The thread is joined before the sockets close, as body may still be polling them.
FakeRtcp::~FakeRtcp() {
  stop_ = 1;
  thread_.join();
  for (Chan& c : chan_)
    if (c.fd >= 0) close(c.fd);
}

int FakeRtcp::isRtcp(const uint8_t* p, size_t len) {
  if (len < 8 || (p[0] >> 6) != 2 || p[1] < RTCP_SR || p[1] > RTCP_LAST_TYPE) return 0;
  // The length word counts 32-bit words less one: a 28-byte report carries 6, and (6 + 1) * 4 =
  // 28. Bytes behind the first packet are allowed.
  size_t words = size_t((p[2] << 8) | p[3]) + 1;
  return words * 4 <= len ? 1 : 0;
}

// Caller holds mutex_. Every failure leaves fd negative, which body skips and which makes a later
// setStream or enable try again.
int FakeRtcp::openLocked(Chan& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return 0;
  int one = 1;
  setsockopt(c.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local = fakeAddrOf(c.localIp, c.localPort);
  if (bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(c.fd);
    c.fd = -1;
    return 0;
  }
  return 1;
}

int FakeRtcp::setStream(uint16_t chn, uint32_t localIp, uint16_t localPort, uint32_t remoteIp, uint16_t remotePort) {
  if (chn >= FAKE_RTCP_CHANNELS) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Chan& c = chan_[chn];
  // A new destination alone keeps the socket, and with it the datagrams still queued there.
  bool moved = c.fd < 0 || c.localIp != localIp || c.localPort != localPort;
  c.localIp = localIp;
  c.localPort = localPort;
  c.remoteIp = remoteIp;
  c.remotePort = remotePort;
  if (!c.on || !moved) return 1;
  return openLocked(c);
}

void FakeRtcp::setPeriodMs(uint16_t chn, int ms) {
  if (chn >= FAKE_RTCP_CHANNELS) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A report already scheduled keeps its time; the new period counts from that one on.
  chan_[chn].periodMs = ms > 0 ? ms : 1;
}

void FakeRtcp::enable(uint16_t chn, int on) {
  if (chn >= FAKE_RTCP_CHANNELS) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Chan& c = chan_[chn];
  c.on = on;
  if (on && c.localPort != 0 && c.fd < 0) openLocked(c);
  if (!on && c.fd >= 0) {
    close(c.fd);
    c.fd = -1;
  }
  // Makes the first report due on the next pass instead of a whole period later.
  c.nextMs = fakeNowMs();
}

uint32_t FakeRtcp::sent(uint16_t chn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chn < FAKE_RTCP_CHANNELS ? chan_[chn].sent : 0;
}

uint32_t FakeRtcp::received(uint16_t chn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chn < FAKE_RTCP_CHANNELS ? chan_[chn].received : 0;
}

void FakeRtcp::sendReportLocked(uint16_t chn, Chan& c, int64_t now) {
  uint8_t sr[SR_LEN] = {};
  sr[0] = 0x80;
  sr[1] = RTCP_SR;
  sr[3] = SR_LEN / 4 - 1;
  putBe32(sr + 4, 0x4B560000u | chn);           // SSRC
  putBe32(sr + 8, uint32_t(now / 1000) + 2208988800u);  // NTP seconds
  putBe32(sr + 16, uint32_t(now * 8));          // RTP time at 8 kHz
  putBe32(sr + 20, c.sent);
  sockaddr_in to = fakeAddrOf(c.remoteIp, c.remotePort);
  if (sendto(c.fd, sr, sizeof sr, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(sizeof sr)) ++c.sent;
}

void FakeRtcp::body() {
  std::vector<pollfd> fds;
  std::vector<uint16_t> chans;
  while (!stop_.load()) {
    fds.clear();
    chans.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int64_t now = fakeNowMs();
      for (uint16_t n = 0; n < FAKE_RTCP_CHANNELS; ++n) {
        Chan& c = chan_[n];
        if (!c.on || c.fd < 0) continue;
        if (c.remotePort != 0 && now >= c.nextMs) {
          sendReportLocked(n, c, now);
          // Counted from now, so a late pass shifts the schedule and causes no catch-up burst.
          c.nextMs = now + c.periodMs;
        }
        fds.push_back({c.fd, POLLIN, 0});
        chans.push_back(n);
      }
    }
    // The timeout bounds how late a report or a stop is noticed. With no open socket the call is
    // just a short sleep.
    if (poll(fds.data(), fds.size(), POLL_MS) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      uint8_t buf[1500];
      int reports = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Chan& c = chan_[chans[i]];
        if (c.fd != fds[i].fd) continue;  // closed or reopened meanwhile
        ssize_t n;
        // Drains the queue until recv fails. This relies on SOCK_NONBLOCK, as a blocking recv
        // would hold mutex_ against every setter.
        while ((n = recv(c.fd, buf, sizeof buf, 0)) >= 0)
          if (isRtcp(buf, size_t(n))) {
            ++c.received;
            ++reports;
          }
      }
      // Called without mutex_, so the owner can call back into this object.
      for (int k = 0; k < reports; ++k) fn_(user_, chans[i]);
    }
  }
}
