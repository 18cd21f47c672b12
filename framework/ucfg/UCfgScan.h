// Line reading and splitting shared by the ini reader and writer.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads a file line by line, each line whole whatever its length.
class UCfgReader {
 public:
  UCfgReader() = default;
  ~UCfgReader();
  UCfgReader(const UCfgReader&) = delete;
  UCfgReader& operator=(const UCfgReader&) = delete;

  int mOpen(const char* path);  // 1, or 0 with errno set
  // The next line with its line end ("\n" or "\r\n") cut off and a
  // terminator in its place; null at the end of the file or on a read error.
  // Valid until the next call; callers may split it in place.
  char* mNext();
  size_t mLen() const { return mTextLen; }  // bytes of the line before its end
  const char* mEnd() const { return mLineEnd; }  // the line end cut off
  int mFailed() const { return mFp != nullptr && ferror(mFp) != 0; }

 private:
  FILE* mFp = nullptr;
  char* mLine = nullptr;
  size_t mLineCap = 0;
  size_t mTextLen = 0;
  const char* mLineEnd = "";
};

enum UCfgLineKind { UCFG_EMPTY, UCFG_COMMENT, UCFG_HEADER, UCFG_KEY };

UCfgLineKind uCfgKindOf(const char* line);

// The section name of a header line, split in place; null when the header
// holds no name.
char* uCfgHeaderName(char* line);

// Splits tokens off a line in place, like strtok_r, until the end of the line
// or a token that begins with "#".
class UCfgTokens {
 public:
  explicit UCfgTokens(char* line) : mPos(line) {}
  char* mNext(const char* delims);
  // What follows the last token returned (after the delimiter that ended it).
  const char* mRest() const { return mPos == nullptr ? "" : mPos; }

 private:
  char* mPos;
};
