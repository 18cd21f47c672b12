// CBC over a buffer with DES and triple DES.

#include <cstdlib>
#include <cstring>

#include "sec/SecDESPriv.h"
#include "ulog/ULog.h"

using namespace secdes;

namespace {

// The schedules of one call: one for DES, three for triple DES.  Triple DES
// permutes once per block, not once per stage.
struct Cipher {
  // Borrowed pointers to the schedule parameters of secDES or sec3DES, which must outlive this
  // record. Single DES reads ks[0] alone.
  const SecDESKeySchedule* ks[3];
  int triple;

  // Transforms one block in place. Each call of rounds ends by exchanging the halves, so its
  // result feeds the next stage directly; the final and initial permutations that would stand
  // between two stages cancel out.
  void run(uint32_t& l, uint32_t& r, int enc) const {
    initialPerm(l, r);
    if (!triple) {
      rounds(l, r, *ks[0], enc);
    } else if (enc) {
      rounds(l, r, *ks[0], 1);
      rounds(l, r, *ks[1], 0);
      rounds(l, r, *ks[2], 1);
    } else {
      // Decryption undoes the stages from last to first, each in the opposite direction.
      rounds(l, r, *ks[2], 0);
      rounds(l, r, *ks[1], 1);
      rounds(l, r, *ks[0], 0);
    }
    finalPerm(l, r);
  }
};

// A partial last block is completed with zero bytes.
void cbcEncrypt(const Cipher& c, const unsigned char* in, int inLen, uint32_t chain[2],
                unsigned char* out) {
  unsigned char block[SEC_DES_BLOCK];
  for (int pos = 0; pos < inLen; pos += SEC_DES_BLOCK) {
    // With inLen 13 the passes have n = 8 and n = 5, and 16 bytes are written.
    int n = inLen - pos < SEC_DES_BLOCK ? inLen - pos : SEC_DES_BLOCK;
    // Cleared on each pass, or a short tail would be completed with bytes of the previous plain
    // block.
    memset(block, 0, sizeof block);
    memcpy(block, in + pos, static_cast<size_t>(n));
    // The chain holds the IV or the previous cipher block; after the XOR it is encrypted in place
    // and so serves as both this output and the next chaining value.
    chain[0] ^= load(block);
    chain[1] ^= load(block + 4);
    c.run(chain[0], chain[1], 1);
    store(chain[0], out + pos);
    store(chain[1], out + pos + 4);
  }
  explicit_bzero(block, sizeof block);
}

// A partial tail is deciphered from its whole block; only its own bytes are
// written.
void cbcDecrypt(const Cipher& c, const unsigned char* in, int inLen, uint32_t chain[2],
                unsigned char* out) {
  unsigned char block[SEC_DES_BLOCK];
  for (int pos = 0; pos < inLen; pos += SEC_DES_BLOCK) {
    int n = inLen - pos < SEC_DES_BLOCK ? inLen - pos : SEC_DES_BLOCK;
    // The cipher words are kept apart from l and r, which run overwrites, because they become the
    // next chaining value.
    uint32_t x0 = load(in + pos), x1 = load(in + pos + 4);
    uint32_t l = x0, r = x1;
    c.run(l, r, 0);
    store(l ^ chain[0], block);
    store(r ^ chain[1], block + 4);
    chain[0] = x0;
    chain[1] = x1;
    memcpy(out + pos, block, static_cast<size_t>(n));
  }
  explicit_bzero(block, sizeof block);
}

unsigned char* cbc(const char* nullIvecText, const Cipher& c, const unsigned char* in, int inLen,
                   int enc, unsigned char* ivec, unsigned char* out, bool chainBack) {
  unsigned char* buf = out;
  if (buf == nullptr) {
    // 13 bytes give (13 + 7) / 8 * 8 = 16. A length of 0 asks malloc for 1 byte, so that a null
    // result can only mean failure.
    size_t size = static_cast<size_t>((inLen + SEC_DES_BLOCK - 1) / SEC_DES_BLOCK * SEC_DES_BLOCK);
    buf = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (buf == nullptr) return nullptr;
  }
  if (ivec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s", nullIvecText);
    // Only a buffer allocated here is released; the caller's own stays untouched.
    if (out == nullptr) free(buf);
    return nullptr;
  }
  uint32_t chain[2] = {load(ivec), load(ivec + 4)};
  if (enc)
    cbcEncrypt(c, in, inLen, chain, buf);
  else
    cbcDecrypt(c, in, inLen, chain, buf);
  // In both directions the chain now holds the last cipher block, or still the IV when inLen is 0.
  if (chainBack) {
    store(chain[0], ivec);
    store(chain[1], ivec + 4);
  }
  explicit_bzero(chain, sizeof chain);
  return buf;
}

constexpr int LEN_MAX = 0x7fffffff - SEC_DES_BLOCK;  // the rounded length fits an int

}  // namespace

unsigned char* secDES(const unsigned char* in, int inLen, SecDESKeySchedule schedule, int enc,
                      unsigned char* ivec, unsigned char* out, int mode) {
  if (in == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL input for secDES");
    return nullptr;
  }
  if (inLen < 0 || inLen > LEN_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid input inLen for secDES");
    return nullptr;
  }
  // The mode is refused before anything is allocated.
  if (mode == 0 || mode == 2 || mode == 3) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "under construction for secDES");
    return nullptr;
  }
  if (mode != SEC_DES_CBC_CHAIN && mode != SEC_DES_CBC_KEEP) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid Mode input for secDES");
    return nullptr;
  }
  Cipher c{{&schedule, &schedule, &schedule}, 0};
  unsigned char* res = cbc("Invalid NULL input ivec for secDES CBCmode", c, in, inLen,
                           enc, ivec, out, mode == SEC_DES_CBC_CHAIN);
  // Wiped only after cbc has returned, since c points at this parameter; this also runs when cbc
  // gives null.
  explicit_bzero(&schedule, sizeof schedule);
  return res;
}

unsigned char* sec3DES(const unsigned char* in, int inLen, SecDESKeySchedule s1,
                       SecDESKeySchedule s2, SecDESKeySchedule s3, int enc, unsigned char* ivec,
                       unsigned char* out, int mode) {
  if (in == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL input for sec3DES");
    return nullptr;
  }
  // Unlike secDES, a length of 0 is refused here.
  if (inLen <= 0 || inLen > LEN_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid input inLen for sec3DES");
    return nullptr;
  }
  if (mode != SEC_3DES_CBC_CHAIN && mode != SEC_3DES_CBC_KEEP) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid input mode for sec3DES");
    return nullptr;
  }
  // The order matters: run takes ks[0] as the first encryption stage and ks[2] as the last.
  Cipher c{{&s1, &s2, &s3}, 1};
  unsigned char* res = cbc("Invalid input ivec for sec3DES", c, in, inLen, enc, ivec,
                           out, mode == SEC_3DES_CBC_CHAIN);
  explicit_bzero(&s1, sizeof s1);
  explicit_bzero(&s2, sizeof s2);
  explicit_bzero(&s3, sizeof s3);
  return res;
}
