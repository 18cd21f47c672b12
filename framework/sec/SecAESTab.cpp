// The lookup tables merge SubBytes with the column mixing: entry x of the
// first encryption table is the MixColumns column of S(x) in a word, the
// other three are byte rotations of it, and a fifth holds S(x) in all four
// bytes for the last round (which has no column mixing).  The decryption
// tables do the same with the inverse S-box and InvMixColumns.
#include "sec/SecAESTab.h"

#include <array>

namespace {

using Table = std::array<uint32_t, 256>;

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b != 0; b >>= 1, a = xtime(a))
    if (b & 1) r ^= a;
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// SubBytes: the multiplicative inverse (0 for 0) followed by the affine map.
constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inv = 0;
    for (int y = 1; y < 256 && x != 0 && inv == 0; ++y)
      if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
    s[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> SBOX = makeSbox();

constexpr std::array<uint8_t, 256> makeInvSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[SBOX[x]] = static_cast<uint8_t>(x);
  return s;
}

constexpr std::array<uint8_t, 256> INV_SBOX = makeInvSbox();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr uint32_t rotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// Column (2s, s, s, 3s) rotated right by `rot` bytes.
constexpr Table makeTe(int rot) {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = SBOX[x];
    t[x] = rotr32(word(gmul(s, 2), s, s, gmul(s, 3)), 8 * rot);
  }
  return t;
}

// Column (14s, 9s, 13s, 11s) of the inverse S-box value, rotated likewise.
constexpr Table makeTd(int rot) {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = INV_SBOX[x];
    t[x] = rotr32(word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11)), 8 * rot);
  }
  return t;
}

constexpr Table makeReplicated(const std::array<uint8_t, 256>& box) {
  Table t{};
  for (int x = 0; x < 256; ++x) t[x] = word(box[x], box[x], box[x], box[x]);
  return t;
}

constexpr Table TE0 = makeTe(0), TE1 = makeTe(1), TE2 = makeTe(2), TE3 = makeTe(3);
constexpr Table TE4 = makeReplicated(SBOX);
constexpr Table TD0 = makeTd(0), TD1 = makeTd(1), TD2 = makeTd(2), TD3 = makeTd(3);
constexpr Table TD4 = makeReplicated(INV_SBOX);

constexpr uint32_t RCON[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                               0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

static_assert(SBOX[0x00] == 0x63 && SBOX[0x53] == 0xed && INV_SBOX[0x63] == 0x00, "S-box");

inline uint32_t b0(uint32_t w) { return w >> 24; }
inline uint32_t b1(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t b2(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t b3(uint32_t w) { return w & 0xff; }

uint32_t subWord(uint32_t w) {
  return (TE4[b0(w)] & 0xff000000) ^ (TE4[b1(w)] & 0x00ff0000) ^ (TE4[b2(w)] & 0x0000ff00) ^
         (TE4[b3(w)] & 0x000000ff);
}

uint32_t load(const unsigned char* p) { return word(p[0], p[1], p[2], p[3]); }

void store(uint32_t w, unsigned char* p) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

struct State {
  uint32_t w[4];
};

// One full round: SubBytes, ShiftRows, MixColumns and AddRoundKey.
inline State encRound(const State& s, const uint32_t* rk) {
  const uint32_t* w = s.w;
  return {{TE0[b0(w[0])] ^ TE1[b1(w[1])] ^ TE2[b2(w[2])] ^ TE3[b3(w[3])] ^ rk[0],
           TE0[b0(w[1])] ^ TE1[b1(w[2])] ^ TE2[b2(w[3])] ^ TE3[b3(w[0])] ^ rk[1],
           TE0[b0(w[2])] ^ TE1[b1(w[3])] ^ TE2[b2(w[0])] ^ TE3[b3(w[1])] ^ rk[2],
           TE0[b0(w[3])] ^ TE1[b1(w[0])] ^ TE2[b2(w[1])] ^ TE3[b3(w[2])] ^ rk[3]}};
}

// The inverse round of the equivalent inverse cipher (rows shift right).
inline State decRound(const State& s, const uint32_t* rk) {
  const uint32_t* w = s.w;
  return {{TD0[b0(w[0])] ^ TD1[b1(w[3])] ^ TD2[b2(w[2])] ^ TD3[b3(w[1])] ^ rk[0],
           TD0[b0(w[1])] ^ TD1[b1(w[0])] ^ TD2[b2(w[3])] ^ TD3[b3(w[2])] ^ rk[1],
           TD0[b0(w[2])] ^ TD1[b1(w[1])] ^ TD2[b2(w[0])] ^ TD3[b3(w[3])] ^ rk[2],
           TD0[b0(w[3])] ^ TD1[b1(w[2])] ^ TD2[b2(w[1])] ^ TD3[b3(w[0])] ^ rk[3]}};
}

// The last round has no column mixing: one byte of the replicated table
// per state byte.  `step` is 1 for encryption, 3 for decryption (the
// direction of the row shift).
inline void lastRound(const State& s, const Table& box, int step, const uint32_t* rk, unsigned char* out) {
  for (int c = 0; c < 4; ++c) {
    uint32_t w = (box[b0(s.w[c])] & 0xff000000) ^ (box[b1(s.w[(c + step) & 3])] & 0x00ff0000) ^
                 (box[b2(s.w[(c + 2) & 3])] & 0x0000ff00) ^ (box[b3(s.w[(c + 3 * step) & 3])] & 0x000000ff);
    store(w ^ rk[c], out + 4 * c);
  }
}

State firstKey(const unsigned char* in, const uint32_t* rk) {
  return {{load(in) ^ rk[0], load(in + 4) ^ rk[1], load(in + 8) ^ rk[2], load(in + 12) ^ rk[3]}};
}

}  // namespace

void secAESTabExpandKey(const unsigned char* key, int nk, uint32_t* rk) {
  int total = 4 * (secAESTabRounds(nk) + 1);
  for (int i = 0; i < nk; ++i) rk[i] = load(key + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t t = rk[i - 1];
    if (i % nk == 0)
      t = subWord((t << 8) | (t >> 24)) ^ RCON[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = subWord(t);
    rk[i] = rk[i - nk] ^ t;
  }
}

void secAESTabInvertKey(uint32_t* rk, int rounds) {
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
    for (int k = 0; k < 4; ++k) {
      uint32_t t = rk[i + k];
      rk[i + k] = rk[j + k];
      rk[j + k] = t;
    }
  // InvMixColumns of a word: the decryption tables hold it for the inverse
  // S-box value, so each byte is looked up through the forward S-box.
  for (int i = 4; i < 4 * rounds; ++i) {
    uint32_t w = rk[i];
    rk[i] = TD0[SBOX[b0(w)]] ^ TD1[SBOX[b1(w)]] ^ TD2[SBOX[b2(w)]] ^ TD3[SBOX[b3(w)]];
  }
}

void secAESTabEncrypt(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
  State s = firstKey(in, rk);
  s = encRound(s, rk + 4);
  s = encRound(s, rk + 8);
  s = encRound(s, rk + 12);
  s = encRound(s, rk + 16);
  s = encRound(s, rk + 20);
  s = encRound(s, rk + 24);
  s = encRound(s, rk + 28);
  s = encRound(s, rk + 32);
  s = encRound(s, rk + 36);
  if (rounds > 10) {
    s = encRound(s, rk + 40);
    s = encRound(s, rk + 44);
  }
  if (rounds > 12) {
    s = encRound(s, rk + 48);
    s = encRound(s, rk + 52);
  }
  lastRound(s, TE4, 1, rk + 4 * rounds, out);
}

void secAESTabDecrypt(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
  State s = firstKey(in, rk);
  s = decRound(s, rk + 4);
  s = decRound(s, rk + 8);
  s = decRound(s, rk + 12);
  s = decRound(s, rk + 16);
  s = decRound(s, rk + 20);
  s = decRound(s, rk + 24);
  s = decRound(s, rk + 28);
  s = decRound(s, rk + 32);
  s = decRound(s, rk + 36);
  if (rounds > 10) {
    s = decRound(s, rk + 40);
    s = decRound(s, rk + 44);
  }
  if (rounds > 12) {
    s = decRound(s, rk + 48);
    s = decRound(s, rk + 52);
  }
  lastRound(s, TD4, 3, rk + 4 * rounds, out);
}
