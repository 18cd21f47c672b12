/*
 * Resolves every name in the system table to its addresses and gives the entity a test for
 * membership in that list. The list is shared by the whole process and rebuilt by each call, so
 * address changes are seen only after another call.
 */
#include "cm/CmUtilPeers.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "ce/CeEntity.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

std::vector<struct in6_addr> cmKnownPeers;

void cmAddPeer(const struct sockaddr* sa) {
  struct in6_addr a;
  memset(&a, 0, sizeof a);
  if (sa->sa_family == AF_INET6) {
    a = reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr;
  } else if (sa->sa_family == AF_INET) {
    // An IPv4 address is stored in its IPv4-mapped IPv6 form, with ff ff before the four octets,
    // so one 16-byte comparison serves both families.
    a.s6_addr[10] = 0xff;
    a.s6_addr[11] = 0xff;
    memcpy(&a.s6_addr[12], &reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr, 4);
  } else {
    return;
  }
  // Duplicates are dropped, so the returned size counts distinct addresses, not systems.
  for (const struct in6_addr& known : cmKnownPeers)
    if (memcmp(&known, &a, sizeof a) == 0) return;
  cmKnownPeers.push_back(a);
}

int cmIsKnownPeer(const struct in6_addr* addr, void*) {
  for (const struct in6_addr& known : cmKnownPeers)
    if (memcmp(&known, addr, sizeof known) == 0) return 1;
  return 0;
}

}  // namespace

int cmUtilSetKnownPeers(CeEntity* entity) {
  // If the table cannot be had the list stays empty, and the test then knows no peer.
  cmKnownPeers.clear();
  SwcSysInfo* table = nullptr;
  if (uSwcGetSysTable(&table)) {
    for (int32_t i = 0; i < swcSysCount; ++i) {
      struct addrinfo hints;
      memset(&hints, 0, sizeof hints);
      // Fixing the socket type avoids one result per type for the same address.
      hints.ai_socktype = SOCK_STREAM;
      struct addrinfo* found = nullptr;
      if (getaddrinfo(table[i].sysName, nullptr, &hints, &found) != 0) {
        ULOG(ULOG_DEB1, ULOG_CAT_APP, "[cmUtilSetKnownPeers] system %s has no address", table[i].sysName);
        continue;
      }
      for (struct addrinfo* f = found; f != nullptr; f = f->ai_next) cmAddPeer(f->ai_addr);
      freeaddrinfo(found);
    }
  }
  if (entity != nullptr) {
    entity->authKnownPeer = cmIsKnownPeer;
    entity->authKnownPeerUser = nullptr;
  }
  return int(cmKnownPeers.size());
}
