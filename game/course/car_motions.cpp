// Car motions and the crash throw (car_motions.h).
#include "game/course/car_motions.h"

#include "game/course/course_map.h"
#include "game/race/race_flow.h"
#include "game/race/rivals_map.h"
#include "game/system/sound_queue.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

// Moves a car's body through table-driven motions: each frame of a motion gives the shell height
// and three shell angles. car_motion_check turns knock flags or off-path nodes into a new motion,
// and the crash throw starts one on the player's car; both go through car_motion_start, which
// picks a motion, and car_motion_play, which steps it. car_motion_update then advances a running
// motion and adjusts its height or cues sounds. The shared crash hold word, refilled while a
// motion runs and lowered on the player's update, blocks a new throw until it reaches 0.
uint32_t player_car() { return kt_r32(k_player_car); }
bool is_player(uint32_t car) { return kt_r8(car + k_car_grid_slot) == kt_r8(k_racer_index); }
// Despite its name, this halfword counts the motion frames still to play; 0 means no motion is
// running.
uint32_t frames_left(uint32_t car) { return kt_r16(car + k_car_view_override); }

// A motion of a kind from the table a program-image word names: the kind
// replaces the motion bits, then the motion starts and plays a frame.
void motion_begin(uint32_t car, uint16_t kind, uint32_t tables_word) {
  const uint32_t bits = kt_r16(car + k_car_motion_bits);
  kt_w16(car + k_car_motion_bits, static_cast<uint16_t>((bits & ~k_motion_kinds) | kind));
  car_motion_start(car, kt_r32(tables_word));
  car_motion_play(car);
}

void bump(uint32_t car, int32_t speed) {
  if (speed < k_bump_speed_least) return;
  const bool left = (kt_r16(car + k_car_rear_slip) & k_bump_left_bit) != 0;
  motion_begin(car, k_motion_bump, left ? k_bump_tables_left : k_bump_tables_right);
}

// The off-path motion while the car is on one of the course's nodes.
void off_path(uint32_t car, int32_t speed) {
  // The course's list is a halfword count followed by that many node numbers, so a count of 0
  // starts nothing.
  const uint32_t list = kt_r32(k_off_path_nodes + 4 * kt_r8(k_course));
  const uint32_t node = kt_r16(car + k_car_path_node);
  const uint32_t count = kt_r16(list);
  for (uint32_t i = 0; i < count; i++) {
    if (kt_r16(list + 2 + 2 * i) != node) continue;
    motion_begin(car, k_motion_off_path, speed > k_off_path_fast ? k_off_path_tables_fast : k_off_path_tables_slow);
    return;
  }
}

// A countdown one lower, kept within 0..most.
void count_down(uint32_t word, int32_t most) {
  // At 0 the subtraction wraps to 0xFFFFFFFF, which reads as -1 when signed and is raised back to
  // 0.
  int32_t v = static_cast<int32_t>(kt_r32(word) - 1);
  if (v < 0) v = 0;
  if (v > most) v = most;
  kt_w32(word, static_cast<uint32_t>(v));
}

}  // namespace

// ---- start and play ----------------------------------------------------------------------

// The player's car picks its motion by its slot, every other car by the
// rotating counter, which then steps on.
void car_motion_start(uint32_t car, uint32_t table) {
  // The table is a count followed by motion addresses. With a count of 3, a pick of 4 gives 4 % 3
  // = 1, the address at table + 8. A count of 0 skips the remainder, which would divide by zero,
  // and takes the address at table + 4.
  const uint32_t count = kt_r32(table);
  uint32_t pick = kt_r8(car + k_car_grid_slot);
  if (pick != kt_r8(k_racer_index)) {
    pick = kt_r8(k_motion_pick_counter);
    kt_w8(k_motion_pick_counter, pick + 1);
  }
  const uint32_t motion = kt_r32(table + 4 + (count != 0 ? 4 * (pick % count) : 0));
  const uint32_t frames = kt_r32(motion);
  kt_w16(car + k_car_view_override, frames);
  kt_w16(car + k_car_crash_off, frames - k_motion_count_bias);
  kt_w8(car + k_car_motion_count3, frames - k_motion_count_bias);
  kt_w32(car + k_car_motion_frame, motion + k_motion_frames);
}

// The call after the last frame finds the count at 0 and levels the body, so the final pose stays
// until then.
void car_motion_play(uint32_t car) {
  if (frames_left(car) == 0) {
    kt_w32(car + k_car_shell_height, 0);
    for (uint32_t a = 0; a < 3; a++) kt_w16(car + k_car_shell_angles + 2 * a, 0);
    return;
  }
  while (frames_left(car) != 0) {
    const uint32_t left = (frames_left(car) - 1) & 0xFFFF;
    kt_w16(car + k_car_view_override, left);
    if (kt_r16(car + k_car_crash_off) != 0) {
      kt_w16(car + k_car_crash_off, kt_r16(car + k_car_crash_off) - 1);
    }
    const uint32_t frame = kt_r32(car + k_car_motion_frame);
    kt_w32(car + k_car_motion_frame, frame + k_motion_frame_bytes);
    kt_w32(car + k_car_shell_height, kt_r32(frame + k_frame_height));
    for (uint32_t a = 0; a < 3; a++) {
      kt_w16(car + k_car_shell_angles + 2 * a, kt_r16(frame + k_frame_angles + 2 * a));
    }
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | k_car_flag_motion_frame);
    // A remainder of 3 plays a second frame in the same call, whose pose overwrites the first.
    // From 8 frames left the calls end at 6, 5, 4, 2, 1 and 0: four frames pass in three calls.
    if ((left & 3) != 3) break;
  }
}

// ---- the crash throw ---------------------------------------------------------------------

uint32_t car_crash_throw_player(uint32_t car) {
  // Speed, wall side and the motion belong to the player's car; only the stop count is raised on
  // the car passed in, which may be another.
  const uint32_t player = player_car();
  const int32_t speed = static_cast<int32_t>(kt_r32(player + k_car_speed));
  if (speed < k_throw_speed_low) return k_throw_none;
  uint32_t voice = k_throw_voice_low, band = 0, tables = k_throw_tables_low;
  if (speed >= k_throw_speed_high) {
    voice = k_throw_voice_high, band = 16, tables = k_throw_tables_high;
  } else if (speed >= k_throw_speed_mid) {
    voice = k_throw_voice_mid, band = 8, tables = k_throw_tables_mid;
  }
  // The sound and the crash band come before the hold test, so a blocked throw still has both.
  static_cast<void>(sound_queue_command(voice));
  kt_w8(player + k_car_crash_band, band);
  if (kt_r32(k_crash_hold) != 0) return k_throw_blocked;
  if (kt_r8(car + k_car_stop_count) < k_throw_strength) {
    kt_w8(car + k_car_stop_count, k_throw_strength);
  }
  const uint32_t table = kt_r32(tables + (kt_r8(player + k_car_wall_side) != 0 ? 4 : 0));
  car_motion_start(player, table);
  car_motion_play(player);
  return k_throw_started;
}

// The result in r3 and condition field 0 (its comparison with 0).
void car_crash_throw_player_abi() {
  const uint32_t result = car_crash_throw_player(kt_ctx.r[3]);
  kt_ctx.r[3] = result;
  kt_set_cr0(static_cast<int32_t>(result));
}

// ---- the choice, the cues and the update -------------------------------------------------

void car_motion_check(uint32_t car) {
  // Both knock flags are cleared before any choice, so a knock acts once at most; the tests below
  // use the copy read here.
  const uint32_t flags = kt_r32(car + k_car_flags);
  kt_w32(car + k_car_flags, flags & ~(k_car_flag_knocked_hard | k_car_flag_knocked));
  const int32_t speed = static_cast<int32_t>(kt_r32(car + k_car_speed));
  const bool left = frames_left(car) != 0;
  const bool knocked = (flags & k_car_flag_knocked) != 0;
  if (flags & k_car_flag_knocked_hard) {
    kt_w8(car + k_car_stop_count, k_spin_strength);
    motion_begin(car, k_motion_spin, k_spin_tables);
    return;
  }
  // A hard knock has already replaced any running motion above; a plain knock arriving during one
  // is dropped.
  if (left) return;
  if (knocked) {
    bump(car, speed);
  } else if (speed >= k_off_path_speed_least) {
    off_path(car, speed);
  }
}

// The band is a byte offset into the cue table: 0, 8 or 16, two four-byte pairs apart. Each pair
// holds a frames-left value and a sound kind, and a frame of 0 ends the list silently.
void car_motion_cue_sound(uint32_t car) {
  const uint32_t list = k_crash_cues + kt_r8(car + k_car_crash_band);
  const uint32_t left = frames_left(car);
  for (uint32_t i = 0; i < k_crash_cue_pairs_most; i++) {
    const uint32_t frame = kt_r16(list + 4 * i);
    if (frame == 0) return;
    if (frame != left) continue;
    const bool first = kt_r16(list + 4 * i + 2) == k_crash_cue_kind_first;
    static_cast<void>(sound_queue_command(first ? k_crash_cue_first : k_crash_cue_other));
    return;
  }
  // Reached only when the full number of pairs was read with neither a match nor an end mark.
  static_cast<void>(sound_queue_command(k_crash_cue_first));
}

void car_motion_update(uint32_t car) {
  if (frames_left(car) != 0) {
    // Refilled before the frame plays, by whichever car is in motion, so the hold starts to run
    // out only after the last frame.
    kt_w32(k_crash_hold, k_crash_hold_most);
    if (kt_r16(car + k_car_crash_off) == k_motion_rederive_count &&
        (kt_r8(car + k_car_motion_rederive) & k_car_motion_rederive_bit)) {
      kt_w16(car + k_car_node_row, kt_r16(car + k_car_path_node) * k_node_row_step);
      kt_w16(car + k_car_travel_dir, kt_r16(car + k_car_pit_heading));
    }
  }
  car_motion_play(car);
  const bool player = is_player(car);
  const uint16_t bits = kt_r16(car + k_car_motion_bits);
  // During the race the player's car gets cues and keeps the table's height; scaling is left to
  // the other cars, or to the player's outside that state.
  if (kt_r8(k_state_running) == k_state_race && player) {
    car_motion_cue_sound(car);
    kt_w16(car + k_car_motion_bits, static_cast<uint16_t>(bits & ~k_motion_scaled));
  } else if (frames_left(car) != 0 && (bits & k_motion_off_path)) {
    kt_w16(car + k_car_motion_bits, static_cast<uint16_t>(bits | k_motion_scaled));
    const double speed = static_cast<double>(static_cast<int32_t>(kt_r32(car + k_car_speed)));
    const double scale = kt_single(kt_single(speed) / kt_rf32(k_motion_speed_divisor_k));
    // The play above has just rewritten the height from the frame, so the scale does not build up
    // from call to call.
    kt_wf32(car + k_car_shell_height, kt_single(kt_rf32(car + k_car_shell_height) * scale));
  } else {
    kt_w16(car + k_car_motion_bits, static_cast<uint16_t>(bits & ~k_motion_scaled));
  }
  // These countdowns are shared words, so only the player's update lowers them; otherwise they
  // would fall once for every car updated.
  if (!player) return;
  count_down(k_crash_hold, k_crash_hold_most);
  count_down(k_crash_sound_hold, k_crash_sound_hold_most);
  count_down(k_start_spacing, k_start_spacing_fields);
}

void car_motion_check_call(uint32_t car) {
  kt_dcall(k_fn_car_motion_check, [car] { car_motion_check(car); });
}
void car_motion_update_call(uint32_t car) {
  kt_dcall(k_fn_car_motion_update, [car] { car_motion_update(car); });
}

COURSE_CAR_MOTION_ROUTINES(KT_ROUTINE_FORMS)
