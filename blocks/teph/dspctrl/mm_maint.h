// Device-wide DSP commands for maintenance: TDM fault tolerance, external
// fault status, a forced alert, the IRM SPU conversion table query, MDIO bus
// access and the ARM code version.
#pragma once

#include <cstdint>

// All return 0, or -1 on failure.  The three commands that do not wait for
// their answer (fault tolerance, fault status, forced alert) report the
// send only.
int mm_tdm_fault_tolerance();
int mm_ext_fault_status();
int set_force_alert();
int query_irm_spuconvtable();
int mm_mdio_bus_read(uint16_t addr_a, uint16_t addr_b);
int mm_mdio_bus_write(uint16_t addr_a, uint16_t addr_b, uint16_t value);
// A query: the version text arrives in the answer and the reader keeps it.
int mm_get_arm_code_version();
// Asks for the version and logs the text the reader kept (an earlier
// answer's, or empty, when none came in time); the query's result.
int mm_show_arm_code_version();
