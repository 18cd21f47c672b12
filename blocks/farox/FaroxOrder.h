// The orders the relay hands the block in IPCS_rqMsgRelay: the relay header
// at the start of the body, then the inner body, whose message id names
// the order.  Decoding checks only the bytes; who may order is the
// handler's check.
#pragma once

#include <cstdint>

#include "FaroxMsg.h"
#include "FaroxTemp.h"
#include "cm/CmRelay.h"

enum : int {
  FAROX_ORDER_REFUSED = 0,  // no relay header that the body holds
  FAROX_ORDER_UNKNOWN,      // an inner id the block does not serve
  FAROX_ORDER_SHORT,        // an order whose inner body is shorter than its record
  FAROX_ORDER_BACKUP,
  FAROX_ORDER_UPGRADE,
  FAROX_ORDER_TEMP,
};

struct FaroxOrder {
  GhedMsgHead relay;  // host order; valid unless refused
  const char* name;   // the order's message name; null unless an order
  LogBackupRequest backup;
  GwUpgradeRequest upgrade;
  TempSensorInfo temp;
};

// Decodes a relay body of len bytes; the kind above.  The order's record
// is copied out only when the inner body holds it whole; refused and
// short orders leave their reason in genErrText.
int faroxOrderDecode(const void* body, uint32_t len, FaroxOrder* out);
