// The board's time zone and clock as the NPU sets them.
//
// The zone is changed by pointing the board's /etc/localtime (under the
// sandbox root) at the table's zone file: a new link is made beside it and
// renamed over it, so the zone is never missing in between.
#pragma once

#include <cstdint>

// dowkeSetTimeZoneIdx results.
constexpr int DOWKE_TZ_DONE = 0;
constexpr int DOWKE_TZ_INVALID = 1;
constexpr int DOWKE_TZ_LINK_FAIL = 2;
constexpr int DOWKE_TZ_READ_FAIL = 3;

// Sets the zone of that table row; a zone that differs from the current one
// restarts the system (unless upgrading).
int dowkeSetTimeZoneIdx(int32_t index);
// Applies an OAMS_nfTimeChange body (previous time, current time, zone
// row); the zone only when the body is complete.
void dowkeApplyTimeChange(const void* body, uint32_t bodyLen, const char* caller);
