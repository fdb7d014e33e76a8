// The nv file: the battery-backed RAM and the settings EEPROM kept across
// runs, the link session's start-up snapshot of them, and the link boot that
// reads the multiplayer settings out of the EEPROM for the comm board.
#pragma once
#include <cstddef>
#include <cstdint>

// The file is the battery RAM as the device map holds it, then the EEPROM's
// 64 words, each low byte first.
constexpr uint32_t k_nv_eeprom_bytes = 128;

// ---- the nv file ----------------------------------------------------------------

// Fills the battery RAM and the EEPROM from a whole "<path>.new" file (a
// save stopped before its rename, so the newest one), else from the file at
// path, else from a "<path>.new" that is not a regular file but reads whole
// where path does not; otherwise leaves their power-on contents. A whole
// ".new" file is renamed over path at once (except on the second machine
// of a netplay pair), a main file not used moving aside as "<path>.bad"
// first. A file there but not whole is not used, is named on the console,
// and the next save keeps it aside ("<path>.bad", "<path>.new.bad") before
// it writes. 1 when a file was used.
[[nodiscard]] int nv_load(const char* path);
// Writes "<path>.new" and renames it over path once written whole; a failed
// save keeps the old file and says why on the console, and a ".new" file
// that cannot be renamed over path (a folder there) is removed again. The
// files the load did not use move aside first. 1 when the file was
// replaced.
[[nodiscard]] int nv_save(const char* path);

// nv_load with the configuration's nv path.
void kaltorrecomp_load_nvram();
// nv_save with the configuration's nv path, when one is set and this machine
// is not the second of a netplay pair.
void kaltorrecomp_save_nvram();
// At start-up with the comm board fitted, after the load: the EEPROM and the
// game's settings mirror in battery RAM as the operator left them, which the
// save writes instead of the live ones.
void kaltorrecomp_link_snapshot();

// FNV-1a, 32 bits: labels a loaded file in the log.
uint32_t kt_nv_hash(const void* bytes, size_t length);
// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first,
// no final inversion: the checksum of the EEPROM's settings block.
uint16_t kt_nv_crc16(const void* bytes, size_t length);

// ---- the link boot ----------------------------------------------------------------

// The link settings as the comm board receives them.
struct kt_link_settings {
  int link;     // 0 off, 1 to 4 the link mode
  int players;  // 2 to 8
  int contact;  // 0 to 7
  int auto_join;
  int leaver;
};

// Decodes the link settings from the live EEPROM; an EEPROM that is not
// valid gives the link off. 1 when the EEPROM was valid.
[[nodiscard]] int kt_link_read_settings(kt_link_settings* out);
// Reads the link settings and hands them to the comm board as the boot's
// menu settings. Run by the game's comm-board detection.
void kaltorrecomp_link_boot();
// Re-runs the link boot as a lobby switch (not counted as a boot) and
// returns the comm board's answer.
[[nodiscard]] int kaltorrecomp_link_lobby_switch();
int kaltorrecomp_link_boots();
// EEPROM byte n in the guest's numbering (byte 2k the high byte of word k);
// 0 past the end.
uint8_t kaltorrecomp_link_settings_byte(uint32_t n);

// Tests and start-up only: no snapshot, no boots.
void kaltorrecomp_nvram_reset();
