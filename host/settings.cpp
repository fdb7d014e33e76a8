// The settings file: key=value lines without sections. The option record
// and the two maps are read once at start-up and written whole on every
// change; bind_ini_replace edits one key in place for the map pages.
//
// A save never loses what it did not write itself: lines of the old file
// whose keys none of the writers produced (keys of modules that have not
// started, or that nothing writes back) are carried over after the rest,
// and the user's comments and blank lines stay beside the keys they stood
// by. Nor does it lose what it could not read: a map line whose value
// names no key or pad source is written back as the user wrote it. A file
// that exists but could not be read is never overwritten.
#include "host/settings.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform_internal.h"
#include "host/wheel.h"
#include "link/link_session.h"
#include "menus/ui.h"
#include "menus/update/update.h"
#include "os/os_file.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/log.h"
#include "runtime/devices/input.h"
#include "runtime/startup/port.h"

namespace {

// What loading does to a value it read.
enum fix_kind : uint8_t {
  k_fix_none,
  k_fix_range,    // outside lo..hi (compared unsigned) becomes fix
  k_fix_nonzero,  // any non-zero value becomes 1
};

struct int_key {
  const char* name;
  int32_t opt_record::*field;
  int32_t def;
  fix_kind fix;
  uint32_t lo, hi;
  int32_t fixed;
};

// The integer keys in file order, with their defaults and corrections.
const int_key k_int[k_int_keys] = {
    {"scale", &opt_record::scale, 2, k_fix_range, 1, 4, 2},
    {"fullscreen", &opt_record::fullscreen, 1, k_fix_nonzero, 0, 0, 0},
    {"smooth", &opt_record::smooth, 0, k_fix_none, 0, 0, 0},
    {"scanlines", &opt_record::scanlines, 0, k_fix_none, 0, 0, 0},
    {"aspect43", &opt_record::aspect43, 1, k_fix_none, 0, 0, 0},
    {"cursor", &opt_record::cursor, 0, k_fix_none, 0, 0, 0},
    {"mouse", &opt_record::mouse, 1, k_fix_none, 0, 0, 0},
    {"pad", &opt_record::pad, 2, k_fix_none, 0, 0, 0},
    {"sinden", &opt_record::sinden, 0, k_fix_none, 0, 0, 0},
    {"slot", &opt_record::slot, 1, k_fix_range, 1, 9, 1},
    {"net_delay", &opt_record::net_delay, 3, k_fix_range, 1, 10, 3},
    {"net_port", &opt_record::net_port, 7777, k_fix_none, 0, 0, 0},
    {"volume", &opt_record::volume, 100, k_fix_range, 0, 100, 100},
    {"mute", &opt_record::mute, 0, k_fix_none, 0, 0, 0},
    {"name_stick_rate", &opt_record::name_stick_rate, 3, k_fix_range, 1, 32, 3},
    {"name_stick_deadzone", &opt_record::name_stick_deadzone, 8000, k_fix_range, 0, 16000, 8000},
    {"msaa", &opt_record::msaa, 0, k_fix_none, 0, 0, 0},
    {"ui", &opt_record::ui, 1, k_fix_none, 0, 0, 0},
    {"music_volume", &opt_record::music_volume, 100, k_fix_range, 0, 100, 100},
    {"sfx_volume", &opt_record::sfx_volume, 100, k_fix_range, 0, 100, 100},
    {"kb_steer_speed", &opt_record::kb_steer_speed, 5, k_fix_range, 0, 10, 5},
    {"debug_menu", &opt_record::debug_menu, 0, k_fix_none, 0, 0, 0},
    {"filter2d", &opt_record::filter2d, 0, k_fix_none, 0, 0, 0},
    {"filter3d", &opt_record::filter3d, 0, k_fix_none, 0, 0, 0},
    {"textures", &opt_record::textures, 0, k_fix_none, 0, 0, 0},
    {"crt", &opt_record::crt, 0, k_fix_none, 0, 0, 0},
    {"curve", &opt_record::curve, 0, k_fix_none, 0, 0, 0},
    {"brightness_milli", &opt_record::brightness_milli, 1000, k_fix_none, 0, 0, 0},
    {"surround", &opt_record::surround, 0, k_fix_none, 0, 0, 0},
    {"wheel_gear_mode", &opt_record::wheel_gear_mode, 0, k_fix_range, 0, 1, 0},
    {"wheel_shift", &opt_record::wheel_shift, 0, k_fix_range, 0, 1, 0},
    {"pad_gear_mode", &opt_record::pad_gear_mode, 0, k_fix_range, 0, 1, 0},
    {"pad_shift", &opt_record::pad_shift, 1, k_fix_range, 0, 1, 1},
};

const char* const pm_act_keys[k_pad_actions] = {
    "pad_map_gas",   "pad_map_brake", "pad_map_shift_up", "pad_map_shift_down", "pad_map_view",
    "pad_map_view1", "pad_map_view2", "pad_map_view3",    "pad_map_view4",      "pad_map_neutral",
    "pad_map_gear1", "pad_map_gear2", "pad_map_gear3",    "pad_map_gear4",
};
const uint8_t k_pm_defaults[k_pad_actions] = {
    k_pad_rt,   k_pad_lt,   k_pad_a,    k_pad_x,    k_pad_y,    k_pad_none, k_pad_none,
    k_pad_none, k_pad_none, k_pad_none, k_pad_none, k_pad_none, k_pad_none, k_pad_none,
};

const char* const pm_src_names[k_pad_sources] = {
    "A", "B", "X", "Y", "LB", "RB", "LT", "RT", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT",
    "LS", "RS",
};

const char* const ka_keys[k_key_actions] = {
    "kb_map_steer_left", "kb_map_steer_right", "kb_map_gas",     "kb_map_brake",
    "kb_map_shift_up",   "kb_map_shift_down",  "kb_map_view",    "kb_map_view1",
    "kb_map_view2",      "kb_map_view3",       "kb_map_view4",   "kb_map_neutral",
    "kb_map_gear1",      "kb_map_gear2",       "kb_map_gear3",   "kb_map_gear4",
    "kb_map_start",
};
const int32_t k_km_defaults[k_key_actions] = {
    SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,
    SDL_SCANCODE_Q,    SDL_SCANCODE_A,     0,               SDL_SCANCODE_F5,
    SDL_SCANCODE_F6,   SDL_SCANCODE_F7,    SDL_SCANCODE_F8, 0,
    0,                 0,                  0,               0,
    SDL_SCANCODE_1,
};

// Lines are read at most this long; the rest of a longer line is dropped.
constexpr size_t k_line_max = 255;
constexpr size_t k_token_max = 15;
constexpr size_t k_key_name_max = 63;
constexpr int k_scancode_max = 511;

opt_record g_opt;
uint8_t g_pm[k_pad_actions];
int32_t g_km[k_key_actions];
std::string g_path;
// The file exists but could not be read: saving over it would lose it.
int g_unreadable;
// A save that failed has been reported on the console: settings are saved
// after every change, and one line says enough.
int g_failure_told;

// A map line whose value the loader could not read: the action keeps the
// binding it had, and saves write the user's line back as it was written
// instead of that binding, so a typing slip costs nothing. The line goes
// once the action is set anew (its binding changes or a setter runs).
struct kept_line {
  std::string text;  // empty: none
  int32_t binding;   // the action's binding when the line was kept
};
kept_line g_pm_kept[k_pad_actions];
kept_line g_km_kept[k_key_actions];

void save_failed_once(const char* path, const char* why) {
  kt_log_write("[settings] %s could not be written (%s); the old file stands\n", path, why);
  if (g_failure_told) return;
  g_failure_told = 1;
  kt_console_write("[settings] %s could not be saved (%s): settings changed in this run are "
                   "not kept\n",
                   path, why);
}

opt_record defaults() {
  opt_record o{};
  for (const int_key& k : k_int) o.*k.field = k.def;
  o.live_fullscreen = o.fullscreen;
  return o;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A decimal number as the loader reads it: leading blanks, a sign, digits
// up to the first other character; 0 without digits. Saturates instead of
// overflowing.
int32_t parse_int(const char* s) {
  while (is_blank(*s)) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < int64_t(INT32_MAX) + 1) v = v * 10 + (*s - '0');
    s++;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

// Copies at most max characters of src into a field of max + 1 bytes.
void copy_text(char* dst, size_t max, const char* src) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

std::string trimmed(const char* begin, const char* end) {
  while (begin < end && is_blank(*begin)) begin++;
  while (end > begin && is_blank(end[-1])) end--;
  return std::string(begin, end);
}

// Sets the action from a pad source name (any letter case, blanks around
// it); false, the action unchanged, when the value names no source.
bool load_pad_value(int action, const char* value) {
  while (is_blank(*value)) value++;
  size_t n = 0;
  while (value[n] && !is_blank(value[n]) && value[n] != '\r' && value[n] != '\n') n++;
  if (n == 0 || n > k_token_max) return false;
  for (const char* rest = value + n; *rest; rest++) {
    if (!is_blank(*rest) && *rest != '\r' && *rest != '\n') return false;
  }
  char token[k_token_max + 1];
  for (size_t i = 0; i < n; i++) {
    char c = value[i];
    token[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  token[n] = '\0';
  if (std::strcmp(token, "NONE") == 0) {
    g_pm[action] = k_pad_none;
    return true;
  }
  for (int s = 0; s < k_pad_sources; s++) {
    if (std::strcmp(token, pm_src_names[s]) == 0) {
      g_pm[action] = uint8_t(s);
      return true;
    }
  }
  return false;
}

// The key name of a keyboard map value: without the blanks around it, at
// most 63 characters.
std::string key_name_of(const char* value) {
  while (is_blank(*value)) value++;
  char name[k_key_name_max + 1];
  copy_text(name, k_key_name_max, value);
  return trimmed(name, name + std::strlen(name));
}

// Sets the action from SDL's name of a key, or unbinds it for NONE in any
// letter case; false, the action unchanged, for a name SDL does not know.
bool load_key_value(int action, const std::string& name) {
  if (SDL_strcasecmp(name.c_str(), "NONE") == 0) {
    g_km[action] = 0;
    return true;
  }
  SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
  if (code == SDL_SCANCODE_UNKNOWN) return false;
  g_km[action] = int32_t(code);
  return true;
}

// "A, B, ... RS or NONE": what a pad map value may name.
std::string pad_source_list() {
  std::string list;
  for (const char* name : pm_src_names) list += std::string(name) + ", ";
  return list.substr(0, list.size() - 2) + " or NONE";
}

void load_pad_line(int action, const std::string& key, const char* value, const char* line) {
  if (load_pad_value(action, value)) {
    g_pm_kept[action] = kept_line{};
    return;
  }
  g_pm_kept[action] = kept_line{line, g_pm[action]};
  kt_console_write("[settings] %s: %s=%s: names no pad source (%s); the line is kept as written\n",
                   g_path.c_str(), key.c_str(), trimmed(value, value + std::strlen(value)).c_str(),
                   pad_source_list().c_str());
}

void load_key_line(int action, const std::string& key, const char* value, const char* line) {
  std::string name = key_name_of(value);
  if (load_key_value(action, name)) {
    g_km_kept[action] = kept_line{};
    return;
  }
  g_km_kept[action] = kept_line{line, g_km[action]};
  kt_console_write("[settings] %s: %s=%s: SDL knows no key of that name; the line is kept as "
                   "written\n",
                   g_path.c_str(), key.c_str(), name.c_str());
}

// The text keys: their values as settings_split_line gives them.
bool load_text_line(const std::string& key, const char* value) {
  if (key == "net_join") {
    copy_text(g_opt.net_join, sizeof g_opt.net_join - 1, value);
  } else if (key == "online_name") {
    copy_text(g_opt.online_name, sizeof g_opt.online_name - 1, value);
  } else if (key == "update_url") {
    copy_text(g_opt.update_url, sizeof g_opt.update_url - 1, value);
  } else if (key == "update_key") {
    copy_text(g_opt.update_key, sizeof g_opt.update_key - 1, value);
  } else if (key == "game_options") {
    kt_options_set_local_all(uint32_t(std::strtoul(value, nullptr, 0)));
  } else {
    return false;
  }
  return true;
}

// One line of the file, cut at its first CR or LF. Every key is compared
// without the blanks and tabs around it; an integer's value skips its
// leading blanks as the decimal conversion does.
void load_line(char* line) {
  line[std::strcspn(line, "\r\n")] = '\0';
  std::string key, text;
  if (!settings_split_line(line, &key, &text)) return;
  const char* value = text.c_str();

  for (const int_key& k : k_int) {
    if (key == k.name) {
      g_opt.*k.field = parse_int(value);
      return;
    }
  }
  if (load_text_line(key, value)) return;
  for (int a = 0; a < k_pad_actions; a++) {
    if (key == pm_act_keys[a]) return load_pad_line(a, key, value, line);
  }
  for (int a = 0; a < k_key_actions; a++) {
    if (key == ka_keys[a]) return load_key_line(a, key, value, line);
  }
}

// The line a save writes for a map action: the user's own while it is kept
// and the binding is still the one it stood for, else key=name.
void write_map_line(FILE* f, const char* key, const kept_line& kept, int32_t binding,
                    const char* name) {
  if (!kept.text.empty() && kept.binding == binding) {
    std::fprintf(f, "%s\n", kept.text.c_str());
  } else {
    std::fprintf(f, "%s=%s\n", key, name);
  }
}

void forget_kept(kept_line* lines, int count) {
  for (int i = 0; i < count; i++) lines[i] = kept_line{};
}

void apply_corrections() {
  for (const int_key& k : k_int) {
    int32_t& v = g_opt.*k.field;
    if (k.fix == k_fix_range && (uint32_t(v) < k.lo || uint32_t(v) > k.hi)) v = k.fixed;
    if (k.fix == k_fix_nonzero && v != 0) v = 1;
  }
  g_opt.live_fullscreen = g_opt.fullscreen;
}


// A UTF-8 byte-order mark, which some editors write at a text's start.
constexpr char k_bom[] = "\xEF\xBB\xBF";
constexpr size_t k_bom_size = 3;

bool starts_with_bom(const std::string& text) { return text.compare(0, k_bom_size, k_bom) == 0; }

// The key of a line as the map keys compare it: the text before the first
// "=" without surrounding blanks; empty when the line has no "=".
std::string line_key(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::string();
  return trimmed(line.data(), line.data() + eq);
}

void write_sections(FILE* f) {
  for (const int_key& k : k_int) std::fprintf(f, "%s=%d\n", k.name, int(g_opt.*k.field));
  std::fprintf(f, "net_join=%s\n", g_opt.net_join);
  std::fprintf(f, "online_name=%s\n", g_opt.online_name);
  std::fprintf(f, "update_url=%s\n", g_opt.update_url);
  std::fprintf(f, "update_key=%s\n", g_opt.update_key);
  std::fprintf(f, "game_options=0x%08X\n", unsigned(kt_options_local_all()));

  // Every pad line is written: a kept line of the user's may be long, and
  // no line may crowd out another.
  for (int a = 0; a < k_pad_actions; a++) {
    write_map_line(f, pm_act_keys[a], g_pm_kept[a], g_pm[a], pad_source_name(g_pm[a]));
  }
  for (int a = 0; a < k_key_actions; a++) {
    const char* name = "";
    if (g_km[a] >= 1 && g_km[a] <= k_scancode_max) {
      name = SDL_GetScancodeName(SDL_Scancode(g_km[a]));
    }
    write_map_line(f, ka_keys[a], g_km_kept[a], g_km[a], name && *name ? name : "NONE");
  }
  std::fprintf(f, "link_backend=%s\n", kaltorrecomp_link_backend_name());
  std::fprintf(f, "input_backend=%s\n", platform_input_backend_ini());
  wheel_ini_write(f);
}

std::vector<std::string> split_lines(const std::string& text, size_t from) {
  std::vector<std::string> lines;
  size_t at = from;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A line the user wrote for people, not for the program: blank, a comment,
// or anything without a key.
bool is_note(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return true;
  if (line[first] == '#' || line[first] == ';') return true;
  return line_key(line).empty();
}

// Merges the old file into the freshly written text. The fresh lines keep
// their order; the notes (comments, blank lines) that stood before a key in
// the old file stand before that key again; lines whose keys no writer
// produced are kept, with the notes before them, after the rest; notes at
// the old file's end stay at the end. A byte-order mark stays at the start.
std::string merge_old(const std::string& old_text, const std::string& fresh) {
  bool bom = starts_with_bom(old_text);
  std::vector<std::string> fresh_lines = split_lines(fresh, 0);
  std::vector<std::string> fresh_keys;
  for (const std::string& line : fresh_lines) fresh_keys.push_back(line_key(line));
  auto produced = [&](const std::string& key) {
    for (const std::string& k : fresh_keys)
      if (k == key) return true;
    return false;
  };

  std::vector<std::pair<std::string, std::string>> notes_before;  // key, its notes
  std::string carried, pending;
  for (const std::string& line : split_lines(old_text, bom ? k_bom_size : 0)) {
    if (is_note(line)) {
      pending += line + "\n";
      continue;
    }
    std::string key = line_key(line);
    if (produced(key)) {
      notes_before.emplace_back(key, pending);
    } else {
      carried += pending + line + "\n";
    }
    pending.clear();
  }

  std::string text = bom ? k_bom : "";
  for (size_t i = 0; i < fresh_lines.size(); i++) {
    for (auto& [key, notes] : notes_before) {
      if (key != fresh_keys[i]) continue;
      text += notes;
      notes.clear();
    }
    text += fresh_lines[i] + "\n";
  }
  return text + carried + pending;
}

}  // namespace

opt_record* opt() { return &g_opt; }

uint8_t* settings_pad_map() { return g_pm; }
int32_t* settings_key_map() { return g_km; }

void settings_pad_map_set(int action, uint8_t source) {
  if (action < 0 || action >= k_pad_actions) return;
  g_pm[action] = source;
  g_pm_kept[action] = kept_line{};
}

void settings_key_map_set(int action, int32_t scancode) {
  if (action < 0 || action >= k_key_actions) return;
  g_km[action] = scancode;
  g_km_kept[action] = kept_line{};
}

const char* pad_source_name(int source) {
  return source >= 0 && source < k_pad_sources ? pm_src_names[source] : "NONE";
}

const char* pad_action_key(int action) {
  return action >= 0 && action < k_pad_actions ? pm_act_keys[action] : nullptr;
}

const char* key_action_key(int action) {
  return action >= 0 && action < k_key_actions ? ka_keys[action] : nullptr;
}

void pad_snap(pad_snap_record* out) {
  std::memset(out, 0, sizeof *out);
  SDL_GameController* pad = platform_pad();
  if (!pad) return;
  static const SDL_GameControllerButton k_buttons[k_pad_sources] = {
      SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,
      SDL_CONTROLLER_BUTTON_X,          SDL_CONTROLLER_BUTTON_Y,
      SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
      SDL_CONTROLLER_BUTTON_INVALID,    SDL_CONTROLLER_BUTTON_INVALID,
      SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
      SDL_CONTROLLER_BUTTON_DPAD_LEFT,  SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
      SDL_CONTROLLER_BUTTON_LEFTSTICK,  SDL_CONTROLLER_BUTTON_RIGHTSTICK,
  };
  for (int s = 0; s < k_pad_sources; s++) {
    if (k_buttons[s] == SDL_CONTROLLER_BUTTON_INVALID) continue;
    out->buttons[s] = SDL_GameControllerGetButton(pad, k_buttons[s]) ? 1 : 0;
  }
  out->left_trigger = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  out->right_trigger = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
}

void settings_set_path(const char* path) { g_path = path ? path : ""; }

const char* settings_path() { return g_path.c_str(); }

bool settings_split_line(const char* line, std::string* key, std::string* value) {
  const char* eq = std::strchr(line, '=');
  if (!eq) return false;
  *key = trimmed(line, eq);
  const char* v = eq + 1;
  // Written with blanks around the key ("key = value"), the blanks after
  // the "=" go with them; written as "key=value", a value stands as it is.
  if (key->size() != size_t(eq - line)) {
    while (is_blank(*v)) v++;
  }
  value->assign(v, std::strcspn(v, "\r\n"));
  return true;
}

void settings_load() {
  g_unreadable = 0;
  forget_kept(g_pm_kept, k_pad_actions);
  forget_kept(g_km_kept, k_key_actions);
  std::string text, why;
  settings_read got = settings_read_file(g_path.c_str(), &text, &why);
  if (got == k_settings_absent) return;  // the defaults stand, and nothing is handed on
  if (got == k_settings_unreadable) {
    g_unreadable = 1;
    kt_console_write("[settings] %s cannot be read (%s): defaults, and it is not overwritten\n",
                     g_path.c_str(), why.c_str());
    return;
  }
  // Each line is cut to its first 255 characters, so the rest of an
  // over-long line is dropped rather than read as a line of its own.
  for (const std::string& raw : split_lines(text, starts_with_bom(text) ? k_bom_size : 0)) {
    char line[k_line_max + 1];
    size_t keep = std::min(raw.size(), k_line_max);
    std::memcpy(line, raw.data(), keep);
    line[keep] = '\0';
    load_line(line);
  }
  apply_corrections();
  kaltorrecomp_name_stick_set(g_opt.name_stick_rate, g_opt.name_stick_deadzone);
  platform_sound().gains(g_opt.music_volume, g_opt.sfx_volume);
  kaltorrecomp_online_name_set(g_opt.online_name);
  update_set_url(g_opt.update_url);
  update_set_key(g_opt.update_key);
}

int settings_save() {
  if (g_path.empty()) return 0;
  if (g_unreadable) {
    kt_log_write("[settings] not saved: %s could not be read at start-up\n", g_path.c_str());
    return 0;
  }
  std::string old_text, why;
  if (settings_read_file(g_path.c_str(), &old_text, &why) == k_settings_unreadable) {
    save_failed_once(g_path.c_str(), why.c_str());
    return 0;
  }
  char* buffer = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&buffer, &size);
  if (!mem) {
    save_failed_once(g_path.c_str(), "no memory");
    return 0;
  }
  write_sections(mem);
  std::fclose(mem);
  std::string fresh(buffer, size);
  std::free(buffer);
  std::string text = merge_old(old_text, fresh);
  return settings_write_file(g_path.c_str(), text.data(), text.size());
}

settings_read settings_read_file(const char* path, std::string* text, std::string* why) {
  std::string spare;
  if (!why) why = &spare;
  text->clear();
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  switch (os_file_read(path, k_settings_file_max, &bytes, &size, &error)) {
    case k_os_read_ok:
      text->assign(bytes.begin(), bytes.end());
      return k_settings_read;
    case k_os_read_absent:
      return k_settings_absent;
    case k_os_read_not_regular:
      *why = "not a regular file";
      return k_settings_unreadable;
    case k_os_read_too_big:
      *why = "larger than " + std::to_string(k_settings_file_max) + " bytes";
      return k_settings_unreadable;
    case k_os_read_short:
      *why = "it changed while being read";
      return k_settings_unreadable;
    case k_os_read_failed:
      break;
  }
  *why = std::strerror(error);
  return k_settings_unreadable;
}

int settings_rewrite_keys(const char* path, const settings_key_value* keys, int count) {
  if (!path || !*path || count < 0 || (count > 0 && !keys)) return EINVAL;
  std::string text;
  if (settings_read_file(path, &text, nullptr) == k_settings_unreadable) return EIO;
  std::vector<char> out;
  for (int i = 0; i < count; i++) {
    if (!keys[i].key || !keys[i].value) return EINVAL;
    // The key line and up to two line endings more than the old text.
    size_t capacity = text.size() + std::strlen(keys[i].key) + std::strlen(keys[i].value) + 16;
    out.assign(capacity, '\0');
    int n = bind_ini_replace(text.data(), text.size(), keys[i].key, keys[i].value, out.data(),
                             out.size());
    if (n < 0) return ENOMEM;
    text.assign(out.data(), size_t(n));
  }
  return os_file_replace(path, text.data(), text.size());
}

int settings_write_file(const char* path, const char* text, size_t len) {
  int error = os_file_replace(path, text, len);
  if (error == 0) return 1;
  save_failed_once(path, os_file_why(path, error).c_str());
  return 0;
}

int bind_ini_replace(const char* text, size_t text_len, const char* key, const char* value,
                     char* out, size_t capacity) {
  if (!text) text_len = 0;
  size_t used = 0;
  bool fits = true;
  auto put = [&](const char* s, size_t n) {
    if (!fits || used + n + 1 > capacity) {
      fits = false;
      return;
    }
    std::memcpy(out + used, s, n);
    used += n;
  };
  auto put_line = [&](const char* ending) {
    put(key, std::strlen(key));
    put(" = ", 3);
    put(value, std::strlen(value));
    put(ending, std::strlen(ending));
  };
  size_t key_len = std::strlen(key);
  bool crlf = false;
  bool replaced = false;
  size_t at = 0;
  while (at < text_len) {
    size_t end = at;
    while (end < text_len && text[end] != '\n') end++;
    size_t next = end < text_len ? end + 1 : end;  // past the LF, when there is one
    bool has_lf = end < text_len;
    bool has_cr = has_lf && end > at && text[end - 1] == '\r';
    if (has_cr) crlf = true;

    // The key: after leading blanks, up to a "=" that comes before any CR
    // or LF, without trailing blanks.
    // A byte-order mark some editors write stays in place and hides no key.
    size_t bom = at == 0 && text_len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    size_t k = at + bom;
    while (k < end && is_blank(text[k])) k++;
    size_t eq = k;
    while (eq < end && text[eq] != '=' && text[eq] != '\r') eq++;
    bool match = false;
    if (eq < end && text[eq] == '=') {
      size_t kend = eq;
      while (kend > k && is_blank(text[kend - 1])) kend--;
      match = kend - k == key_len && std::memcmp(text + k, key, key_len) == 0;
    }
    if (!match) {
      put(text + at, next - at);
    } else if (!replaced) {
      replaced = true;
      put(text, bom);
      put_line(has_cr ? "\r\n" : has_lf ? "\n" : "");
    }
    at = next;
  }
  if (!replaced) {
    const char* ending = crlf ? "\r\n" : "\n";
    if (text_len > 0 && text[text_len - 1] != '\n') put(ending, std::strlen(ending));
    put_line(ending);
  }
  if (!fits || capacity == 0) return -1;
  out[used] = '\0';
  return int(used);
}

void settings_pad_map_default() {
  std::memcpy(g_pm, k_pm_defaults, sizeof g_pm);
  forget_kept(g_pm_kept, k_pad_actions);
}

void settings_key_map_default() {
  std::memcpy(g_km, k_km_defaults, sizeof g_km);
  forget_kept(g_km_kept, k_key_actions);
}

void settings_reset() {
  g_opt = defaults();
  settings_pad_map_default();
  settings_key_map_default();
  g_path.clear();
  g_unreadable = 0;
  g_failure_told = 0;
}

namespace {
// The record holds its defaults from the start.
struct settings_defaults_at_start {
  settings_defaults_at_start() { settings_reset(); }
} g_defaults_at_start;
}  // namespace
