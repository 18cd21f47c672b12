// The secure-shell service of the unit as the NPU switches and watches it:
// the 48-byte service-status record (12 entries of ssh, ftp, sftp and a
// marker byte; marker 0xFF for an empty entry), the table the supervisor
// keeps, and the set, report and merge operations.
//
// A set empties the whole table, then takes the own unit's entry; the start
// and stop programs run from argument vectors in a child the supervisor
// does not wait for.
#pragma once

#include <cstdint>

constexpr uint32_t DOWKE_SERVICE_REC_LEN = 48;
constexpr uint8_t DOWKE_SERVICE_EMPTY = 0xFF;

void dowkeSetServiceStatusInfo(const void* body, uint32_t bodyLen);
void dowkeGetServiceStatusInfo();
void dowkeMergeServiceStatusInfo(const void* body, uint32_t bodyLen);
