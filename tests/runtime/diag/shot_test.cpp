#include "runtime/diag/shot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/host_services.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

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
  EXPECT_EQ(bytes, std::string("P6\n2 1\n255\n\xFF\x00\x00\x00\x00\xFF", 17));
  EXPECT_EQ(kaltorrecomp_screenshot("/nonexistent-dir/shot.ppm"), 0);
  kt_host()->shutdown();
  EXPECT_EQ(kaltorrecomp_screenshot(path.c_str()), 0);  // no canvas
}

// A shot that cannot be written answers why and leaves what stood at the
// path as it was, with no temporary file beside it.
TEST_F(Screenshot, FailedWriteSaysWhyAndLeavesNothingHalfWritten) {
  ASSERT_TRUE(kt_host()->init(4, 4, "test"));
  kt_test::scratch_dir scratch("vorn_shot_fail");
  std::string path = scratch / "shot.ppm";
  struct Case {
    const char* what;
    void (*obstruct)(const std::string& path);  // null: the writes fail (disk full)
    int error;
  } cases[] = {
      {"a folder of that name", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       EISDIR},
      {"a read-only file of that name",
       [](const std::string& p) {
         std::ofstream(p) << "old";
         ASSERT_EQ(chmod(p.c_str(), 0444), 0);
       },
       EACCES},
      {"a file the disk has no room to replace",
       [](const std::string& p) { std::ofstream(p) << "old"; }, EFBIG},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    c.obstruct(path);
    std::string before = kt_test::file_bytes(path);
    kt_test::capture_log_begin();
    // A file-size limit stands in for a full disk (its signal ignored).
    kt_test::file_size_limit limit(c.error == EFBIG ? 16 : 0);
    EXPECT_EQ(kt_screenshot_write(path.c_str()), c.error) << c.what;
    limit.lift();
    kt_test::capture_log_end();
    EXPECT_EQ(kt_test::file_bytes(path), before) << c.what;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"shot.ppm"}) << c.what;
  }
  EXPECT_EQ(kt_screenshot_write((scratch / "missing/shot.ppm").c_str()), ENOENT);
  kt_host()->shutdown();
  EXPECT_EQ(kt_screenshot_write(path.c_str()), ENODATA);  // no canvas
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
// the table above. The range is cut into slices, each a test of its own, so
// that the test runner spreads them over the cores beside the other tests.
constexpr uint32_t k_finite_end = 0x7F800000;
constexpr uint32_t k_slice = 1u << 27;
constexpr int k_slices = int((k_finite_end + k_slice - 1) / k_slice);

class SoftwareSquareRootSlice : public testing::TestWithParam<int> {};

TEST_P(SoftwareSquareRootSlice, AgreesWithTheHostForEveryFiniteFloat) {
  uint32_t from = uint32_t(GetParam()) * k_slice;
  uint32_t to = k_finite_end - from < k_slice ? k_finite_end : from + k_slice;
  for (uint32_t b = from; b < to; b++) {
    float x = kt_bits_float(b);
    if (kt_float_bits(kt_sqrtf(x)) != kt_float_bits(std::sqrt(x))) {
      FAIL() << "first wrong root at input 0x" << std::hex << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SoftwareSquareRoot, SoftwareSquareRootSlice, testing::Range(0, k_slices));

}  // namespace
