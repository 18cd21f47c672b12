// How a container makes and unmakes the element held in one of its slots.
//
// Every container instance is a template over its element type plus an
// element policy: `construct` runs when a slot is created (it gives the slot
// the element's default) and `destroy` when the slot goes.  Element types
// whose default is not all zero (the event world's sensors, for example)
// bring their own policy with the same two functions.
#pragma once

#include <cstring>
#include <type_traits>

// A plain element: created zero-filled, destroyed without any work.
template <typename T>
struct GenElemPlain {
  static void construct(T* slot) { std::memset(static_cast<void*>(slot), 0, sizeof(T)); }
  static void destroy(T*) {}
};

// Slots are filled and read as byte copies of the element, so every element
// type has to survive a byte copy.
template <typename T>
constexpr bool genElemStorable = std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value;
