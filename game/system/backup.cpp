// The battery-backed RAM's journal, word test, start-up check and
// signature, as guest routines at their guest addresses.
#include "game/system/backup.h"

#include "game/system/console.h"
#include "game/system/print.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/game_entry.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_levels = 4;
constexpr uint32_t k_records_per_level = 32;
constexpr uint32_t k_level_area = 0x400;
constexpr uint32_t k_record_bytes = 32;
static_assert(k_records_per_level * k_record_bytes <= k_level_area);
static_assert(k_backup_journal + k_levels * k_level_area == k_backup_base + k_backup_size);

// Level words: the upper half says open, bit 0x02000000 applying.
constexpr uint32_t k_level_open = 0x01000000;
constexpr uint32_t k_level_applying = 0x03000000;
constexpr uint32_t k_applying_bit = 0x02000000;
constexpr uint32_t k_count_shift = 24;

constexpr uint32_t k_pattern_a = 0x55555555;
constexpr uint32_t k_pattern_b = 0xAAAAAAAA;
// The fault bits of the word test, by byte lane from bits 24-31 down.
constexpr uint32_t k_lane_bits[4] = {1, 2, 4, 8};
constexpr uint32_t k_fault_used_half = 0x3;

constexpr uint32_t k_signature_bytes = 6;
constexpr uint32_t k_signature = bkup_logical(k_backup_signature);
constexpr uint32_t k_version = bkup_logical(k_backup_version);

// The longest message text the fatal line shows.
constexpr uint32_t k_fatal_text_max = 80;

// The screens build their argument lists this far below the current frame,
// and the crash report formats its text this far below its arguments.
constexpr uint32_t k_below_frame = 16;
constexpr uint32_t k_crash_text_below = 256;
// A crash message whose flag byte is this lets the game go on.
constexpr uint32_t k_crash_goes_on = 1;

uint32_t level_word(uint32_t level) { return k_backup_level_words + 4 * level; }
uint32_t level_count(uint32_t level) { return k_backup_level_counts + 4 * level; }

// The logical address of record k of a level.
uint32_t record_at(uint32_t level, uint32_t k) {
  return bkup_logical(k_backup_journal + k_level_area * level + k_record_bytes * k);
}

// The records a level counts, as many as its area holds: the count comes
// from the nv file.
uint32_t records_counted(uint32_t level) {
  uint32_t count = kt_r32(level_count(level)) >> k_count_shift;
  if (count > k_records_per_level) {
    kt_log_write("[backup] journal level %u counts %u records; only %u fit: applying those\n", level,
                 count, k_records_per_level);
    count = k_records_per_level;
  }
  return count;
}

// Writes one record: the sizes write absolute values, so a record applied
// twice leaves the same data. Other sizes write nothing.
void apply(uint32_t at) {
  uint32_t value = bkup_read32(at);
  uint32_t second = bkup_read32(at + 4);
  uint32_t target = bkup_read32(at + 8) & 0xFFFF;
  switch (bkup_read32(at + 12) & 0xF) {
    case 1:
      bkup_write8(target, value);
      break;
    case 2:
      bkup_write16(target, value);
      break;
    case 4:
      bkup_write32(target, value);
      break;
    case 8:
      bkup_write32(target, value);
      bkup_write32(target + 4, second);
      break;
    default:
      break;
  }
}

void apply_level(uint32_t level, uint32_t count) {
  for (uint32_t k = 0; k < count; k++) apply(record_at(level, k));
}

void clear_level(uint32_t level) {
  kt_w32(level_count(level), 0);
  kt_w32(level_word(level), 0);
}

// The backup's signature and version against the program's: the first bytes
// of its factory settings and its version word.
bool signature_matches() {
  for (uint32_t i = 0; i < k_signature_bytes; i++) {
    if (bkup_read8(k_signature + i) != kt_r8(k_factory_settings + i)) return false;
  }
  return bkup_read32(k_version) == kt_r32(k_program_version);
}

}  // namespace

// ---- logical storage ------------------------------------------------------------------

uint32_t bkup_read8(uint32_t x) { return kt_r8(bkup_byte_address(x)); }
uint32_t bkup_read16(uint32_t x) { return bkup_read8(x) << 8 | bkup_read8(x + 1); }
uint32_t bkup_read32(uint32_t x) { return bkup_read16(x) << 16 | bkup_read16(x + 2); }

void bkup_write8(uint32_t x, uint32_t value) { kt_w8(bkup_byte_address(x), value); }

void bkup_write16(uint32_t x, uint32_t value) {
  bkup_write8(x, value >> 8);
  bkup_write8(x + 1, value);
}

void bkup_write32(uint32_t x, uint32_t value) {
  bkup_write16(x, value >> 16);
  bkup_write16(x + 2, value);
}

// ---- counter cells -------------------------------------------------------------------

uint32_t bk_get32(uint32_t key) {
  const uint32_t cell = bk_cell(key);
  const uint32_t high = __builtin_bswap32(bus_read32(cell)) & 0xFFFF;
  const uint32_t low = __builtin_bswap32(bus_read32(cell + 4)) & 0xFFFF;
  return high << 16 | low;
}

// The first word holds the value with its halves exchanged, the second the
// value itself, each little-endian.
void bk_put32(uint32_t key, uint32_t value) {
  const uint32_t cell = bk_cell(key);
  bus_write32(cell, __builtin_bswap32(value << 16 | value >> 16));
  bus_write32(cell + 4, __builtin_bswap32(value));
}

void bk_add(uint32_t key, uint32_t amount) { bk_put32(key, bk_get32(key) + amount); }

// ---- the journal ----------------------------------------------------------------------

uint32_t bkup_nesting() {
  uint32_t n = 0;
  while (n < k_levels && (kt_r32(level_word(n)) >> 16) != 0) n++;
  return n;
}

void bkup_block_begin() {
  uint32_t n = bkup_nesting();
  if (n == k_levels) bkup_fatal(k_fatal_fifth_level);
  kt_w32(level_word(n), k_level_open);
}

void bkup_block_queue(const bkup_record& record) {
  uint32_t n = bkup_nesting();
  if (n == 0) bkup_fatal(k_fatal_queue_closed);
  uint32_t level = n - 1;
  uint32_t count = kt_r32(level_count(level)) >> k_count_shift;
  if (count >= k_records_per_level) bkup_fatal(k_fatal_level_full);
  uint32_t at = record_at(level, count);
  bkup_write32(at, record.value);
  bkup_write32(at + 4, record.second);
  bkup_write32(at + 8, record.target);
  bkup_write32(at + 12, record.size);
  kt_w32(level_count(level), (count + 1) << k_count_shift);
}

// The record lies on the guest stack at r1.
void bkup_block_queue_abi() {
  uint32_t sp = kt_ctx.r[1];
  bkup_block_queue(bkup_record{kt_r32(sp), kt_r32(sp + 4), kt_r32(sp + 8), kt_r32(sp + 12)});
}

void bkup_block_commit() {
  uint32_t n = bkup_nesting();
  if (n == 0) bkup_fatal(k_fatal_commit_closed);
  uint32_t level = n - 1;
  if (uint32_t count = records_counted(level)) {
    kt_w32(level_word(level), k_level_applying);
    apply_level(level, count);
  }
  clear_level(level);
}

// Levels of the nesting that were open but not applying lose their records.
// The levels above the nesting are cleared too: a count left there would
// otherwise be taken up by the next begin of that level.
void bkup_block_recover() {
  for (uint32_t level = bkup_nesting(); level-- > 0;) {
    if (!(kt_r32(level_word(level)) & k_applying_bit)) continue;
    if (uint32_t count = records_counted(level)) apply_level(level, count);
  }
  for (uint32_t level = 0; level < k_levels; level++) clear_level(level);
}

// ---- test, start-up, signature --------------------------------------------------------

uint32_t bkup_test_word(uint32_t address) {
  uint32_t saved = kt_r32(address);
  kt_w32(address, k_pattern_a);
  uint32_t wrong = kt_r32(address) ^ k_pattern_a;
  kt_w32(address, k_pattern_b);
  wrong |= kt_r32(address) ^ k_pattern_b;
  kt_w32(address, saved);
  uint32_t faults = 0;
  for (int lane = 0; lane < 4; lane++) {
    if ((wrong >> (24 - 8 * lane)) & 0xFF) faults |= k_lane_bits[lane];
  }
  return faults;
}

uint32_t bkup_test() {
  uint32_t faults = 0;
  for (uint32_t a = k_backup_base; a - k_backup_base < k_backup_size; a += 4) {
    faults |= bkup_test_word(a);
  }
  return faults;
}

int32_t bkup_startup_checks(uint32_t faults) {
  uint8_t status = uint8_t(kt_r8(k_board_status) &
                           ~(k_status_backup_failed | k_status_backup_lane_hi | k_status_backup_lane_lo));
  if (faults & k_lane_bits[0]) status |= k_status_backup_lane_hi;
  if (faults & k_lane_bits[1]) status |= k_status_backup_lane_lo;
  if (faults & k_fault_used_half) {
    kt_w8(k_board_status, status | k_status_backup_failed);
    return 0;
  }
  if (!signature_matches()) {
    kt_w8(k_board_status, status | k_status_backup_unknown);
    return 0;
  }
  kt_w8(k_board_status, status);
  bkup_block_recover();
  return 1;
}

int32_t bkup_startup() { return bkup_startup_checks(bkup_test()); }

// The guest leaves in condition field 1 the nesting it found before the
// recovery compared with 3.
void bkup_startup_abi() {
  uint32_t nesting = bkup_nesting();
  kt_ctx.r[3] = uint32_t(bkup_startup());
  kt_set_crf(1, int32_t(nesting) - 3);
}

// The other half of each signature word is kept.
void bkup_write_signature() {
  for (uint32_t i = 0; i < k_signature_bytes; i++) {
    bkup_write8(k_signature + i, kt_r8(k_factory_settings + i));
  }
  bkup_write32(k_version, kt_r32(k_program_version));
}

void bkup_wipe() {
  for (uint32_t a = k_backup_base; a - k_backup_base < k_backup_size; a += 4) kt_w32(a, 0);
}

void bkup_flush() {}

// ---- fatal errors ---------------------------------------------------------------------

// The message text is program data: only what lies in guest RAM is read,
// up to a bounded length, and anything unprintable shows as '?'. The log
// line tells a user why the game stopped; the screen shows it as the game
// does.
void bkup_fatal(uint32_t message) {
  char text[k_fatal_text_max + 1];
  uint32_t n = 0;
  uint32_t pointer = kt_r32(k_backup_fatal_texts + 4 * message);
  while (n < k_fatal_text_max && pointer < k_ram_size && n < k_ram_size - pointer) {
    uint32_t c = kt_r8(pointer + n);
    if (c == 0) break;
    text[n++] = (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  }
  text[n] = 0;
  kt_log_write("[backup] fatal error %u: \"%s\"; the game stops here\n", message, text);
  // The message pointer is the one argument, below the current frame.
  uint32_t sp = kt_ctx.r[1];
  uint32_t args = sp - k_below_frame;
  kt_w32(args - 4, pointer);
  kt_ctx.r[1] = args - k_below_frame;
  con_printf(k_backup_fatal_cell, args, k_backup_fatal_format, k_fn_text_draw, 0);
  kt_ctx.r[1] = sp;
  hang();
}

// ---- the crash report -----------------------------------------------------------------

namespace {

// One line of the report: the arguments go below the current frame, the
// text 256 bytes further down, and the text is written straight into the
// cells.
void crash_line(uint32_t cell, uint32_t format, uint32_t first, uint32_t second) {
  uint32_t args = kt_ctx.r[1] - k_below_frame;
  kt_w32(args - 4, first);
  kt_w32(args - 8, second);
  uint32_t text = args - k_crash_text_below;
  vorn_vsprintf(text, format, args);
  tile_puts(&text, cell);
}

}  // namespace

bool crash_report(uint32_t code, uint32_t first, uint32_t second) {
  if (code >= k_crash_codes) code = 0;
  uint32_t message = kt_r32(k_crash_messages + 4 * code);
  crash_line(k_crash_cell_message, k_crash_format_message, code, message + 1);
  crash_line(k_crash_cell_first, k_crash_format_first, first, 0);
  crash_line(k_crash_cell_second, k_crash_format_second, second, 0);
  if (kt_r8(message) == k_crash_goes_on) return true;
  crash_halt(code);
}

void crash_halt(uint32_t code) {
  kt_ctx.msr |= k_msr_relocate;
  led_blink(uint8_t(~code));
}

// r3 the code; the values shown are the caller's return address and r29.
void crash_report_abi() {
  crash_report(kt_ctx.r[3], kt_ctx.lr, kt_ctx.r[29]);
  kt_set_cr0(0);
}

// The same report from the exception vectors: the return address and the
// address where the exception was taken, with translation back on.
void exception_report_abi() {
  kt_ctx.msr |= k_msr_relocate;
  crash_report(kt_ctx.r[3], kt_ctx.lr, kt_ctx.spr[k_spr_srr0]);
  kt_set_cr0(0);
}

SYSTEM_BACKUP_ROUTINES(KT_ROUTINE_FORMS)
