// Driver functions of the 4-trunk card (card type 0xF9) and the 4-port line
// card (card type 0xF8, DXT chips) that the card-type dispatch layer calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dxt.h"
#include "dxt_bbd.h"
#include "dxt_cid.h"
#include "dxt_event.h"
#include "dxt_feature.h"
#include "dxt_init.h"
#include "trk.h"
