// The car motions: the crash throw's speed bands and its hold, the frames a
// motion plays and the pick of its table, the motion choice's thresholds
// and kinds, the update's holds, scaling and re-derived row, and the crash
// cues.
#include "game/course/car_motions.h"

#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/race/race_flow.h"
#include "game/race/rivals_map.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_other = 0x200400;
constexpr uint32_t k_motions = 0x210000;  // synthetic motion tables and motions
constexpr uint32_t k_nodes = 0x218000;    // a synthetic off-path node list

uint32_t bits(float v) { return kt_float_bits(v); }
float f32_at(uint32_t address) { return kt_bits_float(peek32(address)); }

class CarMotions : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    sound_queue_reset();
    kt_ctx.msr &= ~k_msr_ee;
    plant32(k_player_car, k_player);
    queue_empty();
  }
  void TearDown() override { sound_queue_reset(); }
  static void queue_empty() {
    plant32(k_queue_control, 0);
    plant32(k_queue_ring, 0);
  }
  // The sound commands queued since the queue was emptied.
  static std::vector<uint32_t> queued() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < peek8(k_queue_count); i++) out.push_back(peek32(k_queue_ring + 4 * i) & 0xFFFFFF);
    return out;
  }
};

// ---- the crash throw -------------------------------------------------------------------

// A one-entry motion table at k_motions + 0x100 x n whose motion has the
// frame count and frames whose heights are base + frame number.
uint32_t plant_motion(uint32_t n, uint32_t frames, float base) {
  const uint32_t table = k_motions + 0x100 * n;
  const uint32_t motion = table + 8;
  plant32(table, 1);
  plant32(table + 4, motion);
  plant32(motion, frames);
  for (uint32_t f = 0; f < frames; f++) {
    const uint32_t frame = motion + 4 + 16 * f;
    plant32(frame + 4, bits(base + float(f)));
    plant16(frame + 10, uint16_t(0x100 + f));
    plant16(frame + 12, uint16_t(0x200 + f));
    plant16(frame + 14, uint16_t(0x300 + f));
  }
  return table;
}

// Each band's two throw tables: the band's first motion heights 100, 300,
// 500 and its second (byte +246 set) 200, 400, 600.
void plant_throw_tables() {
  const uint32_t pairs[3] = {k_throw_tables_low, k_throw_tables_mid, k_throw_tables_high};
  for (uint32_t band = 0; band < 3; band++) {
    plant32(pairs[band], plant_motion(2 * band, 10, 100.0f + 200.0f * band));
    plant32(pairs[band] + 4, plant_motion(2 * band + 1, 10, 200.0f + 200.0f * band));
  }
}

struct throw_case {
  int32_t speed;
  uint32_t result;
  uint32_t voice;   // 0: none queued
  uint8_t band;     // player +469
  float height;     // the first frame's height the throw played
};

TEST_F(CarMotions, ThrowBandsPickVoiceCueOffsetAndMotion) {
  const throw_case cases[] = {
      {279, k_throw_none, 0, 0xEE, 0.0f},
      {280, k_throw_started, k_throw_voice_low, 0, 100.0f},
      {299, k_throw_started, k_throw_voice_low, 0, 100.0f},
      {300, k_throw_started, k_throw_voice_mid, 8, 300.0f},
      {319, k_throw_started, k_throw_voice_mid, 8, 300.0f},
      {320, k_throw_started, k_throw_voice_high, 16, 500.0f},
      {321, k_throw_started, k_throw_voice_high, 16, 500.0f},
  };
  plant_throw_tables();
  for (const throw_case& c : cases) {
    for (uint8_t side : {uint8_t(0), uint8_t(2)}) {
      SCOPED_TRACE(testing::Message() << "speed " << c.speed << " side " << int(side));
      plant32(k_queue_control, 0);  // an empty ring
      plant32(k_queue_ring, 0);
      car_record().s32(k_car_speed, c.speed).u8(k_car_crash_band, 0xEE).u8(k_car_wall_side, side)
          .plant(k_player);
      car_record().u8(k_car_stop_count, 10).plant(k_other);

      EXPECT_EQ(car_crash_throw_player(k_other), c.result);
      EXPECT_EQ(peek8(k_player + k_car_crash_band), c.band);
      if (c.voice == 0) {
        EXPECT_EQ(peek8(k_queue_count), 0);
        EXPECT_EQ(peek8(k_other + k_car_stop_count), 10);
        EXPECT_EQ(peek16(k_player + k_car_view_override), 0);
        continue;
      }
      EXPECT_EQ(peek8(k_queue_count), 1);
      EXPECT_EQ(peek32(k_queue_ring) & 0xFFFFFF, c.voice);
      // The argument's crash strength, the player's motion: one frame played.
      EXPECT_EQ(peek8(k_other + k_car_stop_count), k_throw_strength);
      EXPECT_EQ(peek16(k_player + k_car_view_override), 9);
      const float height = c.height + (side != 0 ? 100.0f : 0.0f);
      EXPECT_EQ(f32_at(k_player + k_car_shell_height), height);
    }
  }
}

TEST_F(CarMotions, ThrowKeepsAHigherCrashStrength) {
  plant_throw_tables();
  car_record().s32(k_car_speed, 300).plant(k_player);
  car_record().u8(k_car_stop_count, 64).plant(k_other);
  EXPECT_EQ(car_crash_throw_player(k_other), k_throw_started);
  EXPECT_EQ(peek8(k_other + k_car_stop_count), 64);
}

// While motions are held the voice still sounds and the cue offset is set.
TEST_F(CarMotions, HeldMotionsGiveTheVoiceOnly) {
  plant_throw_tables();
  plant32(k_crash_hold, 5);
  car_record().s32(k_car_speed, 320).plant(k_player);
  car_record().u8(k_car_stop_count, 10).plant(k_other);
  EXPECT_EQ(car_crash_throw_player(k_other), k_throw_blocked);
  EXPECT_EQ(peek32(k_queue_ring) & 0xFFFFFF, k_throw_voice_high);
  EXPECT_EQ(peek8(k_player + k_car_crash_band), 16);
  EXPECT_EQ(peek8(k_other + k_car_stop_count), 10);
  EXPECT_EQ(peek16(k_player + k_car_view_override), 0);
  EXPECT_EQ(peek32(k_player + k_car_motion_frame), 0u);
}

// The guest entry: the car in r3, the result in r3 and condition field 0.
TEST_F(CarMotions, ThrowEntryLeavesResultInR3AndCr0) {
  plant_throw_tables();
  car_record().s32(k_car_speed, 250).plant(k_player);
  kt_ctx.r[3] = k_other;
  kt_ctx.cr = 0;
  kt_call(k_fn_car_crash_throw_player);
  EXPECT_EQ(kt_ctx.r[3], k_throw_none);
  EXPECT_EQ(kt_ctx.cr >> 28, 0x2u);  // equal
  car_record().s32(k_car_speed, 290).plant(k_player);
  kt_ctx.r[3] = k_other;
  kt_call(k_fn_car_crash_throw_player);
  EXPECT_EQ(kt_ctx.r[3], k_throw_started);
  EXPECT_EQ(kt_ctx.cr >> 28, 0x4u);  // greater
}

// A motion of 8 frames plays in six calls, two frames in the calls that
// leave 7 and 3; the seventh call clears the motion's height and angles.
TEST_F(CarMotions, MotionPlaysTwoFramesEveryFourthStep) {
  const uint32_t table = plant_motion(0, 8, 1.0f);
  const uint32_t motion = table + 8;
  car_record().u8(k_car_grid_slot, 3).plant(k_player);
  plant8(k_racer_index, 3);
  car_motion_start(k_player, table);
  EXPECT_EQ(peek16(k_player + k_car_view_override), 8);
  EXPECT_EQ(peek16(k_player + k_car_crash_off), uint16_t(8 - 114));
  EXPECT_EQ(peek8(k_player + k_car_motion_count3), uint8_t(8 - 114));
  const uint16_t left_after[6] = {6, 5, 4, 2, 1, 0};
  const float height_after[6] = {2, 3, 4, 6, 7, 8};
  for (int call = 0; call < 6; call++) {
    car_motion_play(k_player);
    EXPECT_EQ(peek16(k_player + k_car_view_override), left_after[call]) << call;
    EXPECT_EQ(f32_at(k_player + k_car_shell_height), height_after[call]) << call;
  }
  EXPECT_EQ(peek32(k_player + k_car_motion_frame), motion + 4 + 8 * 16);
  EXPECT_EQ(peek16(k_player + k_car_shell_angles), 0x107);
  EXPECT_EQ(peek16(k_player + k_car_shell_angles + 4), 0x307);
  EXPECT_NE(peek32(k_player) & k_car_flag_motion_frame, 0u);
  car_motion_play(k_player);
  EXPECT_EQ(peek32(k_player + k_car_shell_height), 0u);
  for (uint32_t a = 0; a < 3; a++) EXPECT_EQ(peek16(k_player + k_car_shell_angles + 2 * a), 0);
}

// A car that is not the player's picks by the rotating counter, which steps.
TEST_F(CarMotions, MotionPickOfOtherCarsRotates) {
  const uint32_t table = k_motions;
  plant32(table, 3);
  for (uint32_t i = 0; i < 3; i++) {
    plant32(table + 4 + 4 * i, k_motions + 0x100 * (i + 1));
    plant32(k_motions + 0x100 * (i + 1), 20 + i);
  }
  plant8(k_racer_index, 0);
  plant8(k_motion_pick_counter, 4);
  car_record().u8(k_car_grid_slot, 1).plant(k_other);
  car_motion_start(k_other, table);
  EXPECT_EQ(peek16(k_other + k_car_view_override), 21);  // 4 mod 3
  EXPECT_EQ(peek8(k_motion_pick_counter), 5);
}

// ---- the motion choice ---------------------------------------------------------------------

// Table n's one motion has 10 frames whose heights start at 100 n.
void plant_choice_tables() {
  plant32(k_spin_tables, plant_motion(1, 10, 100));
  plant32(k_bump_tables_left, plant_motion(2, 10, 200));
  plant32(k_bump_tables_right, plant_motion(3, 10, 300));
  plant32(k_off_path_tables_slow, plant_motion(4, 10, 400));
  plant32(k_off_path_tables_fast, plant_motion(5, 10, 500));
  plant8(k_course, 2);
  plant32(k_off_path_nodes + 8, k_nodes);
  plant16(k_nodes, 2);
  plant16(k_nodes + 2, 40);
  plant16(k_nodes + 4, 41);
}

TEST_F(CarMotions, CheckPicksByRequestSpeedAndNode) {
  plant_choice_tables();
  const struct {
    const char* name;
    uint32_t flags;
    int32_t speed;
    uint16_t node, frames_left, bits_before, slip;
    uint16_t bits_after;  // +720
    float height;         // 0: no motion started
  } cases[] = {
      {"spin", k_car_flag_knocked_hard, 0, 0, 0, 0x0101, 0, 0x0141, 100},
      {"spin over a motion", k_car_flag_knocked_hard | k_car_flag_knocked, 0, 0, 5, 0x0080, 0, 0x0040, 100},
      {"bump at 80", k_car_flag_knocked, 80, 0, 0, 0, 0, 0x0020, 300},
      {"bump at 80, bit 0x8000", k_car_flag_knocked, 80, 0, 0, 0, 0x8000, 0x0020, 200},
      {"no bump at 79", k_car_flag_knocked, 79, 40, 0, 0, 0, 0, 0},
      {"no bump with frames left", k_car_flag_knocked, 200, 0, 3, 0, 0, 0, 0},
      {"off path at 180", 0, 180, 41, 0, 0, 0, 0x0080, 400},
      {"off path at 251", 0, 251, 40, 0, 0x0004, 0, 0x0084, 500},
      {"not at 179", 0, 179, 40, 0, 0, 0, 0, 0},
      {"not off the nodes", 0, 200, 42, 0, 0, 0, 0, 0},
      {"not with frames left", 0, 200, 40, 2, 0, 0, 0, 0},
      {"a spin ended: off path", 0, 200, 40, 0, 0x0040, 0, 0x0080, 400},
      {"a spin ended: bump", k_car_flag_knocked, 100, 0, 0, 0x0040, 0, 0x0020, 300},
      {"a spin running", k_car_flag_knocked, 100, 40, 1, 0x0040, 0, 0x0040, 0},
  };
  for (const auto& c : cases) {
    car_record()
        .u32(k_car_flags, c.flags | k_car_flag_active)
        .s32(k_car_speed, c.speed)
        .u16(k_car_path_node, c.node)
        .u16(k_car_view_override, c.frames_left)
        .u16(k_car_motion_bits, c.bits_before)
        .u16(k_car_rear_slip, c.slip)
        .u8(k_car_grid_slot, 5)
        .plant(k_other);
    car_motion_check(k_other);
    EXPECT_EQ(peek32(k_other + k_car_flags) & ~k_car_flag_motion_frame, k_car_flag_active) << c.name;
    EXPECT_EQ(peek16(k_other + k_car_motion_bits), c.bits_after) << c.name;
    if (c.height == 0) {
      EXPECT_EQ(peek16(k_other + k_car_view_override), c.frames_left) << c.name;
      continue;
    }
    EXPECT_EQ(peek16(k_other + k_car_view_override), 9) << c.name;
    EXPECT_EQ(f32_at(k_other + k_car_shell_height), c.height) << c.name;
    if (c.bits_after == k_motion_spin) {
      EXPECT_EQ(peek8(k_other + k_car_stop_count), k_spin_strength) << c.name;
    }
  }
}

// ---- the update ------------------------------------------------------------------------------

TEST_F(CarMotions, UpdateHoldsAndCountsDownForThePlayer) {
  const uint32_t table = plant_motion(0, 8, 1.0f);
  plant8(k_racer_index, 3);
  plant8(k_state_running, 20);
  const struct {
    const char* name;
    bool player;
    bool motion;
    uint32_t hold, sound_hold, spacing;        // before
    uint32_t hold_after, sound_after, spacing_after;
  } cases[] = {
      {"player in a motion", true, true, 0, 100, 0, 202, 99, 0},
      {"player, held long", true, false, 500, 400, 300, 203, 171, 171},
      {"player, all run out", true, false, 1, 0, 1, 0, 0, 0},
      {"rival in a motion", false, true, 0, 100, 50, 203, 100, 50},
  };
  for (const auto& c : cases) {
    car_record().u8(k_car_grid_slot, c.player ? 3 : 4).plant(k_other);
    if (c.motion) car_motion_start(k_other, table);
    plant32(k_crash_hold, c.hold);
    plant32(k_crash_sound_hold, c.sound_hold);
    plant32(k_start_spacing, c.spacing);
    car_motion_update(k_other);
    EXPECT_EQ(peek32(k_crash_hold), c.hold_after) << c.name;
    EXPECT_EQ(peek32(k_crash_sound_hold), c.sound_after) << c.name;
    EXPECT_EQ(peek32(k_start_spacing), c.spacing_after) << c.name;
    EXPECT_EQ(peek16(k_other + k_car_view_override), c.motion ? 6 : 0) << c.name;
  }
}

// When the second count is 1 with the byte +265's bit, the node row and
// the heading are taken again; the off-path motion scales the height by
// the speed outside the race's player car.
TEST_F(CarMotions, UpdateRederivesAndScales) {
  // The second counts start at 1 and 2; the first frame's height is 2.
  const uint32_t tables[2] = {plant_motion(0, 115, 2.0f), plant_motion(8, 116, 2.0f)};
  plant32(k_motion_speed_divisor_k, bits(200));
  plant8(k_racer_index, 3);
  plant8(k_state_running, 20);
  const struct {
    uint32_t table;
    uint8_t rederive;
    bool taken;
  } cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}};
  for (const auto& c : cases) {
    car_record().u8(k_car_grid_slot, 4).u8(k_car_motion_rederive, c.rederive).u16(k_car_path_node, 7)
        .u16(k_car_pit_heading, 0x1234).u16(k_car_travel_dir, 0x5555).s32(k_car_speed, 100)
        .u16(k_car_motion_bits, k_motion_off_path).plant(k_other);
    car_motion_start(k_other, tables[c.table]);
    car_motion_update(k_other);
    EXPECT_EQ(peek16(k_other + k_car_node_row), c.taken ? 7 * 28 : 0) << c.table << int(c.rederive);
    EXPECT_EQ(peek16(k_other + k_car_travel_dir), c.taken ? 0x1234 : 0x5555) << c.table << int(c.rederive);
    EXPECT_EQ(peek16(k_other + k_car_motion_bits), k_motion_off_path | k_motion_scaled);
  }
  // The first frame's height 2, times 100 / 200 (table 0 plays one frame).
  car_record().u8(k_car_grid_slot, 4).s32(k_car_speed, 100).u16(k_car_motion_bits, k_motion_off_path)
      .plant(k_other);
  car_motion_start(k_other, tables[0]);
  car_motion_update(k_other);
  EXPECT_EQ(f32_at(k_other + k_car_shell_height), 1.0f);
  // Without the off-path bit the scaled bit is cleared and the height kept.
  car_record().u8(k_car_grid_slot, 4).u16(k_car_motion_bits, k_motion_scaled | k_motion_bump).plant(k_other);
  car_motion_start(k_other, tables[0]);
  car_motion_update(k_other);
  EXPECT_EQ(f32_at(k_other + k_car_shell_height), 2.0f);
  EXPECT_EQ(peek16(k_other + k_car_motion_bits), k_motion_bump);
}

// ---- the crash cues --------------------------------------------------------------------------

TEST_F(CarMotions, CuesInTheRaceByFrameLeft) {
  plant8(k_racer_index, 3);
  plant8(k_state_running, k_state_race);
  // List at offset 0: (5, kind 1), (3, kind 2), end; at offset 16 ten
  // pairs that never match, then one that would.
  plant16(k_crash_cues, 5);
  plant16(k_crash_cues + 2, 1);
  plant16(k_crash_cues + 4, 3);
  plant16(k_crash_cues + 6, 2);
  for (uint32_t i = 0; i < 10; i++) plant16(k_crash_cues + 16 + 4 * i, uint16_t(100 + i));
  plant16(k_crash_cues + 16 + 40, 50);
  const struct {
    uint8_t band;
    uint16_t left;
    std::vector<uint32_t> sounds;
  } cases[] = {
      {0, 5, {k_crash_cue_first}},
      {0, 3, {k_crash_cue_other}},
      {0, 4, {}},
      {16, 50, {k_crash_cue_first}},
  };
  for (const auto& c : cases) {
    queue_empty();
    car_record().u8(k_car_grid_slot, 3).u8(k_car_crash_band, c.band).u16(k_car_view_override, c.left)
        .u16(k_car_motion_bits, k_motion_scaled).plant(k_player);
    car_motion_cue_sound(k_player);
    EXPECT_EQ(queued(), c.sounds) << int(c.band) << " " << c.left;
  }
  // The update cues the race's player car and clears its scaled bit.
  queue_empty();
  car_record().u8(k_car_grid_slot, 3).u8(k_car_crash_band, 8).u16(k_car_motion_bits, k_motion_scaled)
      .plant(k_player);
  car_motion_update(k_player);
  EXPECT_EQ(queued(), std::vector<uint32_t>{});
  EXPECT_EQ(peek16(k_player + k_car_motion_bits), 0);
}

// The guest entries take the car in r12 (the choice and the update) and
// r16 (the cues).
TEST_F(CarMotions, EntriesTakeTheirRegisters) {
  car_record().u32(k_car_flags, k_car_flag_knocked).plant(k_other);
  kt_ctx.r[12] = k_other;
  kt_call(k_fn_car_motion_check);
  EXPECT_EQ(peek32(k_other + k_car_flags), 0u);
  plant8(k_racer_index, 3);
  car_record().u8(k_car_grid_slot, 3).plant(k_player);
  plant32(k_crash_sound_hold, 9);
  kt_ctx.r[12] = k_player;
  kt_call(k_fn_car_motion_update);
  EXPECT_EQ(peek32(k_crash_sound_hold), 8u);
  plant16(k_crash_cues, 1);
  plant16(k_player + k_car_view_override, 1);
  kt_ctx.r[16] = k_player;
  kt_call(k_fn_car_motion_cue_sound);
  EXPECT_EQ(queued(), std::vector<uint32_t>{k_crash_cue_other});
}

}  // namespace
