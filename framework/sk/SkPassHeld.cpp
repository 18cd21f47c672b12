// The list of connections holding output within a loop pass.
#include "sk/SkPassHeld.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "sk/SkWorld.h"

namespace {

struct SkPassHeldItem {
  void* mItem;
  const SkPassHeldOps* mOps;
};

std::vector<SkPassHeldItem> skPassHeldList;
// Set in a child by the fork handler: the list it holds is its parent's.
// A flag rather than a pid compared each time, because the test is made
// for every message a pass gathers and this way costs no system call.
int skPassHeldInherited = 0;

void skPassHeldForked() { skPassHeldInherited = 1; }

std::vector<SkPassHeldItem>::iterator skPassHeldFind(void* item) {
  return std::find_if(skPassHeldList.begin(), skPassHeldList.end(),
                      [item](const SkPassHeldItem& at) { return at.mItem == item; });
}

// A child forked in a pass that holds output of its own: what it inherited
// is its parent's to write, so it is dropped, and the list is the child's.
void skPassHeldTakeOver() {
  std::vector<SkPassHeldItem> parents;
  parents.swap(skPassHeldList);
  for (const SkPassHeldItem& at : parents) at.mOps->mDrop(at.mItem);
  skPassHeldInherited = 0;
}

}  // namespace

int skPassHeldJoin(void* item, const SkPassHeldOps* ops) {
  // Before the first item, so that every fork after it is seen.
  static const int atFork = pthread_atfork(nullptr, nullptr, skPassHeldForked);
  if (atFork != 0) return 0;
  // Without its pass-end call the output would wait for ever.
  if (!SkWorld::sAddPassEndFn(skPassHeldDrain)) return 0;
  if (skPassHeldInherited) skPassHeldTakeOver();
  if (skPassHeldFind(item) != skPassHeldList.end()) return 1;
  skPassHeldList.push_back({item, ops});
  return 1;
}

int skPassHeldLeave(void* item) {
  auto at = skPassHeldFind(item);
  if (at == skPassHeldList.end()) return 0;
  skPassHeldList.erase(at);
  return 1;
}

int skPassHeldHere() { return !skPassHeldInherited; }

void skPassHeldDrain() {
  if (skPassHeldList.empty()) return;
  if (!skPassHeldHere()) {
    skPassHeldTakeOver();
    return;
  }
  // One at a time from the list itself: a write that fails may close other
  // connections, and each leaves the list as it goes.
  while (!skPassHeldList.empty()) {
    SkPassHeldItem first = skPassHeldList.front();
    skPassHeldList.erase(skPassHeldList.begin());
    first.mOps->mWrite(first.mItem);
  }
}
