// The name entry task and its steps.
#include "game/race/name_entry.h"

#include "game/cars/car_map.h"
#include "game/race/best_times.h"
#include "game/race/hud_print.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/field_time.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/port.h"

namespace {

enum name_state : uint8_t {
  k_state_start = 0,
  k_state_strip = 1,
  k_state_entering = 2,
  k_state_done = 3,
  k_state_showing = 4,
};

// The sounds: the screen's opening, the cursor's move, a press, the end and
// the name taken.
constexpr uint32_t k_sound_open = 0xAF6F07;
constexpr uint32_t k_sound_cursor = 0xA0115A;
constexpr uint32_t k_sound_press = 0xA0115B;
constexpr uint32_t k_sound_end = 0xA0115C;
constexpr uint32_t k_sound_taken = 0xAF0318;

// The screen: its tiles, its layers while it shows and after it, and the
// line-mask window it opens (lines 136 to 176, x 72 to 184).
constexpr uint32_t k_screen_tiles = 29;
constexpr uint32_t k_layers_entry = 0x1300;
constexpr uint32_t k_window_start = 136 << 16 | 72;
constexpr uint32_t k_window_end = 176 << 16 | 184;
constexpr uint32_t k_page_a = k_tilemaps;
constexpr uint32_t k_page_c = k_tilemaps + 2 * k_tilemap_size;
// The text flags the end of the screen clears.
constexpr uint8_t k_text_flags_cleared = 0x05;

// The tilesets: the frame, the course marks, the title without rivals.
constexpr uint32_t k_frame_tileset = 183;
constexpr uint32_t k_course_1_tileset = 189;
constexpr uint32_t k_course_3_tileset = 188;
constexpr uint32_t k_course_tileset = 187;
constexpr uint32_t k_alone_tileset = 148;
constexpr uint32_t k_alone_tileset_region_0 = 103;

// The attributes of the texts.
constexpr uint32_t k_attribute_time = 1;
constexpr uint32_t k_attribute_text = 2;
constexpr uint32_t k_attribute_strip = 18;
constexpr uint32_t k_attribute_seconds = 21;
constexpr uint32_t k_attribute_rank = 22;

// The strip: 32 letters to show counted down, a letter's cell 4 bytes on.
constexpr uint32_t k_strip_count = 32;
constexpr uint32_t k_strip_last = k_name_strip + 31;  // the count down to 1 reaches character 0
// The steering: its range, the range the letters take, and the dead zone of
// the full name's choice between delete and end.
constexpr int32_t k_steering_most = 127;
constexpr int32_t k_steering_letters = 231;
constexpr int32_t k_steering_delete_below = -15;
// The shown rank numbers: rank 5 is not printed.
constexpr uint32_t k_rank_printed_most = 4;
// The START button among the newly pressed switches.
constexpr uint8_t k_start_button = 0x10;
// The filter's end mark, and the state timer of the name shown.
constexpr uint32_t k_filter_end = ~uint32_t{0};
constexpr uint32_t k_show_fields = 171;

uint32_t state_of(uint32_t record) { return kt_r8(record + k_name_state); }
void state_set(uint32_t record, uint8_t state) { kt_w8(record + k_name_state, state); }
uint32_t strip_char(uint32_t index) { return kt_r8(k_name_strip + index); }
uint32_t strip_cell(uint32_t index) { return k_name_strip_cell + ((4 * index + 4) & 0xFF); }

void print_2x3(uint32_t cell, uint32_t format, uint32_t attribute) {
  hud_print(cell, format, k_fn_big_text_draw_2x3, attribute);
}
void print_2x3(uint32_t cell, uint32_t format, uint32_t attribute, uint32_t value) {
  hud_print(cell, format, k_fn_big_text_draw_2x3, attribute, value);
}

void screen_draw(uint32_t record) {
  cmd_tileset_draw(k_frame_tileset, k_name_frame_cell);
  switch (kt_r8(k_course)) {
    case 1:
      cmd_tileset_draw(k_course_1_tileset, k_name_course_1_cell);
      break;
    case 3:
      cmd_tileset_draw(k_course_3_tileset, k_name_course_3_cell);
      break;
    default:
      cmd_tileset_draw(k_course_tileset, k_name_course_cell);
      break;
  }
  if (kt_r32(k_word_1051A0) == 1) {
    cmd_tileset_draw(kt_r8(k_region) != 0 ? k_alone_tileset : k_alone_tileset_region_0,
                     k_name_alone_cell);
  }
  const uint32_t rank = kt_r8(record + k_name_rank);
  if (rank >= 1 && rank <= k_rank_printed_most) {
    hud_print(k_name_rank_cell, k_name_rank_format, k_fn_big_text_draw_17x11, k_attribute_rank,
              rank);
  }
  const uint32_t car = kt_r32(k_player_car);
  const shown_time race =
      time_for_display(kt_r32(k_race_fields),
                       -static_cast<float>(kt_rf32(car + k_car_race_fraction)), k_name_time_scale);
  hud_print(k_name_time_cell, k_name_time_format, k_fn_big_text_draw_1x2, k_attribute_time,
            race.minutes, race.seconds, race.hundredths);
  const shown_time lap =
      time_for_display(kt_r16(car + k_car_best_lap),
                       static_cast<float>(kt_rf32(car + k_car_line_fraction)), k_name_lap_scale);
  hud_print(k_name_lap_cell, k_name_lap_format, k_fn_big_text_draw_1x2, k_attribute_time,
            lap.minutes, lap.seconds, lap.hundredths);
}

void state_run(uint32_t record) {
  kaltorrecomp_hooks().port_name_entry(static_cast<int32_t>(kt_r32(k_name_letters)),
                                       kt_rs16(record + k_name_cursor));
  switch (state_of(record)) {
    case k_state_start:
      name_entry_letters_begin(record);
      break;
    case k_state_strip:
      name_entry_letters_on(record);
      break;
    case k_state_entering:
      name_entry_enter(record);
      break;
    case k_state_done:
      name_entry_done(record);
      break;
    case k_state_showing:
      name_entry_show(record);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- the task --------------------------------------------------------------------------------

void name_entry_start(uint32_t record) {
  race_sound(k_sound_open);
  static_cast<void>(layer_ctrl_set(k_layers_entry));
  cmd_queue(k_fn_tilegen_line_mask_clear, k_window_start, k_window_end);
  static_cast<void>(screen_tiles_load(k_screen_tiles));
  uint32_t name = 0;
  kt_w8(record + k_name_rank, best_times_player_record(&name));
  kt_w32(record + k_name_address, name);
  kt_w16(record + k_name_cursor, 0);
  kt_w16(record + k_name_cursor_before, 0);
  kt_w32(k_name_letters, 0);
  kt_w8(k_name_cursor_char, 'A');
  kt_w16(record + k_name_clock, k_name_clock_fields);
  state_set(record, k_state_start);
  kt_w32(name, 0);
  kt_w32(record + k_task_routine_word, k_fn_name_entry_step);
}

void name_entry_step(uint32_t record) {
  screen_draw(record);
  state_run(record);
}

// ---- the strip -------------------------------------------------------------------------------

void name_entry_letters_begin(uint32_t record) {
  state_set(record, k_state_strip);
  kt_w16(record + k_name_strip_left, k_strip_count);
}

// One character a field from the strip's start: the count down from 32
// shows characters 0 to 30 at cells 2 to 62 of the line, and its last step
// hands over to the entering.
void name_entry_letters_on(uint32_t record) {
  const uint32_t left = kt_r16(record + k_name_strip_left);
  const uint32_t n = (left - 1) & 0xFFFF;
  kt_w16(record + k_name_strip_left, n);
  if (left == 0 || left == 1) {
    state_set(record, k_state_entering);
    return;
  }
  print_2x3(k_name_strip_cell + (((k_strip_count - n) * 4) & 0xFF), k_name_strip_format,
            k_attribute_strip, kt_r8(k_strip_last - n));
}

// ---- entering --------------------------------------------------------------------------------

void name_entry_enter(uint32_t record) {
  const uint32_t name = kt_r32(record + k_name_address);
  name_entry_seconds_draw(record);
  name_entry_cursor_move(record);
  name_entry_cursor_draw(record);
  name_entry_name_draw(name);
  if (kt_r32(k_control_accelerator_edge) != 0) name_entry_accept(record, name);
  name_entry_clock(record);
  if (kt_r8(k_main_pressed_low) & k_start_button) state_set(record, k_state_done);
}

void name_entry_seconds_draw(uint32_t record) {
  uint32_t hundredths = 0;
  hud_print(k_name_seconds_cell, k_name_seconds_format, k_fn_big_text_draw_5x7,
            k_attribute_seconds, fields_to_seconds(kt_r16(record + k_name_clock), &hundredths));
}

// The steering word is a full s32: it is held to the wheel's range before
// it picks a letter, so that no value reaches past the strip.
void name_entry_cursor_move(uint32_t record) {
  const uint32_t before = kt_r16(record + k_name_cursor);
  kt_w16(record + k_name_cursor_before, before);
  int32_t steering = static_cast<int32_t>(kt_r32(k_wheel_word));
  uint32_t cursor = k_name_end_index;
  if (kt_r32(k_name_letters) == k_name_letters_max) {
    print_2x3(k_name_marker_cell, k_name_full_text, k_attribute_text);
    print_2x3(k_name_full_strip_cell, k_name_full_strip_text, k_attribute_strip);
    cursor = steering < k_steering_delete_below ? k_name_delete_index : k_name_end_index;
  } else {
    if (steering < -k_steering_most) steering = -k_steering_most;
    if (steering > k_steering_most) steering = k_steering_most;
    const int32_t reach = steering + k_steering_most;
    if (reach <= k_steering_letters) cursor = static_cast<uint32_t>(reach) >> 3;
  }
  kt_w16(record + k_name_cursor, cursor);
  if (cursor != before) race_sound(k_sound_cursor);
  kt_w8(k_name_cursor_char, strip_char(cursor));
}

void name_entry_cursor_draw(uint32_t record) {
  const uint32_t before = kt_r16(record + k_name_cursor_before);
  const uint32_t cursor = kt_r16(record + k_name_cursor);
  print_2x3(strip_cell(before), k_name_was_format, k_attribute_strip, strip_char(before));
  print_2x3(strip_cell(cursor), k_name_under_format, k_attribute_text, strip_char(cursor));
  print_2x3(k_name_marker_cell, k_name_marker_line_text, k_attribute_text);
  print_2x3(k_name_marker_cell + ((4 * cursor + 4) & 0x7F), k_name_marker_text, k_attribute_text);
}

void name_entry_name_draw(uint32_t name) {
  print_2x3(k_name_letter_cells[0], k_name_clear_text, k_attribute_text);
  uint32_t letters = kt_r32(k_name_letters);
  if (letters > k_name_letters_max) letters = k_name_letters_max;
  for (uint32_t i = 0; i < letters; i++) {
    print_2x3(k_name_letter_cells[i], k_name_letter_formats + 12 * i, k_attribute_text,
              kt_r8(name + i));
  }
}

void name_entry_accept(uint32_t record, uint32_t name) {
  race_sound(k_sound_press);
  const uint32_t c = kt_r8(k_name_cursor_char);
  const uint32_t n = kt_r32(k_name_letters);
  if (c == k_name_delete_char) {
    if (n > 0) {
      race_sound(k_sound_press);
      kt_w32(k_name_letters, n - 1);
      kt_w8(name + n - 1, 0);
    } else {
      kt_w32(name, 0);
    }
  } else if (c == k_name_end_char) {
    race_sound(k_sound_end);
    state_set(record, k_state_done);
  } else {
    kt_w8(name + n, c);
    kt_w32(k_name_letters, n + 1);
    if (n + 1 == k_name_letters_max) kt_w16(record + k_name_cursor, k_name_end_index);
  }
}

// The field in which the clock read 0 still counts: it runs out after
// 1,141 fields.
void name_entry_clock(uint32_t record) {
  const int32_t left = kt_rs16(record + k_name_clock);
  kt_w16(record + k_name_clock, static_cast<uint32_t>(left - 1));
  if (left <= 0) state_set(record, k_state_done);
}

// ---- the end ---------------------------------------------------------------------------------

void name_entry_done(uint32_t record) {
  kt_w16(record + k_name_shown_fields, 0);
  state_set(record, k_state_showing);
  kt_w32(k_state_timer, k_show_fields);
  name_entry_filter(kt_r32(record + k_name_address));
  race_sound(k_sound_taken);
}

// A filtered name takes one of its four replacements by the frame counter's
// low two bits. The table ends with a name of -1, or else at the program
// image's end.
void name_entry_filter(uint32_t name) {
  const uint32_t wanted = kt_r32(name);
  for (uint32_t pair = k_name_filter; pair + 8 <= k_program_image_end; pair += 8) {
    const uint32_t filtered = kt_r32(pair);
    if (filtered == k_filter_end) return;
    if (filtered == wanted) {
      kt_w32(name, kt_r32(kt_r32(pair + 4) + 4 * (kt_r32(k_frame_counter) & 3)));
      return;
    }
  }
}

void name_entry_show(uint32_t record) {
  kt_w16(record + k_name_shown_fields, kt_r16(record + k_name_shown_fields) + 1);
  const uint32_t name = kt_r32(record + k_name_address);
  for (uint32_t i = 0; i < k_name_letters_max; i++) {
    print_2x3(k_name_letter_cells[i], k_name_shown_formats + 4 * i, k_attribute_text,
              kt_r8(name + i));
  }
  if (static_cast<int32_t>(kt_r32(k_state_timer)) != 1) return;
  static_cast<void>(cmd_tilemap_clear(k_page_a));
  static_cast<void>(cmd_tilemap_clear(k_page_c));
  static_cast<void>(layer_ctrl_set(k_layer_ctrl_normal));
  cmd_queue(k_fn_tilegen_line_mask_set, k_window_start, k_window_end);
  kt_w8(k_scroll_flags, kt_r8(k_scroll_flags) & ~k_text_flags_cleared);
}

NAME_ENTRY_ROUTINES(KT_ROUTINE_FORMS)
