// Status-id servers of the transport.
#include "sk/SkTCP.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

void SkTCPStServerElem::construct(SkTCPStServer* slot) { *slot = SkTCPStServer{nullptr, -1, 0, nullptr}; }
void SkTCPStServerElem::destroy(SkTCPStServer* slot) { skTCPStServerRelease(slot); }
void skTCPStServerRelease(SkTCPStServer*) {}
void skTCPHandleStAcceptFn(SkSensorStFd*) {}
