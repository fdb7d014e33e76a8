// The input record: the cabinet's controls for one field, as the device
// map's I/O board registers answer them to the game. The runtime owns it;
// at every latch the host's sampling fills it from the controls.
#pragma once
#include <cstddef>
#include <cstdint>

struct kt_state_stream;

// Byte-exact: the record is a save-state block as it lies in memory.
struct kt_input_record {
  uint32_t buttons;
  uint16_t gun1_x;
  uint16_t gun2_x;
  uint16_t gun1_y;
  uint16_t gun2_y;
  uint32_t cheats;
  uint32_t options;
  uint8_t steer;  // 128 is centre
  uint8_t accel;
  uint8_t brake;
  uint8_t spare;
  uint8_t gear;  // 0 neutral, 1 to 4
  uint8_t zero[3];
};
static_assert(sizeof(kt_input_record) == 28);
static_assert(offsetof(kt_input_record, gun1_x) == 4);
static_assert(offsetof(kt_input_record, gun2_x) == 6);
static_assert(offsetof(kt_input_record, gun1_y) == 8);
static_assert(offsetof(kt_input_record, gun2_y) == 10);
static_assert(offsetof(kt_input_record, cheats) == 12);
static_assert(offsetof(kt_input_record, options) == 16);
static_assert(offsetof(kt_input_record, steer) == 20);
static_assert(offsetof(kt_input_record, gear) == 24);

// Button bits.
constexpr uint32_t k_btn_coin1 = 0x1;
constexpr uint32_t k_btn_coin2 = 0x2;
constexpr uint32_t k_btn_start = 0x10;
constexpr uint32_t k_btn_start2 = 0x20;
constexpr uint32_t k_btn_gun1_trigger = 0x40;
constexpr uint32_t k_btn_gun2_trigger = 0x80;
constexpr uint32_t k_btn_gun1_reload = 0x100;
constexpr uint32_t k_btn_gun2_reload = 0x200;
constexpr uint32_t k_btn_view1 = 0x400;  // VIEW 2 to 4 follow at 0x800 .. 0x2000

// The input board types.
constexpr int k_board_light_gun = 0;
constexpr int k_board_driving = 1;

// The record every latch starts from: no buttons, guns centred, steering
// centred, pedals released, neutral.
kt_input_record kt_input_defaults();

// The current record, the one every reader sees during a field. All zero
// until the first latch. Inline: the I/O board's registers read it at
// every poll. The latch writes it (tests write it through kt_input()).
extern kt_input_record kt_input_current;
inline kt_input_record* kt_input() { return &kt_input_current; }
// Builds the next field's record; 0, or the input exchange's result when
// the exchange wrote the record itself.
int kt_input_latch();

// What a linked game adds to the latch: the buttons an automatic join
// presses this field, and the exchange of records with the other cabinets,
// which answers nonzero when it wrote the current record itself (next is
// this cabinet's record, current the one the field reads). The link fits
// its exchange at start-up; the null exchange, until then, is playing
// alone: no buttons added, no exchange.
struct kt_input_exchange {
  uint32_t (*autojoin_buttons)(uint64_t field);
  int (*exchange)(kt_input_record* next, kt_input_record* current, uint64_t field);
};
// null: the null exchange.
void kt_input_exchange_fit(const kt_input_exchange* exchange);
const kt_input_exchange* kt_input_exchange_fitted();
void kt_input_set_board(int type);
int kt_input_board();
// Runs the diagnostic script's one-time set-up (through the host) and
// answers nonzero while a script drives the record.
int kt_input_scripted();
// The force output's field step, given the host's open pad (-1 when none).
// The latch runs it once the record's controls are in, sampled or scripted,
// before anything else touches the record: on every scripted field, and on
// the driving board's sampled fields. The composition root installs it;
// null (and the default, and after kt_input_reset) runs none.
using kt_input_force_step = void (*)(int32_t pad);
void kt_input_set_force_step(kt_input_force_step step);
// A point of a w x h area as light-gun coordinates (147..652, 79..464).
void kt_gun_from_screen(int x, int y, int w, int h, uint16_t* gun_x, uint16_t* gun_y);
[[nodiscard]] int input_state(kt_state_stream* s);

// Cheat words (bit n = cheat n this field) and option words (choice of
// option n in bits 4n..4n+3) travel in the record.
void kt_cheat_add(int n, const char* label);
void kt_cheat_add_action(int n, const char* label);
const char* kt_cheat_label(int n);
int kt_cheat_is_action(int n);
void kt_cheat_pulse(int n);
uint32_t kt_cheats_local();
uint32_t kt_cheats_set_local(uint32_t word);
void kt_option_add(int n, const char* label, const char* const* choices, uint32_t count,
                   uint32_t default_choice);
const char* kt_option_label(int n);
const char* kt_option_choice(int n, uint32_t c);
uint32_t kt_option_count(int n);
uint32_t kt_option_local(int n);
void kt_option_set_local(int n, uint32_t c);
uint32_t kt_option(int n);
uint32_t kt_options_local_all();
void kt_options_set_local_all(uint32_t word);

// Tests and start-up only.
void kt_input_reset();
