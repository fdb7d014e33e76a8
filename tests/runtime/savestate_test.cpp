#include "runtime/savestate.h"

#include <cstdio>
#include <vector>

#include "runtime/board_regs.h"
#include "runtime/bus.h"
#include "runtime/eeprom.h"
#include "runtime/irq.h"
#include "runtime/jtag.h"
#include "runtime/scsi.h"
#include "tests/support/guest_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The u32 words of a file (little-endian host), ignoring a literal tail.
Bytes file_bytes(FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

Bytes u32s(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes saved(Bytes block) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_io(&s, block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_TRUE(s.ok);
  Bytes out = file_bytes(f);
  std::fclose(f);
  return out;
}

TEST(StateBlocks, ZeroRunsOfSixteenEndLiterals) {
  Bytes z15(15, 0), z16(16, 0);
  Bytes one_15_two = concat({{1}, z15, {2}});
  Bytes one_16_two = concat({{1}, z16, {2}});
  struct Case {
    const char* what;
    Bytes block;
    Bytes coded;
  } cases[] = {
      {"twenty zeros", Bytes(20, 0), u32s({20, 20, 0})},
      {"short zero run stays literal", one_15_two, concat({u32s({17, 0, 17}), one_15_two})},
      {"sixteen zeros split", one_16_two, concat({u32s({18, 0, 1}), {1}, u32s({16, 1}), {2}})},
      {"empty block is its size alone", Bytes{}, u32s({0})},
      {"trailing zeros become a count", concat({{7}, z16}), concat({u32s({17, 0, 1}), {7}, u32s({16, 0})})},
  };
  for (const Case& c : cases) EXPECT_EQ(saved(c.block), c.coded) << c.what;
}

TEST(StateBlocks, LoadRestoresAndCheckLeavesMemoryAlone) {
  Bytes original = concat({{1, 2, 3}, Bytes(40, 0), {4}, Bytes(3, 0), {5}});
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_io(&s, original.data(), uint32_t(original.size()));

  Bytes target(original.size(), 0xAA);
  std::rewind(f);
  kt_state_stream check{f, kt_state_check, 1};
  kt_state_io(&check, target.data(), uint32_t(target.size()));
  EXPECT_TRUE(check.ok);
  EXPECT_TRUE(kt_state_at_end(&check));
  EXPECT_EQ(target, Bytes(original.size(), 0xAA));

  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  kt_state_io(&load, target.data(), uint32_t(target.size()));
  EXPECT_TRUE(load.ok);
  EXPECT_EQ(target, original);
  std::fclose(f);
}

// Writes raw bytes as a state file and loads a block of the given size.
bool loads(const Bytes& file, uint32_t size) {
  FILE* f = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), f);
  std::rewind(f);
  Bytes target(size + 64, 0xAA);
  kt_state_stream s{f, kt_state_load, 1};
  kt_state_io(&s, target.data(), size);
  std::fclose(f);
  // Nothing past the block may ever be touched.
  for (uint32_t i = size; i < target.size(); i++) EXPECT_EQ(target[i], 0xAA) << i;
  return s.ok;
}

TEST(StateBlocks, DamagedBlocksFailTheStream) {
  struct Case {
    const char* what;
    Bytes file;
    uint32_t size;
  } cases[] = {
      {"stored size differs", u32s({8, 8, 0}), 4},
      {"record passes the size", u32s({4, 2, 3, 0, 0, 0}), 4},
      {"zero count passes the size", u32s({4, 5, 0}), 4},
      {"short literal", concat({u32s({4, 0, 4}), {1, 2}}), 4},
      {"file ends mid-record", u32s({4, 2}), 4},
      {"record covering nothing", u32s({4, 0, 0, 4, 0}), 4},
      {"huge counts wrap", u32s({4, 0xFFFFFFFF, 2}), 4},
  };
  for (const Case& c : cases) EXPECT_FALSE(loads(c.file, c.size)) << c.what;
}

TEST(StateBlocks, FailedStreamSkipsLaterBlocks) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  kt_state_fail(&s);
  uint32_t v = 5;
  kt_state_io(&s, &v, 4);
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_FALSE(kt_state_ok(&s));
  std::fclose(f);
}

using ResumePoints = kt_test::GuestTest;

TEST_F(ResumePoints, RegistryHoldsSixteenDistinctPoints) {
  // Start-up constructors may have registered points already.
  int before = kt_state_resume_point(0x2000);
  EXPECT_EQ(kt_state_resume_point(0x2000), before + 1);  // known: unchanged
  for (uint32_t i = 0; i < 20; i++) kt_state_resume_point(0x3000 + 4 * i);
  EXPECT_TRUE(kt_state_is_resume_point(0x2000));
  uint32_t room = uint32_t(16 - (before + 1));
  EXPECT_TRUE(kt_state_is_resume_point(0x3000 + 4 * (room - 1)));
  EXPECT_FALSE(kt_state_is_resume_point(0x3000 + 4 * room));  // table full
  EXPECT_EQ(kt_state_resume_point(0x4000), 16);
}

// ---- the board's device blocks ------------------------------------------------------

using DeviceBlocks = kt_test::GuestTest;

// Bytes that differ from one offset to the next and from one memory to the
// next.
void fill(uint32_t base, uint32_t at, uint32_t n, uint8_t seed) {
  for (uint32_t i = 0; i < n; i++) bus_write8(base + at + i, uint8_t(seed + i * 13));
}

// The I/O board's control word with the EEPROM's data-out shown.
void ee_pins(uint32_t lines) { bus_write32(k_io_control, lines | 0x01000000); }

void ee_send(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; i--) {
    uint32_t data = (bits >> i) & 1 ? k_ee_data_in : 0;
    ee_pins(k_ee_select | data);
    ee_pins(k_ee_select | data | k_ee_clock);
  }
}

// One clock of the JTAG port through the system control register.
void tap_clock(int tms, int tdi) {
  uint8_t pins = uint8_t(0x80 | (tdi ? 0x20 : 0) | (tms ? 0x04 : 0));
  bus_write8(k_sysctl_jtag_port, pins);
  bus_write8(k_sysctl_jtag_port, uint8_t(pins | 0x40));
}

// Brings every device of the board into a known state away from power-on,
// through the guest's own accesses where the guest has them.
void drive_board() {
  // Memories, including the last bytes of each.
  fill(0, 0x1000, 0x300, 1);
  fill(0, k_ram_size - 0x40, 0x40, 2);
  fill(k_backup_base, 0x80, 0x200, 3);
  fill(k_vram_base, k_vram_size - 0x100, 0x100, 4);
  fill(k_cull_lo_base, 0x40, 0x100, 5);
  fill(k_cull_hi_base, k_cull_hi_size - 0x20, 0x20, 6);
  fill(k_poly_base, 0x2000, 0x180, 7);

  // System control: bank, interrupt enable, pending interrupts.
  bus_write32(k_sysctl_bank, 0x05000000);
  bus_write32(k_sysctl_irq_enable, 0x0F000000);
  irq_raise(0x40000000 | k_irq_line40);

  // The EEPROM: write enable, a word written, a busy read, then a read
  // command left part way through its word.
  ee_pins(0);
  ee_send(0x130, 9);
  ee_pins(0);
  ee_send(0x149, 9);
  ee_send(0x4242, 16);
  ee_pins(0);
  bus_read32(k_io_switches);
  ee_send(0x189, 9);
  ee_send(0, 5);

  // Light gun, analogue channel, PCI address, tile generator, R3D ports.
  bus_write32(k_io_gun_data_in, 0x02000000);
  bus_write32(k_io_gun_command, 0x00000000);
  bus_write32(k_io_gun_data_in, 0x5A000000);
  bus_write32(k_io_analogue, 0x02000000);
  bus_read32(k_io_analogue);
  bus_write32(k_pci_address_port, 0x00700080);
  bus_write32(k_tilegen_regs_base + 0x08, 0x00EE0000);
  bus_write32(k_tilegen_regs_base + 0x1C, 0x12345678);
  bus_write32(k_vrom_port_base + 0x04, 0x99887766);
  bus_write32(k_r3d_trigger_base, 0);
  bus_write32(k_r3d_trigger_base + 0x10, 0);

  // SCSI: a program of one move and an interrupt, run from its pointer,
  // and a plain register written.
  auto le = [](uint32_t at, uint32_t word) { kt_test::plant32(at, __builtin_bswap32(word)); };
  le(0x2000, 0xC0000010);
  le(0x2004, 0x1000);
  le(0x2008, 0x3000);
  le(0x200C, 0x98080000);
  le(0x2010, 0x42);
  bus_write32(k_scsi_base + 0x04, 0x11223344);
  bus_write32(k_scsi_base + 0x2C, __builtin_bswap32(0x2000));

  // JTAG: an instruction for each device (shifted in from device 9's end),
  // a whole data scan that updates mode words and boundary latches, then a
  // second data scan stopped part way.
  struct instruction {
    uint32_t value;
    int length;
  };
  const instruction ir[] = {{0, 4}, {15, 4}, {4, 4}, {8, 5}, {1, 5}, {15, 4}, {8, 5}, {3, 5}, {8, 5}, {0, 5}};
  bus_write8(k_sysctl_jtag_port, 0x00);
  tap_clock(0, 0);  // Run-Test/Idle
  tap_clock(1, 0);
  tap_clock(1, 0);
  tap_clock(0, 0);
  tap_clock(0, 0);  // Shift-IR
  int left = 46;
  for (const instruction& i : ir) {
    for (int b = 0; b < i.length; b++) tap_clock(--left == 0, (i.value >> b) & 1);
  }
  tap_clock(1, 0);
  tap_clock(0, 0);  // Update-IR, then Run-Test/Idle
  tap_clock(1, 0);
  tap_clock(0, 0);
  tap_clock(0, 0);  // Shift-DR
  constexpr int k_dr_bits = 88 + 1 + 88 + 32 + 219 + 1 + 32 + 32 + 32 + 293;
  for (int b = 0; b < k_dr_bits; b++) tap_clock(b + 1 == k_dr_bits, (b * 5 + b / 7) % 3 == 0);
  tap_clock(1, 0);
  tap_clock(0, 0);  // Update-DR, then Run-Test/Idle
  tap_clock(1, 0);
  tap_clock(0, 0);
  tap_clock(0, 0);
  for (int b = 0; b < 37; b++) tap_clock(0, b % 4 == 1);
}

// The device blocks in the order a state file holds them: the device map's
// blocks, the interrupt controller's, the SCSI controller's, the JTAG
// chain's, then the device map's extension.
bool device_blocks(kt_state_stream* s) {
  bus_state(s);
  irq_state(s);
  scsi_state(s);
  jtag_state(s);
  bus_state_ext(s);
  return kt_state_ok(s);
}

uint64_t fnv1a(const Bytes& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The stream's length and digest are the state format's: a change to any
// device's blocks, their order or their coding shows here. Loaded into a
// fresh board, the stream saves again unchanged.
TEST_F(DeviceBlocks, StreamOfAKnownBoardKeepsItsBytes) {
  drive_board();
  FILE* f = std::tmpfile();
  kt_state_stream save{f, kt_state_save, 1};
  ASSERT_TRUE(device_blocks(&save));
  Bytes saved_bytes = file_bytes(f);
  EXPECT_EQ(saved_bytes.size(), 4758u);
  EXPECT_EQ(fnv1a(saved_bytes), 0x1922B55CF67CAB8Dull) << std::hex << fnv1a(saved_bytes);

  kt_test::reset_board();
  std::rewind(f);
  kt_state_stream check{f, kt_state_check, 1};
  ASSERT_TRUE(device_blocks(&check));
  EXPECT_TRUE(kt_state_at_end(&check));
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  ASSERT_TRUE(device_blocks(&load));
  std::fclose(f);

  FILE* again = std::tmpfile();
  kt_state_stream resave{again, kt_state_save, 1};
  ASSERT_TRUE(device_blocks(&resave));
  EXPECT_EQ(file_bytes(again), saved_bytes);
  std::fclose(again);
}

}  // namespace
