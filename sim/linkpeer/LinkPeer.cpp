/*
 * Keeps a table of TCP connections, accepted or dialled, and moves frames over them. A connection
 * is named by its index in conns_; closing one leaves its slot behind with fd -1, so the other
 * indexes stay valid and no index is reused. Received bytes gather in the connection's buffer
 * through fill(), and tryRead() cuts whole frames off its front. sendNext() and sendFrame() both
 * end in sendRaw(), which sends any bytes unchecked.
 */
#include "LinkPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool linkAddr(const std::string& addr, uint16_t port, sockaddr_in* out) {
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return inet_pton(AF_INET, addr.c_str(), &out->sin_addr) == 1;
}

void linkNonBlock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Copies the word out because the offset may be unaligned; the caller makes sure that at + 4 bytes
// are there.
uint32_t linkWord(const std::string& s, size_t at) {
  uint32_t w;
  memcpy(&w, s.data() + at, 4);
  return ntohl(w);
}

}  // namespace

std::string linkHeadBytes(const LinkHead& h) {
  const uint32_t words[6] = {h.src, h.dest, h.seq, h.bodyLen, h.msgId, h.linkNum};
  std::string out;
  for (uint32_t w : words) {
    uint32_t n = htonl(w);
    out.append(reinterpret_cast<const char*>(&n), 4);
  }
  return out;
}

LinkPeer::~LinkPeer() {
  closeAll();
  stopListening();
}

int LinkPeer::listen(const std::string& addr, uint16_t port) {
  sockaddr_in a;
  if (!linkAddr(addr, port, &a)) return 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return 0;
  }
  linkNonBlock(fd);
  listenFd_ = fd;
  return 1;
}

void LinkPeer::stopListening() {
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

int LinkPeer::tryAccept() {
  if (listenFd_ < 0) return -1;
  // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is asked for
  // here.
  int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  Conn c;
  c.fd = fd;
  conns_.push_back(c);
  return int(conns_.size()) - 1;
}

int LinkPeer::connect(const std::string& addr, uint16_t port, const std::string& localAddr) {
  sockaddr_in a;
  if (!linkAddr(addr, port, &a)) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in l;
  // Port 0 lets the kernel pick the local port.
  if (!localAddr.empty() && (!linkAddr(localAddr, 0, &l) || bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0)) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Set only after connecting, so that connect() has already settled as success or failure.
  linkNonBlock(fd);
  Conn c;
  c.fd = fd;
  conns_.push_back(c);
  return int(conns_.size()) - 1;
}

// The pointer holds only until conns_ grows, in tryAccept() or connect().
LinkPeer::Conn* LinkPeer::at(int conn) {
  if (conn < 0 || conn >= int(conns_.size()) || conns_[size_t(conn)].fd < 0) return nullptr;
  return &conns_[size_t(conn)];
}

void LinkPeer::fill(Conn* c) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n > 0) {
      c->in.append(buf, size_t(n));
      continue;
    }
    // A reset counts as the end too; an interrupted read just waits for the next call.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c->eof = true;
    return;
  }
}

bool LinkPeer::tryRead(int conn, LinkFrame* frame) {
  Conn* c = at(conn);
  if (c == nullptr) return false;
  fill(c);
  if (c->in.size() < 24) return false;
  uint32_t len = linkWord(c->in, 12);
  // A partial frame stays buffered: with a body length of 10, nothing is taken until 34 bytes are
  // there.
  if (c->in.size() < 24 + size_t(len)) return false;
  frame->wire = c->in.substr(0, 24);
  frame->head = {linkWord(c->in, 0), linkWord(c->in, 4), linkWord(c->in, 8), len, linkWord(c->in, 16),
                 linkWord(c->in, 20)};
  frame->body = c->in.substr(24, len);
  c->in.erase(0, 24 + size_t(len));
  return true;
}

bool LinkPeer::peerClosed(int conn) {
  Conn* c = at(conn);
  if (c == nullptr) return true;
  fill(c);
  // May be true while whole frames are still buffered; tryRead() can fetch them until close().
  return c->eof;
}

int LinkPeer::sendRaw(int conn, const std::string& bytes) {
  Conn* c = at(conn);
  if (c == nullptr) return 0;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that ends the process.
    ssize_t n = send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      usleep(1000);
    } else {
      return 0;
    }
  }
  return 1;
}

// head.bodyLen goes out as given, even when it differs from the body's size.
int LinkPeer::sendFrame(int conn, const LinkHead& head, const std::string& body) {
  return sendRaw(conn, linkHeadBytes(head) + body);
}

int LinkPeer::sendNext(int conn, uint32_t src, uint32_t dest, uint32_t msgId, uint32_t linkNum,
                       const std::string& body) {
  Conn* c = at(conn);
  if (c == nullptr) return 0;
  // The first number is 1, and a failed send still uses one up.
  LinkHead h = {src, dest, ++c->seq, uint32_t(body.size()), msgId, linkNum};
  return sendFrame(conn, h, body);
}

void LinkPeer::close(int conn) {
  Conn* c = at(conn);
  if (c == nullptr) return;
  ::close(c->fd);
  c->fd = -1;
}

void LinkPeer::closeAll() {
  for (size_t i = 0; i < conns_.size(); ++i) close(int(i));
}

bool LinkPeer::isOpen(int conn) const {
  return conn >= 0 && conn < int(conns_.size()) && conns_[size_t(conn)].fd >= 0;
}

// The list is a copy, so the caller may close connections while walking it.
std::vector<int> LinkPeer::conns() const {
  std::vector<int> open;
  for (size_t i = 0; i < conns_.size(); ++i)
    if (conns_[i].fd >= 0) open.push_back(int(i));
  return open;
}
