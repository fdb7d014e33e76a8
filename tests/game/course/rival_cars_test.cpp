// The rival car pass: the levels handed out from the fitted counts and the
// cars not drawn, each car's shadow and group in the node log, wheels by
// level and model, the linked colour, marker and tables, the brake lamp,
// the spinner, the body pose on the shadow and the group, and the wheels'
// guest entry.
#include "game/course/rival_cars.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/course/car_draw.h"
#include "game/course/car_trail.h"
#include "game/course/cardraw_map.h"
#include "game/course/draw_order.h"
#include "game/race/rivals_map.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::car_record;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_cars = 0x200000;  // rival n at + 0x400 n
constexpr uint32_t k_tables = 0x230000;
constexpr uint32_t k_wheel_rows = k_tables + 0x800;

uint32_t car(uint32_t n) { return k_cars + 0x400 * n; }
void plant_f32(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

// Every column's table (the same for every row offset): id base + 2 x level
// for the per-level columns, and the lamps' pair (off, braking) by level.
constexpr uint32_t k_shadow_id = 0x280;
constexpr uint32_t body_id(uint32_t level) { return 0x210 + level; }
constexpr uint32_t linked_body_id(uint32_t level, bool alt) { return (alt ? 0x230 : 0x220) + level; }
constexpr uint32_t marker_id(uint32_t level, bool alt) { return (alt ? 0x250 : 0x240) + level; }
constexpr uint32_t lamp_id(uint32_t level, bool alt, bool braking) {
  return (alt ? 0x2A0 : 0x260) + 2 * level + (braking ? 1 : 0);
}
constexpr uint32_t wheel_id(uint32_t detail, uint32_t k) { return 0x300 + 0x10 * detail + k; }

// What the pass put in order: 'n' a node (its object), 'l' a list word
// (its object), 'e' a group's end.
using entry = std::pair<char, uint32_t>;

std::vector<std::pair<uint32_t, uint32_t>> g_trails;  // (car, level) of each trail call
void trail_note() { g_trails.push_back({kt_ctx.r[19], kt_ctx.r[23]}); }

class RivalCars : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    g_trails.clear();
    kt_test::add_routine(k_fn_car_draw_trail, trail_note);
    tables_plant();
    plant8(k_state_running, 20);
  }

  static void tables_plant() {
    const uint32_t columns[] = {k_rival_shadows,        k_rival_wheel_rows,        k_rival_bodies,
                                k_rival_lamps,          k_rival_lamps_alt,         k_rival_linked_bodies,
                                k_rival_linked_bodies_alt, k_rival_markers,        k_rival_markers_alt};
    for (uint32_t c = 0; c < 9; c++) {
      const uint32_t table = columns[c] == k_rival_wheel_rows ? k_wheel_rows : k_tables + 0x80 * c;
      for (uint32_t r = 0; r < 40; r += 4) plant32(columns[c] + r, table);
    }
    // The columns are 40 bytes apart: ten row offsets, shared by models.
    for (uint32_t m = 0; m < 20; m++) plant8(k_model_table + m, uint8_t(4 * (m % 10)));
    plant16(k_tables + 0x80 * 0, k_shadow_id);
    for (uint32_t l = 0; l <= 5; l++) {
      plant16(k_tables + 0x80 * 2 + 2 * l, uint16_t(body_id(l)));
      plant16(k_tables + 0x80 * 3 + 4 * l, uint16_t(lamp_id(l, false, false)));
      plant16(k_tables + 0x80 * 3 + 4 * l + 2, uint16_t(lamp_id(l, false, true)));
      plant16(k_tables + 0x80 * 4 + 4 * l, uint16_t(lamp_id(l, true, false)));
      plant16(k_tables + 0x80 * 4 + 4 * l + 2, uint16_t(lamp_id(l, true, true)));
      plant16(k_tables + 0x80 * 5 + 2 * l, uint16_t(linked_body_id(l, false)));
      plant16(k_tables + 0x80 * 6 + 2 * l, uint16_t(linked_body_id(l, true)));
      plant16(k_tables + 0x80 * 7 + 2 * l, uint16_t(marker_id(l, false)));
      plant16(k_tables + 0x80 * 8 + 2 * l, uint16_t(marker_id(l, true)));
    }
    for (uint32_t k = 0; k < 4; k++) {
      plant_f32(k_wheel_rows + 20 * k, float(k + 1));
      plant_f32(k_wheel_rows + 20 * k + 4, 0.5f);
      plant_f32(k_wheel_rows + 20 * k + 8, -float(k + 1));
      for (uint32_t d = 0; d < 3; d++) plant16(k_wheel_rows + 20 * k + 12 + 2 * d, uint16_t(wheel_id(d, k)));
    }
  }

  // Rival n of a model and tier, at (10, 20, 30) with no turn, index 10 + n.
  static car_record rival(uint8_t model, uint8_t tier, uint32_t n) {
    car_record r;
    r.u32(k_car_flags, k_car_flag_active | k_car_flag_rotation_valid).u8(k_car_grid_slot, uint8_t(10 + n))
        .u8(k_car_model, model).u8(k_car_draw_tier, tier).f32(k_car_x, 10).f32(k_car_y, 20).f32(k_car_z, 30)
        .f32(k_car_rotation, 1).f32(k_car_rotation + 16, 1).f32(k_car_rotation + 32, 1);
    return r;
  }
  // The order list and the rival count; counts[l] is level l + 1's.
  static void order_plant(uint32_t cars, const std::array<uint8_t, 5>& counts) {
    plant32(k_rival_count, cars);
    for (uint32_t n = 0; n < cars; n++) plant32(k_draw_order + 8 * n, car(n));
    for (uint32_t l = 0; l < 5; l++) plant8(k_detail_counts + l, counts[l]);
  }
  std::vector<entry> log() const {
    std::vector<entry> out;
    for (const auto& e : rec->events()) {
      if (e.call == scene_call::node) out.push_back({'n', e.node.object});
      if (e.call == scene_call::static_ref) out.push_back({'l', e.a});
      if (e.call == scene_call::group_end) out.push_back({'e', 0});
    }
    return out;
  }
  // One rival alone at a level: its pass's log.
  std::vector<entry> one(const car_record& r, uint32_t level) {
    rec->clear();
    r.plant(car(0));
    std::array<uint8_t, 5> counts{};
    if (level > 1) counts[level - 1] = 1;
    order_plant(1, counts);
    cars_draw_rivals(false);
    return log();
  }
};

std::vector<entry> group(std::vector<entry> inside) {
  std::vector<entry> out = {{'n', k_shadow_id}, {'n', 0xFFFF}};
  out.insert(out.end(), inside.begin(), inside.end());
  out.push_back({'e', 0});
  return out;
}
std::vector<entry> wheels(uint32_t detail) {
  std::vector<entry> out;
  for (uint32_t k = 0; k < 4; k++) out.push_back({'n', wheel_id(detail, k)});
  return out;
}

// ---- levels and the cars not drawn -------------------------------------------------------------

TEST_F(RivalCars, LevelsFromTheCountsAndCarsNotDrawn) {
  rival(3, 2, 0).plant(car(0));
  rival(3, 0, 1).plant(car(1));
  rival(3, 1, 2).plant(car(2));
  rival(3, 4, 3).plant(car(3));
  order_plant(4, {2, 0, 0, 0, 1});
  plant8(k_trail_counter, 7);
  plant8(k_trail_life + 11, 9);  // the car not drawn has a trail
  cars_draw_rivals(false);
  const std::vector<std::pair<uint32_t, uint32_t>> trails = {{car(0), 5}, {car(2), 1}, {car(3), 1}};
  EXPECT_EQ(g_trails, trails);
  std::vector<entry> want = group({{'l', body_id(5)}, {'l', lamp_id(5, false, false)}});
  const auto level_5_wheels = wheels(0);
  want.insert(want.end() - 1, level_5_wheels.begin(), level_5_wheels.end());
  for (int n = 0; n < 2; n++) {
    const auto more = group({{'l', body_id(1)}, {'l', lamp_id(1, false, false)}});
    want.insert(want.end(), more.begin(), more.end());
  }
  EXPECT_EQ(log(), want);
  EXPECT_EQ(peek8(k_trail_life + 11), 0);
  EXPECT_EQ(peek8(k_trail_counter), 0);
  // Level 1's count is not consumed; the drawn count is levels 1 to 4's.
  EXPECT_EQ(peek8(k_detail_counts), 2);
  EXPECT_EQ(peek8(k_detail_counts + 4), 0);
  EXPECT_EQ(peek8(k_drawn_car_count), 2);
  EXPECT_EQ(peek32(k_node_word3_flags), 0x20000000u);
  // The owner is swapped to each drawn car and back.
  const auto swaps = rec->of(scene_call::owner_swap);
  ASSERT_EQ(swaps.size(), 6u);
  EXPECT_EQ(swaps[0].a, car(0));
  EXPECT_EQ(swaps[2].a, car(2));

  // No rivals: nothing at all.
  rec->clear();
  plant32(k_rival_count, 0);
  plant8(k_trail_counter, 7);
  cars_draw_rivals(false);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(peek8(k_trail_counter), 7);
}

// ---- the group -------------------------------------------------------------------------------

TEST_F(RivalCars, WheelsByLevelAndModel) {
  const struct {
    uint8_t model;
    uint32_t level;
    bool linked;
    int detail;  // -1: no wheels
  } cases[] = {
      {3, 3, false, -1}, {3, 4, false, 1}, {3, 5, false, 0}, {3, 2, false, -1}, {12, 3, false, 2},
      {12, 2, false, -1}, {17, 1, false, 0}, {17, 5, false, 0}, {3, 3, true, 2}, {11, 2, true, -1},
  };
  for (const auto& c : cases) {
    plant8(k_link_setting, c.linked ? 1 : 0);
    const auto got = one(rival(c.model, 1, 0), c.level);
    ASSERT_GE(got.size(), 3u);
    std::vector<entry> tail(got.end() - (c.detail < 0 ? 1 : 5), got.end());
    std::vector<entry> want = c.detail < 0 ? std::vector<entry>{} : wheels(uint32_t(c.detail));
    want.push_back({'e', 0});
    EXPECT_EQ(tail, want) << int(c.model) << " level " << c.level << " linked " << c.linked;
  }
}

TEST_F(RivalCars, BrakeLampAndSelector) {
  EXPECT_EQ(one(rival(3, 1, 0).s32(k_car_brake, 4), 2),
            group({{'l', body_id(2)}, {'l', lamp_id(2, false, true)}}));
  EXPECT_EQ(one(rival(3, 1, 0).s32(k_car_brake, 3), 2),
            group({{'l', body_id(2)}, {'l', lamp_id(2, false, false)}}));
  // The selector as the pass starts picks the other lamp tables.
  rec->clear();
  rival(3, 1, 0).plant(car(0));
  order_plant(1, {1, 0, 0, 0, 0});
  cars_draw_rivals(true);
  EXPECT_EQ(log(), group({{'l', body_id(1)}, {'l', lamp_id(1, true, false)}}));
}

TEST_F(RivalCars, LinkedColourMarkerAndTables) {
  plant8(k_link_setting, 1);
  plant32(k_node_word2, 0x12340000);
  const struct {
    const char* name;
    uint8_t model, units, unit;
    uint32_t damage;        // +76
    uint32_t marker_word;   // 0x1004F0 at the marker node
    bool alt;
  } cases[] = {
      {"model 9, one unit", 9, 1, 5, 0x20, 0x12340000 | 0x8000 | (3 << 7), false},
      {"model 12 keeps the word", 12, 1, 5, 0x20, 0x12340000, false},
      {"two units: the car's unit", 9, 2, 5, 0x20, 0x12340000 | 0x8000 | (5 << 7), false},
      {"no damage bits: the other tables", 2, 1, 0, 0, 0x12340000 | 0x8000 | (3 << 7), true},
  };
  for (const auto& c : cases) {
    plant32(k_node_word2, 0x12340000);
    plant8(k_link_racers, c.units);
    const auto got = one(rival(c.model, 1, 0).u8(k_car_unit_byte, c.unit).u32(k_car_contact, c.damage), 2);
    EXPECT_EQ(got, group({{'n', marker_id(2, c.alt)},
                          {'l', linked_body_id(2, c.alt)},
                          {'l', lamp_id(2, c.alt, false)}}))
        << c.name;
    const auto rows = kt_test::node_log(*rec).rows();
    ASSERT_EQ(rows.size(), 3u) << c.name;
    EXPECT_EQ(rows[2].attribute_template, c.marker_word) << c.name;
    // The marker sits at the group's origin; the word's low half is then
    // the enable bit alone.
    const auto marker = rec->of(scene_call::node)[2].node;
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(marker.translation[i], 0u) << c.name;
    EXPECT_EQ(peek32(k_node_word2) & 0xFFFF, 0x8000u) << c.name;
    // The group's colour word by the car's unit.
    EXPECT_EQ(rows[1].or_word >> 16, 0x2000u + 40 * c.unit) << c.name;
  }
}

// A matrix in register order as the node log holds it (the scene model's
// table order), and the current one.
using mat12 = std::array<float, 12>;
mat12 table_order(const mat12& m) {
  constexpr int order[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};
  mat12 out{};
  for (int i = 0; i < 12; i++) out[i] = m[order[i]];
  return out;
}
mat12 current() {
  mat12 m{};
  for (int i = 0; i < 12; i++) m[i] = float(kt_ctx.f[k_mtx_first_reg + i]);
  return table_order(m);
}

TEST_F(RivalCars, BodyPoseSquashesTheShadowAndTurnsTheGroup) {
  plant_f32(k_rival_shadow_squash, 0.25f);
  auto r = rival(3, 1, 0);
  r.f32(k_car_shell_height, 2).s16(k_car_shell_angles + 2, 0x2000);
  // The pose: the body height and the turn about y.
  mtx_load_translation(0, 2, 0);
  mtx_rotate_y_neg(0x2000);
  const mtx_saved pose = mtx_save();
  auto posed = [&](float squash) {
    mtx_load_translation(10, 20, 30);
    mtx_scale(1.0, squash, 1.0);
    mtx_translate(pose.values[9], pose.values[10], pose.values[11]);
    double rot[9];
    for (int k = 0; k < 9; k++) rot[k] = pose.values[k];
    mtx_rotate_by_m(rot);
    return current();
  };
  const mat12 shadow = posed(0.25f), body = posed(1.0f);
  static_cast<void>(one(r.u16(k_car_view_override, 5), 2));
  auto rows = kt_test::node_log(*rec).rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].matrix, shadow);
  EXPECT_EQ(rows[1].matrix, body);
  // Without a pose both stand at the world frame.
  static_cast<void>(one(r.u16(k_car_view_override, 0), 2));
  rows = kt_test::node_log(*rec).rows();
  const mat12 at = table_order({1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30});
  EXPECT_EQ(rows[0].matrix, at);
  EXPECT_EQ(rows[1].matrix, at);
}

TEST_F(RivalCars, SpinnerOfModel15) {
  plant_f32(k_spinner_x, 1.5f);
  plant_f32(k_spinner_y, 2.5f);
  plant_f32(k_image_half, 0.5f);
  plant32(k_frame_counter, 3);
  const auto got = one(rival(15, 1, 0), 2);
  EXPECT_EQ(got, group({{'l', body_id(2)}, {'l', lamp_id(2, false, false)}, {'n', k_spinner_object}}));
  mtx_load_translation(1.5f, 2.5f, 0.5f);
  mtx_rotate_x((0x10000 - 3 * 512) & 0xFFFF);
  EXPECT_EQ(kt_test::node_log(*rec).rows()[2].matrix, current());
}

TEST_F(RivalCars, WheelsInGroupEntryTakesR3ToR5) {
  rival(3, 1, 0).plant(car(0));
  kt_ctx.r[3] = k_wheel_rows;
  kt_ctx.r[4] = car(0);
  kt_ctx.r[5] = 1;
  kt_call(k_fn_car_draw_wheels_in_group);
  const auto rows = kt_test::node_log(*rec).rows();
  ASSERT_EQ(rows.size(), 4u);
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_EQ(rows[k].object, wheel_id(1, k));
    EXPECT_EQ(rows[k].matrix[0], float(k + 1));
    EXPECT_EQ(rows[k].matrix[2], -float(k + 1));
  }
  // The current matrix is left at the last wheel's place.
  EXPECT_EQ(float(kt_ctx.f[k_mtx_first_reg + 9]), 4.0f);
}

}  // namespace
