// The records the game's port calls hand between the runtime and the
// boards: the force model's settings and the player car's telemetry (read
// by the drive board's force output), and the link's dead-reckoning probes
// and race result (read by the link). They are plain layouts pinned here,
// below both, so that the runtime's port settings hold them without
// including a board.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- the force model's records ----------------------------------------------------------

// The game's settings of the modern force model.
struct kaltorrecomp_ffb2_settings {
  int32_t mode;       // 1 MODERN, 0 LEGACY; default 0
  int32_t load;       // 100
  int32_t road;       // 100
  int32_t impact;     // 100
  int32_t damping;    // 50
  int32_t road_mode;  // 1 ENHANCED, 0 CLASSIC; default 1
  int32_t maximum;    // 100
  int32_t slew;       // 1
};
static_assert(sizeof(kaltorrecomp_ffb2_settings) == 8 * 4);

// The player car's state as the game publishes it each field, 77 words laid
// out as ffb2_tel_cols gives them (float columns hold a float's bits); the
// last four the runtime fills from the drive board's output when it is
// fitted.
constexpr int k_ffb_tel_words = 77;
constexpr int k_ffb_tel_board_on = 73;      // 1: the drive board's words follow
constexpr int k_ffb_tel_board_torque = 74;  // its torque, widened
constexpr int k_ffb_tel_board_spring = 75;  // its centring spring byte
constexpr int k_ffb_tel_board_vib = 76;     // its vibration byte

struct kaltorrecomp_ffb_telemetry {
  int32_t words[k_ffb_tel_words];
};
static_assert(sizeof(kaltorrecomp_ffb_telemetry) == 308);

// ---- the link's records -----------------------------------------------------------------

// The game's dead-reckoning callbacks. The ground probe answers 1 and the
// height of the road under (x, y, z), else 0; the car probe answers 1 and
// a unit's car (position x, y, z, two further car values and the guest
// address of its car object), else 0.
typedef int (*link_ground_probe)(double x, double y, double z, double* height);
typedef int (*link_car_probe)(int unit, double pose[6]);

// The game's 36-byte race result, in host byte order, zeroed before the
// game fills it; the link reads it only in an online race. Kind 1 reports
// our own finish, kind 2 our sight of another unit's finish.
struct link_race_result {
  uint8_t zero_0[4];
  uint8_t kind;         // 1 our finish, 2 another unit's finish seen
  uint8_t unit;         // the finishing unit's number, 1 to 8
  uint8_t course;
  uint8_t game_mode;
  uint8_t difficulty;
  uint8_t car;          // kind 1; 0 for kind 2
  uint8_t link_options;  // 0 from the game; the link fills in its option flags
  uint8_t checks;       // kind 2: bit 0 a plausible finish, bit 1 watched and steady
  uint32_t race_fields;  // kind 1: the race field counter at the finish
  uint16_t fraction;    // kind 1: the part of a field past the line x 65536, at most 0xFFFE
  uint8_t zero_18[2];
  uint32_t go_field;    // the link field at which the race began
  uint32_t link_field;  // the link field at the report
  uint8_t zero_28[8];
};
static_assert(sizeof(link_race_result) == 36);
static_assert(offsetof(link_race_result, kind) == 4);
static_assert(offsetof(link_race_result, checks) == 11);
static_assert(offsetof(link_race_result, race_fields) == 12);
static_assert(offsetof(link_race_result, fraction) == 16);
static_assert(offsetof(link_race_result, go_field) == 20);
static_assert(offsetof(link_race_result, link_field) == 24);
static_assert(offsetof(link_race_result, zero_28) == 28);
