// Board device registers: the register windows of the board and the small
// devices behind them, each a row of the device table (runtime/devices/device.h).
// A register word is the value as the guest's 32-bit load or store sees it:
// bits 24-31 are the byte at the lowest address.
//
// The devices: system control (CROM bank, JTAG port, interrupt enable and
// status), the driving cabinet's I/O board (switches, shifter, the drive
// board's port, analogue inputs, the settings EEPROM's pins) with its
// light-gun port, the PCI configuration window and the tile generator's
// registers. The sound UART's, the R3D board's and the comm board's rows are
// their boards' own, fitted into their slots (device.h). This header also
// names every device window of the board, so that no other file restates a
// base.
// Unlisted addresses read 0 and their writes are discarded and counted.
#pragma once
#include <cstdint>

// ---- device windows -----------------------------------------------------------

constexpr uint32_t k_sysctl_base = 0xF0100000;
constexpr uint32_t k_ioboard_base = 0xF0040000;
constexpr uint32_t k_reg_block = 0x40;  // sixteen 32-bit registers each
constexpr uint32_t k_uart_base = 0xF0080000;
constexpr uint32_t k_uart_size = 0x10000;
constexpr uint32_t k_pci_address_port = 0xF0800CF8;
constexpr uint32_t k_pci_data_port = 0xF0C00CFC;
constexpr uint32_t k_pci_port_size = 4;
constexpr uint32_t k_tilegen_regs_base = 0xF1180000;
constexpr uint32_t k_tilegen_regs_size = 0x10000;
constexpr int k_tilegen_reg_count = 64;
// The register word that holds the flip line.
constexpr int k_tilegen_flip_reg = 2;
constexpr uint32_t k_r3d_status_base = 0x84000000;
constexpr uint32_t k_r3d_trigger_base = 0x88000000;
constexpr uint32_t k_vrom_port_base = 0x90000000;
constexpr uint32_t k_tex_port_base = 0x9C000000;
constexpr uint32_t k_r3d_window_size = 0x1000000;
constexpr int k_vrom_port_regs = 4;
// The comm board's window, its shared RAM from the base (the board's header
// first); unassigned space when no comm board is fitted.
constexpr uint32_t k_comm_base = 0xC0000000;
constexpr uint32_t k_comm_size = 0x40000;
constexpr uint32_t k_comm_irq_clear = k_comm_base + 0x10080;
// The SCSI controller's register file, repeating every 64 bytes in both.
constexpr uint32_t k_scsi_base = 0xC1000000;
constexpr uint32_t k_scsi_size = 0x1000000;
constexpr uint32_t k_scsi_mirror_base = 0xF9000000;
constexpr uint32_t k_scsi_mirror_size = 0x100;
// The battery-backed real-time clock: sixteen 4-bit registers, one a
// 32-bit word. No device models it: reads answer 0 and writes are
// discarded and counted.
constexpr uint32_t k_rtc_base = 0xF0140000;
constexpr uint32_t k_rtc_size = k_reg_block;
// The processor bridge's set-up registers. No device models them: reads
// answer 0 and writes are discarded and counted.
constexpr uint32_t k_bridge_regs = 0xF8FFF000;

// ---- registers ------------------------------------------------------------------

// System control.
constexpr uint32_t k_sysctl_bank = k_sysctl_base + 0x08;
constexpr uint32_t k_sysctl_jtag_port = k_sysctl_base + 0x0C;
constexpr uint32_t k_sysctl_jtag_tdo = k_sysctl_base + 0x10;  // data-out at bit 29
constexpr uint32_t k_sysctl_irq_enable = k_sysctl_base + 0x14;
constexpr uint32_t k_sysctl_irq_status = k_sysctl_base + 0x18;  // pending bits in the top byte
// Outputs the board model takes and ignores.
constexpr uint32_t k_sysctl_output = k_sysctl_base + 0x1C;
constexpr uint32_t k_sysctl_output_3c = k_sysctl_base + 0x3C;

// Real-time clock, as offsets from its base (the game's routines take the
// base as an argument). Register k lies at + 4k with its value in bits
// 24-27; registers 0-11 are the time digits, units before tens, from the
// seconds up to the year. In every word read, a clear battery bit means
// that battery is low.
constexpr uint32_t k_rtc_value_shift = 24;
constexpr uint32_t k_rtc_value_mask = 0x0F000000;
constexpr uint32_t k_rtc_digit_count = 12;
constexpr uint32_t k_rtc_control_d = 0x34;
constexpr uint32_t k_rtc_control_f = 0x3C;
constexpr uint32_t k_rtc_hold = 0x01000000;  // control D: counters frozen for reading or setting
constexpr uint32_t k_rtc_busy = 0x02000000;  // control D: the counters are moving
constexpr uint32_t k_rtc_battery1_ok = 0x00010000;
constexpr uint32_t k_rtc_battery2_ok = 0x00020000;
// Control F: stop and reset the counters, or run them in 24-hour mode.
constexpr uint32_t k_rtc_f_reset = 7;
constexpr uint32_t k_rtc_f_run = 4;
// Control D as start-up leaves it: hold released.
constexpr uint32_t k_rtc_d_run = 4;

// I/O board.
constexpr uint32_t k_io_control = k_ioboard_base + 0x00;
constexpr uint32_t k_io_switches = k_ioboard_base + 0x04;
constexpr uint32_t k_io_view_shifter = k_ioboard_base + 0x08;
constexpr uint32_t k_io_drive_status = k_ioboard_base + 0x0C;
constexpr uint32_t k_io_drive_command = k_ioboard_base + 0x10;
constexpr uint32_t k_io_lamps = k_ioboard_base + 0x14;  // the model discards the lamp byte
constexpr uint32_t k_io_service = k_ioboard_base + 0x18;  // service switches, active low
// Set once by the game's I/O start-up; the model answers all ones and
// ignores writes.
constexpr uint32_t k_io_setup_20 = k_ioboard_base + 0x20;
constexpr uint32_t k_io_setup_38 = k_ioboard_base + 0x38;
constexpr uint32_t k_io_gun_command = k_ioboard_base + 0x24;
constexpr uint32_t k_io_gun_data_in = k_ioboard_base + 0x28;
constexpr uint32_t k_io_gun_result = k_ioboard_base + 0x2C;
constexpr uint32_t k_io_gun_data = k_ioboard_base + 0x30;
constexpr uint32_t k_io_analogue = k_ioboard_base + 0x3C;

// The sound UART: data at +0, status and control at +4, repeating.
constexpr uint32_t k_uart_data = k_uart_base;
constexpr uint32_t k_uart_control = k_uart_base + 4;
// The UART's status without a sound board: the transmit ring empty and
// room to write.
constexpr uint32_t k_uart_status_no_board = 5;

// The tile generator: its identity word, register 3, and register 4, which
// acknowledges interrupts (pending bits in the top byte).
constexpr uint32_t k_tilegen_identity = k_tilegen_regs_base + 0x00;
constexpr uint32_t k_tilegen_reg3 = k_tilegen_regs_base + 0x0C;
constexpr uint32_t k_tilegen_ack = k_tilegen_regs_base + 0x10;
// The register the flip line is read from, the layer control, registers 16
// and 17 (set at start-up, cleared by the font load) and the scroll
// registers of layers 0-3, 4 bytes apart.
constexpr uint32_t k_tilegen_flip = k_tilegen_regs_base + 4 * k_tilegen_flip_reg;
constexpr uint32_t k_tilegen_layer_ctrl = k_tilegen_regs_base + 0x20;
constexpr uint32_t k_tilegen_reg16 = k_tilegen_regs_base + 0x40;
constexpr uint32_t k_tilegen_reg17 = k_tilegen_regs_base + 0x44;
constexpr uint32_t k_tilegen_scroll = k_tilegen_regs_base + 0x60;

// PCI identification words.
constexpr uint32_t k_pci_id_r3d = 0xDB11C316;   // device 13
constexpr uint32_t k_pci_id_scsi = 0x00100100;  // device 14

// The 64 tile generator registers as the guest wrote them.
uint32_t* dev_tilegen_regs();

// ---- the drive board's port --------------------------------------------------------

// The drive board as the I/O board's registers 0x0C (status) and 0x10
// (command) reach it: the status word (the board's byte in bits 24-31, the
// rest all ones) and the command byte. The drive board fits its port
// before power-on; until then the null port answers: status all ones (no
// board), commands dropped.
struct kt_drive_port {
  uint32_t (*status)();
  void (*command)(uint8_t command);
};
// null: the null port.
void kt_drive_port_fit(const kt_drive_port* port);
const kt_drive_port* kt_drive_port_fitted();
