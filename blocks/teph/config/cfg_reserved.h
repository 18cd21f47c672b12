// Three entry points of the configuration side that other builds of the
// block fill and this one leaves empty; nothing calls them.  They stay so
// that a caller written for those builds still links and gets the answer
// "nothing to do".
#pragma once

// 0.
int cfgDbInit();
// 0.
int cfgDbSync();
// No effect.
void cfgDbClose();
