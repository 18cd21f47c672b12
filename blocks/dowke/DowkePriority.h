// Block severities from the block priority file, and the software version
// each block reports.
//
// The priority file is read whole once after loading; every block it names
// takes its severity from it, and when it lacks any block the file is
// written anew, once, from the severities then known.
#pragma once

#include <cstdint>

constexpr char DOWKE_PRIORITY_FILE[] = "/GW/config/KVR_BLOCK_PRIORITY.ini";

int dowkeGetBlockPriority();
int dowkeSetBlockPriority();
void dowkeGetSwVer(int32_t i, int32_t k, const char* version, const char* date);
