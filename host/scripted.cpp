// Scripted input and trace replay. Each field the latch hands its record
// here before sampling; when a script is configured it drives the record:
// first a pad trace through the sampling's pad path, then a wheel trace
// through the wheel layout mapping, then the timed presses and windows.
// The pad trace keeps its own steering ramp and its own assistance state,
// and the wheel trace its own gear counter, so the live controls' memories
// are untouched. Main thread only.
#include "host/scripted.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/assist.h"
#include "host/platform_internal.h"
#include "host/sample.h"
#include "host/wheel_internal.h"
#include "os/os_file.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/input.h"
#include "runtime/startup/port.h"

namespace {

constexpr int k_device_pad = 1;
constexpr uint32_t k_start_press = k_btn_start | k_btn_gun1_trigger;
constexpr uint64_t k_fire_fields = 4;  // fields of each fire period that pull the trigger
constexpr int k_sweep_low = 32;        // the steering sweep's ends
constexpr int k_sweep_span = 192;
constexpr uint64_t k_gun_mask = 0x3FF;
constexpr uint64_t k_wheel_log_tail = 40;  // WHEELTRACE lines past the last sample

// ---- numbers and lists ------------------------------------------------------------

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number at p as C reads one with base 0 (decimal, 0x hexadecimal, leading
// 0 octal), without a sign; end gets where it stopped (p when no digit).
uint64_t scan_number(const char* p, const char** end) {
  const char* q = skip_blanks(p);
  if (!is_digit(*q)) {
    *end = p;
    return 0;
  }
  char* stop = nullptr;
  unsigned long long v = std::strtoull(q, &stop, 0);  // saturates at the top
  *end = stop;
  return v;
}

const char* lookup_switch(kt_sw key, void*) { return kt_switch_value(key); }

// "A<sep>B" entries (KT_WHEEL: "A<sep>B:C") joined by optional ","; an entry
// counts once its first separator is seen, and the reading stops at the end,
// at a missing separator or when the list is full.
template <typename Store>
int read_list(const char* text, char sep, bool third, int max, Store store) {
  int n = 0;
  if (!text) return 0;
  const char* p = text;
  while (*p && n < max) {
    const char* end;
    uint64_t a = scan_number(p, &end);
    if (*end != sep) break;
    uint64_t b = scan_number(end + 1, &end);
    uint64_t c = 0;
    bool stop = false;
    if (third) {
      if (*end == ':') {
        c = scan_number(end + 1, &end);
      } else {
        stop = true;
      }
    }
    store(n++, a, b, c);
    if (stop) break;
    p = end;
    if (*p == ',') p++;
  }
  return n;
}

// ---- module state -----------------------------------------------------------------

// One line of a pad trace.
struct pad_line {
  uint64_t field;
  int32_t stick;       // -32,768..32,767
  int32_t gas, brake;  // trigger travel, 0..32,767
  int steer;           // the steering byte, 128 when the line gave none
  int accel, brake_byte;
  uint32_t buttons;
};

int g_configured;
int g_active;
scripted_config g_cfg;

pad_line g_pad[k_pad_trace_lines];
int g_pad_lines;
int g_pad_steer_st = 128;  // the pad trace's steering ramp memory
assist_state g_pad_assist;

std::vector<sim_rec> g_wheel;
int g_wheel_sorted;
uint32_t g_wheel_last;  // the highest field of the trace
int g_wheel_on;
whl_row g_wheel_lay;
int g_gear;
int g_prev_up, g_prev_dn;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

// ---- the pad trace ----------------------------------------------------------------

// Up to eight numbers of a line: the field, then signed decimal values, the
// last (the button mask) in any base. Returns how many were read.
int pad_numbers(const char* line, uint64_t* field, long long values[7]) {
  const char* p = skip_blanks(line);
  if (!is_digit(*p)) return 0;
  char* stop = nullptr;
  *field = std::strtoull(p, &stop, 10);
  int n = 1;
  p = stop;
  for (; n < 8; n++) {
    const char* q = p;
    while (*q == ' ' || *q == '\t') q++;
    const char* digits = *q == '-' || *q == '+' ? q + 1 : q;
    if (!is_digit(*digits)) break;
    long long v = std::strtoll(q, &stop, n == 7 ? 0 : 10);
    values[n - 1] = v;
    p = stop;
  }
  return n;
}

// What the reading of a pad trace skipped, reported once per kind.
struct pad_skips {
  int too_long, malformed, beyond;
};

void pad_take(const char* line, pad_skips* skips) {
  if (line[0] == '#') return;
  if (*skip_blanks(line) == '\0') return;
  uint64_t field = 0;
  long long v[7] = {0, 0, 0, 128, 0, 0, 0};
  if (pad_numbers(line, &field, v) < 4) {
    skips->malformed++;
    return;
  }
  if (g_pad_lines >= k_pad_trace_lines) {
    skips->beyond++;
    return;
  }
  pad_line& l = g_pad[g_pad_lines++];
  l.field = field;
  l.stick = clamp_int(v[0], -32768, 32767);
  l.gas = clamp_int(v[1], 0, 32767);
  l.brake = clamp_int(v[2], 0, 32767);
  l.steer = clamp_int(v[3], 0, 255);
  l.accel = clamp_int(v[4], 0, 255);
  l.brake_byte = clamp_int(v[5], 0, 255);
  l.buttons = uint32_t(static_cast<unsigned long long>(v[6]));
}

// The pad trace file whole into bytes; 0 when it is absent or refused, each
// said on standard error. Only a regular file is opened, so a pipe of that
// name cannot hold up the start.
int pad_trace_file(const char* path, std::vector<uint8_t>* bytes) {
  uint64_t size = 0;
  int error = 0;
  os_read_result got = os_file_read(path, k_pad_trace_bytes_max, bytes, &size, &error);
  if (got == k_os_read_ok) return 1;
  if (got == k_os_read_absent) {
    std::fprintf(stderr, "KT_PAD_TRACE: cannot open %s\n", path);
  } else {
    char why[160];
    std::fprintf(stderr, "KT_PAD_TRACE: %s: %s -- not used\n", path,
                 kt_read_refusal(why, sizeof why, got, k_pad_trace_bytes_max, error));
  }
  return 0;
}

void pad_trace_load(const char* path) {
  g_pad_lines = 0;
  std::vector<uint8_t> bytes;
  if (!pad_trace_file(path, &bytes)) return;
  pad_skips skips{};
  char line[k_pad_trace_line_max + 2];  // a carriage return may follow the longest line
  size_t n = 0;
  bool too_long = false, binary = false;
  auto finish = [&] {
    if (n > 0 && line[n - 1] == '\r') n--;
    if (n > size_t(k_pad_trace_line_max)) too_long = true;
    if (too_long) {
      skips.too_long++;
    } else if (binary) {
      skips.malformed++;
    } else {
      line[n] = '\0';
      pad_take(line, &skips);
    }
    n = 0;
    too_long = binary = false;
  };
  for (uint8_t c : bytes) {
    if (c == '\n') {
      finish();
    } else if (n < sizeof line - 1) {
      if (c == '\0') binary = true;
      line[n++] = char(c);
    } else {
      too_long = true;
    }
  }
  if (n > 0 || too_long) finish();
  if (skips.too_long) {
    std::fprintf(stderr, "KT_PAD_TRACE: %s: skipped %d lines over %d characters\n", path,
                 skips.too_long, k_pad_trace_line_max);
  }
  if (skips.malformed) {
    std::fprintf(stderr, "KT_PAD_TRACE: %s: skipped %d lines with fewer than four numbers\n", path,
                 skips.malformed);
  }
  if (skips.beyond) {
    std::fprintf(stderr, "KT_PAD_TRACE: %s: ignored %d lines past the first %d\n", path,
                 skips.beyond, k_pad_trace_lines);
  }
}

// The pad trace's line for a field: the last whose field is not above it,
// once the field has reached the first line's.
const pad_line* pad_line_for(uint64_t field) {
  if (g_pad_lines == 0 || field < g_pad[0].field) return nullptr;
  for (int i = g_pad_lines; i-- > 0;) {
    if (g_pad[i].field <= field) return &g_pad[i];
  }
  return nullptr;
}

void pad_apply(const pad_line& l, uint64_t field, kt_input_record* rec) {
  rec->buttons |= l.buttons;
  kaltorrecomp_input_settings set{};
  kaltorrecomp_port_input_get(&set);
  int steer = pad_stick_steer(l.stick, &set);
  if (steer == 128) steer = l.steer;
  int accel = pad_trigger_pedal(l.gas, &set);
  if (accel < 1) accel = l.accel;
  int brake = pad_trigger_pedal(l.brake, &set);
  if (brake < 1) brake = l.brake_byte;
  steer = steer_ramp(g_pad_steer_st, steer, set.steer_rate);
  g_pad_steer_st = steer;
  steer = clamp_int(steer, 0, 255);
  accel = clamp_int(accel, 0, 255);
  brake = clamp_int(brake, 0, 255);

  // The line's steering byte stands where the keyboard's target would.
  assist_in a{};
  assist_read_port(&a);
  a.stick_x = l.stick;
  a.kb_target = l.steer;
  steer = clamp_int(assist_steer_on(&g_pad_assist, &a, steer), 0, 255);

  rec->steer = uint8_t(steer);
  rec->accel = uint8_t(accel);
  rec->brake = uint8_t(brake);
  if (!g_cfg.pad_trace_log) return;
  std::fprintf(stderr, "PADTRACE %lu %d %d %d -> %d %d %d\n", ul(field), int(l.stick), int(l.gas),
               int(l.brake), steer, accel, brake);
  if (a.name_on) {
    std::fprintf(stderr, "NAMETRACE %lu stick %d -> adc %d wheel %.1f letters %d cursor %d\n",
                 ul(field), int(l.stick), steer, double(g_pad_assist.nm.position), int(a.letters),
                 int(a.cursor));
  }
  if (a.select_on) {
    std::fprintf(stderr, "SELTRACE %lu stick %d -> adc %d item %d shown %d place %.2f\n", ul(field),
                 int(l.stick), steer, int(a.step), int(a.shown), double(g_pad_assist.sl.position));
  }
}

// ---- the wheel trace --------------------------------------------------------------

// Loads the wheel trace of the config as its vendor:product's layout with
// the overrides; 1 when it replays.
int wheel_trace_load(const scripted_config& cfg) {
  const char* origin = "generic";
  const whl_row* row = whl_row_for(cfg.sim_vendor, cfg.sim_product, &origin);
  g_wheel_lay = *row;
  int32_t ovr[k_whl_ovr];
  whl_ovr_load_into(cfg.wheel_ini.c_str(), ovr);
  whl_apply_ovr(&g_wheel_lay, ovr);

  const char* path = cfg.wheel_sim.c_str();
  if (whl_trace_read(path, &g_wheel) == 0) {
    std::fprintf(stderr, "KT_WHEEL_SIM: no usable lines in %s\n", path);
    return 0;
  }
  g_wheel_sorted = whl_trace_sorted(g_wheel.data(), g_wheel.size());
  g_wheel_last = 0;
  for (const sim_rec& r : g_wheel) g_wheel_last = r.field > g_wheel_last ? r.field : g_wheel_last;
  std::fprintf(stderr, "WHEELSIM %04X:%04X layout %s [%s]\n", cfg.sim_vendor, cfg.sim_product,
               g_wheel_lay.name, origin);
  char note[300];
  if (whl_rest_fix(&g_wheel_lay, ovr, &g_wheel[0].raw, note, sizeof note) > 0) {
    std::fprintf(stderr, "WHEELSIM pedal rest check: %s\n", note);
  }
  // As with a live force-feedback wheel, the drive board counts as fitted.
  platform_force().board_fit(1);
  return 1;
}

void wheel_apply(uint64_t field, kt_input_record* rec) {
  kaltorrecomp_input_settings set{};
  kaltorrecomp_port_input_get(&set);
  if (set.device == k_device_pad) return;
  uint32_t key = field > UINT32_MAX ? UINT32_MAX : uint32_t(field);
  const sim_rec* r = whl_trace_find(g_wheel.data(), g_wheel.size(), g_wheel_sorted, key);
  if (!r) return;
  wheel_bound m{};
  wheel_map_layout(&r->raw, &g_wheel_lay, set.steer_lock, &m);
  // The trace's own gear counter moves on the shift buttons' press edges.
  if (m.shift_up && !g_prev_up && g_gear < 4) g_gear++;
  if (m.shift_down && !g_prev_dn && g_gear > 0) g_gear--;
  g_prev_up = m.shift_up;
  g_prev_dn = m.shift_down;
  int steer = clamp_int(m.steer, 0, 255);
  rec->steer = uint8_t(steer);
  rec->accel = uint8_t(clamp_int(m.gas, 0, 255));
  rec->brake = uint8_t(clamp_int(m.brake, 0, 255));
  rec->gear = uint8_t(g_gear);
  rec->buttons |= m.buttons;
  if (g_cfg.wheel_trace_log && field <= uint64_t(g_wheel_last) + k_wheel_log_tail) {
    std::fprintf(stderr, "WHEELTRACE %lu -> %d %d %d %d 0x%X\n", ul(field), rec->steer, rec->accel,
                 rec->brake, rec->gear, unsigned(m.buttons));
  }
}

// ---- the timed input --------------------------------------------------------------

// During F to F + P - 1.
bool pressed(uint64_t field, uint64_t from) {
  return field >= from && field - from < g_cfg.press_fields;
}

// The steering sweep inside the accelerator windows: up from 32 to 224 over
// half the period and back. A period of 1 stands at 224; an odd period's
// middle field is held at 224 rather than overshooting.
int sweep(uint64_t field, uint64_t period) {
  uint64_t half = period / 2;
  if (half == 0) return k_sweep_low + k_sweep_span;
  uint64_t r = field % period;
  uint64_t d = r < half ? r : period - r;
  if (d > half) d = half;
  return k_sweep_low + int(k_sweep_span * d / half);
}

void timed_apply(uint64_t field, kt_input_record* rec) {
  const scripted_config& c = g_cfg;
  if (c.fire_every && field % c.fire_every < k_fire_fields) rec->buttons |= k_btn_gun1_trigger;
  rec->buttons |= c.buttons;
  if (c.coin_at && pressed(field, c.coin_at)) rec->buttons |= k_btn_coin1;
  if (c.start_at && pressed(field, c.start_at)) rec->buttons |= k_start_press;
  for (int i = 0; i < c.presses; i++) {
    if (pressed(field, c.press[i].field)) rec->buttons |= c.press[i].mask;
  }
  for (int i = 0; i < c.accels; i++) {
    if (field < c.accel[i].from || field >= c.accel[i].to) continue;
    rec->accel = 255;
    if (c.steer_period) rec->steer = uint8_t(sweep(field, c.steer_period));
  }
  for (int i = 0; i < c.wheels; i++) {
    if (field >= c.wheel[i].from && field < c.wheel[i].to) rec->steer = uint8_t(c.wheel[i].value);
  }
  if (c.gun_x) rec->gun1_x = uint16_t(c.gun_x & k_gun_mask);
  if (c.gun_y) rec->gun1_y = uint16_t(c.gun_y & k_gun_mask);
}

void forget() {
  g_configured = g_active = 0;
  g_cfg = scripted_config{};
  g_pad_lines = 0;
  g_pad_steer_st = 128;
  g_pad_assist = {};
  g_wheel.clear();
  g_wheel.shrink_to_fit();
  g_wheel_sorted = 1;
  g_wheel_last = 0;
  g_wheel_on = 0;
  g_wheel_lay = whl_generic;
  g_gear = g_prev_up = g_prev_dn = 0;
}

}  // namespace

uint64_t scripted_number(const char* text) {
  if (!text) return 0;
  const char* end;
  return scan_number(text, &end);
}

void scripted_config_read(scripted_config* out, scripted_lookup lookup, void* context) {
  *out = scripted_config{};
  scripted_config& c = *out;
  auto get = [&](kt_sw key) { return lookup(key, context); };
  auto text = [&](kt_sw key) {
    const char* v = get(key);
    return std::string(v ? v : "");
  };
  c.buttons = uint32_t(scripted_number(get(kt_sw::KT_BUTTONS)));
  c.coin_at = scripted_number(get(kt_sw::KT_COIN_AT));
  c.start_at = scripted_number(get(kt_sw::KT_START_AT));
  if (kt_switch_value_given(get(kt_sw::KT_PRESS_FIELDS))) c.press_fields = scripted_number(get(kt_sw::KT_PRESS_FIELDS));
  c.presses = read_list(get(kt_sw::KT_PRESS), ':', false, k_script_presses,
                        [&](int i, uint64_t a, uint64_t b, uint64_t) {
                          c.press[i] = script_press{a, uint32_t(b)};
                        });
  c.fire_every = scripted_number(get(kt_sw::KT_FIRE_EVERY));
  c.gun_x = scripted_number(get(kt_sw::KT_GUN_X));
  c.gun_y = scripted_number(get(kt_sw::KT_GUN_Y));
  c.accels = read_list(get(kt_sw::KT_ACCEL), '-', false, k_script_windows,
                       [&](int i, uint64_t a, uint64_t b, uint64_t) {
                         c.accel[i] = script_window{a, b, 0};
                       });
  c.steer_period = scripted_number(get(kt_sw::KT_STEER));
  c.wheels = read_list(get(kt_sw::KT_WHEEL), '-', true, k_script_windows,
                       [&](int i, uint64_t a, uint64_t b, uint64_t v) {
                         c.wheel[i] = script_window{a, b, uint32_t(v & 0xFF)};
                       });
  c.pad_trace = text(kt_sw::KT_PAD_TRACE);
  c.wheel_sim = text(kt_sw::KT_WHEEL_SIM);
  c.wheel_replay = kt_switch_value_given(get(kt_sw::KT_WHEEL_REPLAY));
  // A malformed identity keeps the default; the wheel's replay says so.
  (void)whl_sim_id(get(kt_sw::KT_WHEEL_SIM_ID), &c.sim_vendor, &c.sim_product);
  c.wheel_ini = text(kt_sw::KT_WHEEL_INI);
  c.pad_trace_log = kt_switch_value_given(get(kt_sw::KT_PAD_TRACE_LOG));
  c.wheel_trace_log = kt_switch_value_given(get(kt_sw::KT_WHEEL_TRACE_LOG));
}

void scripted_config_env(scripted_config* out) { scripted_config_read(out, lookup_switch, nullptr); }

int scripted_configure(const scripted_config* config) {
  forget();
  g_configured = 1;
  if (!config) return 0;
  g_cfg = *config;
  g_cfg.presses = clamp_int(g_cfg.presses, 0, k_script_presses);
  g_cfg.accels = clamp_int(g_cfg.accels, 0, k_script_windows);
  g_cfg.wheels = clamp_int(g_cfg.wheels, 0, k_script_windows);
  if (!g_cfg.pad_trace.empty()) pad_trace_load(g_cfg.pad_trace.c_str());
  if (g_cfg.wheel_replay && !g_cfg.wheel_sim.empty()) g_wheel_on = wheel_trace_load(g_cfg);
  const scripted_config& c = g_cfg;
  bool timed = c.buttons || c.coin_at || c.start_at || c.gun_x || c.gun_y || c.fire_every;
  bool lists = c.presses > 0 || c.accels > 0 || c.wheels > 0;
  g_active = timed || lists || g_pad_lines > 0 || g_wheel_on ? 1 : 0;
  return g_active;
}

int scripted(kt_input_record* record, uint64_t field) {
  if (!g_configured) {
    scripted_config cfg;
    scripted_config_env(&cfg);
    scripted_configure(&cfg);
  }
  if (!record || !g_active) return g_active;
  bool driving = kt_input_board() == k_board_driving;
  if (driving) {
    if (const pad_line* l = pad_line_for(field)) pad_apply(*l, field, record);
    if (g_wheel_on) wheel_apply(field, record);
  }
  timed_apply(field, record);
  return 1;
}

void scripted_reset() { forget(); }
