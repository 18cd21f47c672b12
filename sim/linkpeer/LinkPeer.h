// The scripted link peer: the far end of a relay link, speaking the 24-byte
// link header (six 32-bit words in network order, then the body) over plain
// sockets, so a test can produce what a real relay never sends (silence,
// partial frames, absurd lengths, wrong link numbers, any answer to a
// GWU-all query).
//
// Nothing blocks: every call does what the sockets allow now, so a test can
// run the relay's event loop in the same thread between two calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LinkHead {
  uint32_t src;
  uint32_t dest;
  uint32_t seq;
  uint32_t bodyLen;
  uint32_t msgId;
  uint32_t linkNum;
};

struct LinkFrame {
  LinkHead head;
  std::string body;
  std::string wire;  // the 24 header bytes as received
};

// The six words in network order.
std::string linkHeadBytes(const LinkHead& head);

class LinkPeer {
 public:
  LinkPeer() = default;
  ~LinkPeer();
  LinkPeer(const LinkPeer&) = delete;
  LinkPeer& operator=(const LinkPeer&) = delete;

  // Listens at addr:port (IPv4 text).  1/0.
  int listen(const std::string& addr, uint16_t port);
  void stopListening();
  // A connection accepted now, or -1.
  int tryAccept();
  // A connection to addr:port, bound to localAddr when given; -1 on failure.
  int connect(const std::string& addr, uint16_t port, const std::string& localAddr = "");
  // The next whole frame of a connection, if one has arrived.
  bool tryRead(int conn, LinkFrame* frame);
  // Whether the other end closed the connection (after reading what came).
  bool peerClosed(int conn);
  int sendFrame(int conn, const LinkHead& head, const std::string& body = "");
  // A frame with the next sequence number of the connection.
  int sendNext(int conn, uint32_t src, uint32_t dest, uint32_t msgId, uint32_t linkNum,
               const std::string& body = "");
  int sendRaw(int conn, const std::string& bytes);
  void close(int conn);
  void closeAll();
  bool isOpen(int conn) const;
  std::vector<int> conns() const;

 private:
  struct Conn {
    int fd = -1;
    std::string in;
    bool eof = false;
    uint32_t seq = 0;
  };
  void fill(Conn* c);
  Conn* at(int conn);
  int listenFd_ = -1;
  std::vector<Conn> conns_;
};

// Link messages of the relays.
constexpr uint32_t LINK_RQ_INIT = 0x01020010;
constexpr uint32_t LINK_RS_INIT = 0x02020010;
constexpr uint32_t LINK_RQ_GWUALL = 0x01020011;
constexpr uint32_t LINK_RS_GWUALL = 0x02020011;
constexpr uint32_t LINK_HEARTBEAT = 0x01000001;
