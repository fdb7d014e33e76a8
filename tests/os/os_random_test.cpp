// The kernel's random bytes: every byte asked for is filled, across the
// lengths at which getrandom may answer short.
#include "os/os_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(OsRandom, FillsEveryByteAndTwoDrawsDiffer) {
  for (size_t n : {size_t(1), size_t(8), size_t(257), size_t(4096)}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> a(n + 1, 0xA5), b(n, 0);
    ASSERT_EQ(os_random_fill(a.data(), n), 0);
    ASSERT_EQ(os_random_fill(b.data(), n), 0);
    EXPECT_EQ(a[n], 0xA5) << "wrote past the end";
    if (n >= 8) {
      EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + long(n)), b);
      // Zeros left unwritten would show as a run; a random tail of 8 bytes
      // is all zero once in 2^64.
      EXPECT_NE(std::vector<uint8_t>(b.end() - 8, b.end()), std::vector<uint8_t>(8, 0));
    }
  }
}

TEST(OsRandom, NothingAskedIsDoneAndANullBufferIsRefused) {
  EXPECT_EQ(os_random_fill(nullptr, 0), 0);
  EXPECT_EQ(os_random_fill(nullptr, 4), -1);
}

}  // namespace
