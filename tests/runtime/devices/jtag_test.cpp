#include "runtime/devices/jtag.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using Bits = std::vector<int>;

constexpr int k_devices = 10;

// The chain's shape, device 0 nearest the data-in pin.
constexpr int k_chip[k_devices] = {4, 0, 1, 2, -1, 3, 3, -1, -1, -1};
constexpr int k_ir_len[k_devices] = {5, 5, 5, 5, 4, 5, 5, 4, 4, 4};
constexpr int k_cells[k_devices] = {293, 63, 90, 310, 88, 219, 219, 88, 88, 88};
constexpr int k_first_cell[k_devices] = {1253, 1190, 1100, 790, 702, 483, 264, 176, 88, 0};

// Identification codes at board step 21, by chip index.
constexpr uint32_t k_step21_codes[5] = {0x316C3057, 0x216C4057, 0x316C5057, 0x216C6057,
                                        0x316C7057};

// Port byte: reset released, then clock, data in and TMS.
constexpr uint8_t k_run = 0x80;
constexpr uint8_t k_clock = 0x40;
constexpr uint8_t k_tdi = 0x20;
constexpr uint8_t k_tms = 0x04;

// Drives the port bit by bit; reads data out while the clock is low, after
// the falling edge has set it.
class Port {
 public:
  // through_bus: as the game does it, through the system control registers,
  // writing every byte twice (a repeated level must change nothing).
  explicit Port(bool through_bus) : bus_(through_bus) {}

  void write(uint8_t byte) {
    if (bus_) {
      bus_write8(k_sysctl_jtag_port, byte);
      bus_write8(k_sysctl_jtag_port, byte);
    } else {
      kt_jtag_write(byte);
    }
  }

  int tdo() { return bus_ ? int(bus_read8(k_sysctl_jtag_tdo) >> 5 & 1) : kt_jtag_tdo(); }

  int clock(int tms, int tdi = 0) {
    uint8_t pins = uint8_t(k_run | (tdi ? k_tdi : 0) | (tms ? k_tms : 0));
    write(pins);
    int out = tdo();
    write(uint8_t(pins | k_clock));
    return out;
  }

  // The active-low reset, then one clock into Run-Test/Idle.
  void reset() {
    write(0x00);
    clock(0);
  }

  // From Run-Test/Idle: a whole data (or instruction) scan back to
  // Run-Test/Idle; returns the bits shifted out.
  Bits scan(bool instruction, const Bits& in) {
    clock(1);
    if (instruction) clock(1);
    clock(0);
    clock(0);  // capture
    Bits out;
    for (size_t i = 0; i < in.size(); i++) out.push_back(clock(i + 1 == in.size(), in[i]));
    clock(1);
    clock(0);  // update
    return out;
  }

 private:
  bool bus_;
};

Bits field(uint64_t value, int length) {
  Bits bits;
  for (int i = 0; i < length; i++) bits.push_back(int(value >> i & 1));
  return bits;
}

// A scan's bit stream: device 9's part first (it leaves first and, shifted
// in, travels furthest), device 0's last.
Bits chain(const std::array<Bits, k_devices>& parts) {
  Bits bits;
  for (int d = k_devices - 1; d >= 0; d--) bits.insert(bits.end(), parts[d].begin(), parts[d].end());
  return bits;
}

// Cuts a scan's output back into the devices' parts of the given lengths.
std::array<Bits, k_devices> split(const Bits& bits, const std::array<int, k_devices>& lengths) {
  std::array<Bits, k_devices> parts;
  size_t at = 0;
  for (int d = k_devices - 1; d >= 0; d--) {
    parts[d].assign(bits.begin() + long(at), bits.begin() + long(at + size_t(lengths[d])));
    at += size_t(lengths[d]);
  }
  return parts;
}

uint64_t value_of(const Bits& bits) {
  uint64_t v = 0;
  for (size_t i = 0; i < bits.size(); i++) v |= uint64_t(bits[i]) << i;
  return v;
}

// Instruction for every device: the given ones, all ones (bypass) for the rest.
Bits instructions(std::array<int, k_devices> chosen) {
  std::array<Bits, k_devices> parts;
  for (int d = 0; d < k_devices; d++) {
    int bits = k_ir_len[d];
    parts[d] = field(chosen[d] >= 0 ? uint64_t(chosen[d]) : (1u << bits) - 1, bits);
  }
  return chain(parts);
}

constexpr std::array<int, k_devices> k_all_bypass = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The expected stream of identification codes and bypass bits.
Bits id_stream(const uint32_t codes[5]) {
  std::array<Bits, k_devices> parts;
  for (int d = 0; d < k_devices; d++) parts[d] = k_chip[d] < 0 ? Bits{0} : field(codes[k_chip[d]], 32);
  return chain(parts);
}

using Jtag = kt_test::GuestTest;

TEST_F(Jtag, IdentificationCodesLeaveInChainOrderForEachBoardStep) {
  struct Case {
    int step;
    uint32_t codes[5];  // by chip index
  };
  const Case cases[] = {
      {20, {0x216C3057, 0x116C4057, 0x216C5057, 0x116C6057, 0x116C7057}},
      {21, {0x316C3057, 0x216C4057, 0x316C5057, 0x216C6057, 0x316C7057}},
      {31, {0x316C3057, 0x216C4057, 0x316C5057, 0x216C6057, 0x316C7057}},
      {32, {0x416C3057, 0x316C4057, 0x416C5057, 0x316C6057, 0x416C7057}},
      {33, {0x416C3057, 0x316C4057, 0x516C5057, 0x316C6057, 0x516C7057}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    kt_jtag_init(c.step);
    Port port(false);
    port.clock(0);  // Test-Logic-Reset to Run-Test/Idle
    Bits expected = id_stream(c.codes);
    ASSERT_EQ(expected.size(), 196u);
    EXPECT_EQ(port.scan(false, Bits(expected.size(), 0)), expected);
  }
}

TEST_F(Jtag, GameDrivenPortResetsToIdentificationThroughSystemControl) {
  Port port(true);
  port.reset();
  // Put every device in bypass, then reset by the port's reset pin.
  Bits ir_out = port.scan(true, instructions(k_all_bypass));
  std::array<Bits, k_devices> captured;
  for (int d = 0; d < k_devices; d++) captured[d] = k_chip[d] < 0 ? field(0x9, 4) : field(0x1, 5);
  EXPECT_EQ(ir_out, chain(captured));  // Capture-IR's fixed values
  EXPECT_EQ(port.scan(false, Bits(10, 0)), Bits(10, 0));
  port.reset();
  EXPECT_EQ(port.scan(false, Bits(196, 0)), id_stream(k_step21_codes));
}

TEST_F(Jtag, BypassRegistersDelayTheStreamByOneBitEach) {
  Port port(false);
  port.reset();
  port.scan(true, instructions(k_all_bypass));
  Bits pattern = {1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0};
  Bits in = pattern;
  in.insert(in.end(), 10, 0);
  Bits expected(10, 0);  // the captured bypass bits come first
  expected.insert(expected.end(), pattern.begin(), pattern.end());
  EXPECT_EQ(port.scan(false, in), expected);
}

TEST_F(Jtag, ModeWordsAreUpdatedPublishedAndReadBack) {
  struct Case {
    int device;
    uint32_t word;
  };
  const Case cases[] = {{0, 0x89ABCDEF}, {1, 0x00000001}, {2, 0x80000000},
                        {3, 0x5A5A0FF0}, {5, 0x12345678}, {6, 0xCAFEF00D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    kt_jtag_init(21);
    Port port(false);
    port.clock(0);
    std::array<int, k_devices> ir = k_all_bypass;
    ir[c.device] = 8;
    port.scan(true, instructions(ir));
    std::array<int, k_devices> lengths;
    std::array<Bits, k_devices> parts;
    for (int d = 0; d < k_devices; d++) {
      lengths[d] = d == c.device ? 32 : 1;
      parts[d] = d == c.device ? field(c.word, 32) : Bits{0};
    }
    port.scan(false, chain(parts));
    for (int chip = 0; chip < 5; chip++) {
      EXPECT_EQ(kt_jtag_modeword[chip], chip == k_chip[c.device] ? c.word : 0u) << chip;
    }
    Bits out = port.scan(false, Bits(41, 0));
    EXPECT_EQ(value_of(split(out, lengths)[c.device]), c.word);
    // The read-back scan shifted zeros in and updated them.
    EXPECT_EQ(kt_jtag_modeword[k_chip[c.device]], 0u);
  }
}

// Boundary parts of devices 9 and 3 with the given cells set, bypass bits
// for the rest.
Bits boundary_scan_in(const std::vector<int>& dev9_cells, const std::vector<int>& dev3_cells) {
  std::array<Bits, k_devices> parts;
  for (int d = 0; d < k_devices; d++) parts[d] = Bits{0};
  parts[9] = Bits(size_t(k_cells[9]), 0);
  parts[3] = Bits(size_t(k_cells[3]), 0);
  for (int cell : dev9_cells) parts[9][size_t(cell - k_first_cell[9])] = 1;
  for (int cell : dev3_cells) parts[3][size_t(cell - k_first_cell[3])] = 1;
  return chain(parts);
}

std::array<int, k_devices> boundary_lengths() {
  std::array<int, k_devices> lengths;
  for (int d = 0; d < k_devices; d++) lengths[d] = d == 9 || d == 3 ? k_cells[d] : 1;
  return lengths;
}

TEST_F(Jtag, ExternalTestIsReadBackThroughTheNetTable) {
  // Device 3 drives cells 790 and 868-872; device 9 samples. Cells 20 and
  // 21-25 of device 9 are wired to 790 and 872 down to 868; cells 0 and 5
  // are unwired and read their own latches; cell 9 is wired to device 0,
  // which is in bypass.
  const std::vector<int> driven = {790, 868, 870, 871};
  const std::vector<int> own = {0, 5, 9, 20};
  struct Case {
    int step;
    int device3_instruction;
    Bits cells_20_to_25;
  };
  const Case cases[] = {
      {21, 0, {1, 0, 1, 1, 0, 1}},  // 872 871 870 869 868 behind 790
      {21, 1, {0, 0, 0, 0, 0, 0}},  // the driver samples: its outputs read 0
      {33, 0, {1, 0, 0, 0, 0, 0}},  // unwired: cell 20's own latch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " ir " << c.device3_instruction);
    kt_jtag_init(c.step);
    Port port(false);
    port.clock(0);
    std::array<int, k_devices> ir = k_all_bypass;
    ir[3] = c.device3_instruction;
    ir[9] = 4;
    port.scan(true, instructions(ir));
    Bits in = boundary_scan_in(own, driven);
    port.scan(false, in);  // into the update latches
    std::array<Bits, k_devices> out = split(port.scan(false, in), boundary_lengths());
    const Bits& dev9 = out[9];
    EXPECT_EQ(Bits(dev9.begin() + 20, dev9.begin() + 26), c.cells_20_to_25);
    EXPECT_EQ(dev9[0], 1);
    EXPECT_EQ(dev9[5], 1);
    EXPECT_EQ(dev9[9], c.step <= 31 ? 0 : 1);
    EXPECT_EQ(dev9[1], 0);
  }
}

// ---- save state ---------------------------------------------------------------------------

// The blocks of a state file, decoded.
std::vector<std::vector<uint8_t>> read_blocks(FILE* f) {
  std::vector<std::vector<uint8_t>> blocks;
  std::rewind(f);
  auto u32 = [f](uint32_t* v) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  };
  uint32_t size;
  while (u32(&size)) {
    std::vector<uint8_t> block;
    while (block.size() < size) {
      uint32_t zeros, literal;
      if (!u32(&zeros) || !u32(&literal)) return blocks;
      block.insert(block.end(), zeros, 0);
      size_t at = block.size();
      block.resize(at + literal);
      if (literal && std::fread(block.data() + at, 1, literal, f) != literal) return blocks;
    }
    blocks.push_back(block);
  }
  return blocks;
}

FILE* write_blocks(std::vector<std::vector<uint8_t>> blocks) {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  for (std::vector<uint8_t>& b : blocks) kt_state_io(&s, b.data(), uint32_t(b.size()));
  std::rewind(f);
  return f;
}

FILE* save_now() {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  jtag_state(&s);
  EXPECT_TRUE(kt_state_ok(&s));
  std::rewind(f);
  return f;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST_F(Jtag, StateBlocksHaveTheirFixedSizesAndRecordLayout) {
  FILE* f = save_now();
  std::vector<std::vector<uint8_t>> blocks = read_blocks(f);
  std::fclose(f);
  std::vector<size_t> sizes;
  for (const auto& b : blocks) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{480, 4, 4, 4, 20, 1546, 1546}));
  ASSERT_EQ(blocks.size(), 7u);
  const std::vector<uint8_t>& rec = blocks[0];
  for (int d = 0; d < k_devices; d++) {
    SCOPED_TRACE(d);
    size_t at = size_t(d) * 48;
    uint32_t code = k_chip[d] < 0 ? 0 : k_step21_codes[k_chip[d]];
    EXPECT_EQ(int32_t(le32(rec, at)), k_chip[d]);
    EXPECT_EQ(le32(rec, at + 4), code);
    EXPECT_EQ(le32(rec, at + 8), k_chip[d] < 0 ? 15u : 3u);    // reset instruction
    EXPECT_EQ(le32(rec, at + 12), 0u);                          // padding
    EXPECT_EQ(le32(rec, at + 16), k_chip[d] < 0 ? 0u : code);  // shift register, low half
    EXPECT_EQ(le32(rec, at + 20), 0u);                          // and high half
    EXPECT_EQ(le32(rec, at + 24), k_chip[d] < 0 ? 1u : 32u);
    EXPECT_EQ(le32(rec, at + 28), 0u);
    EXPECT_EQ(le32(rec, at + 32), uint32_t(k_first_cell[d]));
    EXPECT_EQ(le32(rec, at + 36), uint32_t(k_cells[d]));
    EXPECT_EQ(le32(rec, at + 40), 0u);
    EXPECT_EQ(le32(rec, at + 44), 0u);  // padding
  }
}

// Shifts the rest of a data scan that is under way and updates it; returns
// what it puts out.
Bits finish_scan(Port& port, int remaining) {
  Bits out;
  for (int i = 0; i < remaining; i++) out.push_back(port.clock(i + 1 == remaining, i & 1));
  port.clock(1);
  port.clock(0);
  return out;
}

TEST_F(Jtag, SavedStateRoundTripsMidScan) {
  Port port(false);
  port.reset();
  std::array<int, k_devices> ir = k_all_bypass;
  ir[5] = 8;
  ir[9] = 4;
  port.scan(true, instructions(ir));
  std::array<Bits, k_devices> parts;
  for (int d = 0; d < k_devices; d++) parts[d] = Bits{0};
  parts[5] = field(0x0BADCAFE, 32);
  // Cells 3, 14 and 17 of device 9 are unwired and read back their own
  // latches; cell 17 is still in the shift cells when the state is saved.
  parts[9] = Bits(88, 0);
  parts[9][3] = parts[9][14] = parts[9][17] = 1;
  port.scan(false, chain(parts));
  // Into Shift-DR and 15 bits along: data-out shows cell 14 (1), the next
  // falling edge shows cell 15 (0).
  port.clock(1);
  port.clock(0);
  port.clock(0);
  for (int i = 0; i < 15; i++) port.clock(0, 1);
  ASSERT_EQ(kt_jtag_tdo(), 1);
  FILE* f = save_now();
  Bits expected = finish_scan(port, 70);
  uint32_t expected_word = kt_jtag_modeword[3];

  kt_jtag_init(21);  // TAP state and clock level now differ from the saved ones
  kt_state_stream s{f, kt_state_load, 1};
  jtag_state(&s);
  EXPECT_TRUE(kt_state_ok(&s));
  EXPECT_TRUE(kt_state_at_end(&s));
  std::fclose(f);
  EXPECT_EQ(kt_jtag_tdo(), 1);
  EXPECT_EQ(kt_jtag_modeword[3], 0x0BADCAFEu);
  EXPECT_EQ(finish_scan(port, 70), expected);
  EXPECT_EQ(kt_jtag_modeword[3], expected_word);
}

TEST_F(Jtag, LoadThatDoesNotFitTheChainIsRefusedAndChangesNothing) {
  FILE* good = save_now();
  std::vector<std::vector<uint8_t>> blocks = read_blocks(good);
  std::fclose(good);
  ASSERT_EQ(blocks.size(), 7u);
  struct Case {
    const char* what;
    size_t block, at;
    uint8_t value;
  };
  const Case cases[] = {
      {"first cell of device 9", 0, 9 * 48 + 32, 0xF0},
      {"shift length of device 0", 0, 24, 0},
      {"shift length past 64", 0, 24, 65},
      {"TAP state", 1, 0, 16},
      {"update latch", 6, 100, 2},
  };
  // A check pass must refuse whatever a load refuses.
  for (kt_state_mode mode : {kt_state_load, kt_state_check}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mode == kt_state_check ? " (check)" : " (load)"));
      std::vector<std::vector<uint8_t>> bad = blocks;
      bad[c.block][c.at] = c.value;
      FILE* f = write_blocks(bad);
      kt_jtag_modeword[2] = 0x77;
      kt_test::capture_log_begin();
      kt_state_stream s{f, mode, 1};
      jtag_state(&s);
      std::string log = kt_test::capture_log_end();
      std::fclose(f);
      EXPECT_FALSE(kt_state_ok(&s));
      EXPECT_NE(log.find("[kaltorrecomp] JTAG state refused: "), std::string::npos) << log;
      EXPECT_EQ(kt_jtag_modeword[2], 0x77u);
    }
  }
  kt_jtag_modeword[2] = 0;
  Port port(false);
  port.clock(0);
  EXPECT_EQ(port.scan(false, Bits(196, 0)), id_stream(k_step21_codes));
}

TEST_F(Jtag, AbsentStateLeavesTheTapInRunTestIdle) {
  Port port(false);
  port.reset();
  // Stop in the middle of an instruction scan.
  port.clock(1);
  port.clock(1);
  port.clock(0);
  port.clock(0);
  port.clock(0, 1);
  jtag_state_absent();
  EXPECT_EQ(port.scan(false, Bits(196, 0)), id_stream(k_step21_codes));
}

}  // namespace

// ---- test registers and the seventeen-chip form ------------------------------------

namespace {

// A chain shape for the helpers below: ir lengths device 0 (nearest the
// data-in pin) first.
struct Shape {
  std::vector<int> ir_len;
};

const Shape k_ten = {{5, 5, 5, 5, 4, 5, 5, 4, 4, 4}};
const Shape k_seventeen = {{5, 5, 5, 5, 4, 5, 5, 4, 4, 4, 5, 4, 5, 5, 4, 4, 4}};

// Loads one device's instruction (bypass elsewhere) and scans value through
// its register of the given width; returns what the register gave out.
uint64_t access(Port& port, const Shape& shape, int device, int instruction, uint64_t value,
                int width) {
  Bits ir;
  for (int d = int(shape.ir_len.size()) - 1; d >= 0; d--) {
    int bits = shape.ir_len[size_t(d)];
    Bits part = field(d == device ? uint64_t(instruction) : (1u << bits) - 1, bits);
    ir.insert(ir.end(), part.begin(), part.end());
  }
  port.scan(true, ir);
  // The register travels behind the bypass bits of the devices nearer the
  // data-out pin and ahead of the others'.
  size_t behind = shape.ir_len.size() - 1 - size_t(device);
  Bits in(behind, 0);
  Bits part = field(value, width);
  in.insert(in.end(), part.begin(), part.end());
  in.insert(in.end(), size_t(device), 0);
  Bits out = port.scan(false, in);
  return value_of(Bits(out.begin() + long(behind), out.begin() + long(behind) + width));
}

}  // namespace

class JtagTestRegisters : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    kt_jtag_set_configuration(1);
    kt_jtag_init(21);
    kt_test::GuestTest::TearDown();
  }
};

TEST_F(JtagTestRegisters, MemoriesKeepWhatTheirDataRegistersWrite) {
  // device, address and data instructions, flag, widths, two locations
  struct Case {
    const char* what;
    int device, address_ir, data_ir;
    uint32_t flag;
    int address_width, data_width;
    uint32_t a1, a2;
    uint64_t d1, d2;
  };
  const Case cases[] = {
      {"culling", 1, 0x12, 0x13, 1u << 19, 20, 32, 0x40000, 0x00001, 0xDEADBEEF, 0x01234567},
      {"depth", 3, 0x0A, 0x0B, 0x100000, 22, 32, 0x200001, 0x000001, 0xFFFFFC00, 0x00200001},
      {"video", 3, 0x0C, 0x0D, 0x200000, 23, 48, 0x400200, 0x000200, 0xABCD12345678, 7},
      {"texture 0", 5, 0x0A, 0x0B, 1u << 23, 24, 64, 0x400000, 0x000002, 0xFFFFFFFD00000000, 2},
      {"texture 1", 6, 0x0A, 0x0B, 1u << 23, 24, 64, 0x000002, 0x400000, 0x12, 0x34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_jtag_init(21);
    Port port(false);
    port.clock(0);
    access(port, k_ten, c.device, c.address_ir, c.a1 | c.flag, c.address_width);
    access(port, k_ten, c.device, c.data_ir, c.d1, c.data_width);
    access(port, k_ten, c.device, c.address_ir, c.a2 | c.flag, c.address_width);
    access(port, k_ten, c.device, c.data_ir, c.d2, c.data_width);
    // Reads leave the words as they are; a read's address has no flag.
    for (int pass = 0; pass < 2; pass++) {
      access(port, k_ten, c.device, c.address_ir, c.a1, c.address_width);
      EXPECT_EQ(access(port, k_ten, c.device, c.data_ir, 0, c.data_width), c.d1);
      access(port, k_ten, c.device, c.address_ir, c.a2, c.address_width);
      EXPECT_EQ(access(port, k_ten, c.device, c.data_ir, 0, c.data_width), c.d2);
    }
  }
}

TEST_F(JtagTestRegisters, CullingWordsAreTheBoardsCullingMemory) {
  kt_jtag_init(21);
  Port port(false);
  port.clock(0);
  access(port, k_ten, 1, 0x12, 0x80003, 20);  // flag and word 3
  access(port, k_ten, 1, 0x13, 0x11223344, 32);
  uint64_t size = 0;
  uint8_t* cull = bus_cull_lo(&size);
  ASSERT_NE(cull, nullptr);
  EXPECT_EQ(cull[12], 0x11);
  EXPECT_EQ(cull[15], 0x44);
  bus_write32(k_cull_lo_base + 16, 0xCAFEF00D);
  access(port, k_ten, 1, 0x12, 4, 20);
  EXPECT_EQ(access(port, k_ten, 1, 0x13, 0, 32), 0xCAFEF00Du);
}

TEST_F(JtagTestRegisters, DepthDataAccessesMoveTheAddressOn) {
  kt_jtag_init(21);
  Port port(false);
  port.clock(0);
  access(port, k_ten, 3, 0x0A, 0x400 | 0x100000, 22);
  for (uint32_t k = 0; k < 3; k++) access(port, k_ten, 3, 0x0B, 0x100 + k, 32);
  for (uint32_t k = 0; k < 3; k++) {
    access(port, k_ten, 3, 0x0A, 0x400 + k, 22);
    EXPECT_EQ(access(port, k_ten, 3, 0x0B, 0, 32), 0x100 + k);
  }
}

TEST_F(JtagTestRegisters, PolygonMemoryIsReachedThroughTheCommandRegister) {
  kt_jtag_init(21);
  Port port(false);
  port.clock(0);
  access(port, k_ten, 2, 8, 0x2000, 32);  // mode word: writes
  access(port, k_ten, 2, 0x0C, 0x20000, 28);
  access(port, k_ten, 2, 0x10, 0x5A5AA5A5, 32);
  access(port, k_ten, 2, 0x0F, 1, 24);
  uint64_t size = 0;
  uint8_t* poly = bus_poly(&size);
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(poly[4 * 0x20000], 0x5A);
  access(port, k_ten, 2, 8, 0x6000, 32);  // reads
  access(port, k_ten, 2, 0x0F, 1, 24);
  EXPECT_EQ(access(port, k_ten, 2, 0x11, 0, 32), 0x5A5AA5A5u);
  // The FIFO: two pointers, a write and a read register.
  access(port, k_ten, 2, 0x12, 0x3FFFE, 18);
  access(port, k_ten, 2, 0x14, 0x0BADF00D, 32);
  access(port, k_ten, 2, 0x13, 0x3FFFE, 18);
  EXPECT_EQ(access(port, k_ten, 2, 0x15, 0, 32), 0x0BADF00Du);
  // The sum engine answers 0.
  access(port, k_ten, 2, 0x0F, 0x800000, 24);
  EXPECT_EQ(access(port, k_ten, 2, 0x16, 0xFFFFFFFF, 32), 0u);
}

TEST_F(JtagTestRegisters, OtherInstructionsAreBypassAndChipsWithoutIdentificationHaveNone) {
  kt_jtag_init(21);
  Port port(false);
  port.clock(0);
  // With every register one bit long, ones shifted in come out ten late.
  Bits expected(10, 0);
  expected.insert(expected.end(), 5, 1);
  for (int device : {1, 4}) {
    SCOPED_TRACE(device);
    access(port, k_ten, device, device == 1 ? 0x1E : 0x0A, 0, 0);
    EXPECT_EQ(port.scan(false, Bits(15, 1)), expected);
  }
}

TEST_F(JtagTestRegisters, SeventeenChipFormAddsSevenDevicesNearTheDataOutPin) {
  kt_jtag_set_configuration(2);
  kt_jtag_init(21);
  EXPECT_EQ(kt_jtag_configuration(), 2);
  Port port(false);
  port.clock(0);
  // The identification codes: the seven nearest data-out leave first.
  Bits tail;
  for (int chip : {-1, -1, -1, 3, 3, -1, 2}) {
    Bits part = chip < 0 ? Bits{0} : field(k_step21_codes[chip], 32);
    tail.insert(tail.end(), part.begin(), part.end());
  }
  Bits expected = tail;
  Bits head = id_stream(k_step21_codes);
  expected.insert(expected.end(), head.begin(), head.end());
  ASSERT_EQ(expected.size(), 296u);
  EXPECT_EQ(port.scan(false, Bits(296, 0)), expected);
  // Its second depth chip and fourth texture unit keep their own memories.
  access(port, k_seventeen, 10, 0x0A, 0x100005, 22);
  access(port, k_seventeen, 10, 0x0B, 0x77, 32);
  access(port, k_seventeen, 3, 0x0A, 5, 22);
  EXPECT_EQ(access(port, k_seventeen, 3, 0x0B, 0, 32), 0u);
  access(port, k_seventeen, 10, 0x0A, 5, 22);
  EXPECT_EQ(access(port, k_seventeen, 10, 0x0B, 0, 32), 0x77u);
  access(port, k_seventeen, 12, 0x0A, (1u << 23) | 9, 24);
  access(port, k_seventeen, 12, 0x0B, 0x99, 64);
  access(port, k_seventeen, 12, 0x0A, 9, 24);
  EXPECT_EQ(access(port, k_seventeen, 12, 0x0B, 0, 64), 0x99u);
}
