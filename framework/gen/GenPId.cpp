/*
 * Builds the one GenPId instance that the header declares extern.
 */
#include "gen/GenPId.h"

template class GenPId<uint32_t>;
