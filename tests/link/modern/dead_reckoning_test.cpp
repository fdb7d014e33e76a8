// Dead reckoning on synthetic car images: decoding and its refusals, the
// sample history, the estimator's velocity, time, turn and ground, and the
// presentation's blend, drop and snap as the written image shows them.
#include "link/modern/dead_reckoning.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "runtime/core/hash.h"
#include "runtime/ppc/bits.h"

namespace kt_test {
namespace {

using image_bytes = std::array<uint8_t, k_link_dr_image_bytes>;

// A car image built field by field at its guest offsets.
struct car_image {
  image_bytes bytes{};
  car_image& f32(uint32_t at, double v) {
    link_dr_wr32(bytes, at, kt_float_bits(static_cast<float>(v)));
    return *this;
  }
  car_image& u32(uint32_t at, uint32_t v) {
    link_dr_wr32(bytes, at, v);
    return *this;
  }
  car_image& u8(uint32_t at, uint8_t v) {
    bytes[at ^ 3] = v;
    return *this;
  }
  car_image& u16(uint32_t at, uint16_t v) { return u8(at, uint8_t(v >> 8)).u8(at + 1, uint8_t(v)); }
  car_image& pos(double x, double y, double z) { return f32(k_dr_at_x, x).f32(k_dr_at_y, y).f32(k_dr_at_z, z); }
  car_image& vel(double x, double y, double z) { return f32(k_dr_at_vx, x).f32(k_dr_at_vy, y).f32(k_dr_at_vz, z); }
  car_image& heading(int16_t h) { return u16(k_dr_at_heading, uint16_t(h)); }
  car_image& height(double h) { return f32(k_dr_at_height, h); }

  double rf(uint32_t at) const { return kt_bits_float(link_dr_rd32(bytes, at)); }
  int16_t r16(uint32_t at) const { return int16_t(bytes[at ^ 3] << 8 | bytes[(at + 1) ^ 3]); }
};

link_dr_params defaults() {
  link_dr_params p;
  link_dr_params_default(&p);
  return p;
}

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

// ---- decoding and the history --------------------------------------------------------

TEST(DeadReckoning, DecodingRefusesValuesThatAreNotFiniteOrTooLarge) {
  struct decode_case {
    const char* name;
    double value;
    double position, velocity;  // as decoded in a position and a velocity word
  } cases[] = {
      {"ordinary", 12.5, 12.5, 12.5},
      {"NaN", k_nan, 0, 0},
      {"infinity", k_inf, 0, 0},
      {"minus infinity", -k_inf, 0, 0},
      {"a speed at its limit", -100, -100, -100},
      {"a speed beyond it", 100.5, 100.5, 0},
      {"a position at its limit", 1e7, 1e7, 0},
      {"a position beyond it", -1.0000001e7, 0, 0},
      {"the largest float", 3.4e38, 0, 0},
  };
  for (const decode_case& c : cases) {
    car_image im;
    im.pos(c.value, c.value, c.value).vel(c.value, c.value, c.value).height(c.value);
    link_dr_sample s;
    link_dr_decode(im.bytes, &s);
    EXPECT_EQ(s.x, c.position) << c.name;
    EXPECT_EQ(s.z, c.position) << c.name;
    EXPECT_EQ(s.height, c.position) << c.name << ": the height word is a position";
    EXPECT_EQ(s.vx, c.velocity) << c.name;
    EXPECT_EQ(s.vz, c.velocity) << c.name;
  }
}

TEST(DeadReckoning, DecodingReadsEachWordAtItsGuestOffset) {
  car_image im;
  im.heading(-2).u16(k_dr_at_angle2, 0x1234).u32(k_dr_at_counter, 0xFFFFFFF0u).u16(k_dr_at_reset_a, 7);
  im.u8(k_dr_at_reset_b, 9).u32(k_dr_at_flags, 0xA1).u32(k_dr_at_word76, 0xB2).u32(k_dr_at_word144, 0xC3);
  for (uint32_t i = 0; i < 4; ++i) im.u16(k_dr_at_extra + 2 * i, uint16_t(100 + i));
  link_dr_sample s;
  link_dr_decode(im.bytes, &s);
  EXPECT_EQ(s.heading, -2);
  EXPECT_EQ(s.angle2, 0x1234);
  EXPECT_EQ(s.counter, -16);
  EXPECT_EQ(s.reset_a, 7);
  EXPECT_EQ(s.reset_b, 9);
  EXPECT_EQ(s.flags, 0xA1u);
  EXPECT_EQ(s.word76, 0xB2u);
  EXPECT_EQ(s.word144, 0xC3u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.extra[i], 100 + i);
  // Guest byte 42 is the high byte of the word at 40's low half: image byte 41.
  EXPECT_EQ(im.bytes[41], 0xFF);
  EXPECT_EQ(im.bytes[40], 0xFE);
}

TEST(DeadReckoning, TakeKeepsThreeNewestAndRefusesOlderFields) {
  link_dr_state st;
  link_dr_reset(&st);
  auto at = [](double x) { return car_image().pos(x, 0, 0).bytes; };
  EXPECT_EQ(link_dr_take(&st, at(1), 10), 2);
  EXPECT_EQ(link_dr_take(&st, at(2), 11), 2);
  EXPECT_EQ(link_dr_take(&st, at(3), 11), 0) << "the same field";
  EXPECT_EQ(link_dr_take(&st, at(3), 7), -4) << "an older one";
  EXPECT_EQ(st.now.count, 2);
  EXPECT_EQ(st.now.sample[0].x, 2);
  EXPECT_EQ(link_dr_take(&st, at(3), 14), 2);
  EXPECT_EQ(link_dr_take(&st, at(4), 15), 2);
  EXPECT_EQ(st.now.count, 3);
  const uint32_t fields[3] = {15, 14, 11};
  const double xs[3] = {4, 3, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(st.now.field[i], fields[i]) << i;
    EXPECT_EQ(st.now.sample[i].x, xs[i]) << i;
  }
}

// ---- the estimator ------------------------------------------------------------------

// A sample set from (field, x, vx) samples, oldest first, moving along x.
link_dr_input samples_along_x(std::initializer_list<std::array<double, 3>> samples, double base_lead) {
  link_dr_state st;
  link_dr_reset(&st);
  for (const auto& s : samples)
    (void)link_dr_take(&st, car_image().pos(s[1], 5, 0).vel(s[2], 0, 0).bytes, uint32_t(s[0]));
  st.now.base_lead = base_lead;
  return st.now;
}

TEST(DeadReckoning, VelocityAndTimeOfTheEstimate) {
  struct estimate_case {
    const char* name;
    link_dr_input input;
    double target;
    double t, x;
    bool capped;
  } cases[] = {
      {"one sample moves on its own velocity", samples_along_x({{10, 100, 0.5}}, 1), 14, 4, 102, false},
      {"samples 3 apart: the difference over 3", samples_along_x({{10, 100, 9}, {13, 106, 9}}, 1), 15, 2, 110, false},
      {"samples 9 apart: the sampled velocity", samples_along_x({{10, 100, 9}, {19, 106, 0.25}}, 1), 23, 4, 107,
       false},
      {"30 past a base lead of 1: 16 fields, capped", samples_along_x({{10, 100, 0.5}}, 1), 40, 16, 108, true},
      {"3 before the sample: -2 fields", samples_along_x({{10, 100, 0.5}}, 1), 7, -2, 99, false},
  };
  const link_dr_params p = defaults();
  for (const estimate_case& c : cases) {
    link_dr_estimate e;
    raw_est(c.input, p, c.target, &e);
    EXPECT_EQ(e.t, c.t) << c.name;
    EXPECT_DOUBLE_EQ(e.x, c.x) << c.name;
    EXPECT_EQ(e.y, 5) << c.name;
    EXPECT_EQ(e.capped, c.capped ? 1 : 0) << c.name;
  }
}

// The way covered in t fields by v turned w further every field, summed
// field by field.
void turned_path(double vx, double vz, double w, int t, double* dx, double* dz) {
  *dx = *dz = 0;
  for (int k = 1; k <= t; ++k) {
    *dx += vx * std::cos(w * k) - vz * std::sin(w * k);
    *dz += vx * std::sin(w * k) + vz * std::cos(w * k);
  }
}

TEST(DeadReckoning, ATurnRateBeyondTheLimitIsUsedAtTheLimit) {
  link_dr_params p = defaults();
  const double turn = 0.2;
  struct turn_case {
    const char* name;
    int mode;
    double w;  // the rate the estimate must use
  } cases[] = {{"mode 3, from the sampled velocities", 3, 0.08}, {"mode 1, from three positions", 1, 0.08},
               {"mode 0 does not turn", 0, 0}};
  for (const turn_case& c : cases) {
    p.mode = c.mode;
    link_dr_state st;
    link_dr_reset(&st);
    // Three positions and velocities on a circle turning 0.2 a field.
    for (int i = 0; i < 3; ++i) {
      double x = 0, z = 0;
      for (int k = 1; k <= i; ++k) {
        x += 2 * std::cos(turn * (k - 1));
        z += 2 * std::sin(turn * (k - 1));
      }
      const double a = turn * i;
      (void)link_dr_take(&st, car_image().pos(x, 0, z).vel(2 * std::cos(a), 0, 2 * std::sin(a)).bytes,
                         uint32_t(20 + i));
    }
    st.now.base_lead = 1;
    link_dr_estimate e;
    raw_est(st.now, p, 26, &e);
    const link_dr_sample& s0 = st.now.sample[0];
    // The velocity the mode moves on: sampled (3) or the last difference.
    const double vx = c.mode == 3 ? s0.vx : s0.x - st.now.sample[1].x;
    const double vz = c.mode == 3 ? s0.vz : s0.z - st.now.sample[1].z;
    double dx, dz;
    turned_path(vx, vz, c.w, 4, &dx, &dz);
    EXPECT_NEAR(e.x, s0.x + dx, 1e-5) << c.name;
    EXPECT_NEAR(e.z, s0.z + dz, 1e-5) << c.name;
  }
}

TEST(DeadReckoning, AHeadingAcrossTheWrapMovesTheShortWay) {
  link_dr_state st;
  link_dr_reset(&st);
  (void)link_dr_take(&st, car_image().heading(32760).bytes, 10);
  (void)link_dr_take(&st, car_image().heading(-32766).bytes, 11);
  car_image out;
  link_dr_params p = defaults();
  p.ground = nullptr;
  // The base lead is 1 at the first presentation: target 12 shows 1 field on.
  (void)link_dr_present(&st, p, 12, out.bytes);
  EXPECT_EQ(out.r16(k_dr_at_heading), -32756) << "10 a field past the wrap";
  out = car_image();
  (void)link_dr_present(&st, p, 16, out.bytes);
  EXPECT_EQ(out.r16(k_dr_at_heading), -32716);
}

// ---- the ground ------------------------------------------------------------------------

// A flat road at height 10 everywhere, counting its asks.
int g_ground_asks;
int flat_road(double, double, double, double* height) {
  g_ground_asks++;
  *height = 10;
  return 1;
}

TEST(DeadReckoning, OnlyTheRaceGetsTheProbe) {
  struct probe_case {
    int height, state;
    bool probe;
  } cases[] = {{1, 18, false}, {1, 19, true}, {1, 22, true}, {1, 23, false}, {0, 20, false}, {1, 0, false}};
  for (const probe_case& c : cases)
    EXPECT_EQ(link_dr_probe_for(c.height, c.state, flat_road) != nullptr, c.probe)
        << "height " << c.height << " state " << c.state;
}

TEST(DeadReckoning, TheProbeKeepsTheCarOnTheRoadAndWithoutItYFollowsItsVelocity) {
  for (int state : {18, 20}) {
    link_dr_params p = defaults();
    p.ground = link_dr_probe_for(p.height, state, flat_road);
    link_dr_state st;
    link_dr_reset(&st);
    // 2 above the road, moving up 0.5 a field, its height word 0.1 above y.
    (void)link_dr_take(&st, car_image().pos(0, 12, 0).vel(1, 0.5, 0).height(12.1).bytes, 10);
    car_image out;
    g_ground_asks = 0;
    (void)link_dr_present(&st, p, 14, out.bytes);
    const double y = state == 20 ? 12 : 12 + 0.5 * 4;
    EXPECT_FLOAT_EQ(st.last_y, y) << state;
    EXPECT_FLOAT_EQ(out.rf(k_dr_at_y), float(y - 2 * 0.5)) << state;
    EXPECT_FLOAT_EQ(out.rf(k_dr_at_height), float(y - 2 * 0.5 + 0.1)) << state;
    EXPECT_EQ(g_ground_asks, state == 20 ? 2 : 0) << state << ": the cache once, the estimate once";
  }
}

TEST(DeadReckoning, ACarInTheAirFliesABallisticArc) {
  link_dr_params p = defaults();
  p.ground = flat_road;
  link_dr_state st;
  link_dr_reset(&st);
  // On the road first (height offset 0.1), then 2 above its y: in the air.
  (void)link_dr_take(&st, car_image().pos(0, 10, 0).height(10.1).bytes, 10);
  car_image out;
  (void)link_dr_present(&st, p, 11, out.bytes);
  (void)link_dr_take(&st, car_image().pos(1, 10, 0).vel(1, 0, 0).height(12).bytes, 11);
  (void)link_dr_present(&st, p, 12, out.bytes);
  ASSERT_EQ(st.now.ground.in_air, 1);
  EXPECT_EQ(st.now.ground.air_floor, st.on_ground_height);
  const double t = 1, rate = (12 - double(10.1f)) / 1;
  const double offset = rate * t + 12 - p.gravity / 2 * t * t - 10;
  link_dr_estimate e;
  raw_est(st.now, p, 12, &e);
  EXPECT_EQ(e.airborne, 1);
  EXPECT_DOUBLE_EQ(e.height_offset, offset);
  EXPECT_EQ(st.airborne, 1u);
  // Under a strong pull the arc soon falls below the floor: the floor holds.
  p.gravity = 1;
  raw_est(st.now, p, 28, &e);
  EXPECT_DOUBLE_EQ(e.height_offset, st.on_ground_height);
}

// ---- the presentation -------------------------------------------------------------------

// A car on z = 0 moving 1 a field along x, shown one field ahead of its
// samples; its new sample at field 12 lies `jump` off the path in z.
struct jump_case {
  const char* name;
  double jump;
  int result;
  double shown_z[3];  // fields 13, 14 and 15
};

TEST(DeadReckoning, ANewSampleBlendsDropsOrSnapsByTheJump) {
  const jump_case cases[] = {
      {"4 m: the old path, half the jump, the new estimate", 4, k_dr_new_sample, {0, 2, 4}},
      {"0.2 m: dropped at once", 0.2, k_dr_new_sample, {0.2, 0.2, 0.2}},
      {"7 m: snapped", 7, k_dr_snapped, {7, 7, 7}},
  };
  link_dr_params p = defaults();
  p.mode = 2;  // the sampled velocity, so that the jump is all there is
  for (const jump_case& c : cases) {
    link_dr_state st;
    link_dr_reset(&st);
    car_image out;
    (void)link_dr_take(&st, car_image().pos(0, 0, 0).vel(1, 0, 0).bytes, 10);
    EXPECT_EQ(link_dr_present(&st, p, 11, out.bytes), k_dr_same) << c.name;
    EXPECT_EQ(link_dr_present(&st, p, 12, out.bytes), k_dr_same) << c.name;
    (void)link_dr_take(&st, car_image().pos(2, 0, c.jump).vel(1, 0, 0).bytes, 12);
    for (int i = 0; i < 3; ++i) {
      const int result = link_dr_present(&st, p, 13 + i, out.bytes);
      EXPECT_EQ(result, i == 0 ? c.result : k_dr_same) << c.name << " field " << 13 + i;
      EXPECT_FLOAT_EQ(out.rf(k_dr_at_z), float(c.shown_z[i])) << c.name << " field " << 13 + i;
      EXPECT_FLOAT_EQ(out.rf(k_dr_at_x), float(3 + i - 2)) << c.name << ": two fields back along vx";
    }
    EXPECT_EQ(st.snaps, c.result == k_dr_snapped ? 1u : 0u) << c.name;
  }
}

TEST(DeadReckoning, AResetMarkSnaps) {
  for (uint32_t mark : {k_dr_at_reset_a, k_dr_at_reset_b}) {
    link_dr_state st;
    link_dr_reset(&st);
    car_image out;
    link_dr_params p = defaults();
    p.mode = 2;
    (void)link_dr_take(&st, car_image().pos(0, 0, 0).bytes, 10);
    (void)link_dr_present(&st, p, 11, out.bytes);
    (void)link_dr_take(&st, car_image().pos(0, 0, 1).u8(mark + (mark == k_dr_at_reset_a ? 1 : 0), 1).bytes, 11);
    EXPECT_EQ(link_dr_present(&st, p, 12, out.bytes), k_dr_snapped_reset) << mark;
    EXPECT_FLOAT_EQ(out.rf(k_dr_at_z), 1) << mark;
  }
}

TEST(DeadReckoning, ACappedPictureStandsStillAndSnapsTheNextSample) {
  link_dr_state st;
  link_dr_reset(&st);
  link_dr_params p = defaults();
  car_image out;
  EXPECT_EQ(link_dr_present(&st, p, 11, out.bytes), k_dr_no_sample);
  (void)link_dr_take(&st, car_image().pos(0, 0, 0).vel(1, 0, 0.5).f32(k_dr_at_pace, 1.1).bytes, 10);
  (void)link_dr_present(&st, p, 11, out.bytes);
  out = car_image();
  out.f32(k_dr_at_pace, 1.1);
  EXPECT_EQ(link_dr_present(&st, p, 40, out.bytes), k_dr_same + k_dr_capped);
  EXPECT_FLOAT_EQ(out.rf(k_dr_at_x), 16) << "the base lead and the cap";
  EXPECT_FLOAT_EQ(out.rf(k_dr_at_z), 8);
  for (uint32_t at : {k_dr_at_vx, k_dr_at_vy, k_dr_at_vz, k_dr_at_pace}) EXPECT_EQ(out.rf(at), 0) << at;
  EXPECT_EQ(st.capped, 1u);
  (void)link_dr_take(&st, car_image().pos(30, 0, 15).vel(1, 0, 0.5).bytes, 40);
  EXPECT_EQ(link_dr_present(&st, p, 41, out.bytes), k_dr_snapped) << "after a capped estimate";
}

// A received image full of values that are not finite or far too large:
// every word the presentation writes stays finite, at once and far on.
TEST(DeadReckoning, AReceivedImageOfBadValuesWritesOnlyFiniteWords) {
  const double bad[] = {k_nan, k_inf, -k_inf, 3e38, -2e7};
  for (double v : bad) {
    link_dr_params p = defaults();
    p.ground = flat_road;
    p.mode = 1;
    link_dr_state st;
    link_dr_reset(&st);
    car_image out;
    for (uint32_t f = 0; f < 3; ++f) {
      car_image in;
      in.pos(v, v, v).vel(v, v, v).height(v).u32(k_dr_at_counter, 0x7FFFFFFF).heading(int16_t(f * 20000));
      (void)link_dr_take(&st, in.bytes, 4000000000u + f);
      out = in;
      for (double target : {4000000003.0, 1e9, 5e9}) {
        (void)link_dr_present(&st, p, target, out.bytes);
        for (uint32_t at : {k_dr_at_x, k_dr_at_y, k_dr_at_z, k_dr_at_vx, k_dr_at_vy, k_dr_at_vz, k_dr_at_height})
          EXPECT_TRUE(std::isfinite(out.rf(at))) << v << " at +" << at << " target " << target;
      }
    }
  }
}

// A road that rises along x and rolls along z.
int rolling_road(double x, double, double z, double* height) {
  *height = 0.01 * x + 0.5 * std::sin(0.1 * z);
  return 1;
}

// A remote car driven round a bend over a rolling road, with a hop into the
// air and a jump in its samples, its samples arriving one to three fields
// apart and shown at a lead that wanders: the images written hash the same
// in every build (the test run compares the builds' results).
TEST(DeadReckoning, AScriptedCarWritesTheSameBitsInEveryBuild) {
  link_dr_params p = defaults();
  p.ground = rolling_road;
  p.mode = 1;
  link_dr_state st;
  link_dr_reset(&st);
  uint32_t rng = 12345;
  uint32_t next_sample = 0;
  uint64_t hash = k_fnv1a64_basis;
  car_image out;
  for (uint32_t field = 0; field < 400; ++field) {
    if (field == next_sample) {
      const double a = 0.02 * field, r = 60;
      const double x = r * std::sin(a) + (field >= 250 ? 3.5 : 0), z = r * (1 - std::cos(a));
      double y = 0, ground = 0;
      (void)rolling_road(x, 0, z, &ground);
      y = ground + 0.4;
      const double hop = field >= 120 && field < 140 ? 3 - 0.03 * (field - 130) * (field - 130) : 0;
      car_image in;
      in.pos(x, y, z).vel(1.2 * std::cos(a), 0.01, 1.2 * std::sin(a)).height(y + 0.1 + std::max(hop, 0.0));
      in.heading(int16_t(int32_t(field * 417))).u16(k_dr_at_angle2, uint16_t(field * 91));
      in.u32(k_dr_at_counter, field * 7).u16(k_dr_at_extra, uint16_t(field * 1300));
      (void)link_dr_take(&st, in.bytes, field);
      out = in;
      rng = rng * 1664525u + 1013904223u;
      next_sample = field + 1 + (rng >> 30) % 3;
    }
    const double lead = 1 + double((rng >> 20) % 8) / 4;
    const int result = link_dr_present(&st, p, field + lead, out.bytes);
    hash = kt_fnv1a64(out.bytes.data(), out.bytes.size(), hash);
    hash = kt_fnv1a64(&result, sizeof result, hash);
  }
  EXPECT_GT(st.airborne, 0u);
  EXPECT_GT(st.snaps, 0u);
  const std::string results = VORN_GUEST_RESULTS;
  std::filesystem::create_directories(results);
  std::ofstream file(results + "/link_dr_hash.txt", std::ios::binary);
  file << std::hex << hash << "\n";
  file.close();
  EXPECT_TRUE(file) << "cannot write " << results;
}

}  // namespace
}  // namespace kt_test
