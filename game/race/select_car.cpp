// The select task's car steps (the car choice and the decided car share one
// routine): the car names, the sliding marker, the chosen car's model
// turning on its stand in the player's link colour, and in the decided
// step the choice confirmed to the host, which latches the imported car
// when a VIEW button is held on an unlinked cabinet.
#include "game/course/car_draw.h"
#include "game/course/cardraw_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/console.h"
#include "game/system/matrix.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/world/nodes.h"
#include "game/world/polyanim.h"
#include "game/world/scene_calls.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"

namespace {

constexpr uint32_t k_page_texts = k_tilemaps;
constexpr uint32_t k_page_middle = k_tilemaps + k_tilemap_size;
constexpr uint32_t k_page_pictures = k_tilemaps + 2 * k_tilemap_size;

constexpr uint32_t k_car_name_rows = 6;
constexpr uint32_t k_car_marker_model = 1177;
constexpr uint32_t k_car_frame_tileset = 38;
constexpr uint32_t k_imported_car = 7;
constexpr uint32_t k_decided = 1;
// The choice's screen by region, its line mask and its prompt's sound.
constexpr uint32_t k_screen_cars[2] = {5, 6};
constexpr uint32_t k_car_mask_first = 256;
constexpr uint32_t k_car_mask_last = 376;
constexpr uint32_t k_sound_car_prompt[2] = {0xA0121F, 0xA01132};
constexpr uint32_t k_prompt_at = 5;
// The decided car's announcement and closing sound.
constexpr uint32_t k_announce_at = 30;
constexpr uint32_t k_sound_car_closing = 0xA0114F;
constexpr uint32_t k_closing_at = 100;
// The stand's fixed turns: a full turn every 256 fields from the frame
// counter, after a tilt of 0 and a turn of 0x5FFF.
constexpr uint32_t k_stand_turn_per_field = 256;
constexpr uint32_t k_stand_heading = 0x5FFF;
// The link colour's texture offset: (1024 + 5u) split over two bytes.
constexpr uint32_t k_colour_base = 1024;
constexpr uint32_t k_colour_step = 5;
// The attribute word of the body's nodes: kept bits, the fixed bits, and
// the two colour words' fields.
constexpr uint32_t k_attribute_kept = ~uint32_t{0x7FFF};
constexpr uint32_t k_attribute_fixed = 0xC000;
constexpr uint32_t k_attribute_h0 = 0x3800;
constexpr uint32_t k_attribute_h1 = 0x78;
// The body row's parts the stand shows.
constexpr uint32_t k_stand_parts[3] = {k_body_plain, k_body_variant_a, k_body_variant_b};

float f32_at(uint32_t address) { return static_cast<float>(kt_rf32(address)); }
void car_byte(uint32_t c) { kt_w8(k_chosen_car, static_cast<uint8_t>(c)); }

// The decided step's fields: the confirmation, the announcement, the
// closing sound.
void decided_sounds(uint32_t n, uint32_t c) {
  if (n == 1) {
    race_sound(k_sound_chosen);
    const bool held = (kt_r32(k_switch_record_main) & k_view_buttons) != 0;
    const bool latch = held && c == k_imported_car && kt_r8(k_link_setting) == 0;
    world_scene().halvex_confirm(static_cast<int32_t>(c), held ? 1 : 0, latch ? 1 : 0);
  } else if (n == k_announce_at) {
    race_sound(kt_r32(k_car_announcements + 4 * c));
  } else if (n == k_closing_at) {
    race_sound(k_sound_car_closing);
  }
}

// The choice step's first fields: the latch cleared, the screen of the
// interactive step, the prompt.
void choice_start(uint32_t n, uint32_t h) {
  const bool other = select_region_other();
  if (n == 1) {
    world_scene().halvex_set(0);
    if (h == 0) {
      static_cast<void>(cmd_tilemap_clear(k_page_texts));
      static_cast<void>(cmd_tilemap_clear(k_page_middle));
      select_mask_set(k_car_mask_first, k_car_mask_last);
      static_cast<void>(screen_tiles_load(k_screen_cars[other]));
    }
  } else if (n == k_prompt_at) {
    race_sound(k_sound_car_prompt[other]);
  }
}

// The stand: turned by the frame counter, so the car keeps its angle from
// one step to the next, into the frame's view slot.
void stand_place() {
  mtx_identity();
  mtx_store(k_camera_matrix);
  mtx_translate(kt_rf32(k_image_zero), kt_rf32(k_car_stand_y), kt_rf32(k_car_stand_z));
  mtx_rotate_x_neg(0);
  mtx_rotate_y_neg((kt_r32(k_frame_counter) * k_stand_turn_per_field) & 0xFFFF);
  mtx_rotate_y_neg(k_stand_heading);
  mtx_store(k_slot_car_tilted);
}

// The player's link colour; the unit byte comes from link data, so only
// its unit bits count.
void link_colour() {
  const uint32_t unit = kt_r8(kt_r32(k_player_car) + k_car_unit_byte) & k_link_unit_bits;
  const uint32_t offset = k_colour_base + k_colour_step * unit;
  kt_w8(k_node_word3_flags + 1, static_cast<uint8_t>(offset * 8));
  kt_w8(k_node_word3_flags, static_cast<uint8_t>(offset >> 5));
  kt_w16(k_node_word3_flags + 2, 0);
}

// The car's model on the stand: the body list under the car's colour
// words, the body row's parts, the lamp, the wheels at the model's centres.
void stand_model(uint32_t c) {
  const uint32_t m = kt_r8(k_model_table + c);
  const uint32_t h0 = kt_r16(k_car_colour_words + 4 * c);
  const uint32_t h1 = kt_r16(k_car_colour_words + 4 * c + 2);
  const uint32_t colour = k_attribute_fixed | ((h0 << 11) & k_attribute_h0) | ((h1 << 3) & k_attribute_h1);
  const uint32_t list = kt_r32(k_car_body_lists + m);
  const uint32_t n = car_body_list_length(list);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t object = kt_r16(list + 2 * i);
    kt_w32(k_node_word2, (kt_r32(k_node_word2) & k_attribute_kept) | colour);
    car_object_add(object);
  }
  const uint32_t row = kt_r32(k_car_body_rows + m);
  for (uint32_t part : k_stand_parts) car_object_add(kt_r16(row + part));
  car_object_add(kt_r16(kt_r32(k_car_lamp_rows + m)));
  car_draw_wheels(kt_r32(k_model_wheel_rows + m), kt_r32(k_player_car), 0, 1);
}

}  // namespace

void select_car_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t c = kt_r8(k_chosen_car);
  const uint32_t h = step_has_no_choice(task);
  const uint32_t n = kt_r32(task + k_sel_car_fields) + 1;
  kt_w32(task + k_sel_car_fields, n);
  if (h == k_decided) {
    if (t <= 1) {
      static_cast<void>(cmd_tilemap_clear(k_page_texts));
      car_byte(c);
      return;
    }
    decided_sounds(n, c);
  } else {
    choice_start(n, h);
  }
  if (c != kt_r8(task + k_sel_car_shown)) {
    static_cast<void>(screen_tiles_load(kt_r32(k_car_name_screens + 4 * c)));
  }
  layout_rows_draw(select_region_other() ? k_car_names_other : k_car_names_region_0, k_car_name_rows);
  if (h == 0) kt_w32(task + k_sel_countdown, static_cast<uint32_t>(t));
  menu_print_countdown(task);
  cmd_tileset_draw(k_car_frame_tileset, k_page_pictures);
  const marker_place place = {k_car_chosen_layout,       k_car_marker_model,
                              k_car_marker_x,            f32_at(k_car_slide_base),
                              f32_at(k_car_slide_spacing), f32_at(k_car_marker_y),
                              f32_at(k_car_marker_z)};
  choice_draw(task, marker_state(task, h, 0), place, c);
  stand_place();
  car_byte(c);
  if (c != kt_r8(task + k_sel_car_shown)) {
    polyanim_reset();
    polyanim_request_load();
    kt_w8(task + k_sel_car_shown, static_cast<uint8_t>(c));
  }
  link_colour();
  stand_model(c);
  car_byte(c);
}

SELECT_CAR_ROUTINES(KT_ROUTINE_FORMS)
