// Ini-file reader and writer.
//
// Every operation opens the file, scans it from the top and closes it again;
// nothing is cached between calls.  Lines are read whole, and only a real
// line end ("\n" or "\r\n") is stripped.  An empty line is skipped, a line
// beginning with "#" is a comment, a line beginning with "[" names a section
// (the first run of characters after the "[" that holds neither "[" nor "]"),
// and every other line is a key line: tokens separated by the caller's
// delimiter characters, the key first; a token beginning with "#" ends the
// line.  Section and key names match without regard to case.  A section
// runs to the next header; of a section named twice only the first run is
// seen.  A null section means any section.
//
// Results: 1 on success, 0 on failure (with a log line, level MIN, category
// CFG).  Lists are the caller's; the readers only append to them.
#pragma once

#include <cstdint>

#include "gen/GenHolder.h"
#include "gen/GenList.h"

constexpr int UCFG_SECTION_SIZE = 1024;

// One key line as uCfgGetSection returns it.
class UCfgLine {
 public:
  char mSecName[UCFG_SECTION_SIZE];  // section of the line; empty before the first header
  int32_t mTokenNum;                 // tokens of the line, key included
  char** mTokens;                    // the tokens in order, pointing into mTokenList
  GenList<GenStrHolder*> mTokenList;

  explicit UCfgLine(const char* secName);
  ~UCfgLine();
  UCfgLine(const UCfgLine&) = delete;
  UCfgLine& operator=(const UCfgLine&) = delete;

  int mAddToken(const char* text);  // appends a copy; mSeal makes it visible
  int mSeal();                      // builds mTokens from the list
};

using UCfgLineList = GenList<UCfgLine*>;
using UCfgStrList = GenList<GenStrHolder*>;
using UCfgIntList = GenList<GenIntHolder*>;

// A heap copy (new[]) of a text, or null when out of memory.
char* uCfgStrDup(const char* text);

// Appends one UCfgLine per key line of the section (or of the whole file).
// The key ends at a blank, comma, "=" or tab, further tokens at a blank,
// comma or tab.  1 when the section was found (with a null section: when
// the file has at least one header).
int uCfgGetSection(const char* path, const char* section, UCfgLineList* lines);

// Appends the value tokens of the first key line equal to `field`; 1 when
// such a line was found, even without values.
int uCfgGetField(const char* path, const char* section, const char* field, UCfgStrList* values,
                 const char* delims);

// As uCfgGetField, each value read as atoi reads it.
int uCfgGetIntList(const char* path, const char* section, const char* field, UCfgIntList* values,
                   const char* delims);

// Copies the first value of the field into `buf` (bufSize bytes, the
// terminator included).  With `encrypted` set the value is base64 text of an
// AES-128 ECB ciphertext under the configuration key (sec/SecKey.h) and the
// plain text is given; a value that does not decode or decrypt fails, and
// `buf` is left empty.  Neither the value nor its ciphertext is logged.
int uCfgGetStr(const char* path, const char* section, const char* field, char* buf,
               uint32_t bufSize, uint8_t encrypted, const char* delims);

// The first value of the field as atoi reads it; *value is untouched on
// failure.
int uCfgGetInt(const char* path, const char* section, const char* field, int32_t* value,
               const char* delims);

// Rewrites the file with the first matching key line replaced by
// "<field> \t<value>" (and " \t<comment>" when the line had one).  The new
// contents go to a temporary file in the same directory that then replaces
// the file; the previous contents stay behind as "<path>.bak", which
// replaces an older backup only once the new file is in place.  On any
// failure the file and an older backup are left as they were and no
// temporary file remains.
int uCfgSetStr(const char* path, const char* section, const char* field, const char* value,
               const char* delims);
int uCfgSetInt(const char* path, const char* section, const char* field, int32_t value,
               const char* delims);
