// The attract logo page and the credit line.
#include "game/race/logo_page.h"

#include "game/race/hud_print.h"
#include "game/race/race_flow.h"
#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The four text pages; the credit line lies on page A, the logo art on C.
constexpr uint32_t k_page_a = k_tilemaps;
constexpr uint32_t k_page_c = k_tilemaps + 2 * k_tilemap_size;

// The layer control of the normal 2D picture.
constexpr uint32_t k_layers_normal = 0x3300;

// The logo art's tileset by region, and the region that has its own.
constexpr uint8_t k_region_own_logo = 1;
constexpr uint32_t k_logo_region_1 = 341;
constexpr uint32_t k_logo_other = 184;

// The credit line's cells (column, row on page A) and tilesets.
constexpr uint32_t k_frame_left_tileset = 109;
constexpr uint32_t k_frame_right_tileset = 108;
constexpr uint32_t k_line_row = 45;
constexpr uint32_t k_frame_left_column = 27;
constexpr uint32_t k_frame_text_column = 41;
constexpr uint32_t k_frame_right_column = 44;
constexpr uint32_t k_frame_right_row = 41;
constexpr uint32_t k_credit_column = 8;
constexpr uint32_t k_prompt_column = 14;
constexpr uint32_t k_prompt_row = 36;
constexpr uint32_t k_text_column = 1;
constexpr uint32_t k_text_row = 1;

// The attributes of the credit line's texts and of the prompt.
constexpr uint32_t k_line_attribute = 1;
constexpr uint32_t k_prompt_attribute = 2;

// The attract cameo's record word whose bit moves the line left.
constexpr uint32_t k_cameo_shift_word = 76;
constexpr uint32_t k_cameo_shift_bit = 0x00000001;

// The coin setting of one coin a credit, and the prompt's 24 fields in 32.
constexpr uint8_t k_one_coin_setting = 1;
constexpr uint32_t k_prompt_phase_bits = 0x00000018;

// The credit states, the prompt's row for each.
constexpr uint32_t k_prompt_idle = 0;
constexpr uint32_t k_prompt_free_play = 1;
constexpr uint32_t k_prompt_coins = 2;
constexpr uint32_t k_prompt_coins_of = 3;

// s: 1 when the cameo's bit moves the credit line one column left.
uint32_t cameo_shift() {
  const uint32_t cameo = kt_r32(k_slot_cameo);
  return (kt_r32(cameo + k_cameo_shift_word) & k_cameo_shift_bit) ? 1 : 0;
}

bool free_play() { return kt_r8(k_free_play) == 1; }

void lamp_set(uint8_t bits) { kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) | bits); }
void lamp_clear(uint8_t bits) { kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & ~bits); }

// The credit state at its cell; the prompt's row for it.
uint32_t credit_line_print(uint32_t shift) {
  const uint32_t cell = tile_cell(k_page_a, k_credit_column - shift, k_line_row);
  if (free_play()) {
    hud_print(cell, k_free_play_format, k_fn_big_text_draw_1x2, k_line_attribute);
    return k_prompt_free_play;
  }
  const uint32_t coins = kt_r8(k_coin_fractions);
  const uint32_t setting = kt_r8(k_coins_per_credit);
  if (setting == k_one_coin_setting) {
    hud_print(cell, k_credit_coins_format, k_fn_big_text_draw_1x2, k_line_attribute, coins);
    return k_prompt_coins;
  }
  hud_print(cell, k_credit_coins_of_format, k_fn_big_text_draw_1x2, k_line_attribute, coins,
            setting);
  return setting > k_one_coin_setting && coins != 0 ? k_prompt_coins_of : k_prompt_coins;
}

void logo_page_put_up() {
  cmd_tileset_draw(kt_r8(k_region) == k_region_own_logo ? k_logo_region_1 : k_logo_other,
                   k_page_c);
}

}  // namespace

// ---- the logo page task ------------------------------------------------------------------

void logo_page_init(uint32_t record) {
  for (uint32_t page = 0; page < k_tilemap_count; page++) {
    static_cast<void>(cmd_tilemap_clear(k_tilemaps + page * k_tilemap_size));
  }
  kt_w32(record + k_task_routine_word, k_fn_logo_page_frame);
  static_cast<void>(layer_ctrl_set(k_layers_normal));
  logo_page_put_up();
  credit_line_clear();
  if (kt_r8(k_logo_page_text) != 0) {
    hud_print(tile_cell(k_page_a, k_text_column, k_text_row), k_logo_page_text,
              k_fn_big_text_draw_1x2, k_line_attribute);
  }
}

void logo_page_frame(uint32_t) { logo_jingle_play(); }

void logo_jingle_play() {
  if (kt_r8(k_attract_sound) == 0 || kt_r8(k_link_group) != 0) return;
  const int32_t timer = static_cast<int32_t>(kt_r32(k_state_timer));
  if (kt_r8(k_region) == k_region_own_logo) {
    if (timer == k_jingle_region_1_at) race_sound(k_jingle_region_1);
  } else if (timer == k_jingle_other_at) {
    race_sound(k_jingle_other);
  }
}

// ---- the credit line ---------------------------------------------------------------------

void credit_line_clear() {
  const uint32_t shift = cameo_shift();
  cmd_tileset_draw(k_frame_left_tileset,
                   tile_cell(k_page_a, k_frame_left_column - shift, k_line_row));
  hud_print(tile_cell(k_page_a, k_frame_text_column - shift, k_line_row), k_credit_frame_format,
            k_fn_big_text_draw_1x2, k_line_attribute);
  cmd_tileset_draw(k_frame_right_tileset,
                   tile_cell(k_page_a, k_frame_right_column, k_frame_right_row));
}

void credit_line_draw() {
  const uint32_t shift = cameo_shift();
  const uint32_t state = credit_line_print(shift);
  lamp_set(k_start_lamp);
  uint32_t row = state;
  if ((kt_r32(k_link_master_frame) & k_prompt_phase_bits) == 0) {
    lamp_clear(k_start_lamp);
    row = k_prompt_idle;
  }
  hud_print(tile_cell(k_page_a, k_prompt_column, k_prompt_row - shift), k_prompt_format,
            k_fn_big_text_draw_2x3, k_prompt_attribute, kt_r32(k_prompt_words + 4 * row));
  if (!free_play()) lamp_clear(k_start_lamp);
}
