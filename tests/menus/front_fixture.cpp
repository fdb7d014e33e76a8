/*
 * Answers the front end's calls to the game, platform, link and updater from one global record,
 * which holds both the answers a test sets and the calls it later checks. Installing the fake
 * refills that record, resets the front end and points it at a table of small functions over the
 * record; removing it undoes this. Time stands still until a helper moves it: a field passes an
 * input record through the filter, ends the field, then advances the field counter and clock.
 * Presses, booting and opening the menu are built from such fields.
 */
#include "tests/menus/front_fixture.h"

#include <cstdio>
#include <cstring>

#include "menus/ui.h"
#include "menus/ui_front.h"
#include "runtime/core/switches.h"

namespace kt_test {

namespace {

// The table's functions get no context argument, so the state they share has to be global.
// FrontEnd::SetUp overwrites it whole, so nothing a test sets here reaches the next one.
front_fake g_fake;

front_fake& f() { return g_fake; }

uint64_t frame_count() { return f().field; }
uint64_t ticks_us() { return f().us; }
uint32_t game_state() { return f().state; }
int game_link_status() { return f().link_status; }
int game_ram_loaded() { return f().ram_loaded; }
void game_restart() { f().restarts++; }
int input_scripted() { return f().scripted; }
void quit(int status) { f().quits.push_back(status); }
int screenshot(const char* path) {
  f().screenshots.push_back(path);
  return 1;
}
int32_t native_lines() { return f().native_lines; }
int link_boots() { return f().boots; }
int link_lobby_switch() {
  f().switches++;
  return f().switch_rc;
}
void declared_input(int32_t values[12]) { std::memcpy(values, f().declared_input, sizeof f().declared_input); }
int declared_video(int32_t* width, int32_t* aspect_w, int32_t* aspect_h, int32_t* lines) {
  *width = 496, *aspect_w = f().aspect_w, *aspect_h = f().aspect_h, *lines = f().declared_lines;
  return 1;
}
int declared_framerate() { return f().declared_framerate; }
int declared_vsync() { return f().declared_vsync; }
// The position is unsigned, so a negative offset arrives as a huge number and fails the same bound
// as 128.
int ee_get(uint32_t pos) { return pos < 128 && !f().ee_unreadable ? f().ee[pos] : -1; }
// Every pair is logged as passed, even one outside the 128 bytes, but only those inside change ee.
// A byte keeps the low 8 bits: value 0x107 is logged as 263 and stored as 7.
int ee_commit(const int32_t* offsets, const int32_t* values, int count, int ram) {
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < count; ++i) {
    pairs.emplace_back(offsets[i], values[i]);
    if (offsets[i] >= 0 && offsets[i] < 128) f().ee[offsets[i]] = uint8_t(values[i]);
  }
  f().commits.push_back(pairs);
  f().commit_ram.push_back(ram);
  return 1;
}
int ee_device_valid() { return f().ee_valid; }
int ee_boot_single() { return 0; }
int gfx_load(const char*) { return f().gfx_ok; }
// Only the pause piece can be made absent; every other piece counts as loaded.
int gfx_have(int piece) { return piece == k_pause_piece ? f().have_pause : 1; }
void gfx_piece_rect(int, int* x, int* y, int* w, int* h) {
  *x = f().pause_x, *y = f().pause_y, *w = f().pause_w, *h = f().pause_h;
}
// The window is the design itself.
void canvas_point(int, int, int px, int py, int* dx, int* dy) { *dx = px, *dy = py; }
int ui_default() { return f().ui_default; }
const char* ui_dir() { return "ui"; }
uint32_t buttons() { return f().buttons; }
int mouse(int* x, int* y, int* w, int* h, int* wheel) {
  *x = f().mouse_x, *y = f().mouse_y, *w = f().mouse_w, *h = f().mouse_h, *wheel = f().wheel;
  // Wheel movement is handed over once, like the clicks, while bits 0 and 1 of the mouse state
  // last until the test changes them. With mouse at 5, the first call returns 5 and later ones 1.
  f().wheel = 0;
  const int m = f().mouse;
  f().mouse &= ~0xC;  // the clicks are handed over once
  return m;
}
void mouse_pointer(int show) { f().pointer = show; }
int raw_input(int32_t out[4]) {
  std::memcpy(out, f().raw, sizeof f().raw);
  return 1;
}
int text_mode(int on) {
  const int old = f().text_mode;
  f().text_mode = on;
  // Switching either way discards pending text, so a test has to fill typed after the front end
  // has changed the mode.
  f().typed.clear();
  return old;
}
// Hands over at most max bytes with no terminating zero and keeps the rest for the next call:
// "HELLO" with max 3 gives "HEL", returns 3 and leaves "LO".
int text(char* dst, int max) {
  const int n = int(f().typed.size()) < max ? int(f().typed.size()) : max;
  std::memcpy(dst, f().typed.data(), size_t(n));
  f().typed.erase(0, size_t(n));
  return n;
}
void sfx_load(const char*) {}
void sfx(int n) { f().sounds.push_back(n); }
void sfx_idle() {}
// A negative value only reads. An unknown key gives -1 and is not added, which is why
// front_fake_install has to list each key.
int setting(const char* key, int value) {
  auto it = f().settings.find(key);
  if (it == f().settings.end()) return -1;
  if (value >= 0) it->second = value;
  return it->second;
}
int fullscreen(int on) {
  if (on >= 0) f().fullscreen = on;
  return f().fullscreen;
}
// Null only reads; a new name is cut to 16 characters. The returned pointer is into the record, so
// it holds only until the name next changes.
const char* name(const char* text) {
  if (text) f().name = std::string(text).substr(0, 16);
  return f().name.c_str();
}
void cap_reset() { f().cap_resets++; }
void cap_stop() { f().cap_stops++; }
void padcap_stop() { f().padcap_stops++; }
void kbcap_stop() { f().kbcap_stops++; }
void padmap_set(int action, int source) { f().padmap_sets.emplace_back(action, source); }
void padmap_reset() { f().padmap_resets++; }
void kbmap_set(int action, int scancode) { f().kbmap_sets.emplace_back(action, scancode); }
void kbmap_reset() { f().kbmap_resets++; }
int reset_binds() { return f().reset_binds; }
int board_fitted() { return f().fitted; }
int lobby_awaiting() { return f().awaiting; }
void lobby_cancel() {
  f().cancels++;
  // A cancel also counts as a game restart, so a test comparing restarts has to allow for it.
  f().restarts++;
}
void link_info(link_ui_info* info) { *info = f().info; }
void link_cmd(int cmd, uint32_t arg) { f().cmds.emplace_back(cmd, arg); }
void update_info(update_status* out) { *out = f().update; }
int update_can_install() { return f().can_install; }
void update_check_start(int asked) { f().checks.push_back(asked); }
void update_install_start() { f().installs++; }
int version_is_newer(const char*, const char*) { return f().newer; }
int cap_begin(int kind) {
  f().cap_begins.push_back(kind);
  return 1;
}
int cap_poll(char* text, size_t size) {
  if (f().heard.empty()) return 0;
  std::snprintf(text, size, "%s", f().heard.front().first.c_str());
  // Kept because the entry is erased next; cap_binding and cap_apply then work on this binding
  // until another poll hears something.
  f().last_binding = f().heard.front().second;
  f().heard.erase(f().heard.begin());
  return 1;
}
int cap_binding(char* out, size_t size) {
  std::snprintf(out, size, "%s", f().last_binding.c_str());
  return !f().last_binding.empty();
}
// The value is filled in even when the answer is a refusal, but only an accepted binding is added
// to applied.
int cap_apply(const char* key, char* value, size_t size) {
  std::snprintf(value, size, "%s", f().last_binding.c_str());
  if (!f().apply_ok) return 0;
  f().applied.emplace_back(key, f().last_binding);
  return 1;
}
int cap_now(const char* key, char* out, size_t size) {
  auto it = f().bound_now.find(key);
  std::snprintf(out, size, "%s", it == f().bound_now.end() ? "" : it->second.c_str());
  return it != f().bound_now.end();
}
void padcap_begin() { f().padcap_begins++; }
int padcap_poll() { return f().padcap_answer; }
void kbcap_begin() { f().kbcap_begins++; }
int kbcap_poll() { return f().kbcap_answer; }
// Reads the sources the test put in padmap. padmap_set only logs its calls, so a set does not show
// up here.
int padmap_get(int action) { return action >= 0 && action < 14 ? f().padmap[action] : -1; }
void kbmap_label(int action, char* buf, int size) { std::snprintf(buf, size_t(size), "KEY %d", action); }
int records_fetch(int course, int mode, int rows, int board) {
  f().fetches.push_back({course, mode, rows, board});
  return f().fetch_rc;
}
int records_poll(link_records_page* page) {
  // The page is copied whatever poll_rc says, so a poll that reports no result still overwrites
  // the caller's page.
  f().polls++;
  *page = f().page;
  return f().poll_rc;
}

// Designated initialisers have to follow the order in which ui_env declares its members. The row
// has static storage, so the pointer given to ui_env_install stays good after front_fake_install
// returns.
constexpr ui_env k_row = {
    .frame_count = frame_count,
    .ticks_us = ticks_us,
    .game_state = game_state,
    .game_link_status = game_link_status,
    .game_ram_loaded = game_ram_loaded,
    .game_restart = game_restart,
    .input_scripted = input_scripted,
    .quit = quit,
    .screenshot = screenshot,
    .native_lines = native_lines,
    .link_boots = link_boots,
    .link_lobby_switch = link_lobby_switch,
    .declared_input = declared_input,
    .declared_video = declared_video,
    .declared_framerate = declared_framerate,
    .declared_vsync = declared_vsync,
    .ee_get = ee_get,
    .ee_commit = ee_commit,
    .ee_device_valid = ee_device_valid,
    .ee_boot_single = ee_boot_single,
    .gfx_load = gfx_load,
    .gfx_have = gfx_have,
    .gfx_piece_rect = gfx_piece_rect,
    .gfx_canvas_point = canvas_point,
    .ui_default = ui_default,
    .ui_dir = ui_dir,
    .buttons = buttons,
    .mouse = mouse,
    .mouse_pointer = mouse_pointer,
    .raw_input = raw_input,
    .text_mode = text_mode,
    .text = text,
    .sfx_load = sfx_load,
    .sfx = sfx,
    .sfx_idle = sfx_idle,
    .setting = setting,
    .fullscreen = fullscreen,
    .name = name,
    .cap_reset = cap_reset,
    .cap_stop = cap_stop,
    .padcap_stop = padcap_stop,
    .kbcap_stop = kbcap_stop,
    .padmap_set = padmap_set,
    .padmap_reset = padmap_reset,
    .kbmap_set = kbmap_set,
    .kbmap_reset = kbmap_reset,
    .reset_binds = reset_binds,
    .board_fitted = board_fitted,
    .lobby_awaiting = lobby_awaiting,
    .lobby_cancel = lobby_cancel,
    .link_info = link_info,
    .link_cmd = link_cmd,
    .update_info = update_info,
    .update_can_install = update_can_install,
    .update_check_start = update_check_start,
    .update_install_start = update_install_start,
    .version_is_newer = version_is_newer,
    .cap_begin = cap_begin,
    .cap_poll = cap_poll,
    .cap_binding = cap_binding,
    .cap_apply = cap_apply,
    .cap_now = cap_now,
    .padcap_begin = padcap_begin,
    .padcap_poll = padcap_poll,
    .kbcap_begin = kbcap_begin,
    .kbcap_poll = kbcap_poll,
    .padmap_get = padmap_get,
    .kbmap_label = kbmap_label,
    .records_fetch = records_fetch,
    .records_poll = records_poll,
};

}  // namespace

front_fake& fake() { return g_fake; }

const ui_env& front_fake_row() { return k_row; }

// Replaces the whole record, so changes made through fake() have to come after this call.
void front_fake_install() {
  g_fake = front_fake{};
  g_fake.ee[0x17] = 27;
  g_fake.settings = {{"smooth", 0},      {"filter2d", 0},      {"filter3d", 0},      {"textures", 0},
                     {"crt", 0},         {"curve", 0},         {"brightness", 10},   {"music_volume", 100},
                     {"sfx_volume", 80}, {"surround", 0},      {"kb_steer_speed", 4}, {"wheel_gear_mode", 0},
                     {"wheel_shift", 0}, {"pad_gear_mode", 0}, {"pad_shift", 0}};
  ui_reset();
  ui_env_install(&k_row);
}

void front_fake_boot() {
  front_fake_install();
  ui_init();
  // The game state is 0 for one field and 5 for the next, so the front end sees the change between
  // two fields, as in FrontEnd::boot_to_attract, but without an assertion.
  g_fake.state = 0;
  front_fake_field(0);
  g_fake.state = 5;
  front_fake_field(0);
}

void front_fake_remove() {
  ui_env_install(nullptr);
  ui_reset();
}

kt_input_record front_fake_field(uint32_t record_buttons) {
  kt_input_record rec = kt_input_defaults();
  rec.buttons = record_buttons;
  // The filter may alter the record in place; what it leaves is what the caller gets back as the
  // game's input.
  ui_filter_input(&rec, g_fake.field);
  ui_field();
  // Counter and clock move only after both calls, so the filter and ui_field see the same field
  // number and time. The first field after an install runs as field 1 at 1000000 us and leaves 2
  // and 1017385.
  g_fake.field++;
  g_fake.us += 17385;
  return rec;
}

void FrontEnd::SetUp() { front_fake_install(); }

void FrontEnd::TearDown() { front_fake_remove(); }

void FrontEnd::start() { ui_init(); }

kt_input_record FrontEnd::field(uint32_t record_buttons) { return front_fake_field(record_buttons); }

void FrontEnd::fields(int n) {
  for (int i = 0; i < n; ++i) field();
}

// The buttons go in as the platform's, not through the input record. From 1000000 us, the held
// field ends at 1017385, the jump makes it 1217385 for the released field, and that ends at
// 1234770. The second field is needed so that the front end sees the buttons up before another
// press.
void FrontEnd::press(uint32_t b) {
  g_fake.buttons = b;
  field();
  g_fake.buttons = 0;
  g_fake.us += 200000;
  field();
}

// The phase is checked before each field, so none runs if it already matches, and a limit of 0
// only tests it. The final comparison also catches a phase reached in the last field.
bool FrontEnd::run_to_phase(int phase, int limit) {
  for (int i = 0; i < limit && g_fe.phase != phase; ++i) field();
  return g_fe.phase == phase;
}

void FrontEnd::boot_to_attract() {
  start();
  g_fake.state = 0;
  field();
  g_fake.state = 5;
  field();
  ASSERT_EQ(g_fe.phase, k_fe_attract);
}

// By the time the phase is checked, press has run two fields, one with the button held and one
// with it released, so the menu has to survive the release.
void FrontEnd::open_menu() {
  boot_to_attract();
  press(0x40);
  ASSERT_EQ(g_fe.phase, k_fe_menu);
}

}  // namespace kt_test
