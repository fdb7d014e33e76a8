// Board device registers: the register models behind the device path. The
// I/O board answers as the driving cabinet's, from the current field's input
// record. Register state that a save state restores is masked where it is
// used as an index, so no loaded value reaches outside its table.
#include "runtime/board_regs.h"

#include <cstring>

#include "drive/drive_board.h"
#include "runtime/input.h"
#include "r3d/r3d.h"
#include "runtime/bus.h"
#include "runtime/eeprom.h"
#include "runtime/irq.h"
#include "runtime/jtag.h"
#include "runtime/savestate.h"
#include "sound/sound.h"

namespace {

uint32_t g_io_ctrl;
uint32_t g_ping_word;  // reserved; kept for the state layout
uint32_t g_pci_addr;   // stored byte-reversed from the written word
uint32_t g_pci_spare;  // reserved; kept for the state layout
uint32_t g_serial1;    // light-gun result byte
uint32_t g_serial2;    // light-gun data byte
uint32_t g_gun_reg;    // light-gun register number
uint32_t g_adc_ch;     // analogue channel counter
uint32_t g_tilegen_regs[k_tilegen_reg_count];
uint32_t g_vromtex[k_vrom_port_regs];
uint64_t g_r3d_triggers;

constexpr uint32_t k_all_ones = 0xFFFFFFFF;
constexpr uint32_t k_low_ones = 0x00FFFFFF;

// I/O control word bit 24 turns the switch register over to the EEPROM.
constexpr uint32_t k_io_ctrl_eeprom = 0x01000000;

// Tile generator register 4 acknowledges interrupts.
constexpr int k_tilegen_ack_reg = 4;

// Light-gun commands written to register 0x24.
constexpr uint32_t k_gun_select = 0x00;
constexpr uint32_t k_gun_fetch = 0x87;

// PCI configuration address fields.
constexpr uint32_t k_pci_enable = 0x80000000;
constexpr uint32_t k_pci_register = 0xFC;
constexpr uint32_t k_pci_dev_r3d = 13;
constexpr uint32_t k_pci_dev_scsi = 14;

uint32_t top_byte(uint32_t word) { return word >> 24; }

bool in_window(uint32_t a, uint32_t base, uint32_t size) { return a - base < size; }

// ---- system control ------------------------------------------------------------

uint32_t sysctl_read(uint32_t reg, int real_read) {
  switch (reg) {
    case 0x08: return bus_crom_bank_reg() << 24;
    case 0x10: return uint32_t(kt_jtag_tdo() & 1) << 29;
    case 0x14: return irq_enable_read();
    case 0x18: return real_read ? irq_status_read() : irq_pending();
    default: return 0;
  }
}

void sysctl_write(uint32_t reg, uint32_t word) {
  switch (reg) {
    case 0x08: bus_crom_bank_write(uint8_t(top_byte(word))); break;
    case 0x0C: kt_jtag_write(uint8_t(top_byte(word))); break;
    case 0x14: irq_enable_write(word); break;
    default: break;
  }
}

// ---- I/O board ----------------------------------------------------------------------

// Buttons 0-5 of the record, active low in bits 24-29.
uint32_t switches(const kt_input_record* in) {
  return k_all_ones & ~((in->buttons & 0x3F) << 24);
}

// The four view buttons (bits 0-3, active low) and the shifter's gate.
uint32_t view_and_shifter(const kt_input_record* in) {
  uint32_t byte = 0xFF;
  byte &= ~((in->buttons >> 10) & 0xF);
  switch (in->gear) {
    case 1: byte &= ~0x50u; break;
    case 2: byte &= ~0x60u; break;
    case 3: byte &= ~0x10u; break;
    case 4: byte &= ~0x20u; break;
    default: break;
  }
  return byte << 24 | k_low_ones;
}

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

// Channels 0-3 are steering, accelerator, brake and the spare byte; a
// counter with bit 2 set reads an idle channel.
uint32_t analogue(const kt_input_record* in, uint32_t channel) {
  if (channel & 4) return k_low_ones;
  const uint8_t bytes[4] = {in->steer, in->accel, in->brake, in->spare};
  return uint32_t(bytes[channel & 3]) << 24 | k_low_ones;
}

uint32_t ioboard_read(uint32_t reg, int real_read) {
  const kt_input_record* in = kt_input();
  switch (reg) {
    case 0x00: return g_io_ctrl;
    case 0x04: return g_io_ctrl & k_io_ctrl_eeprom ? eeprom_data_out_read(real_read) : switches(in);
    case 0x08: return view_and_shifter(in);
    case 0x0C: return drive_board_fitted() ? uint32_t(drive_board_status_read()) << 24 | k_low_ones : k_all_ones;
    case 0x2C: return (g_serial1 & 0xFF) << 24;
    case 0x30: return (g_serial2 & 0xFF) << 24;
    case 0x34: return 0;
    case 0x3C: {
      uint32_t channel = g_adc_ch;
      if (real_read) g_adc_ch++;
      return analogue(in, channel);
    }
    default: return k_all_ones;
  }
}

void ioboard_write(uint32_t reg, uint32_t word) {
  uint32_t byte = top_byte(word);
  switch (reg) {
    case 0x00:
      g_io_ctrl = word;
      eeprom_control_write(word);
      break;
    case 0x10:
      if (drive_board_fitted()) drive_board_cmd_write(uint8_t(byte));
      break;
    case 0x24:
      if (byte == k_gun_select) {
        g_gun_reg = g_serial2;
      } else if (byte == k_gun_fetch) {
        g_serial1 = 0;
        g_serial2 = gun_register(kt_input(), g_gun_reg);
      }
      break;
    case 0x28: g_serial2 = byte; break;
    case 0x3C: g_adc_ch = byte & 7; break;
    default: break;
  }
}

// ---- PCI configuration ---------------------------------------------------------------

uint32_t pci_data_read() {
  if (!(g_pci_addr & k_pci_enable) || (g_pci_addr & k_pci_register)) return 0;
  switch ((g_pci_addr >> 11) & 0x1F) {
    case k_pci_dev_r3d: return k_pci_id_r3d;
    case k_pci_dev_scsi: return k_pci_id_scsi;
    default: return 0;
  }
}

}  // namespace

uint32_t dev_read_word(uint32_t a, int real_read) {
  if (in_window(a, k_sysctl_base, k_reg_block)) return sysctl_read(a & 0x3C, real_read);
  if (in_window(a, k_ioboard_base, k_reg_block)) return ioboard_read(a & 0x3C, real_read);
  if (in_window(a, k_uart_base, k_uart_size)) {
    // A merge read never takes a byte out of the UART.
    int status = (a & 4) || !real_read;
    return (sound_uart_read(status) & 0xFF) << 24;
  }
  if (a == k_pci_data_port) return pci_data_read();
  if (in_window(a, k_r3d_status_base, k_r3d_window_size)) {
    return r3d_board_status_read(a & 0xFFFFFF, irq_ping());
  }
  if (in_window(a, k_vrom_port_base, k_r3d_window_size)) return g_vromtex[(a >> 2) & 3];
  return 0;  // tile generator registers, trigger and texture port read 0; so does unmapped space
}

void dev_write_word(uint32_t a, uint32_t word) {
  if (in_window(a, k_sysctl_base, k_reg_block)) return sysctl_write(a & 0x3C, word);
  if (in_window(a, k_ioboard_base, k_reg_block)) return ioboard_write(a & 0x3C, word);
  if (in_window(a, k_uart_base, k_uart_size)) return sound_uart_write((a >> 2) & 1, uint8_t(top_byte(word)));
  if (a == k_pci_address_port) {
    g_pci_addr = __builtin_bswap32(word);
    return;
  }
  if (in_window(a, k_tilegen_regs_base, k_tilegen_regs_size)) {
    uint32_t reg = (a >> 2) & (k_tilegen_reg_count - 1);
    g_tilegen_regs[reg] = word;
    if (reg == k_tilegen_ack_reg) irq_ack(word);
    return;
  }
  if (in_window(a, k_r3d_status_base, k_r3d_window_size)) return;  // the status window takes no writes
  if (in_window(a, k_r3d_trigger_base, k_r3d_window_size)) {
    g_r3d_triggers++;
    r3d_board_trigger();
    r3d_flush();
    return;
  }
  if (in_window(a, k_vrom_port_base, k_r3d_window_size)) {
    uint32_t reg = (a >> 2) & (k_vrom_port_regs - 1);
    g_vromtex[reg] = word;
    // The port's words arrive byte-reversed, as the board's memories are little-endian.
    r3d_vrom_port_write(reg, __builtin_bswap32(word));
    return;
  }
  // The texture port, the comm board's window without a comm board, the ROM
  // windows and unassigned space.
  bus_note_dropped_write(a);
}

uint32_t* dev_tilegen_regs() { return g_tilegen_regs; }

uint64_t dev_r3d_triggers() { return g_r3d_triggers; }

void dev_regs_state(kt_state_stream* s) {
  kt_state_io(s, &g_io_ctrl, 4);
  kt_state_io(s, &g_ping_word, 4);
  eeprom_state(s);
  kt_state_io(s, &g_pci_addr, 4);
  kt_state_io(s, &g_pci_spare, 4);
  kt_state_io(s, &g_serial1, 4);
  kt_state_io(s, &g_serial2, 4);
  kt_state_io(s, &g_gun_reg, 4);
  kt_state_io(s, g_tilegen_regs, sizeof g_tilegen_regs);
  kt_state_io(s, g_vromtex, sizeof g_vromtex);
}

void dev_regs_state_ext(kt_state_stream* s) {
  kt_state_io(s, &g_r3d_triggers, 8);
  kt_state_io(s, &g_adc_ch, 4);
}

void dev_regs_reset() {
  g_io_ctrl = 0;
  g_ping_word = 0;
  g_pci_addr = 0;
  g_pci_spare = 0;
  g_serial1 = g_serial2 = g_gun_reg = 0;
  g_adc_ch = 0;
  std::memset(g_tilegen_regs, 0, sizeof g_tilegen_regs);
  std::memset(g_vromtex, 0, sizeof g_vromtex);
  g_r3d_triggers = 0;
  eeprom_reset();
}
