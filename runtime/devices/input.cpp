// The input record: its defaults, the latch that builds the next field's
// record at the end of every field, the input-board type, the registries of
// cheat and option words that travel in the record, and the light-gun
// coordinate conversion. The link's exchange of records reaches the latch
// through the record it fits (kt_input_exchange).
#include "runtime/devices/input.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/host_services.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

// Local cheat and option words build up between fields, and the latch merges them with scripted or
// sampled controls into a fresh record, which replaces this one only when the exchange returns 0.
// Readers of the current field, such as kt_option, see this record, while the kt_cheats_local and
// kt_option_local families see the local words. A local change therefore shows in the current
// record only after a later latch. Labels and choice lists are registered separately and do not
// travel in the record.
kt_input_record kt_input_current;

namespace {

constexpr int k_cheats = 32;
// Eight options of four bits each fill the 32-bit options word exactly, so a ninth would need a
// wider word in the record.
constexpr int k_options = 8;

int g_board = k_board_light_gun;
int g_scripted;
kt_input_force_step g_force_step;

const char* g_cheat_label[k_cheats];
uint32_t g_cheat_actions;
uint32_t g_cheats_local;
// Bits waiting for the next latch, which sends them once and clears them.
uint32_t g_cheat_pulse;

// Only the pointers are kept, so the label and the choice list must outlive the registration.
struct option_row {
  const char* label;
  const char* const* choices;
  uint32_t count;
};
option_row g_opt[k_options];
uint32_t g_options_local;
// One bit per option: set when its choice came from kt_options_set_local_all, so that a later
// registration does not overwrite it with the default.
uint32_t g_options_saved;

int g_cheat_switch_read;
int g_option_switch_read;

// Playing alone.
uint32_t no_autojoin_buttons(uint64_t) { return 0; }
int no_exchange(kt_input_record*, kt_input_record*, uint64_t) { return 0; }

constexpr kt_input_exchange k_null_exchange = {no_autojoin_buttons, no_exchange};
// Never null, so the latch calls through it without a check.
const kt_input_exchange* g_exchange = &k_null_exchange;

// Base 0 lets the text choose its radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. An
// unset switch gives 0.
uint32_t switch_number(const char* value) {
  return value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0)) : 0;
}

uint32_t choice_of(uint32_t word, int n) { return (word >> (4 * n)) & 15; }

// Replaces one four-bit field and leaves the others: word 0x321 with n = 1 and c = 5 becomes
// 0x351. A choice above 15 loses its high bits.
uint32_t with_choice(uint32_t word, int n, uint32_t c) {
  return (word & ~(15u << (4 * n))) | ((c & 15) << (4 * n));
}

}  // namespace

kt_input_record kt_input_defaults() {
  kt_input_record r{};
  r.gun1_x = r.gun2_x = 399;
  r.gun1_y = r.gun2_y = 271;
  r.steer = 128;
  return r;
}

void kt_input_exchange_fit(const kt_input_exchange* exchange) {
  g_exchange = exchange != nullptr ? exchange : &k_null_exchange;
}

const kt_input_exchange* kt_input_exchange_fitted() { return g_exchange; }

void kt_input_set_board(int type) { g_board = type; }

void kt_input_set_force_step(kt_input_force_step step) { g_force_step = step; }

int kt_input_board() { return g_board; }

int kt_input_scripted() {
  g_scripted = kt_host()->scripted(nullptr, 0);
  return g_scripted;
}

int kt_input_latch() {
  uint64_t field = kaltorrecomp_frame_count();
  kt_input_record next = kt_input_defaults();
  const kt_host_services* host = kt_host();
  // A script drives the record in place of the controls; the force step
  // still runs for the open pad. A light-gun board's sampled fields have no
  // force step.
  g_scripted = host->scripted(&next, field);
  if (!g_scripted) host->sample(&next);
  if (g_force_step && (g_scripted || g_board == k_board_driving)) {
    g_force_step(host->pad_joystick());
  }

  // The switch is read once, at the first latch after a reset, and its bits are added to those
  // already set.
  if (!g_cheat_switch_read) {
    g_cheat_switch_read = 1;
    g_cheats_local |= switch_number(kt_switch_value(kt_sw::KT_CHEATS));
  }
  next.cheats = g_cheats_local | g_cheat_pulse;
  g_cheat_pulse = 0;

  if (!g_option_switch_read) {
    g_option_switch_read = 1;
    // Unlike the cheats, a given switch replaces the whole options word, including registered
    // defaults.
    if (const char* options = kt_switch_value(kt_sw::KT_OPTIONS)) g_options_local = switch_number(options);
  }
  next.options = g_options_local;

  // The filter sees the cheats and options already in place. Autojoin buttons are added after it,
  // so it cannot remove them, and the exchange comes last to receive the finished record.
  host->ui_filter_input(&next, field);
  next.buttons |= g_exchange->autojoin_buttons(field);
  if (int exchanged = g_exchange->exchange(&next, &kt_input_current, field)) return exchanged;
  kt_input_current = next;
  return 0;
}

// Maps the area linearly onto x 147 to 652 and y 79 to 464. In a 640 by 480 area, (319, 239) gives
// 319 * 505 / 639 + 147 = 399 and 239 * 385 / 479 + 79 = 271, the default gun position.
void kt_gun_from_screen(int x, int y, int w, int h, uint16_t* gun_x, uint16_t* gun_y) {
  if (x < 0) x = 0;
  if (x >= w) x = w - 1;
  if (y < 0) y = 0;
  if (y >= h) y = h - 1;
  // A degenerate area has one position.
  if (x < 0) x = 0;
  // With a width or height of 0 the upper clamp leaves -1, which this second lower clamp brings
  // back to 0.
  if (y < 0) y = 0;
  int dx = w < 2 ? 1 : w - 1;
  int dy = h < 2 ? 1 : h - 1;
  if (gun_x) *gun_x = static_cast<uint16_t>(int64_t{x} * 505 / dx + 147);
  if (gun_y) *gun_y = static_cast<uint16_t>(int64_t{y} * 385 / dy + 79);
}

int input_state(kt_state_stream* s) {
  // The record is one raw block, so changing its size or layout changes the state format.
  kt_state_io(s, &kt_input_current, sizeof kt_input_current);
  return kt_state_ok(s);
}

// ---- cheats -------------------------------------------------------------------

void kt_cheat_add(int n, const char* label) {
  if (n < 0 || n >= k_cheats) return;
  g_cheat_label[n] = label;
}

void kt_cheat_add_action(int n, const char* label) {
  if (n < 0 || n >= k_cheats) return;
  g_cheat_label[n] = label;
  g_cheat_actions |= 1u << n;
}

const char* kt_cheat_label(int n) { return n >= 0 && n < k_cheats ? g_cheat_label[n] : nullptr; }

int kt_cheat_is_action(int n) { return n >= 0 && n < k_cheats ? (g_cheat_actions >> n) & 1 : 0; }

void kt_cheat_pulse(int n) {
  if (n >= 0 && n < k_cheats) g_cheat_pulse |= 1u << n;
}

uint32_t kt_cheats_local() { return g_cheats_local; }

uint32_t kt_cheats_set_local(uint32_t word) {
  // Action cheats are masked out, so they cannot be held on through this call; kt_cheat_pulse
  // sends them for one field.
  g_cheats_local = word & ~g_cheat_actions;
  return g_cheats_local;
}

// ---- options ------------------------------------------------------------------

void kt_option_add(int n, const char* label, const char* const* choices, uint32_t count,
                   uint32_t default_choice) {
  if (n < 0 || n >= k_options) return;
  g_opt[n] = option_row{label, choices, count};
  // A saved choice survives only if the option still offers it: with count 3, a saved 2 is kept
  // and a saved 5 gives way to the default.
  bool keep = (g_options_saved >> n) & 1 && choice_of(g_options_local, n) < count;
  if (!keep) g_options_local = with_choice(g_options_local, n, default_choice);
}

const char* kt_option_label(int n) { return n >= 0 && n < k_options ? g_opt[n].label : nullptr; }

const char* kt_option_choice(int n, uint32_t c) {
  if (n < 0 || n >= k_options || c >= g_opt[n].count || !g_opt[n].choices) return nullptr;
  return g_opt[n].choices[c];
}

uint32_t kt_option_count(int n) { return n >= 0 && n < k_options ? g_opt[n].count : 0; }

uint32_t kt_option_local(int n) {
  return n >= 0 && n < k_options ? choice_of(g_options_local, n) : 0;
}

void kt_option_set_local(int n, uint32_t c) {
  if (n >= 0 && n < k_options) g_options_local = with_choice(g_options_local, n, c);
}

uint32_t kt_option(int n) { return n >= 0 && n < k_options ? choice_of(kt_input_current.options, n) : 0; }

uint32_t kt_options_local_all() { return g_options_local; }

void kt_options_set_local_all(uint32_t word) {
  g_options_local = word;
  g_options_saved = 0xFF;
}

// The fitted exchange stays in place, but labels and options must be registered again. Clearing
// the two read flags makes the next latch consult the switches afresh.
void kt_input_reset() {
  std::memset(&kt_input_current, 0, sizeof kt_input_current);
  g_board = k_board_light_gun;
  g_scripted = 0;
  g_force_step = nullptr;
  std::memset(g_cheat_label, 0, sizeof g_cheat_label);
  g_cheat_actions = g_cheats_local = g_cheat_pulse = 0;
  std::memset(g_opt, 0, sizeof g_opt);
  g_options_local = g_options_saved = 0;
  g_cheat_switch_read = g_option_switch_read = 0;
}
