// The race HUD's frame driver: the part tables, the start with its set-ups
// and the needle trail's priming, and the per-field drivers.
#include "game/race/hud.h"

#include "game/race/hud_map.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/system/console.h"
#include "game/system/io.h"
#include "game/system/matrix.h"
#include "game/system/print.h"
#include "game/system/race_sounds.h"
#include "game/system/sound_cues.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

// ---- the part tables ------------------------------------------------------------------------

const std::array<uint32_t, k_hud_parts_count> HUD_PARTS = {
    k_fn_hud_wrong_way,         k_fn_hud_pit_notice,    k_fn_hud_lap_list,
    k_fn_hud_race_clock,        k_fn_hud_position,      k_fn_hud_other_cars_if_any,
    k_fn_hud_tacho,             k_fn_hud_gear,          k_fn_hud_out_of_gear,
    k_fn_hud_speed,             k_fn_hud_checkpoint,    k_fn_hud_lap_time,
    k_fn_engine_sound_update,   k_fn_tyre_sound_update, k_fn_race_sounds_update,
    k_fn_overtake_voice,        k_fn_hud_nothing,
};

const std::array<uint32_t, k_hud_parts_count> HUD_PARTS_LINK = {
    k_fn_hud_wrong_way,         k_fn_hud_pit_notice,    k_fn_hud_lap_list,
    k_fn_hud_race_clock,        k_fn_hud_link_position, k_fn_hud_other_cars_if_any,
    k_fn_hud_tacho,             k_fn_hud_gear,          k_fn_hud_out_of_gear,
    k_fn_hud_speed,             k_fn_hud_checkpoint,    k_fn_hud_lap_time,
    k_fn_engine_sound_update,   k_fn_tyre_sound_update, k_fn_race_sounds_update,
    k_fn_overtake_voice,        k_fn_hud_nothing,
};

const std::array<uint32_t, k_hud_parts_after_count> HUD_PARTS_AFTER = {
    k_fn_hud_lap_list, k_fn_hud_race_clock_stopped, k_fn_hud_tacho,
    k_fn_hud_gear,     k_fn_hud_speed,              k_fn_hud_speedo_frame_clear,
};

namespace {

// The needle's turn: the engine speed scaled, offset and held to its range.
constexpr int32_t k_needle_offset = 0x1800;
constexpr int32_t k_needle_top = 0x6800;
constexpr int32_t k_needle_quarter = 0x4000;

// The lap counter's frame tilesets and the laps number.
constexpr uint32_t k_lap_frame_tileset = 15;
constexpr uint32_t k_lap_total_tileset = 16;
constexpr uint32_t k_laps_attribute = 10;
constexpr uint32_t k_racers_attribute = 1;

// The race run's game state: past it the linked driver takes the
// after-race table.
constexpr uint8_t k_state_race_run = 21;
// The guest frame the drivers open.
constexpr uint32_t k_driver_frame = 16;

bool linked_race() { return kt_r8(k_link_setting) != 0 && kt_r8(k_link_racers) != 1; }

// Each part through the registry, the HUD record in r12 and the player car
// in r16.
template <size_t N>
void parts_run(const std::array<uint32_t, N>& parts, uint32_t record, uint32_t car) {
  for (uint32_t part : parts) {
    kt_ctx.r[12] = record;
    kt_ctx.r[16] = car;
    kt_call(part);
  }
}

void driver_begin() {
  io_hud_report();
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_hud_crom_bank, &old_bank, &word));
}

// Primes the needle trail: the needle's tip and base as the tachometer puts
// them, through the current matrix turned by the needle's angle, which is
// the caller's again afterwards.
void needle_trail_prime(uint32_t record) {
  const mtx_saved saved = mtx_save();
  mtx_identity();
  mtx_rotate_z_neg(tacho_needle_turn(kt_r32(k_player_car)));
  const double lift = kt_rf32(k_needle_lift_k);
  const double tip = kt_rf32(k_needle_tip_k);
  const double base = kt_rf32(k_image_tenth);
  constexpr int y_axis = k_mtx_first_reg + 3;
  constexpr int translation = k_mtx_first_reg + 9;
  for (int i = 0; i < 3; i++) {
    const double y = kt_ctx.f[y_axis + i];
    const double t = guest_single::madd(lift, y, kt_ctx.f[translation + i]);
    kt_wf32(record + k_hud_trail_tip + 4 * i, guest_single::madd(tip, y, t));
    kt_wf32(record + k_hud_trail_base + 4 * i, guest_single::madd(base, y, t));
  }
  mtx_restore(saved);
}

// The registers of the guest's inline bank test before its driver: the
// previous bank, the identity the program expects, and 0 when the board's
// identity matches it, else 4.
void hud_bank_lead() {
  kt_ctx.r[3] = kt_r8(k_crom_bank);
  const uint32_t identity = kt_r32(k_identity_copy);
  kt_ctx.r[5] = identity;
  kt_ctx.r[4] = bus_read32(k_rom_identity) == identity ? 0 : 4;
}

// The drivers' frame: the caller's r16 kept, a guest frame around the
// driver, the bank test's registers first.
template <class Body>
void driver_framed(Body body) {
  const uint32_t r16 = kt_ctx.r[16];
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[1] = sp - k_driver_frame;
  kt_w32(kt_ctx.r[1], sp);
  hud_bank_lead();
  body();
  kt_ctx.r[1] = sp;
  kt_ctx.r[16] = r16;
}

}  // namespace

// ---- the needle -------------------------------------------------------------------------------

uint16_t tacho_needle_turn(uint32_t car) {
  const double e = static_cast<double>(static_cast<int32_t>(kt_r32(car + k_car_shown_revs)));
  const double k = kt_rf32(k_needle_factors + 4 * kt_r8(k_chosen_car));
  int32_t v = int32_t(uint32_t(kt_round_i32(guest_single::mul(k, e))) + uint32_t(k_needle_offset));
  if (v < k_needle_offset) v = k_needle_offset;
  if (v > k_needle_top) v = k_needle_top;
  return static_cast<uint16_t>(k_needle_quarter - v);
}

// ---- the start and the set-ups ------------------------------------------------------------------

void hud_start(uint32_t record) {
  kt_w16(record + k_hud_gear_count, 0);
  kt_w32(record + k_hud_wrong_way_count, 0);
  kt_w32(record + k_hud_pit_timer, 0);
  kt_w32(record + k_hud_flags, kt_r32(record + k_hud_flags) & ~k_hud_start_cleared);
  if (linked_race()) {
    kt_w32(record + k_task_routine_word, k_fn_hud_update_link);
    hud_setup_link(record);
  } else {
    kt_w32(record + k_task_routine_word, k_fn_hud_update);
    hud_setup(record);
  }
  needle_trail_prime(record);
  kt_w32(record + k_hud_trail_quads, 0);
  kt_w32(record + k_hud_trail_index, 0);
  kt_w32(record + k_hud_trail_age, 0);
  kt_w32(record + k_hud_trail_pending, 0);
}

void hud_setup(uint32_t record) {
  hud_car_plate_setup();
  hud_car_count_setup();
  hud_speedo_setup(record);
  hud_draw_lap_total();
  race_sound_start();
  course_music_start();
  hud_nothing();
  hud_sect_setup(record);
}

void hud_setup_link(uint32_t record) {
  hud_car_plate_setup();
  kt_dcall(k_fn_hud_racer_count_setup, [] { hud_racer_count_setup(); });
  hud_speedo_setup(record);
  hud_draw_lap_total();
  hud_draw_no_catchup();
  race_sound_start();
  course_music_start();
  hud_nothing();
  hud_sect_setup(record);
}

void hud_draw_lap_total() {
  cmd_tileset_draw(k_lap_frame_tileset, tile_cell(k_hud_page, 6, 1));
  cmd_tileset_draw(k_lap_total_tileset, tile_cell(k_hud_page, 7, 2));
  const uint32_t laps = kt_r8(k_race_laps);
  if (laps > 9) {
    hud_print(tile_cell(k_hud_page, 9, 2), k_hud_laps_wide_format, k_fn_big_text_draw_2x3,
              k_laps_attribute, laps);
  } else {
    hud_print(tile_cell(k_hud_page, 10, 2), k_hud_laps_format, k_fn_big_text_draw_2x3,
              k_laps_attribute, laps);
  }
}

void hud_draw_no_catchup() {
  if (kt_r32(k_catch_up_off) == 0) return;
  uint32_t text = k_hud_no_catchup_text;
  static_cast<void>(tile_puts(&text, tile_cell(k_hud_page, 1, 1)));
}

uint32_t hud_draw_racers() {
  return hud_print(tile_cell(k_hud_page, 4, 32), k_hud_racers_format, k_fn_big_text_draw_1x2,
                   k_racers_attribute, kt_r8(k_link_racers));
}

void hud_nothing() {}

// ---- the drivers ----------------------------------------------------------------------------------

void hud_update(uint32_t record) {
  driver_framed([record] {
    driver_begin();
    const uint32_t car = kt_r32(k_player_car);
    if (static_cast<int32_t>(kt_r32(k_race_over)) == k_race_is_over) {
      parts_run(HUD_PARTS_AFTER, record, car);
    } else {
      parts_run(HUD_PARTS, record, car);
    }
  });
}

void hud_update_link(uint32_t record) {
  driver_framed([record] {
    driver_begin();
    const uint32_t car = kt_r32(k_player_car);
    if (kt_r8(k_state_running) > k_state_race_run) {
      parts_run(HUD_PARTS_AFTER, record, car);
    } else {
      parts_run(HUD_PARTS_LINK, record, car);
    }
  });
}

// ---- adapters -------------------------------------------------------------------------------------

// Returns with the return address in r0, as the guest's leaf leaves it.
void hud_setup_nothing_abi() { kt_ctx.r[0] = kt_ctx.lr; }

void hud_draw_racers_abi() {
  static_cast<void>(hud_draw_racers());
  kt_ctx.r[11] = k_hud_racers_left_cell;
}

// The markers' depth step, reached by its guest address alone.
#define KT_ROUTINE_OF_marker_scale KT_NATIVE(marker_depth)

HUD_ROUTINES(KT_ROUTINE_FORMS)
