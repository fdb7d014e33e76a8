// The front end's settings-EEPROM editor: the one way the host writes the
// game's 128-byte settings block. The block lives in three stores, kept
// equal by every write: the game's image in guest RAM (once the game has
// loaded it), the EEPROM device's 64 words, and the game's mirror in
// battery RAM. Nothing is kept between calls; each reads the block afresh
// where it lives, so the game's own writes are always seen. Main thread
// only, while the guest is suspended.
#pragma once
#include <cstdint>

// Where the block lives. The board's stores by default; tests install
// stores of their own.
struct ui_ee_stores {
  uint8_t* ram;          // guest RAM in guest byte order; null while the board is down
  uint64_t ram_size;
  uint16_t* words;       // the settings EEPROM's 64 words (byte 2k high, byte 2k + 1 low)
  uint8_t* backup;       // battery RAM in guest byte order; null when there is none
  uint64_t backup_size;
};

// Tests only: every call below uses these stores until the reset, which
// goes back to the board's.
void ui_ee_stores_install(const ui_ee_stores& stores);
void ui_ee_stores_reset();

// 1 when guest RAM holds the game's block (its signature at the image).
int ui_game_ram_loaded();
// Byte pos of the block, from the RAM image once the game has loaded it,
// else from the device; -1 past byte 127 (a negative position too).
int ui_ee_get(uint32_t pos);
// 1 when the device's block has its signature and copy 1 matches its CRC.
int ui_ee_device_valid();
// Sets the low 8 bits of values[i] at offsets[i] for each pair whose offset
// lies in copy 1 (a later pair for the same offset wins), then, when any
// byte changed, counts the write, stores the CRC, copies copy 1 over copy
// 2 and writes every store. ram: edit the RAM image (taken unchecked), else
// the device's block (left alone unless valid). 1 when written.
int ui_ee_commit(const int32_t* offsets, const int32_t* values, int count, int ram);
// Start-up before the guest runs: the device's link bytes set to a single
// cabinet, copy 1 first repaired from copy 2 when only copy 2 is good. 1
// when the device was rewritten.
int ui_ee_boot_single();
// One diagnostic line for each store's block, labelled by who.
void ui_ee_dump(const char* who);

// The state byte the game ran last.
uint32_t ui_game_state();
// Asks the run loop to continue the guest at the game's restart routine.
void ui_game_restart();
// The game's link status byte, signed.
int ui_game_link_status();
