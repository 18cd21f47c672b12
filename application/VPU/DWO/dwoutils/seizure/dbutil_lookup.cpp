// Look-ups of the messaging-server database.  Each statement takes its
// values as parameters; a database failure gives the empty or default answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dbutil.h"
#include "dwoutil.h"

// With the value 1, checkOnTUILogin moves the logout time 60 later; the starting 0 leaves it as
// stored.
int gnWebDAV_0_IMAP_1 = 0;

namespace {

// One statement, written as its log line shows it, with its values: the
// text sent with parameters and the text for log lines.
struct Stmt {
  // Owns the text that ptrs points into. The strings must not change after construction, and a
  // copied Stmt would still point into the first one's strings, so each is used where it is built.
  std::vector<std::string> values;
  std::vector<const char*> ptrs;
  char sql[512];
  char shown[1024];

  // values must be complete before the loop takes pointers, because a growing vector could move
  // its strings.
  Stmt(const char* text, std::initializer_list<std::string> v) : values(v) {
    for (const std::string& x : values) ptrs.push_back(x.c_str());
    if (!dwo_dbstatement(text, static_cast<int>(ptrs.size()), ptrs.data(), sql, sizeof sql, shown, sizeof shown)) {
      DWO_LOG(1, "statement refused: %s", text);
      // The empty sql marks the refusal: row and execute then return -1 without going to the
      // database.
      sql[0] = shown[0] = '\0';
    }
  }
  int row(int columns, char* cells, int cellSize) {
    if (sql[0] == '\0') {
      // Clears the cells just as a failed query does, so callers can read them without looking at
      // the return value.
      for (int c = 0; c < columns; ++c) cells[c * cellSize] = '\0';
      return -1;
    }
    return dwo_dbquery_row_p(columns, sql, static_cast<int>(ptrs.size()), ptrs.data(), cells, cellSize);
  }
  int execute() { return sql[0] != '\0' ? dwo_dbexecute_p(sql, static_cast<int>(ptrs.size()), ptrs.data()) : -1; }
};

// Numbers travel as decimal text like the other parameters.
std::string num(long n) { return std::to_string(n); }

// Tries the statements in order and stops at the first whose first cell is
// not empty; logs each with fmt (query, then up to two cells).
void cascade(std::initializer_list<const char*> sqls, std::initializer_list<std::string> values, int columns,
             char* cells, int cellSize, const char* fmt) {
  // Each statement gets the same values in the same order, so their markers must agree. A failed
  // query and a row with an empty first cell both lead on to the next statement; when none
  // answers, the cells are those of the last one. fmt needs one %s for the statement and one for
  // each of one or two cells.
  for (const char* sql : sqls) {
    Stmt st(sql, values);
    st.row(columns, cells, cellSize);
    if (columns == 1)
      DWO_LOG(3, fmt, st.shown, cells);
    else
      DWO_LOG(3, fmt, st.shown, cells, cells + cellSize);
    if (cells[0] != '\0') return;
  }
}

}  // namespace

int getDWOIDfromMBX_SEQ(int sequence, char* id) {
  id[0] = '\0';
  // Zero is what the number look-ups return for "not found", so such a result can be passed on
  // here without costing a query.
  if (sequence <= 0) return 0;
  char cell[256];
  Stmt st("select DWOID from DWO_SUBSCRIBERINFO where mbx_no=%d", {num(sequence)});
  int rc = st.row(1, cell, sizeof cell);
  dwo_strncpy(id, cell, 32);
  DWO_LOG(3, "szQuery=[%s] -> szDWOID=[%s]", st.shown, id);
  // A row count, zero included, becomes 0; just the negative codes pass through. An empty id with
  // 0 thus means that no id was found.
  return rc < 0 ? rc : 0;
}

int getDWOID_and_NAME_fromMBX_SEQ(int sequence, char* id, char* name) {
  id[0] = name[0] = '\0';
  if (sequence <= 0) return 0;
  char cells[2][256];
  Stmt st("select DWOID, NAME from DWO_USER where mbx_no=%d", {num(sequence)});
  // Both cells are empty on failure, and the caller sees the same 0 as for an unknown sequence.
  st.row(2, cells[0], 256);
  DWO_LOG(3, "szQuery=[%s] -> row[0]=[%s], row[1]=[%s]", st.shown, cells[0], cells[1]);
  dwo_strncpy(id, cells[0], 32);
  dwo_strncpy(name, cells[1], 256);
  return 0;
}

int getMBX_SEQfromMBX_NO(const char* number, int group) {
  // Text without a leading number, such as "abc", and zeros such as "000" end here as well,
  // without a query.
  if (number == nullptr || number[0] == '\0' || atoi(number) == 0) return 0;
  char cell[32];
  // The order decides when a number stands in several tables. If MAILBOX has no 200 in group 1 but
  // NETWORK_MAILBOX has it with seq 57, the result is 57 and LIST is not asked.
  cascade({"select seq from MAILBOX where mbx_no='%s' and gp=%d ",
           "select seq from NETWORK_MAILBOX where nmbx_no='%s' and gp=%d",
           "select seq from LIST where list_no='%s' and gp=%d"},
          {number, num(group)}, 1, cell, sizeof cell, "szQuery=%s, szMBX_SEQ=%s");
  // An empty cell turns into 0, the answer for "not found" and for a failure.
  return atoi(cell);
}

int getDWOIDfromMBX_NO(const char* number, int group, char* id) {
  id[0] = '\0';
  int sequence = getMBX_SEQfromMBX_NO(number, group);
  // Skipped for an unknown number; id then stays empty, which is the caller's sign, as the return
  // value is 0 either way.
  if (sequence > 0) getDWOIDfromMBX_SEQ(sequence, id);
  return 0;
}

int getEXT_SEQfromMBX_NO(const char* number, int group) {
  // Unlike getMBX_SEQfromMBX_NO this queries for any number. A null one becomes empty text in the
  // value list, since a std::string must not be built from null.
  char cell[32];
  cascade({"select ext_seq from MAILBOX where mbx_no='%s' and gp=%d ",
           "select ext_seq from NETWORK_MAILBOX where nmbx_no='%s' and gp=%d ",
           "select ext_seq from LIST where list_no='%s' and gp=%d "},
          {number != nullptr ? number : "", num(group)}, 1, cell, sizeof cell, "szQuery=%s, szEXT_SEQ=%s");
  return atoi(cell);
}

int getEXT_SEQfromEXT_NO(const char* extension, int group) {
  char cell[32];
  cascade({"select seq from EXTENSION where ext_no='%s' and gp=%d "},
          {extension != nullptr ? extension : "", num(group)},
          1, cell, sizeof cell, "szQuery=%s, szEXT_SEQ=%s");
  return atoi(cell);
}

int getEXT_SEQfromDWOID(const char* id) {
  char cell[32];
  // The temporary Stmt lives to the end of this line, long enough for row to fill cell.
  Stmt("select EXT_NO from DWO_SUBSCRIBERINFO where DWOID='%s'", {id != nullptr ? id : ""}).row(1, cell, sizeof cell);
  return atoi(cell);
}

int getMBX_SEQfromDWOID(const char* id) {
  char cell[32];
  Stmt("select mbx_no from DWO_SUBSCRIBERINFO where DWOID= '%s'", {id != nullptr ? id : ""}).row(1, cell, sizeof cell);
  return atoi(cell);
}

int getMBX_NO_AND_BLOCK_NAME_fromMBX_SEQ(int sequence, char* number, char* block) {
  number[0] = block[0] = '\0';
  // Just zero is turned away; a negative sequence still goes to the three tables.
  if (sequence == 0) return 0;
  char cells[2][256];
  cascade({"select mbx_no, block_name from MAILBOX where seq=%d",
           "select nmbx_no, block_name from NETWORK_MAILBOX where seq=%d",
           "select list_no, block_name from LIST where seq=%d"},
          {num(sequence)}, 2, cells[0], 256, "szQuery=[%s] -> szMBX_NO=%s, szBLOCK_NAME=%s");
  // The cells are wider than the caller's buffers, so both texts are cut to 32 bytes here.
  dwo_strncpy(number, cells[0], 32);
  dwo_strncpy(block, cells[1], 32);
  return 0;
}

int getMBX_NOfromMBX_SEQ(int sequence, char* number, int* group) {
  number[0] = '\0';
  // group may be null when the caller does not want it. It is set to 0 first, so it has a value
  // even when no table knows the sequence.
  if (group != nullptr) *group = 0;
  if (sequence == 0) return 0;
  char cells[2][32];
  cascade({"select mbx_no, gp from MAILBOX where seq=%d", "select nmbx_no, gp from NETWORK_MAILBOX where seq=%d",
           "select list_no, gp from LIST where seq=%d"},
          {num(sequence)}, 2, cells[0], 32, "szQuery=[%s] -> row[0]: [%s], row[1]: [%s]");
  dwo_strncpy(number, cells[0], 32);
  if (group != nullptr && cells[1][0] != '\0') *group = static_cast<int>(strtoul(cells[1], nullptr, 10));
  return 0;
}

int getMBX_NOfromDWOID(const char* id, char* number, int* group) {
  // An unknown id gives sequence 0, which leaves number empty and the group 0.
  return getMBX_NOfromMBX_SEQ(getMBX_SEQfromDWOID(id), number, group);
}

int getEXT_NOfromEXT_SEQ(int sequence, char* number) {
  number[0] = '\0';
  if (sequence == 0) return 0;
  char cell[32];
  Stmt st("select ext_no from EXTENSION where seq=%d", {num(sequence)});
  st.row(1, cell, sizeof cell);
  DWO_LOG(3, "szQuery=[%s] -> szEXT_NO=[%s]", st.shown, cell);
  dwo_strncpy(number, cell, 32);
  return 0;
}

int getMCLASS_SEQfromMBX_SEQ(int sequence) {
  char cell[32];
  Stmt first("select mclass from MAILBOX where seq=%d", {num(sequence)});
  first.row(1, cell, sizeof cell);
  DWO_LOG(3, "szQuery=[%s] -> szMCLASS_SEQ =[%s]", first.shown, cell);
  // The other two tables are asked just when MAILBOX gave nothing. If they give nothing either,
  // cell is empty and the result is 0.
  if (cell[0] == '\0')
    cascade({"select mclass from NETWORK_MAILBOX where seq=%d", "select mclass from LIST where seq=%d"},
            {num(sequence)}, 1, cell, sizeof cell, "szQuery=[%s] -> szMCLASS_SEQ=[%s]");
  return atoi(cell);
}

int getMCLASS_SEQfromDWOID(const char* id) {
  int sequence = getMBX_SEQfromDWOID(id);
  return sequence > 0 ? getMCLASS_SEQfromMBX_SEQ(sequence) : 0;
}

int getAttemptsFromMBX_SEQ(int sequence) {
  int mclass = getMCLASS_SEQfromMBX_SEQ(sequence);
  DWO_LOG(3, "gnMbxSeq=%d -> nMCLASS=%d", sequence, mclass);
  // A mailbox without a class has no row to ask for. The 0 is also what an empty or failed query
  // gives, so callers cannot tell these cases apart.
  if (mclass <= 0) return 0;
  char cell[32];
  Stmt st("select attempts from MCLASS where seq=%d", {num(mclass)});
  st.row(1, cell, sizeof cell);
  DWO_LOG(3, "szQuery=[%s], strlen(szQuery)=[%d] -> szAttempts=%s", st.shown, static_cast<int>(strlen(st.shown)), cell);
  return atoi(cell);
}

int getMSG_RETENTIONfromMBX_SEQ(int sequence) {
  int mclass = getMCLASS_SEQfromMBX_SEQ(sequence);
  // Must start empty, because no query fills it when the mailbox has no class.
  char cell[32] = "";
  if (mclass > 0) {
    Stmt st("select msg_retention  from MCLASS  where seq=%d ", {num(mclass)});
    st.row(1, cell, sizeof cell);
    DWO_LOG(3, "szQuery=%s -> szMSG_RETENTION =[%s]", st.shown, cell);
  }
  // The default applies to a missing class, a missing row and a failure alike. A stored 0 is not
  // empty text and is returned as 0.
  return atoi(cell[0] != '\0' ? cell : "9999");
}

int getMSG_RETENTIONfromDWOID(const char* id) {
  int sequence = getMBX_SEQfromDWOID(id);
  // An unknown user gives 0 here, not the 9999 of a mailbox without a value.
  return sequence > 0 ? getMSG_RETENTIONfromMBX_SEQ(sequence) : 0;
}

namespace {

int registered(const char* id) {
  if (id == nullptr || id[0] == '\0') return 0;
  char cells[2][256];
  Stmt st("select OUTLOOK_REG, OUTLOOK_USE from DWO_SUBSCRIBERINFO where DWOID='%s'", {id});
  st.row(2, cells[0], 256);
  DWO_LOG(3, "szQuery=[%s] -> OUTLOOK_REG=[%s], OUTLOOK_USE=[%s]", st.shown, cells[0], cells[1]);
  // Both columns must begin with a capital Y; the rest of the text is not looked at. A failure
  // leaves the cells empty and so counts as not registered.
  if (cells[0][0] == 'Y' && cells[1][0] == 'Y') return 1;
  DWO_LOG(3, "if( row[0][0] == 'Y' && row[1][0] == 'Y') -> false");
  return 0;
}

}  // namespace

int getIsRegisteredByDWOID(const char* id) {
  int yes = registered(id);
  DWO_LOG(3, "nbRegister: %d", yes);
  return yes;
}

int getRegisteredEMAIL_ADDRByDWOID(const char* id, char* address) {
  address[0] = '\0';
  int yes = 0;
  if (registered(id)) {
    char cell[256];
    // An address marked SMTP_YN='Y' is preferred; otherwise the first row found for the user is
    // taken.
    cascade({"select EMAIL_ADDR from DWO_EMAIL_INFO where DWOID='%s' and SMTP_YN='Y'",
             "select EMAIL_ADDR from DWO_EMAIL_INFO where DWOID='%s'"},
            {id}, 1, cell, sizeof cell, "szQuery=[%s] -> row[0]:[%s]");
    // Tells whether an address was found, so a registered user without one gives 0.
    yes = cell[0] != '\0';
    dwo_strncpy(address, cell, 129);
  }
  DWO_LOG(3, "nbRegister=%d, szRetEMAIL_ADDR=%s", yes, address);
  return yes;
}

int getEmailAddressfromMBX_SEQ(int sequence, char* address) {
  address[0] = '\0';
  if (sequence <= 0) return 0;
  DWO_LOG(3, "nMBX_SEQ=[%d]", sequence);
  char id[32], found[129];
  getDWOIDfromMBX_SEQ(sequence, id);
  DWO_LOG(3, "getDWOIDfromMBX_SEQ(nMBX_SEQ: %d) -> szDWOID:[%s]", sequence, id);
  // Without an id there is no address to look for; address is already empty.
  if (id[0] == '\0') return 0;
  // The return value is not needed, because found is empty whenever there is no address.
  getRegisteredEMAIL_ADDRByDWOID(id, found);
  dwo_strncpy(address, found, 129);
  DWO_LOG(3, "getRegisteredEMAIL_ADDRByDWOID(szDWOID: %s) -> szEmailAddress:[%s]", id, address);
  return 0;
}

namespace {

void option(const char* sql, char* cell, int size) {
  Stmt st(sql, {});
  st.row(1, cell, size);
  // Logs just the case without an answer, after which the caller falls back to its default.
  if (cell[0] == '\0') DWO_LOG(3, "szQuery=%s -> szRet -> %s", st.shown, cell);
}

}  // namespace

int get_srtp_media_type() {
  char cell[32];
  option("SELECT OP_VALUE FROM SYSTEM_OPTION WHERE OP_TYPE = 'VoiceFiles' AND OP_NAME='MediaType' ", cell,
         sizeof cell);
  // A missing option gives 1, while text that does not begin with a number gives 0.
  int type = cell[0] != '\0' ? static_cast<int>(strtoul(cell, nullptr, 10)) : 1;
  DWO_LOG(3, "return nMediaType=%d", type);
  return type;
}

int get_codec_rtp_type() {
  char cell[32];
  option("SELECT OP_VALUE FROM SYSTEM_OPTION WHERE OP_CLASS = 'SystemWideParameter' AND OP_NAME='Use32kRate' ",
         cell, sizeof cell);
  // These are the static RTP payload types: 8 for G.711 A-law, 0 for G.711 mu-law, 18 for G.729. A
  // missing or unknown option keeps 8.
  int type = 8;
  if (strcmp(cell, "G.711m") == 0 || strcmp(cell, "G.711u") == 0) type = 0;
  else if (strcmp(cell, "G.729") == 0) type = 18;
  DWO_LOG(3, "return nCodecType=%d", type);
  return type;
}

int checkOnTUILogin(const char* id, unsigned fileTime, int logSlot) {
  char cells[2][32];
  Stmt("select TUI_LOGIN_TIME, TUI_LOGOUT_TIME from DWO_EMAIL_INFO where DWOID='%s'", {id != nullptr ? id : ""})
      .row(2, cells[0], 32);
  // An empty cell counts as time 0. For an unknown id both times are 0, and a file time above 0,
  // or above 60 with the extra time, gives 1.
  long login = strtol(cells[0][0] != '\0' ? cells[0] : "0", nullptr, 10);
  long logout = strtol(cells[1][0] != '\0' ? cells[1] : "0", nullptr, 10);
  // Captures by reference, so each call logs logout as it stands after the latest step.
  auto show = [&] {
    DWO_LOGN(3, logSlot, "x_t_file_modi=%u, t_TUI_LOGIN/OUT=%u,%u", fileTime, static_cast<unsigned>(login),
             static_cast<unsigned>(logout));
  };
  show();
  // A logout older than the login belongs to an earlier session, so the login time takes its
  // place. With login 1000 and logout 900 it becomes 1000, and with the extra 60 it is 1060: file
  // time 1050 then gives 0 and 1061 gives 1.
  if (logout < login) {
    logout = login;
    show();
  }
  DWO_LOGN(3, logSlot, "gnWebDAV_0_IMAP_1 =%d", gnWebDAV_0_IMAP_1);
  if (gnWebDAV_0_IMAP_1 == 1) {
    logout += 60;
    show();
  }
  if (static_cast<long>(fileTime) > logout) {
    DWO_LOGN(3, logSlot, "case: t_TUI_LOGOUT < x_t_file_modi -> TUI not login; return 1;");
    return 1;
  }
  DWO_LOGN(3, logSlot, "case: t_TUI_LOGOUT >= x_t_file_modi -> TUI login;  return 0;");
  return 0;
}

int getTTSState(int messageId) {
  // Stays 1 for message id 0 and when the state is reset, which matches the V_STATE=1 written
  // below.
  int result = 1;
  if (messageId != 0) {
    char cells[3][256];
    Stmt st("SELECT V_STATE, EMAIL_FILE, OWN_SERIAL FROM MSG_RECEIVE WHERE MSG_ID=%d", {num(messageId)});
    st.row(3, cells[0], 256);
    cells[0][31] = cells[2][31] = '\0';
    cells[1][255] = '\0';
    DWO_LOG(3, "szQuery=[%s] -> szV_STATE=%s, szEMAIL_FILE=%s, szOWN_SERIAL=%s", st.shown, cells[0], cells[1],
            cells[2]);
    bool reset = false;
    // An empty state can mean an empty column, no such row or a failed query. The count separates
    // them: a row that exists is reset, and everything else, a failed count included, gives -1.
    if (cells[0][0] == '\0') {
      char count[32];
      Stmt cnt("SELECT count(*) FROM MSG_RECEIVE WHERE MSG_ID=%d", {num(messageId)});
      cnt.row(1, count, sizeof count);
      DWO_LOG(3, "szQuery=[%s] -> szCount=%s", cnt.shown, count);
      if (atoi(count) >= 1) reset = true;
      else result = -1;
    } else if (cells[1][0] == '\0') {
      // A message without an EMAIL_FILE is set back to 1 whatever state it had.
      reset = true;
    } else {
      result = atoi(cells[0]);
    }
    if (reset) {
      Stmt up("UPDATE MSG_RECEIVE SET V_STATE=1 WHERE MSG_ID=%d", {num(messageId)});
      // The outcome is not looked at: the function returns 1 even when the update fails.
      up.execute();
      DWO_LOG(3, "szQuery=[%s]", up.shown);
    }
  }
  DWO_LOG(3, "Result=%d", result);
  return result;
}
