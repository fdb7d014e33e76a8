// Dead reckoning: the MODERN back end never waits for a late unit, so each
// remote unit's car is predicted to the field being shown. Per remote unit
// the last three car samples taken from its real blocks are kept; the car's
// position, heading and a few further values are extrapolated to the target
// field, kept on the road by the game's ground probe (or flown on a
// ballistic arc while in the air), the jump a fresh sample causes is
// blended out over a few fields, and the result is written into the car
// image of the block the game then reads.
//
// The car image is a peer's: every value it carries is judged at decoding
// (positions, velocities and the height word that are not finite or too
// large read as 0), so what the estimate writes back is always finite.
// Everything here runs on the main thread, inside a field's ring step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/core/port_records.h"

// ---- the car image ------------------------------------------------------------------
// A unit's block carries its car record from block byte 68 on, as the comm
// board bank keeps it: each 32-bit guest word a host-order word, so guest
// byte g of the record lies at image byte g XOR 3. The image ends with the
// word at block byte 260.

inline constexpr size_t k_link_dr_image_at = 68;
inline constexpr size_t k_link_dr_image_bytes = 196;
using link_dr_image = std::span<uint8_t, k_link_dr_image_bytes>;
using link_dr_image_view = std::span<const uint8_t, k_link_dr_image_bytes>;

// The car record's words the estimate reads and writes (guest offsets).
inline constexpr uint32_t k_dr_at_flags = 0;        // u32, carried
inline constexpr uint32_t k_dr_at_x = 28;           // f32 x 3: position
inline constexpr uint32_t k_dr_at_y = 32;
inline constexpr uint32_t k_dr_at_z = 36;
inline constexpr uint32_t k_dr_at_heading = 42;     // s16, 65,536 a turn
inline constexpr uint32_t k_dr_at_pace = 52;        // f32, cleared with a capped picture
inline constexpr uint32_t k_dr_at_angle2 = 72;      // s16, 65,536 a turn
inline constexpr uint32_t k_dr_at_word76 = 76;      // u32, carried
inline constexpr uint32_t k_dr_at_height = 116;     // f32: the car's height word
inline constexpr uint32_t k_dr_at_vx = 120;         // f32 x 3: velocity per field
inline constexpr uint32_t k_dr_at_vy = 124;
inline constexpr uint32_t k_dr_at_vz = 128;
inline constexpr uint32_t k_dr_at_reset_a = 142;    // u16: 0 to nonzero forces a snap
inline constexpr uint32_t k_dr_at_word144 = 144;    // u32, carried
inline constexpr uint32_t k_dr_at_counter = 148;    // s32, extrapolated linearly
inline constexpr uint32_t k_dr_at_extra = 172;      // s16 x 4, extrapolated like angles
inline constexpr uint32_t k_dr_at_reset_b = 183;    // u8: 0 to nonzero forces a snap

// One guest word of the image at guest offset `offset` (a multiple of 4).
[[nodiscard]] uint32_t link_dr_rd32(link_dr_image_view data, uint32_t offset);
void link_dr_wr32(link_dr_image data, uint32_t offset, uint32_t value);

// ---- samples, parameters and a unit's state ---------------------------------------------

inline constexpr int k_link_dr_samples = 3;
// Decoding: magnitudes beyond these (and values that are not finite) read as 0.
inline constexpr double k_link_dr_position_most = 10000000.0;
inline constexpr double k_link_dr_velocity_most = 100.0;

struct link_dr_sample {
  double x, y, z;     // position (single-precision values)
  double vx, vy, vz;  // position units per field
  int16_t heading;
  int16_t angle2;
  int16_t extra[4];
  int32_t counter;
  uint16_t reset_a;
  uint8_t reset_b;
  double height;  // the height word
  uint32_t word144, flags, word76;
};

struct link_dr_params {
  link_ground_probe ground;  // set by the caller for each presentation; null none
  double gravity;            // fall per field squared
  double air;                // height above which a car is in the air (0 or less: never)
  int32_t height;            // nonzero: use the ground probe and write the height word
  double lead;               // fields the caller adds to the target
  int32_t blend;             // fields over which a correction is blended out
  double snap;               // horizontal correction above which the car snaps
  double cap;                // fields of extrapolation allowed beyond the base lead
  int32_t mode;              // velocity model: 0 and 1 differences (1 with turn), 2 sampled, 3 sampled with turn
  double blend_floor;        // corrections up to this distance are dropped
};

inline constexpr double k_link_dr_gravity = 0.002963620023195719;
inline constexpr double k_link_dr_air = 0.3;
inline constexpr double k_link_dr_lead = 1.0;
inline constexpr int32_t k_link_dr_blend = 2;
inline constexpr double k_link_dr_snap = 6.0;
inline constexpr double k_link_dr_cap = 15.0;
inline constexpr double k_link_dr_blend_floor = 0.3;

// The ground under the latest sample, probed once per new latest sample.
struct link_dr_ground {
  uint8_t valid;
  uint8_t in_air;
  double offset;     // sample y minus the ground's height
  double air_floor;  // the lowest height offset a flying car is shown with
};

// What the estimate reads: the sample set (newest first), its base lead and
// the ground cache.
struct link_dr_input {
  int count;  // 0 to 3
  uint32_t field[k_link_dr_samples];
  link_dr_sample sample[k_link_dr_samples];
  double base_lead;  // target minus the newest field at its first presentation
  link_dr_ground ground;
};

// Corrections held per angle and axis: x, y, z, heading, angle 2.
inline constexpr int k_link_dr_corrected = 5;

// One remote unit's dead-reckoning state; zeroed by link_dr_reset.
struct link_dr_state {
  link_dr_input now;
  // The sample set, base lead and ground cache of the last presentation.
  uint8_t presented;
  link_dr_input shown;
  double correction[k_link_dr_corrected];
  int32_t blend_left;
  // The ground cache's sample field, whether it was worked out for it, and
  // the height offset of the last sample found on the ground.
  uint32_t ground_field;
  uint8_t ground_computed;
  double on_ground_height;
  uint64_t snaps, capped, presentations, airborne;
  uint32_t capped_run, capped_run_longest;
  double last_x, last_y, last_z, last_lead;
  int last_result;
};

// The estimate of one car at a target field.
struct link_dr_estimate {
  double x, y, z;
  double heading, angle2;
  double extra[4];
  double counter;
  double t;    // fields extrapolated
  double gap;  // fields between the two newest samples
  double y_before_ground;
  double height_offset;
  uint8_t capped;
  uint8_t airborne;
};

// ---- results of a presentation ------------------------------------------------------------

inline constexpr int k_dr_no_sample = 8;
inline constexpr int k_dr_same = 0;
inline constexpr int k_dr_new_sample = 4;
inline constexpr int k_dr_snapped = 5;
inline constexpr int k_dr_snapped_reset = 21;
// Added to a result when the extrapolation hit the cap.
inline constexpr int k_dr_capped = 2;

// ---- operations -----------------------------------------------------------------------------

void link_dr_params_default(link_dr_params* params);
// Up to six numbers "lead,blend,snap,cap,mode,blend floor": a finite lead,
// a blend of 1 or more, a snap above 0, a cap and a blend floor of 0 or
// more are taken, a mode always. Answers how many numbers were read.
int link_dr_params_env(link_dr_params* params, const char* text);

void link_dr_reset(link_dr_state* state);
void link_dr_decode(link_dr_image_view image, link_dr_sample* sample);
// Takes the real sample of field `field`: 2, or (field - latest, 0 or less)
// with nothing changed when the field is not newer than the latest sample.
int link_dr_take(link_dr_state* state, link_dr_image_view image, uint32_t field);
// Writes the car predicted to `target` (in fields) into the image and
// answers the result code. The params' ground probe is the caller's choice
// for this call (link_dr_probe_for).
int link_dr_present(link_dr_state* state, const link_dr_params& params, double target, link_dr_image image);
// The estimator: the input's car at `target`.
void raw_est(const link_dr_input& input, const link_dr_params& params, double target, link_dr_estimate* estimate);

// The probe a presentation gets: the installed one while the height flag is
// on and this unit's game state is 19 to 22 (the race), else none.
[[nodiscard]] link_ground_probe link_dr_probe_for(int height, int game_state, link_ground_probe installed);
