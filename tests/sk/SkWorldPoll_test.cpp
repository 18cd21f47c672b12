// The select loop's own tests and the sensor tests, run again with the
// poll back end: a back end must not change what the loop does.
#include "sk/SkTestWorld.h"

namespace {
const int chosen = (sktest::backEnd = 2);
}  // namespace

#include "sk/SkWorld_test.cpp"
#include "sk/SkSensor_test.cpp"
