// Link settings of IPC_CONFIG.ini, the host names the unit-side links dial
// and their resolution.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Hedu.h"
#include "gen/GenBoardPath.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

// Loads link timings and host names from the ini file into two process-wide records, and turns
// names into IPv4 addresses. gheduUtilReadConfig fills both records, and heduHostReset later
// copies a fixed name back over the name a link dials. heduResolve is the one lookup behind
// heduResolveText and isValidHost: it tries a literal address, then the board's hosts file, then
// the system resolver. Addresses pass between these functions in network byte order.
GhedConfig g_GhedConfig = {1, 15, 30, 10, 3, 1800};
HeduHosts heduHosts;

namespace {

constexpr const char* HEDU_CFG_DELIMS = " \t";
const char* const HEDU_RULE_EQ = "===============================================================";
const char* const HEDU_RULE_DASH = "---------------------------------------------------------------";

int32_t heduCfgInt(const char* path, const char* section, const char* key, int32_t def) {
  int32_t value = def;
  // The default is set again on failure, so the result does not depend on what uCfgGetInt leaves
  // in value.
  if (!uCfgGetInt(path, section, key, &value, HEDU_CFG_DELIMS)) value = def;
  return value;
}

void heduCfgHost(const char* path, const char* key, const char* def, char* out) {
  char buf[HEDU_HOST_SIZE] = {};
  // A key that is present but empty counts as missing, so it also falls back to the default name.
  if (!uCfgGetStr(path, "HOST", key, buf, sizeof buf, 0, HEDU_CFG_DELIMS) || buf[0] == '\0')
    snprintf(buf, sizeof buf, "%s", def);
  heduCopyHost(out, buf);
}

// The address of a name in the board's hosts file (names compare without
// regard to case, as the resolver compares them).
int heduHostsLookup(const char* name, uint32_t* addrNet) {
  // The file is read anew on each lookup, so an entry that FN_WriteGwuAllHosts has just put there
  // is found without a reload. A file that cannot be opened yields no lines and ends as not found.
  std::ifstream in(genBoardPathStr(HEDU_HOSTS_PATH));
  for (std::string line; std::getline(in, line);) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string addr;
    if (!(words >> addr)) continue;
    struct in_addr a;
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) continue;
    // Each word after the address is a name for it, and the first matching line in the file wins.
    for (std::string n; words >> n;) {
      if (strcasecmp(n.c_str(), name) == 0) {
        *addrNet = a.s_addr;
        return 1;
      }
    }
  }
  return 0;
}

int heduSystemLookup(const char* name, uint32_t* addrNet) {
  struct addrinfo hints = {};
  // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  *addrNet = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 1;
}

}  // namespace

void heduCopyHost(char* out, const char* in) {
  // The copy is cut at HEDU_HOST_SIZE - 1 bytes to leave room for the terminator, so out must hold
  // HEDU_HOST_SIZE bytes. A null input gives an empty name.
  size_t n = in != nullptr ? strnlen(in, HEDU_HOST_SIZE - 1) : 0;
  if (n != 0) memcpy(out, in, n);
  out[n] = '\0';
}

int gheduUtilReadConfig() {
  static const char FN[] = "gheduUtilReadConfig";
  std::string path = genBoardPathStr(HEDU_CONFIG_PATH);
  const char* p = path.c_str();
  GhedConfig& c = g_GhedConfig;
  c.keepAlive = heduCfgInt(p, "LINK", "LINK_KEEP_ALIVE", 1);
  c.warnTime = uint32_t(heduCfgInt(p, "LINK", "LINK_WARN_TIME", 15));
  c.deadTime = uint32_t(heduCfgInt(p, "LINK", "LINK_DEAD_TIME", 30));
  c.initDead = heduCfgInt(p, "LINK", "LINK_INIT_DEAD", 10);
  c.initTout = heduCfgInt(p, "LINK", "LINK_INIT_TOUT", 3);
  c.printStatInt = heduCfgInt(p, "GHED", "GHED_PRINT_STAT_INT", 1800);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] LINK->LINK_KEEP_ALIVE        : %d", FN, c.keepAlive);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] LINK->LINK_WARN_TIME         : %d", FN, int(c.warnTime));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] LINK->LINK_DEAD_TIME         : %d", FN, int(c.deadTime));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] LINK->LINK_INIT_DEAD         : %d", FN, c.initDead);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] LINK->LINK_INIT_TOUT         : %d", FN, c.initTout);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] GHED->GHED_PRINT_STAT_INT    : %d", FN, c.printStatInt);
  // The fixed host names; tests give other ones.
  HeduHosts& h = heduHosts;
  // The clear also zeroes both gwuallFlag entries, so reading the configuration again forgets that
  // a link was using its GWU-all name.
  memset(&h, 0, sizeof h);
  heduCfgHost(p, "NPU_HOST", HEDU_NPU_HOST, h.npu);
  heduCfgHost(p, "NPU2_HOST", HEDU_NPU2_HOST, h.npu2);
  heduCfgHost(p, "GWUALL_HOST", HEDU_GWUALL_HOST, h.gwuall);
  heduCfgHost(p, "GWUALL2_HOST", HEDU_GWUALL2_HOST, h.gwuall2);
  // The secondary link's dial name starts as the fixed NPU2 name; heduLinkDown checks it before
  // starting that link.
  heduCopyHost(h.secondary, h.npu2);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] HOST->NPU [%s] NPU2 [%s] GWUALL [%s] GWUALL2 [%s]", FN, h.npu, h.npu2, h.gwuall,
       h.gwuall2);
  return 1;
}

void gheduUtilPrintGhedConfig() {
  const GhedConfig& c = g_GhedConfig;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", HEDU_RULE_EQ);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [%s] g_GhedConfig(%p)", "gheduUtilPrintGhedConfig", static_cast<const void*>(&c));
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", HEDU_RULE_DASH);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " LINK->LINK_KEEP_ALIVE        : %d", c.keepAlive);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " LINK->LINK_WARN_TIME         : %d", int(c.warnTime));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " LINK->LINK_DEAD_TIME         : %d", int(c.deadTime));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " LINK->LINK_INIT_DEAD         : %d", c.initDead);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " LINK->LINK_INIT_TOUT         : %d", c.initTout);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", HEDU_RULE_EQ);
}

int heduResolve(const char* name, uint32_t* addrNet) {
  if (name == nullptr || name[0] == '\0') return 0;
  struct in_addr a;
  if (inet_pton(AF_INET, name, &a) == 1) {
    *addrNet = a.s_addr;
    return 1;
  }
  // The board's file is asked first, so its entry wins over a different answer from the system
  // resolver, which is not called at all on a match.
  return heduHostsLookup(name, addrNet) || heduSystemLookup(name, addrNet);
}

int heduResolveText(const char* name, char* out, size_t cap) {
  uint32_t a = 0;
  if (!heduResolve(name, &a)) return 0;
  struct in_addr in;
  in.s_addr = a;
  // A buffer too small for the text makes inet_ntop fail and gives 0; INET_ADDRSTRLEN bytes are
  // enough for any IPv4 address.
  return inet_ntop(AF_INET, &in, out, socklen_t(cap)) != nullptr ? 1 : 0;
}

int isValidHost(const char* name) {
  static const char FN[] = "isValidHost";
  uint32_t a = 0;
  if (!heduResolve(name, &a)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] invalid hostName(%s)", FN, name != nullptr ? name : "");
    return 0;
  }
  char text[INET_ADDRSTRLEN] = {};
  struct in_addr in;
  in.s_addr = a;
  inet_ntop(AF_INET, &in, text, sizeof text);
  // A name can resolve and still be refused here, when its address is all zeros.
  if (text[0] == '\0' || a == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] invalid IpAddr(%s)", FN, text);
    return 0;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] hostName(%s), IpAddr(%s) is OK", FN, name, text);
  return 1;
}

void heduHostReset(int32_t link) {
  HeduHosts& h = heduHosts;
  // The flag guards the copy: a link that is not on its GWU-all name keeps its dial name, so
  // callers may reset without checking first.
  if (link == IPC_LINK_MAIN && h.gwuallFlag[0]) {
    heduCopyHost(h.primary, h.npu);
    h.gwuallFlag[0] = 0;
  } else if (link == IPC_LINK_MAIN2 && h.gwuallFlag[1]) {
    heduCopyHost(h.secondary, h.npu2);
    h.gwuallFlag[1] = 0;
  }
}
