// Small functions on NUL-terminated byte strings: a bounded copy, a
// tokenizer and a splitter, trimming, case conversion and field extraction.
//
// uStrTok, uStrTrim (without a result buffer), uStrSplit (without a work
// buffer) and uStrField keep their results in static storage that the next
// call of the same function overwrites; none of them is for use from two
// threads at once.  A text longer than such a static buffer is cut (uStrTok,
// uStrSplit) or refused (uStrField) with a log line, never written past.
#pragma once

#include <cstdint>

constexpr int USTR_TOK_SIZE = 8192;
constexpr int USTR_TRIM_SIZE = 256;
constexpr int USTR_SPLIT_SIZE = 1024;
constexpr int USTR_FIELD_SIZE = 1024;

// 1 when the character (low 8 bits) occurs in the set, else 0.
int uStrIsDelim(int c, const char* delims);

// Copies at most size - 1 characters and terminates when size > 0; returns
// the source length (a result >= size means the copy was cut), or -1 when
// either pointer is null.
int uStrLCopy(char* dst, const char* src, uint32_t size);

// With a string: starts over on a copy of it; with null: continues in the
// copy.  Returns the next token inside the copy, or null when none is left.
char* uStrTok(const char* str, const char* delims);

// Turns trailing blanks into terminators but never removes the first
// character; returns the length before trimming (-1 for null).
int uStrTrimRight(char* str);

// Strips characters of trimSet and stopSet from both ends; a stop character
// is stripped and then ends the strip on that side, so blanks as trimSet and
// "\"" as stopSet remove the blanks around one pair of quotation marks.
// Without a result buffer a string over 254 characters gives the text
// "Internal Buffer Is 256"; a caller's buffer must hold the whole string.
char* uStrTrim(const char* str, const char* trimSet, const char* stopSet, char* result);

// Sets all n pointers to an empty text, copies the string into work (a
// static buffer when null; a caller's buffer must hold the whole string)
// and points them at the first n tokens.  Returns the number stored.
int uStrSplit(const char* str, char** tokens, int n, char* work, const char* delims);

char* uStrUpper(char* str);
char* uStrLower(char* str);

// Field n (0-based) between separators (the first character of sep), copied
// into a static buffer; null when the string has fewer than n separators.
char* uStrField(const char* str, const char* sep, int n);
char* uStrFieldDef(const char* str, int n);  // separator ","
