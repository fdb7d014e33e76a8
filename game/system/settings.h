// The settings EEPROM and the settings record.
//
// The operator's settings and the port's own options live in the I/O board's
// 64-word serial EEPROM. The game mirrors it whole as a 128-byte image in
// RAM at 0x100100 (signature, the CRC of copy 1, the program version, two
// copies of the 58-byte settings record) and keeps a third copy in battery
// RAM. Start-up loads the EEPROM, repairs a damaged copy from the other and
// falls back to the battery RAM's copy, then to the program's factory
// settings; a commit writes a changed record back to both stores.
//
// The EEPROM is reached only through its pins on the I/O board's control
// byte and the data-out bit of the switch register, as the game drives
// them. The waits spin on the time base in guest time.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"
#include "runtime/startup/port.h"

// ---- the EEPROM's pins ------------------------------------------------------------------

// Waits until the time base has advanced by ticks, charging the guest's
// 4 instructions a pass; returns the ticks waited.
uint32_t ee_delay(uint32_t ticks);
// Starts a command: chip select raised with the clock low.
void ee_begin();
// Clocks the low count bits of bits out, the most significant first.
void ee_send_bits(uint32_t bits, uint32_t count);
// Clocks in 16 bits, the most significant first.
uint32_t ee_recv_word();

// The whole EEPROM into the image and the image into the EEPROM, each with
// interrupts off.
void eeprom_load();
void eeprom_save();

// ---- the settings record ---------------------------------------------------------------

// CRC-16/XMODEM of length bytes from start, by the program's table.
uint32_t settings_crc16(uint32_t start, uint32_t length);
// 0 both copies good, 1 copy 1 bad, 2 copy 2 bad, 3 signature or version
// wrong or both bad.
uint32_t settings_check();
// The factory settings over the signature, CRC, version and copy 1; the
// commit counter is kept while the signature is intact.
void settings_factory_reset();
// Writes a changed copy 1 to copy 2, the EEPROM and the battery RAM, one
// commit more on the counter; an unchanged record writes nothing.
void settings_commit();
void backup_save_settings();
void backup_load_settings();
// The image as the EEPROM holds it, checked; when it fails, the image in RAM
// is kept as it was and the board status bit 0x10 is set.
uint32_t settings_reload_checked();
// Start-up: load, check, repair; the check result of the stored settings,
// with the board status bit 0x10 set when it is not 0.
uint32_t settings_init();

// ---- the port's option bytes ------------------------------------------------------------

// The values the input page's and the force-feedback page's option bytes
// stand for, in page order. A byte of 0, or one past the option's last
// value, gives the option's default.
void settings_input_options(kaltorrecomp_input_settings* out);
void settings_ffb_options(kaltorrecomp_ffb2_settings* out);
