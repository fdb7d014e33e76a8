#include "runtime/devices/device.h"

#include <string>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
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

}  // namespace
