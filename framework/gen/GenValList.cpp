// The value-list instances of the container code: two number holders and
// the string holder.
#include "gen/GenValList.h"

#include "gen/GenHolder.h"

template class GenValList<GenIntHolder>;
template class GenValList<GenUIntHolder>;
template class GenValList<GenStrHolder>;
