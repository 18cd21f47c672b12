/*
 * Builds one configuration line from its section name and tokens. mAddToken collects copies of the
 * tokens in a list, and mSeal then lays out mTokens as an array of pointers to those same strings,
 * so the array depends on the list's lifetime and misses tokens added after the last mSeal.
 */
#include <cstring>
#include <new>

#include "ucfg/UCfg.h"
#include "ulog/ULog.h"

char* uCfgStrDup(const char* text) {
  size_t len = strlen(text);
  char* copy = new (std::nothrow) char[len + 1];
  if (copy != nullptr) memcpy(copy, text, len + 1);
  return copy;
}

UCfgLine::UCfgLine(const char* secName) : mSecName{}, mTokenNum(0), mTokens(nullptr) {
  if (secName == nullptr) return;
  size_t len = strlen(secName);
  // A name that does not fit with its terminator is logged and left empty, not cut.
  if (len < sizeof mSecName) {
    memcpy(mSecName, secName, len + 1);
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "section name too long: length(%zu) max(%zu)", len,
         sizeof mSecName - 1);
  }
}

UCfgLine::~UCfgLine() {
  mTokenList.mDestroy();
  delete[] mTokens;
  mTokens = nullptr;
  mTokenNum = 0;
}

int UCfgLine::mAddToken(const char* text) {
  GenStrHolder* holder = new (std::nothrow) GenStrHolder(uCfgStrDup(text));
  if (holder == nullptr || holder->mStr == nullptr || !mTokenList.mAppend(holder)) {
    delete holder;
    return 0;
  }
  return 1;
}

int UCfgLine::mSeal() {
  char** tokens = new (std::nothrow) char*[mTokenList.mCount > 0 ? mTokenList.mCount : 1];
  if (tokens == nullptr) return 0;
  int n = 0;
  for (auto* node = mTokenList.mHead; node != nullptr; node = node->mNext) tokens[n++] = node->mVal->mStr;
  // The old array goes only once the new one is filled, so a failed allocation leaves the line as
  // it was.
  delete[] mTokens;
  mTokens = tokens;
  mTokenNum = n;
  return 1;
}
