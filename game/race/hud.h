// The race HUD: one task whose record (the HUD record, address in
// k_hud_record) the race start gives hud_start. The start draws the fixed
// parts once, primes the tachometer's needle trail and installs the
// per-field driver, hud_update in a single-cabinet race and
// hud_update_link in a linked one. The driver reports the HUD's rectangles
// to the host, leaves CROM bank 4 selected and calls the parts of one of
// three tables by guest address, r12 the HUD record and r16 the player car.
//
// The parts: messages, banners and sector times (hud_messages.cpp), the
// lap list, the clock, the place and the counts (hud_laps.cpp), gear and
// speed (hud_gear.cpp). The rows are HUD_ROUTINES in race_routines.h.
#pragma once
#include <array>
#include <cstdint>

#include "game/race/race_routines.h"
#include "game/system/system_map.h"

// ---- the part tables ------------------------------------------------------------------------

constexpr uint32_t k_hud_parts_count = 17;
constexpr uint32_t k_hud_parts_after_count = 6;
extern const std::array<uint32_t, k_hud_parts_count> HUD_PARTS;
extern const std::array<uint32_t, k_hud_parts_count> HUD_PARTS_LINK;
extern const std::array<uint32_t, k_hud_parts_after_count> HUD_PARTS_AFTER;

// The CROM bank the HUD leaves selected every field.
constexpr uint32_t k_hud_crom_bank = 4;

// ---- shared by the parts ----------------------------------------------------------------------

// The text page the HUD draws on.
constexpr uint32_t k_hud_page = k_tilemaps;
// The banners' display timers: a banner asked for, and one started this
// field.
constexpr int32_t k_banner_asked = 0x72;
constexpr int32_t k_banner_started = 0x71;
// The race-over word once the player car has completed its last lap.
constexpr int32_t k_race_is_over = -1;
// The palette slot the HUD's palettes reload into.
constexpr uint32_t k_hud_palette_slot = 35;
// Whether the race runs without rival cars (the select word is 1).
bool hud_alone_race();

// ---- the frame driver ---------------------------------------------------------------------------

// The 16-bit turn of the tachometer's needle for a car's engine speed:
// 0x2800 at rest, through 0 to -0x2800 at the top.
uint16_t tacho_needle_turn(uint32_t car);

// The per-field driver of a linked race (hud_update, the single-cabinet
// race's, is declared by its row).
void hud_update_link(uint32_t record);
// The single-race and linked-race set-ups of the record.
void hud_setup(uint32_t record);
void hud_setup_link(uint32_t record);
// The lap counter's frame and the laps to run.
void hud_draw_lap_total();
// The catch-up-off notice, when the link has it off.
void hud_draw_no_catchup();
// The number of linked units in the race; returns the cell after it.
uint32_t hud_draw_racers();
void hud_nothing();

// ---- messages, banners and sector times (hud_messages.cpp) --------------------------------------

void hud_wrong_way(uint32_t record, uint32_t car);
void hud_pit_notice(uint32_t record, uint32_t car);
void hud_checkpoint(uint32_t record, uint32_t car);
void hud_lap_time(uint32_t car);
void hud_sect_setup(uint32_t record);
void sect_best_reset();
// The wrong-way cell for the region: the later one when late.
uint32_t hud_wrong_way_at(uint32_t late, uint32_t region);
// The checkpoint banner and the sector times, the two halves of
// hud_checkpoint.
void hud_check_banner();
void hud_sect_times(uint32_t record, uint32_t car);
// A best sector time in backup RAM, slot 0..5, in its two-word form.
int32_t sect_best_read(uint32_t slot);
void sect_best_write(uint32_t slot, int32_t fields);

// ---- lap list, clock, place and counts (hud_laps.cpp) --------------------------------------------

void hud_lap_list(uint32_t car);
void hud_race_clock();
void hud_race_clock_stopped();
void hud_position(uint32_t car);
void hud_link_position(uint32_t car);
void hud_speedo_frame_clear();
void hud_car_plate_setup();
void hud_car_count_setup();
void hud_racer_count_setup();
void hud_speedo_setup(uint32_t record);
void hud_speedo_frame(uint32_t record);
void hud_band_unmask();

// ---- gear and speed (hud_gear.cpp) ----------------------------------------------------------------

void hud_gear(uint32_t record, uint32_t car);
void hud_out_of_gear(uint32_t car);
void hud_speed(uint32_t car);
void hud_view_number();
// 1 when the car stands in neutral.
uint32_t car_is_standing(uint32_t car);

// ---- the tachometer and its needle trail (hud_tacho.cpp, hud_trail.cpp) -------------------------

// Scene 4 with the dial, the needle and the trail, then scene 5's object
// unless the race has no rivals.
void hud_tacho(uint32_t record, uint32_t car);
// The dial, the needle and the trail on the current matrix.
void hud_tacho_dial(uint32_t record, uint32_t car);
// The fade of the nodes written next (the node attribute word's fade bits).
void node_set_fade(uint32_t fade);
// The trail task: its init (work record, routine pair) reserves and copies
// the quad models; its per-field routine answers 1 when it rewrote one.
void hud_trail_init(uint32_t work, uint32_t pair);
uint32_t hud_trail_update(uint32_t work);
// Three coordinate words at destination from the three floats at source,
// in the graphics board's fixed point.
void vertex_set(uint32_t destination, uint32_t source);

// ---- the other cars: markers, radar and course map (hud_markers.cpp) ----------------------------

// The race's cars as the other-cars display reads them for the player car.
struct hud_cars {
  uint32_t list = 0;       // the race-order list, the leader first
  uint32_t count = 0;      // the cars in the race
  uint32_t unit_bits = 0;  // bit n: the car of index n is driven by a linked unit
  uint32_t linked = 0;     // 1 in a race of linked units
  double x = 0, z = 0;     // the player car's position
};
hud_cars race_cars_of(uint32_t player);

// The whole display unless the race has no rivals, and without that test.
void hud_other_cars_if_any(uint32_t record, uint32_t car);
void hud_other_cars(uint32_t record, uint32_t car);
// Each scene with its drawing alone; the markers also only when linked.
void hud_rival_markers(uint32_t car);
void hud_rival_markers_if_linked(uint32_t car);
void hud_radar(uint32_t record, uint32_t car);
void hud_course_map(uint32_t car);
// The radar height moved by the held buttons within its limits, stored and
// answered; radar_height does the same.
double hud_radar_height(uint32_t record);
void radar_height(uint32_t record);

// A car's depth seen from the camera record, and its marker scale by the
// size factor (0: no marker).
double marker_depth(uint32_t car, uint32_t camera);
double hud_marker_scale(uint32_t car, uint32_t camera, double factor);
void rival_markers_draw(const hud_cars& cars, uint32_t player);
void radar_draw(uint32_t record, const hud_cars& cars, uint32_t player);
void course_map_draw(const hud_cars& cars, uint32_t player);
// A car's map marker: its texture offset, then the object at height and
// scale.
void map_draw_car(uint32_t car, uint32_t object, double height, double scale);
