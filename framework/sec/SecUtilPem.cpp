// Decoding PEM blocks: base64 in lines of 64 characters, and for an
// encrypted block the password, the key derivation and the triple-DES
// decryption.  The password, key and digests live in the call and are
// cleared on every way out; nothing is kept between calls.
#include <cstring>

#include "gen/GenErr.h"
#include "gen/GenMd5.h"
#include "sec/SecDES.h"
#include "sec/SecUtil.h"
#include "ulog/ULog.h"

namespace {

constexpr int PEM_LINE = 64;
// genKey gets no capacity for its key output, so keyLen of any algorithm row must stay within this
// size.
constexpr int PEM_KEY_AREA = 64;

// Bytes that are cleared when the call leaves, on any path.
template <size_t N>
struct SecretArea {
  unsigned char bytes[N];
  SecretArea() { memset(bytes, 0, N); }
  // explicit_bzero is not optimised away, as a memset on bytes about to go out of scope may be.
  ~SecretArea() { explicit_bzero(bytes, N); }
  SecretArea(const SecretArea&) = delete;
  SecretArea& operator=(const SecretArea&) = delete;
};

// Decodes the body step by step into `dest` (capacity `cap`); each step
// takes at most one 64-character line, then the line ends after it.
bool decodeBody(const SecPemInfo& info, unsigned char* dest, int cap, int* total) {
  int pos = 0, done = 0;
  while (pos < info.bodyLen) {
    // A body of 64 characters, a line end, 4 characters and a line end takes steps of 64 and 5.
    // The decoder trims the line end from the second step, giving 48 + 3 = 51 bytes. With
    // 60-character lines a step would run across a line end, and the decoder would refuse that
    // group.
    int step = info.bodyLen - pos < PEM_LINE ? info.bodyLen - pos : PEM_LINE;
    int n = 0;
    if (!secUtilBase64Decode(info.body + pos, step, dest + done, cap - done, &n)) return false;
    done += n;
    pos += step;
    while (pos < info.bodyLen && (info.body[pos] == '\n' || info.body[pos] == '\r')) ++pos;
  }
  *total = done;
  return true;
}

// The whole padding: a last byte p of 1 to 8 and p bytes of value p.
int padLen(const unsigned char* plain, int len) {
  // Needs len of at least 1, which pemDecrypt ensures. An ending of 03 03 03 gives 3; 05 02 gives
  // 0. Since whole padding has at least one byte, 0 can stand for bad padding.
  int p = plain[len - 1];
  if (p < 1 || p > SEC_DES_BLOCK || p > len) return 0;
  for (int i = len - p; i < len; ++i)
    if (plain[i] != p) return 0;
  return p;
}

bool askPassword(SecPemPassFn passFn, void* user, char* pass, int* passLen) {
  *passLen = -1;
  passFn(pass, SEC_PEM_PASS_SIZE, passLen, user);
  // A callback that stores no length leaves the preset -1 and counts as a refusal. A length beyond
  // the area must be stopped here, because genKey would read that many bytes. Zero is accepted as
  // an empty password.
  if (*passLen < 0 || *passLen > SEC_PEM_PASS_SIZE) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : callback fail");
    return false;
  }
  return true;
}

void logDecryptFail(const unsigned char* work, int len, const SecPemInfo& info,
                    const SecPemAlgo* row) {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : decrypt fail");
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "decrypt Info : in %p, len %d", static_cast<const void*>(work), len);
  // If the failure came after the decryption had run, this is the last cipher block and not the IV
  // from the header, because the chaining updates info.iv.
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "iv : %s", genHexDump(info.iv, SEC_PEM_IV_SIZE, 0));
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "algoInfo : binadd, binLen, algo, key, iv");
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s: key %d iv %d", genHexDump(row->name, static_cast<unsigned>(row->nameLen), 0),
       row->keyLen, row->ivLen);
}

// The caller has checked that `out` holds the decoded body, so it holds the
// plain text too.
int decodeEncrypted(SecPemInfo& info, unsigned char* out, int* outLen,
                    SecPemPassFn passFn, void* user) {
  // The estimate counts line ends as if they were digits, so it is never below the decoded size.
  // Bodies of up to 5463 characters pass, with an estimate of 4095 bytes.
  if (info.bodyLen / 4 * 3 > SEC_PEM_WORK_SIZE) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : encrypted body too long ( %d > %d)",
         info.bodyLen / 4 * 3, SEC_PEM_WORK_SIZE);
    return 0;
  }
  // Holds only the still encrypted bytes; the plain text is written straight to `out`.
  unsigned char work[SEC_PEM_WORK_SIZE];
  int total = 0;
  if (!decodeBody(info, work, SEC_PEM_WORK_SIZE, &total)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : base64 Decode fail");
    return 0;
  }
  // The callback is asked only after the body has decoded and the algorithm is known, so a
  // malformed block does not prompt for a password.
  if (passFn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : need callback fn");
    return 0;
  }
  const SecPemAlgo* row = nullptr;
  if (!searchAlgo(info.algo, info.algoLen, &row)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : algorithm search fail");
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s", genHexDump(info.algo, static_cast<unsigned>(info.algoLen), 0));
    return 0;
  }
  SecretArea<PEM_KEY_AREA> key;
  {
    // This inner scope clears the password as soon as the key is derived, before decryption
    // starts. The key area lives until the function returns.
    SecretArea<SEC_PEM_PASS_SIZE> pass;
    int passLen = -1;
    char* passText = reinterpret_cast<char*>(pass.bytes);
    if (!askPassword(passFn, user, passText, &passLen)) return 0;
    // No IV is derived, since decryption uses the one from the headers.
    if (!genKey(passText, passLen, &info, row, key.bytes, nullptr)) return 0;
  }
  if (!pemDecrypt(row, &info, key.bytes, work, total, out, outLen)) {
    logDecryptFail(work, total, info, row);
    return 0;
  }
  return 1;
}

}  // namespace

int genKey(const char* pass, int passLen, const SecPemInfo* info, const SecPemAlgo* row,
           unsigned char* key, unsigned char* iv) {
  if (pass == nullptr || info == nullptr || row == nullptr || passLen < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "genKey : null input");
    return 0;
  }
  int keyWant = key != nullptr ? row->keyLen : 0;
  int ivWant = iv != nullptr ? row->ivLen : 0;
  int keyDone = 0, ivDone = 0;
  SecretArea<GEN_MD5_SIZE> digest;
  Md5Ctx ctx;
  // The first digest is MD5 of password and salt; each later one also takes in the digest before
  // it. A 24-byte key uses all 16 bytes of the first and 8 of the second, and a wanted 8-byte IV
  // takes the other 8. With no output wanted the loop does not run.
  for (bool first = true; keyDone < keyWant || ivDone < ivWant; first = false) {
    md5Init(&ctx);
    if (!first) md5Update(&ctx, digest.bytes, GEN_MD5_SIZE);
    md5Update(&ctx, pass, static_cast<uint32_t>(passLen));
    md5Update(&ctx, info->iv, SEC_PEM_IV_SIZE);
    md5Final(digest.bytes, &ctx);
    int used = 0;
    while (keyDone < keyWant && used < static_cast<int>(GEN_MD5_SIZE)) key[keyDone++] = digest.bytes[used++];
    while (ivDone < ivWant && used < static_cast<int>(GEN_MD5_SIZE)) iv[ivDone++] = digest.bytes[used++];
  }
  // The context has taken in the password, so it is cleared too; the digest clears itself when it
  // goes out of scope.
  explicit_bzero(&ctx, sizeof ctx);
  return 1;
}

int pemDecrypt(const SecPemAlgo* row, SecPemInfo* info, unsigned char* key,
               const unsigned char* cipher, int len, unsigned char* out, int* outLen) {
  if (row == nullptr || info == nullptr || key == nullptr || cipher == nullptr || out == nullptr ||
      outLen == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "pemDecrypt : null input");
    return 0;
  }
  if (row->algoId != SEC_PEM_ALGO_DES_EDE3_CBC) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "pemDecrypt : unknown algorithm");
    return 0;
  }
  // Zero must be refused as well as partial blocks, because padLen reads the last byte.
  if (len <= 0 || len % SEC_DES_BLOCK != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "pemDecrypt : cipher length(%d) not whole blocks", len);
    return 0;
  }
  SecDESKeySchedule ks[3];
  for (int i = 0; i < 3; ++i) {
    // Derived bytes are plain digest output without parity, so it is set here. With check 0,
    // secDESSetKey tests neither parity nor weak keys and returns 0, which is why its result is
    // not looked at.
    secDESSetOddParity(key + 8 * i);
    secDESSetKey(key + 8 * i, &ks[i], 0);
  }
  unsigned char* res =
      sec3DES(cipher, len, ks[0], ks[1], ks[2], 0, info->iv, out, SEC_3DES_CBC_CHAIN);
  // The schedules are cleared before the result is tested, so the failure return leaves none
  // behind.
  explicit_bzero(ks, sizeof ks);
  if (res == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "pemDecrypt : sec3DES decrypt fail");
    return 0;
  }
  int pad = padLen(out, len);
  if (pad == 0) {
    // Most likely a wrong password: what came out is not the plain text.
    explicit_bzero(out, static_cast<size_t>(len));
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "pemDecrypt : bad padding");
    return 0;
  }
  *outLen = len - pad;
  // The padding bytes stay in `out` after the plain text: 24 bytes with a padding of 5 report 19.
  return 1;
}

int secUtilPemDecode(const char* text, int len, unsigned char* out, uint32_t size, int* outLen,
                     SecPemPassFn passFn, void* user) {
  if (text == nullptr || out == nullptr || outLen == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : null input");
    return 0;
  }
  SecPemInfo info;
  if (!searchPemInfo(text, len, &info)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : searchPemInfo fail");
    return 0;
  }
  // This is an upper bound, so `out` may have to be larger than the plain text: a body of "QQ=="
  // and a line end needs 3 bytes for 1. decodeEncrypted relies on this test and does not check the
  // capacity of `out` again.
  int need = info.bodyLen / 4 * 3;
  if (static_cast<uint32_t>(need) > size) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "secUtilPemDecode : buffer short ( %d > %d)", need,
         static_cast<int>(size));
    return 0;
  }
  if (info.encrypted) return decodeEncrypted(info, out, outLen, passFn, user);
  // decodeBody counts in int, so a larger size is capped to the highest int value.
  int cap = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  int total = 0;
  // Lines decoded before a bad one stay in `out` on this failure, and *outLen is left unset.
  if (!decodeBody(info, out, cap, &total)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "secUtilPemDecode : base64 Decode fail");
    return 0;
  }
  *outLen = total;
  return 1;
}
