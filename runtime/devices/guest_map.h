// The guest memory map of the runtime's own guest routines (the game's entry
// and loops, the exception vectors, the guest system routines) and of the
// cells the game's layers share with them: every guest RAM cell,
// program-image table, ROM table and board register they use, named once.
// The game's folders name the cells only they use in their own map headers.
// Device bases and board registers come from runtime/devices/bus.h and
// runtime/devices/board_regs.h.
#pragma once
#include <cstdint>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"

// ---- the program image ------------------------------------------------------------------

// The boot ROM copies the program from the ROM to guest 0; the RAM above the
// copy is the program's data, which the start-up clears from there on (the
// boot ROM's clear up to k_boot_clear_end, exclusive).
constexpr uint32_t k_program_bytes = 0xA0000;
constexpr uint32_t k_boot_clear_end = 0x200000;

constexpr uint32_t k_identity_copy = 0x5D7A4;  // u32: the board identity the program expects
constexpr uint32_t k_test_pages = 0x89DE8;     // u32 each: the test mode's page routines

// The factory settings in the program image, in the settings EEPROM's
// layout: the settings signature (the text "KTKORD", which the settings
// EEPROM and the battery RAM must hold too), the CRC, the version word, then
// copy 1 of the settings record, whose first game byte is the region and
// whose steering and cabin centres read 0x80 as shipped. The signature is
// the record's first bytes, so it has no address of its own.
constexpr uint32_t k_factory_settings = 0x77B18;
constexpr char k_factory_signature_text[] = "KTKORD";
constexpr uint32_t k_factory_signature_bytes = 6;
constexpr uint32_t k_factory_region = 0x77B30;
constexpr uint32_t k_factory_steer_centre = 0x77B3C;
constexpr uint32_t k_factory_cabin_centre = 0x77B3D;
constexpr uint8_t k_factory_centre = 0x80;

// ---- system variables ----------------------------------------------------------------------

constexpr uint32_t k_frame_counter = 0x100000;  // u32, one a field
constexpr uint32_t k_frame_counter_low = k_frame_counter + 3;
constexpr uint32_t k_irq_mask = 0x100008;        // the pending bits the external interrupt serves
constexpr uint32_t k_pass_word = 0x10000C;       // u32, cleared at every loop pass
constexpr uint32_t k_word_100010 = 0x100010;     // u32, set by game_main
constexpr uint32_t k_vblank_hook = 0x100014;     // u32: the routine the vblank service calls
constexpr uint32_t k_irq04_hook = 0x100018;      // u32: the routine of interrupt 0x04's service
constexpr uint32_t k_irq08_hook = 0x10001C;      // u32: the routine of interrupt 0x08's service
constexpr uint32_t k_vblank_counter = 0x100034;  // counted by the vblank service
constexpr uint32_t k_field_byte = 0x100037;      // counted by the decrementer interrupt
constexpr uint32_t k_test_word = 0x100048;       // u32, cleared at every test-mode pass
constexpr uint32_t k_word_100058 = 0x100058;     // u32, cleared by game_start
constexpr uint32_t k_word_100064 = 0x100064;     // u32, set by game_main

// Board status bits.
constexpr uint32_t k_board_status = 0x10005C;
constexpr uint8_t k_status_backup_failed = 0x01;   // the backup memory failed its test
constexpr uint8_t k_status_backup_lane_hi = 0x02;  // with a fault in bits 24-31 of its words
constexpr uint8_t k_status_backup_lane_lo = 0x04;  // with a fault in bits 16-23
constexpr uint8_t k_status_backup_unknown = 0x08;  // its contents were not recognised
constexpr uint8_t k_status_settings_invalid = 0x10;  // the settings EEPROM is still invalid
constexpr uint8_t k_status_comm_present = 0x20;    // the comm board answers
constexpr uint8_t k_status_comm_loaded = 0x40;     // the comm board's program is loaded

constexpr uint32_t k_crom_bank = 0x10005D;     // the selected CROM bank, as the caller numbers it
// The settings record's cells that start-up sets for a link unit.
constexpr uint32_t k_link_setting = 0x10011E;  // the link byte: 0 = no link, 1 master, 2 slave
constexpr uint32_t k_car_number = 0x10011F;    // the unit's car, from 0
constexpr uint32_t k_difficulty = 0x100121;
constexpr uint32_t k_game_mode = 0x100123;

constexpr uint32_t k_scsi_flags = 0x1005B1;
constexpr uint8_t k_scsi_pause_wanted = 0x40;  // the interrupt entry runs the step pause

// ---- game variables --------------------------------------------------------------------------

constexpr uint32_t k_game_state = 0x104005;
constexpr uint32_t k_test_page = 0x104006;     // the test mode's page
constexpr uint32_t k_test_request = 0x104007;  // non-zero: the main loop enters the test mode
constexpr uint32_t k_word_104030 = 0x104030;   // u32, a copy of k_object_count made by game_main
constexpr uint32_t k_test_cursor = 0x1069E0;   // u32
// u32: the flag word of the developers' view editor, set and cleared by its
// input and camera moves and 0 otherwise (game_main clears it): 0x02 holds
// the world, 0x08 draws the camera markers for the player car, 0x10 the eye
// marker, 0x00200000 selects the rival lamp table of the car drawing.
constexpr uint32_t k_view_editor_flags = 0x106A24;
constexpr uint32_t k_link_byte = 0x10F000;     // cleared by game_main before the link start
// u32: the number of objects of the loaded course scene, the head of the
// object table of the 3D world (its entries follow from 0x1E0488).
constexpr uint32_t k_object_count = 0x1E0480;

// The stack the program starts on, and its small-data base.
constexpr uint32_t k_initial_stack = 0x1EFFC0;
constexpr uint32_t k_small_data = 0x108000;

// ---- video memory ----------------------------------------------------------------------------

// The tilemap pages in video memory, 0x2000 bytes apart.
constexpr uint32_t k_tilemap_pages = k_vram_base + 0x108000;
constexpr uint32_t k_tilemap_page_bytes = 0x2000;
