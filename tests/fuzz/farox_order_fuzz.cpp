// The maintenance block's relayed orders as the relay hands them: an order
// is taken only when the body holds the relay header, the inner length it
// announces and the whole record of the order, and the record is the inner
// body's first bytes.
#include <cstring>

#include "FuzzSupport.h"
#include "farox/FaroxOrder.h"

namespace {

template <typename Record>
void checkRecord(const uint8_t* data, size_t size, const FaroxOrder& o, const Record& r) {
  if (o.relay.bodyLen < sizeof r || size < CM_RELAY_HEAD_LEN + sizeof r) abort();
  if (memcmp(&r, data + CM_RELAY_HEAD_LEN, sizeof r) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  FaroxOrder o;
  int kind = faroxOrderDecode(data, uint32_t(size), &o);
  if (kind != FAROX_ORDER_REFUSED && uint64_t(o.relay.bodyLen) + CM_RELAY_HEAD_LEN > size) abort();
  if ((kind >= FAROX_ORDER_SHORT) != (o.name != nullptr)) abort();
  switch (kind) {
    case FAROX_ORDER_BACKUP: checkRecord(data, size, o, o.backup); break;
    case FAROX_ORDER_UPGRADE: checkRecord(data, size, o, o.upgrade); break;
    case FAROX_ORDER_TEMP: checkRecord(data, size, o, o.temp); break;
    default: break;
  }
  return 0;
}
