// Finding the parts of a PEM block: BEGIN and END lines, the RFC 1421
// headers of an encrypted block and the algorithm table.
#include <cstring>

#include "gen/GenErr.h"
#include "sec/SecUtil.h"
#include "ulog/ULog.h"

namespace {

// The second column must equal the length of the name, 12 for this row, because searchAlgo
// compares that many bytes and does not look for a terminator.
const SecPemAlgo PEM_ALGOS[] = {{"DES-EDE3-CBC", 12, SEC_PEM_ALGO_DES_EDE3_CBC, 24, 8}};

// Searches [from, end) for a text literal.
bool findIn(const char* from, const char* end, const char* lit, const char** start,
            const char** after) {
  // An empty or negative range finds nothing, since searchStr refuses a length below the
  // literal's.
  return searchStr(from, static_cast<int>(end - from), lit, static_cast<int>(strlen(lit)), start,
                   after, nullptr) == 1;
}

// strchr also matches the zero that ends chars, so a zero byte in the text is ruled out first;
// otherwise it would be skipped as if it were listed.
const char* skipOver(const char* p, const char* end, const char* chars) {
  while (p < end && *p != '\0' && strchr(chars, *p) != nullptr) ++p;
  return p;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IV after the comma: exactly 16 hexadecimal digits.
bool parseIv(const char* p, const char* end, unsigned char iv[SEC_PEM_IV_SIZE]) {
  // Checked before the loop, which reads two digits per IV byte and has no bound of its own.
  if (end - p < 2 * SEC_PEM_IV_SIZE) return false;
  for (int i = 0; i < SEC_PEM_IV_SIZE; ++i) {
    int hi = hexDigit(p[2 * i]), lo = hexDigit(p[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "3F" gives 3 and 15, so 3 << 4 | 15 = 63.
    iv[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  // One more hexadecimal digit means the value is too long and is refused; the end of the range or
  // any other character ends it properly.
  return end - p == 2 * SEC_PEM_IV_SIZE || hexDigit(p[2 * SEC_PEM_IV_SIZE]) < 0;
}

// The constant result lets a caller log and give up in one return; searchPemInfo hands it on as 0.
bool fail(const char* what) {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "searchPemInfo : %s", what);
  return false;
}

// The headers run from `start` to the empty line; the body follows it.
bool readHeaders(const char* start, const char* body, SecPemInfo* info) {
  const char* p;
  if (!findIn(start, body, "Proc-Type: 4,ENCRYPTED", nullptr, &p))
    return fail("(Proc-Type: ) search fail");
  p = skipOver(p, body, " \t\n");
  // Each search starts where the last one stopped, so DEK-Info counts only after Proc-Type.
  if (!findIn(p, body, "DEK-Info: ", nullptr, &p)) return fail("(DEK-Info: ) search fail");
  const char* comma;
  if (!findIn(p, body, ",", &comma, nullptr)) return fail("Algo(,)IV search fail");
  if (!parseIv(comma + 1, body, info->iv)) return fail("IV(16 hex digits) parse fail");
  // The name is left in the caller's text without a terminator: for "DES-EDE3-CBC,..." algo points
  // at the D and algoLen is 12.
  info->algo = p;
  info->algoLen = static_cast<int32_t>(comma - p);
  info->encrypted = 1;
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "searchPemInfo : Need Encryption Operation");
  return true;
}

}  // namespace

// Finds the first match. The three outputs are optional and stay untouched when nothing is found.
int searchStr(const char* data, int len, const char* pat, int patLen, const char** start,
              const char** after, int* rest) {
  if (data == nullptr || pat == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "searchStr : null input");
    return 0;
  }
  if (patLen <= 0 || len < patLen) return 0;
  // The last possible start is len - patLen: with 10 bytes and a pattern of 5, i runs from 0 to 5
  // and memcmp stays inside the data.
  for (int i = 0; i <= len - patLen; ++i) {
    if (memcmp(data + i, pat, static_cast<size_t>(patLen)) != 0) continue;
    if (start != nullptr) *start = data + i;
    if (after != nullptr) *after = data + i + patLen;
    if (rest != nullptr) *rest = len - i - patLen;
    return 1;
  }
  return 0;
}

// Fills a local result and copies it to info only on success, so a failed call leaves info as it
// was. The pointers in it refer to text, which must outlive them.
int searchPemInfo(const char* text, int len, SecPemInfo* info) {
  if (text == nullptr || info == nullptr || len < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "searchPemInfo : null input");
    return 0;
  }
  const char* end = text + len;
  // Zeroed, so a block without headers reports encrypted 0 and no header range.
  SecPemInfo found{};
  const char *bar, *start, *endLine, *afterEnd;
  if (!findIn(text, end, "-----BEGIN ", &found.begin, &found.label))
    return fail("begin(-----BEGIN) search fail");
  if (!findIn(found.label, end, "-----", &bar, &start)) return fail("start bar(-----) search fail");
  // "-----BEGIN CERTIFICATE-----" gives the label CERTIFICATE and labelLen 11.
  found.labelLen = static_cast<int32_t>(bar - found.label);
  start = skipOver(start, end, " \t\n");
  if (!findIn(start, end, "-----END ", &endLine, &afterEnd)) return fail("end(-----END) search fiail");
  if (!findIn(afterEnd, end, "-----", nullptr, nullptr)) return fail("end bar(-----) search fail");

  const char* body;
  // An empty line before the END line is what marks a block as having headers; headerLen then
  // includes both newlines.
  if (findIn(start, endLine, "\n\n", nullptr, &body)) {
    found.headers = start;
    found.headerLen = static_cast<int32_t>(body - start);
    if (!readHeaders(start, body, &found)) return 0;
  } else {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "searchPemInfo : Need Only Base64 Decoding");
    body = start;
  }
  found.body = skipOver(body, endLine, " \t\n\r");
  // The length runs up to the END line, so the line break before it is still counted.
  found.bodyLen = static_cast<int32_t>(endLine - found.body);
  *info = found;
  return 1;
}

// Matches a prefix, so text may go on after the name, as it does in a DEK-Info line. The row
// handed out lies in the static table and is not to be freed.
int searchAlgo(const char* text, int len, const SecPemAlgo** row) {
  if (text == nullptr || row == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "searchAlgo : null input");
    return 0;
  }
  for (const SecPemAlgo& a : PEM_ALGOS) {
    if (len >= a.nameLen && memcmp(text, a.name, static_cast<size_t>(a.nameLen)) == 0) {
      *row = &a;
      return 1;
    }
  }
  return 0;
}
