/*
 * Reads lines into one buffer that getline() grows, and splits lines in place. Header names and
 * tokens are pointers into the line they came from, ended by terminators written over its text, so
 * a split line no longer holds its original characters.
 */
#include "ucfg/UCfgScan.h"

#include <cstdlib>
#include <cstring>

UCfgReader::~UCfgReader() {
  free(mLine);
  if (mFp != nullptr) fclose(mFp);
}

int UCfgReader::mOpen(const char* path) {
  mFp = fopen(path, "r");
  return mFp != nullptr;
}

char* UCfgReader::mNext() {
  if (mFp == nullptr) return nullptr;
  ssize_t n = getline(&mLine, &mLineCap, mFp);
  if (n < 0) return nullptr;
  size_t len = static_cast<size_t>(n);
  mLineEnd = "";
  // Only a "\r" directly before the "\n" belongs to the line end; a last line without "\n" has an
  // empty one.
  if (len > 0 && mLine[len - 1] == '\n') {
    --len;
    mLineEnd = "\n";
    if (len > 0 && mLine[len - 1] == '\r') {
      --len;
      mLineEnd = "\r\n";
    }
  }
  mLine[len] = '\0';
  mTextLen = len;
  return mLine;
}

UCfgLineKind uCfgKindOf(const char* line) {
  switch (line[0]) {
    case '\0':
      return UCFG_EMPTY;
    case '#':
      return UCFG_COMMENT;
    case '[':
      return UCFG_HEADER;
    default:
      return UCFG_KEY;
  }
}

char* uCfgHeaderName(char* line) {
  char* name = line + 1 + strspn(line + 1, "[]");
  if (*name == '\0') return nullptr;
  name[strcspn(name, "[]")] = '\0';
  return name;
}

char* UCfgTokens::mNext(const char* delims) {
  if (mPos == nullptr) return nullptr;
  char* token = mPos + strspn(mPos, delims);
  // "#" counts only at a token's start: split at blanks, "a b#c #d" gives "a" and "b#c".
  if (*token == '\0' || *token == '#') {
    mPos = nullptr;
    return nullptr;
  }
  char* end = token + strcspn(token, delims);
  if (*end != '\0') *end++ = '\0';
  mPos = end;
  return token;
}
