// The battery-backed RAM: its logical-halfword storage, the write journal
// that makes the game's record changes atomic, the word test, the start-up
// check and the signature.
//
// Only the upper 16 bits of each 32-bit word of the 128 KB are kept. The
// journal, the signature and the coin counters address the RAM by logical
// byte x (0-0xFFFF): x lies in the word at k_backup_base + 4 (x >> 1), an
// odd x in bits 24-31 and an even x in bits 16-23, so each logical halfword
// is kept with its two bytes swapped and a logical 32-bit value takes two
// consecutive words, high half first.
//
// Journal: up to four nested levels, each with room for 32 records of
// {value, second value, target, size}. A commit marks its level applying,
// performs the writes and clears the level; the start-up recovery performs
// again every level it finds applying, which comes to the same data since
// each record writes absolute values. Level words and counts come from the
// nv file: no count makes the code read or write past a level's area, and a
// target reaches only the logical bytes 0-0xFFFF.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"

// ---- logical storage ------------------------------------------------------------------

// The guest address of logical byte x (its low 16 bits count).
constexpr uint32_t bkup_byte_address(uint32_t x) {
  x &= 0xFFFF;
  return k_backup_base + 4 * (x >> 1) + ((x & 1) ? 0 : 1);
}
// The logical address of the halfword a backup word holds.
constexpr uint32_t bkup_logical(uint32_t word_address) {
  return ((word_address - k_backup_base) >> 1) & 0xFFFE;
}

// Logical bytes, halfwords and 32-bit values; addresses wrap inside
// 0-0xFFFF, and a write keeps everything else in the words it touches.
uint32_t bkup_read8(uint32_t x);
uint32_t bkup_read16(uint32_t x);
uint32_t bkup_read32(uint32_t x);
void bkup_write8(uint32_t x, uint32_t value);
void bkup_write16(uint32_t x, uint32_t value);
void bkup_write32(uint32_t x, uint32_t value);

// ---- counter cells -------------------------------------------------------------------
//
// A 32-bit value kept under a key k has the 8-byte cell at
// k_backup_base + ((2k) AND 0x1FFFC): bytes V2 V3 V0 V1 then V0 V1 V2 V3
// (V3 the most significant). It is read back from the little-endian
// halfword at the cell (the high half) and the one 4 bytes on (the low
// half), so a cell is the logical value at (k AND 0xFFFC) as well. Every
// access goes through the device map.

constexpr uint32_t bk_cell(uint32_t key) { return k_backup_base + ((2 * key) & 0x1FFFC); }
uint32_t bk_get32(uint32_t key);
void bk_put32(uint32_t key, uint32_t value);
// Adds with 32-bit wrap-around.
void bk_add(uint32_t key, uint32_t amount);

// ---- the journal ----------------------------------------------------------------------

// One queued write: the target's low 16 bits are its logical address; the
// size's low four bits (1, 2, 4 or 8) decide how much of the value (and,
// for 8, of the second value after it) is written.
struct bkup_record {
  uint32_t value;
  uint32_t second;
  uint32_t target;
  uint32_t size;
};

// Consecutive open levels from level 0 (0-4).
uint32_t bkup_nesting();
// Opens the next level; a fifth is fatal.
void bkup_block_begin();
// Queues a record into the innermost open level; with none open, or with 32
// records in it, fatal.
void bkup_block_queue(const bkup_record& record);
// Applies and closes the innermost open level; with none open, fatal.
void bkup_block_commit();
// Performs again every applying level of the nesting, then clears all levels.
void bkup_block_recover();

// ---- test, start-up, signature --------------------------------------------------------

// Tests the word at a guest address with two patterns and puts it back; a
// bit a failing byte lane: 1 bits 24-31, 2 bits 16-23, 4 bits 8-15, 8 bits
// 0-7.
uint32_t bkup_test_word(uint32_t address);
// Every word of the RAM tested: the OR of their results.
uint32_t bkup_test();
// The start-up check: tests the RAM, then bkup_startup_checks.
int32_t bkup_startup();
// The start-up check on the RAM test's result: sets the status bits (a
// fault in bits 16-31 fails the RAM; a signature or version unlike the
// program's marks it unknown), and on a sound, known RAM recovers the
// journal. 1 when the stored data are valid.
int32_t bkup_startup_checks(uint32_t faults);
// The program's signature and version into the RAM.
void bkup_write_signature();
// Zeroes every word.
void bkup_wipe();
// Nothing to write back on this board.
void bkup_flush();

// The journal's fatal messages, by their number in the program's table.
enum bkup_fatal_message : uint32_t {
  k_fatal_fifth_level = 0,   // a begin with four levels open
  k_fatal_level_full = 1,    // a 33rd record queued into a level
  k_fatal_queue_closed = 2,  // a record queued with no level open
  k_fatal_commit_closed = 3, // a commit with no level open
};

// A fatal journal error: logged with its text and queued to the screen,
// then the guest idles for ever, one instruction a pass, with interrupts
// and fields going on, so the message is drawn.
[[noreturn]] void bkup_fatal(uint32_t message);

// ---- the crash report -----------------------------------------------------------------

// Prints the code, its message and the two values at the report's three
// cells. Returns true when the message lets the game go on; otherwise
// halts. A code past the table shows as 0.
bool crash_report(uint32_t code, uint32_t first, uint32_t second);
// Translation on, then the code blinks on the LED port for ever.
[[noreturn]] void crash_halt(uint32_t code);
