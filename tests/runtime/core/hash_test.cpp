// The hash primitives against published vectors. The nv file's hashes, the
// state hashes and the maths probe's figures are built on them, so any
// change shows here first.
#include "runtime/core/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text hashed whole, and in two parts with the second going on from
// the first's hash; the high bytes catch a byte read as signed.
TEST(Fnv1a, PublishedVectorsInBothWidthsWholeAndInParts) {
  struct Case {
    std::string bytes;
    uint32_t h32;
    uint64_t h64;
  } cases[] = {
      {"", 0x811C9DC5u, 0xCBF29CE484222325ull},
      {"a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
      {"foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
      {std::string("\x00\x80\xFF", 3), 0xB0EECB36u, 0xD79A37186A9DDA16ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const char* p = c.bytes.data();
    size_t n = c.bytes.size(), half = n / 2;
    EXPECT_EQ(kt_fnv1a32(p, n), c.h32);
    EXPECT_EQ(kt_fnv1a64(p, n), c.h64);
    EXPECT_EQ(kt_fnv1a32(p + half, n - half, kt_fnv1a32(p, half)), c.h32);
    EXPECT_EQ(kt_fnv1a64(p + half, n - half, kt_fnv1a64(p, half)), c.h64);
  }
}

// In the hash family this finaliser ends, the hash of no bytes is the
// finaliser of 0x27D4EB2F165667C5, and its value is published.
TEST(Mix64, EmptyInputsHashFinalisesToItsPublishedValue) {
  EXPECT_EQ(kt_mix64(0x27D4EB2F165667C5ull), 0xEF46DB3751D8E999ull);
}

// MurmurHash3's finaliser keeps 0 at 0 and spreads a single bit (or every
// bit) over the whole word.
TEST(Fmix64, KnownValuesOfTheFinaliser) {
  static_assert(kt_fmix64(0) == 0);
  EXPECT_EQ(kt_fmix64(1), 0xB456BCFC34C2CB2Cull);
  EXPECT_EQ(kt_fmix64(0xFFFFFFFFFFFFFFFFull), 0x64B5720B4B825F21ull);
}

// The first values of the sequence from state 0, as published.
TEST(Splitmix64, SequenceFromZeroGivesThePublishedValues) {
  uint64_t state = 0;
  EXPECT_EQ(kt_splitmix64(&state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(kt_splitmix64(&state), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(kt_splitmix64(&state), 0x06C45D188009454Full);
  EXPECT_EQ(state, 3 * k_splitmix64_gamma);
}

}  // namespace
