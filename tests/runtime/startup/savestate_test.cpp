#include "runtime/startup/savestate.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "link/board/comm_board.h"
#include "link/netplay.h"
#include "program/state_sections.h"
#include "runtime/core/hash.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/devices/scsi.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/sound/sound_board.h"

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

// The coding rule byte by byte: a record's zeros up to the next nonzero
// byte, then a literal up to where sixteen zeros begin or to the end.
Bytes coded_by_rule(const Bytes& block) {
  uint32_t size = uint32_t(block.size());
  auto run_at = [&](uint32_t at) {
    if (size - at < 16) return false;
    for (uint32_t i = 0; i < 16; i++) {
      if (block[at + i] != 0) return false;
    }
    return true;
  };
  Bytes out = u32s({size});
  uint32_t at = 0;
  while (at < size) {
    uint32_t zeros = 0;
    while (at + zeros < size && block[at + zeros] == 0) zeros++;
    uint32_t start = at + zeros, end = start;
    while (end < size && !run_at(end)) end++;
    out = concat({out, u32s({zeros, end - start}), Bytes(block.begin() + start, block.begin() + end)});
    at = end;
  }
  return out;
}

// Blocks of nonzero bytes broken by zero runs of every length around the
// sixteen that end a literal, at every offset from the block's start and
// end, as a word-at-a-time scan meets them.
TEST(StateBlocks, CodingOfMixedRunsFollowsTheRuleByteByByte) {
  uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 400; round++) {
    Bytes block(next() % 300);
    for (size_t i = 0; i < block.size();) {
      size_t literal = next() % 12, zeros = next() % 40;
      for (size_t n = 0; n < literal && i < block.size(); n++) block[i++] = uint8_t(1 + next() % 255);
      for (size_t n = 0; n < zeros && i < block.size(); n++) block[i++] = 0;
    }
    ASSERT_EQ(saved(block), coded_by_rule(block)) << "round " << round;
  }
  // Long blocks: all zeros, all literal, and a long run inside a literal.
  Bytes big(1 << 20, 0x5A);
  std::fill(big.begin() + 1000, big.begin() + 1000 + 70000, 0);
  for (const Bytes& block : {Bytes(1 << 20, 0), Bytes(1 << 20, 0x5A), big}) {
    EXPECT_EQ(saved(block), coded_by_rule(block));
  }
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

uint64_t fnv1a(const Bytes& bytes) { return kt_fnv1a64(bytes.data(), bytes.size()); }

// The stream's length and digest are the state format's: a change to any
// device's blocks, their order or their coding shows here. Loaded into a
// fresh board, the stream saves again unchanged. With emulated memories the
// board's own culling and polygon RAM fill their blocks.
TEST_F(DeviceBlocks, StreamOfAKnownBoardKeepsItsBytes) {
  kt_test::emulated_memories mode;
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

// ---- slot files and the hand-over at points --------------------------------------------

// Slot files land in the working folder: each test gets a folder of its own.
class SlotFiles : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    // An earlier test may have left the process in a folder since removed.
    if (getcwd(old_, sizeof old_) == nullptr) std::snprintf(old_, sizeof old_, "%s", testing::TempDir().c_str());
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)!chdir(old_); }

  kt_test::scratch_dir dir_{"slots"};
  char old_[4096] = {};
};

std::string slot_name(int slot) { return "kaltorrecomp." + std::to_string(slot) + ".kts"; }

Bytes read_path(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  Bytes out = file_bytes(f);
  std::fclose(f);
  return out;
}

void write_path(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string last_status() {
  const std::vector<std::string>& status = kt_test::fake_host().status;
  return status.empty() ? "" : status.back();
}

void save_at_boundary(int slot, uint32_t pc) {
  kt_state_pending();
  kt_state_request_save(slot);
  EXPECT_EQ(kt_state_boundary(pc), pc);
  EXPECT_EQ(last_status(), "saved state " + std::to_string(slot));
}

uint32_t load_at_boundary(int slot, uint32_t pc) {
  kt_state_pending();
  kt_state_request_load(slot);
  return kt_state_boundary(pc);
}

// A state file taken apart: its header and every block decoded.
struct state_file {
  Bytes header;
  std::vector<Bytes> blocks;
};

state_file parse(const Bytes& file) {
  state_file out;
  if (file.size() < 16) return out;
  out.header.assign(file.begin(), file.begin() + 16);
  FILE* f = std::tmpfile();
  std::fwrite(file.data() + 16, 1, file.size() - 16, f);
  std::vector<uint32_t> sizes = kt_test::state_block_sizes(f);
  std::rewind(f);
  for (uint32_t size : sizes) {
    Bytes block(size);
    kt_state_stream s{f, kt_state_load, 1};
    kt_state_io(&s, block.data(), size);
    EXPECT_TRUE(s.ok);
    out.blocks.push_back(block);
  }
  std::fclose(f);
  return out;
}

// Blocks [from, to) coded again.
Bytes coded(const std::vector<Bytes>& blocks, size_t from, size_t to) {
  Bytes out;
  for (size_t i = from; i < to && i < blocks.size(); i++) {
    Bytes block = blocks[i];
    out = concat({out, saved(block)});
  }
  return out;
}

// Where the JTAG chain's blocks begin: its device records are the only
// block of 480 bytes. The boundary pc stands just before them.
size_t jtag_first(const state_file& f) {
  for (size_t i = 0; i < f.blocks.size(); i++) {
    if (f.blocks[i].size() == 480) return i;
  }
  ADD_FAILURE() << "no JTAG blocks";
  return 0;
}

uint32_t le32_of(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_le32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// A saved file as a file of version 4 would stand: only the header's
// version word differs.
Bytes as_version_4(Bytes file) {
  put_le32(&file, 4, 4);
  return file;
}

Bytes first_bytes(const Bytes& file, size_t size) { return Bytes(file.begin(), file.begin() + long(size)); }

// One row of the program's table as a saved file holds it: its tag and the
// bytes it spans, from the header's end on.
struct file_section {
  std::string tag;
  size_t start, end;
};

// The file's sections, found by a check pass over it row by row, which
// changes nothing.
std::vector<file_section> sections_in(const Bytes& file) {
  std::vector<file_section> out;
  FILE* f = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), f);
  std::fseek(f, 16, SEEK_SET);
  kt_state_stream s{f, kt_state_check, 1};
  k_state_sections_program.quiesce();
  const kt_state_sections& table = k_state_sections_program;
  for (const kt_state_rows& part : {table.body, table.extension, table.tail}) {
    for (int i = 0; i < part.count; i++) {
      const size_t start = size_t(std::ftell(f));
      part.rows[i].state(&s);
      EXPECT_TRUE(kt_state_ok(&s)) << part.rows[i].tag;
      out.push_back({part.rows[i].tag, start, size_t(std::ftell(f))});
    }
  }
  EXPECT_TRUE(kt_state_at_end(&s));
  std::fclose(f);
  return out;
}

size_t section_start(const std::vector<file_section>& sections, const std::string& tag) {
  for (const file_section& r : sections) {
    if (r.tag == tag) return r.start;
  }
  ADD_FAILURE() << "no section " << tag;
  return 0;
}

// What the status line says of a file of this build that ends before the
// section's end.
std::string cut_short_in(int slot, const std::string& tag) {
  return "state " + std::to_string(slot) + " refused: the file ends before its " + tag + " section is complete";
}

// Brings the machine away from power-on in the places a state holds.
void dirty_machine(uint8_t seed) {
  for (uint32_t i = 0; i < 0x400; i++) kt_test::plant8(0x8000 + i, uint8_t(seed + i * 7));
  // The last bytes of RAM: the RAM block then ends in a literal.
  for (uint32_t i = 0; i < 8; i++) kt_test::plant8(k_ram_size - 8 + i, uint8_t(seed | 1));
  kt_ctx.r[5] = 0x1000u * seed;
  kt_ctx.lr = 0x2000u + seed;
  kt_cyc = seed;
  kt_loop_n = 3u * seed;
  kt_jtag_modeword[1] = 0x100u + seed;
}

struct machine {
  Bytes ram;
  kt_ctx_t ctx;
  uint32_t cyc, loop_n, modeword;
};

machine snapshot() {
  return {Bytes(kt_ram_base, kt_ram_base + k_ram_size), kt_ctx, kt_cyc, kt_loop_n, kt_jtag_modeword[1]};
}

void expect_same(const machine& a, const machine& b) {
  EXPECT_TRUE(a.ram == b.ram);
  EXPECT_EQ(std::memcmp(&a.ctx, &b.ctx, sizeof a.ctx), 0);
  EXPECT_EQ(a.cyc, b.cyc);
  EXPECT_EQ(a.loop_n, b.loop_n);
  EXPECT_EQ(a.modeword, b.modeword);
}

TEST_F(SlotFiles, SaveLoadSaveGivesTheSameFile) {
  dirty_machine(3);
  machine before = snapshot();
  save_at_boundary(1, 0x1234);
  Bytes first = read_path(slot_name(1));
  state_file f = parse(first);
  EXPECT_EQ(f.header, concat({{'K', 'T', '3', 'S'}, u32s({5, 0xFFFFFFFF, 1})}));

  // The body's order up to the input record, then the boundary pc, the JTAG
  // chain and the extension's tag and counters.
  const std::vector<uint32_t> head = {
      4576, 8, 8, 8, 8, 8,                                                          // CPU, runtime
      8388608, 131072, 1179648, 4194304, 1048576, 4194304, 8, 0,                    // memories
      4, 4, 4, 4, 164, 4, 4, 4, 4, 4, 256, 16,                                      // registers
      4, 4, 8, 4, 8, 4, 4, 8, 4, 4,                                                 // interrupts
      64, 8388608, 4194304, 8, 4, 28};                                              // SCSI .. input
  std::vector<uint32_t> sizes;
  for (const Bytes& b : f.blocks) sizes.push_back(uint32_t(b.size()));
  ASSERT_GT(sizes.size(), head.size());
  EXPECT_EQ(std::vector<uint32_t>(sizes.begin(), sizes.begin() + long(head.size())), head);
  size_t jtag = jtag_first(f);
  const std::vector<uint32_t> middle = {4, 480, 4, 4, 4, 20, 1546, 1546, 4, 4, 4};
  ASSERT_GE(sizes.size(), jtag - 1 + middle.size());
  EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + long(jtag - 1), sizes.begin() + long(jtag - 1 + middle.size())),
            middle);
  EXPECT_EQ(f.blocks[jtag - 1], u32s({0x1234}));
  EXPECT_EQ(f.blocks[jtag + 7], (Bytes{'E', 'X', 'T', '1'}));
  EXPECT_EQ(f.blocks[jtag + 8], u32s({3}));  // kt_cyc
  EXPECT_EQ(f.blocks[jtag + 9], u32s({9}));  // kt_loop_n

  dirty_machine(8);
  EXPECT_EQ(load_at_boundary(1, 0x5678), 0x1234u);
  EXPECT_EQ(last_status(), "loaded state 1");
  expect_same(snapshot(), before);
  save_at_boundary(2, 0x1234);
  EXPECT_TRUE(read_path(slot_name(2)) == first);
}

TEST_F(SlotFiles, DamagedFilesAreRefusedAndChangeNothing) {
  dirty_machine(3);
  save_at_boundary(1, 0x1234);
  const Bytes good = read_path(slot_name(1));
  const state_file f = parse(good);
  const size_t jtag = jtag_first(f);
  const size_t n = f.blocks.size();
  const uint32_t last_size = uint32_t(f.blocks[n - 1].size());
  ASSERT_GE(last_size, 2u);
  auto with_block = [&](size_t at, Bytes block) {
    std::vector<Bytes> blocks = f.blocks;
    blocks[at] = block;
    return concat({f.header, coded(blocks, 0, n)});
  };
  auto with_header = [&](size_t at, uint32_t v) {
    Bytes bytes = good;
    put_le32(&bytes, at, v);
    return bytes;
  };
  const std::string damaged = "state 2 is damaged or from another build";
  const size_t ram_end = 16 + coded(f.blocks, 0, 7).size();  // the RAM block is the seventh
  // A file of this build that ends early names the section it ends in.
  struct Case {
    const char* what;
    Bytes file;
    std::string status;
  } cases[] = {
      {"header cut short", Bytes(good.begin(), good.begin() + 10), damaged},
      {"wrong magic", with_header(0, 0x5333544B + 1), damaged},
      {"an older version", with_header(4, 3), damaged},
      {"a newer version", with_header(4, 6), damaged},
      {"another safe point", with_header(8, 0x1000), damaged},
      {"ends at a block boundary", concat({f.header, coded(f.blocks, 0, 10)}), cut_short_in(2, "bus_state")},
      {"ends inside a literal", Bytes(good.begin(), good.begin() + long(ram_end - 3)), cut_short_in(2, "bus_state")},
      {"a version-4 file ends inside a literal", as_version_4(first_bytes(good, ram_end - 3)), damaged},
      // Cut inside the last literal the file holds: nothing follows that
      // could fail the check instead.
      {"ends inside its last literal",
       concat({f.header, coded(f.blocks, 0, n - 1), u32s({last_size, 0, last_size}), Bytes(last_size / 2, 1)}),
       cut_short_in(2, "drive_state")},
      {"ends inside the JTAG blocks", concat({f.header, coded(f.blocks, 0, jtag + 3)}), cut_short_in(2, "jtag")},
      {"a block of another size", with_block(0, Bytes(4572, 0)), damaged},
      {"a record passes its block",
       concat({f.header, coded(f.blocks, 0, jtag - 1), u32s({4, 2, 3}), {1, 2, 3}, coded(f.blocks, jtag, n)}),
       damaged},
      {"the JTAG chain refuses its TAP state", with_block(jtag + 1, u32s({16})), damaged},
      {"no extension tag", with_block(jtag + 7, {'E', 'X', 'T', '2'}), damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_path(slot_name(2), c.file);
    dirty_machine(8);
    machine before = snapshot();
    kt_test::capture_log_begin();
    EXPECT_EQ(load_at_boundary(2, 0x5678), 0x5678u);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(last_status(), c.status);
    EXPECT_NE(log.find("[state] " + c.status + " (field 0)\n"), std::string::npos) << log;
    expect_same(snapshot(), before);
    EXPECT_EQ(kt_state_skip_turn, 0);
  }
}

// A file of version 4 may end where its table allowed: after the boundary
// pc, after the JTAG blocks, or before the sound board's tail or the drive
// board's section.
TEST_F(SlotFiles, ShortFilesKeepWhatTheyLack) {
  dirty_machine(3);
  save_at_boundary(1, 0x1234);
  const Bytes old = as_version_4(read_path(slot_name(1)));
  const state_file f = parse(old);
  const std::vector<file_section> sections = sections_in(old);
  const size_t jtag = jtag_first(f);
  struct Case {
    const char* what;
    Bytes file;
    bool jtag_loaded, extension_loaded;
  } cases[] = {
      {"whole file", old, true, true},
      {"ends before the sound board's tail", first_bytes(old, section_start(sections, "sound_state_tail")), true,
       true},
      {"ends before the drive board's section", first_bytes(old, section_start(sections, "drive_state")), true, true},
      {"ends after the JTAG blocks", concat({f.header, coded(f.blocks, 0, jtag + 7)}), true, false},
      {"ends after the boundary pc", concat({f.header, coded(f.blocks, 0, jtag)}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_path(slot_name(2), c.file);
    dirty_machine(8);
    EXPECT_EQ(load_at_boundary(2, 0x5678), 0x1234u);
    EXPECT_EQ(last_status(), "loaded state 2");
    EXPECT_EQ(kt_test::peek8(0x8001), uint8_t(3 + 7));
    EXPECT_EQ(kt_jtag_modeword[1], c.jtag_loaded ? 0x103u : 0x108u);
    EXPECT_EQ(kt_cyc, c.extension_loaded ? 3u : 8u);
    EXPECT_EQ(kt_loop_n, c.extension_loaded ? 9u : 24u);
  }
}

// The drive board's section comes last: its tag, the front's decode, and
// the runner's context, RAM and latches. A version-4 file that ends before
// it loads and leaves the board as it stands.
TEST_F(SlotFiles, TheDriveBoardsSectionEndsTheFileAndAFileWithoutItKeepsTheBoard) {
  kt_test::fit_native_drive(kt_test::drive_rom().image());
  kt_test::capture_log_begin();  // the board's program has no routine yet: it stops
  for (int i = 0; i < 3; i++) drive_board_field_tick(128);
  save_at_boundary(1, 0x1234);
  const state_file f = parse(as_version_4(read_path(slot_name(1))));
  const size_t n = f.blocks.size();
  ASSERT_GT(n, 5u);
  EXPECT_EQ(f.blocks[n - 5], (Bytes{'D', 'R', 'V', '1'}));
  const std::vector<uint32_t> sizes = {uint32_t(f.blocks[n - 4].size()), uint32_t(f.blocks[n - 3].size()),
                                       uint32_t(f.blocks[n - 2].size()), uint32_t(f.blocks[n - 1].size())};
  EXPECT_EQ(sizes, (std::vector<uint32_t>{240, 48, 8192, 248}));

  for (int i = 0; i < 2; i++) drive_board_field_tick(128);
  write_path(slot_name(2), concat({f.header, coded(f.blocks, 0, n - 5)}));
  EXPECT_EQ(load_at_boundary(2, 0x5678), 0x1234u);
  EXPECT_EQ(last_status(), "loaded state 2");
  EXPECT_EQ(drive_board_view()->field_count, 5u);
  EXPECT_EQ(load_at_boundary(1, 0x5678), 0x1234u);
  EXPECT_EQ(drive_board_view()->field_count, 3u);
  kt_test::capture_log_end();
}

// A file of this build holds every section of the table. Cut where any
// section begins, or a byte before, it is refused with the first section it
// lacks, on the status line and in the log, and the machine and the drive
// board stay as they were; the whole file loads. Without a sound board its
// sections hold nothing, and a cut where they would stand lacks the next.
TEST_F(SlotFiles, AFileOfThisBuildCutShortIsRefusedWithTheFirstSectionItLacks) {
  kt_test::fit_native_drive(kt_test::drive_rom().image());
  for (bool sound_fitted : {false, true}) {
    SCOPED_TRACE(sound_fitted ? "with the sound board" : "without the sound board");
    if (sound_fitted) {
      ASSERT_TRUE(kt_test::sound_board_up(kt_test::sound_threads::inline_board));
      kt_test::sound_fields(2);
    }
    kt_test::capture_log_begin();  // the drive board's program has no routine yet: it stops
    for (int i = 0; i < 3; i++) drive_board_field_tick(128);
    const uint32_t fields_at_save = drive_board_view()->field_count;
    dirty_machine(3);
    const machine at_save = snapshot();
    save_at_boundary(1, 0x1234);
    const Bytes whole = read_path(slot_name(1));
    const std::vector<file_section> sections = sections_in(whole);
    const kt_state_sections& table = k_state_sections_program;
    ASSERT_EQ(sections.size(), size_t(table.body.count + table.extension.count + table.tail.count));
    ASSERT_EQ(sections.back().end, whole.size());
    const size_t tail = section_start(sections, "sound_state_tail");
    EXPECT_EQ(tail < section_start(sections, "drive_state"), sound_fitted);

    // A cut file lacks first the section that holds its first missing
    // byte. Cut where each section that holds bytes begins, and a byte
    // before.
    auto holding = [&](size_t byte) {
      for (const file_section& r : sections) {
        if (r.start <= byte && byte < r.end) return r.tag;
      }
      return std::string("none");
    };
    struct Case {
      std::string what;
      size_t size;
    };
    std::vector<Case> cases;
    for (const file_section& r : sections) {
      if (r.start == r.end) continue;  // a board that is not fitted: no bytes
      cases.push_back({"ends before " + r.tag, r.start});
      if (r.start > 16) cases.push_back({"a byte short of " + r.tag, r.start - 1});
    }
    cases.push_back({"a byte short of its end", whole.size() - 1});

    for (int i = 0; i < 2; i++) drive_board_field_tick(128);
    dirty_machine(8);
    const machine before = snapshot();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      write_path(slot_name(2), first_bytes(whole, c.size));
      EXPECT_EQ(load_at_boundary(2, 0x5678), 0x5678u);
      EXPECT_EQ(last_status(), cut_short_in(2, holding(c.size)));
      expect_same(snapshot(), before);
      EXPECT_EQ(drive_board_view()->field_count, fields_at_save + 2);
      EXPECT_EQ(kt_state_skip_turn, 0);
    }
    const std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find("[state] the file ends before its drive_state section is complete\n"), std::string::npos);
    EXPECT_NE(log.find("[state] " + cut_short_in(2, "ppc") + " (field 0)\n"), std::string::npos);

    EXPECT_EQ(load_at_boundary(1, 0x5678), 0x1234u);
    EXPECT_EQ(last_status(), "loaded state 1");
    expect_same(snapshot(), at_save);
    EXPECT_EQ(drive_board_view()->field_count, fields_at_save);
    if (sound_fitted) kt_test::sound_board_down();
  }
}

// A comm board played by the test: fitted, answering nothing.
const comm_board_stand_in k_quiet_board = {
    [](uint32_t, int) { return 0u; },
    [](uint32_t, uint32_t, int) {},
    nullptr,
};

TEST_F(SlotFiles, RefusedRequestsSayWhyAndLeaveNothingWaiting) {
  struct Case {
    const char* what;
    bool boundary_seen;
    bool save;
    const char* status;
    int netplay_role = 0;
    bool comm_board = false;
  } cases[] = {
      {"save before any boundary", false, true, "save states: this game has no safe point"},
      {"load before any boundary", false, false, "save states: this game has no safe point"},
      {"load of a missing slot", true, false, "slot 3 is empty"},
      {"save during netplay", true, true, "save states are off during netplay", 2},
      {"save with a comm board", true, true, "save states are off while a comm board is fitted", 0, true},
      {"load with a comm board", true, false, "save states are off while a comm board is fitted", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_state_boundary_seen = c.boundary_seen ? 1 : 0;
    netplay_set_role_for_tests(c.netplay_role);
    comm_board_set_stand_in(c.comm_board ? &k_quiet_board : nullptr);
    kt_test::capture_log_begin();
    if (c.save) {
      kt_state_request_save(3);
    } else {
      kt_state_request_load(3);
    }
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(last_status(), c.status);
    EXPECT_EQ(log, std::string("[state] ") + c.status + " (field 0)\n");
    EXPECT_FALSE(kt_state_pending());
  }
  netplay_set_role_for_tests(0);
  comm_board_set_stand_in(nullptr);
  EXPECT_FALSE(kt_state_exists(3));
}

// The game's loops are routine steps that never end, so the run loop may
// never reach a boundary: a native point of the outermost run offers saves
// as well; one in a nested run does not.
TEST_F(SlotFiles, ANativePointOfTheOutermostRunOffersSaves) {
  kt_run_depth_set(2);
  EXPECT_EQ(kt_state_native_point(0x13B64), 0u);
  kt_state_request_save(1);
  EXPECT_EQ(last_status(), "save states: this game has no safe point");
  kt_run_depth_set(1);
  EXPECT_EQ(kt_state_native_point(0x13B64), 0u);
  kt_state_request_save(1);
  EXPECT_TRUE(kt_state_pending());
  EXPECT_EQ(kt_state_native_point(0x13B64), 0u);
  EXPECT_EQ(last_status(), "saved state 1");
  kt_run_depth_set(0);
}

TEST_F(SlotFiles, FailedSaveKeepsTheOldFile) {
  save_at_boundary(1, 0x1234);
  const Bytes old = read_path(slot_name(1));
  // Bytes that do not code small make the new file far larger than the old.
  srand(7);
  for (uint32_t i = 0; i < 0x10000; i++) kt_test::plant8(0x10000 + i, uint8_t(rand() | 1));
  {
    kt_test::file_size_limit limit(old.size() + 4096);
    kt_state_pending();
    kt_state_request_save(1);
    EXPECT_EQ(kt_state_boundary(0x1234), 0x1234u);
  }
  EXPECT_EQ(last_status(), "could not save state 1");
  EXPECT_TRUE(read_path(slot_name(1)) == old);
  // Nothing is left beside it.
  int entries = 0;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);
}

// ---- the table of sections ----

// Sections that note each pass over them and keep one word each.
std::vector<std::string> g_walked;
uint32_t g_words[3];

void note_word(const char* tag, kt_state_stream* s, uint32_t* word) {
  const char* pass = s->mode == kt_state_save ? "save " : s->mode == kt_state_check ? "check " : "load ";
  g_walked.push_back(pass + std::string(tag));
  kt_state_io(s, word, 4);
}
void section_a(kt_state_stream* s) { note_word("a", s, &g_words[0]); }
void section_b(kt_state_stream* s) { note_word("b", s, &g_words[1]); }
void section_c(kt_state_stream* s) { note_word("c", s, &g_words[2]); }
void section_fails(kt_state_stream* s) {
  g_walked.push_back("fails");
  kt_state_fail(s);
}
void a_loaded() { g_walked.push_back("a loaded"); }
void quiesce() { g_walked.push_back("quiesce"); }
void load_begins() { g_walked.push_back("load begins"); }

constexpr kt_state_section k_noted_body[] = {
    {"a", k_section_always, section_a, nullptr, a_loaded},
    {"boundary pc", k_section_always, kt_state_boundary_pc, nullptr, nullptr},
};
constexpr kt_state_section k_noted_extension[] = {
    {"EXT1", k_section_may_end, kt_state_extension_tag, nullptr, nullptr},
    {"b", k_section_always, section_b, nullptr, nullptr},
};
constexpr kt_state_section k_noted_tail[] = {
    {"c", k_section_after_ok, section_c, nullptr, nullptr},
};
constexpr kt_state_sections k_noted = {
    {k_noted_body, 2}, {k_noted_extension, 2}, {k_noted_tail, 1}, quiesce, load_begins};

constexpr kt_state_section k_failing_body[] = {
    {"a", k_section_always, section_a, nullptr, nullptr},
    {"fails", k_section_always, section_fails, nullptr, nullptr},
    {"b", k_section_always, section_b, nullptr, nullptr},
};
constexpr kt_state_sections k_failing = {
    {k_failing_body, 3}, {nullptr, 0}, {k_noted_tail, 1}, quiesce, load_begins};

// A table in use for one test; the one it replaced back after.
struct sections_in_use {
  explicit sections_in_use(const kt_state_sections* table) : replaced(kt_state_sections_install(table)) {}
  ~sections_in_use() { kt_state_sections_install(replaced); }
  const kt_state_sections* replaced;
};

TEST_F(SlotFiles, ASaveWritesTheTablesSectionsInItsOrderAndALoadReadsThemBack) {
  sections_in_use table(&k_noted);
  EXPECT_EQ(table.replaced, &k_state_sections_program);  // installed before main
  g_walked.clear();
  g_words[0] = 11, g_words[1] = 22, g_words[2] = 33;
  save_at_boundary(1, 0x1234);
  EXPECT_EQ(g_walked, (std::vector<std::string>{"quiesce", "save a", "save b", "save c"}));
  EXPECT_TRUE(read_path(slot_name(1)) ==
              concat({{'K', 'T', '3', 'S'}, u32s({5, 0xFFFFFFFF, 1}), saved(u32s({11})), saved(u32s({0x1234})),
                      saved({'E', 'X', 'T', '1'}), saved(u32s({22})), saved(u32s({33}))}));

  g_walked.clear();
  g_words[0] = g_words[1] = g_words[2] = 0;
  EXPECT_EQ(load_at_boundary(1, 0x5678), 0x1234u);
  EXPECT_EQ(last_status(), "loaded state 1");
  EXPECT_EQ(g_walked, (std::vector<std::string>{"quiesce", "check a", "check b", "check c", "quiesce",
                                                "load begins", "load a", "load b", "load c", "a loaded"}));
  EXPECT_EQ(g_words[0], 11u);
  EXPECT_EQ(g_words[1], 22u);
  EXPECT_EQ(g_words[2], 33u);
}

// The section after the failed one still runs (its blocks are skipped by
// the failed stream); the tail's, which needs every block whole, does not.
TEST_F(SlotFiles, AFailingSectionFailsTheSaveAndKeepsTheOldFile) {
  save_at_boundary(1, 0x1234);
  const Bytes old = read_path(slot_name(1));
  sections_in_use table(&k_failing);
  g_walked.clear();
  kt_state_pending();
  kt_state_request_save(1);
  EXPECT_EQ(kt_state_boundary(0x1234), 0x1234u);
  EXPECT_EQ(last_status(), "could not save state 1");
  EXPECT_EQ(g_walked, (std::vector<std::string>{"quiesce", "save a", "fails", "save b"}));
  EXPECT_TRUE(read_path(slot_name(1)) == old);
}

// Without the program's table the runtime's own stands: a file of what the
// runtime alone owns, which loads back whole.
TEST_F(SlotFiles, TheRuntimesOwnTableRoundTripsWhatTheRuntimeOwns) {
  sections_in_use table(nullptr);
  dirty_machine(3);
  const machine before = snapshot();
  save_at_boundary(1, 0x1234);
  sections_in_use program(&k_state_sections_program);
  save_at_boundary(2, 0x1234);
  EXPECT_LT(read_path(slot_name(1)).size(), read_path(slot_name(2)).size());
  kt_state_sections_install(nullptr);
  dirty_machine(8);
  EXPECT_EQ(load_at_boundary(1, 0x5678), 0x1234u);
  EXPECT_EQ(last_status(), "loaded state 1");
  expect_same(snapshot(), before);
}

TEST_F(SlotFiles, StateSavedAtTheSafePointIsRefusedAsMidRoutine) {
  kt_state_pending();
  kt_state_request_save(4);
  kt_safepoint();
  EXPECT_EQ(last_status(), "saved state 4");
  EXPECT_EQ(le32_of(read_path(slot_name(4)), 12), 0u);
  dirty_machine(8);
  machine before = snapshot();
  EXPECT_EQ(load_at_boundary(4, 0x5678), 0x5678u);
  EXPECT_EQ(last_status(),
            "state 4 was taken mid-routine by a lifted build: this build can only resume states "
            "taken at the top of the frame loop or the test menu");
  expect_same(snapshot(), before);
}

TEST_F(SlotFiles, NativePointsTakeRequestsOnlyInTheOutermostRun) {
  constexpr uint32_t k_loop = 0x13B64, k_other_loop = 0x4F388;
  kt_state_pending();
  kt_state_request_save(1);
  kt_run_depth_set(2);
  EXPECT_EQ(kt_state_native_point(k_loop), 0u);
  EXPECT_TRUE(kt_state_pending());  // still waiting
  kt_run_depth_set(1);
  dirty_machine(3);
  EXPECT_EQ(kt_state_native_point(k_loop), 0u);
  EXPECT_EQ(last_status(), "saved state 1");
  EXPECT_EQ(le32_of(read_path(slot_name(1)), 12), 3u);

  // Where a load taken at each kind of point continues.
  struct Case {
    const char* what;
    bool native;
    uint32_t pc, continues_at;
    int32_t skip_turn;
  } cases[] = {
      {"the same native point goes on", true, k_loop, 0, 0},
      {"another native point leaves for the saved one", true, k_other_loop, k_loop, 1},
      {"a boundary continues at the saved point", false, 0x5678, k_loop, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dirty_machine(8);
    kt_state_request_load(1);
    EXPECT_EQ(c.native ? kt_state_native_point(c.pc) : kt_state_boundary(c.pc), c.continues_at);
    EXPECT_EQ(last_status(), "loaded state 1");
    EXPECT_EQ(kt_state_skip_turn, c.skip_turn);
    EXPECT_EQ(kt_test::peek8(0x8001), uint8_t(3 + 7));
    kt_state_skip_turn = 0;
  }
  kt_run_depth_set(0);
}

TEST_F(SlotFiles, MemorySnapshotsHoldTheBody) {
  dirty_machine(3);
  uint32_t size = 0;
  uint8_t* bytes = kt_state_mem_save(&size);
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(size, 0u);
  dirty_machine(8);
  machine before = snapshot();
  EXPECT_FALSE(kt_state_mem_load(bytes, size - 1));  // the last JTAG block cut short
  expect_same(snapshot(), before);
  EXPECT_TRUE(kt_state_mem_load(bytes, size));
  EXPECT_EQ(kt_test::peek8(0x8001), uint8_t(3 + 7));
  EXPECT_EQ(kt_jtag_modeword[1], 0x103u);
  EXPECT_EQ(kt_cyc, 8u);  // the extension is not part of a snapshot
  std::free(bytes);
}

// ---- through the run loop -----------------------------------------------------------------

// Routine a counts its passes in guest RAM and goes on to b; b goes back to
// a until the third pass, then ends the run. Each step is noted.
constexpr uint32_t k_fn_a = 0x710000, k_fn_b = 0x710100, k_fn_outer = 0x710200, k_fn_inner = 0x710300;
constexpr uint32_t k_passes = 0x100;
std::string g_trace;
int g_request_at_pass;  // a asks for slot 1 to be saved (positive) or loaded (negative) at that pass

void note(const char* what) { g_trace += std::string(what) + std::to_string(kt_test::peek32(k_passes)) + " "; }

void routine_a() {
  kt_test::plant32(k_passes, kt_test::peek32(k_passes) + 1);
  note("a");
  int pass = int(kt_test::peek32(k_passes));
  if (pass == g_request_at_pass) kt_state_request_save(1);
  if (pass == -g_request_at_pass) kt_state_request_load(1);
  kt_cret = k_fn_b;
}

void routine_b() {
  note("b");
  kt_cret = kt_test::peek32(k_passes) < 3 ? k_fn_a : k_end_of_interrupt;
}

// The outer routine calls the inner one by guest address; the inner one
// asks for a load, and the outer one goes on to b.
void routine_outer() {
  kt_call(k_fn_inner);
  note("outer");
  kt_cret = k_fn_b;
}

void routine_inner() {
  note("inner");
  kt_state_request_load(1);
}

void add_run_routines() {
  kt_test::add_routine(k_fn_a, routine_a);
  kt_test::add_routine(k_fn_b, routine_b);
  kt_test::add_routine(k_fn_outer, routine_outer);
  kt_test::add_routine(k_fn_inner, routine_inner);
  kt_state_resume_point(k_fn_a);
  g_trace.clear();
}

TEST_F(SlotFiles, RunLoopTakesRequestsAtItsBoundaries) {
  add_run_routines();
  // The first boundary comes after the first step: only then may a request
  // be made.
  g_request_at_pass = 2;
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(k_fn_a));
  EXPECT_EQ(g_trace, "a1 b1 a2 b2 a3 b3 ");
  EXPECT_EQ(last_status(), "saved state 1");
  state_file f = parse(read_path(slot_name(1)));
  EXPECT_EQ(f.blocks[jtag_first(f) - 1], u32s({k_fn_b}));  // taken on the way to b

  // Loaded at the fourth pass, the run goes on at b with the second pass's
  // count.
  g_trace.clear();
  g_request_at_pass = -4;
  EXPECT_TRUE(func_table_call(k_fn_a));
  EXPECT_EQ(g_trace, "a4 b2 a3 b3 ");
  EXPECT_EQ(last_status(), "loaded state 1");
}

TEST_F(SlotFiles, LoadAskedInANestedRunIsTakenByTheOutermostRun) {
  add_run_routines();
  kt_test::plant32(k_passes, 2);
  save_at_boundary(1, k_fn_a);
  kt_test::plant32(k_passes, 7);
  g_request_at_pass = 0;
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(k_fn_outer));
  // The inner run and the rest of the outer routine finish first; the load
  // then continues at the saved a.
  EXPECT_EQ(g_trace, "inner7 outer7 a3 b3 ");
  EXPECT_EQ(last_status(), "loaded state 1");
  EXPECT_EQ(kt_run_depth_get(), 0);
}

}  // namespace
