// The messaging-server database: connection parameters, a pool of ten
// connection slots (each connection serves one statement), query and
// execute functions with one retry on a new connection, and the look-ups
// between mailbox numbers, sequence numbers, extensions and user ids.
//
// Every value the library puts into a statement is sent as a parameter
// ($1, $2 ...), never pasted into the statement text; a caller's whole
// statement text runs as it is.
#pragma once

#include <libpq-fe.h>

enum { MAX_CONN = 10 };

int _dwo_dbopen(PGconn** conn, const char* host, const char* port, const char* database, const char* user,
                const char* password);
int dwo_dbopen(PGconn** conn);
// How many opens of this process found no connection at first and waited
// a second for another try.
int dwo_dbopen_second_tries();
int _dwo_dbnclose(int slot, int finish);
int _dwo_dbclose(PGconn* conn, int finish);
int dwo_dbnclose(int slot);
int dwo_dbnfree(int slot);
int dwo_dbclose(PGconn* conn);
int dwo_dbfree(PGconn* conn);
int dwo_dbfree_all();
const char* GetCMUIP();
int GetPasswordFromConfig(char* buffer, int size);

// Statements with parameters; the variants without "_p" take none.
int dwo_dbquery_row_p(int columns, const char* query, int nParams, const char* const* params, char* cells,
                      int cellSize);
int dwo_dbquery_row(int columns, const char* query, char* cells, int cellSize);
int dwo_dbquery_row_db(const char* database, int columns, const char* query, char* cells, int cellSize);
int dwo_dbquery_row_db_p(const char* database, int columns, const char* query, int nParams,
                         const char* const* params, char* cells, int cellSize);
int dwo_dbquery_array_p(int maxRows, int columns, const char* query, int nParams, const char* const* params,
                        char* const* arrays, const int* sizes);
// Behind the query: one char* array per column, then one int element size per column.
int dwo_dbquery_array(int maxRows, int columns, const char* query, ...);
int dwo_dbexecute_p(const char* statement, int nParams, const char* const* params);
int dwo_dbexecute(const char* statement);
int _dwo_dbexecute(const char* statement);
int dwo_dbdelete(const char* statement);
void desc_PQresultStatus(int status, const char* query);
// A statement written as its log line shows it, with a marker ('%s', %s,
// %d, '%u' or %u) for each value: into sql with $1, $2 ... in the markers'
// places (quotes dropped: the values go as parameters), into shown with the
// values in place (the log line's text, cut to shownCap - 1 characters).
// 1, or 0 when the markers and values do not pair or sql has no room.
int dwo_dbstatement(const char* text, int nParams, const char* const* params, char* sql, int sqlCap, char* shown,
                    int shownCap);

// Look-ups.  A database failure gives the empty or default answer;
// getDWOIDfromMBX_SEQ also returns the failure (negative) so that callers
// can tell "not found" from "not asked".
extern int gnWebDAV_0_IMAP_1;
// id holds 32 bytes (a user id of at most 31 characters), name 256.
int getDWOIDfromMBX_SEQ(int sequence, char* id);
int getDWOID_and_NAME_fromMBX_SEQ(int sequence, char* id, char* name);
int getMBX_SEQfromMBX_NO(const char* number, int group);
int getDWOIDfromMBX_NO(const char* number, int group, char* id);
int getEXT_SEQfromMBX_NO(const char* number, int group);
int getEXT_SEQfromEXT_NO(const char* extension, int group);
int getEXT_SEQfromDWOID(const char* id);
int getMBX_SEQfromDWOID(const char* id);
int getMBX_NO_AND_BLOCK_NAME_fromMBX_SEQ(int sequence, char* number, char* block);
int getMBX_NOfromMBX_SEQ(int sequence, char* number, int* group);
int getMBX_NOfromDWOID(const char* id, char* number, int* group);
int getEXT_NOfromEXT_SEQ(int sequence, char* number);
int getMCLASS_SEQfromMBX_SEQ(int sequence);
int getMCLASS_SEQfromDWOID(const char* id);
int getAttemptsFromMBX_SEQ(int sequence);
int getMSG_RETENTIONfromMBX_SEQ(int sequence);
int getMSG_RETENTIONfromDWOID(const char* id);
int getIsRegisteredByDWOID(const char* id);
// address holds 129 bytes (an address of at most 128 characters).
int getRegisteredEMAIL_ADDRByDWOID(const char* id, char* address);
int getEmailAddressfromMBX_SEQ(int sequence, char* address);
int get_srtp_media_type();
int get_codec_rtp_type();
int checkOnTUILogin(const char* id, unsigned fileTime, int logSlot);
int getTTSState(int messageId);
