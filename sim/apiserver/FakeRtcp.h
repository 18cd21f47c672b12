// RTCP of the fake API server's channels: once a channel has an RTCP
// header template and RTCP is on, it sends a sender report (RFC 3550) from
// the template's source to its destination every report period, and a
// report that arrives on its source port is handed to the owner (who
// raises the indication).  Loopback UDP; one thread for every channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int FAKE_RTCP_CHANNELS = 64;

class FakeRtcp {
 public:
  typedef void (*ReportFn)(void* user, uint16_t chn);
  FakeRtcp(ReportFn fn, void* user);
  ~FakeRtcp();
  FakeRtcp(const FakeRtcp&) = delete;
  FakeRtcp& operator=(const FakeRtcp&) = delete;

  // Addresses in host order.  A new source opens a new socket; 1, or 0
  // when it cannot be bound (the channel then neither sends nor receives).
  int setStream(uint16_t chn, uint32_t localIp, uint16_t localPort, uint32_t remoteIp, uint16_t remotePort);
  void setPeriodMs(uint16_t chn, int ms);
  // Off also closes the socket, so the far end's reports go unheard.
  void enable(uint16_t chn, int on);
  uint32_t sent(uint16_t chn);
  uint32_t received(uint16_t chn);

  // 1 when the datagram is an RTCP packet (version 2, types 200 to 204,
  // its length word within the datagram).
  static int isRtcp(const uint8_t* p, size_t len);

 private:
  struct Chan {
    int fd = -1;
    uint32_t localIp = 0, remoteIp = 0;
    uint16_t localPort = 0, remotePort = 0;
    int on = 0, periodMs = 5000;
    int64_t nextMs = 0;
    uint32_t sent = 0, received = 0;
  };
  void body();
  int openLocked(Chan& c);
  void sendReportLocked(uint16_t chn, Chan& c, int64_t now);

  ReportFn fn_;
  void* user_;
  std::mutex mutex_;
  Chan chan_[FAKE_RTCP_CHANNELS];
  std::atomic<int> stop_{0};
  std::thread thread_;
};
