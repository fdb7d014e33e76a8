// Comm board. No comm board is fitted until its model exists, so the
// device map routes to it only while a test plays the board. Its row in the
// device table is its window and its once-a-field vertical blank.
#include "link/board/comm_board.h"

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"

namespace {

const comm_board_stand_in* g_stand_in;

// Unassigned space while no board is there.
uint32_t comm_row_read(uint32_t a, int size, int) { return comm_board_fitted() ? comm_board_bus_read(a, size) : 0; }

void comm_row_write(uint32_t a, uint32_t v, int size) {
  if (comm_board_fitted()) {
    comm_board_bus_write(a, v, size);
  } else {
    bus_note_dropped_write(a);
  }
}

constinit const kt_device k_comm_board_row = {
    .name = "comm board",
    .base = k_comm_base,
    .size = k_comm_size,
    .read = comm_row_read,
    .write = comm_row_write,
    .vblank = comm_board_vsync,
};

}  // namespace

int comm_board_fit_rows() { return kt_device_fit(kt_slot_comm, &k_comm_board_row); }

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
