// The messaging-server database layer and the TUI path of the seizure
// command against a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>

#include "SeizureRun.h"
#include "dbutil.h"
#include "dwoutil.h"
#include "support/PgServer.h"
#include "support/Sandbox.h"

namespace {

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
  void SetUp() override {
    pg_.reset(new TestPgServer);
    if (!pg_->ok()) GTEST_SKIP() << "no PostgreSQL server for this test: " << pg_->why();
    pg_->sql("create database ip_dwo");
    pg_->sql(kSchema, "ip_dwo");
    pg_->sql(kRole, "ip_dwo");
    sandbox_.makeDir("/GW/config/dwo");
    sandbox_.makeDir("/etc");
    testWriteFile(sandbox_.path("/etc/hosts"), "127.0.0.1 localhost\n127.0.0.1 npu kvr-cmu\n");
    testWriteFile(sandbox_.path("/GW/config/dwo/system.dat"),
                  "[DB]\nPORT=" + std::to_string(pg_->port()) + "\n[SEIZURE]\nDEBUG=7\n");
    _get_base_dir_and_set_log_file("test.log", "", "");
    gn_log_print_console = 0;
    gnLogLevel = 7;
  }
  std::string one(const std::string& q) {
    std::string v = pg_->sql(q, "ip_dwo");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  TestSandbox sandbox_;
  std::unique_ptr<TestPgServer> pg_;
};

TEST_F(DwoDb, TuiLoginSetsTheTimesOfThatUserOnly) {
  long t0 = time(nullptr);
  ASSERT_EQ(0, seizureRun({"A", "B", "77", "TUI"}));
  long t1 = time(nullptr);
  long login = std::stol(one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID='u1'"));
  EXPECT_GE(login, t0);
  EXPECT_LE(login, t1);
  EXPECT_EQ("t", one("select TUI_LOGIN_TIME_DB > now() - interval '1 minute' from DWO_EMAIL_INFO where DWOID='u1'"));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
  // one connection for the look-up, one for the update
  std::string log = pg_->log();
  size_t n = 0;
  for (size_t at = log.find("connection authorized: user=root"); at != std::string::npos;
       at = log.find("connection authorized: user=root", at + 1))
    ++n;
  EXPECT_EQ(2u, n) << log;
}

TEST_F(DwoDb, EmptyOrUnknownMailboxUpdatesNothing) {
  std::string out;
  EXPECT_EQ(0, seizureRun({"A", "B", "", "TUI"}, &out));
  EXPECT_NE(std::string::npos, out.find("Skip MBX_SEQ is 0"));
  EXPECT_EQ(std::string::npos, pg_->log().find("user=root")) << "no connection at all";
  EXPECT_EQ(0, seizureRun({"A", "B", "99", "TUI"}));
  EXPECT_EQ(0, seizureRun({"A", "B", "0", "TUI"}));
  EXPECT_EQ("0", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
}

TEST_F(DwoDb, QuotesInStoredIdsAndLookupsStayData) {
  ASSERT_EQ(0, seizureRun({"A", "B", "5", "TUI"}));
  EXPECT_EQ("1", one("select count(*) from DWO_EMAIL_INFO where TUI_LOGIN_TIME is not null"));
  EXPECT_NE("", one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID like 'x%'"));
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("100' or '1'='1", 1));
  EXPECT_EQ(0, getMBX_SEQfromDWOID("' or ''='"));
  EXPECT_EQ(0, getIsRegisteredByDWOID("u1' --"));
}

TEST_F(DwoDb, LookupCascadesAndDefaults) {
  EXPECT_EQ(11, getMBX_SEQfromMBX_NO("100", 1));
  EXPECT_EQ(31, getMBX_SEQfromMBX_NO("300", 1)) << "network mailboxes next";
  EXPECT_EQ(41, getMBX_SEQfromMBX_NO("400", 2)) << "lists last";
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("0", 1));
  EXPECT_EQ(0, getMBX_SEQfromMBX_NO("abc", 1));
  char number[32], block[32], id[32];
  int group = -1;
  getMBX_NOfromMBX_SEQ(41, number, &group);
  EXPECT_STREQ("400", number);
  EXPECT_EQ(2, group);
  getMBX_NO_AND_BLOCK_NAME_fromMBX_SEQ(31, number, block);
  EXPECT_STREQ("blockN", block);
  EXPECT_EQ(0, getDWOIDfromMBX_SEQ(0, id));
  EXPECT_STREQ("", id);
  EXPECT_EQ(30, getMSG_RETENTIONfromMBX_SEQ(11));
  EXPECT_EQ(9999, getMSG_RETENTIONfromMBX_SEQ(12)) << "class without a retention value";
  EXPECT_EQ(9999, getMSG_RETENTIONfromMBX_SEQ(31)) << "class 0";
  EXPECT_EQ(5, getAttemptsFromMBX_SEQ(11));
  EXPECT_EQ(2, get_srtp_media_type());
  EXPECT_EQ(18, get_codec_rtp_type());
  char addr[256];
  EXPECT_EQ(1, getRegisteredEMAIL_ADDRByDWOID("u1", addr));
  EXPECT_STREQ("u1@example.org", addr) << "no SMTP row: any address of the user";
  char cells[2][4];
  EXPECT_EQ(1, dwo_dbquery_row(1, "select 'abcdef'", cells[0], 4));
  EXPECT_STREQ("abc", cells[0]) << "values are cut to the cell";
}

TEST_F(DwoDb, ServerDownFailsWithoutShowingThePassword) {
  pg_->stop();
  std::string out;
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  EXPECT_EQ(8, get_codec_rtp_type()) << "default when the database cannot be reached";
  std::string logs = out + testReadFile(sandbox_.path("/GW/log/seizure.log")) + testReadFile(dwo_log_file_name(0));
  EXPECT_EQ(std::string::npos, logs.find("pelican")) << logs;
}

TEST_F(DwoDb, PasswordFromTheSettingsFile) {
  pg_->sql("alter role root password 'other-secret'", "ip_dwo");
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"})) << "the built-in password no longer works";
  std::string file = sandbox_.path("/db.pass");
  testWriteFile(file, "other-secret\n");
  chmod(file.c_str(), 0600);
  setenv("KVR_DWO_DB_PASSWORD_FILE", file.c_str(), 1);
  std::string out;
  EXPECT_EQ(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  unsetenv("KVR_DWO_DB_PASSWORD_FILE");
  EXPECT_EQ(std::string::npos, out.find("other-secret"));
  EXPECT_NE("", one("select TUI_LOGIN_TIME from DWO_EMAIL_INFO where DWOID='u1'"));
}

TEST_F(DwoDb, NoCallManagerLineNoConnection) {
  testWriteFile(sandbox_.path("/etc/hosts"), "127.0.0.1 localhost\n");
  std::string out;
  EXPECT_NE(0, seizureRun({"A", "B", "77", "TUI"}, &out));
  EXPECT_NE(std::string::npos, out.find("names the call-manager unit kvr-cmu")) << out;
  EXPECT_EQ(std::string::npos, pg_->log().find("user=root"));
}

}  // namespace
