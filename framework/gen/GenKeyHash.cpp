/*
 * Builds the two GenKeyHash instances that the header declares extern.
 */
#include "gen/GenKeyHash.h"

template class GenKeyHash<uint32_t>;
template class GenKeyHash<void*>;
