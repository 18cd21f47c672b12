// The list of connections holding output within a loop pass.
#include "sk/SkPassHeld.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sk/SkWorld.h"

namespace {

struct SkPassHeldItem {
  void* mItem;
  const SkPassHeldOps* mOps;
};

std::vector<SkPassHeldItem> skPassHeldList;
pid_t skPassHeldPid = 0;

std::vector<SkPassHeldItem>::iterator skPassHeldFind(void* item) {
  return std::find_if(skPassHeldList.begin(), skPassHeldList.end(),
                      [item](const SkPassHeldItem& at) { return at.mItem == item; });
}

}  // namespace

int skPassHeldJoin(void* item, const SkPassHeldOps* ops) {
  // Without its pass-end call the output would wait for ever.
  if (!SkWorld::sAddPassEndFn(skPassHeldDrain)) return 0;
  if (skPassHeldFind(item) != skPassHeldList.end()) return 1;
  if (skPassHeldList.empty()) skPassHeldPid = getpid();
  skPassHeldList.push_back({item, ops});
  return 1;
}

int skPassHeldLeave(void* item) {
  auto at = skPassHeldFind(item);
  if (at == skPassHeldList.end()) return 0;
  skPassHeldList.erase(at);
  return 1;
}

int skPassHeldHere() { return getpid() == skPassHeldPid; }

void skPassHeldDrain() {
  if (skPassHeldList.empty()) return;
  if (!skPassHeldHere()) {
    std::vector<SkPassHeldItem> parents;
    parents.swap(skPassHeldList);
    for (const SkPassHeldItem& at : parents) at.mOps->mDrop(at.mItem);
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
