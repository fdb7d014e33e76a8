// Dead reckoning's estimator as its bench and the instruction counts run
// it: a remote car's three samples one field apart, driving straight on a
// flat road (the ground cache valid, the probe asked), turning in the
// velocity model that follows the last three positions, or flying over the
// road on its ballistic arc; each estimate aims a little further on, as the
// fields of a late sender do. Each bench is its own program: the functions
// are inline here.
#pragma once
#include <cmath>
#include <cstdint>

#include "link/modern/dead_reckoning.h"
#include "runtime/ppc/bits.h"

enum bench_dr_kind : int { k_bench_dr_straight = 0, k_bench_dr_turning = 1, k_bench_dr_flying = 2 };

struct bench_dr_rig {
  link_dr_input input{};
  link_dr_params params{};
  link_dr_estimate estimate{};
  double target = 0;
  uint64_t ground_asks = 0;
};

inline bench_dr_rig g_bench_dr;

// The flat road under the whole course, at height 2.
inline int bench_dr_road(double, double, double, double* height) {
  g_bench_dr.ground_asks++;
  *height = 2;
  return 1;
}

inline void bench_dr_up(int kind) {
  bench_dr_rig& r = g_bench_dr;
  r = bench_dr_rig{};
  link_dr_params_default(&r.params);
  r.params.ground = bench_dr_road;
  r.params.mode = kind == k_bench_dr_turning ? 1 : 0;
  link_dr_state st;
  link_dr_reset(&st);
  for (int i = 0; i < 3; ++i) {
    // 1.5 a field, turning 0.03 a field in the turning kind.
    const double a = kind == k_bench_dr_turning ? 0.03 * i : 0;
    const double x = 100 + 1.5 * i * std::cos(a), z = 50 + 1.5 * i * std::sin(a);
    const double y = kind == k_bench_dr_flying ? 4 + 0.2 * i : 2.5;
    uint8_t image[k_link_dr_image_bytes] = {};
    const double words[][2] = {{k_dr_at_x, x}, {k_dr_at_y, y}, {k_dr_at_z, z}, {k_dr_at_vx, 1.5 * std::cos(a)},
                               {k_dr_at_vz, 1.5 * std::sin(a)}, {k_dr_at_height, y + 0.1}};
    for (const auto& w : words) link_dr_wr32(image, uint32_t(w[0]), kt_float_bits(static_cast<float>(w[1])));
    link_dr_wr32(image, k_dr_at_counter, uint32_t(1000 + 3 * i));
    (void)link_dr_take(&st, link_dr_image_view(image, k_link_dr_image_bytes), uint32_t(1000 + i));
  }
  r.input = st.now;
  r.input.base_lead = 1;
  r.input.ground.valid = 1;
  r.input.ground.offset = 0.5;
  r.input.ground.in_air = kind == k_bench_dr_flying ? 1 : 0;
  r.input.ground.air_floor = 0.1;
  r.target = 1002;
}

// One estimate, a sixteenth of a field further on than the last, wrapping
// within the cap.
inline double bench_dr_estimate() {
  bench_dr_rig& r = g_bench_dr;
  r.target = r.target >= 1017 ? 1002 : r.target + 0.0625;
  raw_est(r.input, r.params, r.target, &r.estimate);
  return r.estimate.x;
}
