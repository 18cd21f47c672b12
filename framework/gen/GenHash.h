// Hashes of byte keys and the bucket callbacks that the hash containers
// take at construction.
//
// A bucket callback reads exactly keyLen bytes of the key (zero bytes count
// like any other, no terminator is looked for) and returns an index below
// bucketCount.  All arithmetic is unsigned 32-bit and wraps.
#pragma once

#include <cstdint>

using GenBucketFn = uint32_t (*)(const void* key, uint32_t keyLen, uint32_t bucketCount);

// Multiplicative string hash, reduced to a bucket.
uint32_t genHashStr(const void* key, uint32_t keyLen, uint32_t bucketCount);
// Shift-xor byte hash, reduced to a bucket.
uint32_t genHashBytes(const void* key, uint32_t keyLen, uint32_t bucketCount);
// Bob Jenkins' lookup2 value of the key (independent of host byte order).
uint32_t genHashJenkins(const void* key, uint32_t keyLen, uint32_t initval);

constexpr uint32_t GEN_JENKINS_INITVAL = 0x12345678;

uint32_t genBktJenkins(const void* key, uint32_t keyLen, uint32_t bucketCount);
uint32_t genBktStr(const void* key, uint32_t keyLen, uint32_t bucketCount);
uint32_t genBktBytes(const void* key, uint32_t keyLen, uint32_t bucketCount);
// Digest buckets: the first digest word (little-endian) modulo the count.
// They leave the digest in the process-wide result of genMd5Digest /
// genSha1Digest, so they are not reentrant.
uint32_t genBktMd5(const void* key, uint32_t keyLen, uint32_t bucketCount);
uint32_t genBktSha1(const void* key, uint32_t keyLen, uint32_t bucketCount);

// Comparison callbacks over two 32-bit values.
int genIntEqual(const void* a, const void* b);
int genUIntLess(const void* a, const void* b);
