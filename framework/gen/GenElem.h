// How the containers construct, destroy and delete their elements.
//
// GenElemOps<T> runs on a value slot held inside an entry or node: plain
// element types (pointers, records) are only zeroed; the 4-byte numbers and
// the 256-byte text element have the constructors and destructors below.
// genOwnedDelete deletes the object that an owning container's pointer
// element refers to; for elements that are not pointers it does nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gen/GenErr.h"

// The 256-byte text element of the value hash maps.
struct GenStr256 {
  char mStr[256];
};

template <typename T>
struct GenElemOps {
  static void construct(T* slot) { memset(static_cast<void*>(slot), 0, sizeof(T)); }
  static void destroy(T*) {}
};

template <>
struct GenElemOps<uint32_t> {
  static void construct(uint32_t* slot) { genValSet(slot, 0); }
  static void destroy(uint32_t* slot) { genValClear(slot); }
};

template <>
struct GenElemOps<int32_t> {
  static void construct(int32_t* slot) { genValSet(slot, 0); }
  static void destroy(int32_t* slot) { genValClear(slot); }
};

template <>
struct GenElemOps<GenStr256> {
  static void construct(GenStr256* slot) { genStrCopy255(slot->mStr, nullptr); }
  static void destroy(GenStr256* slot) { genStrClear(slot->mStr); }
};

template <typename T>
void genOwnedDelete(T element) {
  if constexpr (std::is_pointer_v<T>) {
    static_assert(!std::is_void_v<std::remove_pointer_t<T>>, "an owning container needs the object type");
    delete element;  // deleting a null pointer does nothing
  }
}
