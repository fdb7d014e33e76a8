// Board device registers: every guest access the device map does not serve
// from a memory, the comm board or the SCSI controller ends here as a 32-bit
// register access. The word is the value as the guest's 32-bit load or store
// sees it: bits 24-31 are the byte at the lowest address.
//
// The registers: system control (CROM bank, JTAG port, interrupt enable and
// status), the driving cabinet's I/O board (switches, shifter, drive board
// port, light-gun port, analogue inputs, the settings EEPROM's pins), the
// sound UART, the PCI configuration window, the tile generator and the R3D
// board's windows. This header also names every device window of the
// board, so that no other file restates a base.
// Unlisted addresses read 0 and their writes are discarded and counted.
#pragma once
#include <cstdint>

struct kt_state_stream;

// ---- device windows -----------------------------------------------------------

constexpr uint32_t k_sysctl_base = 0xF0100000;
constexpr uint32_t k_ioboard_base = 0xF0040000;
constexpr uint32_t k_reg_block = 0x40;  // both decode address & 0x3C
constexpr uint32_t k_uart_base = 0xF0080000;
constexpr uint32_t k_uart_size = 0x10000;
constexpr uint32_t k_pci_address_port = 0xF0800CF8;
constexpr uint32_t k_pci_data_port = 0xF0C00CFC;
constexpr uint32_t k_pci_port_size = 4;
constexpr uint32_t k_tilegen_regs_base = 0xF1180000;
constexpr uint32_t k_tilegen_regs_size = 0x10000;
constexpr int k_tilegen_reg_count = 64;
constexpr uint32_t k_r3d_status_base = 0x84000000;
constexpr uint32_t k_r3d_trigger_base = 0x88000000;
constexpr uint32_t k_vrom_port_base = 0x90000000;
constexpr uint32_t k_tex_port_base = 0x9C000000;
constexpr uint32_t k_r3d_window_size = 0x1000000;
constexpr int k_vrom_port_regs = 4;
// The comm board's window; unassigned space when no comm board is fitted.
constexpr uint32_t k_comm_base = 0xC0000000;
constexpr uint32_t k_comm_size = 0x40000;
// The SCSI controller's register file, repeating every 64 bytes in both.
constexpr uint32_t k_scsi_base = 0xC1000000;
constexpr uint32_t k_scsi_size = 0x1000000;
constexpr uint32_t k_scsi_mirror_base = 0xF9000000;
constexpr uint32_t k_scsi_mirror_size = 0x100;

// ---- registers ------------------------------------------------------------------

// System control.
constexpr uint32_t k_sysctl_bank = k_sysctl_base + 0x08;
constexpr uint32_t k_sysctl_jtag_port = k_sysctl_base + 0x0C;
constexpr uint32_t k_sysctl_jtag_tdo = k_sysctl_base + 0x10;  // data-out at bit 29
constexpr uint32_t k_sysctl_irq_enable = k_sysctl_base + 0x14;
constexpr uint32_t k_sysctl_irq_status = k_sysctl_base + 0x18;

// I/O board.
constexpr uint32_t k_io_control = k_ioboard_base + 0x00;
constexpr uint32_t k_io_switches = k_ioboard_base + 0x04;
constexpr uint32_t k_io_view_shifter = k_ioboard_base + 0x08;
constexpr uint32_t k_io_drive_status = k_ioboard_base + 0x0C;
constexpr uint32_t k_io_drive_command = k_ioboard_base + 0x10;
constexpr uint32_t k_io_gun_command = k_ioboard_base + 0x24;
constexpr uint32_t k_io_gun_data_in = k_ioboard_base + 0x28;
constexpr uint32_t k_io_gun_result = k_ioboard_base + 0x2C;
constexpr uint32_t k_io_gun_data = k_ioboard_base + 0x30;
constexpr uint32_t k_io_analogue = k_ioboard_base + 0x3C;

// The sound UART: data at +0, status and control at +4, repeating.
constexpr uint32_t k_uart_data = k_uart_base;
constexpr uint32_t k_uart_control = k_uart_base + 4;

// Tile generator register 4 acknowledges interrupts.
constexpr uint32_t k_tilegen_ack = k_tilegen_regs_base + 0x10;

// PCI identification words.
constexpr uint32_t k_pci_id_r3d = 0xDB11C316;   // device 13
constexpr uint32_t k_pci_id_scsi = 0x00100100;  // device 14

// real_read is 1 for a guest read and 0 for the read that merges a byte or
// half-word write, which consumes nothing: the interrupt status answers the
// pending word without a tick, the sound UART its status, and neither the
// analogue channel nor the EEPROM's busy count advances.
uint32_t dev_read_word(uint32_t address, int real_read);
void dev_write_word(uint32_t address, uint32_t word);

uint32_t* dev_tilegen_regs();
uint64_t dev_r3d_triggers();

// The register blocks of the device map's state, from the I/O control word
// through the VROM port registers; the extension adds the trigger count and
// the analogue channel counter.
void dev_regs_state(kt_state_stream* s);
void dev_regs_state_ext(kt_state_stream* s);

// Power-on: every register, the settings EEPROM and the trigger count.
// Called by bus_init.
void dev_regs_reset();
