// Keys of the hash maps: word keys (4-byte numbers or ids, hashed over their
// bytes in memory order, equal when the words are equal) and text keys
// (terminated strings of which the map keeps its own copy).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "gen/GenHash.h"

template <typename K>
struct GenHashKeyOps {
  static_assert(std::is_integral_v<K> || std::is_enum_v<K>, "word keys are numbers or ids");
  static_assert(sizeof(K) == 4, "word keys are 4 bytes");
  using Stored = K;

  static bool valid(K) { return true; }
  static uint32_t bucket(GenBucketFn fn, const K& key, uint32_t bucketNum) { return fn(&key, 4, bucketNum); }
  static bool equal(const Stored& stored, K key) { return stored == key; }
  static bool keep(Stored& slot, K key) {
    slot = key;
    return true;
  }
  static void release(Stored&) {}
  static K view(const Stored& stored) { return stored; }
};

template <>
struct GenHashKeyOps<const char*> {
  using Stored = char*;

  static bool valid(const char* key) { return key != nullptr; }
  static uint32_t bucket(GenBucketFn fn, const char* key, uint32_t bucketNum) {
    return fn(key, static_cast<uint32_t>(strlen(key)), bucketNum);
  }
  static bool equal(const Stored& stored, const char* key) { return stored == key || strcmp(stored, key) == 0; }
  static bool keep(Stored& slot, const char* key) {
    size_t len = strlen(key);
    slot = new (std::nothrow) char[len + 1];
    if (slot == nullptr) return false;
    memcpy(slot, key, len + 1);
    return true;
  }
  static void release(Stored& slot) {
    delete[] slot;
    slot = nullptr;
  }
  static const char* view(const Stored& stored) { return stored; }
};
