// SCSI DMA controller: the register file, the start rules, SCRIPTS runs and
// single steps.
//
// SCRIPTS programs come from guest memory and are outside input: every
// instruction is fetched through the device map, a move is carried out only
// when its count and both of its ranges are ones the board can move, and a
// run stops after a fixed number of instructions and of bytes moved.
#include "runtime/devices/scsi.h"

#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/irq.h"

namespace {

constexpr uint32_t k_regs = 64;

// Register offsets.
constexpr uint32_t k_dstat = 0x0C;   // DMA status
constexpr uint32_t k_istat = 0x14;   // interrupt status
constexpr uint32_t k_dsp = 0x2C;     // SCRIPTS pointer, 4 bytes, least significant first
constexpr uint32_t k_dmode = 0x38;   // DMA mode
constexpr uint32_t k_dien = 0x39;    // DMA interrupt enable
constexpr uint32_t k_dcntl = 0x3B;   // DMA control

// Register bits.
constexpr uint8_t k_dstat_sir = 0x04;  // interrupt instruction (or an error)
constexpr uint8_t k_dstat_ssi = 0x08;  // single step done
constexpr uint8_t k_istat_dip = 0x01;  // the DMA status has news
constexpr uint8_t k_dmode_man = 0x01;  // manual start
constexpr uint8_t k_dcntl_std = 0x04;  // start
constexpr uint8_t k_dcntl_ssm = 0x10;  // single-step mode
constexpr uint8_t k_dien_sir = 0x04;   // raise the direct interrupt on an interrupt instruction
constexpr uint8_t k_dien_ssi = 0x08;   // ... and after a single step

// Limits on one run.
constexpr int k_max_instructions = 4096;
constexpr uint32_t k_max_move = 0x400000;
constexpr uint64_t k_max_run_bytes = 0x1000000;

constexpr uint32_t k_move_size = 12;   // a memory move: three words
constexpr uint32_t k_other_size = 8;   // any other instruction: two words

uint8_t g_reg[k_regs];
// The out-of-range move is reported once; later ones are silenced.
bool g_move_reported;

// ---- registers ---------------------------------------------------------------------

uint32_t scripts_pointer() {
  return uint32_t(g_reg[k_dsp]) | uint32_t(g_reg[k_dsp + 1]) << 8 |
         uint32_t(g_reg[k_dsp + 2]) << 16 | uint32_t(g_reg[k_dsp + 3]) << 24;
}

void set_scripts_pointer(uint32_t pointer) {
  for (uint32_t i = 0; i < 4; i++) g_reg[k_dsp + i] = uint8_t(pointer >> (8 * i));
}

void flag_status(uint8_t dstat_bits) {
  g_reg[k_istat] |= k_istat_dip;
  g_reg[k_dstat] |= dstat_bits;
}

// ---- instructions ------------------------------------------------------------------

// Instructions are little-endian words in guest memory.
uint32_t fetch(uint32_t address) { return __builtin_bswap32(bus_read32(address)); }

enum op_kind { k_op_move, k_op_jump, k_op_interrupt, k_op_stop };

struct scripts_op {
  op_kind kind;
  uint32_t count, source, destination;  // a move
  uint32_t target;                      // a jump
};

// Instruction types (bits 31-30) and transfer-control opcodes (bits 29-27).
constexpr uint32_t k_type_transfer = 2;
constexpr uint32_t k_type_move = 3;
constexpr uint32_t k_transfer_jump = 0;
constexpr uint32_t k_transfer_interrupt = 3;

scripts_op decode(uint32_t pc) {
  uint32_t first = fetch(pc);
  uint32_t second = fetch(pc + 4);
  scripts_op op{};
  switch (first >> 30) {
    case k_type_move:
      op.kind = k_op_move;
      op.count = first & 0xFFFFFF;
      op.source = second;
      op.destination = fetch(pc + 8);
      break;
    case k_type_transfer:
      switch ((first >> 27) & 7) {
        case k_transfer_jump:
          op.kind = k_op_jump;
          op.target = second;
          break;
        case k_transfer_interrupt: op.kind = k_op_interrupt; break;
        default: op.kind = k_op_stop; break;
      }
      break;
    default: op.kind = k_op_stop; break;
  }
  return op;
}

// ---- movable ranges ----------------------------------------------------------------

struct window {
  uint32_t base;
  uint32_t end;  // exclusive
};

// The part of the trigger window a move may reach.
constexpr uint32_t k_trigger_regs_size = 0x100;

// Windows a move must lie wholly inside.
constexpr window k_whole_windows[] = {
    {0x00000000, k_ram_size},
    {k_cull_lo_base, k_cull_lo_base + k_cull_lo_size},
    {k_cull_hi_base, k_cull_hi_base + k_cull_hi_size},
    {k_poly_base, k_poly_base + k_poly_size},
    {k_vram_base, k_vram_base + k_vram_size},
    {k_r3d_trigger_base, k_r3d_trigger_base + k_trigger_regs_size},
    {k_tex_port_base, k_tex_port_base + k_r3d_window_size},
    {k_vrom_port_base, k_vrom_port_base + 4 * k_vrom_port_regs},
};

// A move that starts in the texture FIFO window or in the ROM windows is
// taken whatever its length: the FIFO counts what it accepts and the ROMs
// discard writes.
bool starts_open_window(uint32_t address) {
  return address - k_texfifo_base < k_texfifo_window || address >= k_crom_window_base;
}

bool mapped(uint32_t address, uint32_t count) {
  uint64_t end = uint64_t(address) + count;
  if (end > 0x100000000ull) return false;
  for (const window& w : k_whole_windows) {
    if (address >= w.base && end <= w.end) return true;
  }
  return starts_open_window(address);
}

bool move_allowed(const scripts_op& op) {
  return op.count >= 1 && op.count <= k_max_move && mapped(op.source, op.count) &&
         mapped(op.destination, op.count);
}

// ---- runs ----------------------------------------------------------------------------

void report_bad_move(const scripts_op& op) {
  if (g_move_reported) return;
  g_move_reported = true;
  kt_log_write(
      "[kaltorrecomp] SCRIPTS move out of range: %08X -> %08X, %u bytes (further reports "
      "silenced)\n",
      op.source, op.destination, op.count);
}

// Runs the program at pointer to its interrupt instruction, an instruction
// it does not know, an error or one of the limits. Raises no interrupt: the
// game polls the status bytes.
void scsi_run(uint32_t pointer) {
  uint32_t pc = pointer;
  uint64_t moved = 0;
  for (int executed = 0; executed < k_max_instructions; executed++) {
    scripts_op op = decode(pc);
    switch (op.kind) {
      case k_op_move:
        if (!move_allowed(op)) {
          report_bad_move(op);
          flag_status(k_dstat_sir);
          return;
        }
        moved += op.count;
        if (moved > k_max_run_bytes) {
          kt_log_write("[kaltorrecomp] SCRIPTS moved over 16 MB; stopping\n");
          return;
        }
        bus_dma_copy(op.destination, op.source, op.count);
        pc += k_move_size;
        break;
      case k_op_jump: pc = op.target; break;
      case k_op_interrupt: flag_status(k_dstat_sir); return;
      case k_op_stop: return;
    }
  }
  kt_log_write("[kaltorrecomp] SCRIPTS program did not terminate\n");
}

// Executes the one instruction at the pointer. An interrupt instruction
// leaves the pointer on itself; any other moves it on and reports a step.
// A move that may not be made is passed over in silence.
void scsi_step() {
  uint32_t pc = scripts_pointer();
  scripts_op op = decode(pc);
  uint32_t next = pc + k_other_size;
  switch (op.kind) {
    case k_op_move:
      if (move_allowed(op)) bus_dma_copy(op.destination, op.source, op.count);
      next = pc + k_move_size;
      break;
    case k_op_jump: next = op.target; break;
    case k_op_interrupt:
      flag_status(k_dstat_sir);
      if (g_reg[k_dien] & k_dien_sir) irq_raise_direct();
      return;
    case k_op_stop: break;
  }
  flag_status(k_dstat_ssi);
  set_scripts_pointer(next);
  if (g_reg[k_dien] & k_dien_ssi) irq_raise_direct();
}

void run_from_pointer() {
  uint32_t pointer = scripts_pointer();
  if (pointer != 0) scsi_run(pointer);
}

// A write of the pointer starts the program unless manual start is on; a
// write of DMA control with start set steps or runs it.
void apply_start_rules(uint32_t first, int size) {
  uint32_t end = first + uint32_t(size);
  if (first <= k_dsp && k_dsp < end) {
    if (!(g_reg[k_dmode] & k_dmode_man)) run_from_pointer();
    return;
  }
  if (first > k_dsp && first <= k_dcntl && k_dcntl < end) {
    uint8_t control = g_reg[k_dcntl];
    if (!(control & k_dcntl_std)) return;
    g_reg[k_dcntl] = uint8_t(control & ~k_dcntl_std);
    if (control & k_dcntl_ssm) {
      scsi_step();
    } else {
      run_from_pointer();
    }
  }
}

}  // namespace

void scsi_init() {
  std::memset(g_reg, 0, sizeof g_reg);
  g_move_reported = false;
}

uint32_t scsi_read(uint32_t address, int size) {
  uint32_t at = address & (k_regs - 1);
  uint32_t value = 0;
  for (int i = 0; i < size; i++) {
    value <<= 8;
    if (at + i < k_regs) value |= g_reg[at + i];
  }
  if (at == k_dstat) {
    g_reg[k_dstat] = 0;
    g_reg[k_istat] &= uint8_t(~k_istat_dip);
  }
  return value;
}

void scsi_write(uint32_t address, uint32_t value, int size) {
  uint32_t at = address & (k_regs - 1);
  for (int i = 0; i < size; i++) {
    if (at + i < k_regs) g_reg[at + i] = uint8_t(value >> (8 * (size - 1 - i)));
  }
  apply_start_rules(at, size);
}

void scsi_state(kt_state_stream* s) { kt_state_io(s, g_reg, sizeof g_reg); }

namespace {
uint32_t scsi_device_read(uint32_t address, int size, int) { return scsi_read(address, size); }

void scsi_device_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_scsi) scsi_state(s);
}
}  // namespace

constinit const kt_device k_dev_scsi = {
    .name = "SCSI controller",
    .base = k_scsi_base,
    .size = k_scsi_size,
    .read = scsi_device_read,
    .write = scsi_write,
    .state = scsi_device_state,
    .reset = scsi_init,
};

constinit const kt_device k_dev_scsi_mirror = {
    .name = "SCSI controller, second window",
    .base = k_scsi_mirror_base,
    .size = k_scsi_mirror_size,
    .read = scsi_device_read,
    .write = scsi_write,
};
