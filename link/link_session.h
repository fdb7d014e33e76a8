// Link session: what the runtime's port calls ask of the link. Until the
// link exists no session ever runs, and every answer is the one for "no
// session".
#pragma once
#include <cstddef>
#include <cstdint>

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

void link_sess_port_state(int game_state, int link_status, int racers);
void link_sess_set_probes(link_ground_probe ground, link_car_probe car);
int link_sess_contact_off();
int link_sess_catchup_off();
int link_sess_rivals_off();
int link_sess_online_race();
uint32_t link_sess_field();
void link_sess_result(const link_race_result* record);
void link_sess_contact_skipped();
// Unit 0 asks whether any other unit is parked.
int link_sess_unit_parked(int unit);
const char* link_sess_hostname();
// The back end: 1 modern, 0 lockstep.
int link_sess_backend();
int link_sess_backend_set(int flag);
const char* link_sess_backend_ini();
const char* link_sess_status();
int link_sess_idle();

// The online player name from the settings; null or empty leaves it.
void kaltorrecomp_online_name_set(const char* name);

// Tests and start-up only.
void link_sess_reset();

// Around the platform's event poll, every field and every paused pass.
void link_sess_poll_begin();
void link_sess_poll_end();
// The session's automatic button presses for the field (START while it
// auto-joins a lobby); 0 without a session.
uint32_t link_sess_autojoin_buttons(uint64_t field);
