// A PostgreSQL server of a test's own: initdb into a fresh temporary
// directory (as the postgres user when the test runs as root), listening on
// 127.0.0.1 at a free port and on a private socket directory, with statement
// and connection logging on.  Stopped and removed with the object.
#pragma once

#include <string>
#include <vector>

class TestPgServer {
 public:
  TestPgServer();
  ~TestPgServer();
  TestPgServer(const TestPgServer&) = delete;
  TestPgServer& operator=(const TestPgServer&) = delete;

  // False (with the reason) when no server could be started here: no
  // PostgreSQL binaries, or root without a postgres user.
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  // The directory of the server's Unix socket (a PGHOST for clients).
  const std::string& socketDir() const { return sock_; }
  // Runs SQL as the superuser on database db; returns psql's output
  // (unaligned, tuples only), or throws when psql fails.
  std::string sql(const std::string& text, const std::string& db = "postgres") const;
  // The server's own log (statements and connections).
  std::string log() const;
  void stop();

 private:
  int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  bool makeData() const;
  bool ok_ = false;
  bool running_ = false;
  std::string why_, bin_, dir_, data_, sock_;
  int port_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};
