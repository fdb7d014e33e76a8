// Comm board. No comm board is fitted until its model exists, so the
// device map never routes to it.
#include "link/comm_board.h"

int comm_board_fitted() { return 0; }

uint32_t comm_board_bus_read(uint32_t, int) { return 0; }

void comm_board_bus_write(uint32_t, uint32_t, int) {}

void comm_board_vsync() {}

int comm_board_link_unit() { return 0; }

int comm_board_settings_pin(uint8_t*, uint8_t*) { return 0; }

void comm_board_menu(int, int, int, int, int) {}

// Without a comm board no lobby is ever open.
int comm_board_lobby_switch(int, int, int, int, int) { return -1; }
