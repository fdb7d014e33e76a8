// Wheel bindings: the 31 bind actions, the value syntax and its parser, the
// table of binding devices (every joystick but the pad, numbered among
// identical devices), how a source finds its device, the built-in shifter,
// and the bind_ and shifter_high keys of the settings file.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "os/os_file.h"
#include "runtime/core/host_boards.h"

// The position in this table is the action number, and the text is the settings key after "bind_".
// The eight gear names must stay together in this order, because bind_default_shifter counts on
// from k_ba_gear1.
const char* const bind_name[k_bind_actions] = {
    "steer", "gas",     "brake",   "shift_up", "shift_down", "gear1",     "gear2",     "gear3",
    "gear4", "gear5",   "gear6",   "gear7",    "gear_r",     "start",     "coin",      "view",
    "view1", "view2",   "view3",   "view4",    "dpad_up",    "dpad_down", "dpad_left", "dpad_right",
    "ui_up", "ui_down", "ui_left", "ui_right", "ui_a",       "ui_b",      "ui_start",
};

namespace {

// The one built-in shifter: its gear buttons for gear1..gear7 and gear_r.
struct whl_shifter {
  const char* name;
  uint32_t vendor;
  uint32_t product;
  int32_t gear_button[8];
};
const whl_shifter whl_shifters[] = {
    {"T500 RS GEAR SHIFT", 0x044F, 0xB660, {0, 1, 2, 3, 4, 5, 6, 7}},
};

constexpr size_t k_value_max = 255;  // characters of a value the parser considers
constexpr size_t k_ini_piece = 511;  // characters of a line the key reader keeps
const char k_after_device[] = "expected a<N>, b<N> or h<N><dir> after the device";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Includes the line ends, so values from files with CR LF lines lose their CR.
bool is_space(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to four hex digits; their value, or -1 when there is no digit.
int read_hex4(const char** at, const char* end) {
  // A fifth digit is left unread for the caller to trip over: "12345:0001" fails because a 5
  // stands where the colon should be.
  const char* p = *at;
  int value = 0, digits = 0;
  while (p < end && digits < 4 && hex_digit(*p) >= 0)
    value = value * 16 + hex_digit(*p++), digits++;
  *at = p;
  return digits ? value : -1;
}

// Decimal digits up to max; -1 when there is none or the number is larger.
int read_dec(const char** at, const char* end, int max) {
  const char* p = *at;
  long value = 0;
  int digits = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // The value stops growing once it passes max, so a long row of digits cannot overflow. With
    // max 15, "1600" reaches 16, the two zeros are only skipped, and the answer is -1.
    if (value <= max) value = value * 10 + (*p - '0');
    p++, digits++;
  }
  *at = p;
  return digits && value <= max ? int(value) : -1;
}

// Parses one entry [begin, end) into src; null on success, else the reason
// (written into why when it needs the entry's text).
const char* parse_entry(const char* begin, const char* end, bind_src* src, char* why,
                        size_t why_size) {
  // Reads VVVV:PPPP, an optional #occurrence, a blank and then the control. "044F:B660#1 b3" gives
  // vendor 044F, product B660, occurrence 1 and button 3. The caller passes src zeroed, since
  // invert is written only when an i follows; after a failure src may be half filled and must be
  // dropped.
  const char* p = begin;
  while (p < end && is_blank(*p)) p++;
  int vendor = read_hex4(&p, end);
  if (vendor < 0 || p >= end || *p != ':') return "expected VVVV:PPPP";
  p++;
  int product = read_hex4(&p, end);
  if (product < 0) return "expected VVVV:PPPP";
  src->vendor = uint32_t(vendor);
  src->product = uint32_t(product);
  // Without a # the source means every identical unit, which bind_match recognises by the negative
  // number.
  src->occurrence = -1;
  if (p < end && *p == '#') {
    p++;
    int occ = read_dec(&p, end, 15);
    if (occ < 0) return "bad #occurrence";
    src->occurrence = occ;
  }
  // The blank is required: in "044F:B660b3" the product ends after four digits and the b that
  // follows is refused here.
  if (p >= end || !is_blank(*p)) return k_after_device;
  while (p < end && is_blank(*p)) p++;
  char letter = p < end ? *p : '\0';
  if (letter == 'a' || letter == 'A') {
    p++;
    src->kind = k_src_axis;
    // Keeps the number below k_raw_axes; the button number below is limited by k_raw_buttons in
    // the same way.
    src->number = read_dec(&p, end, k_raw_axes - 1);
    if (src->number < 0) return "bad number";
    if (p < end && (*p == 'i' || *p == 'I')) src->invert = 1, p++;
  } else if (letter == 'b' || letter == 'B') {
    p++;
    src->kind = k_src_button;
    src->number = read_dec(&p, end, k_raw_buttons - 1);
    if (src->number < 0) return "bad number";
  } else if (letter == 'h' || letter == 'H') {
    p++;
    src->kind = k_src_hat;
    src->number = read_dec(&p, end, 15);
    if (src->number < 0) return "bad number";
    // Setting this bit turns an ASCII capital into its small letter, so U and u mean the same.
    char d = p < end ? char(*p | 0x20) : '\0';
    // The values are SDL's hat bits. One letter is taken, so a diagonal such as "h0ur" fails on
    // the trailing r.
    src->hat_dir = d == 'u' ? 1 : d == 'r' ? 2 : d == 'd' ? 4 : d == 'l' ? 8 : 0;
    if (!src->hat_dir) return "hat needs a direction u, r, d or l";
    p++;
  } else {
    return "expected a<N>, b<N> or h<N><dir>";
  }
  while (p < end && is_space(*p)) p++;
  if (p < end) {
    const char* last = end;
    while (last > p && is_space(last[-1])) last--;
    // This reason is written into the caller's buffer and lasts only as long as that does; the
    // other reasons are fixed strings.
    std::snprintf(why, why_size, "trailing '%.*s'", int(last - p), p);
    return why;
  }
  return nullptr;
}

}  // namespace

// The comparison is exact, so "Gas" is not an action; -1 means unknown.
int bind_action_of(const char* name) {
  for (int a = 0; a < k_bind_actions; a++) {
    if (std::strcmp(name, bind_name[a]) == 0) return a;
  }
  return -1;
}

// ---- the value syntax -------------------------------------------------------------

int bind_parse_list(const char* value, bind_set* out, char* err, size_t err_size) {
  // Clears the whole set, including its text and its set flag, so a caller that wants those must
  // fill them in afterwards. A bad entry does not stop the others: "044F:B660 b0, 1234 b1" returns
  // 1 with one source stored and err naming '1234 b1'.
  std::memset(out, 0, sizeof *out);
  if (err && err_size) err[0] = '\0';
  if (!value) return 0;
  const char* end = value + strnlen(value, k_value_max);
  int valid = 0;
  const char* at = value;
  // After a trailing comma at equals end; that last round finds an empty entry and skips it.
  while (at <= end) {
    const char* comma = static_cast<const char*>(std::memchr(at, ',', size_t(end - at)));
    const char* stop = comma ? comma : end;
    const char* first = at;
    while (first < stop && is_space(*first)) first++;
    if (first < stop) {
      bind_src src{};
      char why[300];
      const char* reason = parse_entry(at, stop, &src, why, sizeof why);
      if (reason) {
        // Only the first fault is kept, with the entry it came from.
        if (err && err_size && !err[0]) {
          const char* last = stop;
          while (last > first && is_space(last[-1])) last--;
          std::snprintf(err, err_size, "'%.*s': %s", int(last - first), first, reason);
        }
      } else {
        // Entries beyond k_bind_sources are counted but not stored, so the result can be larger
        // than out->count.
        if (out->count < k_bind_sources) out->src[out->count++] = src;
        valid++;
      }
    }
    if (!comma) break;
    at = comma + 1;
  }
  return valid;
}

// Clears the written texts as well, so the next save writes every action as empty. The
// shifter_high setting is not touched.
void bind_clear_all() {
  for (bind_set& b : wheel_shared().bset.act) std::memset(&b, 0, sizeof b);
}

// Gives the gears that have no binding of their own the shifter's buttons. The set flag stays 0
// and the text empty, so a save writes the gear as an empty value and the next start fills it in
// again. Call it after bind_clear_all or a fresh load: while a set has room, a second call adds
// the same source again.
void bind_default_shifter() {
  const whl_shifter& sh = whl_shifters[0];
  for (int g = 0; g < 8; g++) {
    bind_set& b = wheel_shared().bset.act[k_ba_gear1 + g];
    if (b.set || b.count >= k_bind_sources) continue;
    bind_src& s = b.src[b.count++];
    std::memset(&s, 0, sizeof s);
    s.vendor = sh.vendor;
    s.product = sh.product;
    s.occurrence = -1;
    s.kind = k_src_button;
    s.number = sh.gear_button[g];
  }
}

// ---- reading and removing the keys ------------------------------------------------

namespace {

// Calls take(line, length) for each line of text, each cut to at most
// k_ini_piece characters: the tail of an over-long line is dropped, never
// read as a line of its own.
template <class F>
void each_line(const char* text, size_t len, F take) {
  size_t at = 0;
  while (at < len) {
    const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', len - at));
    size_t end = nl ? size_t(nl - text) : len;
    size_t n = end - at;
    // Only what the callback sees is cut; the next line is still found from the real line end.
    take(text + at, n < k_ini_piece ? n : k_ini_piece);
    at = end + 1;
  }
}

std::string trim(const char* b, const char* e) {
  while (b < e && is_blank(*b)) b++;
  while (e > b && is_space(e[-1])) e--;
  return std::string(b, e);
}

// Tells a missing file (0) from one that could not be read (-1), which wheel_reset_binds reports
// differently.
int read_settings(const char* path, std::string* text) {
  settings_read got = settings_read_file(path, text, nullptr);
  return got == k_settings_read ? 1 : got == k_settings_absent ? 0 : -1;
}

}  // namespace

// Returns the number of lines that took effect. When a key appears twice the later line replaces
// the earlier, since parsing clears the set first, but both count if both are valid.
int bind_ini_parse(const char* text, size_t len) {
  // A byte-order mark some editors write hides no key on the first line.
  if (len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3, len -= 3;
  int taken = 0;
  each_line(text, len, [&](const char* line, size_t n) {
    // The first = divides key from value, and lines without one, such as section headings, are
    // passed over.
    const char* eq = static_cast<const char*>(std::memchr(line, '=', n));
    if (!eq) return;
    std::string key = trim(line, eq);
    std::string value = trim(eq + 1, line + n);
    if (key == "shifter_high") {
      if (value == "hold4" || value == "neutral") {
        bind_sets& sets = wheel_shared().bset;
        // Only the two accepted words get this far, so the first letter tells them apart.
        sets.shifter_neutral = value[0] == 'n';
        wheel_copy(sets.shifter_text, sizeof sets.shifter_text, value.c_str());
        taken++;
      } else {
        say(0, "shifter_high=%s is not hold4|neutral: hold4", value.c_str());
      }
      return;
    }
    if (key.compare(0, 5, "bind_") != 0) return;
    int action = bind_action_of(key.c_str() + 5);
    if (action < 0) {
      say(0, "ini: %s: unknown action", key.c_str());
      return;
    }
    bind_set& b = wheel_shared().bset.act[action];
    char err[200];
    int valid = bind_parse_list(value.c_str(), &b, err, sizeof err);
    // The value stays as written even when nothing of it parsed, so that a
    // save writes the user's text back rather than an empty binding.
    wheel_copy(b.text, sizeof b.text, value.c_str());
    // An empty value is a valid way to leave an action unbound: no message, and set stays 0, so a
    // gear can still receive the built-in shifter.
    if (valid == 0 && !err[0]) return;
    // Also reached when some entries were good; those are still used, and the first bad one is
    // reported.
    if (valid == 0 || err[0]) say(0, "ini: %s: %s", key.c_str(), err);
    if (b.count > 0) {
      b.set = 1;
      taken++;
    }
  });
  return taken;
}

// A missing file and an unreadable one both count as no lines here, and the bindings stay as the
// caller left them.
int bind_ini_load(const char* path) {
  bind_sets& sets = wheel_shared().bset;
  sets.lines = 0;
  if (!path || !*path) return 0;
  std::string text;
  if (read_settings(path, &text) <= 0) return 0;
  sets.lines = bind_ini_parse(text.data(), text.size());
  return sets.lines;
}

// Copies the text without its bind_ lines and returns how many were dropped. Other lines,
// shifter_high among them, are kept byte for byte with their line ends. The result is never longer
// than the input, so out needs room for len bytes.
int bind_strip(const char* text, size_t len, char* out, size_t* out_len) {
  int removed = 0;
  size_t used = 0, at = 0;
  // A byte-order mark some editors write stays, and hides no bind_ line.
  if (len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    std::memcpy(out, text, 3);
    used = at = 3;
  }
  while (at < len) {
    const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', len - at));
    size_t end = nl ? size_t(nl - text) + 1 : len;
    const char* p = text + at;
    const char* e = text + end;
    while (p < e && is_blank(*p)) p++;
    // The key must open the line, after blanks at most, and a = must follow: "  bind_gas=..."
    // goes, while ";bind_gas=..." and a bare "bind_gas" stay.
    bool bind_line = size_t(e - p) >= 5 && std::memcmp(p, "bind_", 5) == 0 &&
                     std::memchr(p, '=', size_t(e - p)) != nullptr;
    if (bind_line) {
      removed++;
    } else {
      std::memcpy(out + used, text + at, end - at);
      used += end - at;
    }
    at = end;
  }
  *out_len = used;
  return removed;
}

// ---- the binding devices ----------------------------------------------------------

namespace {

// The three arrays run in step: slot i holds a device's description, handle and instance id. Only
// the first g_nb slots count, in SDL's device order.
bind_dev g_bdev[k_bind_devs];
SDL_Joystick* g_bh[k_bind_devs];
SDL_JoystickID g_bid[k_bind_devs];
int g_nb;
// Starts at 1 so that the first bd_refresh builds the table.
int g_bd_dirty = 1;
// Devices that would not open. They are passed over until bd_mark_dirty, otherwise each refresh
// would try them and log the failure again.
SDL_JoystickID g_bfail[k_bind_devs];
int g_nfail;

bool failed(SDL_JoystickID id) {
  for (int i = 0; i < g_nfail; i++) {
    if (g_bfail[i] == id) return true;
  }
  return false;
}

bool same_device(const bind_src* s, const bind_dev& d) {
  return d.vendor == s->vendor && d.product == s->product;
}

}  // namespace

// A device's number is how many of the same vendor and product come before it: units A, B, A, A
// get 0, 0, 1, 2.
void bd_number(bind_dev* devs, int n) {
  for (int i = 0; i < n; i++) {
    devs[i].occurrence = 0;
    for (int j = 0; j < i; j++) {
      if (devs[j].vendor == devs[i].vendor && devs[j].product == devs[i].product) {
        devs[i].occurrence++;
      }
    }
  }
}

// Writes the matching table indexes to out and returns how many. A source without an occurrence
// takes each identical unit up to max; a numbered one takes a single unit and remembers it in s,
// which is why s is not const.
int bind_match(bind_src* s, const bind_dev* devs, int n, int* out, int max) {
  int found = 0;
  if (s->occurrence < 0) {
    for (int i = 0; i < n && found < max; i++) {
      if (same_device(s, devs[i])) out[found++] = i;
    }
    return found;
  }
  if (max < 1) return 0;
  for (int i = 0; i < n; i++) {
    const bind_dev& d = devs[i];
    if (!same_device(s, d)) continue;
    // The occurrence number serves only until the unit is known by serial or path. A source bound
    // to #1 would otherwise lose its device when unit 0 is unplugged and the second one is
    // renumbered to 0.
    bool hit = s->serial[0] ? std::strcmp(d.serial, s->serial) == 0
               : s->path[0] ? std::strcmp(d.path, s->path) == 0
                            : d.occurrence == s->occurrence;
    if (!hit) continue;
    // From now on the source follows this unit, wherever SDL puts it.
    if (!s->serial[0] && !s->path[0]) {
      // The serial is preferred and the path is the substitute. A unit that has neither goes on
      // being found by its number.
      if (d.serial[0]) {
        wheel_copy(s->serial, sizeof s->serial, d.serial);
      } else {
        wheel_copy(s->path, sizeof s->path, d.path);
      }
    }
    out[0] = i;
    return 1;
  }
  return 0;
}

// Call it when devices have come or gone. It forces a rebuild at the next bd_refresh and lets
// joysticks that failed to open be tried again.
void bd_mark_dirty() {
  g_bd_dirty = 1;
  g_nfail = 0;
}

int bd_count() { return g_nb; }
const bind_dev* bd_table() { return g_bdev; }
int32_t bd_instance(int i) { return i >= 0 && i < g_nb ? g_bid[i] : -1; }
SDL_Joystick* bd_handle(int i) { return i >= 0 && i < g_nb ? g_bh[i] : nullptr; }

// The open wheel is normally in this table too, as a joystick like the others; this finds its slot
// by instance id, or gives -1 without a wheel.
int bd_open_wheel() {
  int32_t id = wheel_open_id();
  for (int i = 0; id >= 0 && i < g_nb; i++) {
    if (g_bid[i] == id) return i;
  }
  return -1;
}

void bd_sample_all() {
  wheel_raw* raws = wheel_shared().braw;
  // Runs over all slots, not just the used ones, so an unplugged or closed device reads as all
  // zeros instead of keeping its last input.
  for (int i = 0; i < k_bind_devs; i++) {
    if (i < g_nb && wheel_joy_alive(g_bh[i], g_bid[i])) {
      sample(g_bh[i], &raws[i]);
    } else {
      std::memset(&raws[i], 0, sizeof raws[i]);
    }
  }
}

// Brings the table in line with SDL's device list. Handles of devices that stay are carried over,
// new ones are opened and the rest closed.
void bd_refresh() {
  const int32_t pad_id = wheel_shared().pad_id;
  int n = SDL_NumJoysticks();
  // The limit applies to SDL's list before the pad is left out, so the pad uses up one of the
  // places.
  if (n > k_bind_devs) n = k_bind_devs;
  // The cheap path: SDL's ids, less the pad and the failed ones, are compared in order with the
  // table. With a table of 3 and 5, a list of 3, 4, 5 and pad 4, nothing changed. A new pad id
  // shows up here without any device event.
  if (!g_bd_dirty) {
    int k = 0;
    bool same = true;
    for (int i = 0; i < n && same; i++) {
      SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      if (id == pad_id || failed(id)) continue;
      if (k >= g_nb || g_bid[k] != id) same = false;
      k++;
    }
    if (same && k == g_nb) return;
  }
  g_bd_dirty = 0;
  // The new table is built aside because the old one is still needed, to carry handles over and to
  // tell which devices are new.
  bind_dev devs[k_bind_devs] = {};
  SDL_Joystick* handles[k_bind_devs] = {};
  SDL_JoystickID ids[k_bind_devs] = {};
  bool reused[k_bind_devs] = {};
  int count = 0;
  for (int i = 0; i < n; i++) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0 || id == pad_id || failed(id)) continue;
    SDL_Joystick* joy = nullptr;
    for (int j = 0; j < g_nb; j++) {
      if (!reused[j] && g_bid[j] == id) joy = g_bh[j], reused[j] = true;
    }
    // For a joystick that is already open, as the wheel is, SDL returns the same handle and raises
    // its open count. The table's own close then only lowers that count and leaves the wheel open.
    if (!joy) joy = SDL_JoystickOpen(i);
    if (!joy) {
      if (g_nfail < k_bind_devs) g_bfail[g_nfail++] = id;
      say(0, "input device [%d] %04X:%04X could not be opened: %s", i,
          unsigned(SDL_JoystickGetDeviceVendor(i)), unsigned(SDL_JoystickGetDeviceProduct(i)),
          SDL_GetError());
      continue;
    }
    bind_dev& d = devs[count];
    d.vendor = SDL_JoystickGetVendor(joy);
    d.product = SDL_JoystickGetProduct(joy);
    wheel_copy(d.serial, sizeof d.serial, SDL_JoystickGetSerial(joy));
    wheel_copy(d.path, sizeof d.path, SDL_JoystickPath(joy));
    handles[count] = joy;
    ids[count] = id;
    count++;
  }
  // Closes what was not carried over: devices that are gone, and one that has since become the
  // pad.
  for (int j = 0; j < g_nb; j++) {
    if (!reused[j]) wheel_joy_close(g_bh[j], g_bid[j]);
  }
  // Numbered only once the list is complete, since a number depends on the identical units before
  // it.
  bd_number(devs, count);
  for (int k = 0; k < count; k++) {
    bool known = false;
    // Only ids absent from the old table are announced, so a rebuild does not repeat the lines for
    // devices that stayed.
    for (int j = 0; j < g_nb; j++) known = known || g_bid[j] == ids[k];
    if (known) continue;
    const bind_dev& d = devs[k];
    char who[24], occ[8] = "";
    std::snprintf(who, sizeof who, "%04X:%04X#%d", unsigned(d.vendor), unsigned(d.product),
                  int(d.occurrence));
    // The first unit is suggested without a number, and such a binding accepts any identical unit;
    // from the second on, the number is included.
    if (d.occurrence) std::snprintf(occ, sizeof occ, "#%d", int(d.occurrence));
    const char* name = SDL_JoystickName(handles[k]);
    say(0,
        "input device %s \"%s\" serial '%s' path '%s': ini bind_<action> = %04X:%04X%s a<N> | "
        "b<N> | h<N><dir>",
        who, name && *name ? name : "?", d.serial, d.path, unsigned(d.vendor), unsigned(d.product),
        occ);
  }
  // The arrays are copied whole, so slots past count become zero and no old handle lingers there.
  std::memcpy(g_bdev, devs, sizeof devs);
  std::memcpy(g_bh, handles, sizeof handles);
  std::memcpy(g_bid, ids, sizeof ids);
  g_nb = count;
  // The live sampler finds the binding devices by this table.
  live_publish();
}

void bd_close_all() {
  for (int j = 0; j < g_nb; j++) {
    wheel_joy_close(g_bh[j], g_bid[j]);
  }
  // The ids and descriptions may stay, as nothing reads past g_nb. The table is marked dirty, so
  // the next bd_refresh opens the devices again.
  std::memset(g_bh, 0, sizeof g_bh);
  g_nb = 0;
  bd_mark_dirty();
}

// ---- writing and resetting --------------------------------------------------------

void wheel_ini_write(FILE* file) {
  const wheel_state& w = wheel_shared();
  if (!w.inited || !file) return;
  for (int k = 0; k < k_whl_ovr; k++) {
    // Compared with the unset marker and not with 0, because an override of 0 is written like any
    // other.
    if (w.ovr[k] != k_ovr_unset) std::fprintf(file, "%s=%d\n", whl_ini_keys[k], int(w.ovr[k]));
  }
  // Every action is written, an unbound one as an empty value: the save
  // keeps old lines whose keys it does not write, so a binding cleared here
  // would otherwise come back from the old file.
  for (int a = 0; a < k_bind_actions; a++) {
    const bind_set& b = w.bset.act[a];
    // Writes the user's own text, not one rebuilt from the parsed sources, so entries that did not
    // parse survive a save.
    std::fprintf(file, "bind_%s=%s\n", bind_name[a], b.text);
  }
  if (w.bset.shifter_text[0]) std::fprintf(file, "shifter_high=%s\n", w.bset.shifter_text);
  platform_force().ini_write(file);
}

// Returns the number of lines removed, or -1 when the file could not be read or written. The
// bindings in memory go back to the built-in layout in each case.
int wheel_reset_binds() {
  int result = 0;
  const char* ini_path = wheel_shared().ini_path;
  if (ini_path[0]) {
    std::string text;
    int got = read_settings(ini_path, &text);
    if (got < 0) {
      result = -1;
    } else if (got > 0) {
      // The extra byte keeps the buffer from being empty when the file is.
      std::vector<char> out(text.size() + 1);
      size_t out_len = 0;
      int removed = bind_strip(text.data(), text.size(), out.data(), &out_len);
      // A file without bind_ lines is not rewritten.
      if (removed > 0 && !settings_write_file(ini_path, out.data(), out_len)) {
        result = -1;
      } else {
        result = removed;
      }
    }
  }
  bind_clear_all();
  // Needs the cleared sets above: a gear still marked as set would be skipped.
  bind_default_shifter();
  bind_presence_clear();
  cap_forget_taken();
  // Published only after the built-in layout is in place, not in the cleared state between.
  live_publish();
  say(0,
      "quick setup: RESET WHEEL CONTROLS: %d bind_ line(s) removed from %s, the built-in layout "
      "is live",
      result < 0 ? 0 : result, ini_path[0] ? ini_path : "(no ini)");
  return result;
}
