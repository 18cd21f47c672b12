// A TCP client of the block's debug command line for tests: connects on
// loopback, sends lines and reads what the server prints.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class TestCliClient {
 public:
  ~TestCliClient() { close(); }

  bool connectTo(uint16_t port, const char* addr = "127.0.0.1") {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  // What arrives until the text received so far holds `end`, or maxMs
  // passed, or the server closed.
  std::string readUntil(const std::string& end, int maxMs = 3000) {
    std::string got;
    auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (got.find(end) == std::string::npos) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !readSome(&got, left)) break;
    }
    return got;
  }
  // Everything that arrives within ms.
  std::string readFor(int ms) { return readUntil(std::string(1, '\0'), ms); }
  // Closes with a reset, as a client that goes away abruptly.
  void abort() {
    struct linger l = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool readSome(std::string* got, int waitMs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got->append(buf, size_t(n));
    return true;
  }
  int fd_ = -1;
};
