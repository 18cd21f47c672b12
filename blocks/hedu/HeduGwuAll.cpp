// The GWU-all fallback: when an NPU does not answer a link-init in time,
// the peer is asked for the address of a GWU-all host, which goes into the
// board's hosts file under the link's GWU-all name; the link then dials
// that name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Hedu.h"
#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "ulog/ULog.h"

namespace {

constexpr size_t HEDU_HOSTS_READ_MAX = 1 << 20;  // a larger hosts file is not rewritten
constexpr size_t HEDU_ADDR_TEXT_MAX = 15;

// Whether a hosts line names one of the two GWU-all hosts.
bool heduIsGwuAllLine(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  std::istringstream words(text);
  std::string addr;
  if (!(words >> addr)) return false;
  for (std::string n; words >> n;)
    if (n == heduHosts.gwuall || n == heduHosts.gwuall2) return true;
  return false;
}

std::string heduHostsLine(const char* addr, const char* name) {
  char buf[128];
  snprintf(buf, sizeof buf, "%-20s%-20s\n", addr, name);
  return buf;
}

// The current file; 1 with an empty text when it does not exist.
int heduReadHosts(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 1 : 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    text->append(buf, size_t(n));
    if (text->size() > HEDU_HOSTS_READ_MAX) break;
  }
  close(fd);
  return n >= 0 && text->size() <= HEDU_HOSTS_READ_MAX ? 1 : 0;
}

int heduReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  std::string tmp = path + ".hedu.tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return 1;
  unlink(tmp.c_str());
  return 0;
}

// A dotted IPv4 literal other than 0.0.0.0, zero-terminated inside the body.
bool heduAnswerAddr(const uint8_t* body, uint32_t len, char* out) {
  const void* nul = memchr(body, '\0', len);
  if (nul == nullptr) return false;
  size_t n = size_t(static_cast<const uint8_t*>(nul) - body);
  if (n == 0 || n > HEDU_ADDR_TEXT_MAX) return false;
  memcpy(out, body, n);
  out[n] = '\0';
  struct in_addr a;
  if (inet_pton(AF_INET, out, &a) != 1 || a.s_addr == 0) return false;
  char back[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, back, sizeof back) != nullptr && strcmp(back, out) == 0;
}

}  // namespace

int FN_WriteGwuAllHosts(const char* addr0, const char* name0, const char* addr1, const char* name1) {
  static const char FN[] = "FN_WriteGwuAllHosts";
  std::string path = genBoardPathStr(HEDU_HOSTS_PATH);
  std::string old;
  if (!heduReadHosts(path, &old)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s cannot be read: kept as it is", FN, HEDU_HOSTS_PATH);
    return 0;
  }
  // Every line but the GWU-all ones stays byte for byte.
  std::string text;
  for (size_t at = 0; at < old.size();) {
    size_t end = old.find('\n', at);
    size_t next = end == std::string::npos ? old.size() : end + 1;
    std::string line = old.substr(at, next - at);
    if (!heduIsGwuAllLine(line)) text += line;
    at = next;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (addr0 != nullptr && name0 != nullptr) text += heduHostsLine(addr0, name0);
  if (addr1 != nullptr && name1 != nullptr) text += heduHostsLine(addr1, name1);
  struct stat st;
  mode_t mode = stat(path.c_str(), &st) == 0 ? genKeptMode(st.st_mode) : GEN_FILE_MODE;
  if (!heduReplaceFile(path, text, mode)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s cannot be replaced: %s", FN, HEDU_HOSTS_PATH, strerror(errno));
    return 0;
  }
  return 1;
}

int gheduUtilSendGwuAllIpQueryToPeerNode(GhedLinkInfo* link) {
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduUtilSendGwuAllIpQueryToPeerNode");
    return 0;
  }
  return heduSendCtl(link, IPCS_rqGwuallIpaddr, HEDU_GWUALL_DEST, 1, "IPCS_rqGwuallIpaddr");
}

int gheduUtilProcGwuIpQuery(GhedLinkInfo* link, const GhedMsgHead* head, const uint8_t* body) {
  static const char FN[] = "gheduUtilProcGwuIpQuery";
  if (link == nullptr || head == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo=%p, rx_msg=%p", FN, static_cast<void*>(link),
         static_cast<const void*>(head));
    return 0;
  }
  HeduHosts& h = heduHosts;
  const char* name = link->link_num == IPC_LINK_MAIN ? h.gwuall : h.gwuall2;
  char addr[HEDU_ADDR_TEXT_MAX + 1] = {};
  // A bad answer changes nothing: the query's timer ends the link as if
  // none had come.
  if (!heduAnswerAddr(body, head->bodyLen, addr)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s IP refused: the answer (%u bytes) is no IPv4 address", FN, name,
         head->bodyLen);
    return 0;
  }
  gheduTimerCancel(link, GHED_TIMER_IDX_GWUALL_QUERY);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s IP was received. (%s)", name, addr);
  if (!FN_WriteGwuAllHosts(link->link_num == IPC_LINK_MAIN ? addr : nullptr,
                           link->link_num == IPC_LINK_MAIN ? name : nullptr,
                           link->link_num == IPC_LINK_MAIN ? nullptr : addr,
                           link->link_num == IPC_LINK_MAIN ? nullptr : name))
    return 0;
  int idx = link->link_num == IPC_LINK_MAIN ? 0 : 1;
  heduCopyHost(idx == 0 ? h.primary : h.secondary, name);
  h.gwuallFlag[idx] = 1;
  gheduTcpDisconnect(link);
  return 1;
}
