// The fake API-server block: takes the DSP command records the media-gateway
// block sends on the command queue (0x8001) and answers on the response
// queue (0x9001) as the real one would, with the class and type the reader
// expects for each command (a class-6 command on a voice channel gets a
// channel response); a create-channel command is answered with the
// channel it asked for.  Every record received is kept with its time, and
// written as a JSON line when a record file is named.
//
// Channel model: the device makes its 64 voice channels when it is first
// given a client's address (the device initialisation's address command, or
// a "registered" script line standing for an earlier client); the block's
// channel table then holds them as created without a create command.  A
// channel goes away with the supervisor's successful destroy (0x0011) for it
// and comes back with a successful create (0x0010); a command on a voice
// channel that is not created is answered as any other but flagged (counted,
// kept, and marked "uncreated" in the record file).  The record file begins
// each start of the fake with a "new-start" line.
// Client model: the address command (0x0303) registers the block's address;
// a later one with another address while a client is registered is refused
// with 0x0B04 ("a client is still registered"), one with the registered
// address (a block restarted on its own address) is answered with success.
// Media model: FakeMedia.h, fed with every command answered with success;
// its RTP goes through the channels' SRTP (srtpSend, srtpReceive).
//
// Scriptable, by call or by script lines (one a line, numbers in C form):
//   fail FCODE RESULT [CHN]  answer FCODE with this result word (on
//                            channel id CHN only, when given)
//   drop FCODE [CHN]         never answer FCODE (on CHN only)
//   hold FCODE CHN           keep the answers of FCODE on CHN until
//                            releaseHeld() or a release line; commands
//                            after it are served
//   release                  sends the held answers, ends the holds
//   clear                    forget every rule
//   registered ADDR          a client is registered with this IPv4 address
//                            (dotted); 0 or "none": no client
//   delay FCODE MS        answer FCODE after MS milliseconds
//   indicate CHN CLS TYPE FCODE [P1 ...]   send this record at once
//   timescale MS             the media model takes MS milliseconds for a
//                            second (report periods, generation times)
//   deliver message|queue answers and indications from now on go as the
//                         framework message GTEPH_rqMsg_FromHOLMA through
//                         the message path set by the owner, or back on the
//                         response queue
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeMedia.h"
#include "FakeRtcp.h"
#include "FakeSrtp.h"
#include "FakeTimers.h"
#include "dspctrl/dsp_record.h"

// The media side of a channel: SRTP per direction from the option (0x8200)
// and key (0x8201) commands, direction 0 protecting what the channel sends
// and 1 checking what it receives (suites 1..3 of FakeSrtp.h; a key is used
// only after an option that applies SRTP to its direction, and replays are
// dropped); RTCP sender reports from the RTCP
// header template (0x9000 stream 0x0101) while RTCP is on (0x80A0 with
// 0x04BF), every report period (0x80AC), a received report raising 0x80A5;
// 0x8010 when a one-shot generation (0x8009) has played out or a running
// one is stopped (0x8014).
constexpr int FAKE_SRTP_SEND = 0;
// The commands the standalone program keeps in memory unless told to keep
// every one (--record-all).
constexpr size_t FAKE_HOLMA_SEEN_STANDALONE = 4096;
constexpr int FAKE_SRTP_RECEIVE = 1;
// How often a full response queue is looked at again.
constexpr int FAKE_HOLMA_FULL_STEP_MS = 1;

// Hands one record (260 wire bytes) to the media-gateway block as a
// framework message; 1 when it went out.  Called on the thread that
// answers, so an owner with a single-threaded event world queues it there.
typedef int (*FakeHolmaDeliverFn)(void* user, const uint8_t* wire, uint32_t len);

// Sees every command record as it arrives, on the thread that serves it
// (before its answer goes out).
typedef void (*FakeHolmaWatchFn)(void* user, const DspCmdMsg& cmd);

struct FakeHolmaSeen {
  int64_t ms;  // monotonic milliseconds
  DspCmdMsg rec;
};

class FakeHolma {
 public:
  FakeHolma(int cmdKey, int rspKey, const std::string& recordPath = "");
  ~FakeHolma();
  FakeHolma(const FakeHolma&) = delete;
  FakeHolma& operator=(const FakeHolma&) = delete;

  // Creates the two queues owner-only, or opens this user's own ones.
  // 1, or 0 with the reason in error().
  int open();
  // Serves until stop() or a failed receive; removes the queues it created.
  void run();
  void stop();
  // One command record: recorded and answered by the rules.
  void serve(const DspCmdMsg& cmd);

  // SRTP of channel id chn on a packet it sends or receives: 1 when it
  // passes (unchanged while the direction has no SRTP), 0 when it fails
  // (counted).
  int srtpSend(uint16_t chn, uint8_t* pkt, size_t len, size_t cap, size_t* outLen);
  int srtpReceive(uint16_t chn, uint8_t* pkt, size_t len, size_t* outLen);
  int srtpActive(uint16_t chn, int dir);
  // The suite a direction protects with (0: none).
  int srtpSuite(uint16_t chn, int dir);
  // Packets that failed the check (a replay is not among them).
  uint32_t srtpFailures(uint16_t chn, int dir);
  // Received packets dropped as replayed.
  uint32_t srtpReplays(uint16_t chn);
  // Key records not used: no option applied SRTP to the direction, or the
  // key's length is not the suite's.
  uint32_t srtpKeysUnused(uint16_t chn, int dir);
  uint32_t rtcpSent(uint16_t chn);
  uint32_t rtcpReceived(uint16_t chn);
  void setTimeScale(int msPerSecond);

  void failFCode(uint16_t fcode, uint16_t result);
  void dropFCode(uint16_t fcode);
  // The same, for the commands of one channel id (0xffff: supervisor).
  // A channel's rule comes before the function code's own.
  void failFCodeOn(uint16_t chn, uint16_t fcode, uint16_t result);
  void dropFCodeOn(uint16_t chn, uint16_t fcode);
  void holdFCodeOn(uint16_t chn, uint16_t fcode);
  // Sends the held answers in their order; the number sent.
  int releaseHeld();
  int heldCount();
  void delayFCode(uint16_t fcode, int ms);
  // The packet counts the statistics answers of channel id chn carry
  // (words 1 and 2, low word first; 0 until set).
  void setPacketCounts(uint16_t chn, uint32_t sent, uint32_t received);
  void clearRules();
  // The message path; a null function takes it away (and back to the queue).
  void setMessagePath(FakeHolmaDeliverFn fn, void* user);
  // 1: records go through the message path; 0 when none is set.
  int deliverByMessage(int on);
  // Puts a record on the response queue, or hands it to the message path
  // while that is chosen; 1/0.  A full response queue is waited on until
  // it has room or the fake stops (0: the record is dropped).
  int send(const DspCmdMsg& rec);
  // Applies one script line or a whole file; 1, or 0 for a bad line.
  int scriptLine(const std::string& line);
  int loadScript(const std::string& path);

  std::vector<FakeHolmaSeen> seen();
  // 0: records are no longer kept for seen() (the record file still gets
  // them); for long runs and benchmarks.
  void keepSeen(int on);
  // Only the last n commands are kept for seen() and uncreated() (0: every
  // one, the default, for tests that read the whole record).  A fake that
  // runs for hours keeps a bounded record.
  void seenLimit(size_t n);
  // A watcher of the commands; null takes it away.  Set before run().
  void setWatch(FakeHolmaWatchFn fn, void* user);
  // 0: the media model (RTP, RTCP, SRTP, generation ends) no longer follows
  // the commands; for benchmarks of the command path alone.
  void keepMedia(int on);
  const std::string& error() const { return error_; }

  // The answer of a command with the given result word.
  static DspCmdMsg answerFor(const DspCmdMsg& cmd, uint16_t result);

  // Channel model: channels taken as created without a create command
  // (those a device initialisation made before the fake was watching).
  void markCreated(uint16_t chn);
  int created(uint16_t chn);
  // The commands sent to a voice channel that was not created.
  std::vector<DspCmdMsg> uncreated();
  // Client model: the registered address (host order; 0 none).
  void setRegistered(uint32_t addr);
  uint32_t registered();
  FakeMedia& media() { return media_; }

 private:
  int queueSend(const uint8_t* wire);
  void record(const DspCmdMsg& rec, int64_t ms, int uncreated);
  // Under mutex_: 1 when the command goes to a channel not created.
  int channelModel(const DspCmdMsg& cmd, uint16_t result);
  // Under mutex_: the result of an address command that no rule decides.
  uint16_t clientModel(const DspCmdMsg& cmd);
  // Under mutex_: a client's address registered (0: none); the first
  // client, or the first address command (deviceInit), brings the device's
  // channels up.
  void registerLocked(uint32_t addr, int deviceInit);
  void addPacketCounts(const DspCmdMsg& cmd, DspCmdMsg* answer);
  void mediaCommand(const DspCmdMsg& cmd);
  void srtpOption(const DspCmdMsg& cmd);
  void srtpKey(const DspCmdMsg& cmd);
  void rtcpCommand(const DspCmdMsg& cmd);
  void generation(const DspCmdMsg& cmd);
  void indicate(uint16_t chn, uint16_t fcode, uint16_t p1, uint16_t p2);
  FakeRtcp& rtcp();
  FakeTimers& timers();
  static void rtcpReport(void* user, uint16_t chn);
  static int mediaSend(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t cap, size_t* outLen);
  static int mediaReceive(void* user, uint16_t chn, uint8_t* pkt, size_t len, size_t* outLen);

  int cmdKey_, rspKey_;
  std::string recordPath_;
  int cmdId_ = -1, rspId_ = -1;
  int createdCmd_ = 0, createdRsp_ = 0;
  std::atomic<int> stopping_{0};
  std::mutex mutex_;
  std::map<uint16_t, uint16_t> fail_;
  std::map<uint16_t, int> delay_;
  std::map<uint16_t, int> drop_;
  std::map<uint32_t, uint16_t> failOn_;  // key: channel << 16 | fcode
  std::map<uint32_t, int> dropOn_;
  std::map<uint32_t, int> holdOn_;
  std::vector<DspCmdMsg> held_;
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> packets_;  // chn: sent, received
  std::deque<FakeHolmaSeen> seen_;
  int keepSeen_ = 1;
  size_t seenLimit_ = 0;
  FakeHolmaWatchFn watchFn_ = nullptr;
  void* watchUser_ = nullptr;
  std::atomic<int> keepMedia_{1};
  FakeHolmaDeliverFn deliverFn_ = nullptr;
  void* deliverUser_ = nullptr;
  int byMessage_ = 0;
  std::string error_;
  std::map<uint16_t, int> created_;
  uint32_t registered_ = 0;
  int deviceUp_ = 0;  // the device's voice channels were made
  std::deque<DspCmdMsg> uncreated_;
  FakeMedia media_;

  std::mutex srtpMutex_;
  FakeSrtpContext srtp_[FAKE_RTCP_CHANNELS][2];
  uint8_t srtpSuite_[FAKE_RTCP_CHANNELS][2] = {};
  uint32_t srtpFail_[FAKE_RTCP_CHANNELS][2] = {};
  uint32_t srtpUnused_[FAKE_RTCP_CHANNELS][2] = {};
  std::atomic<int> timeScaleMs_{1000};
  std::mutex lazyMutex_;
  std::unique_ptr<FakeTimers> timers_;
  std::unique_ptr<FakeRtcp> rtcp_;
};
