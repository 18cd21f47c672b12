/*
 * Hands the DSP the SRTP options and the key material for one direction of a voice channel.
 * mm_cipher_srtp_opt packs direction, on/off flag and suite into one option word, and
 * mm_cipher_srtp_key_derivation copies key and salt into a record. The suite given to both calls
 * should be the same, because it decides the key length. Key bytes held in local buffers are wiped
 * before the function returns.
 */
#include "mm_srtp.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t OPT_APPLY = 0x8000;
constexpr uint16_t OPT_ALWAYS = 0x2000;
constexpr uint16_t OPT_SUITE_SHORT = 0x0012;  // suite 1
constexpr uint16_t OPT_SUITE_OTHER = 0x0032;  // suites 2 and 3
constexpr int OPT_DIR_SHIFT = 10;

// Where the master key starts in the record's parameter words: byte 38 of
// the wire form, after the direction word and eleven zero words.
constexpr int KEY_WORD = 13;
constexpr int MAX_KEY_LEN = 24;

uint16_t optionWord(uint16_t drct, uint16_t flag, uint16_t suiteBits) {
  // Only the low two bits of drct are used. Direction 1 with flag 1 and suite 1 gives 0x2000 +
  // 0x0400 + 0x0012 + 0x8000 = 0xA412.
  uint16_t word = uint16_t(OPT_ALWAYS | ((drct & 0x3u) << OPT_DIR_SHIFT) | suiteBits);
  if (flag == 1) word |= OPT_APPLY;
  return word;
}

// The bytes go into the little-endian parameter words in the caller's
// order, so the DSP reads them back byte for byte.
void putBytes(DspCmdMsg* rec, int word, const uint8_t* bytes, int n) {
  // An odd last byte would be dropped; key plus salt is 30 or 38 bytes, so none is lost.
  for (int k = 0; k < n / 2; ++k) rec->ausParam[word + k] = uint16_t(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

}  // namespace

int srtpKeyLen(uint8_t suite) { return suite == SRTP_SUITE_LONG_KEY ? MAX_KEY_LEN : 16; }

int8_t mm_cipher_srtp_opt(uint32_t ch, uint16_t drct, uint16_t flag, uint8_t alg) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 18, 2, 0, 0x8200) != 0) return -1;
  // These starting values are those of suite 1. An unknown alg is logged and still sent with them
  // rather than refused.
  uint16_t suiteBits = OPT_SUITE_SHORT, extra = 0;
  if (alg == 2) {
    suiteBits = OPT_SUITE_OTHER;
  } else if (alg == 3) {
    suiteBits = OPT_SUITE_OTHER;
    extra = 5;
  } else if (alg != 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         "[DSP_API](%2d) mm_cipher_srtp_opt() : SRTP algorithm is ERROR ! Set to Default Algorithm (AES_CM_128 / "
         "HMAC_SHA1_80)",
         int(dspChanNo(ch)));
  }
  rec.ausParam[1] = optionWord(drct, flag, suiteBits);
  rec.ausParam[2] = extra;
  rec.ausParam[3] = 112;
  rec.ausParam[4] = 112;
  rec.ausParam[5] = 10400;
  dspTraceName("mm_cipher_srtp_opt");
  int result = dspChanSend(&rec, ch, 16);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_cipher_srtp_opt()  Function : Fail to CIPHER_SRTP_OPT ( KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_cipher_srtp_key_derivation(uint32_t ch, uint32_t direction, const uint8_t* key, uint8_t suite) {
  if (key == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_cipher_srtp_key_derivation() : no key material",
         int(dspChanNo(ch)));
    return -1;
  }
  int keyLen = srtpKeyLen(suite);
  DspCmdMsg rec;
  // The 8 bytes between 92 and 84 are the difference between a 24-byte and a 16-byte key. No key
  // byte has been copied yet if this returns.
  if (dspChanInit(&rec, ch, keyLen == MAX_KEY_LEN ? 92 : 84, 2, 0, 0x8201) != 0) return -1;
  uint8_t material[MAX_KEY_LEN + SRTP_SALT_LEN] = {};
  // Reads 30 bytes, or 38 for suite 3, so key must point to at least that many.
  memcpy(material, key, size_t(keyLen + SRTP_SALT_LEN));
  // Multiplying by 1024 puts the direction at bit 10, the same place as in the option word: 1
  // becomes 0x0400.
  rec.ausParam[1] = uint16_t(direction * 1024u);
  putBytes(&rec, KEY_WORD, material, keyLen + SRTP_SALT_LEN);
  OPENSSL_cleanse(material, sizeof material);
  dspTraceName("mm_cipher_srtp_key_derivation");
  int result = dspChanSend(&rec, ch, 17);
  // Wiped before the result is judged, so success and failure are both covered. OPENSSL_cleanse is
  // used because a compiler may drop a plain memset on a buffer that is not read again.
  OPENSSL_cleanse(&rec, sizeof rec);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_cipher_srtp_key_derivation()  Function : Fail to CIPHER_SRTP_KEY_DERIVATION ( KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}
