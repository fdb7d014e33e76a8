// The race sounds, as guest routines at their guest addresses. The
// adapters take a car record or a note in r16; after a routine that queued
// they leave the registers of its last queueing.
#include "game/system/race_sounds.h"

#include <cmath>

#include "game/system/car_record_map.h"
#include "game/system/matrix.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/trig.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// ---- the car record and the program image
// ----------------------------------------------

constexpr uint32_t k_section_echo = 0x02;
constexpr uint32_t k_hit_none = 0xFF;

// The car model record's engine range (floats).
constexpr uint32_t k_model_low = 0x290;
// The higher of the two float offsets, so engine_sound_update's RAM check on the model record is
// made against its last byte.
constexpr uint32_t k_model_high = 0x2D0;

// The states being run that the course and overtaking sounds look at.

constexpr uint32_t k_state_course_intro = 20;
constexpr uint32_t k_state_race = 21;

// ---- the commands
// -----------------------------------------------------------------------

constexpr uint32_t k_note_channel_0 = 0xA07000;
// The low twelve bits are clear, and engine_note_plain ORs the note into them.
constexpr uint32_t k_note_channel_4 = 0xA47000;
constexpr uint32_t k_start_channel_0 = 0xA0755F;
constexpr uint32_t k_start_channel_4 = 0xA4755F;
constexpr uint32_t k_shift_cue = 0xA01151;
constexpr uint32_t k_load_cue = 0xA01157;
constexpr uint32_t k_throttle_command = 0xA07500;
constexpr uint32_t k_tyre_command = 0xA27000;
constexpr uint32_t k_surface_command = 0xA17000;
constexpr uint32_t k_echo_command = 0xA37000;
constexpr uint32_t k_spin_plain = 0xA01108;
constexpr uint32_t k_spin_other = 0xA01107;
constexpr uint32_t k_scrape_start = 0xA01109;
constexpr uint32_t k_scrape_end = 0xA0110A;
constexpr uint32_t k_runoff_a = 0xA57408;
constexpr uint32_t k_runoff_b = 0xA57407;
constexpr uint32_t k_runoff_loud = 0xA5707F;
constexpr uint32_t k_runoff_off = 0xA57000;
constexpr uint32_t k_course1_intro = 0xA7740A;
constexpr uint32_t k_course1_command = 0xA77000;
// The volume steps of course1_sound go up by 4 and reach 124 at progress 35. Progress 36 would
// give 128, which no longer fits below 0x7F, so from there on this fixed command is sent.
constexpr uint32_t k_course1_top = 0xA7707F;
constexpr uint32_t k_lap_remark = 0xA01156;

// Both the ceiling engine_sound_update puts on the load and the level at which engine_note_shift
// sends k_load_cue.
constexpr uint32_t k_load_top = 3000;
constexpr uint32_t k_commentary_fields = 228;
constexpr uint32_t k_table_end = ~uint32_t{0};
// A commentary table's counter is a byte: no table needs more pairs.
constexpr uint32_t k_table_pairs_max = 257;

// A command went out since the adapter began: the registers of snd_last
// are then the ones the guest routine leaves.
bool g_race_sent;

// The commands of this module go out through here, because g_race_sent is what tells the adapters
// whether there are queueing registers to leave.
uint32_t send(uint32_t command) {
  kt_cyc += 3;
  g_race_sent = true;
  return sound_queue_command(command);
}

// The upper bound leaves room for a whole record, so a caller that passed this check can read any
// field without a further test.
bool car_in_ram(uint32_t car) { return car != 0 && car <= k_ram_size - k_car_record_bytes; }

// Answers 0 for a null pointer and for one whose record would not lie whole in RAM, so callers
// have one value to test.
uint32_t player_car() {
  uint32_t car = kt_r32(k_player_car);
  return car_in_ram(car) ? car : 0;
}

float image_float(uint32_t address) { return float(kt_rf32(address)); }

// The nearest integer of a single value, as the guest's conversion gives
// it (round to nearest even); NaN and values beyond the word give the
// lowest word.
int32_t nearest(float v) {
  // Written as a negated range test because NaN fails both comparisons and so lands here. Exactly
  // -2^31 lands here too and gets the same result as a conversion would give.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return int32_t(std::nearbyint(v));
}

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The scrape, brake, run-off, crash and lap cues share this one byte, so a bit is changed by
// reading, merging and writing back; a plain store would drop the other cues' state.
void flags_set(uint32_t bits) { kt_w8(k_race_cue_flags, kt_r8(k_race_cue_flags) | bits); }
void flags_clear(uint32_t bits) { kt_w8(k_race_cue_flags, kt_r8(k_race_cue_flags) & ~bits); }

// The halfword is sign-extended and widened before it is negated, so -32768 gives 32768 instead of
// overflowing.
uint32_t slide_magnitude(uint32_t car) {
  int32_t slide = int16_t(kt_r16(car + k_car_rear_slip));
  return uint32_t(slide < 0 ? -slide : slide);
}

}  // namespace

// ---- the engine
// -------------------------------------------------------------------------

void race_sound_start() {
  kt_cyc += 6;
  send(k_start_channel_0);
  send(k_start_channel_4);
  // Each car has two command words, 8 bytes in all: car 3 starts at offset 24.
  uint32_t entry = k_start_commands + 8 * kt_r8(k_chosen_car);
  send(kt_r32(entry));
  send(kt_r32(entry + 4));
  kt_w32(k_engine_load, 0);
}

// Maps the player's shown revs onto a note between 1 and k_engine_note_top, adds the note to the
// running load, and sends commands only when the note differs from the last one. Which of the
// three note routines runs depends on the chosen car.
void engine_sound_update() {
  kt_cyc += 30;
  uint32_t car = player_car();
  if (!car) return;
  float v = float(kt_r32(car + k_car_shown_revs)) * image_float(k_engine_speed_scale);
  // The model record is guest data: one whose range does not lie in RAM reads as
  // an empty range (the lowest note).
  uint32_t model = kt_r32(car + k_car_spec);
  // An address above the limit would put the last byte of the high float outside RAM.
  bool model_in_ram = model <= k_ram_size - (k_model_high + 4);
  float low = model_in_ram ? image_float(model + k_model_low) : 0.0f;
  float high = model_in_ram ? image_float(model + k_model_high) : 0.0f;
  if (v < low) v = low;
  if (v > high) v = high;
  // With an empty range the division is 0 / 0. The NaN becomes INT32_MIN in nearest, and clamp
  // turns that into note 1, so a bad model record needs no branch of its own.
  int32_t note = clamp(nearest((v - low) * image_float(k_note_scale) / (high - low)), 1,
                       int32_t(k_engine_note_top));
  // The whole word is read before its upper half is zeroed below.
  uint32_t load = kt_r32(k_engine_load);
  kt_w16(k_engine_load, 0);
  // The load moves by note - 96 a call: a note of 100 takes 50 to 54, a note of 90 takes 4 to 0.
  // The limit of 3000 fits the low halfword, so the two stores together form a valid 32-bit load.
  kt_w16(k_engine_load + 2, clamp(int32_t(uint32_t(note) + load - 96), 0, k_load_top));
  kt_cyc += 6;
  // The load above has already moved by now, so it builds up on a steady note too. The cues and
  // the throttle level in the note routines wait for the next change of note.
  if (uint32_t(note) == kt_r8(k_engine_last_note)) return;
  kt_w8(k_engine_last_note, note);
  uint32_t chosen = kt_r8(k_chosen_car);
  if (chosen == 5 || chosen == 7) {
    engine_note_plain(note);
  } else if (chosen == 4) {
    engine_note_shift(note);
  } else {
    engine_note_throttle(note);
  }
}

void engine_note_plain(uint32_t note) {
  kt_cyc += 4;
  send(k_note_channel_0 | note);
  send(k_note_channel_4 | note);
}

// Plays the plain note, then at most one cue. The shift cue is tested first and wins when the load
// is full as well; either one empties the load, which then has to build up again.
void engine_note_shift(uint32_t note) {
  engine_note_plain(note);
  kt_cyc += 6;
  uint32_t car = player_car();
  if (car && int8_t(kt_r8(car + k_car_shift_timer)) == 0x20) {
    send(k_shift_cue);
    kt_w32(k_engine_load, 0);
  } else if (kt_r32(k_engine_load) >= k_load_top) {
    send(k_load_cue);
    kt_w32(k_engine_load, 0);
  }
}

// The level climbs by up to 2 and falls by 1 a call toward the target.
void engine_note_throttle(uint32_t note) {
  engine_note_plain(note);
  kt_cyc += 12;
  uint32_t car = player_car();
  if (!car) return;
  // A negative shift timer asks for the full 255 whatever the accelerator says.
  int32_t target =
      int8_t(kt_r8(car + k_car_shift_timer)) < 0 ? 255 : int32_t(kt_r32(car + k_car_accelerator));
  int32_t level = int32_t(kt_r8(k_throttle_level));
  if (target > level) {
    // The last step is shortened so the level lands on the target: from 10 toward 50 it goes to
    // 12, toward 11 it goes to 11.
    level += target - level < 2 ? target - level : 2;
  } else if (target < level) {
    level -= 1;
  }
  // Applied after the step, so a target outside the limits, or a stored level outside them, still
  // ends within them.
  level = clamp(level, k_throttle_low, k_throttle_high);
  kt_w8(k_throttle_level, level);
  send(k_throttle_command | uint32_t(level));
}

// ---- tyres, echo and the event cues
// -----------------------------------------------------

void tyre_sound_update() {
  kt_cyc += 20;
  uint32_t car = player_car();
  if (!car) return;
  int32_t d = nearest(vorn_sin(slide_magnitude(car)) * image_float(k_tyre_scale));
  // The upper limit keeps the level within the low seven bits of the command. The lower limit of
  // 12 stands for silence: d is tested again below, and the bare command is sent with 0 stored as
  // the level. A level of 13 or more goes out only when it differs from the stored one.
  int32_t level = clamp(d, 12, 127);
  if (uint32_t(level) != kt_r8(k_tyre_last_level)) {
    if (d <= 12) {
      send(k_tyre_command);
      kt_w8(k_tyre_last_level, 0);
    } else {
      send(k_tyre_command | uint32_t(level));
      kt_w8(k_tyre_last_level, level);
    }
  }
  int32_t surface = int8_t(kt_r8(car + k_car_wheelspin_timer));
  kt_cyc += 6;
  if (surface <= 0) return;
  // Timer values 1 to 4 become 0 to 3, and anything higher shares the one value 0x4F.
  uint32_t s = surface <= 4 ? uint32_t(surface - 1) : 0x4F;
  if (s == kt_r8(k_surface_last)) return;
  kt_w8(k_surface_last, s);
  send(k_surface_command | s);
}

// Raises the echo by 7 a call while the car's section has the echo bit and lowers it by 31 a call
// otherwise. From 0 it takes 19 calls to reach 127, and from 127 five calls to fall back to 0 (96,
// 65, 34, 3, 0).
void track_echo_update(uint32_t car) {
  kt_cyc += 8;
  if (!car_in_ram(car)) return;
  uint32_t old = kt_r8(k_echo_level), level;
  if (kt_r8(car + k_car_quad_node_low) & k_section_echo) {
    level = old + 7 > 127 ? 127 : old + 7;
  } else {
    // The levels are unsigned, so 30 and below must be caught before the subtraction or they would
    // wrap to a huge value.
    level = old <= 30 ? 0 : old - 31;
  }
  // Once the level rests at 0 or 127 nothing more is queued.
  if (level == old) return;
  kt_w8(k_echo_level, level);
  send(k_echo_command | level);
}

// The test is for one exact count, so the voice goes out only on a call that finds the counter at
// 0x1C.
void spin_voice(uint32_t car) {
  kt_cyc += 6;
  if (!car_in_ram(car) || kt_r8(car + k_car_spin_count) != 0x1C) return;
  uint32_t bits = kt_r16(car + car_wheel_surface(0)) | kt_r16(car + car_wheel_surface(2));
  send(bits & 0x0060 ? k_spin_other : k_spin_plain);
  system_testmode().bookkeep_call_1107();
}

void scrape_sound() {
  kt_cyc += 10;
  uint32_t car = player_car();
  if (!car || (kt_r32(car + k_car_flags) & k_car_flag_in_pit)) return;
  uint32_t contact = kt_r8(car + k_car_spark_strength);
  // The car's own byte has priority. The three bytes at k_scrape_bytes are looked at in turn only
  // until one holds 0x2B (start) or 0x01 (end); if none does, neither branch below runs and the
  // sound stays as it is.
  for (uint32_t i = 0; i < 3 && contact != 0x2B && contact != 0x01; i++) {
    contact = kt_r8(k_scrape_bytes + i);
  }
  uint32_t flags = kt_r8(k_race_cue_flags);
  // k_cue_flag_scrape remembers that the start was sent, so a lasting contact starts the sound
  // once and an end is sent only after a start.
  if (contact == 0x2B && !(flags & k_cue_flag_scrape)) {
    flags_set(k_cue_flag_scrape);
    send(k_scrape_start);
    system_testmode().bookkeep_call_1109();
  } else if (contact == 0x01 && (flags & k_cue_flag_scrape)) {
    flags_clear(k_cue_flag_scrape);
    send(k_scrape_end);
  }
}

void cue_1129(uint32_t car) {
  kt_cyc += 4;
  if (car_in_ram(car) && kt_r8(car + k_car_backfire_timer) == 7) send(0xA01129);
}

void cue_1116() {
  kt_cyc += 5;
  if ((kt_r8(k_effect_status1) | kt_r8(k_effect_status2)) & 0x04) send(0xA01116);
}

void cue_114E(uint32_t car) {
  kt_cyc += 4;
  if (car_in_ram(car) && kt_r16(car + k_car_crash_off) == 0x0091) send(0xA0114E);
}

// Sent once for each stretch in which all the conditions hold: speed of 150 or more, bit 7 clear
// in both status bytes, and the brake at exactly 0xFF. The first call on which one of them fails
// clears the flag and arms the cue again.
void brake_hard_cue(uint32_t car) {
  kt_cyc += 10;
  if (car_in_ram(car) && int32_t(kt_r32(car + k_car_speed)) > 149 &&
      int8_t(kt_r8(k_effect_status1)) >= 0 && int8_t(kt_r8(k_effect_status2)) >= 0 &&
      kt_r32(car + k_car_brake) == 0x000000FF) {
    if (!(kt_r8(k_race_cue_flags) & k_cue_flag_brake)) {
      send(0xA0114A);
      flags_set(k_cue_flag_brake);
    }
    return;
  }
  flags_clear(k_cue_flag_brake);
}

void runoff_sound(uint32_t car) {
  kt_cyc += 12;
  if (!car_in_ram(car)) return;
  bool moving = kt_r32(car + k_car_speed) != 0;
  // Two wheel surface words are merged, so one wheel on the run-off is enough; only the low byte
  // counts.
  uint32_t bits = (kt_r16(car + car_wheel_surface(0)) | kt_r16(car + car_wheel_surface(1))) & 0xFF;
  uint32_t flags = kt_r8(k_race_cue_flags);
  if (moving && (bits & 0x04)) {
    if (flags & k_cue_flag_runoff_a) return;
    flags_set(k_cue_flag_runoff_a);
    send(k_runoff_a);
    send(k_runoff_loud);
  } else if (moving && (bits & 0x08)) {
    if (flags & k_cue_flag_runoff_b) return;
    flags_set(k_cue_flag_runoff_b);
    send(k_runoff_b);
    send(k_runoff_loud);
  } else if (flags & (k_cue_flag_runoff_a | k_cue_flag_runoff_b)) {
    // Reached when the car stands still or neither surface bit is set. Both flags go together, so
    // the off command is sent once and not on each later call.
    flags_clear(k_cue_flag_runoff_a | k_cue_flag_runoff_b);
    send(k_runoff_off);
  }
}

// The speed difference is taken as a magnitude: a difference of 2^31 is
// the largest, not a negative one.
uint32_t crash_voice(uint32_t car) {
  kt_cyc += 16;
  if (!car_in_ram(car)) return 0;
  // The end of a contact arms the voice again; until then the flag keeps one contact from being
  // spoken twice.
  if (kt_r8(car + k_car_contact_side) == k_hit_none) {
    flags_clear(k_cue_flag_crash);
    return 0;
  }
  if (kt_r8(k_race_cue_flags) & k_cue_flag_crash) return 0;
  uint32_t other = kt_r32(k_crash_other);
  // A pointer that is not a car in RAM counts as a car standing still, so the difference becomes
  // the player car's own speed.
  uint32_t other_speed = car_in_ram(other) ? kt_r32(other + k_car_speed) : 0;
  uint32_t diff = other_speed - kt_r32(car + k_car_speed);
  uint32_t d = int32_t(diff) < 0 ? 0u - diff : diff;
  uint32_t words, step;
  // Bit 0 picks both the word table and its thresholds. A difference of 35 is step 2 in the near
  // table (31 to 80) but step 0 in the far one (up to 40).
  if (kt_r8(k_crash_kind) & 0x01) {
    words = k_crash_words_near;
    step = d < 11 ? 0 : d < 31 ? 1 : d < 81 ? 2 : 3;
  } else {
    words = k_crash_words_far;
    step = d < 41 ? 0 : d < 81 ? 1 : d < 121 ? 2 : 3;
  }
  send(kt_r32(words + 4 * step));
  flags_set(k_cue_flag_crash);
  system_testmode().bookkeep_rival_call();
  return 1;
}

// ---- the course sounds
// ------------------------------------------------------------------

void course_sound() {
  kt_cyc += 4;
  uint32_t course = kt_r8(k_course);
  if (course == 1) {
    course1_sound();
  } else if (course == 2) {
    course2_sound();
  }
}

void course1_sound() {
  kt_cyc += 6;
  uint32_t state = kt_r8(k_state_running);
  if (state == k_state_course_intro) {
    send(k_course1_intro);
    return;
  }
  if (state != k_state_race) return;
  uint32_t p = kt_r8(k_course1_progress);
  // Progress below 4 is skipped because p * 4 - 16 would wrap below zero; an unchanged value is
  // skipped so that each step sounds once.
  if (p < 4 || p == kt_r8(k_course1_sounded)) return;
  kt_w8(k_course1_sounded, p);
  // Progress 4 gives level 0, 20 gives 64 and 35 gives 124.
  send(p < 36 ? (p * 4 - 16) | k_course1_command : k_course1_top);
}

void course2_sound() {
  kt_cyc += 6;
  // The low ten bits repeat every 1024 counts, so each of the three cues comes round once in that
  // span, provided a call falls on the exact count.
  switch (kt_r32(k_frame_counter) & 0x3FF) {
    case 128:
      send(0xA01111);
      break;
    case 256:
      send(0xA01110);
      break;
    case 512:
      send(0xA01112);
      break;
    default:
      break;
  }
}

// ---- the commentary
// ---------------------------------------------------------------------

void driving_tally() {
  kt_cyc += 20;
  uint32_t car = player_car();
  if (!car) return;
  if (slide_magnitude(car) > 8191) kt_w8(k_commentary_tallies, kt_r8(k_commentary_tallies) + 1);
  float x = float(kt_rf32(car + k_car_slowness));
  // Exactly one is left out first, whatever the limit is. The second test is negated, so a value
  // equal to the limit counts, and so does NaN.
  if (x != image_float(k_image_one) && !(x < image_float(k_tally_limit))) {
    kt_w8(k_commentary_tallies + 1, kt_r8(k_commentary_tallies + 1) + 1);
  }
  if (kt_r16(car + k_car_surface_mask) & 0x000C) {
    kt_w8(k_commentary_tallies + 2, kt_r8(k_commentary_tallies + 2) + 1);
  }
  // Reads the note engine_sound_update stored last, so it goes on counting for as long as the
  // engine stays on the top note.
  if (kt_r8(k_engine_last_note) == k_engine_note_top) {
    kt_w8(k_commentary_tallies + 3, kt_r8(k_commentary_tallies + 3) + 1);
  }
}

// The table is guest data: the walk stops at its end word, at the end of
// RAM, or after more pairs than a byte counter can need.
uint32_t commentary_say(uint32_t counter, uint32_t table) {
  // Looks for a pair (key, command) whose key equals the counter exactly. On a match the counter
  // is moved on by one, so the same remark is not found again on the next call; without a match it
  // stays as it was.
  uint32_t value = kt_r8(counter);
  for (uint32_t i = 0, at = table; i < k_table_pairs_max && at <= k_ram_size - 8; i++, at += 8) {
    kt_cyc += 4;
    uint32_t key = kt_r32(at);
    if (key == k_table_end) return 0;
    if (key != value) continue;
    send(kt_r32(at + 4));
    kt_w32(k_commentary_hold, k_commentary_fields);
    kt_w8(counter, value + 1);
    return 1;
  }
  return 0;
}

// Returns the index of the tally that spoke, or -1, which also covers the lap remark. The lap
// remark is tested before the hold, so it can interrupt a running hold and starts a new one.
int32_t commentary_update(uint32_t car) {
  kt_cyc += 10;
  if (!car_in_ram(car) || (kt_r32(car + k_car_flags) & k_car_flag_in_pit)) return -1;
  // An exact match: the remark is due only on the call made 114 fields after the lap began, and
  // only if the lap flag is set by then.
  if (kt_r32(k_race_fields) - kt_r32(car + k_car_lap_start) == 114 &&
      (kt_r8(k_race_cue_flags) & k_cue_flag_lap)) {
    flags_clear(k_cue_flag_lap);
    send(k_lap_remark);
    kt_w32(k_commentary_hold, k_commentary_fields);
    return -1;
  }
  uint32_t hold = kt_r32(k_commentary_hold);
  // The count stops at 1, not 0. A hold of 228 silences the next 227 calls, and the one after them
  // may speak.
  if (hold > 1) {
    kt_w32(k_commentary_hold, hold - 1);
    return -1;
  }
  // Run only once the hold is over, so the tallies stand still while a remark is holding the
  // commentary.
  driving_tally();
  for (int32_t i = 0; i < 4; i++) {
    // The first tally with a matching key ends the search, so at most one remark goes out a call
    // and lower indexes have priority.
    if (commentary_say(k_commentary_tallies + i, k_commentary_tables[i])) return i;
  }
  return -1;
}

// ---- each field
// -------------------------------------------------------------------------

void race_sounds_update() {
  kt_cyc += 8;
  uint32_t car = player_car();
  // Without a valid player car nothing is sounded, not even the effect-status cue and the course
  // sounds, which take no car.
  if (!car) return;
  track_echo_update(car);
  spin_voice(car);
  scrape_sound();
  cue_1129(car);
  cue_1116();
  cue_114E(car);
  brake_hard_cue(car);
  runoff_sound(car);
  crash_voice(car);
  course_sound();
  commentary_update(car);
}

// The pointers kept and read are guest data: only a car lying whole in
// RAM is looked at.
void overtake_voice() {
  kt_cyc += 14;
  if (kt_r8(k_state_running) != k_state_race) return;
  uint32_t car = player_car();
  if (!car) return;
  // Last call's neighbours have to be read before the two stores below replace them.
  uint32_t was_ahead = kt_r32(k_overtake_pair), was_behind = kt_r32(k_overtake_pair + 4);
  uint32_t ahead = kt_r32(car + k_car_next), behind = kt_r32(car + k_car_previous);
  kt_w32(k_overtake_pair, ahead);
  kt_w32(k_overtake_pair + 4, behind);
  uint32_t passed = 0;
  // The car that was behind is now ahead, so it went past the player; the other branch is the
  // player going past the car that was ahead. Either way `passed` is the other car. Two null
  // pointers compare equal too, and car_in_ram rejects them.
  if (was_behind == ahead && car_in_ram(was_behind)) {
    passed = was_behind;
  } else if (was_ahead == behind && car_in_ram(was_ahead)) {
    passed = was_ahead;
  }
  if (!passed || !(kt_r32(passed + k_car_flags) & k_car_flag_active)) return;
  // The slot is masked to the table's four words: slot 6 uses word 2, at offset 8.
  send(kt_r32(k_overtake_words + 4 * (kt_r8(passed + k_car_grid_slot) & 3)));
}

uint32_t cue_near_camera(uint32_t command, double x, double y, double z) {
  kt_cyc += 40;
  // The push and pop enclose the load of the camera matrix, so the caller's current matrix is back
  // in place before the tests below can return.
  mtx_push();
  mtx_load(k_camera_matrix);
  double point[3] = {x, y, z};
  mtx_apply_point(point, point);
  mtx_pop();
  float px = float(point[0]), py = float(point[1]), pz = float(point[2]);
  float n = image_float(k_camera_near), f = image_float(k_image_ten);
  float w = image_float(k_camera_wide);
  float edge = std::fabs(pz - f);
  // Each bound is a positive comparison under one negation, so a NaN coordinate counts as outside
  // and sends nothing.
  if (!(pz > n && pz < f && px > -w && px < w && py > -f && py < f)) return 0;
  // Both offsets must exceed the distance left to the far limit. With f at 10, a point at depth 9
  // needs more than 1 each way, while at depth 4 it needs more than 6.
  if (!(std::fabs(px) > edge && std::fabs(py) > edge)) return 0;
  send(command);
  return 1;
}

// ---- adapters
// ---------------------------------------------------------------------------

namespace {

// After a routine that queued, the registers of its last queueing.
void leave_sound_registers() {
  // When nothing was queued the registers are left alone; otherwise values from some earlier
  // queueing would reach the guest caller.
  if (g_race_sent) sound_queue_leave_registers();
}

template <void (*Routine)()>
void plain_abi() {
  // Must be cleared before the routine runs, since the flag may still be set from an earlier call.
  g_race_sent = false;
  Routine();
  leave_sound_registers();
}

template <void (*Routine)(uint32_t)>
void r16_abi() {
  g_race_sent = false;
  Routine(kt_ctx.r[16]);
  leave_sound_registers();
}

}  // namespace

void race_sound_start_abi() { plain_abi<race_sound_start>(); }
void engine_sound_update_abi() { plain_abi<engine_sound_update>(); }
void engine_note_shift_abi() { r16_abi<engine_note_shift>(); }
void engine_note_throttle_abi() { r16_abi<engine_note_throttle>(); }
void engine_note_plain_abi() { r16_abi<engine_note_plain>(); }
void tyre_sound_update_abi() { plain_abi<tyre_sound_update>(); }
void race_sounds_update_abi() { plain_abi<race_sounds_update>(); }
void track_echo_update_abi() { r16_abi<track_echo_update>(); }
void spin_voice_abi() { r16_abi<spin_voice>(); }
void scrape_sound_abi() { plain_abi<scrape_sound>(); }
void cue_1129_abi() { r16_abi<cue_1129>(); }
void cue_1116_abi() { plain_abi<cue_1116>(); }
void cue_114E_abi() { r16_abi<cue_114E>(); }
void brake_hard_cue_abi() { r16_abi<brake_hard_cue>(); }
void runoff_sound_abi() { r16_abi<runoff_sound>(); }
void course_sound_abi() { plain_abi<course_sound>(); }
void course1_sound_abi() { plain_abi<course1_sound>(); }
void course2_sound_abi() { plain_abi<course2_sound>(); }
void driving_tally_abi() { plain_abi<driving_tally>(); }
void overtake_voice_abi() { plain_abi<overtake_voice>(); }

void crash_voice_abi() {
  g_race_sent = false;
  uint32_t spoken = crash_voice(kt_ctx.r[16]);
  leave_sound_registers();
  // Written last, so the registers left by the queueing cannot replace the result.
  kt_ctx.r[3] = spoken;
}

void commentary_update_abi() {
  g_race_sent = false;
  int32_t index = commentary_update(kt_ctx.r[16]);
  leave_sound_registers();
  // The answer -1 reaches the guest as 0xFFFFFFFF.
  kt_ctx.r[3] = uint32_t(index);
}

void commentary_say_abi() {
  g_race_sent = false;
  // Both arguments are read from the context before the queueing registers and the result are
  // stored there.
  uint32_t spoken = commentary_say(kt_ctx.r[3], kt_ctx.r[4]);
  leave_sound_registers();
  kt_ctx.r[3] = spoken;
}

void cue_near_camera_abi() {
  g_race_sent = false;
  uint32_t sent = cue_near_camera(kt_ctx.r[3], kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]);
  leave_sound_registers();
  kt_ctx.r[3] = sent;
}

SYSTEM_RACE_SOUND_ROUTINES(KT_ROUTINE_FORMS)
