/*
 * Compiles here, once, the map instances that the header declares extern.
 */
#include "gen/GenHashMap.h"

template class GenHashMap<uint32_t, GenIntHolder*>;
template class GenHashMap<uint32_t, GenStrHolder*>;
template class GenHashMap<const char*, GenIntHolder*>;
template class GenHashMap<const char*, GenStrHolder*>;
