#include "runtime/devices/bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/hash.h"
#include "runtime/core/stage.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/device.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/input.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/savestate.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;
using Bytes = std::vector<uint8_t>;

class Bus : public GuestTest {};

// An image whose every 32-bit word holds its own offset, big-endian.
Bytes offset_image(uint32_t size) {
  Bytes b(size);
  for (uint32_t at = 0; at + 4 <= size; at += 4) {
    b[at] = uint8_t(at >> 24);
    b[at + 1] = uint8_t(at >> 16);
    b[at + 2] = uint8_t(at >> 8);
    b[at + 3] = uint8_t(at);
  }
  return b;
}

// An image whose byte at offset o is o * 7 + 1.
Bytes pattern_image(uint32_t size) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(i * 7 + 1);
  return b;
}

uint64_t dropped_total() {
  uint64_t n = 0;
  for (uint32_t top = 0; top < 256; top++) n += bus_dropped_writes(top);
  return n;
}

// The directly mapped memories that take writes, by guest base.
struct region {
  const char* name;
  uint32_t base;
  uint32_t size;
  uint8_t* (*host)();
};

uint8_t* host_ram() { return bus_ram(); }
uint8_t* host_cull_lo() { return bus_cull_lo(nullptr); }
uint8_t* host_cull_hi() { return bus_cull_hi(nullptr); }
uint8_t* host_poly() { return bus_poly(nullptr); }
uint8_t* host_vram() { return bus_vram(nullptr); }
uint8_t* host_backup() { return bus_backup(nullptr); }

const region k_regions[] = {
    {"ram", 0, k_ram_size, host_ram},
    {"cull lo", k_cull_lo_base, k_cull_lo_size, host_cull_lo},
    {"cull hi", k_cull_hi_base, k_cull_hi_size, host_cull_hi},
    {"poly", k_poly_base, k_poly_size, host_poly},
    {"vram", k_vram_base, k_vram_size, host_vram},
    {"backup", k_backup_base, k_backup_size, host_backup},
};

// ---- direct regions ----------------------------------------------------------------

TEST_F(Bus, MemoriesHoldGuestByteOrderAndCostNoTime) {
  uint64_t size = 0;
  EXPECT_NE(bus_backup(&size), nullptr);
  EXPECT_EQ(size, k_backup_size);
  EXPECT_NE(bus_vram(&size), nullptr);
  EXPECT_EQ(size, k_vram_size);
  EXPECT_EQ(bus_ram(), kt_ram_base);

  for (const region& r : k_regions) {
    uint64_t work = kt_work;
    uint32_t a = r.base + 0x100;
    bus_write32(a, 0x11223344);
    const uint8_t* host = r.host() + 0x100;
    EXPECT_EQ(Bytes(host, host + 4), (Bytes{0x11, 0x22, 0x33, 0x44})) << r.name;
    EXPECT_EQ(bus_read32(a), 0x11223344u) << r.name;
    EXPECT_EQ(bus_read16(a + 2), 0x3344u) << r.name;
    EXPECT_EQ(bus_read8(a + 1), 0x22u) << r.name;
    bus_write16(a + 1, 0xAABB);
    bus_write8(a + 3, 0xCC);
    EXPECT_EQ(bus_read32(a), 0x11AABBCCu) << r.name;
    bus_write64(a + 8, 0x0102030405060708ull);
    EXPECT_EQ(bus_read64(a + 8), 0x0102030405060708ull) << r.name;
    EXPECT_EQ(bus_read32(a + 12), 0x05060708u) << r.name;
    EXPECT_EQ(kt_work, work) << r.name;
  }
  EXPECT_EQ(dropped_total(), 0u);
}

// A region's first and last words are read from the memory at no cost;
// the word just below it is on the device path and costs a microsecond.
TEST_F(Bus, RegionsBeginAndEndAtTheirBounds) {
  for (const region& r : k_regions) {
    uint8_t* host = r.host();
    const uint8_t first[4] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t last[4] = {0x05, 0x06, 0x07, 0x08};
    std::memcpy(host, first, 4);
    std::memcpy(host + r.size - 4, last, 4);
    uint64_t work = kt_work;
    EXPECT_EQ(bus_read32(r.base), 0x01020304u) << r.name;
    EXPECT_EQ(bus_read32(r.base + r.size - 4), 0x05060708u) << r.name;
    EXPECT_EQ(bus_read8(r.base + r.size - 1), 0x08u) << r.name;
    EXPECT_EQ(kt_work, work) << r.name;
    if (r.base == 0) continue;
    bus_read32(r.base - 4);
    EXPECT_EQ(kt_work - work, 1u) << r.name;
  }
}

// Each access runs from two bytes before a region's end: the bytes inside
// come from the memory, the ones past it from unmapped space (0, writes
// discarded and counted under their own top byte, a microsecond each). ASan
// catches any host access past a buffer.
TEST_F(Bus, AccessesStraddlingARegionEndStopAtTheEnd) {
  for (const region& r : k_regions) {
    uint32_t end = r.base + r.size;
    uint8_t* last = r.host() + r.size - 2;
    last[0] = 0xAB;
    last[1] = 0xCD;
    uint64_t work = kt_work;
    EXPECT_EQ(bus_read32(end - 2), 0xABCD0000u) << r.name;
    EXPECT_EQ(bus_read16(end - 1), 0xCD00u) << r.name;
    EXPECT_EQ(bus_read64(end - 4), uint64_t(bus_read32(end - 4)) << 32) << r.name;
    // Two bytes and one byte past the end, then the 64-bit read's low word
    // as one unmapped word.
    EXPECT_EQ(kt_work - work, 2u + 1u + 1u) << r.name;

    uint64_t dropped = bus_dropped_writes(end >> 24);
    bus_write32(end - 2, 0x11223344);
    EXPECT_EQ(last[0], 0x11) << r.name;
    EXPECT_EQ(last[1], 0x22) << r.name;
    bus_write16(end - 1, 0x5566);
    EXPECT_EQ(last[1], 0x55) << r.name;
    bus_write64(end - 4, 0x0102030405060708ull);
    EXPECT_EQ(last[1], 0x04) << r.name;
    EXPECT_EQ(bus_dropped_writes(end >> 24) - dropped, 2u + 1u + 1u) << r.name;
  }
}

TEST_F(Bus, DeviceAccessAcrossAWordIsServedByteByByte) {
  bus_write32(k_ioboard_base, 0x000000AB);  // the I/O control word, chip select low
  uint64_t work = kt_work;
  // The control word's last byte, then the first byte of the switches.
  EXPECT_EQ(bus_read16(k_ioboard_base + 3), 0xABFFu);
  EXPECT_EQ(kt_work - work, 2u);
  // From unmapped space into the culling memory.
  bus_write16(k_cull_lo_base, 0x1234);
  EXPECT_EQ(bus_read32(k_cull_lo_base - 2), 0x00001234u);
  bus_write32(k_cull_lo_base - 2, 0xAAAABBCC);
  EXPECT_EQ(bus_read16(k_cull_lo_base), 0xBBCCu);
  EXPECT_EQ(bus_dropped_writes(0x8B), 2u);
}

// ---- ROM windows ----------------------------------------------------------------------

TEST_F(Bus, ProgramWindowEndsAtTheTopOfTheAddressSpace) {
  constexpr uint32_t k_size = 0x1000;
  constexpr uint32_t k_start = 0xFFFFF000;
  set_rom(k_rom_program, pattern_image(k_size));
  set_rom(k_rom_crom, offset_image(0x10000));
  plant32(0, 0xDEADBEEF);  // a wrapped access would find this
  auto prog = [](uint32_t offset) { return uint32_t(uint8_t(offset * 7 + 1)); };
  auto prog32 = [&](uint32_t o) { return prog(o) << 24 | prog(o + 1) << 16 | prog(o + 2) << 8 | prog(o + 3); };

  EXPECT_EQ(bus_read32(k_start), prog32(0));
  EXPECT_EQ(bus_read32(0xFFFFFFFC), prog32(k_size - 4));
  EXPECT_EQ(bus_read32(0xFFFFFFFE), prog(k_size - 2) << 24 | prog(k_size - 1) << 16);
  EXPECT_EQ(bus_read16(0xFFFFFFFF), prog(k_size - 1) << 8);
  EXPECT_EQ(bus_read64(0xFFFFFFFC), uint64_t(prog32(k_size - 4)) << 32);
  EXPECT_EQ(bus_read64(0xFFFFFFF8), uint64_t(prog32(k_size - 8)) << 32 | prog32(k_size - 4));
  // Below the program's start the window shows the CROM bank image's start,
  // and past that image's end nothing.
  EXPECT_EQ(bus_read32(k_program_window_base + 0x40), 0x40u);
  EXPECT_EQ(bus_read32(k_program_window_base + 0x10000), 0u);
  EXPECT_EQ(bus_read32(k_program_window_base + 0xFFFE), 0xFFFC0000u);

  uint64_t work = kt_work;
  bus_write32(k_start, 0x12345678);
  bus_write32(0xFFFFFFFE, 0x12345678);
  EXPECT_EQ(bus_read32(k_start), prog32(0));
  EXPECT_EQ(bus_read16(0xFFFFFFFE), prog(k_size - 2) << 8 | prog(k_size - 1));
  EXPECT_EQ(bus_dropped_writes(0xFF), 1u + 4u);
  EXPECT_EQ(kt_work - work, 1u + 2u);  // the two bytes past the space reach no device
}

TEST_F(Bus, CromWindowFollowsTheBankRegister) {
  constexpr uint32_t k_image = 0x4000000;  // eight banks of 8 MB
  set_rom(k_rom_crom, offset_image(k_image));
  struct {
    uint32_t value;
    uint32_t offset;
  } cases[] = {{7, 0}, {6, 0x800000}, {3, 0x2000000}, {0xFF, 0}, {0, 0x3800000}};
  for (const auto& c : cases) {
    bus_write32(k_sysctl_base + 0x08, c.value << 24);
    EXPECT_EQ(bus_read32(k_sysctl_base + 0x08), c.value << 24) << c.value;
    EXPECT_EQ(bus_read32(k_crom_window_base + 0x10), c.offset + 0x10) << c.value;
    uint32_t record[2];
    bus_bank_state(record, 0);
    EXPECT_EQ(record[0], c.offset) << c.value;
    EXPECT_EQ(record[1], c.value) << c.value;
  }
  // Bank 0 ends the window at the image's end: the straddling read takes
  // its last two bytes, then the program window's first (the CROM start).
  EXPECT_EQ(bus_read32(k_program_window_base - 2), 0xFFFC0000u);
  EXPECT_EQ(bus_read_span(k_program_window_base - 4, 4), bus_read_span(k_crom_window_base, 1) + 0x7FFFFC);
}

TEST_F(Bus, CromWindowPastItsImageTakesTheDevicePath) {
  set_rom(k_rom_crom, offset_image(0x10000));
  bus_write32(k_sysctl_base + 0x08, 0x06000000);  // 8 MB into a 64 KB image
  uint64_t work = kt_work;
  EXPECT_EQ(bus_read32(k_crom_window_base), 0u);
  EXPECT_EQ(kt_work - work, 1u);
  EXPECT_EQ(bus_read_span(k_crom_window_base, 1), nullptr);
}

// ---- video memory -------------------------------------------------------------------------

TEST_F(Bus, VideoWritesMarkTheirPages) {
  uint64_t count = 0;
  uint8_t* dirty = bus_vram_dirty(&count);
  ASSERT_EQ(count, k_vram_pages);
  EXPECT_EQ(Bytes(dirty, dirty + count), Bytes(count, 1));  // all set at start

  struct {
    const char* what;
    void (*write)();
    std::vector<int> pages;
  } cases[] = {
      {"32-bit across a page", [] { bus_write32(0xF1000FFE, 1); }, {0, 1}},
      {"byte", [] { bus_write8(0xF1005000, 1); }, {5}},
      {"16-bit over the end", [] { bus_write16(0xF111FFFF, 1); }, {287}},
      {"byte DMA", [] { bus_dma_copy(0xF1002FFF, 0, 2); }, {2, 3}},
      {"guest accessor", [] { kt_w32(0xF1010000, 1); }, {16}},
  };
  for (const auto& c : cases) {
    std::memset(dirty, 0, count);
    c.write();
    Bytes expected(count, 0);
    for (int page : c.pages) expected[page] = 1;
    EXPECT_EQ(Bytes(dirty, dirty + count), expected) << c.what;
  }
}

// ---- device path --------------------------------------------------------------------------

TEST_F(Bus, UnmappedReadsAnswerZeroAndWritesAreCountedByTopByte) {
  const uint32_t addresses[] = {k_ram_size,
                                0x12345678,
                                k_comm_base,  // no comm board
                                k_tex_port_base,
                                k_sysctl_base + k_reg_block,
                                k_vram_base + k_vram_size,
                                k_crom_window_base};  // no CROM image
  for (uint32_t a : addresses) {
    uint64_t work = kt_work;
    EXPECT_EQ(bus_read32(a), 0u) << std::hex << a;
    EXPECT_EQ(bus_read8(a + 1), 0u) << std::hex << a;
    uint64_t before = bus_dropped_writes(a >> 24);
    bus_write32(a, 0xFFFFFFFF);
    bus_write8(a + 1, 0xFF);
    EXPECT_EQ(bus_dropped_writes(a >> 24) - before, 2u) << std::hex << a;
    EXPECT_EQ(bus_read32(a), 0u) << std::hex << a;
    EXPECT_EQ(kt_work - work, 5u) << std::hex << a;
  }
  capture_log_begin();
  bus_report_dropped_writes();
  std::string log = capture_log_end();
  EXPECT_NE(log.find("[kaltorrecomp] writes the board discarded, by page:\n"), std::string::npos);
  EXPECT_NE(log.find("    12000000: 2\n"), std::string::npos);
  EXPECT_NE(log.find("    FF000000: 2\n"), std::string::npos);
}

// A register's word read answers as its four byte reads do, for every word
// of the register blocks and at the edges of other windows, with the board
// showing a pressed view button and a gear: a word sent to the wrong
// register, or past its window, reads differently. Registers whose read
// consumes (the analogue channel, the interrupt status) are left out.
TEST_F(Bus, WordReadsOfRegistersAnswerAsTheirBytes) {
  kt_input()->buttons = 0x0400 | 0x0010 | 0x0001;
  kt_input()->gear = 2;
  std::vector<uint32_t> words;
  for (uint32_t at = 0; at < k_reg_block; at += 4) {
    if (k_ioboard_base + at != k_io_analogue) words.push_back(k_ioboard_base + at);
    if (k_sysctl_base + at != k_sysctl_irq_status) words.push_back(k_sysctl_base + at);
  }
  for (uint32_t a : {k_ioboard_base - 4, k_ioboard_base + k_reg_block, k_sysctl_base - 4,
                     k_sysctl_base + k_reg_block, k_tilegen_regs_base + 0x20, k_pci_data_port}) {
    words.push_back(a);
  }
  bus_write32(k_sysctl_irq_enable, 0x0D000000);
  for (uint32_t a : words) {
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < 4; i++) bytes = bytes << 8 | bus_read8(a + i);
    uint64_t work = kt_work;
    EXPECT_EQ(bus_read32(a), bytes) << std::hex << a;
    EXPECT_EQ(kt_work - work, 1u) << "a device access costs a microsecond, mapped or not: " << std::hex << a;
  }
}

// A guest polls a register many times in a row; the device reads by page
// and the spin watch's counts take every access of such a run, whether it
// is read out in the middle of the run, ended by another register, or ended
// by the window, and whatever the access's size.
TEST_F(Bus, RunsOfOneRegisterCountEveryAccess) {
  struct Step {
    uint32_t address;
    int size;  // negative for a write
    uint32_t times;
  };
  const Step steps[] = {
      {k_io_switches, 4, 5}, {k_sysctl_irq_enable, 4, 3}, {k_io_switches, 4, 2},
      {k_io_switches, -4, 4}, {k_io_switches, 1, 3}, {k_io_view_shifter, 2, 2},
  };
  uint64_t io_reads = 0, sysctl_reads = 0;
  uint32_t accesses = 0;
  for (const Step& st : steps) {
    for (uint32_t i = 0; i < st.times; i++, accesses++) {
      if (st.size == 4) bus_read32(st.address);
      if (st.size == 2) bus_read16(st.address);
      if (st.size == 1) bus_read8(st.address);
      if (st.size < 0) bus_write32(st.address, 0);
      if (st.size > 0) (st.address >> 16 == 0xF004 ? io_reads : sysctl_reads)++;
      // Read out in the middle of the run, too.
      if (i == 1) {
        EXPECT_EQ(bus_device_reads(0x04), io_reads);
        EXPECT_EQ(bus_device_reads(0x10), sysctl_reads);
      }
    }
  }
  EXPECT_EQ(bus_device_reads(0x04), io_reads);
  EXPECT_EQ(bus_device_reads(0x10), sysctl_reads);

  constexpr uint32_t k_window = 20000000;
  capture_log_begin();
  bus_read32(k_io_view_shifter);
  for (accesses++; accesses + 1 < k_window; accesses++) bus_read32(k_sysctl_irq_enable);
  bus_read32(k_io_view_shifter);
  EXPECT_EQ(capture_log_end(),
            "[kaltorrecomp] 20000000 device accesses with no field advance -- the guest is probably spinning:\n"
            "    R F0040004 x10\n"
            "    R F0100014 x" + std::to_string(k_window - 18) + "\n"
            "    W F0040004 x4\n"
            "    R F0040008 x4\n");
  EXPECT_EQ(bus_device_reads(0x10), sysctl_reads + (k_window - 18 - 3));
}

// An interrupt taken by the tick of a poll's first read polls a register of
// its own: the poll's run ends there, so the next reads of the poll start a
// run again and every read reaches its own page's count.
void external_reads_sysctl_abi() {
  bus_read32(k_sysctl_irq_enable);
  irq_ack(irq_pending() & irq_enable_read());
  kt_cret = kt_rfi();
}

TEST_F(Bus, ARunEndedByTheTicksInterruptIsStartedAgain) {
  add_routine(0x500, external_reads_sysctl_abi);
  irq_enable_write(k_irq_sound);
  irq_raise(k_irq_sound);
  kt_ctx.msr = 0x9000;  // EE set, vectors low
  for (int i = 0; i < 5; i++) bus_read32(k_io_switches);
  EXPECT_EQ(irq_pending(), 0u);
  EXPECT_EQ(bus_device_reads(0x04), 5u);
  EXPECT_EQ(bus_device_reads(0x10), 1u);
}

// A test's stand-in answers only where no device of the table does: over
// the I/O board's window and the space after it, the board's registers
// still answer and only the space after them reaches the stand-in.
uint32_t g_stand_in_writes;
uint32_t stand_in_read(uint32_t a, int size, int) { return a ^ uint32_t(size); }
void stand_in_write(uint32_t, uint32_t, int) { g_stand_in_writes++; }
constexpr kt_device k_stand_in = {.name = "stand-in",
                                  .base = k_ioboard_base,
                                  .size = 2 * k_reg_block,
                                  .read = stand_in_read,
                                  .write = stand_in_write};

TEST_F(Bus, StandInAnswersOnlyInUnassignedSpaceInsideItsWindow) {
  const uint32_t after = k_ioboard_base + k_reg_block;
  uint32_t io_word = bus_read32(k_io_service);
  bus_set_stand_in(&k_stand_in);
  g_stand_in_writes = 0;
  EXPECT_EQ(bus_read32(k_io_service), io_word);
  EXPECT_EQ(bus_read32(after), after ^ 4u);
  EXPECT_EQ(bus_read8(after + 1), (after + 1) ^ 1u);
  EXPECT_EQ(bus_read32(after + k_reg_block), 0u) << "past its window";
  uint64_t work = kt_work;
  uint64_t dropped = dropped_total();
  bus_write32(after, 1);
  bus_write32(after + k_reg_block, 1);
  EXPECT_EQ(g_stand_in_writes, 1u);
  EXPECT_EQ(dropped_total() - dropped, 1u);
  EXPECT_EQ(kt_work - work, 2u) << "a device access each";
  bus_set_stand_in(nullptr);
  EXPECT_EQ(bus_read32(after), 0u);
}

// A device write takes a short way while no diagnostic reports the traffic's
// digest and a long way while one does; both leave the board, the time and
// the counts alike, for every kind of write.
TEST_F(Bus, WritesLeaveTheSameBoardWhetherTheDigestFoldsOrNot) {
  struct Outcome {
    uint64_t work, writes, dropped;
    uint32_t stand_in_writes, tilegen, io_control;
    bool operator==(const Outcome&) const = default;
  };
  const uint32_t unassigned_in_stand_in = k_ioboard_base + k_reg_block;
  auto run = [&](int folding) {
    reset_board();
    bus_devlog_folding(folding);
    bus_set_stand_in(&k_stand_in);
    g_stand_in_writes = 0;
    uint64_t work = kt_work;
    for (uint32_t i = 0; i < 40; i++) {
      bus_write32(k_tilegen_regs_base + 0x20, 0x11110000 + i);  // a whole register
      bus_write16(k_io_control + 2, i);                         // merged into its word
      bus_write8(k_io_control + 1, 0x40 + i);
      bus_write32(k_uart_base, i);                              // free of guest time
      bus_write32(unassigned_in_stand_in, i);                   // the stand-in's
      bus_write8(0x12000000 + i, i);                            // dropped
    }
    Outcome o{kt_work - work, bus_devlog_count(), dropped_total(), g_stand_in_writes,
              bus_read32(k_tilegen_regs_base + 0x20), bus_read32(k_io_control)};
    bus_set_stand_in(nullptr);
    return o;
  };
  Outcome quick = run(0), full = run(1);
  EXPECT_TRUE(quick == full);
  EXPECT_EQ(quick.writes, 240u);
  EXPECT_EQ(quick.dropped, 40u);
  EXPECT_EQ(quick.stand_in_writes, 40u);
}

TEST_F(Bus, ReportsListOnlyWhatHappened) {
  capture_log_begin();
  bus_report_dropped_writes();
  bus_read32(k_io_switches);
  bus_read32(k_io_view_shifter);
  bus_read8(k_sysctl_irq_status);
  bus_report_device_reads();
  std::string log = capture_log_end();
  EXPECT_EQ(log,
            "[kaltorrecomp] no writes were discarded\n"
            "[kaltorrecomp] device reads by address, F0xx pages:\n"
            "    F0040000: 2\n"
            "    F0100000: 1\n");
  EXPECT_EQ(bus_device_reads(0x04), 2u);
}

TEST_F(Bus, SoundUartAndFifoWritesChargeNoTime) {
  uint64_t work = kt_work;
  bus_write32(k_uart_base, 0x41000000);
  bus_write8(k_uart_base + 4, 0x01);
  bus_write32(k_texfifo_base, 0x11223344);  // no FIFO in normal play: dropped quietly
  EXPECT_EQ(kt_work, work);
  EXPECT_EQ(dropped_total(), 0u);
  EXPECT_EQ(bus_texfifo(nullptr, nullptr), nullptr);
  bus_read32(k_uart_base + 4);
  EXPECT_EQ(kt_work - work, 1u);
}

TEST_F(Bus, DeviceReadRunsTheTimingTickBeforeItIsAnswered) {
  kaltorrecomp_start_fields();
  kt_work = k_field_us - 1;
  uint64_t field = kaltorrecomp_frame_count();
  ASSERT_EQ(irq_pending() & k_irq_vblank, 0u);
  // The read's own microsecond makes the field due: it ends, raising the
  // vblank interrupt, before the status byte is answered.
  uint32_t status = bus_read8(k_sysctl_base + 0x18);
  EXPECT_EQ(kt_work, k_field_us);
  EXPECT_EQ(kaltorrecomp_frame_count(), field + 1);
  EXPECT_EQ(status, k_irq_vblank >> 24);
}

TEST_F(Bus, DigestFoldsEveryDeviceWriteAndNothingElse) {
  auto traffic = [](uint32_t value) {
    bus_write32(0x100, value);         // memory: not device traffic
    bus_write32(k_uart_base, value);   // straight to the sound board, still traffic
    bus_write16(k_io_control + 2, value);
    bus_write8(0x12000000, value);
  };
  uint64_t empty = bus_devlog_hash();
  traffic(1);
  uint64_t hash = bus_devlog_hash();
  EXPECT_NE(hash, empty);
  EXPECT_EQ(bus_devlog_count(), 3u);
  reset_board();
  traffic(1);
  EXPECT_EQ(bus_devlog_hash(), hash);
  reset_board();
  traffic(2);
  EXPECT_NE(bus_devlog_hash(), hash);

  // Without a diagnostic that reports it the digest stays that of no
  // traffic, and the count still counts.
  reset_board();
  bus_devlog_folding(0);
  bus_write32(k_uart_base, 1);
  bus_write16(k_io_control + 2, 1);
  EXPECT_EQ(bus_devlog_hash(), empty);
  EXPECT_EQ(bus_devlog_count(), 2u);
}

TEST_F(Bus, SpinReportAfterAWindowOfAccessesWithoutAField) {
  constexpr uint32_t k_window = 20000000;
  capture_log_begin();
  for (uint32_t i = 0; i + 1 < k_window; i++) bus_write32(0x12345678, 0);
  std::string before = capture_log_end();
  EXPECT_EQ(before, "");
  capture_log_begin();
  bus_read32(k_io_switches);
  std::string log = capture_log_end();
  EXPECT_EQ(log,
            "[kaltorrecomp] 20000000 device accesses with no field advance -- the guest is probably spinning:\n"
            "    W 12345678 x19999999\n"
            "    R F0040004 x1\n");
}

// The digest is 64-bit FNV-1a over each write's size byte, its address and
// its value (most significant byte first), then one more multiply; a run of
// mixed writes must give the same value as that fold made here byte by byte.
TEST_F(Bus, DigestIsTheFoldOfEveryWriteInOrder) {
  uint64_t expected = k_fnv1a64_basis;
  uint64_t count = 0;
  auto fold = [&](uint32_t size, uint32_t a, uint32_t v) {
    const uint8_t bytes[9] = {uint8_t(size),  uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a),
                              uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    expected = kt_fnv1a64(bytes, sizeof bytes, expected) * k_fnv1a64_prime;
    count++;
  };
  // Tile generator registers other than the acknowledge, unassigned space
  // and the sound UART's control port: writes of every size and place in
  // their word.
  const uint32_t targets[] = {k_tilegen_regs_base + 0x20, k_tilegen_regs_base + 0x44, 0x12345678 & ~3u,
                              k_ram_size + 0x700000, k_uart_control};
  uint32_t seed = 12345;
  for (int i = 0; i < 40000; i++) {
    seed = seed * 1103515245u + 12345u;
    uint32_t a = targets[(seed >> 8) % 5];
    uint32_t v = seed ^ (seed << 7) ^ uint32_t(i);
    switch ((seed >> 20) % 3) {
      case 0:
        bus_write32(a, v);
        fold(4, a, v);
        break;
      case 1:
        bus_write16(a + 2 * ((seed >> 24) & 1), v);
        fold(2, a + 2 * ((seed >> 24) & 1), v & 0xFFFF);
        break;
      default:
        bus_write8(a + ((seed >> 24) & 3), v);
        fold(1, a + ((seed >> 24) & 3), v & 0xFF);
        break;
    }
  }
  // One register written over and over among others, as a guest writes a
  // busy one: first with one top half-word, then with any.
  for (uint32_t i = 0; i < 3000; i++) {
    uint32_t a = i % 8 != 0 ? targets[0] : targets[i % 5];
    uint32_t v = i < 1500 ? 0x00AB0000u | (i * 0x0101u) : i * 0x01010101u;
    bus_write32(a, v);
    fold(4, a, v);
  }
  // A DMA into an absent texture FIFO folds each source byte at its FIFO
  // address.
  plant32(0x400, 0x89ABCDEF);
  bus_dma_copy(k_texfifo_base + 8, 0x400, 4);
  for (uint32_t i = 0; i < 4; i++) fold(1, k_texfifo_base + 8 + i, (0x89ABCDEFu >> (24 - 8 * i)) & 0xFF);
  EXPECT_EQ(bus_devlog_count(), count);
  EXPECT_EQ(bus_devlog_hash(), expected);
  reset_board();
  EXPECT_EQ(bus_devlog_count(), 0u);
  EXPECT_EQ(bus_devlog_hash(), k_fnv1a64_basis);
}

// More device addresses than the watch holds: a new address takes the first
// entry with the fewest accesses, reads and writes of one address are two
// entries, an odd address counts with the even one below it, and the
// report lists the entries in table order. The next window starts with an
// empty table.
TEST_F(Bus, SpinWatchKeepsTheBusiestAddressesOfAWindow) {
  constexpr uint32_t k_window = 20000000;
  uint32_t accesses = 0;
  auto spin_to = [&](uint32_t n) {
    for (; accesses < n; accesses++) bus_write32(0x12345678, 0);
  };
  capture_log_begin();
  for (uint32_t pass = 0; pass < 2; pass++) {
    for (uint32_t i = 0; i < 30; i++) {
      uint32_t a = 0x12000000 + 0x100 * ((i * 7 + pass * 3) % 30);
      for (uint32_t n = 0; n <= (i + pass) % 5; n++) {
        if (n % 3 == 2) {
          bus_write8(a + 1, n);
        } else {
          bus_read8(a + (n & 1));
        }
        accesses++;
      }
    }
  }
  for (uint32_t i = 0; i < 40; i++, accesses++) bus_read16(0x12000000 + 0x100 * (i % 4));
  spin_to(k_window - 1);
  bus_read32(k_io_switches);
  EXPECT_EQ(capture_log_end(),
            "[kaltorrecomp] 20000000 device accesses with no field advance -- the guest is probably spinning:\n"
            "    R 12000000 x10\n"
            "    R 12000700 x5\n"
            "    R 12000E00 x6\n"
            "    R 12001D00 x6\n"
            "    W 12345678 x19999779\n"
            "    R F0040004 x1\n"
            "    R 12001C00 x6\n"
            "    R 12000D00 x6\n"
            "    R 12001B00 x5\n"
            "    R 12000C00 x5\n"
            "    R 12001300 x6\n"
            "    R 12000400 x6\n"
            "    R 12001A00 x4\n"
            "    R 12000B00 x4\n"
            "    R 12000300 x16\n"
            "    R 12001200 x6\n"
            "    R 12000200 x15\n"
            "    R 12001100 x5\n"
            "    R 12001800 x6\n"
            "    R 12000900 x6\n"
            "    R 12000100 x14\n"
            "    R 12001000 x4\n"
            "    R 12000800 x6\n"
            "    R 12001700 x6\n");

  accesses = 0;
  capture_log_begin();
  bus_write8(0x12000101, 1);
  accesses++;
  spin_to(k_window);
  EXPECT_EQ(capture_log_end(),
            "[kaltorrecomp] 20000000 device accesses with no field advance -- the guest is probably spinning:\n"
            "    W 12000100 x1\n"
            "    W 12345678 x19999999\n");
}

TEST_F(Bus, DevReportIsEmptyWithFineTimingOffAndTimesPagesWithItOn) {
  char text[512];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(bus_dev_report(text, sizeof text, 1.0, 1.0), 0);
  EXPECT_STREQ(text, "");

  static uint64_t stamp;
  stamp = 0;
  kt_test::set_switch("KT_STAGE", "1");
  capture_log_begin();
  kt_stage_init();
  capture_log_end();
  kt_stage_test_clocks(nullptr, [] { return stamp += 500; });
  reset_board();  // the page tables start from the switch
  bus_read32(k_io_switches);
  bus_read32(k_io_view_shifter);
  bus_write32(k_tilegen_regs_base, 0);
  int n = bus_dev_report(text, sizeof text, 1.0, 1.0);
  std::string line(text);
  // A buffer too small for the line is filled and terminated, never overrun.
  bus_read32(k_io_switches);
  char small[16];
  std::memset(small, 'x', sizeof small);
  int cut = bus_dev_report(small, sizeof small, 1.0, 1.0);
  kt_stage_test_clocks(nullptr, nullptr);
  kt_test::set_switch("KT_STAGE", nullptr);
  kt_stage_init();

  EXPECT_EQ(n, int(line.size()));
  // 500 ticks an access at one tick a microsecond: 0.5 ms each.
  EXPECT_EQ(line.rfind("[stage-dev] reads 2 a field 1.00 ms, writes 1 a field 0.50 ms; top pages (ms, accesses a field):"
                       " R F004 1.00 x2 W F118 0.50 x1 | in them:",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(" | in them: commit 0.00 records 0.00 hi-snap 0.00 tex 0.00 handover 0.00 los 0.00"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(cut, 15);
  EXPECT_EQ(std::string(small), "[stage-dev] rea");
}

// ---- DMA ------------------------------------------------------------------------------------

TEST_F(Bus, DmaCopiesForwardsByteByByteOrder) {
  const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct {
    const char* what;
    uint32_t src, dst;
    Bytes expected;  // at dst
  } cases[] = {
      {"upwards overlap repeats the first bytes", 0x1000, 0x1004, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
      {"downwards overlap", 0x1000, 0x0FFC, source},
      {"apart", 0x1000, 0x2000, source},
      {"one above", 0x1000, 0x1001, Bytes(16, 1)},
  };
  for (const auto& c : cases) {
    reset_board();
    plant_bytes(0x1000, source.data(), uint32_t(source.size()));
    bus_dma_copy(c.dst, c.src, 16);
    Bytes got(16);
    for (uint32_t i = 0; i < 16; i++) got[i] = peek8(c.dst + i);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(Bus, DmaBetweenRegionsAndOverTheirEnds) {
  set_rom(k_rom_program, pattern_image(0x100));
  // ROM to backup memory, at once.
  bus_dma_copy(k_backup_base + 0x100, 0xFFFFFF00, 0x100);
  EXPECT_EQ(Bytes(bus_backup(nullptr) + 0x100, bus_backup(nullptr) + 0x200), pattern_image(0x100));
  // Over RAM's end the bytes past it read 0 and cost device time.
  plant32(0x7FFFFC, 0xA1A2A3A4);
  uint64_t work = kt_work;
  bus_dma_copy(k_backup_base, 0x7FFFFC, 8);
  EXPECT_EQ(Bytes(bus_backup(nullptr), bus_backup(nullptr) + 8), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}));
  EXPECT_EQ(kt_work - work, 4u);
  // Into the end of video memory: the bytes past it are discarded.
  bus_dma_copy(k_vram_base + k_vram_size - 2, 0x7FFFFC, 4);
  EXPECT_EQ(bus_read16(k_vram_base + k_vram_size - 2), 0xA1A2u);
  EXPECT_EQ(bus_dropped_writes(0xF1), 2u);
  // To the texture FIFO without a FIFO: nothing stored, the traffic counted.
  uint64_t logged = bus_devlog_count();
  bus_dma_copy(k_texfifo_base, 0, 32);
  EXPECT_EQ(bus_devlog_count() - logged, 32u);
  bus_dma_copy(0x100, 0x200, 0);  // nothing at all
}

// ---- host views -----------------------------------------------------------------------------

TEST_F(Bus, ReadSpanOnlyWithinOneRegion) {
  set_rom(k_rom_program, pattern_image(0x100));
  struct {
    uint32_t a, n;
    bool given;
  } cases[] = {
      {0, k_ram_size, true},           {0x7FFFFF, 1, true},        {0x7FFFFF, 2, false},
      {0x100, 0, false},               {k_vram_base, k_vram_size, true}, {0xF00DFFFC, 4, true},
      {0xF00DFFFE, 4, false},          {0xFFFFFFFC, 4, true},      {0xFFFFFFFD, 4, false},
      {k_io_control, 4, false},          {0xFFFFFF00, 0x100, true},  {0xFF800000, 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bus_read_span(c.a, c.n) != nullptr, c.given) << std::hex << c.a << " " << c.n;
  }
  EXPECT_EQ(bus_read_span(0x1234, 4), kt_ram_base + 0x1234);
}

TEST_F(Bus, VromIsHandedOutAsLoaded) {
  uint64_t size = 1;
  EXPECT_EQ(bus_vrom(&size), nullptr);
  EXPECT_EQ(size, 0u);
  set_rom(k_rom_vrom, pattern_image(0x40));
  EXPECT_NE(bus_vrom(&size), nullptr);
  EXPECT_EQ(size, 0x40u);
}

TEST(BusDown, AccessesWithoutABoardReachNoMemory) {
  bus_shutdown();
  EXPECT_EQ(kt_ram_base, nullptr);
  EXPECT_EQ(bus_ram(), nullptr);
  uint64_t size = 1;
  EXPECT_EQ(bus_vram(&size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(bus_read32(0x100), 0u);
  bus_write32(k_vram_base, 1);
  EXPECT_EQ(bus_read_span(0, 4), nullptr);
  reset_board();
}

// ---- guest accessors ------------------------------------------------------------------------

TEST_F(Bus, GuestAccessorsGoDirectOnlyWhenTheWholeAccessIsInRam) {
  plant32(0x7FFFFC, 0x11223344);
  uint64_t work = kt_work;
  EXPECT_EQ(kt_r32(0x7FFFFC), 0x11223344u);
  EXPECT_EQ(kt_r16(0x7FFFFE), 0x3344u);
  EXPECT_EQ(kt_r8(0x7FFFFF), 0x44u);
  EXPECT_EQ(kt_work, work);
  EXPECT_EQ(kt_r32(0x7FFFFE), 0x33440000u);
  EXPECT_EQ(kt_r16(0x7FFFFF), 0x4400u);
  EXPECT_EQ(kt_r8(0x800000), 0u);
  EXPECT_EQ(kt_work - work, 2u + 1u + 1u);

  kt_w32(0x7FFFFE, 0xAABBCCDD);
  kt_w16(0x7FFFFC, 0x5566);
  EXPECT_EQ(peek32(0x7FFFFC), 0x5566AABBu);
  kt_w8(0x10, 0x99);
  EXPECT_EQ(peek8(0x10), 0x99);
  kt_w32(k_vram_base + 8, 0x01020304);
  EXPECT_EQ(kt_r32(k_vram_base + 8), 0x01020304u);
  EXPECT_EQ(kt_r16(k_vram_base + 9), 0x0203u);
}

// ---- save state -----------------------------------------------------------------------------

void fill_board() {
  plant32(0x123450, 0xCAFEF00D);
  bus_write32(k_backup_base + 0x10, 0x0BADF00D);
  bus_write32(k_vram_base + 0x20, 0x13572468);
  bus_write32(k_cull_lo_base + 4, 1);
  bus_write32(k_cull_hi_base + 8, 2);
  bus_write32(k_poly_base + 12, 3);
  bus_write32(k_sysctl_base + 0x08, 0x05000000);
  bus_write32(k_ioboard_base, 0x00000044);
  bus_write32(k_pci_address_port, 0x00680080);
  bus_write32(k_tilegen_regs_base + 8, 0x77665544);
  bus_write32(k_vrom_port_base + 4, 0x99887766);
  bus_write32(k_r3d_trigger_base, 0);
  bus_write32(k_ioboard_base + 0x3C, 0x03000000);
  bus_eeprom()->words[9] = 0x4242;
}

void expect_board_filled() {
  EXPECT_EQ(peek32(0x123450), 0xCAFEF00Du);
  EXPECT_EQ(bus_read32(k_backup_base + 0x10), 0x0BADF00Du);
  EXPECT_EQ(bus_read32(k_vram_base + 0x20), 0x13572468u);
  EXPECT_EQ(bus_read32(k_cull_lo_base + 4), 1u);
  EXPECT_EQ(bus_read32(k_cull_hi_base + 8), 2u);
  EXPECT_EQ(bus_read32(k_poly_base + 12), 3u);
  EXPECT_EQ(bus_read32(k_sysctl_base + 0x08), 0x05000000u);
  EXPECT_EQ(bus_read32(k_ioboard_base), 0x00000044u);
  EXPECT_EQ(bus_read32(k_pci_data_port), k_pci_id_r3d);
  EXPECT_EQ(bus_tilegen_regs()[2], 0x77665544u);
  EXPECT_EQ(bus_read32(k_vrom_port_base + 4), 0x99887766u);
  EXPECT_EQ(bus_r3d_trigger_count(), 1u);
  EXPECT_EQ(bus_eeprom()->words[9], 0x4242);
  kt_input()->spare = 0x5A;
  EXPECT_EQ(bus_read32(k_ioboard_base + 0x3C), 0x5AFFFFFFu);  // the channel counter came back too
}

// The board's own memories, which the state carries with emulated memories.
TEST_F(Bus, StateBlocksRoundTripInTheirFixedOrder) {
  kt_test::emulated_memories mode;
  fill_board();
  FILE* f = std::tmpfile();
  kt_state_stream save{f, kt_state_save, 1};
  bus_state(&save);
  bus_state_ext(&save);
  ASSERT_TRUE(save.ok);
  const std::vector<uint32_t> expected = {8388608, 131072, 1179648, 4194304, 1048576, 4194304, 8, 0, 4, 4, 4,
                                          4,       164,    4,       4,       4,       4,       4, 256, 16, 8, 4};
  EXPECT_EQ(kt_test::state_block_sizes(f), expected);

  reset_board();
  // A check pass validates and changes nothing.
  std::rewind(f);
  kt_state_stream check{f, kt_state_check, 1};
  bus_state(&check);
  bus_state_ext(&check);
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(peek32(0x123450), 0u);
  EXPECT_EQ(bus_r3d_trigger_count(), 0u);

  uint64_t count = 0;
  std::memset(bus_vram_dirty(&count), 0, count);
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  bus_state(&load);
  bus_state_ext(&load);
  ASSERT_TRUE(load.ok);
  expect_board_filled();
  EXPECT_EQ(Bytes(bus_vram_dirty(nullptr), bus_vram_dirty(nullptr) + count), Bytes(count, 1));
  std::fclose(f);
}

// Writes the six memory blocks and a FIFO count, then FIFO bytes, as a file
// from another build might hold them.
FILE* state_with_fifo(uint64_t count, Bytes fifo) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  const uint32_t sizes[] = {k_ram_size, k_backup_size, k_vram_size, k_cull_lo_size, k_cull_hi_size, k_poly_size};
  Bytes zeros(k_ram_size, 0);
  for (uint32_t size : sizes) kt_state_io(&s, zeros.data(), size);
  kt_state_io(&s, &count, 8);
  kt_state_io(&s, fifo.data(), uint32_t(fifo.size()));
  const uint32_t registers[] = {4, 4, 4, 4, 164, 4, 4, 4, 4, 4, 256, 16};
  for (uint32_t size : registers) kt_state_io(&s, zeros.data(), size);
  std::rewind(f);
  return f;
}

TEST_F(Bus, StateWithAFifoCountPastItsCapacityIsRefused) {
  FILE* f = state_with_fifo(k_texfifo_size + 1, Bytes{1});
  capture_log_begin();
  kt_state_stream load{f, kt_state_load, 1};
  bus_state(&load);
  std::string log = capture_log_end();
  EXPECT_FALSE(load.ok);
  EXPECT_NE(log.find("[kaltorrecomp] state: texture FIFO count"), std::string::npos);
  uint64_t used = 1;
  EXPECT_EQ(bus_texfifo(&used, nullptr), nullptr);
  EXPECT_EQ(used, 0u);
  std::fclose(f);
}

TEST_F(Bus, StateWithFifoBytesBringsTheFifoAndItsCapacityHolds) {
  Bytes fifo(k_texfifo_size - 2, 0x5C);
  FILE* f = state_with_fifo(fifo.size(), fifo);
  // The check pass follows the count to the FIFO's bytes and past them.
  kt_state_stream check{f, kt_state_check, 1};
  bus_state(&check);
  EXPECT_TRUE(check.ok);
  EXPECT_TRUE(kt_state_at_end(&check));
  EXPECT_EQ(bus_texfifo(nullptr, nullptr), nullptr);
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  bus_state(&load);
  EXPECT_TRUE(load.ok);
  std::fclose(f);
  uint64_t used = 0, capacity = 0;
  uint8_t* buffer = bus_texfifo(&used, &capacity);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(used, fifo.size());
  EXPECT_EQ(capacity, k_texfifo_size);
  // Bytes append most significant first until the FIFO is full.
  bus_write32(k_texfifo_base + 0x100, 0x11223344);
  bus_write32(k_texfifo_base, 0x55667788);
  EXPECT_EQ(bus_texfifo(&used, nullptr), buffer);
  EXPECT_EQ(used, k_texfifo_size);
  EXPECT_EQ(buffer[k_texfifo_size - 2], 0x11);
  EXPECT_EQ(buffer[k_texfifo_size - 1], 0x22);
  bus_texfifo_reset();
  bus_write16(k_texfifo_base, 0xABCD);
  EXPECT_EQ(bus_texfifo(&used, nullptr)[0], 0xAB);
  EXPECT_EQ(used, 2u);
}

// The backup RAM filled from a file: the first 128 KB of a longer one, only
// the length of a shorter one, nothing from one that cannot be read.
TEST_F(Bus, TheBackupPreloadTakesAFilesFirst128KB) {
  kt_test::scratch_dir dir("backup_preload");
  ASSERT_FALSE(dir.path().empty());
  uint8_t* backup = bus_backup(nullptr);
  std::memset(backup, 0xEE, k_backup_size);
  Bytes longer = pattern_image(k_backup_size + 100);
  std::string path = dir / "long.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(longer.data(), 1, longer.size(), f), longer.size());
  std::fclose(f);
  EXPECT_EQ(bus_backup_preload(path.c_str()), int(k_backup_size));
  EXPECT_EQ(std::memcmp(backup, longer.data(), k_backup_size), 0);

  std::string shorter = dir / "short.bin";
  f = std::fopen(shorter.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\x01\x02\x03", f);
  std::fclose(f);
  std::memset(backup, 0xEE, k_backup_size);
  EXPECT_EQ(bus_backup_preload(shorter.c_str()), 3);
  EXPECT_EQ(backup[2], 0x03);
  EXPECT_EQ(backup[3], 0xEE);

  EXPECT_EQ(bus_backup_preload((dir / "missing.bin").c_str()), -1);
  EXPECT_EQ(bus_backup_preload(dir.path().c_str()), -1);  // a folder
  EXPECT_EQ(backup[3], 0xEE);
}

}  // namespace
