/*
 * Models the network side of DSP channels: commands are decoded into per-channel settings, and an
 * enable binds a UDP socket and starts one thread that both sends and counts RTP packets. The
 * public methods hold mutex_ around the channel map, while the channel threads leave it alone and
 * report through the atomics in Chan. Each thread works on a Stream copied at start, so a changed
 * address, first sequence number or hook takes effect with the next enable. The packet time and
 * the generation flag act on a running stream at once.
 */
#include "FakeMedia.h"
#include "FakeNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr uint16_t FC_STREAM = 0x8000;
constexpr uint16_t FC_OPTIONS = 0x8001;
constexpr uint16_t FC_SEQNUM = 0x80E8;
constexpr uint16_t FC_IPHDR = 0x9000;
constexpr uint16_t FC_DESTROY = 0x0011;
constexpr int RTP_HEAD = 12;
constexpr int RTP_PAYLOAD = 160;
constexpr int SRTP_ROOM = 16;  // the authentication tag behind the payload

// The header bytes are packed from word 2 on, low half first: byte 12 is the low half of
// ausParam[8] and byte 13 its high half.
uint8_t headerByte(const DspCmdMsg& r, int i) { return uint8_t(r.ausParam[2 + i / 2] >> (8 * (i % 2))); }
uint32_t header32(const DspCmdMsg& r, int at) {
  return uint32_t(headerByte(r, at)) << 24 | uint32_t(headerByte(r, at + 1)) << 16 |
         uint32_t(headerByte(r, at + 2)) << 8 | headerByte(r, at + 3);
}
uint16_t header16(const DspCmdMsg& r, int at) { return uint16_t(headerByte(r, at) << 8 | headerByte(r, at + 1)); }

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// before chans_ goes.
FakeMedia::~FakeMedia() { stopAll(); }

// Creates the entry on first mention, so even a command the switch ignores makes a channel known.
// Entries are not erased while the model lives, which lets a channel thread keep its raw pointer.
FakeMedia::Chan* FakeMedia::chan(uint16_t chn) {
  auto& c = chans_[chn];
  if (!c) c.reset(new Chan);
  return c.get();
}

void FakeMedia::observe(const DspCmdMsg& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cmd.chnId == DSP_SUPVSR_CHNL) {
    // The count check comes first because operator[] would insert a null entry that stop would
    // then dereference.
    if (cmd.usFCode == FC_DESTROY && chans_.count(cmd.ausParam[1])) stop(chans_[cmd.ausParam[1]].get());
    return;
  }
  Chan* c = chan(cmd.chnId);
  switch (cmd.usFCode) {
    case FC_IPHDR:
      if (cmd.ausParam[1] != 0x0100) break;  // the RTCP stream
      // Offsets count from the start of the IPv4 header: addresses at 12 and 16, then the UDP
      // ports behind its 20 bytes.
      c->srcIp = header32(cmd, 12);
      c->dstIp = header32(cmd, 16);
      c->srcPort = header16(cmd, 20);
      c->dstPort = header16(cmd, 22);
      break;
    case FC_OPTIONS: {
      // The high byte is the packet time in milliseconds and bit 3 turns generation off: 0x1E08
      // means 30 ms and no sending.
      int ptime = cmd.ausParam[1] >> 8;
      c->gen = (cmd.ausParam[1] & 0x0008) ? 0 : 1;
      c->intervalMs = ptime < 5 ? 20 : ptime;
      break;
    }
    case FC_SEQNUM: c->firstSeq = cmd.ausParam[1]; break;
    case FC_STREAM:
      // A repeated enable restarts the stream. The old thread must be joined first, since
      // assigning to a joinable std::thread ends the process.
      stop(c);
      if (cmd.ausParam[1] == 1) {
        c->pt = uint8_t((cmd.ausParam[2] >> 8) & 0x7F);
        // The block's two random words of the call, first word high.
        c->ssrc = uint32_t(cmd.ausParam[6]) << 16 | cmd.ausParam[7];
        start(cmd.chnId, c);
      }
      break;
    default: break;
  }
}

// Needs mutex_ held and the channel stopped. When the socket cannot be made or bound, no thread
// starts and the channel goes on reporting running as 0.
void FakeMedia::start(uint16_t chn, Chan* c) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in src = fakeAddrOf(c->srcIp, c->srcPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    close(fd);
    return;
  }
  c->fd = fd;
  c->sent = 0;
  c->firstSeqSent = -1;
  // Set before the thread exists, or loop could read 0 and leave at once.
  c->run = 1;
  // The thread gets its own copies: the serve thread may change the
  // channel's fields while it runs.
  uint32_t ssrc = c->ssrc != 0 ? c->ssrc : 0x4B560000u | chn;
  Stream st{chn, ssrc, c->firstSeq, c->pt, fakeAddrOf(c->dstIp, c->dstPort), hooks_};
  c->thread = std::thread(loop, c, st);
}

// Caller holds mutex_. The join comes before the close so that loop cannot poll a descriptor that
// is already closed or reused. A hook runs on the thread being joined, so it must not call methods
// that take mutex_.
void FakeMedia::stop(Chan* c) {
  if (!c->thread.joinable()) return;
  c->run = 0;
  c->thread.join();
  close(c->fd);
  c->fd = -1;
}

void FakeMedia::setSrtpHooks(FakeMediaSendHook send, FakeMediaReceiveHook receive, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_.send = send;
  hooks_.receive = receive;
  hooks_.user = user;
}

void FakeMedia::sendOne(Chan* c, const Stream& st, uint16_t seq, uint32_t ts) {
  uint8_t pkt[RTP_HEAD + RTP_PAYLOAD + SRTP_ROOM];
  memset(pkt, 0xFF, sizeof pkt);
  pkt[0] = 0x80;
  pkt[1] = st.pt;
  pkt[2] = uint8_t(seq >> 8);
  pkt[3] = uint8_t(seq);
  for (int i = 0; i < 4; ++i) pkt[4 + i] = uint8_t(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) pkt[8 + i] = uint8_t(st.ssrc >> (24 - 8 * i));
  size_t len = RTP_HEAD + RTP_PAYLOAD;
  // The hook works in place and may grow the 172 bytes up to 188. A refusal returns before the
  // counters move.
  if (st.hooks.send != nullptr && !st.hooks.send(st.hooks.user, st.chn, pkt, len, sizeof pkt, &len)) return;
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&st.dst);
  if (sendto(c->fd, pkt, len, MSG_DONTWAIT, to, sizeof st.dst) > 0) {
    if (c->firstSeqSent.load() < 0) c->firstSeqSent = seq;
    ++c->sent;
    c->lastSentMs = fakeNowMs();
  }
}

void FakeMedia::receiveOne(Chan* c, const Stream& st) {
  uint8_t in[1500];
  ssize_t n = recv(c->fd, in, sizeof in, MSG_DONTWAIT);
  // A failed recv gives -1 and falls out here too, uncounted like short packets or other versions.
  if (n < RTP_HEAD || (in[0] >> 6) != 2) return;
  size_t len = size_t(n);
  if (st.hooks.receive != nullptr && !st.hooks.receive(st.hooks.user, st.chn, in, len, &len)) {
    ++c->refused;
    return;
  }
  ++c->arrived;
  c->lastArrivedMs = fakeNowMs();
  c->lastPtArrived = in[1] & 0x7F;
  if (c->firstSeqArrived.load() < 0) c->firstSeqArrived = int(in[2] << 8 | in[3]);
}

// Sends a packet every packet time while generation is on and counts the
// packets that arrive, until stopped.
void FakeMedia::loop(Chan* c, Stream st) {
  using clock = std::chrono::steady_clock;
  uint16_t seq = st.firstSeq;
  uint32_t ts = 0;
  auto next = clock::now();
  while (c->run.load()) {
    auto now = clock::now();
    if (now >= next) {
      if (c->gen.load()) {
        uint64_t before = c->sent.load();
        sendOne(c, st, seq, ts);
        // The sequence number moves only when a packet left, so a refused or failed one leaves no
        // gap. The timestamp moves on regardless, 8 units per millisecond, or 160 for 20 ms.
        if (c->sent.load() != before) ++seq;
        ts += uint32_t(8 * c->intervalMs.load());
      }
      next += std::chrono::milliseconds(c->intervalMs.load());
      // After a long delay the missed packet times are dropped instead of sent in a burst.
      if (next < now) next = now;
    }
    int waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count());
    pollfd p{c->fd, POLLIN, 0};
    // The wait is held between 1 and 20 ms, so a stop is noticed soon even with a long packet
    // time.
    if (poll(&p, 1, waitMs < 1 ? 1 : waitMs > 20 ? 20 : waitMs) <= 0) continue;
    receiveOne(c, st);
  }
}

FakeMediaStats FakeMedia::stats(uint16_t chn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = chans_.find(chn);
  return it == chans_.end() ? FakeMediaStats() : statsOf(it->second.get());
}

FakeMediaStats FakeMedia::statsOf(Chan* c) {
  FakeMediaStats s;
  s.sent = c->sent.load();
  s.arrived = c->arrived.load();
  s.firstSeqSent = c->firstSeqSent.load();
  s.firstSeqArrived = c->firstSeqArrived.load();
  s.lastPtArrived = c->lastPtArrived.load();
  s.refused = c->refused.load();
  // The caller's mutex_ matters here: threads are started and joined under it.
  s.running = c->thread.joinable() ? 1 : 0;
  s.lastSentMs = c->lastSentMs.load();
  s.lastArrivedMs = c->lastArrivedMs.load();
  return s;
}

std::string FakeMedia::statusLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (auto& kv : chans_) {
    FakeMediaStats s = statsOf(kv.second.get());
    out += "{\"chn\":" + std::to_string(kv.first) + ",\"sent\":" + std::to_string(s.sent) +
           ",\"arrived\":" + std::to_string(s.arrived) + ",\"firstSeqSent\":" + std::to_string(s.firstSeqSent) +
           ",\"firstSeqArrived\":" + std::to_string(s.firstSeqArrived) + ",\"lastPt\":" +
           std::to_string(s.lastPtArrived) + ",\"running\":" + std::to_string(s.running) +
           ",\"lastSentMs\":" + std::to_string(s.lastSentMs) + ",\"lastArrivedMs\":" +
           std::to_string(s.lastArrivedMs) + "}\n";
  }
  return out;
}

void FakeMedia::stopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& kv : chans_) stop(kv.second.get());
}
