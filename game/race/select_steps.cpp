// The select task's step routines: the course choice, the course wait of a
// linked cabinet, the decided course; the transmission choice, wait and
// decided transmission; the summary and the end.
#include "game/cars/view_shake.h"
#include "game/race/hud_print.h"
#include "game/cars/car_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/textures.h"
#include "game/system/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/startup/port.h"

namespace {

// The tilemap pages: the texts', the middle one and the pictures'.
constexpr uint32_t k_page_texts = k_tilemaps;
constexpr uint32_t k_page_middle = k_tilemaps + k_tilemap_size;
constexpr uint32_t k_page_pictures = k_tilemaps + 2 * k_tilemap_size;

// The rows of the course names' layouts and of the transmissions'.
constexpr uint32_t k_course_name_rows = 6;
constexpr uint32_t k_trans_name_rows = 4;

// The layer control when a step's time is up.
constexpr uint32_t k_layers_done = 0x2F00;

// The picture's brightness ramp: its level after a change of course, its
// step and the last level it steps from.
constexpr uint8_t k_ramp_start = 0x80;
constexpr uint32_t k_ramp_step = 30;
constexpr uint32_t k_ramp_last = 0xEF;
// Multiplying copies a level into the upper three bytes and leaves the lowest at 0: 158 (0x9E)
// becomes 0x9E9E9E00. The level must stay within 255, or the copies carry into each other.
constexpr uint32_t k_ramp_bytes = 0x01010100;  // the level in each of the three upper bytes

// The course steps' sounds and texts.
constexpr uint32_t k_sound_course_prompt[2] = {0xA0121E, 0xA0112D};  // region 0, others
constexpr uint32_t k_sound_waiting_a = 0xA01178;
constexpr uint32_t k_sound_waiting_b = 0xA0117A;
constexpr uint32_t k_sound_waiting_message[2] = {0xA01175, 0xA0117D};
constexpr uint32_t k_waiting_shown_at = 57;
constexpr uint32_t k_blink_bit = 0x10;
constexpr int32_t k_message_time_least = 2;
constexpr uint32_t k_course_mask_first = 256;
// Also the last line of the masks cleared by the transmission wait, the decided transmission and
// the summary, so a change here moves those screens too.
constexpr uint32_t k_course_mask_last = 376;
// The hidden course, which course 0 becomes with a VIEW button held.
constexpr uint32_t k_hidden_course = 4;
constexpr uint32_t k_announce_at = 19;
constexpr uint32_t k_drive_course_decided = 0x70;

// The transmission steps'.
constexpr uint32_t k_start_button = 0x10;
constexpr uint32_t k_region_own_speeds = 1;
constexpr uint32_t k_sound_trans_prompt[2] = {0xA01220, 0xA01137};
// Region 0 loads 23 alone and 25 in a linked race; the others load 24 and 26.
constexpr uint32_t k_screen_trans[2] = {23, 24};  // 2 more when linked
constexpr uint32_t k_screen_trans_linked = 2;
constexpr select_tile k_trans_frame = {89, k_page_pictures};
constexpr uint32_t k_trans_mask_first[2] = {216, 208};  // region 0 single, others or linked
constexpr uint32_t k_trans_mask_first_linked = 208;
constexpr uint32_t k_trans_mask_last = 280;
constexpr uint32_t k_sound_no_rivals[2] = {0xA01152, 0xA01153};
// Compared with the time left, while the 70 below is compared with the fields already run; the two
// count in opposite directions.
constexpr int32_t k_no_rivals_sound_time = 386;
constexpr uint32_t k_no_rivals_sound_field = 70;
// The top-speed panel's unit labels: region 1's, the others'.
constexpr uint32_t k_speed_labels_own[2] = {372, 377};
constexpr uint32_t k_speed_labels[2] = {371, 376};
// The line masks' first lines of the wait's rival-option texts.
constexpr uint32_t k_option_mask_first = 272;
constexpr uint32_t k_option_mask_first_region_0 = 240;
// The decided transmission's last field of drawing.
constexpr int32_t k_hold_time_least = 1;

// The summary's.
constexpr uint32_t k_sound_closing_a = 0xA01179;
constexpr uint32_t k_sound_closing_b = 0xA0117B;
constexpr int32_t k_closing_time = 2;
constexpr uint32_t k_screen_summary[2] = {27, 28};
constexpr uint32_t k_trans_text_attribute = 2;
constexpr uint32_t k_summary_mask_first = 184;
constexpr uint32_t k_summary_mask_last = 216;
constexpr uint32_t k_summary_mask_x = 256;
constexpr uint32_t k_sound_summary_a = 0xA01221;  // region 0, field 5
constexpr uint32_t k_sound_summary_b = 0xA01222;  // region 0, field 105
constexpr uint32_t k_summary_sound_a_at = 5;
constexpr uint32_t k_summary_sound_b_at = 105;
// The rivals line by region (0, others) and option (0, 1): the line mask's
// first line and the two texts; with the option on, the no-rivals mark.

// The end's.
constexpr uint32_t k_sound_end = 0xAF0318;

constexpr uint32_t k_rivals_off = 1;

float f32_at(uint32_t address) { return static_cast<float>(kt_rf32(address)); }

void draw(const select_tile& p) { cmd_tileset_draw(p.tileset, p.cell); }
void blank(const select_tile& p) { cmd_tileset_blank(p.tileset, p.cell); }
// Blanking uses the same tileset and cell as drawing, so a blinking text is removed from exactly
// where it was put.
void draw_or_blank(const select_tile& p, bool blanked) { blanked ? blank(p) : draw(p); }

// Counts before returning, so a counter at 0 gives n = 1 in the first field. The steps of a group
// share one counter and none of these routines clears it: the work done at n == 1 depends on the
// counter standing at 0 when the step begins.
uint32_t count_field(uint32_t task, uint32_t offset) {
  const uint32_t n = kt_r32(task + offset) + 1;
  kt_w32(task + offset, n);
  return n;
}

// Reads the stored decision, not the button. The decided transmission and the summary call only
// this, so they keep what rivals_off_update last wrote even after START is let go.
bool rivals_off() { return kt_r32(k_word_1051A0) == k_rivals_off; }
bool start_held() { return (kt_r8(k_main_held_low) & k_start_button) != 0; }

// ---- the course steps' pieces --------------------------------------------------------------------

uint32_t course_names() {
  return select_region_other() ? k_course_names_other : k_course_names_region_0;
}
uint32_t course_chosen_layout() {
  return select_region_other() ? k_course_chosen_other : k_course_chosen_region_0;
}
float course_x(uint32_t course) { return f32_at(k_course_marker_x + 4 * course); }
void course_picture_draw(uint32_t course) {
  cmd_tileset_draw(kt_r32(k_course_pictures + 4 * course), k_page_pictures);
}
void course_picture_load(uint32_t course) {
  static_cast<void>(screen_tiles_load(kt_r32(k_course_picture_screens + 4 * course)));
}
void brightness_write(uint32_t word) { bus_write32(k_tilegen_reg17, word); }

// The highlighted name and the marker on the course, with the step's y and z.
void course_marker_on(uint32_t course, float x, uint32_t step) {
  layout_row_draw(course_chosen_layout(), course);
  // The y and z of a step lie side by side as two floats, hence the 4. Row 0 serves the course
  // choice, 1 the wait and 2 the decided course.
  marker_draw(x, k_course_marker_yz[step], k_course_marker_yz[step] + 4);
}

// A new course restarts the ramp at 0x80: the register then takes 158,
// 188, 218 and 248 in four fields, then 0.
void brightness_ramp(uint32_t task) {
  // Written before the level is looked at, so a finished ramp leaves 0 in the register without a
  // state of its own.
  brightness_write(0);
  const uint32_t level = kt_r8(task + k_sel_ramp);
  // From 0x80 the ramp ends at 248, which is above 239. The test also comes before the addition,
  // so on this path the mask to a byte below never wraps.
  if (level > k_ramp_last) return;
  const uint32_t next = (level + k_ramp_step) & 0xFF;
  kt_w8(task + k_sel_ramp, static_cast<uint8_t>(next));
  brightness_write(next * k_ramp_bytes);
}

// The decided course: a single cabinet's choice 0 becomes the hidden course
// with a VIEW button held in the step's first field, and stays it.
uint32_t course_decide(uint32_t n) {
  // On a linked cabinet k_course already holds the course to use: it is returned untouched, and
  // neither the choice nor the VIEW buttons count.
  if (kt_r8(k_link_setting) != 0) return kt_r8(k_course);
  const uint32_t choice = kt_r8(k_course_seen);
  uint32_t decided = choice;
  if (choice == 0) {
    const bool held = (kt_r32(k_switch_record_main) & k_view_buttons) != 0;
    // The buttons count only at n == 1, but this runs every field and rewrites k_course. The test
    // for a course already at 4 keeps the second field from turning it back to 0.
    decided = kt_r8(k_course) == k_hidden_course || (n == 1 && held) ? k_hidden_course : 0;
  }
  kt_w8(k_course, static_cast<uint8_t>(decided));
  // The visible choice is returned, not the decided course: with the hidden course taken, k_course
  // holds 4 while the caller goes on drawing the name, picture and marker of course 0.
  return choice;
}

// The decided course's first field: the unit byte, the selection's
// textures uploaded before anything more, the drive command.
void course_decided_first() {
  race_sound(k_sound_chosen);
  // Not the same test as select_linked_race, which accepts every racer count but 1: here a count
  // of 0 is treated as a single cabinet.
  const bool many = kt_r8(k_link_setting) != 0 && kt_r8(k_link_racers) > 1;
  // The car step's link_colour reads this byte for the texture offset, so it has to be set before
  // the car is shown. A single cabinet gets unit 0, which gives the base offset of 1024.
  kt_w8(kt_r32(k_player_car) + k_car_unit_byte, many ? kt_r8(k_car_number) : 0);
  tex_queue_reset();
  tex_queue_field();
  tex_queue_flush();
  static_cast<void>(drive_cmd(k_drive_course_decided + kt_r8(k_select_drive_setting)));
}

// ---- the transmission steps' pieces ------------------------------------------------------------

void rivals_off_update() {
  // START is tested first, so the host's setting is asked for only while the button is up; either
  // one is enough.
  const bool off = start_held() || kaltorrecomp_hooks().link_rivals_off() != 0;
  kt_w32(k_word_1051A0, off ? 1 : 0);
}

uint32_t trans_names() {
  return select_region_other() ? k_trans_names_other : k_trans_names_region_0;
}
uint32_t transmission() { return kt_r8(k_transmission); }
void trans_chosen_name() { layout_row_draw(k_trans_chosen_layout, transmission()); }

// The chosen car's top speed with each transmission, in region 1's own
// units or as the model gives it.
void top_speed_panel(uint32_t own_divisor, const uint32_t formats[2]) {
  // Only region 1 exactly, unlike select_region_other, which takes in every region but 0. Labels
  // and divisor both follow this flag and must change together, or a speed would stand beside the
  // wrong unit.
  const bool own = kt_r8(k_region) == k_region_own_speeds;
  for (uint32_t i = 0; i < 2; i++) draw(k_select_speed_titles[i]);
  for (uint32_t i = 0; i < 2; i++) {
    cmd_tileset_draw(own ? k_speed_labels_own[i] : k_speed_labels[i], k_select_speed_label_cells[i]);
  }
  const float divisor = f32_at(own ? own_divisor : k_image_one);
  // The transmission number picks the speed, the cell and the format alike, so entry 0 of each
  // table belongs to transmission 0.
  for (uint32_t manual = 0; manual < 2; manual++) {
    double speed[2] = {0, 0};
    car_model_top_speed(speed, kt_r8(k_chosen_car), manual);
    speed_print_guest(k_select_speed_cells[manual], formats[manual],
                      static_cast<float>(speed[0]) / divisor);
  }
}

void no_rivals_sound(uint32_t n) {
  // Equality with field 70 makes the sound play once, however long the message stays. A linked
  // race shows the message without it.
  if (n == k_no_rivals_sound_field && !select_linked_race()) {
    race_sound(k_sound_no_rivals[select_region_other()]);
  }
}

}  // namespace

// ---- the course steps ------------------------------------------------------------------------

void select_course_field(uint32_t task) {
  const int32_t t = select_time_left();
  // Must run before count_field: the counter is 0 only until then, and afterwards the step's
  // starting time would not be stored.
  if (kt_r32(task + k_sel_course_fields) == 0) {
    kt_w16(task + k_sel_course_start, static_cast<uint32_t>(t));
  }
  const uint32_t n = count_field(task, k_sel_course_fields);
  // Called for its effect: it rewrites the catch-up word every field, so what is held in the
  // step's last field decides.
  static_cast<void>(all_view_buttons_held());
  if (n == 5) race_sound(k_sound_course_prompt[select_region_other()]);
  const uint32_t choice = kt_r8(k_course_seen);
  // The shown course starts at 9, which matches no course, so the first field loads a picture too.
  // Later the load runs only on a change, and the ramp restarts with it.
  if (choice != kt_r8(task + k_sel_course_shown)) {
    kt_w8(task + k_sel_course_shown, static_cast<uint8_t>(choice));
    static_cast<void>(cmd_tilemap_clear(k_page_pictures));
    course_picture_load(choice);
    kt_w8(task + k_sel_ramp, k_ramp_start);
  }
  // The course wait draws from this word instead of reading the choice again, so its picture stays
  // the one last shown here.
  kt_w32(task + k_sel_course_drawn, choice);
  // Runs after the change test, so a new picture's first field already has the level 158 and not
  // 0.
  brightness_ramp(task);
  layout_rows_draw(course_names(), k_course_name_rows);
  const uint32_t no_choice = step_has_no_choice(task);
  // While the marker travels no name is highlighted; once it rests, marker and name blink
  // together.
  if (kt_r32(task + k_sel_moving) == 1) {
    marker_draw(marker_slide_x(task), k_course_marker_yz[0], k_course_marker_yz[0] + 4);
  } else if (menu_marker_off(task) == 0) {
    // Until the wheel has left the centre, or when the step offers no choice, the marker stands at
    // the course's own x from the table; after that it stays at the sliding position.
    const bool own_x = kt_r8(task + k_sel_touched) == 0 || no_choice != 0;
    course_marker_on(choice, own_x ? course_x(choice) : marker_slide_x(task), 0);
  }
  course_picture_draw(choice);
  // A step without a choice leaves the stored time alone, so the countdown freezes at its last
  // value: 570 fields stay on show as 570 / 57 = 10.
  if (no_choice == 0) kt_w32(task + k_sel_countdown, static_cast<uint32_t>(t));
  menu_print_countdown(task);
}

void select_course_wait_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = count_field(task, k_sel_course_fields);
  const uint32_t course = kt_r32(task + k_sel_course_drawn);
  select_mask_clear(k_course_mask_first, k_course_mask_last);
  brightness_write(0);
  course_picture_draw(course);
  // The mask, brightness and picture are already done, so the picture stays up in the step's last
  // field while the names, marker and message are no longer handled.
  if (t <= 0) return;
  if (n == 2) {
    race_sound(k_sound_waiting_a);
    race_sound(k_sound_waiting_b);
  }
  layout_rows_draw(course_names(), k_course_name_rows);
  course_marker_on(course, course_x(course), 1);
  // False for the last two fields that get this far, t = 2 and t = 1, so the message is blanked
  // before the step ends and cannot be left behind on the page.
  bool shown = t > k_message_time_least;
  if (n == k_waiting_shown_at) {
    race_sound(k_sound_waiting_message[select_region_other()]);
  } else {
    // Bit 4 of the count gives 16 fields on and 16 off: shown for n = 16 to 31, blanked for 32 to
    // 47.
    shown = shown && (n & k_blink_bit) != 0;
  }
  for (const select_tile& p : k_select_waiting_message[select_region_other()]) draw_or_blank(p, !shown);
}

void select_course_done_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = kt_r32(task + k_sel_course_fields) + 1;
  const uint32_t course = course_decide(n);
  kt_w32(task + k_sel_course_fields, n);
  // Tested after course_decide, so k_course is written even in this closing field.
  if (t <= 1) {
    static_cast<void>(cmd_tilemap_clear(k_page_pictures));
    return;
  }
  // The first field does only the sound, the unit byte, the uploads and the drive command;
  // clearing the pages and loading the picture wait for the second.
  if (n == 1) {
    course_decided_first();
    return;
  }
  if (n == 2) {
    static_cast<void>(cmd_tilemap_clear(k_page_middle));
    static_cast<void>(cmd_tilemap_clear(k_page_pictures));
    course_picture_load(course);
    brightness_write(0);
  }
  // Indexed by k_course and not by the drawn course, so the hidden course gets its own
  // announcement while course 0's picture is on screen.
  if (n == k_announce_at) race_sound(kt_r32(k_course_announcements + 4 * kt_r8(k_course)));
  layout_rows_draw(course_names(), k_course_name_rows);
  course_picture_draw(course);
  // Asks only for the link setting, not the racer count. The single cabinet's countdown is not
  // updated in this step and shows the time stored earlier.
  if (kt_r8(k_link_setting) != 0) {
    select_mask_clear(k_course_mask_first, k_course_mask_last);
    draw(k_select_linked_decided[select_region_other()]);
  } else {
    menu_print_countdown(task);
  }
  if (menu_marker_off(task) == 0) course_marker_on(course, course_x(course), 2);
}

// ---- the transmission steps ------------------------------------------------------------------

void select_trans_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = count_field(task, k_sel_trans_fields);
  // The name is drawn once more without the blinking test, so the step ends with it visible
  // whatever the phase.
  if (t <= 0) {
    trans_chosen_name();
    static_cast<void>(layer_ctrl_set(k_layers_done));
    return;
  }
  // Runs every field and before the rivals_off test below, so pressing or releasing START shows in
  // the same field.
  rivals_off_update();
  const bool other = select_region_other();
  const bool linked = select_linked_race();
  if (n == 1) {
    static_cast<void>(cmd_tilemap_clear(k_page_texts));
    static_cast<void>(cmd_tilemap_clear(k_page_pictures));
    static_cast<void>(cmd_tilemap_clear(k_page_middle));
    race_sound(k_sound_trans_prompt[other]);
    static_cast<void>(
        screen_tiles_load(k_screen_trans[other] + (linked ? k_screen_trans_linked : 0)));
  }
  const uint32_t h = step_has_no_choice(task);
  layout_rows_draw(trans_names(), k_trans_name_rows);
  draw(k_trans_frame);
  if (h != 0) blank(k_select_trans_hint);
  select_mask_clear(linked ? k_trans_mask_first_linked : k_trans_mask_first[other], k_trans_mask_last);
  draw_or_blank(k_select_trans_rivals_hint[other][linked], h != 0);
  top_speed_panel(k_trans_choice_divisor, k_trans_choice_formats);
  if ((h == 0 && start_held()) || rivals_off()) {
    no_rivals_message(other, linked);
    // The time left passes 386 once, so the sound plays once, and only in the step without a
    // choice.
    if (!linked && t == k_no_rivals_sound_time && h == 1) race_sound(k_sound_no_rivals[other]);
  }
  const marker_place place = {k_trans_chosen_layout,         k_trans_marker_model,
                              k_trans_marker_x,              f32_at(k_trans_choice_base),
                              f32_at(k_trans_choice_spacing), f32_at(k_trans_choice_y),
                              f32_at(k_trans_choice_z)};
  // The last argument of marker_state, 1, keeps the decided marker steady: with the no-choice word
  // at 1 and the marker at rest it gives mode 3 before the blinking is looked at.
  choice_draw(task, marker_state(task, h, 1), place, transmission());
  // Stored whether or not the step offers a choice, so here the countdown keeps running where the
  // course and car steps freeze it.
  kt_w32(task + k_sel_countdown, static_cast<uint32_t>(t));
  menu_print_countdown(task);
}

void select_trans_wait_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = count_field(task, k_sel_trans_fields);
  if (t <= 0) {
    trans_chosen_name();
    static_cast<void>(layer_ctrl_set(k_layers_done));
    return;
  }
  const bool other = select_region_other();
  const bool linked = select_linked_race();
  // The rivals decision is taken once, in the first field. START pressed later can still show the
  // message in an interactive step but no longer changes the stored word.
  if (n == 1) {
    rivals_off_update();
    // The linked half of the confirmation sound; select_trans_hold_field plays it only when not
    // linked, so the two conditions must stay opposites or it is heard twice or not at all.
    if (linked) trans_chosen_sound();
  }
  const uint32_t f = step_has_no_choice(task);
  layout_rows_draw(trans_names(), k_trans_name_rows);
  draw(k_trans_frame);
  if (linked) {
    blank(other ? k_select_trans_hint : k_select_trans_hint_region_0_linked);
    select_mask_clear(k_trans_mask_first_linked, k_trans_mask_last);
    blank(k_select_trans_rivals_hint[other][1]);
  } else {
    select_mask_clear(k_trans_mask_first[other], k_trans_mask_last);
    // On a single cabinet region 0 has this hint blanked in every field, the other regions only
    // when the step offers no choice.
    draw_or_blank(k_select_trans_rivals_hint[other][0], !other || f != 0);
  }
  top_speed_panel(k_trans_wait_divisor, k_trans_wait_formats);
  if ((f == 0 && start_held()) || rivals_off()) {
    no_rivals_message(other, linked);
    no_rivals_sound(n);
  }
  // choice_draw is not used because at rest this step puts the marker on the transmission's own x,
  // whether or not the wheel was touched.
  if (kt_r32(task + k_sel_moving) == 1) {
    marker_model_add(k_trans_marker_model,
                     menu_slide_pos(task, f32_at(k_trans_wait_spacing), f32_at(k_trans_wait_base)),
                     f32_at(k_trans_wait_y), f32_at(k_trans_wait_z));
  } else if (menu_marker_off(task) == 0) {
    trans_chosen_name();
    trans_marker_draw(transmission(), k_trans_wait_y, k_trans_wait_z);
  }
  kt_w32(task + k_sel_countdown, static_cast<uint32_t>(t));
  // An interactive step ends with the countdown; the rival-option texts below belong to the step
  // without a choice, which stores the time but does not print it.
  if (f == 0) {
    menu_print_countdown(task);
    return;
  }
  select_mask_clear(k_option_mask_first, k_course_mask_last);
  const bool shown = t > k_message_time_least && (n & k_blink_bit) != 0;
  const bool on = rivals_off();
  if (!other && !on) select_mask_clear(k_option_mask_first_region_0, k_course_mask_last);
  // The first entry is for rivals off, the reverse of k_select_rivals_lines in the summary, which
  // is indexed by the flag itself.
  for (const select_tile& p : k_select_option_texts[other][on ? 0 : 1]) draw_or_blank(p, !shown);
}

void select_trans_hold_field(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = count_field(task, k_sel_trans_fields);
  // Clears all three pages and draws nothing after, so the summary that follows does not start
  // over this step's tiles.
  if (t <= k_hold_time_least) {
    static_cast<void>(cmd_tilemap_clear(k_page_texts));
    static_cast<void>(cmd_tilemap_clear(k_page_pictures));
    static_cast<void>(cmd_tilemap_clear(k_page_middle));
    return;
  }
  const bool other = select_region_other();
  const bool linked = select_linked_race();
  // A linked race already had its mask, hint and sound handled in the wait step.
  if (n == 1 && !linked) {
    select_mask_clear(k_trans_mask_first[other], k_trans_mask_last);
    blank(k_select_trans_rivals_hint[other][0]);
    trans_chosen_sound();
  }
  for (const select_tile& p : k_select_trans_decided) draw(p);
  if (menu_marker_off(task) == 0) {
    trans_chosen_name();
    trans_marker_draw(transmission(), k_trans_hold_y, k_trans_hold_z);
  }
  if (linked) select_mask_clear(k_option_mask_first, k_course_mask_last);
  if (other) {
    for (const select_tile& p : k_select_trans_blanks_other) blank(p);
  } else {
    for (const select_tile& p : k_select_trans_blanks_region_0) blank(p);
  }
  if (rivals_off()) {
    no_rivals_message(other, linked);
    no_rivals_sound(n);
  }
}

// ---- the summary and the end -------------------------------------------------------------------

namespace {

// Course 4 shows course 0's title and backdrop but its own picture.
void summary_first(bool other) {
  screen_reset();
  static_cast<void>(layer_ctrl_set(k_layers_done));
  race_sound(k_sound_chosen);
  static_cast<void>(screen_tiles_load(k_screen_summary[other]));
  select_backdrop_load();
  const uint32_t course = kt_r8(k_course);
  course_picture_draw(course);
  // A title row is 8 bytes, one word for region 0 and one for the rest. Course 2 in region 1 reads
  // at 16 + 4 = 20; course 4 shifts to 32, which the mask brings back to 0.
  const uint32_t title = k_course_titles + ((kt_r8(k_region) & 3) != 0 ? 4 : 0) + ((course << 3) & 0x18);
  cmd_tileset_draw(kt_r32(title), k_select_course_title_cell);
  // Only the tileset of the layout row is used; its column and line belong to the car step's
  // screen, and the name goes to the summary's own cell.
  cmd_tileset_draw(select_layout_lookup(k_car_chosen_layout, kt_r8(k_chosen_car)).tileset,
                   k_select_car_name_cell);
  select_mask_clear(k_summary_mask_first, k_summary_mask_last, k_summary_mask_x);
  // Any value but 1 counts as 0, which keeps the index inside the two-entry tables.
  const uint32_t manual = transmission() == 1 ? 1 : 0;
  hud_print(k_select_trans_text_cells[manual], k_trans_texts[manual], k_fn_big_text_draw_2x3,
            k_trans_text_attribute);
}

}  // namespace

void select_summary_screen(uint32_t task) {
  const int32_t t = select_time_left();
  const uint32_t n = count_field(task, k_sel_trans_fields);
  if (t <= k_closing_time) {
    race_sound(k_sound_closing_a);
    race_sound(k_sound_closing_b);
  }
  const bool other = select_region_other();
  // Comes before the rivals line because summary_first resets the screen; done later it would undo
  // that field's drawing.
  if (n == 1) summary_first(other);
  if (!other && n == k_summary_sound_a_at) race_sound(k_sound_summary_a);
  if (!other && n == k_summary_sound_b_at) race_sound(k_sound_summary_b);
  const bool on = rivals_off();
  const select_rivals_line& line = k_select_rivals_lines[other][on];
  select_mask_clear(line.mask_first, k_course_mask_last);
  for (const select_tile& p : line.texts) draw(p);
  // The mark is drawn only with rivals off, and its position depends on region and link; the texts
  // above are drawn either way.
  if (on) draw(k_select_no_rivals_mark[other][select_linked_race()]);
}

void select_end(uint32_t task) {
  static_cast<void>(task);
  // Overrides the time the task has just stored in the state timer, so nothing is left of it after
  // this step.
  kt_w32(k_state_timer, 0);
  static_cast<void>(cmd_tilemap_clear(k_page_texts));
  static_cast<void>(cmd_tilemap_clear(k_page_pictures));
  race_sound(k_sound_end);
  race_sound(k_sound_closing_a);
  race_sound(k_sound_closing_b);
}
