/*
 * Copies the relay header to and from the start of a message body. It uses memcpy, so the body
 * needs no particular alignment.
 */
#include "cm/CmRelay.h"

#include <cstring>

#include "gen/GenErr.h"

void cmRelayHeadWrite(void* body, uint32_t srcEntId, uint32_t dstEntId, uint32_t innerLen, uint32_t innerMsgId) {
  GhedMsgHead head = {srcEntId, dstEntId, 0, innerLen, innerMsgId, 0};
  memcpy(body, &head, sizeof head);
}

int cmRelayHeadRead(const void* body, size_t bodyLen, GhedMsgHead* out) {
  if (body == nullptr || bodyLen < CM_RELAY_HEAD_LEN) {
    genErrSet("relay body of %zu bytes is shorter than the %u-byte relay header", bodyLen, CM_RELAY_HEAD_LEN);
    return 0;
  }
  memcpy(out, body, sizeof *out);
  // Cannot wrap, as the length was checked above: a 100-byte body leaves 76. Surplus bytes are
  // accepted.
  size_t inner = bodyLen - CM_RELAY_HEAD_LEN;
  if (out->bodyLen > inner) {
    genErrSet("relay header announces %u inner bytes, the body holds %zu", out->bodyLen, inner);
    return 0;
  }
  return 1;
}
