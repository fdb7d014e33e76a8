// The per-field run diagnostics (see the header): the switches' parsing,
// the state hash, and the per-field and stop-field work. Owns the parsed
// settings, the watched values, the open hash file and the failed-output
// marks.
#include "runtime/diag/field_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/core/hash.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/core/xout.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/guest_map.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/diag/shot.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"

bool field_diag_on;

namespace {

// ---- state -----------------------------------------------------------------------------

constexpr size_t k_path_max = 2 * k_diag_name_max + 32;
constexpr int k_shown_max = 64;  // characters of a bad value quoted in a log line
static_assert(k_diag_ram_dump_bytes <= k_ram_size);

field_diag_settings g_set;
int g_filter_installed;

// The watched values; a watch says nothing until it has a first value.
uint32_t g_watch_value[k_diag_watches_max];
bool g_watch_seen[k_diag_watches_max];

// The hash file, opened at the first line; an open that failed is not
// retried. It stays open for the run: only the stop field closes every slot,
// and the process ends there.
kt_out_slot* g_hash_slot;
bool g_hash_failed;
uint64_t g_hash_field;  // the field of the last hash line, 0 none
// Guest RAM with the skipped range zeroed, so that the guest's own RAM is
// never touched.
std::vector<uint8_t> g_skip_copy;

// An output that failed once writes no more this run: a diagnostic that
// cannot write would otherwise log every field.
bool g_shots_failed;
bool g_no_canvas_said;
bool g_ram_failed;

void settings_off(field_diag_settings* s) {
  *s = field_diag_settings{};
  s->debug_region = -1;
  s->shot_last = UINT64_MAX;
  std::snprintf(s->shot_dir, sizeof s->shot_dir, ".");
  std::snprintf(s->ram_dir, sizeof s->ram_dir, ".");
  std::snprintf(s->hash_out, sizeof s->hash_out, "hashes.txt");
  std::snprintf(s->dump_name, sizeof s->dump_name, "dump");
}

void forget_run() {
  if (g_hash_slot) kt_out_close(g_hash_slot);
  g_hash_slot = nullptr;
  g_hash_failed = false;
  g_hash_field = 0;
  g_skip_copy.clear();
  g_skip_copy.shrink_to_fit();
  g_shots_failed = false;
  g_no_canvas_said = false;
  g_ram_failed = false;
  for (bool& seen : g_watch_seen) seen = false;
  if (g_filter_installed) kaltorrecomp_set_render_filter(nullptr);
  g_filter_installed = 0;
}

// ---- parsing ----------------------------------------------------------------------------

// A switch's messages: each kind is said once per configuration.
struct switch_text {
  const char* name;
  bool malformed_said = false;
  bool too_many_said = false;
};

int shown(std::string_view text) {
  return int(text.size() < k_shown_max ? text.size() : k_shown_max);
}

void say_malformed(switch_text* sw, std::string_view value, const char* form, const char* then) {
  if (sw->malformed_said) return;
  sw->malformed_said = true;
  kt_log_write("[diag] %s: \"%.*s\" is not %s; %s\n", sw->name, shown(value), value.data(), form,
               then);
}

int digit_of(char c, unsigned base) {
  unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                      : 99u;
  return d < base ? int(d) : -1;
}

// Digits of one base, all of the text, without overflow past the limit.
bool parse_digits(std::string_view text, unsigned base, uint64_t limit, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = digit_of(c, base);
    if (d < 0 || v > (limit - uint64_t(d)) / base) return false;
    v = v * base + uint64_t(d);
  }
  *out = v;
  return true;
}

// A number as the command line takes it: decimal, 0x hexadecimal, or octal
// with a leading 0; no sign, no spaces, nothing after it.
bool parse_number(std::string_view text, uint64_t* out) { return kt_diag_parse_number(text, out); }

// A 32-bit hexadecimal value, with or without 0x.
bool parse_hex32(std::string_view text, uint32_t* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  uint64_t v = 0;
  if (!parse_digits(text, 16, UINT32_MAX, &v)) return false;
  *out = uint32_t(v);
  return true;
}

// Splits at the first separator: the part before it into head, after it
// into tail; false when there is none.
bool split(std::string_view text, char separator, std::string_view* head, std::string_view* tail) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  *head = text.substr(0, at);
  *tail = text.substr(at + 1);
  return true;
}

bool take_name(std::string_view text, char* out) {
  if (text.empty() || text.size() > k_diag_name_max) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// "N" or "N,text": a period or a field (0 is off) and, when given, a name.
bool parse_count_name(std::string_view text, uint64_t* count, char* name) {
  std::string_view number = text, rest;
  bool named = split(text, ',', &number, &rest);
  char kept[k_diag_name_max + 1];
  if (!parse_number(number, count) || (named && !take_name(rest, kept))) return false;
  if (named) std::memcpy(name, kept, rest.size() + 1);
  return true;
}

bool in_ram(uint32_t address, uint32_t size) { return uint64_t(address) + size <= k_ram_size; }

bool parse_size(std::string_view text, uint32_t* size) {
  uint64_t n = 0;
  if (!parse_number(text, &n) || n < 1 || n > k_diag_value_bytes_max) return false;
  *size = uint32_t(n);
  return true;
}

// first[-last]:address:bytes:value
bool parse_poke(std::string_view entry, field_diag_poke* out) {
  std::string_view fields, rest, address, size, value;
  if (!split(entry, ':', &fields, &rest) || !split(rest, ':', &address, &rest) ||
      !split(rest, ':', &size, &value)) {
    return false;
  }
  field_diag_poke p{};
  std::string_view first = fields, last;
  bool ranged = split(fields, '-', &first, &last);
  if (!parse_number(first, &p.first)) return false;
  p.last = p.first;
  if (ranged && !parse_number(last, &p.last)) return false;
  if (p.last < p.first || !parse_hex32(address, &p.address) || !parse_size(size, &p.size) ||
      !parse_hex32(value, &p.value) || !in_ram(p.address, p.size)) {
    return false;
  }
  if (p.size < 4 && p.value >> (8 * p.size) != 0) return false;  // more bytes than it writes
  *out = p;
  return true;
}

// address:bytes
bool parse_watch(std::string_view entry, field_diag_watch* out) {
  std::string_view address, size;
  field_diag_watch w{};
  if (!split(entry, ':', &address, &size) || !parse_hex32(address, &w.address) ||
      !parse_size(size, &w.size) || !in_ram(w.address, w.size)) {
    return false;
  }
  *out = w;
  return true;
}

// A comma-separated list: each well-formed entry is kept up to the limit.
template <typename Entry, typename Parse>
int parse_list(switch_text* sw, const char* value, const char* form, Entry* out, int limit,
               Parse parse) {
  int count = 0;
  std::string_view rest = value;
  for (;;) {
    std::string_view entry = rest;
    bool more = split(rest, ',', &entry, &rest);
    Entry e{};
    if (!parse(entry, &e)) {
      say_malformed(sw, entry, form, "that entry is ignored");
    } else if (count == limit) {
      if (!sw->too_many_said) {
        sw->too_many_said = true;
        kt_log_write("[diag] %s: more than %d entries; the rest are ignored\n", sw->name, limit);
      }
    } else {
      out[count++] = e;
    }
    if (!more) return count;
  }
}

void parse_switches(const field_diag_config& c, field_diag_settings* s) {
  s->stop_field = c.stop_field;
  if (c.shot_every) {
    switch_text sw{"KT_SHOT_EVERY"};
    if (!parse_count_name(c.shot_every, &s->shot_every, s->shot_dir)) {
      s->shot_every = 0;
      say_malformed(&sw, c.shot_every, "a period N[,directory]", "no shots");
    }
    s->shot_files = std::strcmp(s->shot_dir, "-") != 0;
  }
  if (c.shot_window) {
    switch_text sw{"KT_SHOT_WINDOW"};
    std::string_view first, last;
    uint64_t f = 0, l = 0;
    if (split(c.shot_window, '-', &first, &last) && parse_number(first, &f) &&
        parse_number(last, &l) && f <= l) {
      s->shot_first = f;
      s->shot_last = l;
    } else {
      say_malformed(&sw, c.shot_window, "first-last", "shots in every field");
    }
  }
  if (c.hash_every) {
    switch_text sw{"KT_HASH_EVERY"};
    if (!parse_number(c.hash_every, &s->hash_every)) {
      s->hash_every = 0;
      say_malformed(&sw, c.hash_every, "a period N", "no hashes");
    }
  }
  if (c.hash_out) {
    switch_text sw{"KT_HASH_OUT"};
    if (!take_name(c.hash_out, s->hash_out)) {
      say_malformed(&sw, c.hash_out, "a file name", "hashes go to hashes.txt");
    }
  }
  if (c.hash_skip) {
    switch_text sw{"KT_HASH_SKIP"};
    std::string_view begin, end;
    uint32_t b = 0, e = 0;
    if (split(c.hash_skip, '-', &begin, &end) && parse_hex32(begin, &b) && parse_hex32(end, &e) &&
        b < e && e <= k_ram_size) {
      s->hash_skip = 1;
      s->skip_begin = b;
      s->skip_end = e;
    } else {
      say_malformed(&sw, c.hash_skip, "begin-end in guest RAM", "all of RAM is hashed");
    }
  }
  s->hash_parts = kt_switch_value_on(c.hash_frame_parts);
  s->hash_log_all = kt_switch_value_on(c.hash_log);
  s->render_all = kt_switch_value_on(c.render);
  if (c.ram_every) {
    switch_text sw{"KT_RAM_EVERY"};
    if (!parse_count_name(c.ram_every, &s->ram_every, s->ram_dir)) {
      s->ram_every = 0;
      say_malformed(&sw, c.ram_every, "a period N[,directory]", "no RAM dumps");
    }
  }
  if (c.dump_at) {
    switch_text sw{"KT_DUMP_AT"};
    if (!parse_count_name(c.dump_at, &s->dump_at, s->dump_name)) {
      s->dump_at = 0;
      say_malformed(&sw, c.dump_at, "a field N[,name]", "no dump");
    }
  }
  if (c.poke) {
    switch_text sw{"KT_POKE"};
    s->poke_count = parse_list(&sw, c.poke, "first[-last]:address:bytes:value in guest RAM",
                               s->pokes, k_diag_pokes_max, parse_poke);
  }
  if (c.watch) {
    switch_text sw{"KT_WATCH"};
    s->watch_count = parse_list(&sw, c.watch, "address:bytes in guest RAM", s->watches,
                                k_diag_watches_max, parse_watch);
  }
  if (c.debug_region) {
    switch_text sw{"KT_DEBUG_REGION"};
    uint64_t region = 0;
    if (parse_number(c.debug_region, &region) && region <= 2) {
      s->debug_region = int(region);
    } else {
      say_malformed(&sw, c.debug_region, "a region 0 to 2", "the region is left alone");
    }
  }
  s->dropped = kt_switch_value_on(c.dropped);
  s->dump_scene = kt_switch_value_on(c.dump_scene);
  s->save_nv = kt_switch_value_on(c.save_nv);
}

// ---- hashing ------------------------------------------------------------------------------

// The state hash is built on the primes and the finaliser of runtime/core/hash.h;
// the canvas hash starts from the 64-bit FNV basis.
constexpr uint64_t k_lane_seeds[4] = {0x60EA27EEADC0B5D6ull, k_hash64_prime2, 0,
                                      0x61C8864E7A143579ull};
constexpr uint64_t k_short_seed = 0x346556C21BDC9AAFull;  // inputs under one stripe
constexpr uint64_t k_canvas_seed = k_fnv1a64_basis;
constexpr size_t k_stripe = 32;

uint64_t rotl(uint64_t x, int r) { return x << r | x >> (64 - r); }

uint64_t xxh_round(uint64_t acc, uint64_t input) {
  acc += input * k_hash64_prime2;
  return rotl(acc, 31) * k_hash64_prime1;
}

uint64_t read_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

}  // namespace

uint64_t hash64(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + n;
  uint64_t h = k_short_seed;
  if (n >= k_stripe) {
    uint64_t lane[4] = {k_lane_seeds[0], k_lane_seeds[1], k_lane_seeds[2], k_lane_seeds[3]};
    for (; end - p >= ptrdiff_t(k_stripe); p += k_stripe) {
      for (int i = 0; i < 4; i++) lane[i] = xxh_round(lane[i], read_le64(p + 8 * i));
    }
    h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
  }
  h += n;
  for (; p < end; p++) {
    h ^= *p * k_hash64_prime3;
    h = rotl(h, 11) * k_hash64_prime1;
  }
  return kt_mix64(h);
}

uint64_t field_diag_canvas_hash(const uint32_t* pixels, int width, int height) {
  uint64_t h = k_canvas_seed;
  size_t count = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
  for (size_t i = 0; i < count; i++) h = xxh_round(h, pixels[i] & 0xFFFFFFu);
  return h ^ (uint64_t(uint32_t(height)) | uint64_t(uint32_t(width)) << 32);
}

// ---- the filter ---------------------------------------------------------------------------

int every(uint64_t field, uint64_t period) { return period >= 1 && field % period == 0; }

int shot_in_window(uint64_t field) { return field >= g_set.shot_first && field <= g_set.shot_last; }

int render_want(uint64_t field) {
  if (g_set.stop_field && field >= g_set.stop_field) return 1;
  return every(field, g_set.shot_every) && shot_in_window(field);
}

namespace {

// ---- the field's work ---------------------------------------------------------------------

void region_override() {
  uint8_t* ram = bus_ram();
  if (!ram || std::memcmp(ram + k_factory_settings, k_factory_signature_text,
                          k_factory_signature_bytes) != 0) {
    return;
  }
  if (ram[k_factory_steer_centre] != k_factory_centre ||
      ram[k_factory_cabin_centre] != k_factory_centre) {
    return;
  }
  ram[k_factory_region] = uint8_t(g_set.debug_region);
}

void apply_pokes(uint64_t field, uint8_t* ram) {
  for (int i = 0; i < g_set.poke_count; i++) {
    const field_diag_poke& p = g_set.pokes[i];
    if (field < p.first || field > p.last) continue;
    // Parsing kept only pokes that lie wholly in RAM.
    for (uint32_t b = 0; b < p.size; b++) {
      ram[p.address + b] = uint8_t(p.value >> (8 * (p.size - 1 - b)));
    }
  }
}

void check_watches(uint64_t field, const uint8_t* ram) {
  for (int i = 0; i < g_set.watch_count; i++) {
    const field_diag_watch& w = g_set.watches[i];
    uint32_t v = 0;
    for (uint32_t b = 0; b < w.size; b++) v = v << 8 | ram[w.address + b];
    if (g_watch_seen[i] && v != g_watch_value[i]) {
      kt_log_write("[watch] f%llu %06X = %X\n", (unsigned long long)field, w.address, v);
    }
    g_watch_seen[i] = true;
    g_watch_value[i] = v;
  }
}

void take_shot(uint64_t field) {
  if (!g_set.shot_files || g_shots_failed) return;
  if (!kt_host()->framebuffer(nullptr, nullptr)) {
    if (!g_no_canvas_said)
      kt_log_write("[diag] f%llu: no canvas to capture\n", (unsigned long long)field);
    g_no_canvas_said = true;
    return;
  }
  char path[k_path_max];
  std::snprintf(path, sizeof path, "%s/shot_%06llu.ppm", g_set.shot_dir, (unsigned long long)field);
  if (kaltorrecomp_screenshot(path)) return;
  kt_log_write("[diag] f%llu: %s could not be written; no more screenshots this run\n",
               (unsigned long long)field, path);
  g_shots_failed = true;
}

void dump_ram(uint64_t field) {
  const uint8_t* ram = bus_ram();
  if (!ram || g_ram_failed) return;
  char path[k_path_max];
  std::snprintf(path, sizeof path, "%s/ram_%06llu.bin", g_set.ram_dir, (unsigned long long)field);
  if (kt_out_file_bytes(path, ram, k_diag_ram_dump_bytes) == 0) return;
  kt_log_write("[diag] f%llu: %s could not be written; no more RAM dumps this run\n",
               (unsigned long long)field, path);
  g_ram_failed = true;
}

void dump_at_field(uint64_t field) {
  char path[k_path_max];
  std::snprintf(path, sizeof path, "%s_backup.bin", g_set.dump_name);
  uint64_t size = 0;
  const uint8_t* backup = bus_backup(&size);
  bool backup_ok = backup && size && kt_out_file_bytes(path, backup, size) == 0;
  bool scene_ok = kaltorrecomp_dump_scene(g_set.dump_name) != 0;
  kt_log_write("[diag] f%llu: %s %s; the scene dump %s\n", (unsigned long long)field, path,
               backup_ok ? "written" : "not written", scene_ok ? "written" : "incomplete");
}

// Whether the field's picture was drawn into the canvas: not under the
// menus' page, nor on a field the render filter skipped.
bool field_rendered(uint64_t field) {
  if (kt_host()->ui_covering()) return false;
  return !g_filter_installed || render_want(field);
}

// A hash of a memory, or "-" when it is not there.
int put_hash(char* at, size_t room, const uint8_t* bytes, uint64_t size) {
  if (!bytes || !size) return std::snprintf(at, room, " -");
  return std::snprintf(at, room, " %016llx", (unsigned long long)hash64(bytes, size));
}

uint64_t ram_hash(const uint8_t* ram) {
  if (!g_set.hash_skip) return hash64(ram, k_ram_size);
  g_skip_copy.assign(ram, ram + k_ram_size);
  std::memset(g_skip_copy.data() + g_set.skip_begin, 0, g_set.skip_end - g_set.skip_begin);
  return hash64(g_skip_copy.data(), k_ram_size);
}

// The field's hash line. The scene build's and the scene API's hashes and
// the build's parts have no source in this system (the scene model keeps
// no hash yet): each stands as "-", as the canvas's does on a field that
// was not rendered. The sound board's three wait for its threads; they are
// zeros while its hashing is off.
void hash_line(uint64_t field) {
  g_hash_field = field;
  const uint8_t* ram = bus_ram();
  char line[1024];
  size_t n = 0;
  // The line is far shorter than its buffer; a cut one still ends inside it.
  auto room = [&] { return sizeof line - n; };
  auto add = [&](int wrote) {
    if (wrote > 0) n = std::min(n + size_t(wrote), sizeof line - 1);
  };
  if (ram) {
    add(std::snprintf(line, sizeof line, "%llu %016llx", (unsigned long long)field,
                      (unsigned long long)ram_hash(ram)));
  } else {
    add(std::snprintf(line, sizeof line, "%llu -", (unsigned long long)field));
  }
  uint64_t size = 0;
  const uint8_t* vram = bus_vram(&size);
  add(put_hash(line + n, room(), vram, vram ? size : 0));
  const uint8_t* backup = bus_backup(&size);
  add(put_hash(line + n, room(), backup, backup ? size : 0));
  add(std::snprintf(line + n, room(), " %016llx %llu %llu", (unsigned long long)bus_devlog_hash(),
                    (unsigned long long)bus_devlog_count(),
                    (unsigned long long)bus_r3d_trigger_count()));
  add(std::snprintf(line + n, room(), " - -"));  // build, scene API
  uint64_t sound_events = 0, sound_audio = 0, sound_combined = 0;
  // The sound board's digests, through its row: 0 without a sound board.
  if (const kt_device* sound = kt_device_table[kt_slot_uart]; sound->hash != nullptr) {
    sound->hash(&sound_events, &sound_audio, &sound_combined);
  }
  add(std::snprintf(line + n, room(), " %016llx %016llx %016llx", (unsigned long long)sound_events,
                    (unsigned long long)sound_audio, (unsigned long long)sound_combined));
  int w = 0, h = 0;
  const uint32_t* canvas = kt_host()->framebuffer(&w, &h);
  if (canvas && w > 0 && h > 0 && field_rendered(field)) {
    add(std::snprintf(line + n, room(), " %016llx",
                      (unsigned long long)field_diag_canvas_hash(canvas, w, h)));
  } else {
    add(std::snprintf(line + n, room(), " -"));
  }
  if (g_set.hash_parts) {
    add(std::snprintf(line + n, room(), " |"));
    for (int i = 0; i < k_diag_build_parts; i++) add(std::snprintf(line + n, room(), " -"));
  }
  add(std::snprintf(line + n, room(), "\n"));

  if (g_set.hash_log_all || every(field, k_diag_hash_log_every)) kt_log_write("[hash] %s", line);
  if (g_hash_failed) return;
  if (!g_hash_slot) g_hash_slot = kt_out_open(g_set.hash_out);
  if (!g_hash_slot) {
    // The output layer said why; one line says what it costs.
    kt_log_write("[diag] %s cannot be opened; no hash lines are kept this run\n", g_set.hash_out);
    g_hash_failed = true;
    return;
  }
  // A failed write is logged once by the slot; the next lines still try.
  static_cast<void>(kt_out_write(g_hash_slot, line, std::strlen(line)));
}

}  // namespace

// ---- configuration ------------------------------------------------------------------------

field_diag_config field_diag_config_from_env() {
  field_diag_config c{};
  c.shot_every = kt_switch_value(kt_sw::KT_SHOT_EVERY);
  c.shot_window = kt_switch_value(kt_sw::KT_SHOT_WINDOW);
  c.hash_every = kt_switch_value(kt_sw::KT_HASH_EVERY);
  c.hash_out = kt_switch_value(kt_sw::KT_HASH_OUT);
  c.hash_skip = kt_switch_value(kt_sw::KT_HASH_SKIP);
  c.hash_frame_parts = kt_switch_value(kt_sw::KT_HASH_FRAME_PARTS);
  c.hash_log = kt_switch_value(kt_sw::KT_HASH_LOG);
  c.render = kt_switch_value(kt_sw::KT_RENDER);
  c.ram_every = kt_switch_value(kt_sw::KT_RAM_EVERY);
  c.dump_at = kt_switch_value(kt_sw::KT_DUMP_AT);
  c.poke = kt_switch_value(kt_sw::KT_POKE);
  c.watch = kt_switch_value(kt_sw::KT_WATCH);
  c.debug_region = kt_switch_value(kt_sw::KT_DEBUG_REGION);
  c.dropped = kt_switch_value(kt_sw::KT_DROPPED);
  c.dump_scene = kt_switch_value(kt_sw::KT_DUMP_SCENE);
  c.save_nv = kt_switch_value(kt_sw::KT_SAVE_NV);
  return c;
}

void field_diag_configure(const field_diag_config* config) {
  forget_run();
  settings_off(&g_set);
  if (config) parse_switches(*config, &g_set);
  field_diag_on = g_set.shot_every || g_set.hash_every || g_set.ram_every || g_set.dump_at ||
                  g_set.poke_count || g_set.watch_count || g_set.debug_region >= 0;
  if ((g_set.shot_every || g_set.hash_every) && !g_set.render_all) {
    kaltorrecomp_set_render_filter(render_want);
    g_filter_installed = 1;
  }
  // The hash lines report the device-traffic digest.
  bus_devlog_folding(g_set.hash_every != 0);
}

const field_diag_settings* field_diag_current() { return &g_set; }

void field_diag_reset() {
  forget_run();
  settings_off(&g_set);
  field_diag_on = false;
  bus_devlog_folding(0);
}

// ---- per field ----------------------------------------------------------------------------

void field_diag_step(uint64_t field) {
  if (uint8_t* ram = bus_ram()) {
    if (g_set.debug_region >= 0) region_override();
    apply_pokes(field, ram);
    check_watches(field, ram);
  }
  if (every(field, g_set.shot_every) && shot_in_window(field)) take_shot(field);
  if (every(field, g_set.hash_every)) hash_line(field);
  if (every(field, g_set.ram_every)) dump_ram(field);
  if (g_set.dump_at && field == g_set.dump_at) dump_at_field(field);
}

void field_diag_stop(uint64_t field) {
  if (g_set.hash_every && g_hash_field != field) hash_line(field);
  if (g_set.dropped) {
    bus_report_device_reads();
    bus_report_dropped_writes();
  }
  if (g_set.dump_scene && !kaltorrecomp_dump_scene("scene")) {
    kt_log_write("[diag] f%llu: the scene dump is incomplete\n", (unsigned long long)field);
  }
  if (g_set.save_nv) kaltorrecomp_save_nvram();
}
