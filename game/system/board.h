// Board start-up and interrupt services: the lowest routines of the game
// program.
//
// The set-up steps that game_start runs once after reset (block address
// translation, segment registers, PCI, system control, caches, the RAM
// clear, the tile generator's identity), the switches that turn the
// processor's external interrupts on and off, and the services that the
// external interrupt vector calls by pending bit. Each service acknowledges
// its interrupt and returns only once the bit reads clear; three of them
// call a game routine through a hook word in guest RAM.
//
// Every routine is registered at its guest address (its row in
// system_routines.h); these are the native forms, with the same effect, for
// native callers.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// ---- start-up steps ---------------------------------------------------------------

void mmu_init();
void bat_init();
void segments_init();
void pci_init();
void sysctl_init();
// Stores a zero word at guest r1 and clears FPSCR.
void fpscr_clear();
// r16 and r17 from the two kept words, and back.
void reset_keep_load();
void reset_keep_store();
// Each returns the new HID0.
uint32_t icache_enable();
uint32_t dcache_enable();
// Clears guest RAM 0xA0000-0x1EFFFF, charging the guest's own loop.
void ram_clear();
// The tile generator's identity, also stored at 0x100006.
uint32_t tilegen_read_id();

// PCI configuration cycles; size 1, 2, or anything else for 4. Values are in
// the guest's byte order; the PCI side is little-endian.
uint32_t boot_pci_read(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t size);
void boot_pci_write(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value,
                    uint32_t size);

// ---- interrupt switches -------------------------------------------------------------

// Acknowledges every pending interrupt the mask byte enables, writes the
// mask to the enable register and turns external interrupts on.
void irq_enable();
void irq_disable();

// ---- interrupt services ---------------------------------------------------------------

void irq01_service();
// The vblank service without the DEC reload that its guest entry makes.
void irq_vblank();
void irq04_service();
void irq08_service();
void irq10_service();
void irq20_service();
void irq40_service();
void irq80_service();

// Calls the routine at guest address hook with r3 = value, through the
// indirect-call resolver under the charged-call protocol; a hook of 0 calls
// nothing. Condition field 0 compares the hook with 0.
void hook_call_asm(uint32_t hook, uint32_t value);
