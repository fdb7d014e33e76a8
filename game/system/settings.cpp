// The settings EEPROM and the settings record, as guest routines at their
// guest addresses: the pin protocol of the serial EEPROM, the image's load
// and save, the check and its repairs, the commit, the battery RAM's copy,
// and the decoding of the port's option bytes.
#include "game/system/settings.h"

#include "game/system/board.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// ---- the I/O board's control byte -----------------------------------------------------

constexpr uint8_t k_pin_bank = 0x01;     // the switch register shows the EEPROM's data-out
constexpr uint8_t k_pin_command = 0x10;  // raised at the start of each command
constexpr uint8_t k_pin_data_in = 0x20;
constexpr uint8_t k_pin_select = 0x40;
constexpr uint8_t k_pin_clock = 0x80;
constexpr uint8_t k_data_out = 0x20;     // in the switch register's byte

constexpr uint32_t k_pin_ticks = 6;        // the wait around every pin change
constexpr uint32_t k_disable_ticks = 1000;  // after the write disable
constexpr uint32_t k_delay_pass = 4;
constexpr uint32_t k_ready_pass = 6;

// Commands, each with the zero bit before its start bit: READ and WRITE
// take the 6-bit address next; the enable and disable carry theirs.
constexpr uint32_t k_cmd_read = 0b0110;
constexpr uint32_t k_cmd_write = 0b0101;
constexpr uint32_t k_cmd_opcode_bits = 4;
constexpr uint32_t k_cmd_write_enable = 0b0100110000;
constexpr uint32_t k_cmd_write_disable = 0b0100000000;
constexpr uint32_t k_cmd_long_bits = 10;
constexpr uint32_t k_address_bits = 6;
constexpr uint32_t k_word_bits = 16;

constexpr uint32_t k_words = 64;
constexpr uint32_t k_image_bytes = 2 * k_words;

// ---- the image --------------------------------------------------------------------------

constexpr uint32_t k_signature_bytes = 6;
constexpr uint32_t k_record_bytes = 58;
constexpr uint32_t k_factory_bytes = 70;  // signature, CRC, version and copy 1
constexpr uint32_t k_crc_pass = 13;
constexpr uint32_t k_backup_save_pass = 9;
constexpr uint32_t k_backup_load_pass = 10;
constexpr uint32_t k_backup_load_left_r4 = 0x7000F08F;
constexpr uint32_t k_copies_differ = 0xFFFF;  // copy 2's counter, so that the commit writes

constexpr uint32_t k_check_copy1_bad = 1;
constexpr uint32_t k_check_copy2_bad = 2;
constexpr uint32_t k_check_wrong = 3;

void pins_set(uint8_t bits) { kt_w8(k_io_control, kt_r8(k_io_control) | bits); }
void pins_clear(uint8_t bits) { kt_w8(k_io_control, kt_r8(k_io_control) & uint8_t(~bits)); }

void pin_to(uint8_t bit, bool on) {
  if (on) {
    pins_set(bit);
  } else {
    pins_clear(bit);
  }
}

void select_off() {
  pins_clear(k_pin_select);
  ee_delay(k_pin_ticks);
}

void copy_bytes(uint32_t to, uint32_t from, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) kt_w8(to + i, kt_r8(from + i));
}

bool signature_matches() {
  for (uint32_t i = 0; i < k_signature_bytes; i++) {
    if (kt_r8(k_ee_image + i) != kt_r8(k_factory_settings + i)) return false;
  }
  return true;
}

// The write finishes when the EEPROM's busy reads end; the model answers
// ready after five, so the wait needs no limit of its own. Every pass is a
// back-edge and every read a device read, so guest time runs on through it.
void wait_ready() {
  uint32_t start = kt_timebase(k_spr_tbl_read);
  for (;;) {
    uint32_t waited = kt_timebase(k_spr_tbl_read) - start;
    bool ready = kt_r8(k_io_switches) & k_data_out;
    if (waited >= k_pin_ticks && ready) return;
    kt_cyc += k_ready_pass;
    kt_loop_edge();
  }
}

// ---- the option bytes ---------------------------------------------------------------------

// One option byte: its value is ((offset + b) mod count) x step + base, or
// the entry of values at that index, where a b of count or more counts as 0.
struct option_row {
  uint32_t count;
  uint32_t offset;
  int32_t base;
  int32_t step;
  const int32_t* values;  // null: base and step
};

constexpr int32_t k_steer_rates[] = {0, 5, 10, 24};
constexpr int32_t k_kicks[] = {0, 25, 50, 75, 100, 150, 200};
constexpr int32_t k_centres[] = {0, 25, 50, 75, 100, 150};
constexpr int32_t k_percents[] = {0, 25, 50, 75, 100};

// The input page in page order. "STEER LOCK" is never read back and
// "FFB INVERT" is a flag; their rows stand unused.
constexpr int k_steer_lock_item = 5;
constexpr int k_invert_item = 8;
constexpr int32_t k_steer_lock_sent = -1;
constexpr option_row k_input_rows[12] = {
    {33, 6, 0, 500, nullptr},   // "STICK DEADZONE"
    {11, 0, 0, 10, nullptr},    // "STICK LINEARITY"
    {17, 3, 0, 4, nullptr},     // "TRIGGER DEADZONE"
    {11, 0, 0, 10, nullptr},    // "TRIGGER LINEARITY"
    {4, 2, 0, 0, k_steer_rates},  // "STEER RATE": "OFF", "SLOW", "MEDIUM", "FAST"
    {1, 0, 0, 0, nullptr},      // "STEER LOCK"
    {3, 0, 0, 1, nullptr},      // "INPUT DEVICE": "AUTO", "PAD", "WHEEL"
    {7, 4, 0, 0, k_kicks},      // "FFB KICKS"
    {2, 0, 0, 1, nullptr},      // "FFB INVERT"
    {6, 4, 0, 0, k_centres},    // "FFB CENTRE"
    {5, 4, 0, 0, k_percents},   // "FFB VIBRATION"
    {5, 4, 0, 0, k_percents},   // "RUMBLE"
};

constexpr option_row k_ffb_rows[8] = {
    {2, 0, 0, 1, nullptr},    // "FFB MODE": "LEGACY", "MODERN"
    {16, 10, 0, 10, nullptr},  // "STEERING LOAD"
    {16, 10, 0, 10, nullptr},  // "ROAD DETAIL"
    {16, 10, 0, 10, nullptr},  // "IMPACT"
    {11, 5, 0, 10, nullptr},   // "DAMPING"
    {2, 1, 0, 1, nullptr},     // "ROAD MODE": "CLASSIC", "ENHANCED"
    {10, 9, 10, 10, nullptr},  // "MAX FORCE"
    {3, 1, 0, 1, nullptr},     // "SLEW": "SOFT", "NORMAL", "SHARP"
};

int32_t option_value(const option_row& row, uint32_t byte) {
  uint32_t index = (row.offset + (byte < row.count ? byte : 0)) % row.count;
  return row.values ? row.values[index] : int32_t(index) * row.step + row.base;
}

}  // namespace

// ---- the EEPROM's pins ------------------------------------------------------------------

// A pin wait is a few ticks: its passes fold their own charge, so it lasts
// about as long as the guest's loop (a tick's worth of passes would make
// each wait some 40 guest microseconds and the EEPROM's load many fields).
uint32_t ee_delay(uint32_t ticks) {
  uint32_t start = kt_timebase(k_spr_tbl_read);
  uint32_t end = read_timebase_until(
      k_delay_pass, [start, ticks](uint32_t tb) { return tb - start >= ticks; },
      kt_wait_step::each_pass);
  return end - start;
}

void ee_begin() {
  kt_w8(k_io_control, (kt_r8(k_io_control) | k_pin_command) & uint8_t(~(k_pin_data_in | k_pin_clock)));
  ee_delay(k_pin_ticks);
  pins_set(k_pin_select);
  ee_delay(k_pin_ticks);
}

void ee_send_bits(uint32_t bits, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    pin_to(k_pin_data_in, i < 32 && (bits >> i & 1));
    ee_delay(k_pin_ticks);
    pins_set(k_pin_clock);
    ee_delay(k_pin_ticks);
    pins_clear(k_pin_clock);
  }
}

uint32_t ee_recv_word() {
  uint32_t word = 0;
  for (uint32_t i = 0; i < k_word_bits; i++) {
    ee_delay(k_pin_ticks);
    pins_set(k_pin_clock);
    ee_delay(k_pin_ticks);
    uint32_t in = kt_r8(k_io_switches);
    pins_clear(k_pin_clock);
    word = word << 1 | (in & k_data_out ? 1 : 0);
  }
  return word & 0xFFFF;
}

void eeprom_load() {
  irq_disable();
  kt_w8(k_io_control, k_pin_bank);
  for (uint32_t n = 0; n < k_words; n++) {
    ee_begin();
    ee_send_bits(k_cmd_read, k_cmd_opcode_bits);
    ee_send_bits(n, k_address_bits);
    kt_w16(k_ee_image + 2 * n, ee_recv_word());
    select_off();
  }
  irq_enable();
}

void eeprom_save() {
  irq_disable();
  kt_w8(k_io_control, k_pin_bank);
  ee_begin();
  ee_send_bits(k_cmd_write_enable, k_cmd_long_bits);
  select_off();
  for (uint32_t n = 0; n < k_words; n++) {
    ee_begin();
    ee_send_bits(k_cmd_write, k_cmd_opcode_bits);
    ee_send_bits(n, k_address_bits);
    ee_send_bits(kt_r16(k_ee_image + 2 * n), k_word_bits);
    select_off();
    pins_set(k_pin_select);
    wait_ready();
    select_off();
  }
  ee_begin();
  ee_send_bits(k_cmd_write_disable, k_cmd_long_bits);
  select_off();
  ee_delay(k_disable_ticks);
  irq_enable();
}

// ---- the settings record ---------------------------------------------------------------

uint32_t settings_crc16(uint32_t start, uint32_t length) {
  uint32_t crc = 0;
  for (uint32_t i = 0; i < length; i++) {
    uint32_t index = ((crc >> 8) ^ kt_r8(start + i)) & 0xFF;
    crc = ((crc << 8) ^ kt_r16(k_crc16_table + 2 * index)) & 0xFFFF;
    kt_cyc += k_crc_pass;
    kt_loop_edge();
  }
  return crc;
}

uint32_t settings_check() {
  if (!signature_matches()) return k_check_wrong;
  if (kt_r32(k_ee_version) != kt_r32(k_program_version)) return k_check_wrong;
  uint32_t stored = kt_r16(k_ee_crc);
  uint32_t copy1_bad = settings_crc16(k_settings_copy1, k_record_bytes) != stored;
  uint32_t copy2_bad = settings_crc16(k_settings_copy2, k_record_bytes) != stored;
  return copy1_bad * k_check_copy1_bad + copy2_bad * k_check_copy2_bad;
}

void settings_factory_reset() {
  uint32_t counter = signature_matches() ? kt_r16(k_settings_copy1) : 0;
  copy_bytes(k_ee_image, k_factory_settings, k_factory_bytes);
  kt_w16(k_settings_copy1, counter);
}

void settings_commit() {
  bool changed = false;
  for (uint32_t i = 0; i < k_record_bytes && !changed; i++) {
    changed = kt_r8(k_settings_copy1 + i) != kt_r8(k_settings_copy2 + i);
  }
  if (!changed) return;
  kt_w16(k_settings_copy1, kt_r16(k_settings_copy1) + 1);
  kt_w16(k_ee_crc, settings_crc16(k_settings_copy1, k_record_bytes));
  copy_bytes(k_settings_copy2, k_settings_copy1, k_record_bytes);
  eeprom_save();
  backup_save_settings();
}

void backup_save_settings() {
  for (uint32_t n = 0; n < k_words; n++) {
    kt_w32(k_backup_settings + 4 * n, kt_r16(k_ee_image + 2 * n) << 16);
    kt_cyc += k_backup_save_pass;
  }
}

void backup_load_settings() {
  for (uint32_t n = 0; n < k_words; n++) {
    kt_w16(k_ee_image + 2 * n, kt_r32(k_backup_settings + 4 * n) >> 16);
    kt_cyc += k_backup_load_pass;
  }
  kt_dcall(k_fn_bkup_flush, [] { bkup_flush_abi(); });
}

// The reload proves that the EEPROM keeps what was written. One that does
// not would leave whatever it answers as the settings the game runs on, so
// the repaired image is put back and only the status bit tells.
uint32_t settings_reload_checked() {
  uint8_t repaired[k_image_bytes];
  for (uint32_t i = 0; i < k_image_bytes; i++) repaired[i] = uint8_t(kt_r8(k_ee_image + i));
  eeprom_load();
  uint32_t result = settings_check();
  if (result != 0) {
    for (uint32_t i = 0; i < k_image_bytes; i++) kt_w8(k_ee_image + i, repaired[i]);
    kt_w8(k_board_status, kt_r8(k_board_status) | k_status_settings_invalid);
  }
  return result;
}

uint32_t settings_init() {
  kt_w8(k_board_status, kt_r8(k_board_status) & uint8_t(~k_status_settings_invalid));
  eeprom_load();
  uint32_t result = settings_check();
  if (result == 0) return 0;
  if (result == k_check_copy1_bad) copy_bytes(k_settings_copy1, k_settings_copy2, k_record_bytes);
  if (result == k_check_wrong) {
    backup_load_settings();
    if (settings_check() != 0) settings_factory_reset();
  }
  kt_w16(k_settings_copy2, k_copies_differ);
  settings_commit();
  return settings_reload_checked();
}

// ---- the port's option bytes ------------------------------------------------------------

void settings_input_options(kaltorrecomp_input_settings* out) {
  int32_t values[12];
  for (int i = 0; i < 12; i++) {
    uint32_t byte = kt_r8(k_input_options + uint32_t(i));
    if (i == k_steer_lock_item) {
      values[i] = k_steer_lock_sent;
    } else if (i == k_invert_item) {
      values[i] = byte != 0;
    } else {
      values[i] = option_value(k_input_rows[i], byte);
    }
  }
  *out = {values[0], values[1], values[2], values[3], values[4],  values[5],
          values[6], values[7], values[8], values[9], values[10], values[11]};
}

void settings_ffb_options(kaltorrecomp_ffb2_settings* out) {
  int32_t values[8];
  for (int i = 0; i < 8; i++) values[i] = option_value(k_ffb_rows[i], kt_r8(k_ffb_options + uint32_t(i)));
  *out = {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
}

// ---- adapters ---------------------------------------------------------------------------

void eeprom_load_abi() {
  eeprom_load();
  kt_ctx.r[4] = 0;
  kt_ctx.xer |= k_xer_ca;
}

void settings_commit_abi() {
  settings_commit();
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
}

void settings_check_abi() {
  kt_ctx.r[3] = settings_check();
  kt_ctx.xer |= k_xer_ca;
}

void settings_factory_reset_abi() {
  settings_factory_reset();
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
}

void backup_load_settings_abi() {
  backup_load_settings();
  kt_ctx.r[4] = k_backup_load_left_r4;
  kt_ctx.xer |= k_xer_ca;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_crc16 KT_NATIVE(settings_crc16)
SYSTEM_SETTINGS_ROUTINES(KT_ROUTINE_FORMS)
