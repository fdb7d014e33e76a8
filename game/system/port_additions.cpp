// The port's additions to the game program: the force-feedback telemetry,
// the video options with the widening of viewports and angles for wider
// screens, and the copies of gamma tables and scene blocks for the native
// renderer. All run on the main thread inside guest routines; the telemetry
// reaches the force model's thread only through its publishing call.
#include "game/system/port_additions.h"

#include <cstdlib>
#include <iterator>

#include "game/system/car_record_map.h"
#include "game/system/io.h"
#include "game/system/system_map.h"
#include "game/system/system_services.h"
#include "game/system/trig.h"
#include "r3d/front/r3d.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

constexpr int32_t k_time_up_fields = 56;        // race time left at which time is up

// Serves both as the canvas width when the aspect byte is past the table and as the base that
// widening is measured from: the shift is canvas minus 496, the angle ratio canvas over 496.
constexpr int32_t k_native_width = 496;  // the game's own picture width
// A viewport from the left edge at least this wide covers the picture.
constexpr double k_full_width = 495.5;
// The scenes whose part-width viewports keep to the right edge while the
// HUD shows.
constexpr int k_right_scenes[] = {5, 7, 8};

// Render lines by the setting byte.
constexpr int32_t k_render_lines[] = {0, 720, 1080, 1440, 2160, 384, 480, 4320};

// Zero means no player car. The upper bound is inclusive, so a car at k_player_car_last itself
// still counts.
bool car_valid(uint32_t car) { return car >= 1 && car <= k_player_car_last; }

// Returns the raw 32 bits for one telemetry word. The car sources add c.at to the car address
// without checking it, so the caller must first have ruled out an invalid car through needs_car
// and car_valid.
int32_t column(const port_tel_col& c, uint32_t car, int32_t race_time_left) {
  switch (c.source) {
    case tel_source::none:
      return 0;
    case tel_source::field:
      return int32_t(uint32_t(kaltorrecomp_frame_count()));
    case tel_source::game_byte:
      return int32_t(kt_r8(c.at));
    // Both read an absolute guest address and differ only in needs_car: a race_word column stays 0
    // without a car, a game_word column does not.
    case tel_source::game_word:
    case tel_source::race_word:
      return int32_t(kt_r32(c.at));
    case tel_source::in_race:
      return (kt_r32(k_state_mask) & kt_r32(k_race_states)) != 0 ? 1 : 0;
    // A float is passed on as its bits, not converted: 1.0 arrives as 0x3F800000, and the reader
    // has to reinterpret the word.
    case tel_source::car_word:
    case tel_source::car_float:
      return int32_t(kt_r32(car + c.at));
    // The cast through int16_t extends the sign, so 0xFFFF becomes -1; the unsigned case below
    // gives 65535 for the same halfword.
    case tel_source::car_half:
      return int32_t(int16_t(kt_r16(car + c.at)));
    case tel_source::car_uhalf:
      return int32_t(kt_r16(car + c.at));
    case tel_source::car_byte:
      return int32_t(kt_r8(car + c.at));
    // Here c.at is a bit mask, not an offset. The bit is set while the wheel is off the ground, so
    // the test is inverted to give 1 for contact.
    case tel_source::car_ground:
      return (kt_r32(car + k_car_contact) & c.at) == 0 ? 1 : 0;
    // The flag is tested in the word at the very start of the car record. The limit is inclusive:
    // 56 fields left gives 1, 57 gives 0 unless the flag is set.
    case tel_source::time_up:
      return (kt_r32(car) & k_car_flag_stop) != 0 || race_time_left <= k_time_up_fields ? 1 : 0;
  }
  return 0;
}

// Names the exceptions, so a newly added source counts as needing a car until it is listed here.
// The source none falls on that side too, which changes nothing because its value is 0 either way.
bool needs_car(tel_source s) {
  return s != tel_source::field && s != tel_source::game_byte && s != tel_source::game_word;
}

// The raw setting byte, 0 to 255, with no range check; whoever indexes port_aspects with it must
// compare it with k_port_aspects first.
uint32_t aspect_index() { return kt_r8(k_setting_aspect); }

// The stored video, frame-rate and vsync options to the host.
void declare_video() {
  port_video_values v = port_video_options(aspect_index(), kt_r8(k_setting_render_lines));
  kaltorrecomp_port_video(v.canvas_width, v.aspect_width, v.aspect_height, v.lines);
  kaltorrecomp_port_framerate(port_framerate_unlocked(kt_r8(k_setting_framerate)));
  kaltorrecomp_port_vsync(port_vsync_on(kt_r8(k_setting_vsync)));
}

bool keeps_right() {
  if (!io_hud_shown()) return false;
  int scene = system_world().vp_scene();
  for (int s : k_right_scenes) {
    if (scene == s) return true;
  }
  return false;
}

}  // namespace

// ---- telemetry ---------------------------------------------------------------------------

#define CAR(name, source, offset) \
  { name, tel_source::source, offset }
// A row's position is its word in the record: row i fills words[i], so inserting or reordering
// rows moves the data for whoever reads the record. Rows missing at the end would compile as a
// null name with source none, while too many are a compile error.
const port_tel_col port_tel_cols[k_ffb_tel_words] = {
    {"field", tel_source::field, 0},
    {"in_race", tel_source::in_race, 0},
    {"paused", tel_source::none, 0},
    {"game_state", tel_source::game_byte, k_state_running},
    {"wheel", tel_source::game_word, k_wheel_word},
    CAR("steer", car_half, k_car_steer_angle),
    CAR("steer_in", car_word, k_car_steering),
    CAR("front_cornering", car_float, k_car_front_side_force),
    CAR("front_side_force", car_float, k_car_front_side_share),
    CAR("front_lateral", car_float, k_car_front_corner_force),
    CAR("front_grip", car_float, k_car_front_grip_limit),
    CAR("front_drive", car_float, k_car_front_long_force),
    CAR("front_yaw", car_half, k_car_front_slip),
    CAR("front_slip", car_float, k_car_front_slip_ratio),
    CAR("rear_cornering", car_float, k_car_rear_side_force),
    CAR("rear_side_force", car_float, k_car_rear_side_share),
    CAR("rear_lateral", car_float, k_car_rear_corner_force),
    CAR("rear_grip", car_float, k_car_rear_grip_limit),
    CAR("rear_yaw", car_half, k_car_rear_slip),
    CAR("rear_yaw_rate", car_half, k_car_rear_slip_step),
    CAR("rear_slip", car_float, k_car_rear_slip_ratio),
    CAR("speed_kmh", car_word, k_car_speed),
    CAR("speed", car_float, k_car_pace),
    CAR("accel", car_float, k_car_acceleration),
    CAR("vel_x", car_float, k_car_vx),
    CAR("vel_y", car_float, k_car_vy),
    CAR("vel_z", car_float, k_car_vz),
    CAR("heading", car_half, k_car_yaw),
    CAR("pitch", car_half, k_car_pitch),
    CAR("roll", car_half, k_car_roll),
    CAR("track_heading", car_half, k_car_road_dir),
    CAR("surface_all", car_uhalf, k_car_surface_mask),
    CAR("surf0", car_uhalf, car_wheel_surface(0)),
    CAR("surf1", car_uhalf, car_wheel_surface(1)),
    CAR("surf2", car_uhalf, car_wheel_surface(2)),
    CAR("surf3", car_uhalf, car_wheel_surface(3)),
    CAR("gnd0", car_ground, k_car_contact_wheel_off << 0),
    CAR("gnd1", car_ground, k_car_contact_wheel_off << 1),
    CAR("gnd2", car_ground, k_car_contact_wheel_off << 2),
    CAR("gnd3", car_ground, k_car_contact_wheel_off << 3),
    CAR("flags2", car_word, k_car_contact),
    CAR("wp0x", car_float, k_car_world_points + 0),
    CAR("wp0y", car_float, k_car_world_points + 4),
    CAR("wp0z", car_float, k_car_world_points + 8),
    CAR("wp1x", car_float, k_car_world_points + 12),
    CAR("wp1y", car_float, k_car_world_points + 16),
    CAR("wp1z", car_float, k_car_world_points + 20),
    CAR("wp2x", car_float, k_car_world_points + 24),
    CAR("wp2y", car_float, k_car_world_points + 28),
    CAR("wp2z", car_float, k_car_world_points + 32),
    CAR("wp3x", car_float, k_car_world_points + 36),
    CAR("wp3y", car_float, k_car_world_points + 40),
    CAR("wp3z", car_float, k_car_world_points + 44),
    CAR("shake_rough", car_word, k_car_short_shake),
    CAR("offroad_drag", car_float, k_car_offroad_drag),
    CAR("hit_side", car_byte, k_car_wall_side),
    CAR("hit_1f7", car_byte, k_car_contact_side),
    CAR("spark_life", car_byte, k_car_spark_strength),
    CAR("spin_hold", car_byte, k_car_spin_count),
    CAR("spin_angle", car_half, k_car_spin_amount),
    CAR("level_count", car_byte, k_car_stop_count),
    CAR("state", car_half, k_car_view_override),
    CAR("rpm", car_word, k_car_revs),
    CAR("engine_speed", car_float, k_car_engine_speed),
    CAR("front_wheel_speed", car_float, k_car_front_wheel_speed),
    CAR("drive_speed", car_float, k_car_rear_wheel_speed),
    CAR("front_brake", car_float, k_car_front_brake_force),
    CAR("rear_brake", car_float, k_car_rear_brake_force),
    CAR("fx_locked", car_byte, k_car_lockup_timer),
    CAR("fx_smoke", car_byte, k_car_wheelspin_timer),
    CAR("gear", car_word, k_car_gear),
    {"race_time_left", tel_source::race_word, k_race_clock},
    {"time_up", tel_source::time_up, 0},
    // The runtime fills these from the drive board.
    {"board_on", tel_source::none, 0},
    {"board_torque", tel_source::none, 0},
    {"board_spring", tel_source::none, 0},
    {"board_vib", tel_source::none, 0},
};
#undef CAR

// Clearing the record first is what gives skipped columns their 0. The car address is read once,
// so all car columns describe the same car.
void port_ffb_telemetry_fill(kaltorrecomp_ffb_telemetry* record) {
  *record = kaltorrecomp_ffb_telemetry{};
  uint32_t car = kt_r32(k_player_car);
  bool with_car = car_valid(car);
  // time_up reads the race time as the column before it holds it.
  int32_t race_time_left = int32_t(kt_r32(k_race_clock));
  for (int i = 0; i < k_ffb_tel_words; i++) {
    const port_tel_col& c = port_tel_cols[i];
    if (needs_car(c.source) && !with_car) continue;
    record->words[i] = column(c, car, race_time_left);
  }
}

// The record is published even without a valid car, so the field counter, game state and wheel
// word still get through; the return value alone tells the two cases apart.
int port_ffb_telemetry() {
  kaltorrecomp_ffb_telemetry record;
  port_ffb_telemetry_fill(&record);
  kaltorrecomp_port_ffb_telemetry(&record);
  return car_valid(kt_r32(k_player_car)) ? 1 : 0;
}

// ---- video options and widening -----------------------------------------------------------

const port_aspect port_aspects[k_port_aspects] = {
    {496, 4, 3}, {682, 16, 9}, {614, 16, 10}, {910, 64, 27}, {1366, 32, 9}, {480, 5, 4},
};

int32_t port_canvas_width() {
  uint32_t index = aspect_index();
  return index < k_port_aspects ? port_aspects[index].canvas_width : k_native_width;
}

port_video_values port_video_options(uint32_t aspect, uint32_t lines) {
  port_aspect a = aspect < k_port_aspects ? port_aspects[aspect] : port_aspects[0];
  int32_t l = lines < std::size(k_render_lines) ? k_render_lines[lines] : 0;
  return {a.canvas_width, a.aspect_width, a.aspect_height, l};
}

int32_t port_framerate_unlocked(uint32_t framerate) { return framerate == 1 ? 0 : 1; }

int32_t port_vsync_on(uint32_t vsync) { return vsync == 1 ? 0 : 1; }

int port_viewport_rect(double* x, double* width) {
  // These two calls come before the early return below, so the options reach the host even when
  // the picture stays 496 wide.
  declare_video();
  io_port_settings();

  int32_t w = port_canvas_width();
  if (w == k_native_width) return 0;
  // A full-width view is stretched, for example from 0 and 496 to 0 and 682. The threshold of
  // 495.5 also accepts a width a fraction short of 496.
  if (*x <= 0 && *width >= k_full_width) {
    *x = 0;
    *width = w;
    return 1;
  }
  // A part-width view keeps its width and only moves. On a 682 canvas extra is 186, so x = 100
  // becomes 193 when centred and 286 when held to the right edge. The 480 canvas makes extra -16,
  // which moves a centred view 8 to the left.
  int32_t extra = w - k_native_width;
  int32_t shift = keeps_right() ? extra : extra / 2;
  *x = kt_single(*x + shift);
  return 0;
}

// The tangent is scaled, not the angle, because the visible width at a given distance grows with
// the tangent. At canvas 682 the ratio is 1.375, so 45 degrees widens to about 54, not 62. With an
// index past the table the angle still goes through tangent and arctangent, just unscaled.
int32_t port_widen_angle(uint32_t angle) {
  double t = vorn_tan(angle);
  uint32_t index = aspect_index();
  if (index < k_port_aspects) {
    t = kt_single(double(port_aspects[index].canvas_width) / k_native_width * t);
  }
  return vorn_atan(t);
}

// ---- copies for the native renderer -------------------------------------------------------

void gamma_native(uint32_t table, uint32_t n) {
  // The buffer has a fixed size on the stack, so n must be cut before the copy loop runs.
  uint32_t words[k_gamma_words_max];
  if (n > k_gamma_words_max) n = k_gamma_words_max;
  for (uint32_t i = 0; i < n; i++) words[i] = kt_r32(k_gamma_entries + 4 * i);
  r3d_api_tex_gamma(table, words, n);
}

int gamma_native(uint32_t table) {
  if (!r3d_api_tex_active()) return 0;
  gamma_native(table, k_gamma_slot_words);
  return 1;
}

int scene_native_block(uint32_t kind, uint32_t position, uint32_t address, uint32_t n) {
  // An oversized block is refused whole, not cut as gamma words are, and before any memory is
  // allocated.
  if (n > k_scene_block_words_max) {
    kt_log_write("[port] scene block of %u words at 0x%08X refused (at most %u)\n", unsigned(n),
                 unsigned(address), unsigned(k_scene_block_words_max));
    return 0;
  }
  // Asking for at least one word keeps a null result meaning failure alone, so an empty block is
  // still handed over and returns 1.
  auto* words = static_cast<uint32_t*>(std::malloc(size_t(n ? n : 1) * sizeof(uint32_t)));
  if (!words) return 0;
  // The scene data lies in guest memory in the board's byte order; the
  // scene model takes each word as the board reads it. kt_r32 reads RAM
  // directly below 0x7FFFFD and anything else through the device map, which
  // bounds-checks it.
  for (uint32_t i = 0; i < n; i++) words[i] = __builtin_bswap32(kt_r32(address + 4 * i));
  // The buffer is freed right after this call, so the renderer must have taken its own copy by the
  // time it returns. A guest word read as 0x12345678 is handed over as 0x78563412.
  r3d_api_scene_block(kind, position, words, n);
  std::free(words);
  return 1;
}
