/*
 * Converts base64 text to bytes and bytes to base64 text. Decoding looks characters up in a class
 * table built at compile time, trims both ends, checks length and capacity, and only then turns
 * each group of four digits into three bytes. Both public decoders run through the same routine
 * and differ only in whether the digit values of a bad group reach the log. Encoding takes three
 * bytes at a time and pads the last group.
 */
#include "sec/SecUtil.h"

#include <array>
#include <climits>
#include <cstdint>

#include "ulog/ULog.h"

namespace {

// Character classes besides the 64 digit values.
constexpr uint8_t B64_BLANK = 0xf0;
constexpr uint8_t B64_LINE_END = 0xf1;
constexpr uint8_t B64_END_MARK = 0xf2;
constexpr uint8_t B64_INVALID = 0xff;

constexpr char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 128> makeClassTable() {
  std::array<uint8_t, 128> t{};
  for (auto& c : t) c = B64_INVALID;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(B64_ALPHABET[i])] = static_cast<uint8_t>(i);
  t['='] = 0;  // the pad character reads as a zero digit
  t[' '] = B64_BLANK;
  t['\t'] = B64_BLANK;
  t['\n'] = B64_LINE_END;
  t['\r'] = B64_LINE_END;
  t['-'] = B64_END_MARK;
  return t;
}

constexpr std::array<uint8_t, 128> B64_CLASS = makeClassTable();

// Bytes from 0x80 up count as their low 7 bits.
uint8_t b64Class(char c) { return B64_CLASS[static_cast<unsigned char>(c) & 0x7f]; }

bool b64IsTrailer(char c) {
  uint8_t k = b64Class(c);
  return k == B64_BLANK || k == B64_LINE_END || k == B64_END_MARK;
}

// Meaningful bytes of the last group: the "=" digits are padding.
int b64LastGroupBytes(const char* g) { return 1 + (g[2] != '=') + (g[3] != '=') - (g[1] == '='); }

// *outLen is set only on success, so a caller must not read it after a 0.
int b64Decode(const char* text, int len, unsigned char* out, int outCap, int* outLen, bool showDigits) {
  if (text == nullptr || out == nullptr || outLen == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode : null input");
    return 0;
  }
  if (len < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode invalid length(%d)", len);
    return 0;
  }
  // Only blanks and tabs are skipped in front; a leading line end stays and makes the first group
  // invalid. Trimming at the back stops at three characters, so a shorter rest fails the length
  // test below.
  while (len > 0 && b64Class(*text) == B64_BLANK) {
    ++text;
    --len;
  }
  while (len > 3 && b64IsTrailer(text[len - 1])) --len;
  // Padding is required: "QQ==" passes, "QQ" does not.
  if (len % 4 != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode invalid length(%d)", len);
    return 0;
  }
  // The final length is worked out from the last four characters, so at least one group must
  // exist.
  if (len == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode invalid input(empty) pos(0)");
    return 0;
  }
  int groups = len / 4;
  // Dividing the capacity rounds down: 48 bytes allow 16 groups, 47 only 15.
  if (outCap < 0 || groups > outCap / 3) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode output too small: need(%d) cap(%d)",
         groups * 3, outCap);
    return 0;
  }
  for (int pos = 0; pos < len; pos += 4) {
    uint8_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = b64Class(text[pos + i]);
    // Blanks, line ends, "-" and invalid characters all have class values above 63, so one
    // comparison per digit refuses them inside the text.
    if (v[0] > 63 || v[1] > 63 || v[2] > 63 || v[3] > 63) {
      if (showDigits)
        ULOG(ULOG_MIN, ULOG_CAT_APP,
             "secUtilBase64Decode invalid input(0x%02x 0x%02x 0x%02x 0x%02x) pos(%d)", v[0], v[1],
             v[2], v[3], pos + 4);
      else
        ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Decode invalid input pos(%d)", pos + 4);
      return 0;
    }
    // "TWFu" has the digits 19, 22, 5 and 46, which join to 0x4d616e and give the bytes 0x4d, 0x61
    // and 0x6e.
    uint32_t bits = (uint32_t{v[0]} << 18) | (uint32_t{v[1]} << 12) | (uint32_t{v[2]} << 6) | v[3];
    unsigned char* o = out + pos / 4 * 3;
    o[0] = static_cast<unsigned char>(bits >> 16);
    o[1] = static_cast<unsigned char>(bits >> 8);
    o[2] = static_cast<unsigned char>(bits);
  }
  *outLen = (groups - 1) * 3 + b64LastGroupBytes(text + len - 4);
  return 1;
}

}  // namespace

int secUtilBase64Decode(const char* text, int len, unsigned char* out, int outCap, int* outLen) {
  return b64Decode(text, len, out, outCap, outLen, true);
}

int secUtilBase64DecodeSecret(const char* text, int len, unsigned char* out, int outCap, int* outLen) {
  return b64Decode(text, len, out, outCap, outLen, false);
}

int secUtilBase64Encode(const unsigned char* in, int len, char* out, int* outLen) {
  if (in == nullptr || out == nullptr || outLen == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Encode : null input");
    return 0;
  }
  // The character count (4 per started group of 3 bytes) must fit an int.
  if (len < 0 || len > (INT_MAX - 1) / 4 * 3) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilBase64Encode invalid length(%d)", len);
    return 0;
  }
  // For the longest accepted input n reaches 2147483644, so the terminator's index still fits an
  // int.
  int n = 0;
  for (int i = 0; i < len; i += 3) {
    int rest = len - i;
    // Missing bytes count as zero bits. A single byte 0x41 gives 0x410000, two digits of 16, and
    // so "QQ==".
    uint32_t bits = uint32_t{in[i]} << 16;
    if (rest > 1) bits |= uint32_t{in[i + 1]} << 8;
    if (rest > 2) bits |= in[i + 2];
    out[n++] = B64_ALPHABET[(bits >> 18) & 0x3f];
    out[n++] = B64_ALPHABET[(bits >> 12) & 0x3f];
    out[n++] = rest > 1 ? B64_ALPHABET[(bits >> 6) & 0x3f] : '=';
    out[n++] = rest > 2 ? B64_ALPHABET[bits & 0x3f] : '=';
  }
  // Empty input succeeds with just the terminator and a count of 0, although the decoder refuses
  // empty text.
  out[n] = '\0';
  *outLen = n;
  return 1;
}
