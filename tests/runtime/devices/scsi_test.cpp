/*
 * Checks the SCSI controller model by running small SCRIPTS programs on it. A test plants
 * instructions and source data in guest RAM, starts the program by writing the pointer or the DMA
 * control register, then looks at what was copied, at the status registers and the log, and in
 * places at the direct interrupt. The plant functions return the address after their instruction,
 * so programs are built by passing one result to the next. Reading the DMA status clears it, so
 * checks of the interrupt status bit have to come before that read. Tests that loop over cases
 * call scsi_init for each one, because register contents and the silenced move report would
 * otherwise carry over.
 */
#include "runtime/devices/scsi.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

// The controller's two windows.
constexpr uint32_t k_win_a = k_scsi_base;
constexpr uint32_t k_win_b = k_scsi_mirror_base;

constexpr uint32_t k_dstat = 0x0C;
constexpr uint32_t k_istat = 0x14;
constexpr uint32_t k_dsp = 0x2C;
// This register, k_dien and k_dcntl lie in one 32-bit word, with the lowest offset in its top
// byte. Writing 0x01000004 here therefore puts 1 in k_dmode, 0 in k_dien and 4 in k_dcntl.
constexpr uint32_t k_dmode = 0x38;
constexpr uint32_t k_dien = 0x39;
constexpr uint32_t k_dcntl = 0x3B;

constexpr uint8_t k_sir = 0x04;  // DMA status: interrupt instruction or error
constexpr uint8_t k_ssi = 0x08;  // DMA status: single step
constexpr uint8_t k_dip = 0x01;  // interrupt status: DMA news

// Where the tests put their programs and data.
constexpr uint32_t k_program = 0x2000;
constexpr uint32_t k_data = 0x1000;
constexpr uint32_t k_copy = 0x3000;
// Nonzero, so a word that was copied can be told from one that was cleared or never written.
constexpr uint32_t k_marker = 0xDEADBEEF;

// SCRIPTS words are little-endian in guest memory.
void plant_le(uint32_t address, uint32_t word) { plant32(address, __builtin_bswap32(word)); }

// Each returns the address after the instruction.
uint32_t plant_move(uint32_t at, uint32_t count, uint32_t source, uint32_t destination) {
  // The count shares its word with the opcode: a count of 0x400001 gives 0xC0400001. Counts must
  // stay small enough to leave the top byte alone.
  plant_le(at, 0xC0000000 | count);
  plant_le(at + 4, source);
  plant_le(at + 8, destination);
  return at + 12;
}

uint32_t plant_jump(uint32_t at, uint32_t target) {
  plant_le(at, 0x80000000);
  plant_le(at + 4, target);
  return at + 8;
}

uint32_t plant_interrupt(uint32_t at) {
  plant_le(at, 0x98080000);
  plant_le(at + 4, 0x00000042);  // the interrupt's number, unused by the model
  return at + 8;
}

// Not a passive look at every offset: reading k_dstat also clears it and drops k_dip from k_istat,
// so a second read gives a different answer.
uint8_t reg8(uint32_t offset, uint32_t window = k_win_a) { return uint8_t(bus_read8(window + offset)); }

void set8(uint32_t offset, uint8_t value, uint32_t window = k_win_a) { bus_write8(window + offset, value); }

// The pointer as the game writes it: one 32-bit write, byte-reversed.
void write_pointer(uint32_t pointer, uint32_t window = k_win_a) {
  bus_write32(window + k_dsp, __builtin_bswap32(pointer));
}

uint32_t read_pointer() { return __builtin_bswap32(bus_read32(k_win_a + k_dsp)); }

// Counts the direct interrupt's dispatches.
int g_served;

void external_vector_abi() {
  g_served++;
  kt_cret = kt_rfi();
}

// Installs a counting handler at the external interrupt vector and keeps interrupts masked, so
// that a request raised by the controller stays pending until a test asks for it.
class Scsi : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::add_routine(0x500, external_vector_abi);
    g_served = 0;
    // EE clear, so that the register reads' timing points hold the request
    // back; vectors low.
    kt_ctx.msr = k_msr_held;
    plant32(k_data, k_marker);
  }

  // The two values differ by 0x8000, the EE bit, which lets external interrupts through.
  static constexpr uint32_t k_msr_held = 0x1000;
  static constexpr uint32_t k_msr_open = 0x9000;

  // Whether a direct request waits; serves it.
  bool direct_interrupt_raised() {
    // The handler's count is compared before and after one dispatch with EE set. The request is
    // used up by this, so a second call reports only what was raised since. EE is cleared again to
    // hold back the next request.
    int before = g_served;
    kt_ctx.msr = k_msr_open;
    irq_dispatch();
    kt_ctx.msr = k_msr_held;
    return g_served != before;
  }
};

TEST_F(Scsi, ProgramMovesJumpsAndEndsAtItsInterrupt) {
  kt_test::emulated_memories mode;
  const uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  kt_test::plant_bytes(k_data, block, sizeof block);
  uint32_t at = plant_move(k_program, 16, k_data, k_copy);
  plant_jump(at, 0x2100);
  at = plant_move(0x2100, 16, k_data, k_cull_lo_base + 0x10);
  at = plant_interrupt(at);
  plant_move(at, 16, k_data, 0x4000);  // past the end: never runs
  set8(k_istat, 0x80);                 // a bit the reads leave alone
  // Both interrupt sources are enabled, so the missing direct interrupt below is due to the way a
  // full run ends and not to the mask.
  set8(k_dien, 0x0C);

  write_pointer(k_program);

  uint8_t copied[16];
  std::memcpy(copied, kt_ram_base + k_copy, 16);
  EXPECT_EQ(0, std::memcmp(copied, block, 16));
  EXPECT_EQ(0, std::memcmp(bus_cull_lo(nullptr) + 0x10, block, 16));
  EXPECT_EQ(peek32(0x4000), 0u);
  EXPECT_EQ(reg8(k_istat), 0x80 | k_dip);
  EXPECT_FALSE(direct_interrupt_raised());  // a run leaves the game to poll
  EXPECT_EQ(read_pointer(), k_program);     // and does not move the pointer
  // Reading the DMA status returns its news once and clears it.
  EXPECT_EQ(reg8(k_dstat), k_sir);
  EXPECT_EQ(reg8(k_dstat), 0);
  EXPECT_EQ(reg8(k_istat), 0x80);
}

TEST_F(Scsi, ProgramsStartOnPointerWritesOrOnDmaControl) {
  uint32_t at = plant_move(k_program, 4, k_data, k_copy);
  plant_interrupt(at);
  // A program at 0 as well, which a zero pointer must never run.
  plant_move(0, 4, k_data, 0x3100);
  // 12 is where the move at address 0 ends, so the two form a complete program.
  plant_interrupt(12);
  struct Write {
    uint32_t offset, value;
    int size;
  };
  // Byte-reversed, 0x2000 becomes 0x00200000, which puts 0x20 at offset 0x2D. The bytewise case
  // writes the same four bytes from the top offset down, and the run starts with the one at 0x2C.
  const uint32_t pointer = __builtin_bswap32(k_program);
  struct Case {
    const char* what;
    std::vector<Write> writes;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"pointer written whole", {{k_dsp, pointer, 4}}, true},
      {"pointer's first byte written last",
       {{0x2F, 0x00, 1}, {0x2E, 0x00, 1}, {0x2D, 0x20, 1}, {0x2C, 0x00, 1}},
       true},
      {"pointer's upper bytes alone", {{0x2D, 0x2000, 2}}, false},
      {"manual start holds the pointer write", {{k_dmode, 1, 1}, {k_dsp, pointer, 4}}, false},
      {"manual start, then start",
       {{k_dmode, 1, 1}, {k_dsp, pointer, 4}, {k_dcntl, 0x04, 1}},
       true},
      {"manual start, then a word write with start",
       {{k_dmode, 1, 1}, {k_dsp, pointer, 4}, {k_dmode, 0x01000004, 4}},
       true},
      {"DMA control without start", {{k_dmode, 1, 1}, {k_dsp, pointer, 4}, {k_dcntl, 0x01, 1}},
       false},
      {"start with a zero pointer", {{k_dcntl, 0x04, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scsi_init();
    plant32(k_copy, 0);
    // Calls the device directly because the cases differ in access size as well as in offset and
    // value.
    for (const Write& w : c.writes) scsi_write(k_win_a + w.offset, w.value, w.size);
    EXPECT_EQ(peek32(k_copy), c.runs ? k_marker : 0u);
    EXPECT_EQ(peek32(0x3100), 0u);
    EXPECT_EQ(reg8(k_dcntl) & 0x04, 0);  // start never stays set
  }
}

TEST_F(Scsi, SingleStepExecutesOneInstructionPerStartAndRaisesTheDirectInterrupt) {
  uint32_t at = plant_move(k_program, 4, k_data, k_copy);
  at = plant_move(at, 0, k_data, 0x3100);  // may not be made: passed over
  plant_jump(at, 0x2100);
  plant_interrupt(0x2100);
  struct Step {
    uint32_t pointer_after;
    uint8_t dstat;
  };
  const Step steps[] = {
      {k_program + 12, k_ssi}, {k_program + 24, k_ssi}, {0x2100, k_ssi},
      {0x2100, k_sir},  // the interrupt instruction keeps the pointer
      {0x2100, k_sir},
  };
  for (uint8_t enable : {0x00, 0x04, 0x08, 0x0C}) {
    SCOPED_TRACE(int(enable));
    scsi_init();
    plant32(k_copy, 0);
    // Manual start has to be set before the pointer is written, or that write would run the whole
    // program at once.
    set8(k_dmode, 1);
    write_pointer(k_program);
    set8(k_dien, enable);
    kt_test::capture_log_begin();
    for (const Step& step : steps) {
      // 0x10 selects single-step mode and 0x04 is the start bit, which has to be written again for
      // each instruction.
      set8(k_dcntl, 0x14);
      EXPECT_EQ(reg8(k_dcntl), 0x10);  // start cleared, single-step mode kept
      EXPECT_EQ(read_pointer(), step.pointer_after);
      EXPECT_EQ(reg8(k_istat) & k_dip, k_dip);
      EXPECT_EQ(reg8(k_dstat), step.dstat);
      // The status has already been read and cleared here, yet the request must still be waiting.
      // With enable 0x08 the three stepped instructions raise it and the two stops at the
      // interrupt instruction do not; with 0x04 it is the other way round.
      EXPECT_EQ(direct_interrupt_raised(), (enable & step.dstat) != 0);
    }
    EXPECT_EQ(kt_test::capture_log_end(), "");
    EXPECT_EQ(peek32(k_copy), k_marker);
    EXPECT_EQ(peek32(0x3100), 0u);
  }
}

TEST_F(Scsi, BothWindowsReachTheSameRegistersEvery64Bytes) {
  set8(0x10, 0xA5, k_win_b);
  EXPECT_EQ(reg8(0x10), 0xA5);
  EXPECT_EQ(reg8(0x50), 0xA5);
  // Only the low six bits of the offset select a register: 0xFFFFD0 & 0x3F is 0x10, as it is for
  // 0x50, 0x90 and 0xD0.
  EXPECT_EQ(reg8(0xFFFFD0), 0xA5);
  set8(0x90, 0x5A);
  EXPECT_EQ(reg8(0xD0, k_win_b), 0x5A);
  // A program started through one window reports through the other.
  plant_interrupt(plant_move(k_program, 4, k_data, k_copy));
  write_pointer(k_program, k_win_b + 0x40);
  EXPECT_EQ(peek32(k_copy), k_marker);
  EXPECT_EQ(reg8(k_dstat + 0x80), k_sir);
  // The status read just above went through the first window, and it has cleared the bit as seen
  // through the second.
  EXPECT_EQ(reg8(k_istat, k_win_b) & k_dip, 0);
}

TEST_F(Scsi, MovesOutsideTheBoardsMemoriesAreRefused) {
  struct Case {
    const char* what;
    uint32_t source, destination, count;
    bool allowed;
  };
  // Most cases come in pairs around a limit. RAM ends at 0x800000, so 16 bytes from 0x7FFFF0 just
  // fit and 17 do not. The move from 0xFFFFFFF0 would wrap past the top of the address space, and
  // the texture FIFO accepts a move that starts inside its window and runs beyond it.
  const Case cases[] = {
      {"RAM to its last byte", 0x7FFFF0, 0x100000, 16, true},
      {"RAM past its end", 0x7FFFF0, 0x100000, 17, false},
      {"into RAM past its end", 0x100000, 0x7FFFF0, 17, false},
      {"no bytes", 0x100000, 0x200000, 0, false},
      {"the largest move", 0x400000, k_cull_lo_base, 0x400000, true},
      {"over the largest move", 0x100000, k_cull_lo_base, 0x400001, false},
      {"culling RAM high to its end", 0x100000, k_cull_hi_base + k_cull_hi_size - 16, 16, true},
      {"culling RAM high past its end", 0x100000, k_cull_hi_base + k_cull_hi_size - 16, 17, false},
      {"polygon RAM to its end", 0x100000, k_poly_base + k_poly_size - 4, 4, true},
      {"video memory to its end", 0x100000, k_vram_base + k_vram_size - 16, 16, true},
      {"past video memory", 0x100000, k_vram_base + k_vram_size, 4, false},
      {"trigger registers", 0x100000, k_r3d_trigger_base + 0xF0, 16, true},
      {"past the trigger registers", 0x100000, k_r3d_trigger_base + 0xF8, 16, false},
      {"texture port to its end", 0x100000, k_tex_port_base + k_r3d_window_size - 16, 16, true},
      {"VROM texture port registers", 0x100000, k_vrom_port_base, 16, true},
      {"past the VROM texture port registers", 0x100000, k_vrom_port_base, 17, false},
      {"texture FIFO, ending beyond its window", 0x100000, k_texfifo_base + k_texfifo_window - 16, 0x100, true},
      {"from the ROM windows", k_crom_window_base, 0x100000, 0x1000, true},
      {"from the ROM windows across the top", 0xFFFFFFF0, 0x100000, 32, false},
      {"the R3D status window", 0x100000, k_r3d_status_base, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scsi_init();
    plant32(k_copy, 0);
    uint32_t at = plant_move(k_program, c.count, c.source, c.destination);
    // This second move is the probe: it writes the marker only if the program got past the move
    // under test, since a refused move ends the run.
    plant_interrupt(plant_move(at, 4, k_data, k_copy));
    kt_test::capture_log_begin();
    write_pointer(k_program);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(peek32(k_copy), c.allowed ? k_marker : 0u);
    EXPECT_EQ(reg8(k_dstat), k_sir);  // from the interrupt instruction or the error
    if (c.allowed) {
      EXPECT_EQ(log, "");
    } else {
      char line[160];
      std::snprintf(line, sizeof line,
                    "[kaltorrecomp] SCRIPTS move out of range: %08X -> %08X, %u bytes (further "
                    "reports silenced)\n",
                    c.source, c.destination, c.count);
      EXPECT_EQ(log, line);
    }
  }
}

TEST_F(Scsi, OnlyTheFirstRefusedMoveIsReported) {
  plant_move(k_program, 0, k_data, k_copy);
  kt_test::capture_log_begin();
  write_pointer(k_program);
  std::string first = kt_test::capture_log_end();
  EXPECT_EQ(reg8(k_dstat), k_sir);
  kt_test::capture_log_begin();
  write_pointer(k_program);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(reg8(k_dstat), k_sir);  // still flagged
  EXPECT_NE(first, "");
}

TEST_F(Scsi, ProgramThatNeverEndsStopsAfter4096Instructions) {
  const std::string message = "[kaltorrecomp] SCRIPTS program did not terminate\n";
  // A jump to itself.
  plant_jump(k_program, k_program);
  kt_test::capture_log_begin();
  write_pointer(k_program);
  EXPECT_EQ(kt_test::capture_log_end(), message);
  EXPECT_EQ(reg8(k_istat) & k_dip, 0);
  EXPECT_EQ(reg8(k_dstat), 0);
  // A straight run of moves, each marking its own word: the 4,096th is
  // made, the 4,097th is not.
  constexpr uint32_t k_long_program = 0x10000;
  constexpr uint32_t k_marks = 0x40000;
  uint32_t at = k_long_program;
  // The 4,097 moves take 12 bytes each and end at 0x1C00C, well below the marks at 0x40000, so the
  // program does not overwrite itself.
  for (uint32_t i = 0; i < 4097; i++) at = plant_move(at, 4, k_data, k_marks + 4 * i);
  plant_interrupt(at);
  kt_test::capture_log_begin();
  write_pointer(k_long_program);
  // The same message is expected a second time with no scsi_init in between, unlike the
  // refused-move report, which appears once.
  EXPECT_EQ(kt_test::capture_log_end(), message);
  EXPECT_EQ(peek32(k_marks), k_marker);
  EXPECT_EQ(peek32(k_marks + 4 * 4095), k_marker);
  EXPECT_EQ(peek32(k_marks + 4 * 4096), 0u);
  EXPECT_EQ(reg8(k_dstat), 0);
}

TEST_F(Scsi, RunStopsOnceItHasMovedMoreThan16MB) {
  kt_test::emulated_memories mode;
  // Four moves of 4 MB reach 16 MB exactly and are made; the fifth, small
  // as it is, goes over and is not.
  uint32_t at = k_program;
  // Each move copies RAM from address 0, so it takes the marker at k_data along. The destinations
  // lie outside RAM, which leaves the program intact while it runs.
  for (int i = 0; i < 3; i++) at = plant_move(at, 0x400000, 0, k_cull_lo_base);
  at = plant_move(at, 0x400000, 0, k_poly_base);
  at = plant_move(at, 4, k_data, k_copy);
  plant_interrupt(at);
  kt_test::capture_log_begin();
  write_pointer(k_program);
  EXPECT_EQ(kt_test::capture_log_end(), "[kaltorrecomp] SCRIPTS moved over 16 MB; stopping\n");
  uint32_t in_poly;
  // The marker was at offset 0x1000 of the source and must be at the same offset in polygon RAM,
  // which shows that the fourth move was made. The bytes are in guest order, hence the swap.
  std::memcpy(&in_poly, bus_poly(nullptr) + k_data, 4);
  EXPECT_EQ(__builtin_bswap32(in_poly), k_marker);
  EXPECT_EQ(peek32(k_copy), 0u);
  // A run cut short by the limit reports no DMA news, unlike one stopped by a refused move.
  EXPECT_EQ(reg8(k_istat) & k_dip, 0);
  EXPECT_EQ(reg8(k_dstat), 0);
}

}  // namespace
