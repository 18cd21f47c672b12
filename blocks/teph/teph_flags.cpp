/*
 * Defines the start-up state the block's threads share and wraps its two int flags in plain get
 * and set calls.
 */
#include "teph_flags.h"

std::atomic<int32_t> qevCardStartWait{1};
std::atomic<int32_t> qevParaReady{1};
std::atomic<uint32_t> qevSecondsCount{0};
QevIfRecord qevOwnIf;

int qevCardStartWaitGet() { return qevCardStartWait.load(); }
void qevCardStartWaitSet(int value) { qevCardStartWait = value; }
int qevParaReadyGet() { return qevParaReady.load(); }
void qevParaReadySet(int value) { qevParaReady = value; }
