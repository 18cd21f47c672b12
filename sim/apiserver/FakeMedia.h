// The media model of the fake API-server block: what a DSP channel would
// put on the network once the media-gateway block has programmed it.
//
// From the commands it is answered for, a channel keeps its RTP template
// (0x9000 with word 1 = 0x0100: source and destination address and port),
// its voice options (0x8001: packet generation flag and packet time), its
// first sequence number (0x80E8) and, at RTP enable (0x8000 word 1 = 1),
// the payload type from the codec word and the SSRC from the call's two
// random words (6 and 7; the fake's own when both are 0).  While enabled it sends RTP (RFC
// 3550, version 2) on loopback UDP from the template's source to its
// destination every packet time when generation is on, and counts the RTP
// packets that arrive at its source port.  RTP disable (0x8000 word 1 = 0)
// or a destroy of the channel stops it.
//
// With SRTP hooks set, each packet a channel sends goes through the send
// hook before it leaves (a refused one is not sent), and each packet that
// arrives through the receive hook before it counts (a refused one is
// counted as refused only).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dspctrl/dsp_record.h"

// SRTP of channel id chn on a packet: 1 when it passes (*outLen its new
// length), 0 when refused.  The send hook may grow the packet up to cap.
typedef int (*FakeMediaSendHook)(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t cap, size_t* outLen);
typedef int (*FakeMediaReceiveHook)(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t* outLen);

struct FakeMediaStats {
  uint64_t sent = 0;
  uint64_t arrived = 0;
  int firstSeqSent = -1;     // of this enable
  int firstSeqArrived = -1;  // of the first packet that arrived
  int lastPtArrived = -1;
  uint64_t refused = 0;  // arrived but refused by the receive hook
  int running = 0;
  int64_t lastSentMs = -1;     // monotonic milliseconds
  int64_t lastArrivedMs = -1;
};

class FakeMedia {
 public:
  FakeMedia() = default;
  ~FakeMedia();
  FakeMedia(const FakeMedia&) = delete;
  FakeMedia& operator=(const FakeMedia&) = delete;

  // A command the fake answered with success.
  void observe(const DspCmdMsg& cmd);
  // Set before any channel runs.
  void setSrtpHooks(FakeMediaSendHook send, FakeMediaReceiveHook receive, void* user);
  FakeMediaStats stats(uint16_t chn);
  // One JSON line per channel the model knows, for those outside the
  // process: {"chn":3,"sent":..,"arrived":..,"firstSeqSent":..,
  // "firstSeqArrived":..,"lastPt":..,"running":..,"lastSentMs":..,
  // "lastArrivedMs":..}.
  std::string statusLines();
  void stopAll();

 private:
  struct Chan {
    uint32_t srcIp = 0, dstIp = 0;
    uint16_t srcPort = 0, dstPort = 0;
    std::atomic<int> gen{1};
    std::atomic<int> intervalMs{20};
    uint16_t firstSeq = 0;
    uint8_t pt = 0;
    uint32_t ssrc = 0;  // 0: one of the fake's own
    int fd = -1;
    std::atomic<int> run{0};
    std::thread thread;
    std::atomic<uint64_t> sent{0}, arrived{0}, refused{0};
    std::atomic<int> firstSeqSent{-1}, firstSeqArrived{-1}, lastPtArrived{-1};
    std::atomic<int64_t> lastSentMs{-1}, lastArrivedMs{-1};
  };

  struct Hooks {
    FakeMediaSendHook send = nullptr;
    FakeMediaReceiveHook receive = nullptr;
    void* user = nullptr;
  };

  struct Stream {
    uint16_t chn;
    uint32_t ssrc;
    uint16_t firstSeq;
    uint8_t pt;
    sockaddr_in dst;
    Hooks hooks;
  };

  Chan* chan(uint16_t chn);  // under mutex_
  static FakeMediaStats statsOf(Chan* c);
  void start(uint16_t chn, Chan* c);
  static void stop(Chan* c);
  static void loop(Chan* c, Stream st);
  static void sendOne(Chan* c, const Stream& st, uint16_t seq, uint32_t ts);
  static void receiveOne(Chan* c, const Stream& st);

  std::mutex mutex_;
  std::map<uint16_t, std::unique_ptr<Chan>> chans_;
  Hooks hooks_;
};
