// How the containers construct, destroy and delete their elements.
//
// GenElemOps<T> is the default element policy: `construct` runs when a slot
// is created (it gives the slot the element's default) and `destroy` when the
// slot goes.  Plain element types (pointers, records) are only zeroed; the
// 4-byte numbers and the 256-byte text element have the operations below.
// Element types whose default is not all zero (the event world's sensors,
// for example) bring their own policy with the same two functions.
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

// Slots of the arrays and uid tables are filled and read as byte copies of
// the element, so their element types have to survive a byte copy.
template <typename T>
constexpr bool genElemStorable = std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value;

template <typename T>
void genOwnedDelete(T element) {
  if constexpr (std::is_pointer_v<T>) {
    static_assert(!std::is_void_v<std::remove_pointer_t<T>>, "an owning container needs the object type");
    delete element;  // deleting a null pointer does nothing
  }
}
