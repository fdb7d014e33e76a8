// The input record: the cabinet's controls for one field, as the device
// map's I/O board registers answer them to the game.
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

// The current record, the one every reader sees during a field.
kt_input_record* kt_input();
void kt_input_set_board(int type);
int kt_input_board();
int input_state(kt_state_stream* s);

// Tests and start-up only.
void kt_input_reset();
