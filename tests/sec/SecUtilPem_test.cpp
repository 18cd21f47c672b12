// PEM decoding: blocks made by the openssl command line, and blocks built
// here with the crypto library so that IV, padding and line layout can be
// chosen.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sec/SecUtil.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char FIXED_IV[8] = {0x92, 0x20, 0x72, 0x00, 0x75, 0x43, 0xF7, 0x72};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + 11);
  return b;
}

std::string base64Lines(const Bytes& data, size_t width, const std::string& eol) {
  std::string b64(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), data.data(),
                          static_cast<int>(data.size()));
  b64.resize(static_cast<size_t>(n));
  std::string out;
  for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
  return out;
}

struct PemShape {
  size_t width = 64;
  std::string eol = "\n";
  std::string algo = "DES-EDE3-CBC";
  std::string ivText;  // empty: the hex of FIXED_IV
};

std::string plainPem(const Bytes& der, const PemShape& s = {}) {
  return "-----BEGIN RSA PRIVATE KEY-----" + s.eol + base64Lines(der, s.width, s.eol) +
         "-----END RSA PRIVATE KEY-----" + s.eol;
}

// Encrypts `plain` as it stands (the caller adds the padding) the way the
// traditional encrypted PEM form does.
std::string encryptedPem(const Bytes& plain, const std::string& pass, const PemShape& s = {}) {
  unsigned char key[24], iv[8];
  EXPECT_EQ(24, EVP_BytesToKey(EVP_des_ede3_cbc(), EVP_md5(), FIXED_IV,
                               reinterpret_cast<const unsigned char*>(pass.data()),
                               static_cast<int>(pass.size()), 1, key, iv));
  Bytes cipher(plain.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, FIXED_IV);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, cipher.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(static_cast<size_t>(n + m));
  std::string ivText = s.ivText;
  if (ivText.empty()) {
    char h[17];
    for (int i = 0; i < 8; ++i) snprintf(h + 2 * i, 3, "%02X", FIXED_IV[i]);
    ivText = h;
  }
  return "-----BEGIN RSA PRIVATE KEY-----" + s.eol + "Proc-Type: 4,ENCRYPTED" + s.eol +
         "DEK-Info: " + s.algo + "," + ivText + s.eol + s.eol + base64Lines(cipher, s.width, s.eol) +
         "-----END RSA PRIVATE KEY-----" + s.eol;
}

Bytes padded(Bytes b) {
  size_t p = 8 - b.size() % 8;
  b.insert(b.end(), p, static_cast<unsigned char>(p));
  return b;
}

struct Password {
  std::string text;
  int len;  // -2: the text's length
  int seenCap = 0;
  int calls = 0;
};

void passwordCallback(char* buf, int cap, int* len, void* user) {
  auto* p = static_cast<Password*>(user);
  p->seenCap = cap;
  ++p->calls;
  memcpy(buf, p->text.data(), p->text.size());
  if (p->len != -1) *len = p->len == -2 ? static_cast<int>(p->text.size()) : p->len;
}

struct Decoded {
  int ok;
  Bytes out;  // the whole buffer afterwards
  int outLen;
};

Decoded decode(const std::string& pem, Password* pass, uint32_t size = 4096) {
  Decoded d{0, Bytes(size, '#'), -7};
  d.ok = secUtilPemDecode(pem.data(), static_cast<int>(pem.size()), d.out.data(), size, &d.outLen,
                          pass ? passwordCallback : nullptr, pass);
  return d;
}

Bytes head(const Decoded& d) {
  return Bytes(d.out.begin(), d.out.begin() + (d.outLen < 0 ? 0 : d.outLen));
}

// Runs a program without a shell; its output goes to /dev/null.
int runProgram(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SecUtilPem, OpensslEncryptedKeyDecodesToItsDer) {
  TestSandbox box;
  std::string dir = box.makeDir("/pem");
  if (runProgram({"openssl", "version"}) != 0) GTEST_SKIP() << "openssl command missing (scripts/setup-deps.sh installs it)";
  ASSERT_EQ(0, runProgram({"openssl", "genrsa", "-out", dir + "/key.pem", "1024"}));
  ASSERT_EQ(0, runProgram({"openssl", "rsa", "-in", dir + "/key.pem", "-traditional", "-des3",
                           "-passout", "pass:kvr pem test", "-out", dir + "/enc.pem"}));
  ASSERT_EQ(0, runProgram({"openssl", "rsa", "-in", dir + "/key.pem", "-traditional", "-out",
                           dir + "/plain.pem"}));
  ASSERT_EQ(0, runProgram({"openssl", "rsa", "-in", dir + "/key.pem", "-traditional", "-outform",
                           "DER", "-out", dir + "/key.der"}));
  std::string der = testReadFile(dir + "/key.der");
  ASSERT_GT(der.size(), 500u);
  Bytes expect(der.begin(), der.end());

  Password pass{"kvr pem test", -2};
  Decoded d = decode(testReadFile(dir + "/enc.pem"), &pass);
  EXPECT_EQ(1, d.ok);
  EXPECT_EQ(expect, head(d));
  EXPECT_EQ(1, pass.calls);
  EXPECT_EQ(SEC_PEM_PASS_SIZE, pass.seenCap);

  Decoded p = decode(testReadFile(dir + "/plain.pem"), nullptr);  // no password asked
  EXPECT_EQ(1, p.ok);
  EXPECT_EQ(expect, head(p));
}

TEST(SecUtilPem, EncryptedBlocksAndTheirPadding) {
  TestSandbox box;
  TestLogCapture log(box);
  Bytes body = pattern(45);
  struct Case {
    const char* name;
    Bytes plain;
    std::string pass;  // given to the callback
    int ok;
    Bytes expect;
    const char* log;
  } cases[] = {
      {"right password", padded(body), "secret", 1, body, ""},
      {"whole block of padding", padded(pattern(40)), "secret", 1, pattern(40), ""},
      {"wrong password", padded(body), "Secret", 0, {}, "pemDecrypt : bad padding"},
      {"last byte 0", [] { Bytes b = pattern(48); b[47] = 0; return b; }(), "secret", 0, {},
       "pemDecrypt : bad padding"},
      {"last byte 9", [] { Bytes b = pattern(48); b[47] = 9; return b; }(), "secret", 0, {},
       "pemDecrypt : bad padding"},
      {"unequal pad bytes", [] { Bytes b = pattern(48); b[47] = 3; b[46] = 3; b[45] = 4; return b; }(),
       "secret", 0, {}, "pemDecrypt : bad padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Password pass{c.pass, -2};
    Decoded d = decode(encryptedPem(c.plain, "secret"), &pass);
    EXPECT_EQ(c.ok, d.ok);
    if (c.ok) {
      EXPECT_EQ(c.expect, head(d));
    } else {
      // Nothing decrypted stays behind, and the length is not set.
      EXPECT_EQ(Bytes(48, 0), Bytes(d.out.begin(), d.out.begin() + 48));
      EXPECT_EQ(-7, d.outLen);
      EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
      EXPECT_TRUE(log.hasLineEndingWith("secUtilPemDecode : decrypt fail"));
      EXPECT_FALSE(log.mentions(c.pass));
    }
  }
}

TEST(SecUtilPem, LineLayouts) {
  TestSandbox box;
  TestLogCapture log(box);
  Bytes der = pattern(200);
  PemShape crlf;
  crlf.eol = "\r\n";
  PemShape wide;
  wide.width = 76;
  PemShape shortLines;
  shortLines.width = 60;
  struct Case {
    const char* name;
    std::string pem;
    int ok;
    const char* log;
  } cases[] = {
      {"plain, 64 columns", plainPem(der), 1, ""},
      {"plain, CRLF", plainPem(der, crlf), 1, ""},
      {"plain, 76 columns", plainPem(der, wide), 0, "secUtilPemDecode : base64 Decode fail"},
      {"plain, 60 columns", plainPem(der, shortLines), 0, "secUtilPemDecode : base64 Decode fail"},
      {"encrypted, 76 columns", encryptedPem(padded(der), "pw", wide), 0,
       "secUtilPemDecode : base64 Decode fail"},
      // Headers are only found with LF line ends: the header lines are read
      // as body.
      {"encrypted, CRLF", encryptedPem(padded(der), "pw", crlf), 0,
       "secUtilPemDecode : base64 Decode fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Password pass{"pw", -2};
    Decoded d = decode(c.pem, &pass);
    EXPECT_EQ(c.ok, d.ok);
    if (c.ok) {
      EXPECT_EQ(der, head(d));
    } else {
      EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
    }
  }
}

TEST(SecUtilPem, RefusedBlocks) {
  TestSandbox box;
  TestLogCapture log(box);
  Bytes der = padded(pattern(30));
  std::string good = encryptedPem(der, "pw");
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  PemShape otherAlgo;
  otherAlgo.algo = "DES-CBC";
  PemShape shortIv;
  shortIv.ivText = "922072007543F77";
  PemShape badIv;
  badIv.ivText = "922072007543F7G2";
  struct Case {
    const char* name;
    std::string pem;
    Password pass;
    bool callback;
    uint32_t size;
    const char* log;
  } cases[] = {
      {"no BEGIN line", "MIIB\n-----END X-----\n", {"pw", -2}, true, 4096,
       "searchPemInfo : begin(-----BEGIN) search fail"},
      {"no END line", replace(good, "-----END", "====END"), {"pw", -2}, true, 4096,
       "searchPemInfo : end(-----END) search fiail"},
      {"headers without Proc-Type", replace(good, "Proc-Type: 4,ENCRYPTED", "Comment: hello"),
       {"pw", -2}, true, 4096, "searchPemInfo : (Proc-Type: ) search fail"},
      {"IV of 15 digits", encryptedPem(der, "pw", shortIv), {"pw", -2}, true, 4096,
       "searchPemInfo : IV(16 hex digits) parse fail"},
      {"IV with a non-hex digit", encryptedPem(der, "pw", badIv), {"pw", -2}, true, 4096,
       "searchPemInfo : IV(16 hex digits) parse fail"},
      {"unknown algorithm", encryptedPem(der, "pw", otherAlgo), {"pw", -2}, true, 4096,
       "secUtilPemDecode : algorithm search fail"},
      {"no callback", good, {"pw", -2}, false, 4096, "secUtilPemDecode : need callback fn"},
      {"callback refuses", good, {"pw", -1}, true, 4096, "secUtilPemDecode : callback fail"},
      {"password longer than the area", good, {"pw", SEC_PEM_PASS_SIZE + 1}, true, 4096,
       "secUtilPemDecode : callback fail"},
      {"output too small", good, {"pw", -2}, true, 30, "secUtilPemDecode : buffer short ( 33 > 30)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Decoded d = decode(c.pem, c.callback ? &c.pass : nullptr, c.size);
    EXPECT_EQ(0, d.ok);
    EXPECT_EQ(-7, d.outLen);
    EXPECT_TRUE(log.hasLineEndingWith(c.log)) << log.text();
  }

  // An encrypted body larger than the work area is refused before decoding.
  std::string big = encryptedPem(padded(pattern(4200)), "pw");
  Password pass{"pw", -2};
  Decoded d = decode(big, &pass, 8192);
  EXPECT_EQ(0, d.ok);
  EXPECT_EQ(0, pass.calls);
  EXPECT_TRUE(log.mentions("secUtilPemDecode : encrypted body too long")) << log.text();
}

TEST(SecUtilPem, SearchStrFindsAMatchInsideAPartialOne) {
  const char* start = nullptr;
  const char* after = nullptr;
  int rest = -1;
  const char data[] = {'a', 'a', 'b'};
  ASSERT_EQ(1, searchStr(data, 3, "ab", 2, &start, &after, &rest));
  EXPECT_EQ(data + 1, start);
  EXPECT_EQ(data + 3, after);
  EXPECT_EQ(0, rest);
  EXPECT_EQ(0, searchStr(data, 2, "ab", 2, nullptr, nullptr, nullptr));
}

// The key derivation against the crypto library's EVP_BytesToKey, with
// both a key and an IV taken (the IV from the second digest).
TEST(SecUtilPem, KeyDerivationMatchesBytesToKey) {
  SecPemInfo info{};
  memcpy(info.iv, FIXED_IV, 8);
  const SecPemAlgo* row = nullptr;
  ASSERT_EQ(1, searchAlgo("DES-EDE3-CBC,", 13, &row));
  unsigned char key[24], iv[8], refKey[24], refIv[8];
  ASSERT_EQ(1, genKey("password", 8, &info, row, key, iv));
  EVP_BytesToKey(EVP_des_ede3_cbc(), EVP_md5(), FIXED_IV,
                 reinterpret_cast<const unsigned char*>("password"), 8, 1, refKey, refIv);
  EXPECT_EQ(0, memcmp(key, refKey, 24));
  EXPECT_EQ(0, memcmp(iv, refIv, 8));
  EXPECT_EQ(0, searchAlgo("DES-EDE3", 8, &row));
}
