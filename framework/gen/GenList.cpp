// The list instances of the container code itself: lists of pointers to
// number and string holders.  Instantiating them here builds every
// operation of the family once.
#include "gen/GenList.h"

#include "gen/GenHolder.h"

template class GenList<GenIntHolder*>;
template class GenList<GenStrHolder*>;
