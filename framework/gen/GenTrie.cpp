/*
 * Emits the one shared instantiation for uint32_t values that the header declares extern.
 */
#include "gen/GenTrie.h"

template class GenTrie<uint32_t>;
