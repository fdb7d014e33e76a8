// The race flow's screens: the START skip, the finish banner, the ranking,
// the start countdown with the rolling start's prompts and band, and the
// link-entry grid.
#include "game/race/race_screens.h"

#include "game/cars/car_map.h"
#include "game/race/best_times.h"
#include "game/race/hud_print.h"
#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/matrix.h"
#include "game/system/print.h"
#include "game/system/screen.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/tilegen.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::sub;

constexpr uint8_t k_start_button = 0x10;

// The finish banner's window, tileset, cell and sounds.
constexpr screen_window k_banner_window = {128, 128, 416, 200};
// Set to match the window: its corner (128, 128) over 8 is cell (16, 16), so the window and the
// cell must be moved together.
constexpr uint32_t k_banner_tileset = 51;
constexpr uint32_t k_banner_cell = tile_cell(k_page_b, 16, 16);
constexpr uint32_t k_sound_banner = 0xA0113A;
constexpr uint32_t k_sound_banner_music = 0xAF6F08;

// The ranking: the timer it waits for, layer A's first scroll, its window,
// banner and sounds; the counter's slide, rows, scroll and blink.
constexpr int32_t k_ranking_opens_at = 228;
// Stored as a 16-bit word. The scroll adds 2 at each counter from 57 to 176, 120 times in all, so
// the layer ends at -32 + 240 = 208.
constexpr int16_t k_ranking_scroll_first = -32;
constexpr screen_window k_ranking_window = {40, 160, 456, 208};
constexpr uint32_t k_ranking_tileset = 50;
// The window's corner (40, 160) over 8, as for the finish banner.
constexpr uint32_t k_ranking_cell = tile_cell(k_page_b, 5, 20);
constexpr uint32_t k_sound_ranking = 0xA0113B;
constexpr uint32_t k_sound_ranking_music = 0xAF0308;
constexpr uint32_t k_slide_first = 57;
constexpr uint32_t k_slide_last = 97;
constexpr uint32_t k_slide_lines = 2;
constexpr uint32_t k_rows_first = 57;
// 16 counters at 2 lines each scroll layer A by 32 lines between one entry and the next.
constexpr uint32_t k_rows_apart = 16;
constexpr uint32_t k_rows = 5;
constexpr uint32_t k_scroll_last = 176;
constexpr uint32_t k_scroll_step = 2;
// Used on both the ranking's counter and the countdown's: the bit flips every 8 counts.
constexpr uint32_t k_blink_bit = 0x8;
constexpr uint32_t k_row_column = 11;
constexpr uint32_t k_row_first_line = 44;
constexpr uint32_t k_row_lines = 4;
constexpr uint32_t k_rank_line_base = 10;
constexpr uint32_t k_entry_bytes = 16;
constexpr uint32_t k_cover_attribute = 2;

// The countdown: the timer's lead, the beats (counter, tileset, sound),
// the window, the go's blink and its end.
constexpr uint32_t k_countdown_lead = 16;
constexpr uint32_t k_countdown_bank = 4;
constexpr screen_window k_countdown_window = {168, 136, 368, 336};
constexpr uint32_t k_beat_cell = tile_cell(k_page_b, 28, 17);
// The countdown window's corner (168, 136) over 8. The beats are drawn 7 columns further right on
// the same line, inside the same window.
constexpr uint32_t k_go_cell = tile_cell(k_page_b, 21, 17);
constexpr uint32_t k_go_tileset = 340;
constexpr uint32_t k_sound_go = 0xA0110B;
constexpr int32_t k_first_beat = 171;
constexpr uint32_t k_drive_first_beat = 199;
// One number of the countdown, drawn and sounded in the single field whose counter equals `at`.
struct beat_row {
  int32_t at;
  uint32_t tileset, sound;
};
// The beats stand 57 counts apart and the go follows 57 after the last one, at counter 0.
constexpr beat_row k_beats[] = {
    {k_first_beat, 339, 0xA0110C}, {114, 338, 0xA0110D}, {57, 337, 0xA0110E}};
constexpr int32_t k_countdown_end = -96;

// The rolling start: the band's tileset, cell, first position and flag,
// its lines and window; the prompts' tilesets, cells and phase bits.
constexpr uint32_t k_band_tileset = 321;
constexpr uint32_t k_band_cell = tile_cell(k_page_b, 0, 24);
constexpr uint16_t k_band_first = 0xFE00;  // -512
constexpr uint8_t k_layer_b_by_lines = 0x20;
constexpr uint32_t k_band_first_line = 192;
constexpr uint32_t k_band_last_line = 240;
constexpr int32_t k_band_step = 8;
constexpr int32_t k_band_most = 511;
constexpr int32_t k_band_wrap = 1016;
constexpr uint32_t k_band_right = 504;
constexpr int32_t k_band_open_right = 488;
constexpr uint32_t k_band_end_right = 512;
constexpr int32_t k_band_end = 284;
constexpr int32_t k_pedal_prompt_last = 191;
constexpr uint32_t k_prompt_phase = 0x18;
constexpr uint32_t k_pedal_cell = tile_cell(k_page_a, 20, 17);
constexpr uint32_t k_pedal_pressed = 320;
constexpr uint32_t k_pedal_press = 319;
constexpr int32_t k_pedal_pressed_above = 15;
constexpr uint32_t k_gear_prompt_region = 317;
constexpr uint32_t k_gear_cell_region = tile_cell(k_page_a, 22, 11);
constexpr uint32_t k_gear_prompt_other = 318;
constexpr uint32_t k_gear_cell_other = tile_cell(k_page_a, 28, 11);
constexpr uint32_t k_manual = 1;
constexpr uint32_t k_top_gear = 4;
constexpr uint32_t k_line_entry_on = 0x8000;
constexpr uint32_t k_line_scroll_bits = 0x1FF;

// The link-entry grid's turns of each cell.
constexpr uint32_t k_cell_turn_y = 0x8E00;
constexpr uint32_t k_cell_turn_x = 0xF000;
constexpr uint32_t k_grid_phases = 3;
constexpr uint32_t k_extra_row_bytes = 4;
constexpr uint32_t k_offset_row_bytes = 32;
constexpr uint32_t k_offset_b = 16;

bool rolling_start() { return kt_r8(k_rolling_start_flag) == 1; }
void task_routine(uint32_t task, uint32_t routine) { kt_w32(task + k_task_routine_word, routine); }
// Gives the 16-bit word without its sign. The countdown, which runs below 0, has to cast it back
// to int16_t.
uint32_t counter(uint32_t task) { return kt_r16(task + k_task_counter); }


void sounds_after_reset(uint32_t before, uint32_t after) {
  race_sound(before);
  static_cast<void>(sound_reset());
  race_sound(after);
}

}  // namespace

// ---- shared --------------------------------------------------------------------------------

void window_queue(uint32_t routine, const screen_window& w) {
  // Each corner travels as one argument, y above x. The mask on x matters for a negative edge such
  // as band_step's -8: without it the high bits of 0xFFFFFFF8 would overwrite y.
  cmd_queue(routine, (w.x0 & 0xFFFF) | w.y0 << 16, (w.x1 & 0xFFFF) | w.y1 << 16);
}

void window_open(const screen_window& w) { window_queue(k_fn_tilegen_line_mask_clear, w); }

void window_close(const screen_window& w) { window_queue(k_fn_tilegen_line_mask_set, w); }

int32_t state_timer() { return static_cast<int32_t>(kt_r32(k_state_timer)); }

void state_skip_on_start() {
  if (kt_r8(k_link_racers) <= 1 && (kt_r8(k_pressed_now) & k_start_button) != 0) {
    // The timer becomes 1 and not 0 because the screens close their windows on reading 0: the
    // state's own countdown still has to take the last step. A racer count of 0 skips as 1 does.
    kt_w32(k_state_timer, 1);
  }
}

// ---- the finish banner -----------------------------------------------------------------------

void finish_banner_init(uint32_t task) {
  static_cast<void>(layer_ctrl_set(k_layers_screens));
  window_open(k_banner_window);
  cmd_tileset_draw(k_banner_tileset, k_banner_cell);
  // Replaces the task's routine, so the set-up above runs once and later fields go to the frame
  // routine.
  task_routine(task, k_fn_finish_banner_frame);
  sounds_after_reset(k_sound_banner, k_sound_banner_music);
}

// The window closes again every field while the timer stays at 0.
void finish_banner_frame(uint32_t) {
  state_skip_on_start();
  if (state_timer() == 0) window_close(k_banner_window);
}

// ---- the ranking ---------------------------------------------------------------------------------

void ranking_screen_init(uint32_t task) {
  // Returning with the routine word unchanged keeps this set-up as the task's routine, so the test
  // is made again until the timer has come down.
  if (state_timer() > k_ranking_opens_at) return;
  screen_reset();
  kt_w16(k_layer_a_scroll_y, static_cast<uint16_t>(k_ranking_scroll_first));
  static_cast<void>(layer_ctrl_set(k_layers_screens));
  window_open(k_ranking_window);
  cmd_tileset_draw(k_ranking_tileset, k_ranking_cell);
  task_routine(task, k_fn_ranking_screen_frame);
  kt_w16(task + k_task_counter, 0);
  sounds_after_reset(k_sound_ranking, k_sound_ranking_music);
}

namespace {

// Draws for the counter as it stands and only then counts up, so each counter value gets exactly
// one pass of ranking_rows even in fields that take two steps.
void ranking_step(uint32_t task) {
  ranking_rows(task);
  kt_w16(task + k_task_counter, counter(task) + 1);
  state_skip_on_start();
  if (state_timer() == 0) window_close(k_ranking_window);
}

bool sliding(uint32_t c) { return c >= k_slide_first && c <= k_slide_last; }

}  // namespace

// The slide is decided by the counter at the start of the field: a counter
// that passes 57 within a field's two steps slides from the next field on.
void ranking_screen_frame(uint32_t task) {
  // Rank 0 means no new entry to show: the counter stands still, so no rows are drawn, nothing
  // scrolls and the banner stays where it opened.
  if (kt_r32(k_best_times_rank) == 0) {
    state_skip_on_start();
    if (state_timer() == 0) window_close(k_ranking_window);
    return;
  }
  if (sliding(counter(task))) {
    ranking_window_slide(task);
    ranking_step(task);
    return;
  }
  // Two steps a field outside the slide. From 0 the counter goes 56 to 58, so the slide covers 58
  // to 97: 40 fields of one step each, which move the window 80 lines up. After that the rows
  // scroll 4 lines a field.
  ranking_step(task);
  ranking_step(task);
}

void ranking_window_slide(uint32_t task) {
  // The frame routine has already tested this; the guard holds the range for a direct call.
  if (!sliding(counter(task))) return;
  const screen_window& w = k_ranking_window;
  uint32_t b = kt_r16(k_layer_b_scroll_y);
  // Close before open: the two rectangles overlap. With b = 0 this masks 160 to 208 and then
  // clears 158 to 206; the other way round the shared lines would end up masked.
  window_close({w.x0, w.y0 - b, w.x1, w.y1 - b});
  b += k_slide_lines;
  window_open({w.x0, w.y0 - b, w.x1, w.y1 - b});
  // The scroll word is also the record of how far the window has moved, so window and banner keep
  // in step without a position of their own.
  kt_w16(k_layer_b_scroll_y, b);
}

void ranking_rows(uint32_t task) {
  const uint32_t c = counter(task);
  // The block's address is read through a pointer word, one for races without rivals and one for
  // races with them.
  const uint32_t block =
      kt_r32(kt_r32(k_word_1051A0) == k_rivals_off ? k_best_block_alone : k_best_block_rivals);
  if (c >= k_rows_first && (c - k_rows_first) % k_rows_apart == 0 &&
      (c - k_rows_first) / k_rows_apart < k_rows) {
    const uint32_t i = (c - k_rows_first) / k_rows_apart;
    best_time_row_draw(block + k_entry_bytes * i, k_row_column, k_row_first_line + k_row_lines * i);
  }
  if (c >= k_rows_first && c <= k_scroll_last) {
    kt_w16(k_layer_a_scroll_y, kt_r16(k_layer_a_scroll_y) + k_scroll_step);
    return;
  }
  if (c <= k_scroll_last) return;
  // The player's new entry blinks: shown while bit 0x8 of the counter is
  // set, covered by a text while it is clear.
  const uint32_t rank = kt_r32(k_best_times_rank);
  const uint32_t line = k_row_lines * (rank + k_rank_line_base);
  if (c & k_blink_bit) {
    best_time_row_draw(block + k_entry_bytes * (rank - 1), k_row_column, line);
  } else {
    hud_print(tile_cell(k_page_a, k_row_column, line), k_ranking_cover_text,
              k_fn_big_text_draw_2x3, k_cover_attribute);
  }
}

// ---- the start countdown ------------------------------------------------------------------------

void countdown_init(uint32_t task) {
  task_routine(task, k_fn_countdown_frame);
  // Starts 16 below the state timer, so the go at counter 0 comes before the timer runs out. The
  // count is the task's own from here on.
  kt_w16(task + k_task_counter, kt_r32(k_state_timer) - k_countdown_lead);
  static_cast<void>(layer_ctrl_set(k_layers_screens));
  if (!rolling_start()) return;
  kt_w16(task + k_task_band, k_band_first);
  // The band is moved through the line table, which needs this flag; band_end clears it again.
  kt_w8(k_scroll_flags, kt_r8(k_scroll_flags) | k_layer_b_by_lines);
  cmd_tileset_draw(k_band_tileset, k_band_cell);
}

void countdown_frame(uint32_t task) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_countdown_bank, &old_bank, &word));
  // The cast carries the count through 0: a stored 0 becomes -1 and is kept as 0xFFFF, which the
  // next field reads and turns into -2.
  const int32_t c = static_cast<int16_t>(counter(task) - 1);
  kt_w16(task + k_task_counter, static_cast<uint16_t>(c));
  if (c >= 0) {
    if (rolling_start()) rolling_start_prompts(task, c);
    for (const beat_row& beat : k_beats) {
      if (c != beat.at) continue;
      // The window opens with the first beat only. Later beats and the go draw into it, and it
      // stays open until the counter reaches -96.
      if (c == k_first_beat) window_open(k_countdown_window);
      cmd_tileset_draw(beat.tileset, k_beat_cell);
      race_sound(beat.sound);
      // A standing start was given command 198 when its tasks started, so this is its change to
      // 199; a rolling start has had 199 from the beginning.
      if (c == k_first_beat) static_cast<void>(drive_cmd(k_drive_first_beat));
    }
    if (c == 0) {
      cmd_tileset_draw(k_go_tileset, k_go_cell);
      race_sound(k_sound_go);
    }
    return;
  }
  if (c > k_countdown_end) {
    // The test works on the two's complement bits: -1 to -8 have the bit set and show the go, -9
    // to -16 have it clear and blank it, and so on.
    if (static_cast<uint32_t>(c) & k_blink_bit) {
      cmd_tileset_draw(k_go_tileset, k_go_cell);
    } else {
      cmd_tileset_blank(k_go_tileset, k_go_cell);
    }
    return;
  }
  if (c == k_countdown_end) {
    cmd_tileset_blank(k_go_tileset, k_go_cell);
    window_close(k_countdown_window);
    // Stopping matters: a task left running would do nothing below -96 until the 16-bit counter
    // wrapped to 32767, and then the prompts and beats would start over.
    task_stop(k_slot_countdown);
  }
}

void countdown_rolling_start(uint32_t task, int32_t t) {
  if (t < 0 || !rolling_start()) return;
  rolling_start_prompts(task, t);
}

namespace {

// Tileset and cell are chosen the same way for drawing and blanking, so a blank always covers the
// place the draw used.
void gear_prompt(bool draw) {
  const bool region = kt_r8(k_region) != 0;
  const uint32_t tileset = region ? k_gear_prompt_region : k_gear_prompt_other;
  const uint32_t cell = region ? k_gear_cell_region : k_gear_cell_other;
  if (draw) {
    cmd_tileset_draw(tileset, cell);
  } else {
    cmd_tileset_blank(tileset, cell);
  }
}

bool gear_prompt_due() {
  // Due only with the manual transmission and while the car is in any gear but 4; the gear is read
  // through the player car's pointer.
  return kt_r8(k_transmission) == k_manual &&
         kt_r32(kt_r32(k_player_car) + k_car_gear) != k_top_gear;
}

// The band slides right 8 pixels a field, wrapping from 504 to -512; its
// window is closed and opened again over the part of the band in view.
void band_step(uint32_t task) {
  const int32_t x = static_cast<int16_t>(kt_r16(task + k_task_band));
  // From 504 the next step would be 512, past 511, so x becomes 504 - 1016 = -512. The range is
  // -512 to 504 in steps of 8, a cycle of 128 fields.
  const int32_t next = x + k_band_step > k_band_most ? x - k_band_wrap : x + k_band_step;
  kt_w16(task + k_task_band, static_cast<uint16_t>(next));
  layer_b_scroll_band(static_cast<uint32_t>(next), k_band_first_line, k_band_last_line);
  window_close({0, k_band_first_line, k_band_right, k_band_last_line});
  // The line table keeps 9 bits of the scroll, so -504 and 8 look the same there; only the window
  // tells the band coming in from the band going out. At 496 the right edge is -8, whose bit 0x400
  // makes the rectangle empty.
  if (next > 0) {
    window_open({0, k_band_first_line, static_cast<uint32_t>(k_band_open_right - next),
                 k_band_last_line});
  } else {
    window_open({static_cast<uint32_t>(-next), k_band_first_line, k_band_right, k_band_last_line});
  }
}

void band_end() {
  layer_b_scroll_band(0, k_band_first_line, k_band_last_line);
  kt_w8(k_scroll_flags, kt_r8(k_scroll_flags) & ~k_layer_b_by_lines);
  cmd_tileset_blank(k_band_tileset, k_band_cell);
  window_close({0, k_band_first_line, k_band_end_right, k_band_last_line});
}

}  // namespace

void rolling_start_prompts(uint32_t task, int32_t t) {
  // Within each 32 counts the prompts show for 24 and are hidden for the 8 whose bits 0x18 are
  // clear. Counters 199 to 192 and 7 to 0 are hidden ones, so the pedal prompt is already blank
  // when its part ends at 191, and the gear prompt when the countdown reaches 0.
  const bool shown = (static_cast<uint32_t>(t) & k_prompt_phase) != 0;
  if (t > k_pedal_prompt_last) {
    const uint32_t pedal =
        static_cast<int32_t>(kt_r32(k_control_accelerator)) > k_pedal_pressed_above
            ? k_pedal_pressed
            : k_pedal_press;
    if (shown) {
      cmd_tileset_draw(pedal, k_pedal_cell);
    } else {
      cmd_tileset_blank(pedal, k_pedal_cell);
      // The hidden phase blanks the gear prompt here above 191 and in the else branch below from
      // 191 down, so it is done once either way.
      gear_prompt(false);
    }
  }
  if (shown) {
    // When the prompt is no longer due this blanks it at once, without waiting for the hidden
    // phase.
    gear_prompt(gear_prompt_due());
  } else if (t <= k_pedal_prompt_last) {
    gear_prompt(false);
  }
  // Steps run for every counter above 284 and the clean-up at exactly 284, so a count that jumped
  // over it would leave the by-lines flag set and the band on screen.
  if (t == k_band_end) band_end();
  if (t > k_band_end) band_step(task);
}

// A band whose last line lies before its first writes nothing: the count
// of words would otherwise run the store past the line table.
void layer_b_scroll_band(uint32_t x, uint32_t first, uint32_t last) {
  if (static_cast<int32_t>(last) < static_cast<int32_t>(first)) return;
  const uint32_t entry = k_line_entry_on | (x & k_line_scroll_bits);
  const uint32_t words = (last - first) / 2 + 1;
  for (uint32_t i = 0; i < words; i++) {
    // Both halves carry the same entry: x = -504 gives 0x8000 | 0x008 and the word 0x80088008. A
    // line takes 2 bytes, hence the offset 2 * first.
    tilegen_put(k_layer_b_lines + 2 * first + 4 * i, entry << 16 | entry);
  }
}

// ---- the link-entry grid ----------------------------------------------------------------------------

namespace {

// The current matrix's axes and translation, f20 to f31.
double& mreg(int axis, int i) { return kt_ctx.f[k_mtx_first_reg + 3 * axis + i]; }
constexpr int k_axis_x = 0, k_axis_y = 1, k_translation = 3;

// translation := translation + a x axis, rounded after each term.
void move_along(int axis, double a) {
  for (int i = 0; i < 3; i++) {
    mreg(k_translation, i) = add(mreg(k_translation, i), mul(a, mreg(axis, i)));
  }
}

// Moves the current matrix and leaves it moved; the caller restores it after each object.
void extra_object(uint32_t offset, uint32_t object) {
  mtx_translate(kt_rf32(offset), kt_rf32(offset + 4), kt_rf32(offset + 8));
  static_cast<void>(node_add_object(object));
}

}  // namespace

void link_entry_row(uint32_t task, uint32_t table, uint32_t shift, uint32_t extras, uint32_t n,
                    float p, float z) {
  const double w = kt_rf32(k_image_half);
  const double s = kt_rf32(k_link_grid_scroll);
  const double h = kt_rf32(k_image_zero);
  const double f = static_cast<double>(kt_r8(k_frame_counter_low));
  const double u = mul(p, w);
  const double d = mul(static_cast<double>(static_cast<float>(n)), u);
  // The drift is proportional to the counter's low byte, so it starts over from 0 each time the
  // byte wraps from 255. It is applied as e on x and -e on y, a diagonal.
  const double e = mul(-mul(u, s), f);
  // Kept because the identity that follows discards the caller's matrix.
  const mtx_saved entry = mtx_save();
  mtx_identity();
  mtx_translate(-d, d, z);
  mtx_translate(e, -e, h);
  if (shift != 0) move_along(k_axis_x, u);
  const uint32_t k0 = counter(task) & k_grid_phases;
  for (uint32_t r = 0; r < n; r++) {
    // The row steps build up in the translation: each row lies p further down the y axis and u
    // further along x than the one before, so the grid leans sideways.
    for (int i = 0; i < 3; i++) {
      mreg(k_translation, i) = sub(mreg(k_translation, i), mul(p, mreg(k_axis_y, i)));
    }
    move_along(k_axis_x, u);
    const mtx_saved row = mtx_save();
    // Rows start two phases apart: with k0 = 1 they begin at 1, 3, 1, 3. The mask applies to the
    // start only; j then runs on unmasked up to n + 2 at most, so the object table and, with
    // extras, both extra tables need n + 3 entries.
    uint32_t j = (k0 + 2 * r) & k_grid_phases;
    for (uint32_t cell = 0; cell < n; cell++, j++) {
      const mtx_saved at = mtx_save();
      mtx_rotate_y_neg(k_cell_turn_y);
      mtx_rotate_x_neg(k_cell_turn_x);
      static_cast<void>(node_add_object(kt_r32(table + 4 * j)));
      if (extras != 0) {
        // Both extras are placed relative to the turned cell. Without the restore between them the
        // second offset would be added to the first.
        const mtx_saved turned = mtx_save();
        const uint32_t offsets = k_link_grid_offsets + k_offset_row_bytes * j;
        const uint32_t objects = k_link_grid_extras + k_extra_row_bytes * j;
        extra_object(offsets, kt_r16(objects));
        mtx_restore(turned);
        extra_object(offsets + k_offset_b, kt_r16(objects + 2));
        mtx_restore(turned);
      }
      // Undoes the cell's turns before the step to the next cell; otherwise the pitch would be
      // measured along the turned x axis.
      mtx_restore(at);
      move_along(k_axis_x, p);
    }
    // Back to the row's first cell, from which the next row's step is taken.
    mtx_restore(row);
  }
  mtx_restore(entry);
}

RACE_SCREEN_ROUTINES(KT_ROUTINE_FORMS)
