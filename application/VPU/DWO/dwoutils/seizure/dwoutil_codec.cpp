// Base64, quoted-printable and address texts of the messaging-server
// utilities.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "dwoutil.h"

// Turns bytes into base64 text and back, decodes quoted-printable text, and converts IPv4
// addresses between numbers and dotted text. The two alphabet tables must stay inverses of each
// other, or decoding no longer matches encoding. Most results go into the caller's buffer, while
// dwo_iptostr hands out its own static one.
const char MimeBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte value to alphabet index; -1 outside the alphabet ("=" included).
const signed char DecodeMimeBase64[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1,
    -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1,
    -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// Each group of up to 3 bytes becomes 4 characters, so out needs 4 for every started group plus
// the terminator. The bytes 4D 61 give the indexes 19, 22 and 4 and one pad: "TWE=".
int base64_encode(const unsigned char* data, int n, char* out) {
  int o = 0;
  for (int i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out[o++] = MimeBase64[v >> 18 & 63];
    out[o++] = MimeBase64[v >> 12 & 63];
    out[o++] = i + 1 < n ? MimeBase64[v >> 6 & 63] : '=';
    out[o++] = i + 2 < n ? MimeBase64[v & 63] : '=';
  }
  out[o] = '\0';
  return 0;
}

// Collects 6 bits per character and emits a byte once 8 are there; line breaks and "=" are
// skipped. "TWE=" gives 4D 61 and drops the 2 bits left over. The result is the byte count, and no
// terminator is written.
int base64_decode(const char* text, unsigned char* out, int max) {
  unsigned acc = 0;
  int bits = 0, n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && n < max; ++p) {
    int v = DecodeMimeBase64[*p];
    if (v < 0) continue;
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  return n;
}

namespace {

bool isHexDigit(char c) { return get_hex(static_cast<unsigned char>(c)) <= 15; }

}  // namespace

// The output is never longer than src, so strlen(src) + 1 bytes are enough. lastKept marks the end
// of the text that survives a line end: plain blanks do not move it, but a blank written as =20
// does and is kept.
int quoted_printable_decode(const char* src, char* out) {
  size_t len = strlen(src), o = 0, lastKept = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = src[i];
    if (c == '\n') {
      o = lastKept;  // trailing blanks of an encoded line are dropped
      out[o++] = '\n';
      lastKept = o;
    } else if (c != '=') {
      out[o++] = c;
      if (c != ' ') lastKept = o;
    } else if (i + 1 >= len) {
      break;
    } else if (src[i + 1] == '\n' || (src[i + 1] == '\r' && i + 2 < len && src[i + 2] == '\n')) {
      // A soft line break joins two lines and leaves no output; one more newline right after it is
      // dropped too.
      i += src[i + 1] == '\n' ? 1 : 2;
      if (i + 1 < len && src[i + 1] == '\n') ++i;
    } else if (i + 2 < len && isHexDigit(src[i + 1]) && isHexDigit(src[i + 2])) {
      out[o++] = static_cast<char>(get_hex(src[i + 1]) << 4 | get_hex(src[i + 2]));
      lastKept = o;
      i += 2;
    } else {
      // A malformed escape gives up on decoding: out gets the whole source text as it was, and the
      // result is 0.
      memmove(out, src, len + 1);
      return 0;
    }
  }
  out[o] = '\0';
  for (char* p = out; *p != '\0'; ++p)
    if (*p == '_') *p = ' ';
  return static_cast<int>(o);
}

// The text lives in one static buffer, so the next call overwrites it. In network order the low
// byte comes first: 0x04030201 starts with 1, otherwise with 4.
const char* dwo_iptostr(uint32_t address, int networkOrder) {
  static char text[16];
  if (address == 0) {
    snprintf(text, sizeof text, "0.0.0.0");
  } else if (networkOrder) {
    snprintf(text, sizeof text, "%u.%u.%u.%u", address & 255, address >> 8 & 255, address >> 16 & 255, address >> 24);
  } else {
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255, address & 255);
  }
  return text;
}

// The result is in network order, to be printed by dwo_iptostr with networkOrder set.
uint32_t dwo_strtoip(const char* text) { return text != nullptr ? inet_addr(text) : INADDR_NONE; }
