// Connection parameters, the pool of connection slots and the statement
// functions of the messaging-server database.
#include "dbutil.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dwoutil.h"
#include "gen/GenBoardPath.h"

namespace {

// Built-in connection settings.  The password can come from an owner-only
// file named by KVR_DWO_DB_PASSWORD_FILE; the call-manager alias, the port,
// the hosts file and the connect time limit in seconds can be set in
// system.dat section "DB" (CMU_ALIAS, PORT, HOSTS_FILE, CONNECT_TIMEOUT).
const char kDefaultPassword[] = "pelican##owl";
const char kFallbackPassword[] = "owlz";
const char kCmuAlias[] = "kvr-cmu";
const char kDefaultPort[] = "5432";
const char kDatabase[] = "ip_dwo";
const char kUser[] = "root";
// A server that accepts and never answers must not hold the caller.
const int kConnectTimeout = 5;

// A thread holds sem just long enough to check or change these fields; the longer claim on a slot
// is inUse. conn and dbName can outlive a claim: a close without finish leaves both, and a later
// open for the same database takes the connection over. An empty dbName marks a slot bound to no
// database.
struct Slot {
  PGconn* conn;
  int inUse;
  char dbName[32];
  sem_t sem;
  bool semReady;
};

// Static storage starts zeroed, so each slot begins free, without a connection and with semReady
// false; the pool needs no set-up call.
Slot g_slot[MAX_CONN];
std::mutex g_semInit;
std::atomic<int> g_maxSlot{0};
// The address is read under its lock and then only read; the flag tells
// other threads it is complete.
std::mutex g_addrLock;
// Room for 16 characters and the terminator; a dotted IPv4 address needs at most 15.
char ip_addr[17];
std::atomic<bool> g_addrCached{false};
// Read once, before any thread uses it.
char gsz_pass[1024];
std::once_flag g_passOnce;
std::atomic<int> g_secondTries{0};

// The semaphore is made on first use with a count of 1, so one thread at a time gets past it, and
// g_semInit keeps two first users from both initialising it. Each call must be paired with
// giveSlot on the same slot.
void takeSlot(Slot& s) {
  {
    std::lock_guard<std::mutex> lock(g_semInit);
    if (!s.semReady) {
      sem_init(&s.sem, 0, 1);
      s.semReady = true;
    }
  }
  // sem_wait also fails when a signal handler interrupts it, and then the slot is not held. Going
  // on without another try would let two threads into it.
  while (sem_wait(&s.sem) != 0) {
  }
}

void giveSlot(Slot& s) { sem_post(&s.sem); }

void settingText(const char* key, const char* def, char* out, int size) {
  dwo_GetProfileStr("DB", key, out, size, "system.dat");
  // An entry set to nothing counts as not set.
  if (out[0] == '\0') dwo_strncpy(out, def, static_cast<size_t>(size));
}

void readPassword() {
  // The secret file comes first, then the built-in text when the read does not return 1, then
  // GetPasswordFromConfig when the text is still empty. A file that begins with a line break takes
  // that last route.
  if (dwo_read_secret_file("KVR_DWO_DB_PASSWORD_FILE", gsz_pass, sizeof gsz_pass) == 1) {
    char* nl = strchr(gsz_pass, '\n');
    if (nl != nullptr) *nl = '\0';
  } else {
    dwo_strncpy(gsz_pass, kDefaultPassword, sizeof gsz_pass);
  }
  if (gsz_pass[0] == '\0') {
    GetPasswordFromConfig(gsz_pass, sizeof gsz_pass);
    DWO_LOG(3, "GetPasswordFromConfig() -> gsz_pass:(%zu characters)", strlen(gsz_pass));
  }
}

// Threads that ask at once all wait until the password is read.
const char* password() {
  std::call_once(g_passOnce, readPassword);
  return gsz_pass;
}

// libpq with the time limit of the settings (libpq counts at least 2 s).
PGconn* connectTo(const char* host, const char* port, const char* database, const char* user, const char* pass) {
  // Must live until PQconnectdbParams returns, because values holds a pointer into it.
  std::string limit = std::to_string(dwo_GetProfileInt("DB", "CONNECT_TIMEOUT", kConnectTimeout, "system.dat"));
  // keys and values pair by position and both end at the null pointer, so a new setting goes into
  // both arrays at the same place.
  const char* const keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", nullptr};
  const char* const values[] = {host, port, database, user, pass, limit.c_str(), nullptr};
  // The 0 makes libpq take dbname literally instead of expanding it as a connection string.
  return PQconnectdbParams(keys, values, 0);
}

// The highest slot number so far only grows.
void noteMaxSlot(int n) {
  // A failed exchange reloads seen, so the loop ends when n is stored or another thread has stored
  // a number at least as high. After a successful exchange seen still holds the older value, so
  // the test below logs: with 2 stored, n=3 logs and n=2 does not.
  int seen = g_maxSlot.load();
  while (n > seen && !g_maxSlot.compare_exchange_weak(seen, n)) {
  }
  if (n > seen) DWO_LOG(3, "Get nID=%d, nMaxID=%d", n, n);
}

// Opens the default database, or a named one on the same server (no
// retry pause for a named one).
int openFor(const char* database, PGconn** conn) {
  if (database == nullptr) return dwo_dbopen(conn);
  const char* pass = password();
  *conn = nullptr;
  // ip_addr may be used only after GetCMUIP has succeeded. The -2 is also what _dwo_dbopen returns
  // for a failed connection, so callers see one code for both.
  if (GetCMUIP() == nullptr) return -2;
  return _dwo_dbopen(conn, ip_addr, nullptr, database, kUser, pass);
}

// A caller's whole statement text (no parameters) runs as it is, several
// commands included; values the library adds travel as parameters.
PGresult* run(PGconn* conn, const char* query, int nParams, const char* const* params) {
  if (nParams == 0) return PQexec(conn, query);
  // Null types let the server infer each parameter's type, null lengths and formats mean
  // zero-terminated text, and the last 0 asks for text results, which the copying functions rely
  // on.
  return PQexecParams(conn, query, nParams, nullptr, params, nullptr, nullptr, 0);
}

// Runs a query on its own connection, once more on a new one when the
// first try fails; the result is left in *res (null on failure).
int queryWithRetry(const char* database, const char* query, int nParams, const char* const* params,
                   PGresult** res, bool logFirstFailure) {
  // On success the slot stays claimed and the result stays allocated: the caller must clear the
  // result and release the slot. A failure leaves neither behind and returns -1 when the first
  // open failed, -21 when the second did, and -22 when the second run failed.
  PGconn* conn = nullptr;
  int slot = openFor(database, &conn);
  *res = nullptr;
  if (slot < 0) return -1;
  PGresult* r = run(conn, query, nParams, params);
  desc_PQresultStatus(PQresultStatus(r), query);
  // A query that finds zero rows still has this status. A plain UPDATE ends in PGRES_COMMAND_OK
  // instead and belongs to dwo_dbexecute_p.
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    *res = r;
    return slot;
  }
  if (logFirstFailure) DWO_LOG(7, "PQexec() error.");
  PQclear(r);
  // The 1 matters: with 0 the slot would keep its connection, and the next open could hand back
  // the one that just failed.
  _dwo_dbnclose(slot, 1);
  slot = openFor(database, &conn);
  if (slot < 0) {
    DWO_LOG(7, "dwo_dbopen() error.");
    return -21;
  }
  r = run(conn, query, nParams, params);
  desc_PQresultStatus(PQresultStatus(r), query);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    DWO_LOG(7, "PQexec() error.");
    PQclear(r);
    _dwo_dbnclose(slot, 1);
    return -22;
  }
  *res = r;
  return slot;
}

}  // namespace

const char* GetCMUIP() {
  // This test spares the lock once the address is known; the one after the lock is for threads
  // that waited while another filled it in. A failure is not remembered, so the next call reads
  // the hosts file again.
  if (g_addrCached) return ip_addr;
  std::lock_guard<std::mutex> lock(g_addrLock);
  if (g_addrCached) return ip_addr;
  char hostsSetting[1024], alias[256], hosts[1100];
  settingText("HOSTS_FILE", "/etc/hosts", hostsSetting, sizeof hostsSetting);
  settingText("CMU_ALIAS", kCmuAlias, alias, sizeof alias);
  genBoardPath(hostsSetting, hosts, sizeof hosts);
  FILE* fp = fopen(hosts, "re");
  if (fp == nullptr) {
    DWO_LOG(1, "fopen() error");
    return nullptr;
  }
  char line[1024];
  while (fgets(line, sizeof line, fp) != nullptr) {
    dwo_trim(line);
    // the alias must stand as a whole name field of the line
    char copy[1024], *save = nullptr;
    strcpy(copy, line);
    char* first = strtok_r(copy, " \t", &save);
    bool match = false;
    for (char* f = first != nullptr ? strtok_r(nullptr, " \t", &save) : nullptr; f != nullptr && !match;
         f = strtok_r(nullptr, " \t", &save))
      match = strcmp(f, alias) == 0;
    // match needs a second field, so first cannot be null here, although a blank line leaves it
    // null. The '#' test skips lines that are commented out.
    if (match && first[0] != '#') {
      dwo_strncpy(ip_addr, first, sizeof ip_addr);
      // Set after the copy, because readers that see the flag use ip_addr without the lock.
      g_addrCached = true;
      break;
    }
  }
  fclose(fp);
  if (!g_addrCached) DWO_LOG(1, "no line of %s names the call-manager unit %s", hosts, alias);
  return g_addrCached ? ip_addr : nullptr;
}

// Passes the SOLQI setting through dwo_encrypt, takes the fallback text when the outcome is empty,
// and returns the length of what buffer then holds.
int GetPasswordFromConfig(char* buffer, int size) {
  char scrambled[1024], plain[1024];
  dwo_GetProfileStr("DB", "SOLQI", scrambled, sizeof scrambled, "system.dat");
  dwo_encrypt(1, scrambled, plain, sizeof plain);
  dwo_strncpy(buffer, plain[0] != '\0' ? plain : kFallbackPassword, static_cast<size_t>(size));
  memset(plain, 0, sizeof plain);
  return static_cast<int>(strlen(buffer));
}

// Claims the first free slot that is unbound or bound to this database and returns its number, 0
// to 9; -1 means no slot fits, -2 that connecting failed. A kept connection is chosen by database
// name alone: host, port, user and pass matter just for a new one.
int _dwo_dbopen(PGconn** conn, const char* host, const char* port, const char* database, const char* user,
                const char* pass) {
  *conn = nullptr;
  int n = 0;
  for (; n < MAX_CONN; ++n) {
    Slot& s = g_slot[n];
    // Test and claim happen under one hold of the semaphore; otherwise two threads could both see
    // inUse 0 and share a connection.
    takeSlot(s);
    if (s.inUse || (s.dbName[0] != '\0' && strcmp(s.dbName, database) != 0)) {
      giveSlot(s);
      continue;
    }
    DWO_LOG(3, "Get nID=%d", n);
    s.inUse = 1;
    dwo_strncpy(s.dbName, database, sizeof s.dbName);
    // Released before connecting: inUse already reserves the slot, and threads scanning the pool
    // need not wait for a slow server.
    giveSlot(s);
    break;
  }
  noteMaxSlot(n);
  if (n >= MAX_CONN) {
    DWO_LOG(4, "over nID=%d", MAX_CONN);
    return -1;
  }
  Slot& s = g_slot[n];
  if (s.conn == nullptr) {
    char portText[32];
    if (port == nullptr) settingText("PORT", kDefaultPort, portText, sizeof portText);
    PGconn* c = connectTo(host, port != nullptr ? port : portText, database, user, pass);
    if (PQstatus(c) == CONNECTION_BAD) {
      DWO_LOG(1, "%s", PQerrorMessage(c));
      // libpq wants PQfinish even after a failed connect. The claim and the name are then undone,
      // so the slot is open to any database again.
      PQfinish(c);
      takeSlot(s);
      s.conn = nullptr;
      s.inUse = 0;
      s.dbName[0] = '\0';
      giveSlot(s);
      return -2;
    }
    s.conn = c;
  }
  *conn = s.conn;
  return n;
}

int dwo_dbopen(PGconn** conn) {
  const char* pass = password();
  if (!g_addrCached) {
    const char* ip = GetCMUIP();
    DWO_LOG(3, "ip_addr -> %s", ip != nullptr ? ip : "");
  }
  if (!g_addrCached) {
    *conn = nullptr;
    return -2;  // without the call-manager's address there is nothing to connect to
  }
  int rc = _dwo_dbopen(conn, ip_addr, nullptr, kDatabase, kUser, pass);
  // A full pool (-1) returns at once; just a failed connection gets the pause and a second try.
  // With the default limit of 5 seconds a caller can wait about 5 + 1 + 5 = 11 seconds.
  if (rc == -2) {
    DWO_LOG(7, "return value -> %d", rc);
    ++g_secondTries;
    sleep(1);
    rc = _dwo_dbopen(conn, ip_addr, nullptr, kDatabase, kUser, pass);
  }
  return rc;
}

int dwo_dbopen_second_tries() { return g_secondTries; }

int _dwo_dbnclose(int slot, int finish) {
  // A negative return of a failed open can therefore be passed in without effect.
  if (slot < 0 || slot >= MAX_CONN) return 0;
  Slot& s = g_slot[slot];
  takeSlot(s);
  if (finish && s.conn != nullptr) {
    DWO_LOG(3, "PQfinish(g_conn[nID=%d]);", slot);
    PQfinish(s.conn);
    s.conn = nullptr;
    // Unbinds the slot along with its connection. Without finish both stay, ready for the next
    // open of that database.
    s.dbName[0] = '\0';
  }
  s.inUse = 0;
  giveSlot(s);
  return 0;
}

int _dwo_dbclose(PGconn* conn, int finish) {
  // The null test is needed because slots without a connection hold null too: a null conn would
  // match the first of them and could free a slot whose owner is still connecting.
  int n = 0;
  while (n < MAX_CONN && (conn == nullptr || g_slot[n].conn != conn)) ++n;
  if (n >= MAX_CONN) {
    DWO_LOG(7, "if( n >= MAX_CONN ) : n=%d", MAX_CONN);
    return 0;
  }
  DWO_LOG(3, "nID(n)=%d", n);
  return _dwo_dbnclose(n, finish);
}

int dwo_dbnclose(int slot) { return _dwo_dbnclose(slot, 1); }
int dwo_dbnfree(int slot) { return _dwo_dbnclose(slot, 1); }
int dwo_dbclose(PGconn* conn) { return _dwo_dbclose(conn, 1); }
int dwo_dbfree(PGconn* conn) { return _dwo_dbclose(conn, 1); }

int dwo_dbfree_all() {
  // Slots in use are finished as well, so no thread may be running a statement at this time.
  for (int n = 0; n < MAX_CONN; ++n) dwo_dbnfree(n);
  return 0;
}

void desc_PQresultStatus(int status, const char* query) {
  switch (status) {
    case PGRES_EMPTY_QUERY: DWO_LOG(4, "( PGRES_EMPTY_QUERY: %d, \"%s\" )", status, query); break;
    case PGRES_BAD_RESPONSE: DWO_LOG(4, "( PGRES_BAD_RESPONSE: %d, \"%s\" )", status, query); break;
    case PGRES_NONFATAL_ERROR: DWO_LOG(7, "( PGRES_NONFATAL_ERROR: %d, \"%s\" )", status, query); break;
    case PGRES_FATAL_ERROR: DWO_LOG(7, "( PGRES_FATAL_ERROR : %d, \"%s\" )", status, query); break;
    // Successful results end here and leave no log line.
    default: break;
  }
}

namespace {

// The marker at p ('%s', %s, %d, '%u' or %u): its length, 0 when there is
// none; *quoted tells whether it stands in quotes.
size_t markerAt(const char* p, bool* quoted) {
  // The tests below stop at the first mismatch, so the terminator is never passed. A '%' before
  // any other character is ordinary text.
  auto conv = [](char c) { return c == 's' || c == 'd' || c == 'u'; };
  *quoted = p[0] == '\'' && p[1] == '%' && conv(p[2]) && p[3] == '\'';
  if (*quoted) return 4;
  return p[0] == '%' && conv(p[1]) ? 2 : 0;
}

}  // namespace

// For example "mbx_no='%s' and gp=%d" with 200 and 1 gives sql "mbx_no=$1 and gp=$2" and shown
// "mbx_no='200' and gp=1". The quotes must go from sql, since the server would read '$1' in quotes
// as plain text.
int dwo_dbstatement(const char* text, int nParams, const char* const* params, char* sql, int sqlCap, char* shown,
                    int shownCap) {
  std::string q, s;
  int k = 0;
  for (const char* p = text; *p != '\0';) {
    bool quoted = false;
    size_t len = markerAt(p, &quoted);
    if (len == 0) {
      q += *p;
      s += *p++;
      continue;
    }
    if (k >= nParams) return 0;
    const char* v = params[k] != nullptr ? params[k] : "";
    q += "$" + std::to_string(++k);
    s += quoted ? "'" + std::string(v) + "'" : std::string(v);
    p += len;
  }
  // A cut statement could mean something else to the server, so it is refused, while shown may be
  // cut. On refusal neither buffer is written.
  if (k != nParams || q.size() >= static_cast<size_t>(sqlCap)) return 0;
  dwo_strncpy(sql, q.c_str(), static_cast<size_t>(sqlCap));
  dwo_strncpy(shown, s.c_str(), static_cast<size_t>(shownCap));
  return 1;
}

namespace {

// cells is one block with column c at c * cellSize. The first row alone is copied, but the return
// value counts all rows found; 0 leaves the cells empty, and a negative value is the failure code
// of queryWithRetry.
int queryRow(const char* database, int columns, const char* query, int nParams, const char* const* params,
             char* cells, int cellSize) {
  for (int c = 0; c < columns; ++c) cells[c * cellSize] = '\0';
  PGresult* r = nullptr;
  int slot = queryWithRetry(database, query, nParams, params, &r, false);
  if (slot < 0) {
    if (slot == -1) DWO_LOG(7, "dwo_dbconn() error");
    return slot;
  }
  int rows = PQntuples(r);
  if (rows > 0)
    for (int c = 0; c < columns && c < PQnfields(r); ++c)
      dwo_strncpy(cells + c * cellSize, PQgetvalue(r, 0, c), static_cast<size_t>(cellSize));
  // The values belong to the result, so they are copied out before it is cleared. A database NULL
  // arrives as empty text.
  PQclear(r);
  _dwo_dbnclose(slot, 1);
  return rows;
}

}  // namespace

int dwo_dbquery_row_p(int columns, const char* query, int nParams, const char* const* params, char* cells,
                      int cellSize) {
  return queryRow(nullptr, columns, query, nParams, params, cells, cellSize);
}

int dwo_dbquery_row(int columns, const char* query, char* cells, int cellSize) {
  return queryRow(nullptr, columns, query, 0, nullptr, cells, cellSize);
}

int dwo_dbquery_row_db_p(const char* database, int columns, const char* query, int nParams,
                         const char* const* params, char* cells, int cellSize) {
  return queryRow(database, columns, query, nParams, params, cells, cellSize);
}

int dwo_dbquery_row_db(const char* database, int columns, const char* query, char* cells, int cellSize) {
  return dwo_dbquery_row_db_p(database, columns, query, 0, nullptr, cells, cellSize);
}

// arrays[c] holds the values of column c, each sizes[c] bytes wide. With maxRows 0 there is no row
// limit and nothing is cleared beforehand, so the caller's arrays must have room for whatever the
// query returns.
int dwo_dbquery_array_p(int maxRows, int columns, const char* query, int nParams, const char* const* params,
                        char* const* arrays, const int* sizes) {
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < maxRows; ++r) arrays[c][r * sizes[c]] = '\0';
  DWO_LOG(1, "xszQuery=[%s]", query);
  DWO_LOG(1, "xnRetCol=%d\n", columns);
  PGresult* res = nullptr;
  int slot = queryWithRetry(nullptr, query, nParams, params, &res, true);
  if (slot < 0) {
    if (slot == -1) DWO_LOG(7, "dwo_dbopen() error.");
    return slot;
  }
  int nRow = PQntuples(res), nCol = PQnfields(res), count = 0;
  DWO_LOG(3, "nRow=%d", nRow);
  DWO_LOG(3, "nCol=%d", nCol);
  for (int row = 0; row < nRow; ++row) {
    if (maxRows != 0 && count >= maxRows) {
      DWO_LOG(7, "if( xnMax != 0 && nCount >= xnMax ) -> true; break;");
      break;
    }
    for (int c = 0; c < columns && c < nCol; ++c) {
      char value[2048];
      dwo_strncpy(value, PQgetvalue(res, row, c), sizeof value);
      // Trimmed before it is cut to the column's width, so that blanks do not use up the room.
      dwo_trim(value);
      dwo_strncpy(arrays[c] + count * sizes[c], value, static_cast<size_t>(sizes[c]));
      DWO_LOG(3, "row=%d:col=%d: %s", count, c, arrays[c] + count * sizes[c]);
    }
    ++count;
  }
  PQclear(res);
  _dwo_dbnclose(slot, 1);
  return count;
}

int dwo_dbquery_array(int maxRows, int columns, const char* query, ...) {
  std::vector<char*> arrays(static_cast<size_t>(columns > 0 ? columns : 0));
  std::vector<int> sizes(arrays.size());
  va_list ap;
  va_start(ap, query);
  // The arguments must be read in the order they were passed: all array pointers first, then all
  // sizes as plain int.
  for (auto& a : arrays) a = va_arg(ap, char*);
  for (auto& s : sizes) s = va_arg(ap, int);
  va_end(ap);
  return dwo_dbquery_array_p(maxRows, columns, query, 0, nullptr, arrays.data(), sizes.data());
}

// Returns the affected row count, which is 0 for a command that reports none, so just a negative
// value means failure: -1 first open, -21 second open, -22 second run. The retry sends the same
// statement again, so it may run twice if the first answer was lost.
int dwo_dbexecute_p(const char* statement, int nParams, const char* const* params) {
  PGconn* conn = nullptr;
  int slot = dwo_dbopen(&conn);
  if (slot < 0) {
    DWO_LOG(7, "dwo_dbopen() error . Sleep(10000);\n");
    return -1;
  }
  PGresult* r = run(conn, statement, nParams, params);
  desc_PQresultStatus(PQresultStatus(r), statement);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    DWO_LOG(7, "PQexec() error.");
    PQclear(r);
    _dwo_dbnclose(slot, 1);
    if ((slot = dwo_dbopen(&conn)) < 0) {
      DWO_LOG(7, "dwo_dbopen() error.");
      return -21;
    }
    r = run(conn, statement, nParams, params);
    desc_PQresultStatus(PQresultStatus(r), statement);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      DWO_LOG(7, "PQexec() error.");
      PQclear(r);
      _dwo_dbnclose(slot, 1);
      return -22;
    }
  }
  // the retry's own row count, so that a statement that succeeded on its
  // second connection is reported as done
  int rows = static_cast<int>(strtoul(PQcmdTuples(r), nullptr, 10));
  PQclear(r);
  _dwo_dbnclose(slot, 1);
  return rows;
}

int dwo_dbexecute(const char* statement) { return dwo_dbexecute_p(statement, 0, nullptr); }
int _dwo_dbexecute(const char* statement) { return dwo_dbexecute_p(statement, 0, nullptr); }

int dwo_dbdelete(const char* statement) {
  DWO_LOG(1, "xszQuery=[%s]", statement);
  return dwo_dbexecute(statement);
}
