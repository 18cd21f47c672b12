/*
 * Serves a line-based command console over TCP to one local client at a time. A single server
 * thread accepts a client, gathers its bytes into lines, runs each line through cliCmdProc and
 * sends answers with cliPrint, then returns to accept. The client socket and its connected flag
 * are shared with other threads under cliMutex; the listener and run state are atomics. A stop
 * sets cliStopping, shuts both sockets down to wake the thread and joins it before the listener is
 * closed.
 */
#include "cli_main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "cli_show.h"
#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"

namespace {

// A client that does not take its output within this time is dropped, so a
// stalled reader cannot hold the server.
constexpr int CLI_SEND_TIMEOUT_SEC = 2;

std::mutex cliMutex;  // the client socket and the flag
int cliClientFd = -1;
int cliConnected = 0;
std::atomic<int> cliListenFd{-1};
std::atomic<int> cliRunning{0};
std::atomic<int> cliStopping{0};
std::atomic<uint16_t> cliPort{0};
pthread_t cliThread;

// A local user can connect and close without end: the per-connection lines
// go out once per address and period, then counted.  Used by the server
// thread only; a new start begins afresh.
constexpr int64_t CLI_LINE_PERIOD_SEC = 3600;
constexpr size_t CLI_LINE_KEYS = 64;
ULogLimit* cliLines = nullptr;

// The kind is part of the key, so connect and receive lines of one address are limited separately.
// The caller appends tail to the line it logs.
int cliLineOnce(const char* kind, const char* addr, char* tail, size_t tailCap) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uLogLimitLine(cliLines, (std::string(kind) + " " + addr).c_str(), int64_t(now.tv_sec), tail, tailCap);
}

// Gives cliPrint the callback form that the table functions expect; the context pointer is not
// needed.
void printLine(void*, const char* line) { cliPrint(line); }

// Drops the client's connection: shut down here, closed by the server
// thread once its read has ended, so the descriptor is never reused under
// a read.
void dropClientLocked() {
  if (cliClientFd >= 0) shutdown(cliClientFd, SHUT_RDWR);
  // Silences cliPrint at once, although cliClientFd keeps the descriptor until serveClient closes
  // it. The caller holds cliMutex.
  cliConnected = 0;
}

void closeListener(int fd) {
  if (fd >= 0) close(fd);
}

int openListener(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI can't open stream socket");
    return -1;
  }
  int on = 1;
  // Lets a restart bind the port while connections of the previous run still linger in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI : setsockopt Error");
    close(fd);
    return -1;
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  // Bound to loopback, so only programs on this host can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI can't bind local address");
    close(fd);
    return -1;
  }
  // While one client is served, further ones wait in this backlog until it leaves.
  if (listen(fd, 5) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI can't listening connect");
    close(fd);
    return -1;
  }
  return fd;
}

// Lines of one read: each complete line (LF, an optional CR before it) is
// run; a bare line end does nothing; a line longer than the buffer is
// dropped whole.
struct LineBuffer {
  // The object lives as long as the connection, so a command that arrives in several reads is put
  // together here.
  char data[CLI_RX_SIZE];
  int used = 0;
  bool overlong = false;

  void take(const char* in, int n) {
    for (int i = 0; i < n; ++i) {
      char c = in[i];
      if (c == '\n') {
        endLine();
        continue;
      }
      if (overlong) continue;
      // One byte stays free for the terminator. Once a line is too long, everything up to its line
      // feed is skipped, so its tail is not run as a command.
      if (used >= CLI_RX_SIZE - 1) {
        overlong = true;
        used = 0;
        continue;
      }
      data[used++] = c;
    }
  }
  void endLine() {
    if (overlong) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Server : line over %d bytes dropped", CLI_RX_SIZE - 1);
    } else {
      // The carriage return is taken off before the length test, so a bare CR LF counts as an
      // empty line.
      if (used > 0 && data[used - 1] == '\r') --used;
      data[used] = '\0';
      if (used > 0) cliCmdProc(data);
    }
    used = 0;
    overlong = false;
  }
};

// Runs until the client closes, a read fails, or dropClientLocked shuts the socket down from a
// stop or a failed send.
void serveClient(int fd, const char* addr) {
  LineBuffer lines;
  char rx[CLI_RX_SIZE];
  for (;;) {
    ssize_t n = recv(fd, rx, sizeof rx - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.take(rx, int(n));
  }
  char tail[64];
  if (!cliStopping.load() && ULOG_ON(ULOG_MIN, ULOG_CAT_APP) && cliLineOnce("recv", addr, tail, sizeof tail))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Recv Error from %s%s", addr, tail);
  // Closing under the lock keeps cliPrint and dropClientLocked from using a descriptor number that
  // the system has already given to something else.
  std::lock_guard<std::mutex> lock(cliMutex);
  close(fd);
  cliClientFd = -1;
  cliConnected = 0;
}

int acceptClient(int listenFd, struct sockaddr_in* peer) {
  for (;;) {
    // accept4 overwrites the length, so it is set afresh for each attempt.
    socklen_t len = sizeof *peer;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
    // During a stop even a valid descriptor is handed back, and the caller closes it.
    if (fd >= 0 || cliStopping.load()) return fd;
    // An interrupted call, or a client that left before it was accepted, is no reason to end the
    // server.
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

// Splits the line at blanks into at most CLI_TOKEN_MAX tokens, each cut at
// CLI_TOKEN_LEN characters; the number of tokens.
int splitTokens(const char* line, char tokens[CLI_TOKEN_MAX][CLI_TOKEN_LEN + 1]) {
  int count = 0;
  const char* p = line;
  while (*p != '\0' && count < CLI_TOKEN_MAX) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    int len = 0;
    while (*p != '\0' && *p != ' ') {
      // Characters past the limit are skipped along with the rest of their word, so a long word
      // still gives one token.
      if (len < CLI_TOKEN_LEN) tokens[count][len++] = *p;
      ++p;
    }
    tokens[count][len] = '\0';
    ++count;
  }
  return count;
}

// Small letters are missing on purpose from this set: cliCmdProc converts them before it asks.
bool allowedChar(char c) {
  return isdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c)) || c == ' ' || c == '-' ||
         c == '.';
}

// The commands are their numbers; 1, 5, 6 and 7 only answer a fixed test
// line, which the list says so that nobody takes it for the command's work.
void showHelp() {
  static const char* const HELP[] = {"1. VERSION (placeholder: answers a test line)",
                                     "2. CHAN_INFO",
                                     "3. CALL_INFO",
                                     "4. DSP_INFO",
                                     "5. CALL_HISTORY (placeholder: answers a test line)",
                                     "6. INIT_CALL_HISTORY (placeholder: answers a test line)",
                                     "7. UD_TRACE (placeholder: answers a test line)",
                                     "Type the number of a command; its name is not a command.",
                                     " "};
  for (const char* line : HELP) cliPrint(line);
}

}  // namespace

int cliServiceStart(uint16_t port) {
  if (cliRunning.load()) return 0;
  {
    std::lock_guard<std::mutex> lock(cliMutex);
    cliConnected = 0;
  }
  int fd = openListener(port);
  if (fd < 0) return -1;
  cliListenFd.store(fd);
  // cliRunning is 0 here, which means that any earlier server thread has been joined, so nobody
  // still uses the old limiter.
  delete cliLines;
  cliLines = new ULogLimit(CLI_LINE_PERIOD_SEC, CLI_LINE_KEYS);
  // Cleared before the thread exists; a 1 left from the last stop would make it leave at its first
  // accept.
  cliStopping.store(0);
  cliRunning.store(1);
  int rc = pthread_create(&cliThread, nullptr, cliServerMain, nullptr);
  if (rc != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Service start Error. (%s)", strerror(rc));
    cliRunning.store(0);
    cliListenFd.store(-1);
    close(fd);
    return -1;
  }
  cliPort.store(port);
  return 0;
}

// Only the exact value "1" switches the console on; otherwise the result is 0, the same as for a
// successful start.
int cliServiceStartIfEnabled() {
  const char* on = getenv(CLI_ENABLE_ENV);
  if (on == nullptr || strcmp(on, "1") != 0) return 0;
  uint16_t port = CLI_PORT;
  const char* text = getenv(CLI_PORT_ENV);
  if (text != nullptr) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    // The whole text has to be a number from 1 to 65535. For "2300x" end stops at the x, so the
    // default port is used.
    if (end == text || *end != '\0' || value < 1 || value > 65535) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI : %s \"%s\" is not a port, %d taken", CLI_PORT_ENV, text, CLI_PORT);
    } else {
      port = uint16_t(value);
    }
  }
  return cliServiceStart(port);
}

// The order matters: the flag is set first, so the woken thread knows why its call ended, and the
// listener is closed only after the join, so its number cannot be reused under a running accept.
// The server thread itself must not call this, as it would join itself.
void cliServiceStop() {
  if (!cliRunning.load()) return;
  cliStopping.store(1);
  int fd = cliListenFd.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(cliMutex);
    dropClientLocked();
  }
  pthread_join(cliThread, nullptr);
  closeListener(cliListenFd.exchange(-1));
  cliPort.store(0);
  cliRunning.store(0);
}

int cliServiceRunning() { return cliRunning.load(); }
uint16_t cliServicePort() { return cliPort.load(); }

void* cliServerMain(void*) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI waiting connection request");
  for (;;) {
    struct sockaddr_in peer = {};
    int fd = acceptClient(cliListenFd.load(), &peer);
    if (fd < 0 || cliStopping.load()) {
      if (fd >= 0) close(fd);
      if (!cliStopping.load()) ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI Server : accept failed");
      // The thread ends here, but cliRunning stays 1 until cliServiceStop joins it, so a new start
      // needs that call first.
      break;
    }
    struct timeval tv = {CLI_SEND_TIMEOUT_SEC, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    {
      // A stop that came before this sees the client; one after it is seen here.
      std::lock_guard<std::mutex> lock(cliMutex);
      if (cliStopping.load()) {
        close(fd);
        break;
      }
      cliClientFd = fd;
      cliConnected = 1;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    char tail[64];
    if (ULOG_ON(ULOG_INFO, ULOG_CAT_APP) && cliLineOnce("connected", text, tail, sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI Server : %s client connected%s", text, tail);
    serveClient(fd, text);
    if (cliStopping.load()) break;
  }
  return nullptr;
}

// Takes cliMutex, so a caller must not hold it already. The lock is kept during the send, so a
// client that does not read can make other callers wait up to the send timeout.
void cliPrint(const char* text) {
  std::lock_guard<std::mutex> lock(cliMutex);
  if (!cliConnected || cliClientFd < 0) return;
  size_t len = strlen(text);
  char line[CLI_LINE_SIZE + 1];
  // Longer text is cut so that the line feed still fits, which makes CLI_LINE_SIZE bytes at most.
  if (len > CLI_LINE_SIZE - 1) len = CLI_LINE_SIZE - 1;
  memcpy(line, text, len);
  line[len++] = '\n';
  // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE would by default
  // end the whole process.
  ssize_t sent = send(cliClientFd, line, len, MSG_NOSIGNAL);
  // A partial send means that the timeout struck within a line. The connection is given up,
  // because going on would leave a torn line in the output.
  if (sent < ssize_t(len)) dropClientLocked();
}

int cliClientConnected() {
  std::lock_guard<std::mutex> lock(cliMutex);
  return cliConnected;
}

void cliCmdProc(char* line) {
  bool other = false;
  for (char* p = line; *p != '\0'; ++p) {
    *p = char(toupper(static_cast<unsigned char>(*p)));
    if (!allowedChar(*p)) other = true;
  }
  if (other) cliPrint("Alphanumeric character available only");
  char tokens[CLI_TOKEN_MAX][CLI_TOKEN_LEN + 1];
  // A line of blanks alone has no token and ends here without an answer.
  if (splitTokens(line, tokens) == 0) return;
  // Only the first token selects the command; further ones are ignored, and a token that matches
  // nothing adds no answer.
  const char* cmd = tokens[0];
  if (strcmp(cmd, "HELP") == 0) {
    showHelp();
  } else if (strcmp(cmd, "1") == 0) {
    cliPrint("VERSION for test!!!!");
  } else if (strcmp(cmd, "2") == 0) {
    cliChanTableShow(printLine, nullptr);
  } else if (strcmp(cmd, "3") == 0) {
    cliCallTableShow(printLine, nullptr);
  } else if (strcmp(cmd, "4") == 0) {
    cliDspInfoShow(printLine, nullptr);
  } else if (strcmp(cmd, "5") == 0) {
    cliPrint("CALL_HISTORY for test!!!!");
  } else if (strcmp(cmd, "6") == 0) {
    cliPrint("INIT_CALL_HISTORY for test!!!!");
  } else if (strcmp(cmd, "7") == 0) {
    cliPrint("UD_TRACE for test!!!!");
  }
}
