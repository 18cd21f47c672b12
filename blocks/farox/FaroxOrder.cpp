/*
 * Turns a relay body into a FaroxOrder: cmRelayHeadRead fills the header, its message id picks the
 * record, and faroxOrderRecord copies that record if the inner length covers it. The returned kind
 * tells the caller which member is filled.
 */
#include "FaroxOrder.h"

#include <cstring>

#include "gen/GenErr.h"

namespace {

// The record behind the relay header when the inner body holds it.
template <typename Record>
int faroxOrderRecord(const uint8_t* inner, const FaroxOrder& order, int kind, Record* out) {
  if (order.relay.bodyLen < sizeof(Record)) {
    genErrSet("%s dropped: body of %u bytes, record of %zu", order.name, order.relay.bodyLen, sizeof(Record));
    return FAROX_ORDER_SHORT;
  }
  memcpy(out, inner, sizeof(Record));
  return kind;
}

}  // namespace

int faroxOrderDecode(const void* body, uint32_t len, FaroxOrder* out) {
  // Leaves name null and the records zeroed for kinds that fill none of them.
  memset(out, 0, sizeof *out);
  if (body == nullptr || !cmRelayHeadRead(body, len, &out->relay)) return FAROX_ORDER_REFUSED;
  // cmRelayHeadRead made sure the body holds the inner length it announces.
  const uint8_t* inner = static_cast<const uint8_t*>(body) + CM_RELAY_HEAD_LEN;
  switch (out->relay.msgId) {
    case OAMS_rqLogBackup:
      // Set before the call, because faroxOrderRecord puts the name into its error text.
      out->name = "OAMS_rqLogBackup";
      return faroxOrderRecord(inner, *out, FAROX_ORDER_BACKUP, &out->backup);
    case OAMS_rqSbUpgrade:
      out->name = "OAMS_rqSbUpgrade";
      // The upgrade record takes 444 bytes, so an inner length of 400 gives FAROX_ORDER_SHORT.
      return faroxOrderRecord(inner, *out, FAROX_ORDER_UPGRADE, &out->upgrade);
    case OAMS_rsTempSensorInfo:
      out->name = "OAMS_rsTempSensorInfo";
      return faroxOrderRecord(inner, *out, FAROX_ORDER_TEMP, &out->temp);
    default:
      // The relay header stays filled in, so the caller can still log the id and its source.
      return FAROX_ORDER_UNKNOWN;
  }
}
