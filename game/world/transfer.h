// The R3D board transfers: every word the game sends to the board or reads
// back passes through here. A send is one SCRIPTS memory move from guest
// RAM to a board address, waited for to its end; the board is
// little-endian on its bus, so words sent with byte reversal are reversed
// in place for the transfer and restored afterwards.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// Board addresses: the unit in bits 31-30 (the R3D board is unit 2), the
// region in bits 29-26, and 4 x the word offset below.
constexpr uint32_t k_r3d_unit = 2;

// One move of count words from guest source to the board address, waited
// for to its end.
void dma_copy_wait(uint32_t board_address, uint32_t source, uint32_t count);
// Sends words already in the board's byte order.
void r3d_send_words_raw(uint32_t board_address, uint32_t source, uint32_t count);
// Sends words with byte reversal; the source ends as it began.
void r3d_send_words(uint32_t board_address, uint32_t source, uint32_t count);
void r3d_write_region(uint32_t unit, uint32_t region, uint32_t offset, uint32_t source,
                      uint32_t count);
// Copies count words byte-reversed; answers the last word stored.
uint32_t r3d_read_words(uint32_t source, uint32_t destination, uint32_t count);
// Reads count status registers of a unit from register first on.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t destination, uint32_t count);
void r3d_command3(uint32_t unit, uint32_t w1, uint32_t w2, uint32_t w3);
// The flush word to the unit's flush port.
void r3d_flush_port(uint32_t unit);

void pci_config_write(uint32_t device, uint32_t reg, uint32_t value);
void pci_config_write_pair(uint32_t device, uint32_t reg1, uint32_t value1, uint32_t reg2,
                           uint32_t value2);
uint32_t pci_config_read(uint32_t device, uint32_t reg);

void swap_words(uint32_t address, uint32_t count);
uint32_t r3d_swap32(uint32_t word);
uint32_t read_le32(uint32_t address);
void write_le32(uint32_t address, uint32_t value);

// The charged calls of the bring-up and scene sending by guest address:
// count words from the staging buffer sent as they lie to a board address,
// or byte-reversed to the staged-block port, and the flush of unit 2.
void r3d_send_raw_call(uint32_t board_address, uint32_t count);
void r3d_send_call(uint32_t count);
void r3d_flush_call();
