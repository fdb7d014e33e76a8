// The R3D board transfers: every word the game sends to the board or reads
// back passes through here. A send is one SCRIPTS memory move from guest
// RAM to a board address, waited for to its end; the board is
// little-endian on its bus, so words sent with byte reversal are reversed
// in place for the transfer and restored afterwards, and words read back
// are stored byte-reversed.
//
// The sends run the SCSI DMA engine (scsidma.h): they need the controller
// set up and the guest's external interrupts on, or their wait never ends.
// Their timing points are where the move is stepped and where the whole
// end-of-field work may run nested, the per-word reversal included.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/board_regs.h"

// Board addresses: the unit in bits 31-30 (the R3D board is unit 2), the
// region in bits 29-26, and 4 x the word offset below.
constexpr uint32_t k_r3d_unit = 2;
constexpr uint32_t k_board_unit_shift = 30;
constexpr uint32_t k_board_region_shift = 26;
constexpr uint32_t k_board_region_bits = 0x3C000000;
constexpr uint32_t k_board_offset_bits = 0x03FFFFFC;
// The regions the game uses: the status registers (16 of them), the flush
// port and the command words (the port that takes staged blocks is the
// texture FIFO's window, k_texfifo_base).
constexpr uint32_t k_board_status_region = 0x04000000;
constexpr uint32_t k_board_status_regs_bits = 0x3C;
constexpr uint32_t k_board_flush_region = 0x08000000;
constexpr uint32_t k_board_command_region = 0x1C000000;

constexpr uint32_t board_address(uint32_t unit, uint32_t region, uint32_t offset) {
  return unit << k_board_unit_shift | ((region << k_board_region_shift) & k_board_region_bits) |
         ((4 * offset) & k_board_offset_bits);
}

// The word the flush port takes.
constexpr uint32_t k_flush_word = 0xDEADDEAD;


// PCI configuration of the board: device 13, the address word 0x80000000
// | device << 11 | register and the data word both written byte-reversed.
constexpr uint32_t k_r3d_pci_device = 13;
constexpr uint32_t k_pci_config_enable = 0x80000000;
constexpr uint32_t k_pci_device_shift = 11;

// What the last dma_copy_wait left for its adapters' registers: the
// interrupt status read before the start (bit 0x04 cleared), the last
// time-base low word of the settle, the settle deadline's low word, and the
// carry out of the deadline's 64-bit addition.
struct dma_regs {
  uint32_t status;
  uint32_t last_low;
  uint32_t deadline_low;
  uint32_t carry;
};
const dma_regs& dma_regs_left();

// One move of count words from guest source to the board address, waited
// for to its end; a transfer still claimed is waited for first.
void dma_copy_wait(uint32_t board_address, uint32_t source, uint32_t count);
// Sends words already in the board's byte order.
void r3d_send_words_raw(uint32_t board_address, uint32_t source, uint32_t count);
// Sends words with byte reversal; the source ends as it began.
void r3d_send_words(uint32_t board_address, uint32_t source, uint32_t count);
void r3d_write_region(uint32_t unit, uint32_t region, uint32_t offset, uint32_t source,
                      uint32_t count);
// Copies count words byte-reversed, reading the board through the bus;
// answers the last word stored.
uint32_t r3d_read_words(uint32_t source, uint32_t destination, uint32_t count);
// Reads count status registers of a unit from register first on.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t destination, uint32_t count);
// Three command words to the unit's command region, from a guest stack
// frame of their own.
void r3d_command3(uint32_t unit, uint32_t w1, uint32_t w2, uint32_t w3);
// The flush word to the unit's flush port, from a guest stack frame.
void r3d_flush_port(uint32_t unit);

// The registered entry of this one is r3d_pci_config_write: the system
// layer's boot-time write has the bare row name.
void pci_config_write(uint32_t device, uint32_t reg, uint32_t value);
void pci_config_write_pair(uint32_t device, uint32_t reg1, uint32_t value1, uint32_t reg2,
                           uint32_t value2);
uint32_t pci_config_read(uint32_t device, uint32_t reg);

// Reverses the bytes of count words in place, each word between two timing
// points.
void swap_words(uint32_t address, uint32_t count);
uint32_t r3d_swap32(uint32_t word);
uint32_t read_le32(uint32_t address);
void write_le32(uint32_t address, uint32_t value);

// The charged calls of the bring-up and scene sending by guest address:
// count words from the staging buffer sent as they lie to a board address,
// or byte-reversed to the staged-block port, and the flush of unit 2. (The
// scene model has an r3d_flush of its own, hence the suffix.)
void r3d_send_raw_call(uint32_t board_address, uint32_t count);
void r3d_send_call(uint32_t count);
void r3d_flush_call();
