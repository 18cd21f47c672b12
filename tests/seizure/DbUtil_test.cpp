// The messaging-server database layer and the TUI path of the seizure
// command against a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SeizureRun.h"
#include "dbutil.h"
#include "dwoutil.h"
#include "support/ChildRun.h"
#include "support/ChildTest.h"
#include "support/PgServer.h"
#include "support/Sandbox.h"

namespace {

// Checks the database layer from three sides: return values and filled buffers, the rows the
// server holds afterwards, and the text of the server's and the utility's logs. Each DwoDb test
// starts a server of its own, fills it from the schema and role scripts here, and writes that
// server's port into the sandbox's settings file. The tests prepare and inspect data through
// pg_->sql, while the code under test logs in as the role root, so that name in the server log
// tells whether it connected. Tests of a lost connection use HeldStatements to block a statement
// until its connection has been ended.
const char kSchema[] = R"SQL(
create table DWO_SUBSCRIBERINFO (DWOID varchar(32), mbx_no int, EXT_NO varchar(32),
                                 OUTLOOK_REG varchar(4), OUTLOOK_USE varchar(4));
create table DWO_USER (DWOID varchar(32), NAME varchar(64), mbx_no int);
create table DWO_EMAIL_INFO (DWOID varchar(32), EMAIL_ADDR varchar(128), SMTP_YN varchar(1),
                             TUI_LOGIN_TIME varchar(32), TUI_LOGOUT_TIME varchar(32),
                             TUI_LOGIN_TIME_DB timestamptz);
create table MAILBOX (seq int, mbx_no varchar(32), gp int, ext_seq int, block_name varchar(64), mclass int);
create table NETWORK_MAILBOX (seq int, nmbx_no varchar(32), gp int, ext_seq int, block_name varchar(64),
                              mclass int);
create table LIST (seq int, list_no varchar(32), gp int, ext_seq int, block_name varchar(64), mclass int);
create table EXTENSION (seq int, ext_no varchar(32), gp int);
create table MCLASS (seq int, attempts int, msg_retention int);
create table SYSTEM_OPTION (OP_TYPE varchar(32), OP_CLASS varchar(32), OP_NAME varchar(32), OP_VALUE varchar(32));
create table MSG_RECEIVE (MSG_ID int, V_STATE varchar(32), EMAIL_FILE varchar(255), OWN_SERIAL varchar(32));
insert into DWO_SUBSCRIBERINFO values ('u1', 77, '2001', 'Y', 'Y'), ('x'' OR ''1''=''1', 5, '', 'N', 'Y');
insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN) values
  ('u1', 'u1@example.org', 'N'), ('u2', 'u2@example.org', 'Y'), ('x'' OR ''1''=''1', 'x@example.org', 'Y');
insert into MAILBOX values (11, '100', 1, 21, 'blockA', 3), (12, '101', 1, 22, 'blockB', 4);
insert into NETWORK_MAILBOX values (31, '300', 1, 23, 'blockN', 0);
insert into LIST values (41, '400', 2, 24, 'blockL', 0);
insert into MCLASS values (3, 5, 30), (4, 2, null);
insert into SYSTEM_OPTION values ('VoiceFiles', '', 'MediaType', '2'), ('', 'SystemWideParameter', 'Use32kRate', 'G.729');
)SQL";

// The utility's own role sees the tables and may set the login times only.
const char kRole[] = R"SQL(
create role root login password 'pelican##owl';
grant select on all tables in schema public to root;
grant update (TUI_LOGIN_TIME, TUI_LOGIN_TIME_DB) on DWO_EMAIL_INFO to root;
)SQL";

class DwoDb : public ::testing::Test {
 protected:
  // The order matters: the database comes before its tables, and the tables before the role
  // script, whose grant on all tables covers just the tables that exist when it runs. Tests that
  // create a table later must therefore grant root access to it themselves.
  void SetUp() override {
    pg_.reset(new TestPgServer);
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test needs to
    // check pg_ again.
    if (!pg_->ok()) GTEST_SKIP() << "no PostgreSQL server for this test: " << pg_->why();
    pg_->sql("create database ip_dwo");
    // The seeds are chosen to differ: mailbox 77 belongs to u1, who is registered, and mailbox 5
    // to a user whose id contains quotes and who is not. The seq values 11, 31 and 41 do not
    // overlap between the mailbox tables, so a result shows which table answered.
    pg_->sql(kSchema, "ip_dwo");
    pg_->sql(kRole, "ip_dwo");
    sandbox_.makeDir("/GW/config/dwo");
    sandbox_.makeDir("/etc");
    // The kvr-cmu name must be in this file: NoCallManagerLineNoConnection shows that the command
    // gives up before connecting without it.
    testWriteFile(sandbox_.path("/etc/hosts"), "127.0.0.1 localhost\n127.0.0.1 npu kvr-cmu\n");
    testWriteFile(sandbox_.path("/GW/config/dwo/system.dat"),
                  "[DB]\nPORT=" + std::to_string(pg_->port()) + "\n[SEIZURE]\nDEBUG=7\n");
    _get_base_dir_and_set_log_file("test.log", "", "");
    gn_log_print_console = 0;
    gnLogLevel = 7;
  }
  // Newlines at the end are dropped so that a single value compares equal to a plain literal;
  // newlines between several rows stay.
  std::string one(const std::string& q) {
    std::string v = pg_->sql(q, "ip_dwo");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  TestSandbox sandbox_;
  // A pointer, so that the server starts in SetUp, where a skip is possible. Members are destroyed
  // in reverse order, so the server object goes before the sandbox.
  std::unique_ptr<TestPgServer> pg_;
};

TEST_F(DwoDb, TuiLoginSetsTheTimesOfThatUserOnly) {
  // Taken before and after the run to bracket the stored time. Both bounds are inclusive because
  // time() counts whole seconds, so all three values can be equal.
  long t0 = time(nullptr);
  ASSERT_EQ(0, seizureRun({"A", "B", "77", "TUI"}));
  long t1 = time(nullptr);
  long login = std::stol(one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID='u1'"));
  EXPECT_GE(login, t0);
  EXPECT_LE(login, t1);
  EXPECT_EQ("t", one("select TUI_LOGIN_TIME_DB > now() - interval '1 minute' from DWO_EMAIL_INFO where DWOID='u1'"));
  // The seed has three address rows with no login time; a count of 1 shows that the other two were
  // left alone.
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
  // one connection for the look-up, one for the update
  std::string log = pg_->log();
  // Counts the logins of root by searching on from one character past the last hit. An exact count
  // also catches a connection opened without need.
  size_t n = 0;
  for (size_t at = log.find("connection authorized: user=root"); at != std::string::npos;
       at = log.find("connection authorized: user=root", at + 1))
    ++n;
  EXPECT_EQ(2u, n) << log;
}

// An empty mailbox text skips the database; a mailbox with no user is
// looked up and then updates the empty user id, as mailbox 0 does.
TEST_F(DwoDb, EmptyMailboxSkipsAndUnknownMailboxUpdatesTheEmptyUserId) {
  // A row whose user id is empty: only an update with an empty id sets it.
  pg_->sql("insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN) values ('', 'none@example.org', 'N')", "ip_dwo");
  std::string out;
  EXPECT_EQ(0, seizureRun({"A", "B", "", "TUI"}, &out));
  EXPECT_NE(std::string::npos, out.find("Skip MBX_SEQ is 0"));
  EXPECT_EQ(std::string::npos, pg_->log().find("user=root")) << "no connection at all";
  // Emptied so that the checks below cannot match text of the first run.
  out.clear();
  EXPECT_EQ(0, seizureRun({"A", "B", "99", "TUI"}, &out));
  EXPECT_NE(std::string::npos, pg_->log().find("select DWOID from DWO_SUBSCRIBERINFO")) << "mailbox 99 is looked up";
  EXPECT_NE(std::string::npos, out.find("', TUI_LOGIN_TIME_DB=now() where DWOID=''\n")) << out;
  // The two counts work as a pair: the first shows that the row with the empty id was set, the
  // second that no other row was.
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where DWOID='' and TUI_LOGIN_TIME is not null"));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
}

// The stored result is the same as for an unknown mailbox, so the server log is what tells the two
// paths apart: here the select on DWO_SUBSCRIBERINFO must not appear.
TEST_F(DwoDb, MailboxZeroUpdatesTheEmptyUserIdWithoutALookup) {
  pg_->sql("insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN) values ('', 'none@example.org', 'N')", "ip_dwo");
  std::string out;
  EXPECT_EQ(0, seizureRun({"A", "B", "0", "TUI"}, &out));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where DWOID='' and TUI_LOGIN_TIME is not null"));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
  EXPECT_EQ(std::string::npos, pg_->log().find("select DWOID from DWO_SUBSCRIBERINFO")) << "no look-up for mailbox 0";
  // The log line shows the statement with its quotes.
  EXPECT_NE(std::string::npos, out.find("szQuery=update DWO_EMAIL_INFO set TUI_LOGIN_TIME='")) << out;
  EXPECT_NE(std::string::npos, out.find("', TUI_LOGIN_TIME_DB=now() where DWOID=''\n")) << out;
}

// Mailbox 5 leads to a user id that would turn the update's condition into DWOID='x' OR '1'='1' if
// it were pasted into the statement. That holds for all three address rows, so the count would be
// 3 instead of 1.
TEST_F(DwoDb, QuotesInStoredIdsAndLookupsStayData) {
  ASSERT_EQ(0, seizureRun({"A", "B", "5", "TUI"}));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
  EXPECT_NE("", one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID like 'x%'"));
  // Pasted in as text, this would also match on gp=1 alone and find mailbox 11 or 12. As a value
  // it equals no mbx_no, and 0 means not found.
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("100' or '1'='1", 1));
  EXPECT_EQ(0, getMBX_SEQfromDWOID("' or ''='"));
  // Pasted in as text, the dashes would comment out the closing quote and leave a condition that
  // finds the registered user u1.
  EXPECT_EQ(0, getIsRegisteredByDWOID("u1' --"));
}

// A number is looked for in MAILBOX, then NETWORK_MAILBOX, then LIST, and the seq that comes back
// names the table that had it. Values that cannot be found fall back to 0, an empty string or a
// fixed default, depending on the function.
TEST_F(DwoDb, LookupCascadesAndDefaults) {
  EXPECT_EQ(11, getMBX_SEQfromMBX_NO("100", 1));
  EXPECT_EQ(31, getMBX_SEQfromMBX_NO("300", 1)) << "network mailboxes next";
  EXPECT_EQ(41, getMBX_SEQfromMBX_NO("400", 2)) << "lists last";
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("0", 1));
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("abc", 1));
  char number[32], block[32], id[32];
  // Starts at a value no seed row has, so a call that leaves the group unwritten cannot pass.
  int group = -1;
  getMBX_NOfromMBX_SEQ(41, number, &group);
  EXPECT_STREQ("400", number);
  EXPECT_EQ(2, group);
  getMBX_NO_AND_BLOCK_NAME_fromMBX_SEQ(31, number, block);
  EXPECT_STREQ("blockN", block);
  // The buffer has not been set before this call, so the check after it requires the function to
  // empty it even when there is nothing to look up.
  EXPECT_EQ(0, getDWOIDfromMBX_SEQ(0, id));
  EXPECT_STREQ("", id);
  // The value is reached in two steps: mailbox 11 has class 3, and class 3 keeps messages 30 days
  // or whatever unit the caller uses; mailbox 12 has class 4, whose retention is null.
  EXPECT_EQ(30, getMSG_RETENTIONfromMBX_SEQ(11));
  EXPECT_EQ(9999, getMSG_RETENTIONfromMBX_SEQ(12)) << "class without a retention value";
  EXPECT_EQ(9999, getMSG_RETENTIONfromMBX_SEQ(31)) << "class 0";
  // Goes through the same class: mailbox 11 has class 3, whose attempts value is 5.
  EXPECT_EQ(5, getAttemptsFromMBX_SEQ(11));
  EXPECT_EQ(2, get_srtp_media_type());
  // The seeded option is G.729, whose static RTP payload type is 18. With the server down the same
  // call gives 8, as ServerDownFailsWithoutShowingThePassword checks.
  EXPECT_EQ(18, get_codec_rtp_type());
  char addr[256];
  EXPECT_EQ(1, getRegisteredEMAIL_ADDRByDWOID("u1", addr));
  EXPECT_STREQ("u1@example.org", addr) << "no SMTP row: any address of the user";
  char cells[2][4];
  // The size 4 includes the terminator, so three of the six characters remain.
  EXPECT_EQ(1, dwo_dbquery_row(1, "select 'abcdef'", cells[0], 4));
  EXPECT_STREQ("abc", cells[0]) << "values are cut to the cell";
}

// The log shows each statement with its values filled in, for people to read, while the server
// receives placeholders such as $1. Both forms are checked, so a change to one must keep the
// other.
TEST_F(DwoDb, LookupLogLinesShowTheStatementsWithTheirQuotes) {
  getMBX_SEQfromMBX_NO("100", 1);
  getMBX_SEQfromDWOID("u1");
  getIsRegisteredByDWOID("u1");
  char id[32];
  getDWOIDfromMBX_SEQ(77, id);
  // EXTENSION holds no rows in this test, so the expected log text ends right after the equals
  // sign.
  getEXT_SEQfromEXT_NO("2001", 1);
  std::string log = testReadFile(dwo_log_file_name(0));
  for (const char* line : {"szQuery=select seq from MAILBOX where mbx_no='100' and gp=1 , szMBX_SEQ=11",
                           "szQuery=[select OUTLOOK_REG, OUTLOOK_USE from DWO_SUBSCRIBERINFO where DWOID='u1'] -> "
                           "OUTLOOK_REG=[Y], OUTLOOK_USE=[Y]",
                           "szQuery=[select DWOID from DWO_SUBSCRIBERINFO where mbx_no=77] -> szDWOID=[u1]",
                           "szQuery=select seq from EXTENSION where ext_no='2001' and gp=1 , szEXT_SEQ="})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  // What reached the server: the values as parameters.
  EXPECT_NE(std::string::npos, pg_->log().find("select mbx_no from DWO_SUBSCRIBERINFO where DWOID= $1"));
}

TEST_F(DwoDb, MoreLookups) {
  // MSG_RECEIVE gets one complete message, one with neither state nor file, and one with a state
  // but no file, which are the cases getTTSState tells apart below.
  pg_->sql("insert into EXTENSION values (51, '2001', 1), (52, '2002', 2);"
           "insert into DWO_USER values ('u1', 'User One', 77);"
           "insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN, TUI_LOGIN_TIME, TUI_LOGOUT_TIME) values"
           "  ('u3', 'u3@example.org', 'Y', '1000', '900'), ('u4', '', 'N', '1000', '2000');"
           "insert into MSG_RECEIVE values (1, '3', 'mail.eml', 's1'), (2, '', '', ''), (3, '2', '', 'x');",
           "ip_dwo");
  // The role script lets root update the login times only. getTTSState writes V_STATE back when it
  // resets a message, so it needs this extra column grant.
  pg_->sql("grant update (V_STATE) on MSG_RECEIVE to root", "ip_dwo");
  EXPECT_EQ(51, getEXT_SEQfromEXT_NO("2001", 1));
  // The extension exists in group 1 only, so the group is part of the match.
  EXPECT_EQ(0, getEXT_SEQfromEXT_NO("2001", 2));
  EXPECT_EQ(22, getEXT_SEQfromMBX_NO("101", 1));
  EXPECT_EQ(23, getEXT_SEQfromMBX_NO("300", 1)) << "network mailboxes next";
  // This gives the EXT_NO stored for the user as a number, 2001, and not the EXTENSION row's seq,
  // which is 51.
  EXPECT_EQ(2001, getEXT_SEQfromDWOID("u1"));
  char id[32], name[256], number[32], addr[129];
  // Unlike the look-ups that return a seq, this one returns 0 on success and delivers its results
  // through the buffers.
  EXPECT_EQ(0, getDWOID_and_NAME_fromMBX_SEQ(77, id, name));
  EXPECT_STREQ("u1", id);
  EXPECT_STREQ("User One", name);
  EXPECT_EQ(0, getEXT_NOfromEXT_SEQ(52, number));
  EXPECT_STREQ("2002", number);
  // The argument is matched against the mbx_no of the user tables: 77 is u1's mailbox there, while
  // no MAILBOX row has seq 77.
  EXPECT_EQ(0, getEmailAddressfromMBX_SEQ(77, addr));
  EXPECT_STREQ("u1@example.org", addr);
  // This user has an address row, but OUTLOOK_REG is N, and that alone must leave the result
  // empty.
  EXPECT_EQ(0, getEmailAddressfromMBX_SEQ(5, addr));
  EXPECT_STREQ("", addr) << "a user that is not registered";

  // The expected value is 1 when the file time is later than the larger of login and logout. For
  // u4 that is 2000, so 2000 gives 0 and 2001 gives 1. In IMAP mode 60 is added, making the limit
  // 2060, so 2050 gives 0 and 2061 gives 1.
  struct TuiCase {
    const char* id;
    unsigned fileTime;
    int imap;
    int expect;
  } tui[] = {
      {"u4", 2001, 0, 1},  // after the logout: not logged in
      {"u4", 2000, 0, 0},
      {"u3", 1001, 0, 1},  // logout before login: login counts
      {"u3", 1000, 0, 0},
      {"u4", 2050, 1, 0},  // IMAP: 60 s more
      {"u4", 2061, 1, 1},
      {"nobody", 1, 0, 1},  // no row: both 0
  };
  for (const TuiCase& c : tui) {
    // This is a global of the process, so it is set for each case and put back to 0 after the
    // loop; otherwise the IMAP allowance would carry over into whatever runs next.
    gnWebDAV_0_IMAP_1 = c.imap;
    EXPECT_EQ(c.expect, checkOnTUILogin(c.id, c.fileTime, 2)) << c.id << " " << c.fileTime;
  }
  gnWebDAV_0_IMAP_1 = 0;
  // u3 has the logout 900 before the login 1000, and the line shows the logout raised to 1000.
  EXPECT_NE(std::string::npos,
            testReadFile(dwo_log_file_name(2)).find("x_t_file_modi=1001, t_TUI_LOGIN/OUT=1000,1000"));

  EXPECT_EQ(3, getTTSState(1)) << "state and file present";
  EXPECT_EQ(1, getTTSState(2)) << "no state: reset";
  EXPECT_EQ(1, getTTSState(3)) << "no file: reset";
  EXPECT_EQ(-1, getTTSState(99)) << "no such message";
  EXPECT_EQ(1, getTTSState(0));
  // The return values alone do not show a write; this confirms that the reset state reached both
  // rows, while the next check shows that the complete message kept its state.
  EXPECT_EQ("1,1", one("select string_agg(V_STATE, ',' order by MSG_ID) from MSG_RECEIVE where MSG_ID in (2, 3)"));
  EXPECT_EQ("3", one("select V_STATE from MSG_RECEIVE where MSG_ID=1"));
}

TEST_F(DwoDb, LongStoredValuesAreCutToTheCallersBuffers) {
  // The columns are widened first, since varchar(32) and varchar(128) would refuse the
  // 200-character values. The new address row has SMTP_YN Y and must win over u1's seeded row with
  // N.
  pg_->sql("alter table DWO_USER alter DWOID type varchar(300);"
           "alter table DWO_EMAIL_INFO alter EMAIL_ADDR type varchar(300);"
           "insert into DWO_USER values ('" + std::string(200, 'i') + "', 'n', 88);"
           "insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN) values ('u1', '" + std::string(200, 'm') +
               "', 'Y');",
           "ip_dwo");
  // Arrays of char need no padding, so the canary begins at the byte right after id, and an
  // overrun of a single byte changes it.
  struct {
    char id[32];
    char canary[32];
  } idBox;
  char name[256];
  memset(&idBox, 'Z', sizeof idBox);
  getDWOID_and_NAME_fromMBX_SEQ(88, idBox.id, name);
  // 31 characters and the terminator fill the 32 bytes exactly.
  EXPECT_EQ(std::string(31, 'i'), idBox.id);
  // The canary has no terminator, so it is compared by explicit length.
  EXPECT_EQ(std::string(32, 'Z'), std::string(idBox.canary, 32)) << "written past the id";
  struct {
    char addr[129];
    char canary[32];
  } addrBox;
  // The same layout for the address: 129 bytes hold 128 characters and the terminator.
  memset(&addrBox, 'Z', sizeof addrBox);
  EXPECT_EQ(1, getRegisteredEMAIL_ADDRByDWOID("u1", addrBox.addr));
  EXPECT_EQ(std::string(128, 'm'), addrBox.addr);
  EXPECT_EQ(std::string(32, 'Z'), std::string(addrBox.canary, 32)) << "written past the address";
}

TEST_F(DwoDb, CallersWholeStatementRunsEveryCommand) {
  pg_->sql("create table SCRATCH (a int, t varchar(32)); grant select, insert, delete on SCRATCH to root", "ip_dwo");
  // The second value is stored with two trailing blanks, which the array query further down must
  // remove.
  EXPECT_EQ(1, dwo_dbexecute("insert into SCRATCH values (1, 'one'); insert into SCRATCH values (2, 'two  ')"));
  EXPECT_EQ("2", one("select count(*) from SCRATCH"));
  char cell[32];
  // The insert runs first, so the select already counts the third row; the cell gets the answer of
  // the last command.
  EXPECT_EQ(1, dwo_dbquery_row(1, "insert into SCRATCH values (3, 'three'); select count(*) from SCRATCH", cell,
                               sizeof cell));
  EXPECT_STREQ("3", cell);
  char a[4][8], t[4][4];
  // A first argument of 0 sets no row limit here. Two columns follow, each with its own buffer and
  // element size, so row n of a column starts at n times that size: 8 bytes for a and 4 for t.
  EXPECT_EQ(3, dwo_dbquery_array(0, 2, "select 0; select a, t from SCRATCH order by a", a[0], t[0], 8, 4));
  EXPECT_STREQ("2", a[1]);
  EXPECT_STREQ("two", t[1]) << "trailing blanks go, then the value is cut to the element";
  EXPECT_STREQ("thr", t[2]);
  memset(a, 'Z', sizeof a);
  // With the rest filled with Z and this element empty, a third row written in spite of the limit
  // of 2 would show up here.
  a[2][0] = '\0';
  EXPECT_EQ(2, dwo_dbquery_array(2, 1, "select a from SCRATCH order by a", a[0], 8));
  EXPECT_STREQ("1", a[0]);
  EXPECT_STREQ("", a[2]) << "stops at the row limit";
  // The deletes remove one row and then two. The result is 2, the count of the last command, and
  // not the sum of 3.
  EXPECT_EQ(2, dwo_dbdelete("delete from SCRATCH where a = 1; delete from SCRATCH where a > 1"));
  EXPECT_EQ("0", one("select count(*) from SCRATCH"));
}

TEST_F(DwoDb, NamedDatabaseQuery) {
  pg_->sql("create database other");
  // Roles belong to the whole server but tables and their grants to one database, so root needs a
  // grant here as well.
  pg_->sql("create table T (v varchar(8)); insert into T values ('there'); grant select on T to root", "other");
  char cell[16];
  EXPECT_EQ(1, dwo_dbquery_row_db("other", 1, "select v from T", cell, sizeof cell));
  EXPECT_STREQ("there", cell);
  // A connection that cannot be made gives -1 here, while a statement that fails on a good
  // connection gives -22, as the last check shows.
  EXPECT_EQ(-1, dwo_dbquery_row_db("missing", 1, "select 1", cell, sizeof cell));
  // No pause and no second try for a named one: the server saw one attempt.
  std::string log = pg_->log();
  const std::string refused = "database \"missing\" does not exist";
  size_t at = log.find(refused);
  EXPECT_NE(std::string::npos, at) << log;
  // Searching on from one character past the first hit proves that the server refused exactly one
  // attempt.
  EXPECT_EQ(std::string::npos, log.find(refused, at + 1)) << log;
  EXPECT_EQ(-22, dwo_dbquery_row_db("other", 1, "select * from nosuch", cell, sizeof cell));
}

TEST_F(DwoDb, FailingStatementIsTriedOnceMoreThenMinus22) {
  char cell[16];
  char* arr = cell;
  EXPECT_EQ(-22, dwo_dbquery_row(1, "select * from nosuch", cell, sizeof cell));
  EXPECT_EQ(-22, dwo_dbquery_array(1, 1, "select * from nosuch", arr, 16));
  EXPECT_EQ(-22, dwo_dbexecute("delete from nosuch"));
  size_t tries = 0;
  std::string log = pg_->log();
  for (size_t at = log.find("from nosuch"); at != std::string::npos; at = log.find("from nosuch", at + 1)) ++tries;
  // Three calls with two tries each make 6. The check is a lower bound because the server can log
  // the text of one statement more than once.
  EXPECT_GE(tries, 6u) << "each statement twice";
}

// Holds an advisory lock that the utility's statements of a test wait on
// (kHeld below), so each runs until the test has ended its connection,
// however slow the machine: no window of time for the test to hit.
const char kHeld[] = "pg_advisory_xact_lock_shared(4242)";

// Takes the lock exclusively on a connection of its own, so the shared request in kHeld has to
// wait. Use it in this order: construct, check held(), start a thread that calls
// endTheWaitingConnection, run the blocking statement, then join the thread before the object
// goes, because the thread uses its connection.
class HeldStatements {
 public:
  explicit HeldStatements(const TestPgServer& pg) {
    std::string port = std::to_string(pg.port());
    const char* const keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* const values[] = {pg.socketDir().c_str(), port.c_str(), "ip_dwo", "postgres", nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    // The lock is asked for only on a working connection; held_ stays false if either step fails,
    // and the tests assert on it before they start a thread.
    held_ = PQstatus(conn_) == CONNECTION_OK && run("select pg_advisory_lock(4242)");
  }
  // PQfinish is needed even for a connection that failed. Closing the session also frees a lock it
  // still holds, because pg_advisory_lock belongs to the session.
  ~HeldStatements() { PQfinish(conn_); }
  bool held() const { return held_; }
  // Once a statement of the utility is seen waiting on the lock, ends its
  // connection (after giving the utility's role newPassword when one is
  // given, so that the reconnect fails), then lets the statements go, so a
  // second try runs through.  The time limit only guards against a hang.
  void endTheWaitingConnection(const std::string& newPassword) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string pid;
    // Polls until a backend of root is waiting on the lock. An empty pid means none yet; an error
    // makes run() return false and ends the loop at once.
    while (run("select pid from pg_stat_activity where usename = 'root' and wait_event_type = 'Lock'"
               " and query like '%pg_advisory_xact_lock_shared%' limit 1",
               &pid) &&
           pid.empty() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (pid.empty()) {
      // ADD_FAILURE records the failure without leaving the function, so the unlock below still
      // runs and the blocked caller is not left hanging.
      ADD_FAILURE() << "no statement of the utility was seen waiting";
    } else {
      // The password must change before the connection ends, or the utility could reconnect with
      // the old one. A session that is already open is not affected by the change.
      if (!newPassword.empty()) run("alter role root password '" + newPassword + "'");
      run("select pg_terminate_backend(" + pid + ")");
    }
    // Unlocking has to come after the termination; the other way round, the statement could finish
    // on its first connection and nothing would be tried again.
    run("select pg_advisory_unlock(4242)");
  }

 private:
  // The first value of the answer ("" for none); false on an error.
  bool run(const std::string& q, std::string* value = nullptr) {
    PGresult* r = PQexec(conn_, q.c_str());
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << q << ": " << PQerrorMessage(conn_);
    // The text is copied into the string here because PQclear frees the memory PQgetvalue points
    // to.
    if (value != nullptr) *value = ok && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return ok;
  }
  PGconn* conn_ = nullptr;
  bool held_ = false;
};

TEST_F(DwoDb, LostConnectionIsTriedAgainOnANewOne) {
  char cell[16];
  {
    HeldStatements hold(*pg_);
    ASSERT_TRUE(hold.held());
    // The query blocks the calling thread until the lock is released, so ending its connection has
    // to happen on another thread.
    std::thread kill([&] { hold.endTheWaitingConnection(""); });
    EXPECT_EQ(1, dwo_dbquery_row(1, (std::string("select 'again' from ") + kHeld).c_str(), cell, sizeof cell));
    kill.join();
    EXPECT_STREQ("again", cell);
  }
  // A statement that succeeded on its second connection reports its rows.
  pg_->sql("create table SCRATCH (a int); insert into SCRATCH values (1), (2); grant select, delete on SCRATCH to root",
           "ip_dwo");
  HeldStatements hold(*pg_);
  ASSERT_TRUE(hold.held());
  std::thread kill([&] { hold.endTheWaitingConnection(""); });
  // The wait is the first command, so the delete has not started when the connection ends. The
  // second try then finds both rows and reports 2.
  EXPECT_EQ(2, dwo_dbexecute((std::string("select ") + kHeld + "; delete from SCRATCH").c_str()));
  kill.join();
  EXPECT_EQ("0", one("select count(*) from SCRATCH"));
}

// A lost connection followed by a refused login gives -21, which sets it apart from -22 for a
// statement that fails twice. The first connection must succeed for this path to be reached.
TEST_F(DwoDb, ReconnectThatFailsIsMinus21) {
  char cell[16];
  const std::string query = std::string("select 'x' from ") + kHeld;
  {
    HeldStatements hold(*pg_);
    ASSERT_TRUE(hold.held());
    std::thread kill([&] { hold.endTheWaitingConnection("changed"); });
    EXPECT_EQ(-21, dwo_dbquery_row(1, query.c_str(), cell, sizeof cell));
    kill.join();
    // The cell was not set before the call, so an empty string shows that the failing query
    // cleared it.
    EXPECT_STREQ("", cell);
  }
  // Restores the password so that the second query can log in before its connection is ended.
  pg_->sql("alter role root password 'pelican##owl'");
  HeldStatements hold(*pg_);
  ASSERT_TRUE(hold.held());
  std::thread kill([&] { hold.endTheWaitingConnection("changed2"); });
  char* arr = cell;
  EXPECT_EQ(-21, dwo_dbquery_array(1, 1, query.c_str(), arr, 16));
  kill.join();
}

// The pool: ten slots; an eleventh open waits for none and fails.
TEST_F(DwoDb, PoolOfTenSlotsThenOverNid) {
  // One element more than the pool has slots, all null, so the refused open can be checked for
  // leaving its pointer null.
  PGconn* conns[MAX_CONN + 1] = {};
  // The return value is the slot number, handed out from 0 upwards while the pool is empty.
  for (int n = 0; n < MAX_CONN; ++n) ASSERT_EQ(n, dwo_dbopen(&conns[n]));
  EXPECT_EQ(-1, dwo_dbopen(&conns[MAX_CONN]));
  EXPECT_EQ(nullptr, conns[MAX_CONN]);
  EXPECT_NE(std::string::npos, testReadFile(dwo_log_file_name(0)).find("over nID=10"));
  char cell[8];
  EXPECT_EQ(-1, dwo_dbquery_row(1, "select 1", cell, sizeof cell)) << "no slot for the query";
  // Any slot will do; giving back number 3 leaves nine in use and one for the next query.
  EXPECT_EQ(0, dwo_dbclose(conns[3]));
  EXPECT_EQ(1, dwo_dbquery_row(1, "select 1", cell, sizeof cell)) << "a released slot serves again";
  // Nine connections are still open here, and one call releases them all.
  EXPECT_EQ(0, dwo_dbfree_all());
  EXPECT_EQ(1, dwo_dbquery_row(1, "select 2", cell, sizeof cell));
}

// Threads share the pool: each query gets a slot of its own and its own
// answer back.
TEST_F(DwoDb, PoolServesThreadsAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Six threads with one query each at a time stay below the ten slots, so no query can fail for
  // want of a slot.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 15; ++i) {
        // Each thread has its own range of numbers: thread 3 uses 300 to 314. An answer delivered
        // to the wrong thread therefore cannot match.
        std::string v = std::to_string(t * 100 + i);
        const char* p[] = {v.c_str()};
        char cell[16];
        if (dwo_dbquery_row_p(1, "select $1::text", 1, p, cell, sizeof cell) != 1 || v != cell) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  // Every connection was ended (the server's processes go a moment later;
  // the time limit only guards against a hang).
  std::string left;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((left = one("select count(*) from pg_stat_activity where usename = 'root'")) != "0" &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("0", left);
}

// The password and the server's address are read once, by whichever thread
// comes first; the others wait for them.  A process of its own (this
// program again) makes the threads the first users.
TEST_F(DwoDb, ThreadsThatStartTogetherAllGetThePassword) {
  TestChildRun r = testRunChildTest("DwoDbFirstUseChild.SixThreadsQueryAtOnce");
  // A child that skipped its test also exits with 0, so this is checked apart from the status.
  EXPECT_FALSE(r.skipped) << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

// The child's part of the test above (in that child only).
TEST_CHILD_F(testing::Test, DwoDbFirstUseChild, SixThreadsQueryAtOnce) {
  _get_base_dir_and_set_log_file("first.log", "", "");
  gn_log_print_console = 0;
  gnLogLevel = 7;
  // The threads spin on this flag until all six have been created, so that their first queries
  // fall as close together as possible.
  std::atomic<bool> go{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      char cell[8];
      if (dwo_dbquery_row(1, "select 1", cell, sizeof cell) != 1) ++failed;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failed.load());
  // A second try would hide a thread that went ahead before the password was ready, since its
  // query could still succeed; the counter and the log line below expose it.
  EXPECT_EQ(0, dwo_dbopen_second_tries()) << "a thread waited for a second try";
  EXPECT_EQ(std::string::npos, testReadFile(dwo_log_file_name(0)).find("return value -> -2"));
}

TEST_F(DwoDb, SilentServerFailsTheCommandInTime) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Port 0 from the zeroed structure lets the kernel pick a free port, which getsockname reads
  // back below.
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(fd, 8));  // accepts into its backlog, never answers
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  // Replaces the settings of SetUp, so the command goes to the silent socket. The kernel completes
  // the TCP connection from the backlog, so it is the wait for a reply that has to time out.
  testWriteFile(sandbox_.path("/GW/config/dwo/system.dat"),
                "[DB]\nPORT=" + std::to_string(ntohs(a.sin_port)) + "\nCONNECT_TIMEOUT=2\n[SEIZURE]\nDEBUG=7\n");
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(1, seizureRun({"A", "B", "77", "TUI"}, &out));
  auto took = std::chrono::steady_clock::now() - t0;
  close(fd);
  // Two tries of 2 s with a pause of 1 s come to about 5 s; the bound leaves room for a slow
  // machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_NE(std::string::npos, out.find("timeout")) << out;
  EXPECT_NE(std::string::npos, out.find("return value -> -2")) << "one more try after 1 s";
}

TEST_F(DwoDb, ServerDownFailsWithoutShowingThePassword) {
  pg_->stop();
  std::string out;
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  // The stored option would give 18, so 8 can only come from the fallback.
  EXPECT_EQ(8, get_codec_rtp_type()) << "default when the database cannot be reached";
  // Gathers the command's output, its own log and the library's log, so that one search covers
  // every place checked.
  std::string logs = out + testReadFile(sandbox_.path("/GW/log/seizure.log")) + testReadFile(dwo_log_file_name(0));
  EXPECT_EQ(std::string::npos, logs.find("pelican")) << logs;
}

TEST_F(DwoDb, PasswordFromTheSettingsFile) {
  pg_->sql("alter role root password 'other-secret'", "ip_dwo");
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"})) << "the built-in password no longer works";
  std::string file = sandbox_.path("/db.pass");
  // The file ends in a newline that is not part of the password; the login below works only if it
  // is left out.
  testWriteFile(file, "other-secret\n");
  chmod(file.c_str(), 0600);
  setenv("KVR_DWO_DB_PASSWORD_FILE", file.c_str(), 1);
  std::string out;
  EXPECT_EQ(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  // The variable belongs to the whole process and would lead later tests to this file.
  unsetenv("KVR_DWO_DB_PASSWORD_FILE");
  EXPECT_EQ(std::string::npos, out.find("other-secret"));
  EXPECT_NE("", one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID='u1'"));
}

TEST_F(DwoDb, NoCallManagerLineNoConnection) {
  // Overwrites the hosts file of SetUp with one that lacks the kvr-cmu name; the server itself is
  // up, so the missing connection is due to that name.
  testWriteFile(sandbox_.path("/etc/hosts"), "127.0.0.1 localhost\n");
  std::string out;
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  EXPECT_NE(std::string::npos, out.find("names the call-manager unit kvr-cmu")) << out;
  EXPECT_EQ(std::string::npos, pg_->log().find("user=root"));
}

}  // namespace
