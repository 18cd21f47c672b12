// The 16-byte connection handshake as a listener checks it.
#include <arpa/inet.h>

#include <cstring>

#include "FuzzSupport.h"
#include "ce/CeAuth.h"

// Puts the four words of the record at the input's start into host order and aborts if
// ceAuthRefusal and ceAuthCheck disagree on accepting it; shorter inputs are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size < CE_AUTH_LEN) return 0;
  CeAuthRec net, host;
  memcpy(&net, data, sizeof net);
  host.entId = ntohl(net.entId);
  host.sysId = ntohl(net.sysId);
  host.currTime = ntohl(net.currTime);
  host.accessId = ntohl(net.accessId);
  const char* refusal = ceAuthRefusal(&host);
  if ((refusal == nullptr) != (ceAuthCheck(&host) == 1)) abort();
  return 0;
}
