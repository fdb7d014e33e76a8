#include "runtime/devices/device.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/state_stream.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/tick.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using namespace kt_test;

using DeviceTable = GuestTest;

// Every window answers for itself from its first byte to its last, and the
// bytes on either side belong to another row or to nothing: no window hides
// part of another, and none lies under a memory, which the device map
// serves before any device.
TEST_F(DeviceTable, EachWindowIsItsOwnAndNoneOverlaps) {
  for (const kt_device* d : kt_device_table) {
    SCOPED_TRACE(d->name);
    ASSERT_NE(d->name, nullptr);
    if (d->size == 0) {
      EXPECT_EQ(d->read, nullptr);
      EXPECT_EQ(d->write, nullptr);
      continue;
    }
    EXPECT_NE(d->read, nullptr);
    EXPECT_NE(d->write, nullptr);
    uint32_t last = d->base + (d->size - 1);
    EXPECT_GE(last, d->base) << "the window wraps past the top of the address space";
    EXPECT_EQ(bus_device_at(d->base), d);
    EXPECT_EQ(bus_device_at(last), d);
    EXPECT_EQ(bus_device_at(d->base + d->size / 2), d) << "inside, past its first 64 KB";
    EXPECT_NE(bus_device_at(d->base - 1), d);
    EXPECT_NE(bus_device_at(last + 1), d);
    EXPECT_EQ(bus_read_span(d->base, 1), nullptr);
    EXPECT_EQ(bus_read_span(last, 1), nullptr);
  }
  EXPECT_EQ(bus_device_at(0x12345678), nullptr);
}

// The report walks the rows in order: the device map's own lines are all
// that the devices of this board report.
TEST_F(DeviceTable, ReportIsEveryRowsReportInOrder) {
  bus_write32(0x12345678, 1);
  bus_read32(k_io_view_shifter);
  capture_log_begin();
  bus_report_device_reads();
  bus_report_dropped_writes();
  std::string expected = capture_log_end();
  capture_log_begin();
  kt_devices_report();
  std::string log = capture_log_end();
  EXPECT_EQ(log, expected);
  EXPECT_NE(log.find("    12000000: 1\n"), std::string::npos) << log;
}

// ---- boards' slots ----------------------------------------------------------------

struct board_slot_case {
  const char* name;
  kt_device_slot slot;
  const kt_device* null_row;
  uint32_t address;      // where the test writes and reads
  uint32_t absent_word;  // what an aligned word read answers without the board
};

// Every slot a board fits, with what its window answers when the board is
// out: nothing, except the UART's status of no board.
const board_slot_case k_board_slots[] = {
    {"comm board", kt_slot_comm, &k_dev_comm, k_comm_base + 0x100, 0},
    {"UART data", kt_slot_uart, &k_dev_uart, k_uart_data, 0},
    {"UART status", kt_slot_uart, &k_dev_uart, k_uart_control, k_uart_status_no_board << 24},
    {"R3D status", kt_slot_r3d_status, &k_dev_r3d_status, k_r3d_status_base, 0},
    {"R3D trigger", kt_slot_r3d_trigger, &k_dev_r3d_trigger, k_r3d_trigger_base, 0},
    {"VROM port", kt_slot_vrom_port, &k_dev_vrom_port, k_vrom_port_base + 8, 0},
    {"texture port", kt_slot_tex_port, &k_dev_tex_port, k_tex_port_base + 0x40, 0},
};

// The program's rows stand in the boards' slots; each answers at the same
// window as the null row it replaced.
TEST_F(DeviceTable, TheFixtureFitsEveryBoardsRowAtItsSlotsWindow) {
  for (const board_slot_case& c : k_board_slots) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(kt_device_slot_fittable(c.slot));
    const kt_device* fitted = kt_device_table[c.slot];
    EXPECT_NE(fitted, c.null_row) << "the slot still holds its null row";
    EXPECT_EQ(fitted->base, c.null_row->base);
    EXPECT_EQ(fitted->size, c.null_row->size);
    EXPECT_EQ(fitted->flags, c.null_row->flags);
    EXPECT_EQ(bus_device_at(c.address), fitted);
  }
  EXPECT_FALSE(kt_device_slot_fittable(kt_slot_ioboard));
  EXPECT_FALSE(kt_device_slot_fittable(kt_slot_map));
  EXPECT_FALSE(kt_device_slot_fittable(kt_device_slot(k_device_count)));
}

// Without its board a slot's window reads as nothing is there, and a write
// changes nothing it reads and is counted as discarded; the null rows keep
// no state, take no power-on and keep no time.
TEST_F(DeviceTable, NullRowsReadAsAnAbsentBoardAndDropWrites) {
  take_boards_out();
  for (const board_slot_case& c : k_board_slots) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kt_device_table[c.slot], c.null_row);
    EXPECT_EQ(bus_device_at(c.address), c.null_row);
    EXPECT_STREQ(c.null_row->name, kt_device_table[c.slot]->name);
    EXPECT_EQ(c.null_row->state, nullptr);
    EXPECT_EQ(c.null_row->reset, nullptr);
    EXPECT_EQ(c.null_row->due, nullptr);
    EXPECT_EQ(c.null_row->tick, nullptr);
    EXPECT_EQ(c.null_row->vblank, nullptr);
    EXPECT_EQ(c.null_row->hash, nullptr);
    EXPECT_EQ(bus_read32(c.address), c.absent_word);
    uint64_t dropped = bus_dropped_writes(c.address >> 24);
    bus_write32(c.address, 0x20000000);  // the UART's transmit interrupt, were a board there
    EXPECT_EQ(bus_dropped_writes(c.address >> 24), dropped + 1);
    EXPECT_EQ(bus_read32(c.address), c.absent_word);
  }
  EXPECT_EQ(bus_r3d_trigger_count(), 0u) << "a trigger without the 3D board is no trigger";
}

// A poll's run keeps its word's read; a power-on with another row in the
// slot routes anew, so the same poll goes on reading the new row.
TEST_F(DeviceTable, APollGoesOnWithTheRowFittedAtPowerOn) {
  irq_ping_state = 1;
  for (int i = 0; i < 3; i++) EXPECT_EQ(bus_read32(k_r3d_status_base), 2u) << "the 3D board's status word";
  take_boards_out();
  irq_ping_state = 1;
  for (int i = 0; i < 3; i++) EXPECT_EQ(bus_read32(k_r3d_status_base), 0u) << "the null row";
  irq_ping_state = 0;
}

// The sound board keeps time through its row: with it fitted, the UART's
// transmit interrupt comes once 1,000 guest microseconds pass; with the
// null row nothing keeps that time and no write reaches a UART.
TEST_F(DeviceTable, OnlyAFittedRowKeepsTime) {
  for (bool fitted : {true, false}) {
    SCOPED_TRACE(fitted ? "fitted" : "null row");
    reset_board();
    if (!fitted) take_boards_out();
    bus_write32(k_uart_control, 0x20000000);  // transmit interrupt on
    kt_work += 1500;
    irq_tick_full();
    EXPECT_EQ((irq_pending() & k_irq_sound) != 0, fitted);
  }
}

// The blocks of a state file's device places, as sizes in order.
std::vector<uint32_t> device_block_sizes() {
  FILE* f = std::tmpfile();
  kt_state_stream save{f, kt_state_save, 1};
  bus_state(&save);
  bus_state_ext(&save);
  EXPECT_TRUE(save.ok);
  std::vector<uint32_t> sizes = state_block_sizes(f);
  std::fclose(f);
  return sizes;
}

// A null row keeps no blocks, so the 3D board's port, the only board with
// a device-map block, leaves its one block out; every other device's block
// keeps its place in table order.
TEST_F(DeviceTable, NullRowsLeaveOnlyTheBoardsBlocksOutOfAStateFile) {
  std::vector<uint32_t> fitted = device_block_sizes();
  constexpr uint32_t k_vrom_block = 4 * k_vrom_port_regs;
  ASSERT_EQ(std::count(fitted.begin(), fitted.end(), k_vrom_block), 1);
  take_boards_out();
  std::vector<uint32_t> bare = device_block_sizes();
  fitted.erase(std::find(fitted.begin(), fitted.end(), k_vrom_block));
  EXPECT_EQ(bare, fitted);
}

// The device map builds its routes at power-on, so a row fitted while the
// board is up would be half there: the fit is refused and the table keeps
// its row. Fitting the row a slot holds is no change and is accepted; a
// slot of the devices' own or a row of another window is never fitted.
TEST_F(DeviceTable, FittingWhileTheBoardIsUpIsRefusedUnlessNothingChanges) {
  const kt_device* fitted = kt_device_table[kt_slot_uart];
  capture_log_begin();
  EXPECT_EQ(kt_device_fit(kt_slot_uart, &k_dev_uart), -1);
  EXPECT_EQ(kt_devices_fit_null(), -1);
  EXPECT_EQ(bus_fit_r3d(nullptr), -1);
  std::string log = capture_log_end();
  EXPECT_NE(log.find("sound UART is fitted before power-on"), std::string::npos) << log;
  EXPECT_EQ(kt_device_table[kt_slot_uart], fitted);
  EXPECT_EQ(kt_device_table[kt_slot_comm]->base, k_comm_base);
  EXPECT_NE(kt_device_table[kt_slot_comm], &k_dev_comm);
  EXPECT_EQ(kt_device_fit(kt_slot_uart, fitted), 0);
  EXPECT_EQ(bus_fit_r3d(bus_r3d()), 0);

  bus_shutdown();
  capture_log_begin();
  EXPECT_EQ(kt_device_fit(kt_slot_ioboard, &k_dev_uart), -1);
  EXPECT_EQ(kt_device_fit(kt_slot_comm, &k_dev_uart), -1);
  EXPECT_EQ(kt_device_fit(kt_slot_uart, nullptr), -1);
  (void)capture_log_end();
  EXPECT_EQ(kt_device_table[kt_slot_ioboard], &k_dev_ioboard);
  // Down, the slot takes its null row, and the next power-on routes to it.
  EXPECT_EQ(kt_device_fit(kt_slot_uart, &k_dev_uart), 0);
  bus_init(nullptr);
  EXPECT_EQ(bus_device_at(k_uart_base), &k_dev_uart);
  EXPECT_EQ(bus_read32(k_uart_control), k_uart_status_no_board << 24);
}

}  // namespace
