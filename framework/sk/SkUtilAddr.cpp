// Socket address records from host names and address texts.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "sk/SkUtil.h"
#include "ulog/ULog.h"
#include "ulog/ULogNet.h"

// The address records are filled by the network log's resolver helpers, so
// both modules resolve names one way and log their failures with one text.

int skUtilSetAddrFromHostName(const char* host, struct sockaddr_in* rec) {
  if (rec == nullptr) return 0;
  return uLogNetGetHostAddr(host, rec);
}

int skUtilSetStAddrFromHostName(uint16_t family, const char* host, struct sockaddr_storage* rec, uint16_t port) {
  if (rec == nullptr) return 0;
  return uLogNetMakeAddr(family, host, reinterpret_cast<struct sockaddr*>(rec), port);
}

int skUtilSetAddrUn(const char* path, struct sockaddr_un* rec) {
  if (path == nullptr || rec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skUtilSetAddrUn()");
    return 0;
  }
  memset(rec->sun_path, 0, sizeof rec->sun_path);
  size_t len = strlen(path);
  if (len >= sizeof rec->sun_path) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilSetAddrUn: path of %zu characters does not fit %zu", len,
         sizeof rec->sun_path - 1);
    return 0;
  }
  memcpy(rec->sun_path, path, len);
  return 1;
}
