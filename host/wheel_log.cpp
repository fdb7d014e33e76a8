// The wheel log, the trace replay and the virtual wheels: the diagnostic
// services beside the per-field reading. The log "wheel_log.txt" holds a
// line a second for the wheel and for every other joystick, the mapped
// result, and a line for every button, hat and large axis change SDL
// reports; the replay reads the wheel lines of such a file back in place of
// a real wheel; the virtual wheels are SDL virtual joysticks with a script
// of plug, unplug and input steps. Only diagnostic switches start the
// replay and the virtual wheels. Main thread only.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform_internal.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "os/os_file.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/log.h"
#include "runtime/core/xout.h"
#include "runtime/devices/irq.h"

namespace {

constexpr int k_max_devices = 16;
constexpr uint32_t k_every_ms_default = 1000;
constexpr uint32_t k_every_ms_max = 3600000;
constexpr size_t k_line_max = 1023;    // characters of a line the log writes
constexpr size_t k_trace_line = 1024;  // a written line and a carriage return
constexpr size_t k_trace_records_max = size_t(1) << 20;
static_assert(k_whl_trace_bytes_max == 64 * k_trace_records_max);  // 64 bytes a record kept
constexpr int k_axis_step = 8192;  // an axis event is logged once it moved further
constexpr char k_log_name[] = "wheel_log.txt";

// ---- module state ------------------------------------------------------------------

int g_log;            // 1 = logging
kt_out_slot* g_logf;  // the open log file
std::string g_log_at;  // a path given instead of the usual places (tests)
int g_log_due;        // the mapped line is due
uint32_t g_every_ms = k_every_ms_default;
uint64_t g_last_ms;  // when the last once-a-second lines were written
int g_ticked;        // whether any were since the log came on

// The other joysticks the once-a-second lines read, each opened once; a
// handle of null marks one that did not open, so it is not tried again.
struct dev_entry {
  SDL_JoystickID id;
  SDL_Joystick* joy;
};
dev_entry g_dev[k_max_devices];
int g_ndev;

// The last logged value of every axis of the joysticks whose events came.
struct ev_entry {
  SDL_JoystickID id;
  int16_t axis[k_raw_axes];
};
ev_entry g_ev[k_max_devices];
int g_nev;

std::vector<sim_rec> g_sim;
int g_sim_sorted;  // fields never fall in file order: the lookup can halve
char g_sim_name[96];
char g_sim_hdr[512];

struct virt_slot {
  int valid;  // the entry parsed
  virt_entry entry;
  char name[48];
  SDL_Joystick* joy;
  SDL_JoystickID id;
};
virt_slot g_virt[k_virt_max];
int g_nvirt;
virt_step g_vs[k_virt_steps];
int g_nvs;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

int num_devices() {
  int n = SDL_NumJoysticks();
  return n < 0 ? 0 : n > k_max_devices ? k_max_devices : n;
}

// The device index of an instance id, or -1.
int index_of(SDL_JoystickID id) {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  }
  return -1;
}

// ---- lines -------------------------------------------------------------------------

// A line of the log, cut at k_line_max characters.
struct line_buf {
  char text[k_line_max + 1];
  size_t used;
};

__attribute__((format(printf, 2, 3))) void put(line_buf* l, const char* format, ...) {
  if (l->used >= k_line_max) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(l->text + l->used, sizeof l->text - l->used, format, args);
  va_end(args);
  if (n > 0) l->used = std::min(l->used + size_t(n), k_line_max);
}

// " a=<axes> b=<pressed buttons> h=<hat 0>", "-" for an empty list.
void put_sample(line_buf* l, const wheel_raw* raw) {
  int axes = std::clamp(int(raw->axes), 0, k_raw_axes);
  int buttons = std::clamp(int(raw->buttons), 0, k_raw_buttons);
  put(l, " a=");
  if (axes == 0) put(l, "-");
  for (int a = 0; a < axes; a++) put(l, "%s%d", a ? "," : "", raw->axis[a]);
  put(l, " b=");
  int pressed = 0;
  for (int b = 0; b < buttons; b++) {
    if (raw->button[b]) put(l, "%s%d", pressed++ ? "," : "", b);
  }
  if (pressed == 0) put(l, "-");
  put(l, " h=%d", raw->hat0);
}

// A line of the log: standard error, and the file when it is open.
void log_line(const char* text) {
  std::fprintf(stderr, "WHEEL %s\n", text);
  if (!g_logf) return;
  kt_out_printf(g_logf, "%s\n", text);
  kt_out_flush(g_logf);
}

// ---- the log file ------------------------------------------------------------------

// What follows an opening: where the lines go, the file's header, and the
// wheel and the joysticks as they stand.
void log_started(const char* where) {
  std::fprintf(stderr, "[wheel] logging to %s\n", where);
  if (g_logf) {
    kt_out_printf(g_logf,
                  "# wheel_log.txt: one line a second, f=<field> a=<raw axes> b=<pressed buttons> "
                  "h=<hat mask>\n");
    kt_out_printf(g_logf,
                  "# and one line a second for EVERY joystick SDL sees (the pad excepted), read "
                  "only: f=<field> dev=<SDL index> <VID:PID> a=<axes> b=<pressed buttons> "
                  "h=<hats>\n");
    kt_out_printf(g_logf,
                  "# and one line for EVERY press / release / hat change / big axis move of every "
                  "one of them, the moment SDL reports it (ui8f; the lines above are once a second "
                  "and miss taps):\n");
    kt_out_printf(g_logf,
                  "#   f=<field> dev=<SDL index> <VID:PID> b<N> down | b<N> up | h<N> <mask: 1 up "
                  "2 right 4 down 8 left, 0 centred> | a<N> <value> (an axis only when it moved > "
                  "1/8 of its range from its last logged value)\n");
    kt_out_flush(g_logf);
  }
  if (!wheel_shared().inited) return;
  const char* desc = wheel_open_desc();
  say(0, "%s", desc[0] ? desc : "no wheel open");
  char list[1024];
  list_str(list, sizeof list);
  say(0, "%s", list);
}

// The file beside the executable, else in the working directory, else
// standard error only; tried again each time the log comes on without one.
void log_open() {
  if (g_logf) return;
  std::string path;
  if (!g_log_at.empty()) {
    path = g_log_at;
    g_logf = kt_out_open(path.c_str());
  } else if (char* base = SDL_GetBasePath()) {
    path = std::string(base) + k_log_name;
    SDL_free(base);
    g_logf = kt_out_open(path.c_str());
  }
  if (!g_logf && g_log_at.empty()) {
    path = k_log_name;
    g_logf = kt_out_open(path.c_str());
  }
  log_started(g_logf ? path.c_str() : "standard error only");
}

// Every joystick SDL has open, but the pad, with its axes as they stand.
void ev_fill() {
  g_nev = 0;
  int n = num_devices();
  for (int i = 0; i < n && g_nev < k_max_devices; i++) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    SDL_Joystick* joy = id == wheel_shared().pad_id ? nullptr : SDL_JoystickFromInstanceID(id);
    if (!joy) continue;
    ev_entry& e = g_ev[g_nev++];
    e = ev_entry{id, {}};
    int axes = std::min(SDL_JoystickNumAxes(joy), k_raw_axes);
    for (int a = 0; a < axes; a++) e.axis[a] = SDL_JoystickGetAxis(joy, a);
  }
}

// The event table's entry of a joystick; a new one starts from the axes'
// initial states (else their present values); null with the table full.
ev_entry* ev_entry_of(SDL_JoystickID id) {
  for (int k = 0; k < g_nev; k++) {
    if (g_ev[k].id == id) return &g_ev[k];
  }
  if (g_nev >= k_max_devices) return nullptr;
  ev_entry& e = g_ev[g_nev++];
  e = ev_entry{id, {}};
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(id);
  int axes = joy ? std::min(SDL_JoystickNumAxes(joy), k_raw_axes) : 0;
  for (int a = 0; a < axes; a++) {
    Sint16 initial = 0;
    e.axis[a] =
        SDL_JoystickGetAxisInitialState(joy, a, &initial) ? initial : SDL_JoystickGetAxis(joy, a);
  }
  return &e;
}

void ev_out(SDL_JoystickID id, const char* text) {
  int index = index_of(id);
  unsigned vendor = index >= 0 ? SDL_JoystickGetDeviceVendor(index) : 0;
  unsigned product = index >= 0 ? SDL_JoystickGetDeviceProduct(index) : 0;
  line_buf l{};
  put(&l, "f=%lu dev=%d %04X:%04X %s", ul(irq_field()), index, vendor, product, text);
  log_line(l.text);
}

void log_on() {
  log_open();
  g_log = 1;
  g_log_due = 0;
  ev_fill();
  say(1, "wheel log on");
}

void log_off() {
  log_dev_close();
  g_log = 0;
  g_log_due = 0;
  say(1, "wheel log off");
}

// Drops the handles of joysticks that went; those that never opened stay
// marked while their device is there.
void dev_prune() {
  int keep = 0;
  for (int k = 0; k < g_ndev; k++) {
    dev_entry d = g_dev[k];
    int alive = wheel_joy_alive(d.joy, d.id);
    int stays = d.joy ? alive && SDL_JoystickGetAttached(d.joy) : index_of(d.id) >= 0;
    if (stays) {
      g_dev[keep++] = d;
    } else if (alive) {
      SDL_JoystickClose(d.joy);
    }
  }
  g_ndev = keep;
}

// The handle the once-a-second lines read a joystick through: the wheel's
// own, or one of the log's, opened once.
SDL_Joystick* dev_handle(int index, SDL_JoystickID id) {
  if (id == wheel_open_id()) return SDL_JoystickFromInstanceID(id);
  for (int k = 0; k < g_ndev; k++) {
    if (g_dev[k].id == id) return g_dev[k].joy;
  }
  if (g_ndev >= k_max_devices) return nullptr;
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  if (!joy) {
    say(0, "dev=%d %04X:%04X could not be opened for reading: %s", index,
        unsigned(SDL_JoystickGetDeviceVendor(index)), unsigned(SDL_JoystickGetDeviceProduct(index)),
        SDL_GetError());
  }
  g_dev[g_ndev++] = dev_entry{id, joy};
  return joy;
}

void dev_lines(uint32_t field) {
  dev_prune();
  int n = num_devices();
  for (int i = 0; i < n; i++) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id == wheel_shared().pad_id) continue;
    SDL_Joystick* joy = dev_handle(i, id);
    if (!joy) continue;
    wheel_raw raw;
    sample(joy, &raw);
    line_buf l{};
    put(&l, "f=%lu dev=%d %04X:%04X", ul(field), i, unsigned(SDL_JoystickGetDeviceVendor(i)),
        unsigned(SDL_JoystickGetDeviceProduct(i)));
    put_sample(&l, &raw);
    log_line(l.text);
  }
}

}  // namespace

// ---- the log -----------------------------------------------------------------------

void log_note(const char* text) {
  if (!g_logf || !text) return;
  kt_out_printf(g_logf, "# %s\n", text);
  kt_out_flush(g_logf);
}

int log_open_at(const char* path) {
  if (g_logf) return 1;
  g_log_at = path ? path : "";
  log_open();
  return g_logf ? 1 : 0;
}

void log_every_ms_set(const char* text) {
  g_every_ms = k_every_ms_default;
  if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) return;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end == '\0' && v >= 1 && v <= k_every_ms_max) g_every_ms = uint32_t(v);
}

void wheel_toggle_log() {
  if (g_log) {
    log_off();
  } else {
    log_on();
  }
}

void log_dev_close() {
  for (int k = 0; k < g_ndev; k++) wheel_joy_close(g_dev[k].joy, g_dev[k].id);
  g_ndev = 0;
}

void log_tick(uint32_t field, const wheel_raw* raw) { log_tick_at(field, raw, platform_now_ms()); }

void log_tick_at(uint32_t field, const wheel_raw* raw, uint64_t now_ms) {
  if (!g_log) return;
  if (g_ticked && now_ms - g_last_ms < g_every_ms) return;
  g_ticked = 1;
  g_last_ms = now_ms;
  g_log_due = raw ? 1 : 0;
  line_buf l{};
  if (raw) {
    put(&l, "f=%lu", ul(field));
    put_sample(&l, raw);
  } else {
    char list[1024];
    list_str(list, sizeof list);
    put(&l, "f=%lu no wheel open; %s", ul(field), list);
  }
  log_line(l.text);
  if (!wheel_shared().sim_on) dev_lines(field);
}

void wheel_joy_event(const SDL_Event* event) {
  const wheel_state& w = wheel_shared();
  if (!event || !g_log || !w.inited || w.sim_on) return;
  char text[64];
  SDL_JoystickID id;
  switch (event->type) {
    case SDL_JOYAXISMOTION: {
      id = event->jaxis.which;
      int axis = event->jaxis.axis;
      if (id == w.pad_id || axis >= k_raw_axes) return;
      ev_entry* e = ev_entry_of(id);
      if (!e) return;
      int value = event->jaxis.value;
      if (std::abs(value - e->axis[axis]) <= k_axis_step) return;
      e->axis[axis] = int16_t(value);
      std::snprintf(text, sizeof text, "a%d %d", axis, value);
      break;
    }
    case SDL_JOYHATMOTION:
      id = event->jhat.which;
      if (id == w.pad_id) return;
      std::snprintf(text, sizeof text, "h%d %d", event->jhat.hat, event->jhat.value);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      id = event->jbutton.which;
      if (id == w.pad_id) return;
      std::snprintf(text, sizeof text, "b%d %s", event->jbutton.button,
                    event->type == SDL_JOYBUTTONDOWN ? "down" : "up");
      break;
    default:
      return;
  }
  ev_out(id, text);
}

int wheel_log_mapped(uint32_t field, int game_lock, const wheel_bound* mapped, int game_gear,
                     uint32_t game_buttons, const char* note) {
  if (!g_log_due) return 0;
  g_log_due = 0;
  if (!mapped) return 0;
  char lock[16] = "ARCADE";
  if (game_lock >= 0) std::snprintf(lock, sizeof lock, "%d", game_lock);
  int has_note = note && note[0];
  const wheel_state& w = wheel_shared();
  line_buf l{};
  put(&l,
      "# f=%lu mapped (layout %s, gas inv %d brake inv %d, STEER LOCK %s, base %d): steer 0x%02X "
      "accel %d brake %d shift up %d down %d buttons 0x%X; game: gear %d buttons 0x%X%s%.200s",
      ul(field), w.lay_desc, int(w.lay.gas_invert), int(w.lay.brake_invert), lock, int(w.lay.lock),
      unsigned(mapped->steer) & 0xFFu, int(mapped->gas), int(mapped->brake), int(mapped->shift_up),
      int(mapped->shift_down), unsigned(mapped->buttons), game_gear, unsigned(game_buttons),
      has_note ? "; from other devices: " : "", has_note ? note : "");
  log_line(l.text);
  return 1;
}

// ---- the trace replay --------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at p, with a leading '-' when sign is true, held at a
// large bound rather than overflowing; the end, or null without a digit.
const char* scan_num(const char* p, bool sign, long long* out) {
  bool negative = sign && *p == '-';
  if (negative) p++;
  if (!is_digit(*p)) return nullptr;
  long long v = 0;
  for (; is_digit(*p); p++) {
    if (v < 1000000000000LL) v = v * 10 + (*p - '0');
  }
  *out = negative ? -v : v;
  return p;
}

// A hexadecimal number of one to four digits at p; the end, or null.
const char* scan_hex16(const char* p, unsigned* out) {
  unsigned v = 0;
  int digits = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); p++) {
    if (++digits > 4) return nullptr;
    v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(*p))
                              ? *p - '0'
                              : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
  }
  if (digits == 0) return nullptr;
  *out = v;
  return p;
}

bool at_end_of_item(const char* p) { return *p == '\0' || *p == ' '; }

// The axis list after " a=": "-", or up to 16 values joined by ",".
bool scan_axes(const char* p, wheel_raw* raw) {
  if (p[0] == '-' && at_end_of_item(p + 1)) return true;
  for (;;) {
    long long v;
    p = scan_num(p, true, &v);
    if (!p || raw->axes >= k_raw_axes) return false;
    raw->axis[raw->axes++] = int16_t(std::clamp(v, -32768LL, 32767LL));
    if (at_end_of_item(p)) return true;
    if (*p++ != ',') return false;
  }
}

// The pressed buttons after " b=": "-", or numbers 0 to 127 joined by ",".
bool scan_buttons(const char* p, wheel_raw* raw) {
  if (p[0] == '-' && at_end_of_item(p + 1)) return true;
  for (;;) {
    long long v;
    p = scan_num(p, false, &v);
    if (!p || v >= k_raw_buttons) return false;
    raw->button[v] = 1;
    raw->buttons = std::max(raw->buttons, int32_t(v + 1));
    if (at_end_of_item(p)) return true;
    if (*p++ != ',') return false;
  }
}

void sim_finish_line(char* line, size_t n, bool too_long, std::vector<sim_rec>* out) {
  if (too_long || out->size() >= k_trace_records_max) return;
  if (n > 0 && line[n - 1] == '\r') n--;
  if (std::memchr(line, '\0', n)) return;  // binary junk, not a line of the log
  line[n] = '\0';
  sim_rec r;
  if (whl_trace_line(line, &r)) out->push_back(r);
}

}  // namespace

int whl_trace_line(const char* line, sim_rec* out) {
  *out = sim_rec{};
  const char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (std::strncmp(p, "f=", 2) != 0 || std::strstr(p, " dev=")) return 0;
  long long field;
  const char* q = scan_num(p + 2, false, &field);
  if (!q || field > INT64_C(0xFFFFFFFF) || !at_end_of_item(q)) return 0;
  out->field = uint32_t(field);
  // The log's line for a time without a wheel: the replay reads zeros then.
  if (std::strncmp(q, " no wheel open", 14) == 0) return 1;
  // A line is taken only whole: one cut short (a log that stopped mid-write)
  // would give values that never were.
  const char* a = std::strstr(q, " a=");
  const char* b = a ? std::strstr(a, " b=") : nullptr;
  const char* h = b ? std::strstr(b, " h=") : nullptr;
  if (!h || !scan_axes(a + 3, &out->raw) || !scan_buttons(b + 3, &out->raw)) return 0;
  long long hat;
  const char* end = scan_num(h + 3, false, &hat);
  if (!end || hat > 15 || !at_end_of_item(end)) return 0;
  out->raw.hat0 = uint8_t(hat);
  out->raw.hats = 1;
  return 1;
}

namespace {

// The trace file whole into bytes; 0 when it is absent (which its callers
// say) or refused (said here). Only a regular file is opened, so a pipe of
// that name cannot hold up the start.
int trace_file(const char* path, std::vector<uint8_t>* bytes) {
  uint64_t size = 0;
  int error = 0;
  os_read_result got = os_file_read(path, k_whl_trace_bytes_max, bytes, &size, &error);
  if (got == k_os_read_ok) return 1;
  if (got != k_os_read_absent) {
    char why[160];
    say(0, "trace %s: %s -- not read", path,
        kt_read_refusal(why, sizeof why, got, k_whl_trace_bytes_max, error));
  }
  return 0;
}

}  // namespace

int whl_trace_read(const char* path, std::vector<sim_rec>* out) {
  out->clear();
  std::vector<uint8_t> bytes;
  if (!path || !*path || !trace_file(path, &bytes)) return 0;
  out->reserve(256);
  char line[k_trace_line + 1];
  size_t n = 0;
  bool too_long = false;
  for (uint8_t c : bytes) {
    if (c == '\n') {
      sim_finish_line(line, n, too_long, out);
      n = 0;
      too_long = false;
    } else if (n < k_trace_line) {
      line[n++] = char(c);
    } else {
      too_long = true;
    }
  }
  if (n > 0 || too_long) sim_finish_line(line, n, too_long, out);
  return int(out->size());
}

int whl_trace_sorted(const sim_rec* recs, size_t n) {
  for (size_t i = 1; i < n; i++) {
    if (recs[i].field < recs[i - 1].field) return 0;
  }
  return 1;
}

const sim_rec* whl_trace_find(const sim_rec* recs, size_t n, int sorted, uint32_t field) {
  if (sorted) {
    const sim_rec* after = std::upper_bound(
        recs, recs + n, field, [](uint32_t f, const sim_rec& r) { return f < r.field; });
    return after != recs ? after - 1 : nullptr;
  }
  for (size_t i = n; i-- > 0;) {
    if (recs[i].field <= field) return &recs[i];
  }
  return nullptr;
}

int whl_trace_load(const char* path) {
  int n = whl_trace_read(path, &g_sim);
  g_sim_sorted = whl_trace_sorted(g_sim.data(), g_sim.size());
  return n;
}

const sim_rec* sim_records(int* count) {
  if (count) *count = int(g_sim.size());
  return g_sim.data();
}

int whl_sim_id(const char* id, unsigned* vendor, unsigned* product) {
  if (!id) return 0;
  unsigned v, p;
  const char* q = scan_hex16(id, &v);
  if (!q || *q != ':' || !(q = scan_hex16(q + 1, &p)) || *q != '\0') return 0;
  *vendor = v;
  *product = p;
  return 1;
}

int wheel_sim_start(const char* path, const char* id) {
  // A malformed vendor:product leaves the default.
  unsigned vendor = k_sim_vendor, product = k_sim_product;
  if (id && !whl_sim_id(id, &vendor, &product)) {
    say(0, "KT_WHEEL_SIM_ID: \"%s\" is not vendor:product in hexadecimal; the wheel is %04X:%04X", id,
        vendor, product);
  }
  wheel_state& w = wheel_shared();
  w.sim_on = 0;
  if (whl_trace_load(path) == 0) {
    say(0, "KT_WHEEL_SIM: no usable lines in %s", path ? path : "?");
    return 0;
  }
  set_layout(vendor, product);
  std::snprintf(g_sim_name, sizeof g_sim_name, "%s (KT_WHEEL_SIM)", w.lay.name);
  const wheel_raw& first = g_sim[0].raw;
  wheel_cand c{vendor, product, 0, 0, first.axes, 0, 0};
  std::snprintf(g_sim_hdr, sizeof g_sim_hdr,
                "wheel: %s %04X:%04X, %d axes %d buttons %d hats, SDL type %s, layout %s, score %d",
                g_sim_name, vendor, product, int(first.axes), int(first.buttons), int(first.hats),
                "sim", w.lay_desc, cand_class(&c));
  say(1, "%s (trace replay of %s, %d records)", g_sim_hdr, path, int(g_sim.size()));
  rest_check(&first);
  ffb_open(nullptr, g_sim_name);
  platform_force().board_fit(1);
  w.sim_on = 1;
  return 1;
}

const char* sim_desc() { return wheel_shared().sim_on ? g_sim_hdr : ""; }

int sim_read(uint32_t field, wheel_raw* raw) {
  if (!wheel_shared().sim_on) return 0;
  if (!raw) return 1;
  const sim_rec* found = whl_trace_find(g_sim.data(), g_sim.size(), g_sim_sorted, field);
  if (found) {
    *raw = found->raw;
  } else {
    std::memset(raw, 0, sizeof *raw);
  }
  return 1;
}

// ---- the virtual wheels ------------------------------------------------------------

namespace {

// A comma-separated list of numbers in [lo, hi] up to the next ':' or the
// end, at most max of them; the end, or null.
const char* scan_list(const char* p, long long lo, long long hi, int max, long long* out,
                      int* count) {
  *count = 0;
  if (*p == '\0' || *p == ':') return p;
  for (;;) {
    long long v;
    p = scan_num(p, lo < 0, &v);
    if (!p || v < lo || v > hi || *count >= max) return nullptr;
    out[(*count)++] = v;
    if (*p == '\0' || *p == ':') return p;
    if (*p++ != ',') return nullptr;
  }
}

// The text between from and to without its blanks at either end.
std::string trimmed(const char* from, const char* to) {
  while (from < to && (*from == ' ' || *from == '\t')) from++;
  while (to > from && (to[-1] == ' ' || to[-1] == '\t')) to--;
  return std::string(from, size_t(to - from));
}

// Calls each(piece) for every non-empty piece of text between separators.
template <typename F>
void for_each_piece(const char* text, char sep, F each) {
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, sep);
    if (!end) end = p + std::strlen(p);
    std::string piece = trimmed(p, end);
    if (!piece.empty()) each(piece);
    if (*end == '\0') return;
    p = end + 1;
  }
}

// Attaches a slot's virtual joystick when it is detached; 1 when attached.
int virt_attach(virt_slot& s) {
  if (!s.valid || wheel_joy_alive(s.joy, s.id)) return 0;
  const virt_entry& e = s.entry;
  int controller = std::strcmp(e.type, "gc") == 0;
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = uint16_t(controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN);
  d.naxes = uint16_t(e.axes);
  d.nbuttons = uint16_t(e.buttons);
  d.nhats = 1;
  d.vendor_id = uint16_t(e.vendor);
  d.product_id = uint16_t(e.product);
  d.name = s.name;
  if (controller) {
    d.button_mask = (1u << std::min(e.buttons, 15)) - 1;
    d.axis_mask = (1u << std::min(e.axes, 6)) - 1;
  }
  int index = SDL_JoystickAttachVirtualEx(&d);
  SDL_Joystick* joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!joy) {
    say(0, "KT_WHEEL_VIRT: attach %s failed: %s", s.name, SDL_GetError());
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    s.joy = nullptr;
    s.id = -1;
    return 0;
  }
  s.joy = joy;
  s.id = SDL_JoystickInstanceID(joy);
  for (int a = 0; a < e.init_axes; a++) SDL_JoystickSetVirtualAxis(joy, a, e.axis[a]);
  for (int b = 0; b < e.buttons; b++) {
    if (e.pressed[b]) SDL_JoystickSetVirtualButton(joy, b, 1);
  }
  return 1;
}

// Closes and detaches a slot's virtual joystick; 1 when it was attached.
int virt_detach(virt_slot& s) {
  int attached = wheel_joy_alive(s.joy, s.id);
  if (attached) {
    int index = index_of(s.id);
    SDL_JoystickClose(s.joy);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
  s.joy = nullptr;
  s.id = -1;
  return attached;
}

void virt_attach_all() {
  for (int k = 0; k < g_nvirt; k++) {
    virt_slot& s = g_virt[k];
    if (!virt_attach(s)) continue;
    say(0, "KT_WHEEL_VIRT: attached %s (%s, %d axes, %d buttons)", s.name, s.entry.type,
        s.entry.axes, s.entry.buttons);
  }
}

// A script operation: "attach", "detach", or "a", "b" or "h" with
// "<number>=<value>".
bool virt_op_ok(const char* op) {
  if (std::strcmp(op, "attach") == 0 || std::strcmp(op, "detach") == 0) return true;
  if (op[0] != 'a' && op[0] != 'b' && op[0] != 'h') return false;
  long long number, value;
  const char* p = scan_num(op + 1, false, &number);
  if (!p || number >= k_raw_buttons || *p++ != '=') return false;
  p = scan_num(p, true, &value);
  return p && *p == '\0' && value >= -32768 && value <= 32767;
}

}  // namespace

int virt_entry_parse(const char* text, virt_entry* out) {
  *out = virt_entry{};
  if (!text || std::strlen(text) >= k_vdesc_size) return 0;
  unsigned vendor, product;
  const char* p = scan_hex16(text, &vendor);
  if (!p || *p++ != ':' || !(p = scan_hex16(p, &product)) || *p++ != ':') return 0;
  int letters = 0;
  while (*p >= 'a' && *p <= 'z') {
    if (letters >= 7) return 0;
    out->type[letters++] = *p++;
  }
  long long axes, buttons;
  if (letters == 0 || *p++ != ':' || !(p = scan_num(p, false, &axes)) || *p++ != ':' ||
      !(p = scan_num(p, false, &buttons)) || axes > k_raw_axes || buttons > k_raw_buttons) {
    return 0;
  }
  out->vendor = uint16_t(vendor);
  out->product = uint16_t(product);
  out->axes = int(axes);
  out->buttons = int(buttons);
  long long values[k_raw_buttons];
  int count = 0;
  if (*p == ':') {
    p = scan_list(p + 1, -32768, 32767, out->axes, values, &count);
    if (!p) return 0;
    out->init_axes = count;
    for (int a = 0; a < count; a++) out->axis[a] = int16_t(values[a]);
  }
  if (*p == ':') {
    p = scan_list(p + 1, 0, out->buttons - 1, k_raw_buttons, values, &count);
    if (!p) return 0;
    for (int b = 0; b < count; b++) out->pressed[values[b]] = 1;
  }
  return *p == '\0' ? 1 : 0;
}

int wheel_virt_start(const char* text) {
  for (int k = 0; k < g_nvirt; k++) virt_detach(g_virt[k]);
  g_nvirt = 0;
  if (!text) return 0;
  for_each_piece(text, ';', [](const std::string& piece) {
    virt_slot s{};
    s.id = -1;
    if (g_nvirt < k_virt_max && virt_entry_parse(piece.c_str(), &s.entry)) {
      s.valid = 1;
      std::snprintf(s.name, sizeof s.name, "VIRTUAL %04X:%04X", unsigned(s.entry.vendor),
                    unsigned(s.entry.product));
    } else {
      say(0, "KT_WHEEL_VIRT: bad entry '%.159s'", piece.c_str());
    }
    // A bad entry keeps its place, so the script's slot numbers stay those
    // of the entries as written.
    if (g_nvirt < k_virt_max) g_virt[g_nvirt++] = s;
  });
  virt_attach_all();
  int attached = 0;
  for (int k = 0; k < g_nvirt; k++) attached += g_virt[k].joy ? 1 : 0;
  return attached;
}

int virt_script_parse(const char* text) {
  g_nvs = 0;
  if (!text) return 0;
  for_each_piece(text, ',', [](const std::string& piece) {
    const char* p = piece.c_str();
    long long field, slot;
    virt_step step{};
    bool ok = g_nvs < k_virt_steps && (p = scan_num(p, false, &field)) && field <= 0xFFFFFFFFLL &&
              *p++ == ':' && (p = scan_num(p, false, &slot)) && slot < k_virt_max && *p++ == ':';
    if (ok) {
      size_t n = std::strlen(p);
      ok = n > 0 && n < sizeof step.op && !std::strpbrk(p, " \t") && virt_op_ok(p);
      if (ok) std::memcpy(step.op, p, n + 1);
    }
    if (!ok) {
      say(0, "KT_WHEEL_VIRT_SCRIPT: bad entry '%.159s'", piece.c_str());
      return;
    }
    step.field = uint32_t(field);
    step.slot = int(slot);
    g_vs[g_nvs++] = step;
  });
  return g_nvs;
}

const virt_step* virt_steps(int* count) {
  if (count) *count = g_nvs;
  return g_vs;
}

SDL_Joystick* virt_joystick(int slot) {
  if (slot < 0 || slot >= g_nvirt) return nullptr;
  virt_slot& s = g_virt[slot];
  return wheel_joy_alive(s.joy, s.id) ? s.joy : nullptr;
}

void wheel_virt_script_run(uint32_t field) {
  for (int k = 0; k < g_nvs; k++) {
    virt_step& step = g_vs[k];
    if (step.done || step.field > field) continue;
    step.done = 1;
    if (step.slot >= g_nvirt) continue;
    virt_slot& s = g_virt[step.slot];
    if (std::strcmp(step.op, "detach") == 0) {
      if (virt_detach(s)) {
        say(0, "KT_WHEEL_VIRT_SCRIPT: field %lu: unplugged %s", ul(field), s.name);
      }
      continue;
    }
    if (std::strcmp(step.op, "attach") == 0) {
      if (virt_attach(s)) {
        say(0, "KT_WHEEL_VIRT_SCRIPT: field %lu: plugged in %s", ul(field), s.name);
      }
      continue;
    }
    SDL_Joystick* joy = virt_joystick(step.slot);
    int number = 0, value = 0;
    if (!joy || std::sscanf(step.op + 1, "%d=%d", &number, &value) != 2) continue;
    if (step.op[0] == 'a') SDL_JoystickSetVirtualAxis(joy, number, int16_t(value));
    if (step.op[0] == 'b') SDL_JoystickSetVirtualButton(joy, number, uint8_t(value != 0));
    if (step.op[0] == 'h') SDL_JoystickSetVirtualHat(joy, number, uint8_t(value));
  }
}

void wheel_virt_reattach() {
  // The joystick subsystem's restart freed the handles and the devices; a
  // joystick still attached is kept rather than attached twice.
  for (int k = 0; k < g_nvirt; k++) {
    virt_slot& s = g_virt[k];
    if (wheel_joy_alive(s.joy, s.id)) continue;
    s.joy = nullptr;
    s.id = -1;
  }
  if (!wheel_shared().sim_on) virt_attach_all();
}

// ---- start and stop ----------------------------------------------------------------

void wheel_log_env() {
  log_every_ms_set(wheel_env(kt_sw::KT_WHEEL_LOG_MS));
  if (const char* path = wheel_env(kt_sw::KT_WHEEL_SIM))
    (void)wheel_sim_start(path, wheel_env(kt_sw::KT_WHEEL_SIM_ID));  // a failed start says why
  if (const char* virt = wheel_env(kt_sw::KT_WHEEL_VIRT); virt && !wheel_shared().sim_on)
    wheel_virt_start(virt);
  virt_script_parse(wheel_env(kt_sw::KT_WHEEL_VIRT_SCRIPT));
  const char* log = wheel_env(kt_sw::KT_WHEEL_LOG);
  if (log && std::strcmp(log, "0") != 0 && !g_log) log_on();
}

void wheel_log_shutdown() {
  log_dev_close();
  if (g_logf) kt_out_close(g_logf);
  g_logf = nullptr;
  g_log = g_log_due = g_ticked = 0;
  g_log_at.clear();
  g_last_ms = 0;
  g_every_ms = k_every_ms_default;
  g_nev = 0;
  g_sim.clear();
  g_sim.shrink_to_fit();
  wheel_shared().sim_on = 0;
  g_sim_name[0] = g_sim_hdr[0] = '\0';
  for (int k = 0; k < g_nvirt; k++) virt_detach(g_virt[k]);
  g_nvirt = 0;
  g_nvs = 0;
}
