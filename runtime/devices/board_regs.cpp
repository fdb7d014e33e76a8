// Board device registers: the register models behind the device path, one
// device-table record each. The I/O board answers as the driving cabinet's,
// from the current field's input record. Register state that a save state
// restores is masked where it is used as an index, so no loaded value
// reaches outside its table.
#include "runtime/devices/board_regs.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "runtime/core/state_stream.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/input.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"

namespace {

constexpr uint32_t k_all_ones = 0xFFFFFFFF;
constexpr uint32_t k_low_ones = 0x00FFFFFF;

uint32_t top_byte(uint32_t word) { return word >> 24; }

// A register whose writes the board discards and counts.
void write_dropped(uint32_t a, uint32_t, int) { bus_note_dropped_write(a); }

// ---- system control ------------------------------------------------------------
// The bank register's value and the bank offset live in the device map,
// which answers the CROM window from them; their blocks are this device's.

// A register block's sixteen words; a register device is handed aligned
// words inside its window.
constexpr int k_block_words = k_reg_block / 4;
constexpr uint32_t word_of(uint32_t a) { return (a >> 2) & (k_block_words - 1); }

uint32_t read_zero_word(uint32_t, int) { return 0; }
uint32_t read_ones_word(uint32_t, int) { return k_all_ones; }
void write_nothing_word(uint32_t, uint32_t) {}

// A block's word functions, in word order: those named at their registers,
// the fill at the rest.
template <class Fn>
struct block_table {
  Fn fn[k_block_words];
};
template <class Fn>
constexpr block_table<Fn> block_of(uint32_t base, Fn fill, std::initializer_list<std::pair<uint32_t, Fn>> named) {
  block_table<Fn> t{};
  for (Fn& f : t.fn) f = fill;
  for (const auto& [address, fn] : named) t.fn[word_of(address - base)] = fn;
  return t;
}

uint32_t sysctl_bank_read(uint32_t, int) { return bus_crom_bank_reg() << 24; }
uint32_t sysctl_tdo_read(uint32_t, int) { return uint32_t(kt_jtag_tdo() & 1) << 29; }
uint32_t sysctl_enable_read(uint32_t, int) { return irq_enable_read(); }
// After a quiet tick a second tick at the same time would be quiet as well.
uint32_t sysctl_status_read(uint32_t, int real_read) {
  return real_read == 1 ? irq_status_read() : irq_pending();
}

void sysctl_bank_write(uint32_t, uint32_t word) { bus_crom_bank_write(uint8_t(top_byte(word))); }
void sysctl_jtag_write(uint32_t, uint32_t word) { kt_jtag_write(uint8_t(top_byte(word))); }
void sysctl_enable_write(uint32_t, uint32_t word) { irq_enable_write(word); }

constexpr block_table<kt_word_read_fn> k_sysctl_reads = block_of<kt_word_read_fn>(
    k_sysctl_base, read_zero_word,
    {{k_sysctl_bank, sysctl_bank_read},
     {k_sysctl_jtag_tdo, sysctl_tdo_read},
     {k_sysctl_irq_enable, sysctl_enable_read},
     {k_sysctl_irq_status, sysctl_status_read}});
constexpr block_table<kt_word_write_fn> k_sysctl_writes = block_of<kt_word_write_fn>(
    k_sysctl_base, write_nothing_word,
    {{k_sysctl_bank, sysctl_bank_write},
     {k_sysctl_jtag_port, sysctl_jtag_write},
     {k_sysctl_irq_enable, sysctl_enable_write}});

uint32_t sysctl_read(uint32_t a, int, int real_read) { return k_sysctl_reads.fn[word_of(a)](a, real_read); }

void sysctl_write(uint32_t a, uint32_t word, int) { k_sysctl_writes.fn[word_of(a)](a, word); }

// The bank offset, then the bank register.
void sysctl_state(kt_state_stream* s, kt_state_part part) {
  if (part != kt_part_device_map) return;
  uint32_t bank[2];
  bus_bank_state(bank, 0);
  kt_state_io(s, &bank[0], 4);
  kt_state_io(s, &bank[1], 4);
  if (kt_state_saving(s) == kt_state_load) bus_bank_state(bank, 1);
}

void sysctl_reset() {
  uint32_t bank[2] = {0, 0};
  bus_bank_state(bank, 1);
}

// ---- light-gun port ----------------------------------------------------------------
// Reached through the I/O board's registers 0x24-0x30.

uint32_t g_serial1;  // light-gun result byte
uint32_t g_serial2;  // light-gun data byte
uint32_t g_gun_reg;  // light-gun register number

// Light-gun commands written to the command register.
constexpr uint32_t k_gun_select = 0x00;
constexpr uint32_t k_gun_fetch = 0x87;

// The light-gun registers: low byte and bits 8-9 of a coordinate, or of the
// button word for register 8.
uint32_t gun_register(const kt_input_record* in, uint32_t reg) {
  uint32_t coord;
  switch (reg >> 1) {
    case 0: coord = in->gun1_y; break;
    case 1: coord = in->gun1_x; break;
    case 2: coord = in->gun2_y; break;
    case 3: coord = in->gun2_x; break;
    default: return reg == 8 ? (in->buttons >> 8) & 3 : 0;
  }
  return reg & 1 ? (coord >> 8) & 3 : coord & 0xFF;
}

void gun_command(uint32_t byte) {
  if (byte == k_gun_select) {
    g_gun_reg = g_serial2;
  } else if (byte == k_gun_fetch) {
    g_serial1 = 0;
    g_serial2 = gun_register(kt_input(), g_gun_reg);
  }
}

// The result byte, the data byte, the register number.
void gun_state(kt_state_stream* s, kt_state_part part) {
  if (part != kt_part_device_map) return;
  kt_state_io(s, &g_serial1, 4);
  kt_state_io(s, &g_serial2, 4);
  kt_state_io(s, &g_gun_reg, 4);
}

void gun_reset() { g_serial1 = g_serial2 = g_gun_reg = 0; }

// ---- the drive board's port --------------------------------------------------------

uint32_t null_drive_status() { return k_all_ones; }
void null_drive_command(uint8_t) {}

constexpr kt_drive_port k_null_drive_port = {null_drive_status, null_drive_command};
const kt_drive_port* g_drive_port = &k_null_drive_port;

// ---- I/O board ----------------------------------------------------------------------

uint32_t g_io_ctrl;
uint32_t g_reserved;  // reserved; kept for the state layout
uint32_t g_adc_ch;    // analogue channel counter

// I/O control word bit 24 turns the switch register over to the EEPROM.
constexpr uint32_t k_io_ctrl_eeprom = 0x01000000;

// Buttons 0-5 of the record, active low in bits 24-29.
uint32_t switches(const kt_input_record* in) {
  return k_all_ones & ~((in->buttons & 0x3F) << 24);
}

// The shifter's gate bits (active low) by gear byte: gears 1 to 4 close
// two, one, one and one of them; neutral and anything else none.
struct gear_gates {
  uint8_t bits[256];
};
constexpr gear_gates k_gear_gates = [] {
  gear_gates g{};
  g.bits[1] = 0x50;
  g.bits[2] = 0x60;
  g.bits[3] = 0x10;
  g.bits[4] = 0x20;
  return g;
}();

// The four view buttons (bits 0-3, active low) and the shifter's gate.
uint32_t view_and_shifter(const kt_input_record* in) {
  uint32_t byte = 0xFF & ~((in->buttons >> 10) & 0xF) & ~uint32_t(k_gear_gates.bits[in->gear]);
  return byte << 24 | k_low_ones;
}

// Channels 0-3 are steering, accelerator, brake and the spare byte; a
// counter with bit 2 set reads an idle channel.
uint32_t analogue(const kt_input_record* in, uint32_t channel) {
  if (channel & 4) return k_low_ones;
  const uint8_t bytes[4] = {in->steer, in->accel, in->brake, in->spare};
  return uint32_t(bytes[channel & 3]) << 24 | k_low_ones;
}

uint32_t io_control_read(uint32_t, int) { return g_io_ctrl; }
uint32_t io_switches_read(uint32_t, int real_read) {
  return g_io_ctrl & k_io_ctrl_eeprom ? eeprom_data_out_read(real_read) : switches(kt_input());
}
uint32_t io_view_shifter_read(uint32_t, int) { return view_and_shifter(kt_input()); }
uint32_t io_drive_status_read(uint32_t, int) { return g_drive_port->status(); }
uint32_t io_gun_result_read(uint32_t, int) { return (g_serial1 & 0xFF) << 24; }
uint32_t io_gun_data_read(uint32_t, int) { return (g_serial2 & 0xFF) << 24; }
uint32_t io_analogue_read(uint32_t, int real_read) {
  uint32_t channel = g_adc_ch;
  if (real_read) g_adc_ch++;
  return analogue(kt_input(), channel);
}

void io_control_write(uint32_t, uint32_t word) {
  g_io_ctrl = word;
  eeprom_control_write(word);
}
void io_drive_command_write(uint32_t, uint32_t word) { g_drive_port->command(uint8_t(top_byte(word))); }
void io_gun_command_write(uint32_t, uint32_t word) { gun_command(top_byte(word)); }
void io_gun_data_in_write(uint32_t, uint32_t word) { g_serial2 = top_byte(word); }
void io_analogue_write(uint32_t, uint32_t word) { g_adc_ch = top_byte(word) & 7; }

// Unnamed registers read all ones, except the reserved word at 0x34.
constexpr block_table<kt_word_read_fn> k_ioboard_reads = block_of<kt_word_read_fn>(
    k_ioboard_base, read_ones_word,
    {{k_io_control, io_control_read},
     {k_io_switches, io_switches_read},
     {k_io_view_shifter, io_view_shifter_read},
     {k_io_drive_status, io_drive_status_read},
     {k_io_gun_result, io_gun_result_read},
     {k_io_gun_data, io_gun_data_read},
     {k_ioboard_base + 0x34, read_zero_word},
     {k_io_analogue, io_analogue_read}});
constexpr block_table<kt_word_write_fn> k_ioboard_writes = block_of<kt_word_write_fn>(
    k_ioboard_base, write_nothing_word,
    {{k_io_control, io_control_write},
     {k_io_drive_command, io_drive_command_write},
     {k_io_gun_command, io_gun_command_write},
     {k_io_gun_data_in, io_gun_data_in_write},
     {k_io_analogue, io_analogue_write}});

uint32_t ioboard_read(uint32_t a, int, int real_read) { return k_ioboard_reads.fn[word_of(a)](a, real_read); }

void ioboard_write(uint32_t a, uint32_t word, int) { k_ioboard_writes.fn[word_of(a)](a, word); }

// The control word and the reserved word at the device map's place; the
// channel counter in the extension.
void ioboard_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_device_map) {
    kt_state_io(s, &g_io_ctrl, 4);
    kt_state_io(s, &g_reserved, 4);
  } else if (part == kt_part_device_map_ext) {
    kt_state_io(s, &g_adc_ch, 4);
  }
}

void ioboard_reset() {
  g_io_ctrl = 0;
  g_reserved = 0;
  g_adc_ch = 0;
}

// ---- PCI configuration ---------------------------------------------------------------

uint32_t g_pci_addr;   // stored byte-reversed from the written word
uint32_t g_pci_spare;  // reserved; kept for the state layout

// PCI configuration address fields.
constexpr uint32_t k_pci_enable = 0x80000000;
constexpr uint32_t k_pci_register = 0xFC;
constexpr uint32_t k_pci_dev_r3d = 13;
constexpr uint32_t k_pci_dev_scsi = 14;

void pci_address_write(uint32_t, uint32_t word, int) { g_pci_addr = __builtin_bswap32(word); }

uint32_t pci_data_read(uint32_t, int, int) {
  if (!(g_pci_addr & k_pci_enable) || (g_pci_addr & k_pci_register)) return 0;
  switch ((g_pci_addr >> 11) & 0x1F) {
    case k_pci_dev_r3d: return k_pci_id_r3d;
    case k_pci_dev_scsi: return k_pci_id_scsi;
    default: return 0;
  }
}

void pci_state(kt_state_stream* s, kt_state_part part) {
  if (part != kt_part_device_map) return;
  kt_state_io(s, &g_pci_addr, 4);
  kt_state_io(s, &g_pci_spare, 4);
}

void pci_reset() { g_pci_addr = g_pci_spare = 0; }

// ---- tile generator registers ------------------------------------------------------------

uint32_t g_tilegen_regs[k_tilegen_reg_count];

constexpr uint32_t k_tilegen_ack_reg = (k_tilegen_ack - k_tilegen_regs_base) / 4;

void tilegen_write(uint32_t a, uint32_t word, int) {
  uint32_t reg = (a >> 2) & (k_tilegen_reg_count - 1);
  g_tilegen_regs[reg] = word;
  if (reg == k_tilegen_ack_reg) irq_ack(word);
  // Register 2 holds the flip line, one of the field's events.
  if (reg == k_tilegen_flip_reg) irq_retime();
}

void tilegen_state(kt_state_stream* s, kt_state_part part) {
  if (part != kt_part_device_map) return;
  kt_state_io(s, g_tilegen_regs, sizeof g_tilegen_regs);
  irq_retime();
}

void tilegen_reset() {
  std::memset(g_tilegen_regs, 0, sizeof g_tilegen_regs);
  irq_retime();
}

}  // namespace

uint32_t* dev_tilegen_regs() { return g_tilegen_regs; }

void kt_drive_port_fit(const kt_drive_port* port) { g_drive_port = port != nullptr ? port : &k_null_drive_port; }

const kt_drive_port* kt_drive_port_fitted() { return g_drive_port; }

// ---- the records ------------------------------------------------------------------------

constinit const kt_device k_dev_sysctl = {
    .name = "system control",
    .base = k_sysctl_base,
    .size = k_reg_block,
    .flags = k_dev_registers,
    .read = sysctl_read,
    .write = sysctl_write,
    .word_reads = k_sysctl_reads.fn,
    .word_writes = k_sysctl_writes.fn,
    .state = sysctl_state,
    .reset = sysctl_reset,
};

constinit const kt_device k_dev_ioboard = {
    .name = "I/O board",
    .base = k_ioboard_base,
    .size = k_reg_block,
    .flags = k_dev_registers,
    .read = ioboard_read,
    .write = ioboard_write,
    .word_reads = k_ioboard_reads.fn,
    .word_writes = k_ioboard_writes.fn,
    .state = ioboard_state,
    .reset = ioboard_reset,
};

constinit const kt_device k_dev_light_gun = {
    .name = "light-gun port",
    .state = gun_state,
    .reset = gun_reset,
};

constinit const kt_device k_dev_pci_address = {
    .name = "PCI configuration address",
    .base = k_pci_address_port,
    .size = k_pci_port_size,
    .flags = k_dev_registers,
    .read = kt_device_read_zero,
    .write = pci_address_write,
    .state = pci_state,
    .reset = pci_reset,
};

constinit const kt_device k_dev_pci_data = {
    .name = "PCI configuration data",
    .base = k_pci_data_port,
    .size = k_pci_port_size,
    .flags = k_dev_registers,
    .read = pci_data_read,
    .write = write_dropped,
};

constinit const kt_device k_dev_tilegen = {
    .name = "tile generator registers",
    .base = k_tilegen_regs_base,
    .size = k_tilegen_regs_size,
    .flags = k_dev_registers,
    .read = kt_device_read_zero,
    .write = tilegen_write,
    .state = tilegen_state,
    .reset = tilegen_reset,
};
