// The JTAG chain model: IEEE 1149.1 states, the chips' registers shifted in
// chain order, TDO set at the falling edge as a board's chain sets it.
#include "tests/support/runtime/jtag_chain.h"

#include <cstddef>
#include <iterator>

#include "game/world/jtag.h"

namespace kt_test {

namespace {

enum : int {
  k_reset = 0, k_idle, k_select_dr, k_capture_dr, k_shift_dr, k_exit1_dr, k_pause_dr, k_exit2_dr,
  k_update_dr, k_select_ir, k_capture_ir, k_shift_ir, k_exit1_ir, k_pause_ir, k_exit2_ir, k_update_ir,
};

// Next state = k_next[2 x state + TMS].
constexpr int k_next[32] = {
    1, 0, 1, 2, 3, 9, 4, 5, 4, 5, 6, 8, 6, 7, 4, 8,
    1, 2, 10, 0, 11, 12, 11, 12, 13, 15, 13, 14, 11, 15, 1, 2,
};

constexpr uint64_t k_idcode = 3;
constexpr uint64_t k_modeword = 8;

// The part number of an identification code, which names the chip's kind.
constexpr uint32_t part_of(uint32_t idcode) { return idcode >> 12 & 0xFFFF; }
constexpr uint32_t k_part_culling = 0x16C3, k_part_polygon = 0x16C4, k_part_depth_video = 0x16C5,
                   k_part_texture = 0x16C6, k_part_ramp = 0x16C7;

// What a data register does.
enum register_role {
  k_role_plain,       // captures 0; its updates are only noted
  k_role_latch,       // captures what was last shifted in
  k_role_data,        // a memory word at its address latch, written when the flag is set
  k_role_command,     // the polygon chip's: bit 0 a memory access, bit 23 a sum
  k_role_fifo_write,  // stores at the write pointer and moves it on
  k_role_fifo_read,   // loads from the read pointer and moves it on
};

constexpr uint64_t k_poly_address = 0x0C, k_poly_command = 0x0F, k_poly_write_data = 0x10,
                   k_poly_read_data = 0x11, k_fifo_write_pointer = 0x12, k_fifo_read_pointer = 0x13,
                   k_fifo_write = 0x14, k_sum_result = 0x16;
constexpr uint32_t k_mode_poly_write = 0x2000, k_mode_poly_read = 0x6000, k_mode_fifo_write = 0x38000,
                   k_mode_fifo_read = 0x28000, k_mode_fifo_pointers = 0x38010,
                   k_mode_sum = 0x86000;
constexpr uint64_t k_sum_bank_select = 0x800000;

// A part's data register other than the identification and mode word.
struct data_register {
  uint32_t part;
  uint64_t instruction;
  int length;
  register_role role;
  uint32_t mode;         // the chip's mode word while it works (0: always)
  uint64_t address;      // the register holding its address (0: none)
  uint64_t flag;         // the write flag in that address
  uint64_t memory;       // the memory its words are kept in
};

constexpr data_register k_data_registers[] = {
    {k_part_culling, 10, 25, k_role_plain, 0, 0, 0, 0},
    {k_part_culling, 0x12, 20, k_role_latch, 0, 0, 0, 0},
    {k_part_culling, 0x13, 32, k_role_data, 0x80000, 0x12, 1u << 19, 0x13},
    {k_part_polygon, k_poly_address, 28, k_role_latch, 0, 0, 0, 0},
    {k_part_polygon, k_poly_command, 24, k_role_command, 0, k_poly_address, 0, k_poly_command},
    {k_part_polygon, k_poly_write_data, 32, k_role_latch, 0, 0, 0, 0},
    {k_part_polygon, k_poly_read_data, 32, k_role_latch, 0, k_poly_address, 0, 0},
    {k_part_polygon, k_fifo_write_pointer, 18, k_role_latch, k_mode_fifo_pointers, 0, 0, 0},
    {k_part_polygon, k_fifo_read_pointer, 18, k_role_latch, k_mode_fifo_pointers, 0, 0, 0},
    {k_part_polygon, k_fifo_write, 32, k_role_fifo_write, k_mode_fifo_write, k_fifo_write_pointer, 0,
     k_fifo_write},
    {k_part_polygon, 0x15, 32, k_role_fifo_read, k_mode_fifo_read, k_fifo_read_pointer, 0, k_fifo_write},
    {k_part_polygon, k_sum_result, 32, k_role_latch, 0, 0, 0, 0},
    {k_part_depth_video, 0x0A, 22, k_role_latch, 0, 0, 0, 0},
    {k_part_depth_video, 0x0B, 32, k_role_data, 0x8000, 0x0A, 0x100000, 0x0B},
    {k_part_depth_video, 0x0C, 23, k_role_latch, 0, 0, 0, 0},
    {k_part_depth_video, 0x0D, 48, k_role_data, 0x10000, 0x0C, 0x200000, 0x0D},
    {k_part_texture, 0x0A, 24, k_role_latch, 0, 0, 0, 0},
    {k_part_texture, 0x0B, 64, k_role_data, 0x80, 0x0A, 1u << 23, 0x0B},
    {k_part_ramp, 15, 24, k_role_plain, 0, 0, 0, 0},
    {k_part_ramp, 16, 9, k_role_plain, 0, 0, 0, 0},
};

const data_register* data_register_of(const jtag_model_chip& c) {
  if (c.idcode == 0) return nullptr;
  for (const data_register& d : k_data_registers) {
    if (d.part == part_of(c.idcode) && d.instruction == c.instruction) return &d;
  }
  return nullptr;
}

const data_register& register_of(uint32_t part, uint64_t instruction) {
  for (const data_register& d : k_data_registers) {
    if (d.part == part && d.instruction == instruction) return d;
  }
  return k_data_registers[0];  // not reached: the table names every register asked for
}

uint64_t all_ones(int length) { return length >= 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1; }

// The word a register's address latch names: its address bits but the
// write flag.
uint64_t word_of(const jtag_model_chip& c, const data_register& d) {
  if (d.address == 0) return 0;
  const data_register& a = register_of(d.part, d.address);
  uint64_t bits = c.latch[d.address] & all_ones(a.length);
  return d.flag != 0 ? bits & ~d.flag : bits;
}

jtag_chain* g_active = nullptr;

void active_write(uint8_t byte) { g_active->write(byte); }
int active_tdo() { return g_active->tdo(); }
constexpr world_jtag_port k_model_port = {active_write, active_tdo};

// A ten-chip chain from TDO: three chips without identification, two of
// one code, one without, then four, as the rows of the ID check read them.
// The seventeen-chip chain's seven chips nearest TDO are the first seven.
constexpr jtag_model_chip k_head_chips[] = {
    {4, 0}, {4, 0}, {4, 0}, {5, 0x216C6057}, {5, 0x216C6057},
    {4, 0}, {5, 0x316C5057}, {5, 0x216C4057}, {5, 0x316C3057}, {5, 0x316C7057},
};
constexpr size_t k_tail_chips = 7;

void add_head(std::vector<jtag_model_chip>& chips) {
  chips.insert(chips.end(), std::begin(k_head_chips), std::end(k_head_chips));
}

void add_tail(std::vector<jtag_model_chip>& chips) {
  chips.insert(chips.end(), std::begin(k_head_chips), std::begin(k_head_chips) + k_tail_chips);
}

}  // namespace

jtag_chain::jtag_chain(int configuration) {
  if (configuration == 2) add_tail(chips);
  add_head(chips);
  reset_chips();
}

jtag_chain::~jtag_chain() {
  if (g_active == this) {
    world_jtag_set_port(nullptr);
    g_active = nullptr;
  }
}

void jtag_chain::install() {
  g_active = this;
  world_jtag_set_port(&k_model_port);
}

int jtag_chain::ir_total() const {
  int total = 0;
  for (const jtag_model_chip& c : chips) total += c.ir_length;
  return total;
}

int jtag_chain::chip_at_ir_offset(uint32_t offset) const {
  uint32_t at = 0;
  for (size_t i = 0; i < chips.size(); i++) {
    if (at == offset) return int(i);
    at += uint32_t(chips[i].ir_length);
  }
  return -1;
}

int jtag_chain::chip_at_id_bit(int position) const {
  int bit = -3;
  for (size_t i = 0; i < chips.size(); i++) {
    if (bit == position && chips[i].idcode != 0) return int(i);
    bit += chips[i].idcode != 0 ? 32 : 1;
  }
  return -1;
}

void jtag_chain::reset_chips() {
  for (jtag_model_chip& c : chips) c.instruction = c.idcode != 0 ? k_idcode : all_ones(c.ir_length);
}

void jtag_chain::write(uint8_t byte) {
  int clock = byte & 0x40 ? 1 : 0;
  if (clock == clock_) return;
  clock_ = clock;
  if (clock) {
    rising(byte & 0x20 ? 1 : 0, byte & 0x04 ? 1 : 0);
  } else {
    falling();
  }
}

void jtag_chain::rising(int tdi, int tms) {
  edges.push_back({tdi, tms});
  switch (tap) {
    case k_reset: reset_chips(); break;
    case k_capture_dr:
      for (size_t i = 0; i < chips.size(); i++) capture(int(i));
      break;
    case k_capture_ir:
      for (jtag_model_chip& c : chips) c.shift = 1, c.shift_length = c.ir_length;
      break;
    case k_shift_dr:
    case k_shift_ir: {
      int bit = tdi;
      for (size_t i = chips.size(); i-- > 0;) {
        jtag_model_chip& c = chips[i];
        int out = int(c.shift & 1);
        c.shift = c.shift >> 1 | uint64_t(bit) << (c.shift_length - 1);
        bit = out;
      }
      break;
    }
    default: break;
  }
  tap = k_next[2 * tap + tms];
}

void jtag_chain::falling() {
  switch (tap) {
    case k_shift_dr:
    case k_shift_ir: tdo_ = int(chips[0].shift & 1); break;
    case k_update_dr:
      for (size_t i = 0; i < chips.size(); i++) update(int(i));
      break;
    case k_update_ir:
      for (jtag_model_chip& c : chips) c.instruction = c.shift & all_ones(c.ir_length);
      break;
    default: break;
  }
}

// Loads the selected register: the identification code, the mode word, a
// test register's word (while the chip holds its test's mode word) or
// latch, or the bypass bit; then the stuck bits of that register.
void jtag_chain::capture(int i) {
  jtag_model_chip& c = chips[size_t(i)];
  const data_register* d = data_register_of(c);
  uint64_t value = 0;
  int length = 1;
  if (c.idcode != 0 && c.instruction == k_idcode) {
    value = c.idcode, length = 32;
  } else if (c.idcode != 0 && c.instruction == k_modeword) {
    value = c.mode_word, length = 32;
  } else if (d) {
    length = d->length;
    const bool working = d->mode == 0 || c.mode_word == d->mode;
    switch (d->role) {
      case k_role_latch: value = c.latch[d->instruction]; break;
      case k_role_data:
      case k_role_fifo_read: {
        auto it = memory_.find({uint64_t(i), d->memory, word_of(c, *d)});
        value = working && it != memory_.end() ? it->second : 0;
        break;
      }
      default: break;
    }
  } else {
    c.shift = 0, c.shift_length = 1;
    return;
  }
  const uint64_t word = d ? word_of(c, *d) : 0;
  for (const jtag_stuck& s : stuck) {
    if (s.chip != i || s.instruction != c.instruction || (s.word >= 0 && uint64_t(s.word) != word)) continue;
    const uint64_t bit = uint64_t(1) << s.bit;
    value = s.level ? value | bit : value & ~bit;
  }
  c.shift = value & all_ones(length), c.shift_length = length;
}

// Takes what was shifted into the selected register: notes it, and while
// the chip holds the register's mode word, does what the register does.
void jtag_chain::update(int i) {
  jtag_model_chip& c = chips[size_t(i)];
  if (c.idcode == 0) return;
  const data_register* d = data_register_of(c);
  if (c.instruction == k_modeword) {
    c.mode_word = uint32_t(c.shift);
  } else if (!d) {
    return;
  }
  updates.push_back({i, c.instruction, c.shift});
  if (!d || (d->mode != 0 && c.mode_word != d->mode)) return;
  const uint64_t value = c.shift;
  auto advance = [&c](uint64_t pointer) { c.latch[pointer] = (c.latch[pointer] + 1) & all_ones(18); };
  switch (d->role) {
    case k_role_plain: break;
    case k_role_latch: c.latch[d->instruction] = value; break;
    case k_role_data:
      if (c.latch[d->address] & d->flag) memory_[{uint64_t(i), d->memory, word_of(c, *d)}] = value;
      break;
    case k_role_fifo_write:
      memory_[{uint64_t(i), d->memory, word_of(c, *d)}] = value;
      advance(d->address);
      break;
    case k_role_fifo_read: advance(d->address); break;
    case k_role_command: {
      const std::array<uint64_t, 3> key = {uint64_t(i), d->memory, word_of(c, *d)};
      if ((value & 1) && c.mode_word == k_mode_poly_write) {
        memory_[key] = c.latch[k_poly_write_data] & 0xFFFFFFFF;
      } else if ((value & 1) && c.mode_word == k_mode_poly_read) {
        auto it = memory_.find(key);
        c.latch[k_poly_read_data] = it == memory_.end() ? 0 : it->second;
      }
      const uint64_t address = c.latch[k_poly_address];
      if ((value & k_sum_bank_select) && c.mode_word == k_mode_sum && (address & k_sum_bank_select)) {
        c.latch[k_sum_result] = rom_sums[address >> 24 & 7];
      }
      break;
    }
  }
}

}  // namespace kt_test
