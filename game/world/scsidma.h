// The SCSI DMA engine: the board's SCSI controller used only as a
// memory-to-memory DMA engine running SCRIPTS programs of memory moves. A
// program is started in single-step mode and stepped one move at a time
// from the controller's interrupt; the waits idle through guest time so
// that the interrupt can come.
//
// The running byte is the hand-over between a start and the step service:
// a start sets it, and only the service clears it, when the instruction
// after a move is the end. Every program must therefore be a list of
// three-word memory moves closed by the end instruction.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"

// ---- the engine's state in guest memory -----------------------------------------------

constexpr uint8_t k_scsi_running_on = 0xFF;
// The flags byte k_scsi_flags: a program was started and not yet waited
// for, and (k_scsi_pause_wanted) a start is settling, from the pointer's
// write until the settle delay after it.
constexpr uint8_t k_scsi_claimed = 0x80;
constexpr uint8_t k_scsi_starting = k_scsi_pause_wanted;

// ---- SCRIPTS words, as the controller reads them ------------------------------------------

constexpr uint32_t k_scripts_move = 0xC0000000;      // memory move, byte count in bits 0-23
constexpr uint32_t k_scripts_move_count = 0xFFFFFC;  // whole words of a 24-bit count
constexpr uint32_t k_scripts_end = 0x98080000;       // the interrupt instruction
constexpr uint32_t k_scripts_end_operand = 0x00000001;
constexpr uint32_t k_scripts_move_bytes = 12;
constexpr uint32_t k_scripts_copy_words = 5;

// ---- the controller -----------------------------------------------------------------------

// Its identity on PCI bus 0, device 14, function 0, and the window it is
// given there.
constexpr uint32_t k_scsi_pci_device = 14;
constexpr uint32_t k_scsi_pci_identity = 0x00011000;
constexpr uint32_t k_scsi_pci_command = 0x04;
constexpr uint32_t k_scsi_pci_reg_0c = 0x0C;
constexpr uint32_t k_scsi_pci_bar1 = 0x14;
constexpr uint32_t k_scsi_pci_command_on = 6;  // memory space and bus master
constexpr uint32_t k_scsi_pci_reg_0c_value = 0x0000FF00;

// Its registers, bytes unless stated; DSP is the 32-bit SCRIPTS pointer in
// the controller's byte order (written and read byte-reversed).
constexpr uint32_t k_scsi_regs = k_scsi_mirror_base;
constexpr uint32_t k_scsi_dstat = k_scsi_regs + 0x0C;
constexpr uint32_t k_scsi_istat = k_scsi_regs + 0x14;
constexpr uint32_t k_scsi_dsp = k_scsi_regs + 0x2C;
constexpr uint32_t k_scsi_dmode = k_scsi_regs + 0x38;
constexpr uint32_t k_scsi_dien = k_scsi_regs + 0x39;
constexpr uint32_t k_scsi_dcntl = k_scsi_regs + 0x3B;

constexpr uint8_t k_istat_dma_pending = 0x01;   // DSTAT has news; reading DSTAT clears it
constexpr uint8_t k_istat_written_back = 0x04;  // cleared by writing the byte back without it
constexpr uint8_t k_dstat_single_step = 0x08;
constexpr uint8_t k_dmode_set_up = 0xC1;        // with manual start: a pointer write starts nothing
constexpr uint8_t k_dien_single_step = 0x08;
constexpr uint8_t k_dcntl_step_start = 0x14;    // single-step mode and start

// A start settles this many time-base ticks before its starter goes on.
constexpr uint32_t k_scsi_settle_ticks = 33;

// The controller as the engine reaches it: its PCI configuration space
// (bus 0, device 14, function 0, 4-byte registers, values in the guest's
// order) and its register window. The device map's by default.
struct scsidma_controller {
  uint32_t (*config_read)(uint32_t reg);
  void (*config_write)(uint32_t reg, uint32_t value);
  uint32_t (*read8)(uint32_t address);
  void (*write8)(uint32_t address, uint32_t value);
  uint32_t (*read32)(uint32_t address);
  void (*write32)(uint32_t address, uint32_t value);
};
extern const scsidma_controller k_scsidma_device_map;

// ---- the routines -------------------------------------------------------------------------

// The controller's set-up: programmed only when it answers its identity;
// the state bytes are cleared in every case. Answers the identity read.
uint32_t scsidma_init();
// Starts the SCRIPTS program at the guest address, first waiting for a
// program still claimed.
void scsidma_run(uint32_t program);
// Waits for the running program's end (for ever if it never ends), then
// releases the claim and adds the ticks waited to k_scsi_wait_total.
void scsidma_wait();
// Clears pending controller interrupts; answers the interrupt status read,
// bit 0x04 cleared.
uint32_t scsidma_ack();
// Waits 33 ticks.
void scsidma_settle();
// Starts a one-move copy of count words.
void scsidma_copy(uint32_t destination, uint32_t source, uint32_t count);
// The single-step interrupt's service: 1 when it served a step.
uint32_t scsidma_step_irq();
// Waits 34 ticks.
void scsidma_step_pause();

// ---- parts the board transfers share ------------------------------------------------------

inline void scsidma_flags_set(uint8_t bits) { kt_w8(k_scsi_flags, kt_r8(k_scsi_flags) | bits); }
inline void scsidma_flags_clear(uint8_t bits) {
  kt_w8(k_scsi_flags, kt_r8(k_scsi_flags) & uint8_t(~bits));
}
inline bool scsidma_claimed() { return kt_r8(k_scsi_flags) & k_scsi_claimed; }

// Writes the one-move program of count words at k_scsi_copy_script.
void scsidma_copy_script(uint32_t destination, uint32_t source, uint32_t count);
// Points the controller and the shadow pointer at the program, marks the
// start settling and the program running, and starts its first step.
void scsidma_start(uint32_t program);

// ---- diagnostics and tests ----------------------------------------------------------------

// Fields the interrupt controller ended during the current wait, or the
// last one. A wait past 60 fields logs one line and waits on.
uint64_t scsidma_fields_waited();
// Tests only: the controller the engine reaches; null puts the device map
// back. Every entry must be filled.
void scsidma_use_controller(const scsidma_controller* controller);
