// The password scrambler of the messaging-server configuration, and the
// owner-only settings files that can replace its built-in constants.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dwoutil.h"

namespace {

// Built-in scrambler constants; KVR_DWO_SCRAMBLE_FILE can name an owner-only
// file whose first line replaces the key text and whose optional second line
// holds the start value and the four steps.
const char kBuiltinKey[] = "kvr#dwo!scramble*2026";
const int kBuiltinStart = -3;
const int kBuiltinSteps[4] = {5, -2, 7, 3};

// The values that scramble and unscramble must share: a text can be read back only with the key,
// start and steps it was written with.
struct Scrambler {
  char key[64];
  int start;
  int steps[4];
};

Scrambler loadScrambler() {
  Scrambler s;
  dwo_strncpy(s.key, kBuiltinKey, sizeof s.key);
  s.start = kBuiltinStart;
  memcpy(s.steps, kBuiltinSteps, sizeof s.steps);
  char text[256];
  // Any result but 1 brings no text, and the built-in values set above stay in force.
  if (dwo_read_secret_file("KVR_DWO_SCRAMBLE_FILE", text, sizeof text) != 1) return s;
  char* nl = strchr(text, '\n');
  if (nl != nullptr) *nl = '\0';
  if (text[0] != '\0') dwo_strncpy(s.key, text, sizeof s.key);
  int v[5];
  // The five numbers count only together; with fewer, the start value and all steps stay built-in,
  // while a key from the first line is still used.
  if (nl != nullptr && sscanf(nl + 1, "%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
    s.start = v[0];
    memcpy(s.steps, v + 1, sizeof s.steps);
  }
  return s;
}

// The running number added to each character. It depends on the constants and the count of steps,
// not on the text, so unscramble can repeat it. With the built-in values, a goes -3, 2, 9, 12
// while sel goes 0, 2, 3, 3.
struct Addend {
  int a, sel;
  void advance(const Scrambler& s) {
    a += s.steps[sel > 3 ? 3 : sel];
    if (a > 127) a -= 256;
    sel += a;
    if (sel > 127) sel -= 256;
    // Brings sel back to an index of steps: -3 becomes 5 here and 1 by the remainder below.
    if (sel < 0) sel = 2 - sel;
    if (sel > 3) sel %= 4;
  }
};

// The product is formed in long long because RAND_MAX * 255 does not fit an int. The result is 0
// to 255.
int randomByte() { return static_cast<int>(static_cast<long long>(rand()) * 255 / RAND_MAX); }

void scramble(const Scrambler& s, const char* src, char* dest, int n) {
  unsigned char b[1024] = {0};
  srand(static_cast<unsigned>(time(nullptr)));
  int r = randomByte();
  size_t textLen = strlen(src);
  if (textLen > sizeof b - 2) textLen = sizeof b - 2;
  // The block holds the mask byte, the length and then the text; unscramble reads it by these
  // positions.
  b[0] = static_cast<unsigned char>(r);
  b[1] = static_cast<unsigned char>(textLen);
  memcpy(b + 2, src, textLen);
  // Rounds n + 2, the text with its two leading bytes, up to a multiple of 3, so base64 needs no
  // padding: n = 8 gives 12. The limit of 1022 keeps b[2 + i] inside the buffer.
  int t = n < 0 ? 0 : ((n + 4) / 3) * 3;
  if (t > 1022) t = 1022;
  size_t keyLen = strlen(s.key);
  Addend ad{s.start, 0};
  for (int i = 0; i < t; ++i) {
    unsigned char& c = b[2 + i];
    if (static_cast<size_t>(i) >= textLen) {
      // Random filler after the text; the stored length tells unscramble where to stop.
      c = static_cast<unsigned char>(randomByte());
      continue;
    }
    // unscramble undoes these steps in reverse order, so a change here needs its mirror there. The
    // key is not repeated: characters beyond its length get the addend and the mask alone.
    c = static_cast<unsigned char>(c + ad.a);
    ad.advance(s);
    if (static_cast<size_t>(i) < keyLen) c = static_cast<unsigned char>(c + s.key[i]);
    c ^= static_cast<unsigned char>(r);
  }
  dest[0] = '~';
  base64_encode(b, t, dest + 1);
}

void unscramble(const Scrambler& s, const char* src, char* dest, int n) {
  unsigned char b[1024] = {0};
  int max = n - 1 < static_cast<int>(sizeof b) ? n - 1 : static_cast<int>(sizeof b);
  int got = base64_decode(src + 1, b, max < 0 ? 0 : max);
  int len = got >= 2 ? b[1] : 0;
  // Damaged input may claim more characters than were decoded; the length is cut to what is there,
  // and fewer than two bytes give an empty text.
  if (len > got - 2) len = got - 2 > 0 ? got - 2 : 0;
  size_t keyLen = strlen(s.key);
  Addend ad{s.start, 0};
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(b[2 + i] ^ b[0]);
    if (static_cast<size_t>(i) < keyLen) c = static_cast<unsigned char>(c - s.key[i]);
    c = static_cast<unsigned char>(c - ad.a);
    ad.advance(s);
    dest[i] = static_cast<char>(c);
  }
  dest[len] = '\0';
}

}  // namespace

// Mode 0 scrambles and any other mode unscrambles. A leading "~" marks a scrambled text, and one
// already in the wanted form is copied as it is, so a repeated call does no second pass. src and
// dest may be the same buffer.
void dwo_encrypt(int mode, const char* src, char* dest, int n) {
  if (src == nullptr || dest == nullptr) return;
  bool scrambled = src[0] == '~';
  if (mode == 0 ? scrambled : !scrambled) {
    memmove(dest, src, strlen(src) + 1);
    return;
  }
  Scrambler s = loadScrambler();
  if (mode == 0)
    scramble(s, src, dest, n);
  else
    unscramble(s, src, dest, n);
}

// Returns 1 when the file was read, 0 when the variable is not set and -1 when the file is refused
// or unreadable; out is empty in the last two cases.
int dwo_read_secret_file(const char* env, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return -1;
  out[0] = '\0';
  const char* path = env != nullptr ? getenv(env) : nullptr;
  if (path == nullptr) return 0;
  // Set but empty is a file lost on its way (a variable of a start script
  // left blank), refused as a missing file is: the user must hear of it.
  if (path[0] == '\0') {
    DWO_LOG(1, "%s is set but empty: no file named, refused", env);
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  // The checks use the open descriptor, so they apply to the very file that is read even if the
  // path changes meanwhile. Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  ssize_t n = ok ? read(fd, out, cap - 1) : -1;
  close(fd);
  if (n < 0) {
    out[0] = '\0';
    return -1;
  }
  out[n] = '\0';
  size_t len = strlen(out);
  while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r')) out[--len] = '\0';
  return 1;
}
