// Log settings: the keyword table of the two log words, the settings file
// QK_LOG_LEVEL.ini read once at start, and the keyword commands that change
// the words at run time.
//
// Every line these calls write goes straight to the writer, without the
// call-site test, so it reaches whatever destinations are on at that moment.
#pragma once

#include <cstdint>

// The union of the library categories that make up the "STK" group.
constexpr uint32_t ULOG_CAT_STK = 0x3E80ED78;

// Which word a keyword row changes.
constexpr uint32_t ULOG_KIND_LEV = 0;   // logLev: levels, line format, destinations
constexpr uint32_t ULOG_KIND_MASK = 1;  // procMask: categories

constexpr int ULOG_KEYWORD_NAME_SIZE = 40;
constexpr int ULOG_SET_CMD_SIZE = 512;    // a command longer than 511 characters is cut
constexpr int ULOG_SET_ERR_SIZE = 512;    // what uLogSet writes into errBuf at most
constexpr int ULOG_MASK_TEXT_SIZE = 1024;

struct ULogKeyword {
  char name[ULOG_KEYWORD_NAME_SIZE];
  uint32_t bit;  // a group row (STK) holds several bits
  uint32_t kind;
};

// The keyword table, ended by a row whose name is empty.
extern const ULogKeyword uLogKeywords[];

// The row of that name (case ignored), or null.
const ULogKeyword* uLogTableFind(const char* name);

// Pairs of (const char* name, int value) follow `name`, ended by a null
// name: the value of the first pair whose name equals `name` (case
// ignored), or -1 when none does.
int uNameToValue(const char* name, ...);

// The variable's value, or "." when it is not set.
const char* uGetEnv(const char* name);

// Reads section "<blkName>_<instId>" of the settings file (or, when it is
// missing, "<blkName>_0") and sets the log state from it.  A null cfgPath
// means "$QK_HOME/GW/config/QK_LOG_LEVEL.ini".  1 when a section was found
// and applied, 0 when neither section can be read.
int uLogOpen(const char* blkName, int instId, const char* cfgPath);

// Applies a command of keywords separated by blanks, commas, tabs or
// newlines, each optionally prefixed by "+" (set, the default) or "-"
// (clear), to logLev and procMask.  An unknown keyword is skipped, or, with
// errBuf (which must hold ULOG_SET_ERR_SIZE bytes), ends the call with the
// reason in errBuf and result 0; the keywords before it stay applied.
int uLogSet(const char* cmd, char* errBuf);

// The same language on the caller's words; unknown keywords are skipped.
// 0 only for a null argument.
int uLogSetMask(const char* cmd, uint32_t* lev, uint32_t* mask);

// The names of the rows whose bits are set, each followed by a blank, in a
// process-wide text that the next call overwrites.
const char* uLogMaskToStr(uint32_t lev, uint32_t mask);

// Writes the end line; the log file and the network socket stay open.
int uLogClose();
