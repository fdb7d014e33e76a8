// Device table: the rows in their order, the walks over them that power-on,
// save states and the device report make, and the fitting of boards' rows
// into their slots with the null rows that stand there until then.
#include "runtime/devices/device.h"

#include "runtime/core/log.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"

namespace {

// ---- the null rows ----------------------------------------------------------------
// A slot of a board that is not fitted: its window reads as nothing is
// there and its writes are discarded and counted.

void null_write(uint32_t a, uint32_t, int) { bus_note_dropped_write(a); }

// The UART without a board behind it: the status of no board (the transmit
// ring empty, room to write) at the status register and on a merge read,
// and no byte to read.
uint32_t null_uart_read(uint32_t a, int size, int real_read) {
  uint32_t status = (a & 4) || !real_read ? k_uart_status_no_board : 0;
  return kt_word_bytes(status << 24, a, size);
}

// A board's slot as it answers with nothing there.
constexpr kt_device null_row(const char* name, uint32_t base, uint32_t size, uint32_t flags,
                             uint32_t (*read)(uint32_t, int, int) = kt_device_read_zero) {
  kt_device row;
  row.name = name;
  row.base = base;
  row.size = size;
  row.flags = flags;
  row.read = read;
  row.write = null_write;
  return row;
}

}  // namespace

constinit const kt_device k_dev_comm = null_row("comm board", k_comm_base, k_comm_size, 0);
constinit const kt_device k_dev_uart =
    null_row("sound UART", k_uart_base, k_uart_size, k_dev_free_writes, null_uart_read);
constinit const kt_device k_dev_r3d_status =
    null_row("R3D status window", k_r3d_status_base, k_r3d_window_size, k_dev_registers);
constinit const kt_device k_dev_r3d_trigger =
    null_row("R3D trigger", k_r3d_trigger_base, k_r3d_window_size, k_dev_registers);
constinit const kt_device k_dev_vrom_port =
    null_row("VROM texture port", k_vrom_port_base, k_r3d_window_size, k_dev_registers);
constinit const kt_device k_dev_tex_port =
    null_row("texture port", k_tex_port_base, k_r3d_window_size, k_dev_registers);

// ---- the table ----------------------------------------------------------------------

#define KT_DEVICE_ROW(row, holder) &k_dev_##row,
constinit const kt_device* kt_device_table[k_device_count] = {KT_DEVICE_TABLE(KT_DEVICE_ROW)};

namespace {

// The row each slot holds with no board fitted: the device's own, or the
// null row.
constinit const kt_device* const k_null_table[k_device_count] = {KT_DEVICE_TABLE(KT_DEVICE_ROW)};
#undef KT_DEVICE_ROW

#define KT_DEVICE_HOLDER(row, holder) k_held_by_##holder,
constexpr bool k_held_by_own = false;
constexpr bool k_held_by_board = true;
constexpr bool k_fittable[k_device_count] = {KT_DEVICE_TABLE(KT_DEVICE_HOLDER)};
#undef KT_DEVICE_HOLDER

// From bus_init to bus_shutdown the board's memories are there.
bool board_up() { return bus_ram() != nullptr; }

}  // namespace

uint32_t kt_device_read_zero(uint32_t, int, int) { return 0; }

bool kt_device_slot_fittable(kt_device_slot slot) {
  return slot >= 0 && slot < k_device_count && k_fittable[slot];
}

int kt_device_fit(kt_device_slot slot, const kt_device* row) {
  if (!kt_device_slot_fittable(slot) || row == nullptr) {
    kt_log_write("[kaltorrecomp] device table: slot %d takes no board's row\n", int(slot));
    return -1;
  }
  const kt_device* null_row = k_null_table[slot];
  if (row->base != null_row->base || row->size != null_row->size) {
    kt_log_write("[kaltorrecomp] device table: %s's row does not answer at the slot's window\n", null_row->name);
    return -1;
  }
  if (kt_device_table[slot] == row) return 0;
  if (board_up()) {
    kt_log_write("[kaltorrecomp] device table: %s is fitted before power-on, not while the board is up\n",
                 null_row->name);
    return -1;
  }
  kt_device_table[slot] = row;
  return 0;
}

int kt_devices_fit_null() {
  for (int slot = 0; slot < k_device_count; slot++) {
    if (kt_device_table[slot] != k_null_table[slot] && board_up()) {
      kt_log_write("[kaltorrecomp] device table: boards are taken out while the board is down\n");
      return -1;
    }
  }
  for (int slot = 0; slot < k_device_count; slot++) kt_device_table[slot] = k_null_table[slot];
  return 0;
}

// ---- the walks --------------------------------------------------------------------

void kt_devices_reset() {
  for (const kt_device* d : kt_device_table) {
    if (d->reset != nullptr) d->reset();
  }
}

void kt_devices_report() {
  for (const kt_device* d : kt_device_table) {
    if (d->report != nullptr) d->report();
  }
}

void kt_state_devices(kt_state_stream* s, kt_state_part part) {
  for (const kt_device* d : kt_device_table) {
    if (d->state != nullptr) d->state(s, part);
  }
}
