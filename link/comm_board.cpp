// Comm board. No comm board is fitted until its model exists, so the
// device map routes to it only while a test plays the board.
#include "link/comm_board.h"

namespace {

const comm_board_stand_in* g_stand_in;

}  // namespace

void comm_board_set_stand_in(const comm_board_stand_in* board) { g_stand_in = board; }

int comm_board_fitted() { return g_stand_in != nullptr; }

uint32_t comm_board_bus_read(uint32_t address, int size) {
  return g_stand_in != nullptr ? g_stand_in->read(address, size) : 0;
}

void comm_board_bus_write(uint32_t address, uint32_t value, int size) {
  if (g_stand_in != nullptr) g_stand_in->write(address, value, size);
}

void comm_board_vsync() {
  if (g_stand_in != nullptr && g_stand_in->vsync != nullptr) g_stand_in->vsync();
}

int comm_board_link_unit() { return 0; }

int comm_board_settings_pin(uint8_t*, uint8_t*) { return 0; }

void comm_board_menu(int, int, int, int, int) {}

// Without a comm board no lobby is ever open.
int comm_board_lobby_switch(int, int, int, int, int) { return -1; }
