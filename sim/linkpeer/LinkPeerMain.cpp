// LINKPEER: a scripted NPU relay for a simulated unit.  It listens at the
// NPU's link address, answers every link-init with the link-init answer,
// sends a link heartbeat every second on each initialised link, and answers
// GWU-all queries with a fixed text when one is given.
//
//   LINKPEER <address> <port> <NPU relay entity id, hex> [--gwuall <text>] [--record <file>]
//
// Each received and sent frame is appended to the record file as one line:
//   rx|tx id=<hex> src=<hex> dest=<hex> seq=<n> link=<n> len=<n>
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "LinkPeer.h"

namespace {

std::string linkRecordPath;

void linkRecord(const char* dir, const LinkHead& h) {
  if (linkRecordPath.empty()) return;
  FILE* f = fopen(linkRecordPath.c_str(), "ae");
  if (f == nullptr) return;
  fprintf(f, "%s id=%08x src=%08x dest=%08x seq=%u link=%u len=%u\n", dir, h.msgId, h.src, h.dest, h.seq, h.linkNum,
          h.bodyLen);
  fclose(f);
}

double linkNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct UnitLink {
  uint32_t unitRelay;
  uint32_t linkNum;
  uint32_t seq;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <address> <port> <NPU relay entity id> [--gwuall <text>] [--record <file>]\n", argv[0]);
    return 2;
  }
  std::string gwuall;
  bool answerGwuall = false;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--gwuall") == 0) {
      gwuall = argv[i + 1];
      answerGwuall = true;
    } else if (strcmp(argv[i], "--record") == 0) {
      linkRecordPath = argv[i + 1];
    }
  }
  uint32_t self = uint32_t(strtoul(argv[3], nullptr, 16));
  LinkPeer peer;
  if (!peer.listen(argv[1], uint16_t(atoi(argv[2])))) {
    fprintf(stderr, "%s: cannot listen at %s:%s\n", argv[0], argv[1], argv[2]);
    return 1;
  }
  std::map<int, UnitLink> up;
  double nextBeat = linkNow() + 1;
  for (;;) {
    poll(nullptr, 0, 20);
    while (peer.tryAccept() >= 0) {
    }
    for (int c : peer.conns()) {
      LinkFrame f;
      while (peer.tryRead(c, &f)) {
        linkRecord("rx", f.head);
        if (f.head.msgId == LINK_RQ_INIT) {
          up[c] = {f.head.src, f.head.linkNum, 0};
        } else if (f.head.msgId != LINK_RQ_GWUALL || !answerGwuall || up.count(c) == 0) {
          continue;
        }
        UnitLink& u = up[c];
        std::string body = f.head.msgId == LINK_RQ_INIT ? "" : gwuall + std::string(1, '\0');
        LinkHead h = {self, u.unitRelay, ++u.seq, uint32_t(body.size()),
                      f.head.msgId == LINK_RQ_INIT ? LINK_RS_INIT : LINK_RS_GWUALL, u.linkNum};
        peer.sendFrame(c, h, body);
        linkRecord("tx", h);
      }
      if (peer.peerClosed(c)) {
        up.erase(c);
        peer.close(c);
      }
    }
    if (linkNow() >= nextBeat) {
      nextBeat += 1;
      for (auto& [c, u] : up) {
        LinkHead h = {self, u.unitRelay, ++u.seq, 0, LINK_HEARTBEAT, u.linkNum};
        peer.sendFrame(c, h);
      }
    }
  }
}
