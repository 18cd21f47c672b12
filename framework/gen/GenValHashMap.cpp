/*
 * Emits the map's code here once, matching the header's extern template declarations.
 */
#include "gen/GenValHashMap.h"

template class GenValHashMap<uint32_t, uint32_t>;
template class GenValHashMap<uint32_t, GenStr256>;
template class GenValHashMap<const char*, uint32_t>;
template class GenValHashMap<const char*, GenStr256>;
