// Stream-style log lines: set a header (level, source file, line) once,
// append texts, characters, numbers and truth values, and the collected text
// goes to uLogGen as one line on an end-of-line action, when a new header
// replaces the old one, or when the text buffer is full.
//
//   logStreamDefault().mSetHeader(ULOG_INFO, __FILE__, __LINE__)
//       << "port " << port << " up " << logHex(flags) << LOG_ENDL;
//
// The stream writes whatever it collects: the caller tests the level and
// category guard before building a line, as for any other log call.
#pragma once

#include <cstdint>

// A text and the number of its characters to append (appending stops
// earlier at a zero byte).
struct LogText {
  const char* text;
  int len;
};

// Line control appended into the stream; LOG_ENDL ends the line.
enum LogAction : int { LOG_ENDL = 0 };

// Truth values: the one-byte form prints "false"/"true"/"true(N)", the int
// form "False"/"True"/"True(N)".  A plain bool appends as the one-byte form.
enum LogByteBool : unsigned char { LOG_BYTE_FALSE = 0, LOG_BYTE_TRUE = 1 };
enum LogIntBool : int { LOG_INT_FALSE = 0, LOG_INT_TRUE = 1 };

class LogStream {
 public:
  static constexpr int DEFAULT_MAX_SIZE = 10240;

  LogStream();
  explicit LogStream(int maxSize);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  void init(int maxSize);
  // Pending text is dropped.
  void mReInit(int maxSize);

  LogStream& mSetHeader(uint32_t level, const char* file, int line);
  // Hands the collected text to the writer; len is left as it is.
  void mFlush();
  char* mCStr();
  void mClear();
  void mReset();

  LogStream& operator<<(const char* text);
  LogStream& operator<<(const unsigned char* text);
  LogStream& operator<<(const signed char* text);
  LogStream& operator<<(char c);
  LogStream& operator<<(const LogText& view);
  LogStream& operator<<(int value);
  LogStream& operator<<(unsigned int value);
  LogStream& operator<<(long value);
  LogStream& operator<<(unsigned long value);
  LogStream& operator<<(double value);
  LogStream& operator<<(float value);
  LogStream& operator<<(bool value);
  LogStream& operator<<(LogByteBool value);
  LogStream& operator<<(LogIntBool value);
  LogStream& operator<<(LogAction action);

  uint32_t level;    // 0 while no header is set
  const char* file;  // not copied: the caller's text must outlive the line
  int line;
  char* buf;         // maxSize + 10 bytes; null only when allocation failed
  int len;
  int maxSize;

 private:
  void mPutChar(char c);
  void mPutText(const char* text, long maxChars);
  void mPutFormatted(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// The process-wide stream (maxSize 10240), made on first use.
LogStream& logStreamDefault();

// View makers.  Each fills one process-wide view and returns it, so a view
// must be appended before the next maker call of its kind overwrites it.
const LogText& logText(const char* text, int len);
const LogText& logText(char* text, int len);
const LogText& logText(const unsigned char* text, int len);
const LogText& logText(unsigned char* text, int len);
// Number views, cut to their 32-byte buffer: "%.*f", "0x%.*x", "0x%x".
const LogText& logFixed(float value, int precision);
const LogText& logHexDigits(unsigned int value, int digits);
const LogText& logHex(unsigned int value);
