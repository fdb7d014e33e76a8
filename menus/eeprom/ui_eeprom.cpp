// The settings-EEPROM editor. A call reads the block from its store into a
// 128-byte copy, works on the copy under the game's rules (signature, one
// CRC-16 over copy 1 that copy 2 is checked against too, the write counter
// at the head of copy 1) and writes the copy back to every store, so the RAM
// image, the device and the battery-RAM mirror never disagree after it.
#include "menus/eeprom/ui_eeprom.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/system/system_map.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/guest_map.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/savestate.h"

namespace {

// ---- the block's layout, by EEPROM byte number ------------------------------------

constexpr uint32_t k_block_bytes = 2 * k_eeprom_words;
constexpr char k_signature[] = "KTKORD";
constexpr uint32_t k_signature_bytes = 6;
constexpr uint32_t k_crc_at = k_ee_crc - k_ee_image;  // high byte first
constexpr uint32_t k_copy1 = k_settings_copy1 - k_ee_image;
constexpr uint32_t k_copy2 = k_settings_copy2 - k_ee_image;
constexpr uint32_t k_copy_bytes = k_copy2 - k_copy1;  // the counter's two bytes first
static_assert(k_copy1 == 12 && k_copy2 == 70 && k_copy2 + k_copy_bytes == k_block_bytes);

// The bytes this editor itself reads or writes.
constexpr uint32_t k_coin = k_setting_coin_preset - k_ee_image;
constexpr uint32_t k_link_id = k_link_setting - k_ee_image;
constexpr uint32_t k_screen = k_setting_aspect - k_ee_image;
constexpr uint32_t k_resolution = k_setting_render_lines - k_ee_image;
constexpr uint32_t k_rows = k_input_options - k_ee_image;
constexpr uint32_t k_row_count = 13;  // +2D to +39: the input rows and the first force row
constexpr uint32_t k_max_force = k_setting_max_force - k_ee_image;
constexpr uint32_t k_mp_link = k_setting_mp_link - k_ee_image;

// The game's mirror in battery RAM: a 32-bit guest word a settings word,
// the settings word in its upper half, as the game's own mirror routines
// write and read it back.
constexpr uint64_t k_mirror_at = k_backup_settings - k_backup_base;
constexpr uint64_t k_mirror_end = k_mirror_at + 4 * k_eeprom_words;
static_assert(k_mirror_at == 122912 && k_mirror_end == 123168);

struct block {
  uint8_t b[k_block_bytes];
};

// ---- the stores ----------------------------------------------------------------

ui_ee_stores g_installed;
bool g_use_installed;

ui_ee_stores stores() {
  if (g_use_installed) return g_installed;
  ui_ee_stores s{};
  s.ram = bus_ram();
  s.ram_size = s.ram ? k_ram_size : 0;
  s.words = bus_eeprom()->words;
  s.backup = bus_backup(&s.backup_size);
  if (!s.backup) s.backup_size = 0;
  return s;
}

bool ram_holds(const ui_ee_stores& s, uint32_t address, uint32_t n) {
  return s.ram && uint64_t(address) + n <= s.ram_size;
}

bool mirror_present(const ui_ee_stores& s) { return s.backup && s.backup_size >= k_mirror_end; }

// ---- the block's checks ---------------------------------------------------------

uint16_t crc_of(const block& k, uint32_t copy) { return kt_nv_crc16(k.b + copy, k_copy_bytes); }
uint16_t stored_crc(const block& k) { return uint16_t(k.b[k_crc_at] << 8 | k.b[k_crc_at + 1]); }
bool signature_ok(const block& k) { return std::memcmp(k.b, k_signature, k_signature_bytes) == 0; }
bool copy_ok(const block& k, uint32_t copy) { return crc_of(k, copy) == stored_crc(k); }
bool valid(const block& k) { return signature_ok(k) && copy_ok(k, k_copy1); }
uint32_t counter(const block& k) { return uint32_t(k.b[k_copy1] << 8 | k.b[k_copy1 + 1]); }

// The CRC of copy 1 into its place, and copy 1 over copy 2.
void seal(block* k) {
  uint16_t crc = crc_of(*k, k_copy1);
  k->b[k_crc_at] = uint8_t(crc >> 8);
  k->b[k_crc_at + 1] = uint8_t(crc);
  std::memcpy(k->b + k_copy2, k->b + k_copy1, k_copy_bytes);
}

// ---- reading and writing the stores ----------------------------------------------

block device_block(const ui_ee_stores& s) {
  block k;
  for (int n = 0; n < k_eeprom_words; n++) {
    k.b[2 * n] = uint8_t(s.words[n] >> 8);
    k.b[2 * n + 1] = uint8_t(s.words[n]);
  }
  return k;
}

// The caller has checked that RAM holds the image.
block ram_block(const ui_ee_stores& s) {
  block k;
  std::memcpy(k.b, s.ram + k_ee_image, k_block_bytes);
  return k;
}

block mirror_block(const ui_ee_stores& s) {
  block k;
  for (int n = 0; n < k_eeprom_words; n++) {
    const uint8_t* slot = s.backup + k_mirror_at + 4 * n;
    k.b[2 * n] = slot[0];
    k.b[2 * n + 1] = slot[1];
  }
  return k;
}

// The device's words, and the mirror's slots where the battery RAM is
// large enough to hold them.
void write_device(const ui_ee_stores& s, const block& k) {
  bool mirror = mirror_present(s);
  for (int n = 0; n < k_eeprom_words; n++) {
    s.words[n] = uint16_t(k.b[2 * n] << 8 | k.b[2 * n + 1]);
    if (!mirror) continue;
    uint8_t* slot = s.backup + k_mirror_at + 4 * n;
    slot[0] = k.b[2 * n];
    slot[1] = k.b[2 * n + 1];
    slot[2] = 0;
    slot[3] = 0;
  }
}

// ---- commit ------------------------------------------------------------------------

// The pairs that fall in copy 1, applied in order: true when a byte changed.
bool apply_pairs(block* k, const int32_t* offsets, const int32_t* values, int count) {
  bool changed = false;
  for (int i = 0; i < count; i++) {
    uint32_t at = uint32_t(offsets[i]);
    if (at < k_copy1 || at >= k_copy1 + k_copy_bytes) continue;
    uint8_t value = uint8_t(values[i]);
    if (k->b[at] == value) continue;
    k->b[at] = value;
    changed = true;
  }
  return changed;
}

void count_write(block* k) {
  uint32_t next = (counter(*k) + 1) & 0xFFFF;
  k->b[k_copy1] = uint8_t(next >> 8);
  k->b[k_copy1 + 1] = uint8_t(next);
}

void trace_commit(const block& k, bool ram, const int32_t* offsets, const int32_t* values,
                  int count) {
  char head[96];
  std::snprintf(head, sizeof head, "[ui] EEPROM commit (%s): count %u crc %04X rows",
                ram ? "RAM image + device" : "device", counter(k), unsigned(stored_crc(k)));
  std::string line = head;
  for (int i = 0; i < count; i++) {
    char pair[32];
    std::snprintf(pair, sizeof pair, " +%02X=%u", unsigned(offsets[i]), unsigned(values[i]));
    line += pair;
  }
  kt_log_write("%s\n", line.c_str());
}

// ---- the dump ------------------------------------------------------------------------

void dump_line(const char* who, const char* name, const block& k) {
  char rows[2 * k_row_count + 1];
  for (uint32_t i = 0; i < k_row_count; i++) {
    std::snprintf(rows + 2 * i, 3, "%02X", unsigned(k.b[k_rows + i]));
  }
  kt_log_write("[settings] %s, %s: %s (header %s, crc %s), count %u, COIN %u, SCREEN %u, "
               "RESOLUTION %u, rows +2D..+39 %s, +3F %u\n",
               who, name, valid(k) ? "VALID" : "NOT VALID", signature_ok(k) ? "ok" : "absent",
               copy_ok(k, k_copy1) ? "ok" : "BAD", counter(k), unsigned(k.b[k_coin]),
               unsigned(k.b[k_screen]), unsigned(k.b[k_resolution]), rows,
               unsigned(k.b[k_max_force]));
}

}  // namespace

// ---- the stores' choice ------------------------------------------------------------

void ui_ee_stores_install(const ui_ee_stores& stores) {
  g_installed = stores;
  g_use_installed = true;
}

void ui_ee_stores_reset() {
  g_installed = {};
  g_use_installed = false;
}

// ---- reading -----------------------------------------------------------------------

int ui_game_ram_loaded() {
  ui_ee_stores s = stores();
  if (!ram_holds(s, k_ee_image, k_block_bytes)) return 0;
  return std::memcmp(s.ram + k_ee_image, k_signature, k_signature_bytes) == 0 ? 1 : 0;
}

int ui_ee_get(uint32_t pos) {
  if (pos >= k_block_bytes) return -1;
  ui_ee_stores s = stores();
  if (ui_game_ram_loaded()) return s.ram[k_ee_image + pos];
  return device_block(s).b[pos];
}

int ui_ee_device_valid() { return valid(device_block(stores())) ? 1 : 0; }

// ---- writing -----------------------------------------------------------------------

int ui_ee_commit(const int32_t* offsets, const int32_t* values, int count, int ram) {
  ui_ee_stores s = stores();
  block k;
  if (ram) {
    if (!ram_holds(s, k_ee_image, k_block_bytes)) return 0;
    k = ram_block(s);  // the game's image, taken as it is
  } else {
    k = device_block(s);
    if (!valid(k)) return 0;  // left to the game's own repair at its start-up
  }
  if (!apply_pairs(&k, offsets, values, count)) return 0;
  count_write(&k);
  seal(&k);
  if (ram) std::memcpy(s.ram + k_ee_image, k.b, k_block_bytes);
  write_device(s, k);
  if (kt_switch_on(kt_sw::KT_UI_TRACE)) trace_commit(k, ram != 0, offsets, values, count);
  return 1;
}

int ui_ee_boot_single() {
  ui_ee_stores s = stores();
  block k = device_block(s);
  if (!signature_ok(k)) return 0;
  int link_id = k.b[k_link_id];
  int mp_link = k.b[k_mp_link];
  bool repaired = false;
  if (copy_ok(k, k_copy1)) {
    if (link_id == 0 && mp_link == 0) return 0;
  } else if (copy_ok(k, k_copy2)) {
    std::memcpy(k.b + k_copy1, k.b + k_copy2, k_copy_bytes);
    repaired = true;
  } else {
    kt_log_write("[ui] boot: the settings EEPROM fails its CRC and so does its backup copy: left "
                 "to the game's own check (the board stays out: comm_detect reads LINK OFF before "
                 "the front-end opens MULTIPLAYER)\n");
    return 0;
  }
  k.b[k_link_id] = 0;
  k.b[k_mp_link] = 0;
  seal(&k);
  write_device(s, k);
  kt_log_write("[ui] boot: a single cabinet -- the settings EEPROM's link bytes from the last run "
               "(LINK ID +1E %d, MULTIPLAYER LINK +41 %d) set to SINGLE / OFF%s; crc %04X\n",
               link_id, mp_link,
               repaired ? " (the block failed its CRC: repaired from its backup copy first)" : "",
               unsigned(stored_crc(k)));
  return 1;
}

void ui_ee_dump(const char* who) {
  ui_ee_stores s = stores();
  dump_line(who, "EEPROM device", device_block(s));
  if (!ram_holds(s, k_ee_image, k_block_bytes)) {
    kt_log_write("[settings] %s: the board is shut down (no RAM image, no battery RAM)\n", who);
    return;
  }
  dump_line(who, "game RAM image", ram_block(s));
  if (mirror_present(s)) dump_line(who, "battery RAM mirror", mirror_block(s));
}

// ---- the running game ---------------------------------------------------------------

uint32_t ui_game_state() {
  ui_ee_stores s = stores();
  return ram_holds(s, k_state_running, 1) ? s.ram[k_state_running] : 0;
}

void ui_game_restart() { kt_state_request_jump(k_fn_game_restart); }

int ui_game_link_status() {
  ui_ee_stores s = stores();
  return ram_holds(s, k_link_byte, 1) ? int(int8_t(s.ram[k_link_byte])) : 0;
}
