// CTR_DRBG (AES-128, derivation function) of the process.  Every temporary
// key schedule lives on the stack and is wiped after use, so the generator
// never fails for want of memory.
#include "cm/CmUtilDrbg.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "cm/CmUtilAes.h"
#include "ulog/ULog.h"

uint16_t g_DrbgReseedCtr = 0;

namespace {

constexpr int ENTROPY_LEN = 4 * CM_DRBG_ENTROPY_WORDS;

struct DrbgState {
  unsigned char key[CM_AES_KEY_LEN];
  unsigned char v[CM_AES_BLOCK];
  // False until drbg_initial succeeds, which is how the first request knows it has to seed.
  bool instantiated;
};

DrbgState drbg = {};

int kernelEntropy(uint32_t words[CM_DRBG_ENTROPY_WORDS], void*) {
  auto* p = reinterpret_cast<unsigned char*>(words);
  size_t done = 0;
  // getrandom may return fewer bytes than asked, so the loop continues behind what it has. An
  // interrupted call is repeated; another error, or 0 bytes, ends in -1 with the words possibly
  // half filled.
  while (done < ENTROPY_LEN) {
    ssize_t n = getrandom(p + done, ENTROPY_LEN - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

CmDrbgEntropyFn entropySource = kernelEntropy;
void* entropyUser = nullptr;

void putBe32(uint32_t x, unsigned char* p) {
  p[0] = static_cast<unsigned char>(x >> 24);
  p[1] = static_cast<unsigned char>(x >> 16);
  p[2] = static_cast<unsigned char>(x >> 8);
  p[3] = static_cast<unsigned char>(x);
}

// New entropy through the derivation function into Key and V.
int seedFromEntropy() {
  uint32_t words[CM_DRBG_ENTROPY_WORDS] = {};
  // Entropy is fetched before Key and V are touched, so a failed reseed leaves the state
  // unchanged.
  if (create_entropy_input(words) != 0) return -1;
  unsigned char seed[CM_DRBG_SEED_LEN];
  cmDrbgDerive(reinterpret_cast<const unsigned char*>(words), seed);
  // The update encrypts under the current Key, so a reseed mixes the old state with the new
  // entropy instead of replacing it.
  cmDrbgUpdate(seed, drbg.key, drbg.v);
  explicit_bzero(words, sizeof words);
  explicit_bzero(seed, sizeof seed);
  return 0;
}

}  // namespace

int create_entropy_input(uint32_t words[CM_DRBG_ENTROPY_WORDS]) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[create_entropy_input]");
  // The source writes into a private buffer, copied out only on success; a source that fails
  // halfway therefore leaves the caller's words as they were.
  uint32_t got[CM_DRBG_ENTROPY_WORDS];
  int rc = entropySource(got, entropyUser);
  if (rc == 0) memcpy(words, got, sizeof got);
  explicit_bzero(got, sizeof got);
  if (rc != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "create_entropy_input : no entropy from the random source");
    return -1;
  }
  return 0;
}

// A CBC chain over three blocks: iv, then the two halves of data. With a zero chaining value the
// first block is encrypted as it is; after that iv serves as scratch space for the next data block
// XORed with the last output. The final encryption leaves the result in out.
void cmDrbgBcc(const unsigned char key[16], unsigned char iv[16], const unsigned char data[32],
               unsigned char out[16]) {
  CmAesKey ks;
  cmAesSetEncKey(&ks, key);
  cmAesEncryptBlock(&ks, iv, out);
  cmUtilXorBytes(data, out, iv, CM_AES_BLOCK);
  cmAesEncryptBlock(&ks, iv, out);
  cmUtilXorBytes(data + CM_AES_BLOCK, out, iv, CM_AES_BLOCK);
  cmAesEncryptBlock(&ks, iv, out);
  explicit_bzero(&ks, sizeof ks);
}

void cmDrbgDerive(const unsigned char in[20], unsigned char out[CM_DRBG_SEED_LEN]) {
  // S = L || N || input || 0x80, zero-padded to two blocks.
  unsigned char s[CM_DRBG_SEED_LEN] = {};
  // The two lengths are 20 and 32, so s starts 00 00 00 14 00 00 00 20. With the input and the
  // 0x80 marker 29 bytes are used, and the initialiser supplies the 3 zero bytes up to 32.
  putBe32(ENTROPY_LEN, s);
  putBe32(CM_DRBG_SEED_LEN, s + 4);
  memcpy(s + 8, in, ENTROPY_LEN);
  s[8 + ENTROPY_LEN] = 0x80;
  unsigned char k[CM_AES_KEY_LEN];
  for (int i = 0; i < CM_AES_KEY_LEN; ++i) k[i] = static_cast<unsigned char>(i);
  unsigned char t[2][CM_AES_BLOCK];
  for (uint32_t i = 0; i < 2; ++i) {
    unsigned char iv[CM_AES_BLOCK] = {};
    // Key and data are the same in both passes; only this counter, 0 or 1, makes the two blocks of
    // t differ.
    putBe32(i, iv);
    cmDrbgBcc(k, iv, s, t[i]);
  }
  // K' = T1, X = T2; the output is E(K', X) and E(K', E(K', X)).
  CmAesKey ks;
  cmAesSetEncKey(&ks, t[0]);
  cmAesEncryptBlock(&ks, t[1], out);
  cmAesEncryptBlock(&ks, out, out + CM_AES_BLOCK);
  explicit_bzero(&ks, sizeof ks);
  explicit_bzero(t, sizeof t);
  explicit_bzero(s, sizeof s);
}

void cmDrbgUpdate(const unsigned char provided[CM_DRBG_SEED_LEN], unsigned char key[16],
                  unsigned char v[16]) {
  CmAesKey ks;
  cmAesSetEncKey(&ks, key);  // both blocks under the old key
  unsigned char t[CM_AES_BLOCK];
  // V+1 and V+2 are encrypted, and the 32 resulting bytes XORed with the provided data become the
  // new Key and V.
  cmUtilIncCounter128(v);
  cmAesEncryptBlock(&ks, v, t);
  // Overwriting key here does not disturb the second block, because ks was expanded beforehand.
  cmUtilXorBytes(provided, t, key, CM_AES_BLOCK);
  cmUtilIncCounter128(v);
  cmAesEncryptBlock(&ks, v, t);
  cmUtilXorBytes(provided + CM_AES_BLOCK, t, v, CM_AES_BLOCK);
  explicit_bzero(&ks, sizeof ks);
  explicit_bzero(t, sizeof t);
}

int drbg_initial() {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "drbg_initial()");
  // Key and V are zeroed before the entropy is known to be available, so a copy is kept to put
  // back on failure.
  DrbgState saved = drbg;
  memset(drbg.key, 0, sizeof drbg.key);
  memset(drbg.v, 0, sizeof drbg.v);
  if (seedFromEntropy() != 0) {
    drbg = saved;
    explicit_bzero(&saved, sizeof saved);
    return -1;
  }
  explicit_bzero(&saved, sizeof saved);
  drbg.instantiated = true;
  // The counter starts at 1 here but at 0 after a reseed, where the running request still raises
  // it to 1.
  g_DrbgReseedCtr = 1;
  return 0;
}

int generate_random_bits(unsigned char* out, int n, uint16_t interval) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "generate_random_bits() >> g_DrbgReseedCtr=%d", g_DrbgReseedCtr);
  bool seeded = drbg.instantiated || drbg_initial() == 0;
  // With an interval of 100, the requests that see counters 1 to 100 use the present seed; the
  // next sees 101 and reseeds first.
  if (seeded && g_DrbgReseedCtr > interval) {
    seeded = seedFromEntropy() == 0;
    if (seeded) g_DrbgReseedCtr = 0;
  }
  if (!seeded) {
    if (out != nullptr && n > 0) memset(out, 0, static_cast<size_t>(n));
    return -1;
  }
  CmAesKey ks;
  cmAesSetEncKey(&ks, drbg.key);
  unsigned char block[CM_AES_BLOCK];
  // The last block may be used in part: n = 20 copies 16 bytes, then 4, and the other 12 are
  // dropped.
  for (int pos = 0; out != nullptr && pos < n; pos += CM_AES_BLOCK) {
    cmUtilIncCounter128(drbg.v);
    cmAesEncryptBlock(&ks, drbg.v, block);
    int take = n - pos < CM_AES_BLOCK ? n - pos : CM_AES_BLOCK;
    memcpy(out + pos, block, static_cast<size_t>(take));
  }
  explicit_bzero(block, sizeof block);
  explicit_bzero(&ks, sizeof ks);
  const unsigned char none[CM_DRBG_SEED_LEN] = {};
  // Replacing Key and V after the output keeps a later state from revealing bytes already handed
  // out. This also happens when no bytes were asked for.
  cmDrbgUpdate(none, drbg.key, drbg.v);
  ++g_DrbgReseedCtr;
  return 0;
}

void cmDrbgSetEntropySource(CmDrbgEntropyFn fn, void* user) {
  // A null function also drops the user pointer, so the kernel source never runs with a stale one.
  entropySource = fn != nullptr ? fn : kernelEntropy;
  entropyUser = fn != nullptr ? user : nullptr;
}

void cmDrbgReset() {
  // This clears the instantiated flag too, so the next request seeds afresh; the chosen entropy
  // source stays in place.
  explicit_bzero(&drbg, sizeof drbg);
  g_DrbgReseedCtr = 0;
}
