/*
 * Checks the screenshot writer byte for byte against a two-pixel canvas, then the software square
 * root against a table of special values and against the host's std::sqrt. The exhaustive
 * comparison splits the bit patterns from zero up to infinity among threads. Each thread writes
 * only its own result slot, and the slots are read after all threads are joined.
 */
#include "runtime/shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bits.h"
#include "runtime/host_services.h"
#include "tests/support/files.h"
#include "tests/support/guest_fixture.h"

namespace {

using Screenshot = kt_test::GuestTest;

TEST_F(Screenshot, WritesTheCanvasAsBinaryPpm) {
  ASSERT_TRUE(kt_host()->init(2, 1, "test"));
  uint32_t* canvas = kt_host()->framebuffer(nullptr, nullptr);
  canvas[0] = 0x00FF0000;
  canvas[1] = 0x000000FF;
  kt_test::scratch_dir scratch("vorn_shot");
  std::string path = scratch / "shot.ppm";
  ASSERT_EQ(kaltorrecomp_screenshot(path.c_str()), 1);
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The length is given because the pixels contain zero bytes, which would end a plain literal
  // early: 11 header bytes and two pixels of three bytes make 17.
  EXPECT_EQ(bytes, std::string("P6\n2 1\n255\n\xFF\x00\x00\x00\x00\xFF", 17));
  EXPECT_EQ(kaltorrecomp_screenshot("/nonexistent-dir/shot.ppm"), 0);
  kt_host()->shutdown();
  EXPECT_EQ(kaltorrecomp_screenshot(path.c_str()), 0);  // no canvas
}

TEST(SoftwareSquareRoot, SpecialValues) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0x40800000, 0x40000000},  // 4 -> 2
      {0x40000000, 0x3FB504F3},  // 2
      {0x00000001, 0x1A3504F3},  // smallest denormal
      {0xBF800000, 0xFFC00000},  // -1
      {0x80000000, 0x80000000},  // -0
      {0x00000000, 0x00000000},
      {0x7F800000, 0x7F800000},  // +inf
      {0xFF800000, 0xFFC00000},  // -inf
      {0x7F800001, 0x7FC00001},  // a signalling NaN comes back quiet
      {0xFFC12345, 0xFFC12345},
  };
  for (const Case& c : cases) EXPECT_EQ(kt_float_bits(kt_sqrtf(kt_bits_float(c.in))), c.out) << std::hex << c.in;
}

// Every non-negative finite float against the host's correctly rounded
// square root; negative inputs all give the default NaN and are covered by
// the table above.
TEST(SoftwareSquareRoot, AgreesWithTheHostForEveryFiniteFloat) {
  unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; no thread would then start and
  // the test would pass without comparing anything.
  if (threads == 0) threads = 2;
  constexpr uint32_t k_end = 0x7F800000;
  std::vector<uint32_t> first_bad(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; t++) {
    pool.emplace_back([t, threads, &first_bad] {
      // Rounded up so that the chunks together cover the range; the last thread's end is cut back
      // to k_end.
      uint32_t chunk = k_end / threads + 1;
      uint32_t from = t * chunk;
      uint32_t to = from + chunk < k_end && t + 1 < threads ? from + chunk : k_end;
      for (uint32_t b = from; b < to; b++) {
        float x = kt_bits_float(b);
        if (kt_float_bits(kt_sqrtf(x)) != kt_float_bits(std::sqrt(x))) {
          first_bad[t] = b | 0x80000000u;  // marks a failure even for b = 0
          return;
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (uint32_t bad : first_bad) EXPECT_EQ(bad, 0u) << std::hex << (bad & 0x7FFFFFFF);
}

}  // namespace
