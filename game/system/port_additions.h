// The port's additions to the game program: native functions, without guest
// addresses of their own, that hand the game's state and stored options to
// the host. The per-field hook publishes the player car's force-feedback
// telemetry; the 3D world building's viewport, frustum, gamma and scene
// routines declare the video options, widen the picture for wider screens
// and copy the gamma tables and static scene blocks to the native renderer.
#pragma once
#include <cstdint>

#include "runtime/devices/bus.h"
#include "runtime/startup/port.h"

// ---- telemetry ---------------------------------------------------------------------------

// Where a telemetry column comes from.
enum class tel_source : uint8_t {
  none,        // not written by the game (0)
  field,       // the field counter, low 32 bits
  game_byte,   // the byte at the guest address `at`, with or without a car
  game_word,   // the word at `at`, with or without a car
  in_race,     // 1 when the state mask shares a bit with the racing states
  car_word,    // the car record's word at +at
  car_float,   // likewise, the bit pattern of a single-precision float
  car_half,    // its halfword, sign-extended
  car_uhalf,   // its halfword, unsigned
  car_byte,    // its byte, unsigned
  car_ground,  // 1 when bit `at` of the car's wheel flags word is clear
  race_word,   // the word at `at`, filled only with a car
  time_up,     // the car's time-up flag or at most 56 fields left
};

struct port_tel_col {
  const char* name;
  tel_source source;
  uint32_t at;
};

// The record's columns in order, one a word of kaltorrecomp_ffb_telemetry.
extern const port_tel_col port_tel_cols[k_ffb_tel_words];

// Fills the telemetry record from the player car and publishes it. Without
// a player car (its address outside guest RAM below the last record's room)
// only the field counter, the game state and the wheel word are filled.
// Returns 1 when a car was read, else 0.
int port_ffb_telemetry();

// Fills the record as port_ffb_telemetry publishes it.
void port_ffb_telemetry_fill(kaltorrecomp_ffb_telemetry* record);

// ---- video options and widening -----------------------------------------------------------

// A row of the aspect setting: the canvas width and the aspect's two parts.
struct port_aspect {
  int32_t canvas_width;
  int32_t aspect_width;
  int32_t aspect_height;
};
constexpr int k_port_aspects = 6;
extern const port_aspect port_aspects[k_port_aspects];

// The canvas width of the stored aspect setting (496 for an index above
// the table).
int32_t port_canvas_width();

// The video options as the host takes them, decoded from the aspect and
// render-lines bytes (an aspect past the table is 4:3 at 496, lines past
// theirs 0, the native count), and the frame-rate and vsync flags from
// theirs (1 = locked, 1 = off; anything else their default, on).
struct port_video_values {
  int32_t canvas_width;
  int32_t aspect_width;
  int32_t aspect_height;
  int32_t lines;
};
port_video_values port_video_options(uint32_t aspect, uint32_t lines);
int32_t port_framerate_unlocked(uint32_t framerate);
int32_t port_vsync_on(uint32_t vsync);

// The viewport hook: declares the video, frame-rate and vsync options,
// repeats the per-field settings hand-over, and widens the viewport (x and
// width in pixels of the 496-wide picture). Returns 1 when a full-width
// viewport was stretched to the canvas, else 0.
int port_viewport_rect(double* x, double* width);

// A 16-bit guest angle widened by the aspect's width: the arctangent of its
// tangent scaled by canvas width / 496.
int32_t port_widen_angle(uint32_t angle);

// ---- copies for the native renderer -------------------------------------------------------

// The most gamma words the counted copy takes: a table and its two-word
// header.
constexpr uint32_t k_gamma_words_max = 258;
constexpr uint32_t k_gamma_slot_words = 64;

// Copies n gamma words (at most k_gamma_words_max; more are cut there) from
// the staging area to the native renderer as table `table`. The callers
// check that textures go to the native renderer.
void gamma_native(uint32_t table, uint32_t n);
// Copies a 64-word slot of gamma words as table `table` when textures go to
// the native renderer; returns 0 without copying when they do not, else 1.
int gamma_native(uint32_t table);

// The most words one scene block may hold: a culling RAM's worth.
constexpr uint32_t k_scene_block_words_max = k_cull_lo_size / 4;

// Copies n words from guest memory at `address`, each byte-reversed as the
// board reads it, and hands them to the native renderer as a scene block of the kind at the
// position. A block above k_scene_block_words_max words is refused with a
// log line; nothing is handed over when the buffer cannot be had. Returns 1
// when the block was handed over, else 0.
[[nodiscard]] int scene_native_block(uint32_t kind, uint32_t position, uint32_t address,
                                     uint32_t n);
