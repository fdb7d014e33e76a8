// The game-side probes' self-test: 40 ground probes on a grid around a
// remote car, one far off the course, the game's car probe for that unit
// and the ground under the car itself.
#include "link/modern/probe_test.h"

#include "link/link_session.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr int k_grid_points = 40;
constexpr double k_far_off = 1000000.0;
constexpr unsigned long k_line_every = 1000;

int g_on = -1;  // -1 not read yet
link_probe_test_counts g_counts;

bool switched_on() {
  if (g_on < 0) {
    int32_t value = 0;
    g_on = kt_switch_number(kt_sw::KT_LINK_PROBE_TEST, &value) && value > 0 ? 1 : 0;
  }
  return g_on == 1;
}

}  // namespace

void link_probe_test_read(int unit, link_dr_image_view image) {
  if (!switched_on()) return;
  link_ground_probe ground = link_sess_ground_probe();
  if (!ground) return;
  link_dr_sample car{};
  link_dr_decode(image, &car);
  double height = 0;
  for (int i = 0; i < k_grid_points; i++) {
    const double x = car.x + 3.0 * ((i & 7) - 3.5);
    const double z = car.z + 4.0 * ((i >> 3) - 2);
    (void)ground(x, car.y, z, &height);
  }
  g_counts.off_course_ground = ground(k_far_off, 0.0, k_far_off, &height) ? 1 : 0;
  if (link_car_probe probe = link_sess_car_probe()) {
    double pose[6] = {};
    if (probe(unit, pose)) g_counts.car_found++;
  }
  if (ground(car.x, car.y, car.z, &height)) g_counts.ground_under++;
  g_counts.reads++;
  if (g_counts.reads == 1 || g_counts.reads % k_line_every == 0) {
    kt_log_write(
        "[link] probe test: %lu ring reads probed 41 points each, ground under the car %lu, game car found %lu, "
        "off-course point has ground: %d\n",
        g_counts.reads, g_counts.ground_under, g_counts.car_found, g_counts.off_course_ground);
  }
}

link_probe_test_counts link_probe_test_counted() { return g_counts; }

void link_probe_test_reset() {
  g_on = -1;
  g_counts = {};
}
