// The probes' self-test: which points it asks the game's ground probe, the
// car probe for the unit read, and the count line's fields and timing.
#include "link/modern/probe_test.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "link/link_session.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

struct probe_point {
  double x, y, z;
};
// Ground calls append here in the order they are made, so a test can tell by index which point was
// asked when. SetUp empties it before each test.
std::vector<probe_point> g_asked;
int g_car_unit = 0;

// Ground everywhere but far off the course.
int ground(double x, double y, double z, double* height) {
  g_asked.push_back({x, y, z});
  *height = 0;
  // The limit lies between the two kinds of point asked: the grid around x = 10 has ground, the
  // far point at x = 1000000 has none.
  return x < 100000.0 ? 1 : 0;
}
// Finds a car for unit 2 alone, so a read of another unit counts as a read without a car.
int car(int unit, double pose[6]) {
  g_car_unit = unit;
  pose[0] = 0;
  return unit == 2 ? 1 : 0;
}

std::array<uint8_t, k_link_dr_image_bytes> car_at(float x, float y, float z) {
  std::array<uint8_t, k_link_dr_image_bytes> image{};
  link_dr_wr32(image, k_dr_at_x, std::bit_cast<uint32_t>(x));
  link_dr_wr32(image, k_dr_at_y, std::bit_cast<uint32_t>(y));
  link_dr_wr32(image, k_dr_at_z, std::bit_cast<uint32_t>(z));
  return image;
}

// The counts outlive a test, so they are reset on both sides of it; the exact totals expected
// below depend on starting from zero.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_sess_reset();
    link_probe_test_reset();
    g_asked.clear();
  }
  void TearDown() override {
    link_probe_test_reset();
    link_sess_reset();
  }
};

TEST_F(ProbeTest, OffWithoutTheSwitchOrWithoutAGroundProbe) {
  const auto image = car_at(10, 2, 20);
  link_sess_set_probes(&ground, &car);
  link_probe_test_read(2, image);
  {
    // Now the switch is on and the ground probe is the part lacking. The car probe alone must not
    // make a read count.
    scoped_switch on("KT_LINK_PROBE_TEST", "1");
    link_probe_test_reset();
    link_sess_set_probes(nullptr, &car);
    link_probe_test_read(2, image);
  }
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(link_probe_test_counted().reads, 0u);
}

TEST_F(ProbeTest, AsksTheGridTheFarPointAndUnderTheCar) {
  scoped_switch on("KT_LINK_PROBE_TEST", "1");
  link_sess_set_probes(&ground, &car);
  const std::string line = log_of([] { link_probe_test_read(2, car_at(10, 2, 20)); });
  ASSERT_EQ(g_asked.size(), 42u);
  // The grid: x + 3 ((i AND 7) - 3.5), z + 4 ((i SHR 3) - 2), i = 0 to 39.
  EXPECT_DOUBLE_EQ(g_asked[0].x, 10 - 10.5);
  EXPECT_DOUBLE_EQ(g_asked[0].z, 20 - 8.0);
  // Worked for i = 39: 39 AND 7 is 7, giving 3 * 3.5 = 10.5; 39 SHR 3 is 4, giving 4 * 2 = 8.
  EXPECT_DOUBLE_EQ(g_asked[39].x, 10 + 10.5);
  EXPECT_DOUBLE_EQ(g_asked[39].z, 20 + 8.0);
  EXPECT_DOUBLE_EQ(g_asked[40].x, 1000000.0);
  EXPECT_DOUBLE_EQ(g_asked[40].y, 0.0);
  EXPECT_DOUBLE_EQ(g_asked[40].z, 1000000.0);
  EXPECT_DOUBLE_EQ(g_asked[41].x, 10.0);
  EXPECT_DOUBLE_EQ(g_asked[41].z, 20.0);
  EXPECT_EQ(g_car_unit, 2);
  EXPECT_EQ(line,
            "[link] probe test: 1 ring reads probed 41 points each, ground under the car 1, game car found 1, "
            "off-course point has ground: 0\n");
}

TEST_F(ProbeTest, CountsEveryReadAndLogsTheFirstAndEveryThousandth) {
  // A value other than 1 turns the test on too, and the lines still come at reads 1, 1000 and
  // 2000.
  scoped_switch on("KT_LINK_PROBE_TEST", "5");
  link_sess_set_probes(&ground, &car);
  const auto image = car_at(1, 0, 1);
  std::string lines = log_of([&] {
    // Odd i reads unit 2 and even i unit 3, so half of the 2000 reads find a car.
    for (int i = 0; i < 2000; i++) link_probe_test_read(i % 2 ? 2 : 3, image);
  });
  const link_probe_test_counts c = link_probe_test_counted();
  EXPECT_EQ(c.reads, 2000u);
  EXPECT_EQ(c.ground_under, 2000u);
  EXPECT_EQ(c.car_found, 1000u);
  EXPECT_NE(lines.find("probe test: 1 ring reads"), std::string::npos);
  EXPECT_NE(lines.find("probe test: 1000 ring reads"), std::string::npos);
  EXPECT_NE(lines.find("probe test: 2000 ring reads"), std::string::npos);
  // Counting the tags shows that no further line was logged between the three found above.
  size_t count = 0;
  for (size_t at = lines.find("[link]"); at != std::string::npos; at = lines.find("[link]", at + 1)) count++;
  EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace kt_test
