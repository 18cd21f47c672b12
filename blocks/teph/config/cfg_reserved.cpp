/*
 * Stateless stubs, so the calls may come in any order.
 */
#include "cfg_reserved.h"

int cfgDbInit() { return 0; }

int cfgDbSync() { return 0; }

void cfgDbClose() {}
