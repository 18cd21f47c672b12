/*
 * Holds the uint32_t instantiations; GenShmUId.h declares its own as extern.
 */
#include "gen/GenShmArray.h"
#include "gen/GenShmUId.h"

template class GenShmArray<uint32_t>;
template class GenShmUId<uint32_t>;
