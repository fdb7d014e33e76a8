// Comm board: what the device map and the field clock ask of it.
#pragma once
#include <cstdint>

// Fits the board's row (its window and its vertical blank) into the device
// table, before power-on: 0, or -1 as kt_device_fit refuses.
int comm_board_fit_rows();

int comm_board_fitted();
uint32_t comm_board_bus_read(uint32_t address, int size);
void comm_board_bus_write(uint32_t address, uint32_t value, int size);
// Once a field, late in the field.
void comm_board_vsync();

// This cabinet's unit number (1 the master), 0 without a comm board.
int comm_board_link_unit();
// When the link pins the race settings: gives them and returns 1.
int comm_board_settings_pin(uint8_t* difficulty, uint8_t* game_mode);

// The link settings the link boot read from the settings EEPROM, given to
// the comm board before its ring forms: link mode (0 off, 1 to 4), players
// (2 to 8), contact (0 to 7), auto join and leaver (1 on).
void comm_board_menu(int link, int players, int contact, int auto_join, int leaver);
// The same settings as a lobby switch; the comm board's answer, -1 when no
// lobby is open.
[[nodiscard]] int comm_board_lobby_switch(int link, int players, int contact, int auto_join,
                                          int leaver);

// Tests only: a board played by the test. While one is set the board is
// fitted, every access to its window reaches it at its own address and
// size, and it hears the field clock; null removes it. The guest fixture
// removes it before every test.
struct comm_board_stand_in {
  uint32_t (*read)(uint32_t address, int size);
  void (*write)(uint32_t address, uint32_t value, int size);
  void (*vsync)();  // may be null
};
void comm_board_set_stand_in(const comm_board_stand_in* board);
