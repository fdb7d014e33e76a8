// The widened game-assignments page and the port's INPUT SETTINGS and
// MULTIPLAYER pages. Each page is data: item records and value
// descriptors in guest memory, built at entry from the tables here and
// walked by one engine that steps a value, moves the cursor and draws.
#include "game/testmode/menu/port_pages.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "game/system/system_map.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/menu/port_menus.h"
#include "game/testmode/menu/port_push.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/port.h"

namespace {

// Runs one settings page at a time over three item sets. On entry the main-menu cursor picks the
// page word, the matching build function writes the page's tables, and the cursor goes on the exit
// item; both must be done before the first draw. Each later frame moves the cursor or calls the
// selected record's action, which steps a setting byte in place, and then redraws the page from
// the same records. ga_count, ga_item_addr and item_label each map item numbers for the current
// page and must agree. With the port's pages off, the game's own nine records are used.
enum port_page_word : uint32_t { k_page_assign = 0, k_page_input = 1, k_page_mp = 2 };

// The main-menu items that lead to the port's own pages.
constexpr uint32_t k_menu_input_item = 8;
constexpr uint32_t k_menu_mp_item = 9;

constexpr uint32_t k_game_items = 9;  // the program image's page, record 8 the exit item
constexpr uint32_t k_game_exit = 8;
// Items 0-7 are the game's, 8 has a record of its own, 9-13 are the five rows that build_assign
// adds and 14 is the exit item.
constexpr uint32_t k_assign_items = 15;
// Twelve option bytes, the eight entries of port_ffb2_items, two test items and the exit item.
constexpr uint32_t k_input_items = 23;
constexpr uint32_t k_mp_items = 7;

constexpr uint32_t k_label_column = 20;
constexpr uint32_t k_assign_value_column = 36;
constexpr uint32_t k_page_value_column = 40;
constexpr uint32_t k_cursor_column = 18;
constexpr uint32_t k_title_row = 3;
constexpr uint32_t k_mp_note_row = 21;
constexpr uint32_t k_footer_row_widened = 35;
constexpr uint32_t k_footer_row = 33;
// The widened page's exit item stands this many rows below the game's row.
constexpr uint32_t k_assign_exit_drop = 10;
constexpr uint32_t k_input_exit_row = 28;
constexpr uint32_t k_mp_exit_row = 17;
constexpr uint32_t k_session_most = 16;  // characters of the session's name shown

// gameassign_enter writes this word only while the port's pages are on, so readers test
// port_pages_on() first.
uint32_t page_word() { return kt_r32(k_port_page); }

// ---- building ------------------------------------------------------------------------------

void put_desc(uint32_t at, uint32_t setting, uint32_t names, uint32_t count, uint32_t column) {
  kt_w32(at + k_desc_setting, setting);
  kt_w32(at + k_desc_names, names);
  // Count and column are kept as single bytes; the longest list built here has 33 values.
  kt_w8(at + k_desc_count, uint8_t(count));
  kt_w8(at + k_desc_column, uint8_t(column));
}

void put_item(uint32_t at, uint32_t desc, uint32_t row) {
  // The action is a guest function address. gameassign_frame calls it on a selection, and
  // gameassign_draw takes this one as the sign that the item has a value to show.
  kt_w32(at + k_item_action, k_fn_gameassign_item_next);
  kt_w32(at + k_item_desc, desc);
  kt_w8(at + k_item_label_column, uint8_t(k_label_column));
  kt_w8(at + k_item_row, uint8_t(row));
}

// The game's exit record copied whole, on a row of the page.
void put_exit_item(uint32_t at, uint32_t row) {
  // Copying leaves the game's record as it is, which matters because the assignments page shows
  // that record itself. The action and label column carry over; the row alone is replaced.
  const uint32_t game = k_ga_game_records + k_item_bytes * k_game_exit;
  for (uint32_t i = 0; i < k_item_bytes; i++) kt_w8(at + i, kt_r8(game + i));
  kt_w8(at + k_item_row, uint8_t(row));
}

// A name table of count texts in slots of slot bytes from texts, each text
// made by name(k).
template <class F>
void put_names(uint32_t table, uint32_t texts, uint32_t slot, uint32_t count, F name) {
  for (uint32_t k = 0; k < count; k++) {
    char text[24];
    // The buffer is not initialised, so name must write a closing zero of its own; the cut that
    // follows just limits a long text.
    name(k, text, sizeof text);
    // Cuts at the end of the slot or of the buffer, whichever comes first: a slot of 8 keeps 7
    // characters and the zero, so a text cannot run into the next slot.
    text[slot - 1 < sizeof text - 1 ? slot - 1 : sizeof text - 1] = '\0';
    port_put_text(texts + slot * k, text);
    kt_w32(table + 4 * k, texts + slot * k);
  }
}
void put_fixed_names(uint32_t table, uint32_t texts, uint32_t slot, const char* const* names,
                     uint32_t count) {
  put_names(table, texts, slot, count,
            [&](uint32_t k, char* out, size_t n) { std::snprintf(out, n, "%s", names[k]); });
}
// A number, or "OFF" for a value of 0 where the list says so.
void number_text(char* out, size_t n, int32_t value, bool zero_off) {
  if (zero_off && value == 0) {
    std::snprintf(out, n, "OFF");
  } else {
    std::snprintf(out, n, "%d", int(value));
  }
}

// The game-assignments page's additions.
constexpr const char* k_aspect_names[] = {"4:3", "16:9", "16:10", "21:9", "32:9", "5:4"};
// The page offers the first five; the host's own menus store 5-7 as well.
constexpr const char* k_lines_names[] = {"NATIVE", "720", "1080", "1440", "2160",
                                         "ARCADE", "480",  "8K"};
constexpr uint32_t k_lines_offered = 5;
constexpr uint32_t k_lines_first_more = 5;

void build_assign() {
  port_put_text(k_ga_screen_label, "SCREEN");
  port_put_text(k_ga_resolution_label, "RESOLUTION");
  put_fixed_names(k_ga_aspect_names, k_ga_aspect_texts, 8, k_aspect_names, 6);
  put_fixed_names(k_ga_lines_names, k_ga_lines_texts, 8, k_lines_names, k_lines_first_more);
  // The texts of values 5-7 lie in a block of their own, but their pointers continue the same
  // table at entry 5, so one lookup serves all eight values.
  put_fixed_names(k_ga_lines_names + 4 * k_lines_first_more, k_ga_lines_more_texts, 8,
                  k_lines_names + k_lines_first_more, 3);
  const char* const soundtrack[] = {"SOUNDTRACK", "ORIGINAL", "CUSTOM"};
  const char* const framerate[] = {"FRAME RATE", "UNLOCKED", "ORIGINAL"};
  // Text 0 of each block is the item's label and texts 1 and 2 are its values. The name tables
  // below therefore start one slot in, while item_label uses the block's own address.
  for (uint32_t k = 0; k < 3; k++) {
    port_put_text(k_ga_soundtrack_texts + 16 * k, soundtrack[k]);
    port_put_text(k_ga_framerate_texts + 16 * k, framerate[k]);
  }
  for (uint32_t k = 0; k < 2; k++) {
    kt_w32(k_ga_soundtrack_names + 4 * k, k_ga_soundtrack_texts + 16 * (k + 1));
    kt_w32(k_ga_framerate_names + 4 * k, k_ga_framerate_texts + 16 * (k + 1));
  }
  port_put_text(k_ga_vsync_label, "VSYNC");
  const char* const vsync[] = {"ON", "OFF"};
  put_fixed_names(k_ga_vsync_names, k_ga_vsync_texts, 8, vsync, 2);

  struct added {
    uint32_t setting, names, count;
  };
  // The order here fixes item numbers 9-13; ga_item_addr and the label list in item_label follow
  // the same order.
  const added rows[] = {
      {k_setting_aspect, k_ga_aspect_names, 6},
      {k_setting_render_lines, k_ga_lines_names, k_lines_offered},
      {k_soundtrack_option, k_ga_soundtrack_names, 2},
      {k_setting_framerate, k_ga_framerate_names, 2},
      {k_setting_vsync, k_ga_vsync_names, 2},
  };
  for (uint32_t k = 0; k < std::size(rows); k++) {
    const uint32_t desc = k_ga_descs + k_desc_bytes * k;
    put_desc(desc, rows[k].setting, rows[k].names, rows[k].count, k_assign_value_column);
    // Four records lie together and the fifth stands at an address of its own, a split
    // ga_item_addr repeats; the five descriptors are consecutive.
    const uint32_t record = k < 4 ? k_ga_records + k_item_bytes * k : k_ga_vsync_record;
    // Gives rows 23, 25, 27, 29 and 31, below item 8 on row 21.
    put_item(record, desc, 23 + 2 * k);
  }
  put_desc(k_ga_item8_desc, k_setting_high_credit_max, k_ga_item8_names, 3,
           k_assign_value_column);
  put_item(k_ga_item8_record, k_ga_item8_desc, 21);
}

// INPUT SETTINGS.
constexpr const char* k_input_labels[] = {
    "STICK DEADZONE", "STICK LINEARITY", "TRIGGER DEADZONE", "TRIGGER LINEARITY", "STEER RATE",
    "STEER LOCK",     "INPUT DEVICE",    "FFB KICKS",        "FFB INVERT",        "FFB CENTRE",
    "FFB VIBRATION",  "RUMBLE",          "FFB MODE",         "STEERING LOAD",     "ROAD DETAIL",
    "IMPACT",         "DAMPING",         "ROAD MODE",        "MAX FORCE",         "SLEW",
    "TEST LEFT",      "TEST RIGHT",
};
constexpr int32_t port_ffb_list[] = {0, 25, 50, 75, 100, 150, 200};
constexpr int32_t port_ctr_list[] = {0, 25, 50, 75, 100, 150};
constexpr int32_t port_vib_list[] = {0, 25, 50, 75, 100};
constexpr const char* k_rate_names[] = {"OFF", "SLOW", "MEDIUM", "FAST"};
constexpr const char* k_device_names[] = {"AUTO", "PAD", "WHEEL"};
constexpr const char* k_onoff_names[] = {"OFF", "ON"};

constexpr const char* port_ffb2_mode_names[] = {"LEGACY", "MODERN"};
constexpr const char* port_ffb2_road_names[] = {"CLASSIC", "ENHANCED"};
constexpr const char* port_ffb2_slew_names[] = {"SOFT", "NORMAL", "SHARP"};
// Tells how a stored byte s is shown: index = (add + s) mod count, then names[index], or mult *
// index + base where names is null. MAX FORCE with s = 0 has index 9 and shows 100, with s = 1
// index 0 and shows 10. STEERING LOAD shows 100 for 0, 150 for 5 and wraps to 0 for 6.
struct ffb2_item {
  const char* label;
  uint16_t offset;  // of the option byte from 0x100000
  uint8_t count, add, base, mult;
  const char* const* names;
};
constexpr ffb2_item port_ffb2_items[] = {
    {"FFB MODE", 0x139, 2, 0, 0, 1, port_ffb2_mode_names},
    {"STEERING LOAD", 0x13A, 16, 10, 0, 10, nullptr},
    {"ROAD DETAIL", 0x13B, 16, 10, 0, 10, nullptr},
    {"IMPACT", 0x13C, 16, 10, 0, 10, nullptr},
    {"DAMPING", 0x13D, 11, 5, 0, 10, nullptr},
    {"ROAD MODE", 0x13E, 2, 1, 0, 1, port_ffb2_road_names},
    {"MAX FORCE", 0x13F, 10, 9, 10, 10, nullptr},
    {"SLEW", 0x140, 3, 1, 0, 1, port_ffb2_slew_names},
};

const char* linearity_word(int32_t v) {
  // The caller passes 10 to 100 in tens, so each word covers two values: 10 and 20 are SLIGHT, 90
  // and 100 are CUBIC. It names 0 LINEAR itself.
  return v <= 20 ? "SLIGHT" : v <= 40 ? "MILD" : v <= 60 ? "MEDIUM" : v <= 80 ? "HEAVY" : "CUBIC";
}

// A rotated list: value text k is list entry (k + add) mod n.
void put_list(uint32_t table, uint32_t texts, const int32_t* list, uint32_t n, uint32_t add) {
  // n must be the list's length, since the modulus is what keeps the index inside the list.
  put_names(table, texts, 8, n, [&](uint32_t k, char* out, size_t size) {
    number_text(out, size, list[(k + add) % n], true);
  });
}

void build_input_tables() {
  // The values are rotated by 6 steps of 500: a stored 0 shows 3000, 26 shows 16000 and 27 wraps
  // to 0.
  put_names(k_in_stick_names, k_in_stick_texts, 8, 33, [](uint32_t k, char* out, size_t n) {
    number_text(out, n, int32_t((k + 6) % 33 * 500), false);
  });
  // Rotated by 3 steps of 4: a stored 0 shows 12, 13 shows 64 and 14 wraps to 0.
  put_names(k_in_trigger_names, k_in_trigger_texts, 8, 17, [](uint32_t k, char* out, size_t n) {
    number_text(out, n, int32_t((k + 3) % 17 * 4), false);
  });
  // Not rotated, so the shown number is ten times the byte: 5 gives "MEDIUM 50". Such texts need
  // more than the 7 characters of a slot of 8. The stick and trigger items share this table.
  put_names(k_in_linearity_names, k_in_linearity_texts, 16, 11,
            [](uint32_t k, char* out, size_t n) {
              const int32_t v = int32_t(10 * k);
              if (v == 0) {
                std::snprintf(out, n, "LINEAR");
              } else {
                std::snprintf(out, n, "%s %d", linearity_word(v), int(v));
              }
            });
  // A stored 0 shows MEDIUM, 1 FAST, 2 OFF and 3 SLOW.
  put_names(k_in_rate_names, k_in_rate_texts, 8, 4, [](uint32_t k, char* out, size_t n) {
    std::snprintf(out, n, "%s", k_rate_names[(k + 2) % 4]);
  });
  put_names(k_in_lock_names, k_in_lock_texts, 8, 7,
            [](uint32_t, char* out, size_t n) { std::snprintf(out, n, "ARCADE"); });
  put_fixed_names(k_in_device_names, k_in_device_texts, 8, k_device_names, 3);
  // With add 4 a stored 0 shows 100, 1 shows 150, 2 shows 200 and 3 wraps to OFF. The three lists
  // below also show 100 for a stored 0.
  put_list(k_in_kicks_names, k_in_kicks_texts, port_ffb_list, 7, 4);
  port_put_text(k_in_off_text, k_onoff_names[0]);
  port_put_text(k_in_on_text, k_onoff_names[1]);
  kt_w32(k_in_onoff_names, k_in_off_text);
  kt_w32(k_in_onoff_names + 4, k_in_on_text);
  put_list(k_in_centre_names, k_in_centre_texts, port_ctr_list, 6, 4);
  put_list(k_in_vibration_names, k_in_vibration_texts, port_vib_list, 5, 4);
  put_list(k_in_rumble_names, k_in_rumble_texts, port_vib_list, 5, 4);
  port_put_text(k_in_hold_text, "HOLD START");
  kt_w32(k_in_hold_names, k_in_hold_text);
  // Both test items use this byte. Their list has one value, so a selection writes 0 back and the
  // text stays the same.
  kt_w8(k_in_test_byte, 0);
  for (uint32_t j = 0; j < std::size(port_ffb2_items); j++) {
    const ffb2_item& r = port_ffb2_items[j];
    // Each item has 64 bytes for 16 pointers and 192 bytes for 16 texts of 12. The lists of 16
    // values fill both completely, so a longer list would run into the next item's.
    put_names(k_in_ffb2_names + 64 * j, k_in_ffb2_texts + 192 * j, 12, r.count,
              [&](uint32_t k, char* out, size_t n) {
                const uint32_t index = (r.add + k) % r.count;
                if (r.names) {
                  std::snprintf(out, n, "%s", r.names[index]);
                } else {
                  number_text(out, n, int32_t(r.mult * index + r.base), false);
                }
              });
  }
}

void build_input() {
  port_put_text(k_in_title, " INPUT SETTINGS");
  build_input_tables();
  struct input_item {
    uint32_t names, count;
  };
  const input_item items[12] = {
      {k_in_stick_names, 33},    {k_in_linearity_names, 11}, {k_in_trigger_names, 17},
      {k_in_linearity_names, 11}, {k_in_rate_names, 4},       {k_in_lock_names, 7},
      {k_in_device_names, 3},     {k_in_kicks_names, 7},      {k_in_onoff_names, 2},
      {k_in_centre_names, 6},     {k_in_vibration_names, 5},  {k_in_rumble_names, 5},
  };
  for (uint32_t k = 0; k < 22; k++) {
    port_put_text(k_in_labels + 20 * k, k_input_labels[k]);
    const uint32_t desc = k_in_descs + k_desc_bytes * k;
    // The first twelve settings are consecutive bytes, so an item's place in the list also selects
    // its byte, and inserting one would shift those after it. name_entry relies on FFB INVERT
    // being number 8.
    if (k < 12) {
      put_desc(desc, k_input_options + k, items[k].names, items[k].count, k_page_value_column);
    } else if (k < 20) {
      // k - 12 selects the option byte, the count and the name table, while the label comes from
      // k_input_labels[k]; the two lists must keep the same order from entry 12 on.
      const ffb2_item& r = port_ffb2_items[k - 12];
      put_desc(desc, 0x100000 + r.offset, k_in_ffb2_names + 64 * (k - 12), r.count,
               k_page_value_column);
    } else {
      put_desc(desc, k_in_test_byte, k_in_hold_names, 1, k_page_value_column);
    }
    // One item to a row, from row 5 to row 26.
    put_item(k_in_records + k_item_bytes * k, desc, 5 + k);
  }
  // Record 22 is the last, where ga_count() - 1 looks for the exit item.
  put_exit_item(k_in_records + k_item_bytes * 22, k_input_exit_row);
}

// MULTIPLAYER.
constexpr const char* k_mp_labels_text[] = {"LINK",          "PLAYERS (HOST)", "CONTACT (HOST)",
                                            "AUTO JOIN",     "LEAVER (HOST)",  "SESSION"};
constexpr const char* k_mode_names[] = {"OFF", "LAN HOST", "LAN JOIN", "ONLINE HOST", "ONLINE JOIN"};
constexpr const char* k_contact_names[] = {"ORIGINAL", "OFF"};
constexpr const char* k_leave_names[] = {"ORIGINAL", "PARK"};
// The number of values of each item, in the order of the labels. build_mp leaves room for 8 per
// item: 32 bytes of pointers and 160 bytes of texts in slots of 20.
constexpr uint32_t k_mp_counts[] = {5, 7, 2, 2, 2, 1};

// The session's name as the page shows it: printable ASCII, anything else
// '?', at most 16 characters.
void session_text(char* out, size_t n) {
  const char* name = kaltorrecomp_link_session_name();
  char clean[k_session_most + 1];
  size_t i = 0;
  // A null name gives an empty text. A long one stops the loop at i = 16, which is still inside
  // the 17-byte buffer for the closing zero.
  for (; name && name[i] != '\0' && i < k_session_most; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    clean[i] = c >= 0x20 && c <= 0x7E ? char(c) : '?';
  }
  clean[i] = '\0';
  std::snprintf(out, n, "%.16s", clean);
}

void build_mp() {
  port_put_text(k_mp_title, " MULTIPLAYER");
  port_put_text(k_mp_note, "LEAVE THE TEST MENU TO APPLY");
  kt_w8(k_mp_session_byte, 0);
  for (uint32_t j = 0; j < 6; j++) {
    const uint32_t table = k_mp_names + 32 * j;
    const uint32_t texts = k_mp_texts + 160 * j;
    const uint32_t count = k_mp_counts[j];
    put_names(table, texts, 20, count, [&](uint32_t k, char* out, size_t n) {
      switch (j) {
        case 0: std::snprintf(out, n, "%s", k_mode_names[k]); break;
        // The byte holds the number of players less two: 0 shows 2 and 6 shows 8.
        case 1: std::snprintf(out, n, "%u", unsigned(k + 2)); break;
        case 2: std::snprintf(out, n, "%s", k_contact_names[k]); break;
        case 3: std::snprintf(out, n, "%s", k_onoff_names[k]); break;
        case 4: std::snprintf(out, n, "%s", k_leave_names[k]); break;
        // The name is fetched as the page is built, so a change while the page is open shows at
        // the next entry.
        default: session_text(out, n); break;
      }
    });
    port_put_text(k_mp_labels + 20 * j, k_mp_labels_text[j]);
    const uint32_t desc = k_mp_descs + k_desc_bytes * j;
    // The first five settings are consecutive bytes from k_setting_mp_link. SESSION only displays
    // a text, so it gets a byte with a single value that a selection leaves at 0.
    const uint32_t setting = j < 5 ? k_setting_mp_link + j : k_mp_session_byte;
    put_desc(desc, setting, table, count, k_page_value_column);
    put_item(k_mp_records + k_item_bytes * j, desc, 5 + 2 * j);
  }
  put_exit_item(k_mp_records + k_item_bytes * 6, k_mp_exit_row);
}

// ---- drawing -------------------------------------------------------------------------------

uint32_t cell(uint32_t row, uint32_t column) { return text_cell(k_text_layer_0, column, row); }

// Returns the guest address of the label. The input and multiplayer labels are found by slot, 20
// bytes each, and the game's through its pointer table; the exit item of each port page borrows
// the game's exit label.
uint32_t item_label(uint32_t i) {
  const uint32_t game_exit_label = kt_r32(k_ga_game_exit_label);
  if (in_page()) return i < k_input_items - 1 ? k_in_labels + 20 * i : game_exit_label;
  if (mp_page()) return i < k_mp_items - 1 ? k_mp_labels + 20 * i : game_exit_label;
  if (!port_pages_on() || i < 8) return kt_r32(k_ga_game_labels + 4 * i);
  constexpr uint32_t lab[] = {k_ga_item8_label,      k_ga_screen_label, k_ga_resolution_label,
                              k_ga_soundtrack_texts, k_ga_framerate_texts, k_ga_vsync_label};
  return i < k_assign_items - 1 ? lab[i - 8] : game_exit_label;
}

// The name a stored byte shows. A byte at or past the item's values (an
// older EEPROM's, or one of the host menus' own) never reads past its
// table: it shows the value the host is handed for it, the default entry
// 0, but for RESOLUTION, whose table names the host's three extra line
// counts too, and FFB INVERT, which the host takes as on.
uint32_t name_entry(uint32_t setting, uint32_t s, uint32_t count) {
  // A stored 6 shows "480" here, although stepping RESOLUTION runs through the first five values
  // alone.
  if (setting == k_setting_render_lines && s < std::size(k_lines_names)) return s;
  if (s < count) return s;
  // The byte at + 8 is FFB INVERT's: a stored 2 or more shows entry 1, ON.
  return setting == k_input_options + 8 ? 1 : 0;
}

void draw_value(uint32_t desc, uint32_t row) {
  const uint32_t setting = kt_r32(desc + k_desc_setting);
  const uint32_t names = kt_r32(desc + k_desc_names);
  const uint32_t s = kt_r8(setting);
  const uint32_t at = cell(row, kt_r8(desc + k_desc_column));
  // The descriptors built here all have a name table; where the table address is 0, the byte
  // itself is printed as a number.
  if (names != 0) {
    const uint32_t entry = name_entry(setting, s, kt_r8(desc + k_desc_count));
    (void)con_printf_guest(at, k_ga_name_format, kt_r32(names + 4 * entry));
  } else {
    (void)con_printf_guest(at, k_ga_number_format, s);
  }
}

void draw_titles() {
  const uint32_t title = cell(k_title_row, k_label_column);
  if (in_page()) {
    (void)con_printf_guest(title, k_ga_label_format, k_in_title);
  } else if (mp_page()) {
    (void)con_printf_guest(title, k_ga_label_format, k_mp_title);
    (void)con_printf_guest(cell(k_mp_note_row, k_label_column), k_ga_label_format, k_mp_note);
  } else {
    (void)con_printf_guest(title, k_ga_title_format, k_ga_title);
  }
  const bool widened = port_pages_on() && page_word() == k_page_assign;
  const uint32_t footer_row = widened ? k_footer_row_widened : k_footer_row;
  (void)con_printf_guest(cell(footer_row, k_label_column), k_ga_footer_format,
                         k_ga_footer_texts[0], k_ga_footer_texts[1]);
}

}  // namespace

// ---- the page's shape ----------------------------------------------------------------------

int in_page() { return port_pages_on() && page_word() == k_page_input ? 1 : 0; }
int mp_page() { return port_pages_on() && page_word() == k_page_mp ? 1 : 0; }

// The count includes the exit item, so count - 1 is its number on each page. The cursor's start
// and its wrap both rest on that.
uint32_t ga_count() {
  if (!port_pages_on()) return k_game_items;
  if (in_page()) return k_input_items;
  if (mp_page()) return k_mp_items;
  return k_assign_items;
}

uint32_t ga_item_addr(uint32_t n) {
  if (in_page()) return k_in_records + k_item_bytes * n;
  if (mp_page()) return k_mp_records + k_item_bytes * n;
  if (!port_pages_on() || n <= 7) return k_ga_game_records + k_item_bytes * n;
  if (n == 8) return k_ga_item8_record;
  if (n <= 12) return k_ga_records + k_item_bytes * (n - 9);
  if (n == 13) return k_ga_vsync_record;
  // Item 14 becomes record 8, the game's exit record itself and not a copy, so its row has to be
  // adjusted while drawing.
  return k_ga_game_records + k_item_bytes * (n - 6);
}

// ---- routines ------------------------------------------------------------------------------

void gameassign_enter() {
  if (port_pages_on()) {
    const uint32_t item = kt_r32(k_test_cursor);
    // Items 7, 8 and 9 of the widened menu carry the same action, so the cursor is what tells them
    // apart. The word must be stored before in_page() and mp_page() are asked below.
    kt_w32(k_port_page, item == k_menu_input_item ? k_page_input
                        : item == k_menu_mp_item  ? k_page_mp
                                                  : k_page_assign);
    if (in_page()) {
      build_input();
    } else if (mp_page()) {
      build_mp();
    } else {
      build_assign();
    }
  }
  // Steps to the page number right after the current one, so the entry's page and the one that
  // follows it must stay neighbours.
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  // Starts on the exit item: 14, 22 or 6 on the port's pages, 8 on the game's own. It needs the
  // page word set above.
  kt_w8(k_page_cursor, uint8_t(ga_count() - 1));
  text_layers_clear();
  gameassign_draw();
}

void gameassign_frame() {
  // Called before the switches are handled, so a value stepped in one frame is in place for the
  // next frame's call, even if that frame then leaves the page.
  port_settings_push();
  const uint32_t edges = kt_r32(k_switch_pressed);
  const uint32_t last = ga_count() - 1;
  const uint32_t c = kt_r8(k_page_cursor);
  if (edges & k_sw_next) {
    // Next wins over previous and previous over a selection when several edges arrive together.
    // Both moves wrap, and a cursor past the last item is brought back into range.
    kt_w8(k_page_cursor, uint8_t(c >= last ? 0 : c + 1));
  } else if (edges & k_sw_previous) {
    kt_w8(k_page_cursor, uint8_t(c == 0 || c > last ? last : c - 1));
  } else if (edges & k_sw_select) {
    // The call goes through the record's guest address, so value items and the exit item need no
    // separate cases here.
    kt_call(kt_r32(ga_item_addr(c) + k_item_action));
  }
  // The whole page is drawn again each frame, which removes the old cursor and value without erase
  // texts. This also happens in the frame that selects the exit item.
  text_layers_clear();
  gameassign_draw();
}

void gameassign_item_next() {
  // The action is called without arguments, so it finds its item again from the cursor, which must
  // not move before the call.
  const uint32_t desc = kt_r32(ga_item_addr(kt_r8(k_page_cursor)) + k_item_desc);
  const uint32_t setting = kt_r32(desc + k_desc_setting);
  const uint32_t s = kt_r8(setting);
  // The last value wraps to 0, and so does a byte beyond the count: RESOLUTION at 7 goes to 0,
  // NATIVE.
  kt_w8(setting, uint8_t(s + 1 < kt_r8(desc + k_desc_count) ? s + 1 : 0));
}

// Each step has already written its setting byte, so leaving changes nothing but the test page.
void gameassign_exit() { kt_w8(k_test_page, k_page_return); }

void gameassign_draw() {
  draw_titles();
  const uint32_t count = ga_count();
  const bool widened = port_pages_on() && page_word() == k_page_assign;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t record = ga_item_addr(i);
    uint32_t row = kt_r8(record + k_item_row);
    // The exit item here is the game's own record, so the shift is added to the row as drawn and
    // the record keeps its value. The other two pages have copies with their own rows.
    if (widened && i == count - 1) row += k_assign_exit_drop;
    (void)con_printf_guest(cell(row, kt_r8(record + k_item_label_column)), k_ga_label_format,
                           item_label(i));
    if (i == kt_r8(k_page_cursor)) {
      (void)con_printf_guest(cell(row, k_cursor_column), k_ga_cursor_format, k_cursor_glyph);
    }
    // Items with another action, such as the exit item, get a label but no value, and their
    // descriptor word is not read.
    if (kt_r32(record + k_item_action) == k_fn_gameassign_item_next) {
      draw_value(kt_r32(record + k_item_desc), row);
    }
  }
}

TESTMODE_PORT_PAGE_ROUTINES(KT_ROUTINE_FORMS)
