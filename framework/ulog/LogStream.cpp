/*
 * Collects appended values as characters in a heap buffer and passes them to uLogGen as one line.
 * Numbers and truth values are formatted into a small scratch array first, then join texts and
 * views in mPutText, which stores through mPutChar, where a full buffer is flushed. The header
 * from mSetHeader stays in force across flushes until another header or a reset. Neither the
 * stream nor the static views behind the view makers are guarded by a lock, so threads must not
 * use them at the same time.
 */
#include "ulog/LogStream.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "ulog/ULog.h"

namespace {

constexpr int SCRATCH_SIZE = 32;
// With maxSize characters stored, the terminator goes to buf[maxSize], which lies in this slack.
constexpr int BUF_SLACK = 10;

// Plain constant-initialised storage: usable from any static constructor.
LogText textView = {nullptr, 0};
char numberBuf[SCRATCH_SIZE];
LogText numberView = {numberBuf, 0};

char emptyText[1];

const LogText& fillNumberView(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// vsnprintf returns the length the whole text would need, so the length must be clamped:
// logHexDigits(1, 40) asks for 42 characters, and the view gets 31.
const LogText& fillNumberView(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(numberBuf, sizeof numberBuf, fmt, ap);
  va_end(ap);
  // A number too long for the view is cut to what snprintf kept.
  if (n < 0) n = 0;
  if (n > SCRATCH_SIZE - 1) n = SCRATCH_SIZE - 1;
  numberView.len = n;
  return numberView;
}

}  // namespace

LogStream::LogStream() : LogStream(DEFAULT_MAX_SIZE) {}

// buf must be null before init runs, because init deletes the buffer it finds.
LogStream::LogStream(int size) : level(0), file(nullptr), line(0), buf(nullptr), len(0), maxSize(0) {
  init(size);
}

LogStream::~LogStream() { delete[] buf; }

void LogStream::init(int size) {
  if (size < 1) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "LogStream::init: maxSize(%d) below 1, 1 used", size);
    size = 1;
  }
  maxSize = size;
  delete[] buf;  // a second init must not leak the first buffer
  buf = new (std::nothrow) char[static_cast<size_t>(size) + BUF_SLACK];
  if (buf == nullptr) {
    // Without a buffer the stream drops what it is given.
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "LogStream::init: maxSize(%d) allocation fail", size);
    // The appending operators test buf before they reach mPutChar, so a maxSize of 0 never leads
    // to a store.
    maxSize = 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "LogStream::init: maxSize(%d)", maxSize);
  mReset();
}

void LogStream::mReInit(int size) { init(size); }

LogStream& LogStream::mSetHeader(uint32_t newLevel, const char* newFile, int newLine) {
  if (file != nullptr || line != 0) {
    if (len != 0) mFlush();
    mReset();
  }
  level = newLevel;
  file = newFile;
  line = newLine;
  return *this;
}

void LogStream::mFlush() {
  if (file == nullptr) file = "NOT INIT";
  // "%s": a "%" in the collected text is written as it stands.
  uLogGen(level, file, line, "%s", mCStr());
}

char* LogStream::mCStr() {
  if (buf == nullptr) return emptyText;
  buf[len] = '\0';
  return buf;
}

void LogStream::mClear() { len = 0; }

void LogStream::mReset() {
  level = 0;
  file = nullptr;
  line = 0;
  len = 0;
}

// Needs a non-null buf. The flush comes before the store, so a text that just fills the buffer
// waits for the next character: with maxSize 4, "abcdef" writes "abcd" and leaves "ef" under the
// same header.
void LogStream::mPutChar(char c) {
  if (len >= maxSize) {
    mFlush();
    len = 0;
  }
  buf[len++] = c;
}

void LogStream::mPutText(const char* text, long maxChars) {
  if (buf == nullptr || text == nullptr) return;
  // The count is tested before the byte is read, so a view needs no terminator within its length.
  for (long i = 0; i < maxChars && text[i] != '\0'; ++i) mPutChar(text[i]);
  buf[len] = '\0';
}

void LogStream::mPutFormatted(const char* fmt, ...) {
  char scratch[SCRATCH_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(scratch, sizeof scratch, fmt, ap);
  va_end(ap);
  mPutText(scratch, SCRATCH_SIZE);
}

LogStream& LogStream::operator<<(const char* text) {
  mPutText(text, LONG_MAX);
  return *this;
}

LogStream& LogStream::operator<<(const unsigned char* text) {
  return *this << reinterpret_cast<const char*>(text);
}

LogStream& LogStream::operator<<(const signed char* text) {
  return *this << reinterpret_cast<const char*>(text);
}

LogStream& LogStream::operator<<(char c) {
  if (buf == nullptr) return *this;
  mPutChar(c);
  buf[len] = '\0';
  return *this;
}

LogStream& LogStream::operator<<(const LogText& view) {
  if (view.len > 0) mPutText(view.text, view.len);
  return *this;
}

LogStream& LogStream::operator<<(int value) {
  mPutFormatted("%d", value);
  return *this;
}

LogStream& LogStream::operator<<(unsigned int value) {
  mPutFormatted("%u", value);
  return *this;
}

LogStream& LogStream::operator<<(long value) {
  mPutFormatted("%ld", value);
  return *this;
}

LogStream& LogStream::operator<<(unsigned long value) {
  mPutFormatted("%lu", value);
  return *this;
}

LogStream& LogStream::operator<<(double value) {
  mPutFormatted("%f", value);
  return *this;
}

LogStream& LogStream::operator<<(float value) { return *this << static_cast<double>(value); }

LogStream& LogStream::operator<<(bool value) { return *this << (value ? LOG_BYTE_TRUE : LOG_BYTE_FALSE); }

// Values other than 0 and 1 show their number: 5 gives "true(5)".
LogStream& LogStream::operator<<(LogByteBool value) {
  if (value == LOG_BYTE_FALSE)
    mPutFormatted("%s", "false");
  else if (value == LOG_BYTE_TRUE)
    mPutFormatted("%s", "true");
  else
    mPutFormatted("true(%d)", static_cast<int>(value));
  return *this;
}

LogStream& LogStream::operator<<(LogIntBool value) {
  if (value == LOG_INT_FALSE)
    mPutFormatted("%s", "False");
  else if (value == LOG_INT_TRUE)
    mPutFormatted("%s", "True");
  else
    mPutFormatted("True(%d)", static_cast<int>(value));
  return *this;
}

LogStream& LogStream::operator<<(LogAction action) {
  if (action == LOG_ENDL) {
    mFlush();
    // mFlush leaves len alone; without this the next line would repeat the text. The header stays
    // for further lines.
    len = 0;
  } else {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "LogStream::Invalid Action");
  }
  return *this;
}

LogStream& logStreamDefault() {
  // Made on first use, so no static constructor can reach it unmade.
  static LogStream stream(LogStream::DEFAULT_MAX_SIZE);
  return stream;
}

// Only the pointer is kept, so the text must live until the view is appended.
const LogText& logText(const char* text, int len) {
  textView.text = text;
  textView.len = len;
  return textView;
}

// The cast selects the const overload; without it this function would call itself.
const LogText& logText(char* text, int len) { return logText(static_cast<const char*>(text), len); }

const LogText& logText(const unsigned char* text, int len) {
  return logText(reinterpret_cast<const char*>(text), len);
}

const LogText& logText(unsigned char* text, int len) {
  return logText(reinterpret_cast<const char*>(text), len);
}

const LogText& logFixed(float value, int precision) {
  return fillNumberView("%.*f", precision, static_cast<double>(value));
}

// digits is a minimum: 0x1f with 4 gives "0x001f", while 0x12345 with 4 keeps all five digits.
const LogText& logHexDigits(unsigned int value, int digits) { return fillNumberView("0x%.*x", digits, value); }

const LogText& logHex(unsigned int value) { return fillNumberView("0x%x", value); }
