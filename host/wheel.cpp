// Steering wheels: the module's state, its messages, which joysticks count
// as wheels, the scores that choose the one opened as the wheel, the choice
// itself as devices come and go or a wheel turns out dead, the probe before
// SDL starts, and the per-field read of the open wheel.
#include "host/wheel.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/wheel_internal.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/switches.h"

namespace {

// The module's shared state: the one instance, which every part reaches
// through wheel_shared().
wheel_state g_wheel;

// The handle and the instance id of the open wheel change together: pick sets both, and
// close_wheel and wheel_read clear both. An id of -1 matches no device.
SDL_Joystick* g_joy;
SDL_JoystickID g_joy_id = -1;
int g_vid, g_pid;
char g_name[96] = "?";
// Built by pick when it opens a wheel and left in place when that wheel closes, so wheel_open_desc
// looks at g_joy before it hands this text out.
char g_hdr[512];
// Instance ids of wheels that watch_step judged dead. SDL gives a device a new id when it is
// plugged in again, so a replugged wheel starts without the mark.
SDL_JoystickID g_dead[16];
int g_ndead;
struct hap_answer {
  SDL_JoystickID id;
  int constant;
};
// Probe answers by instance id, so that a pick on each device event does not open the same
// joystick for its haptics again.
hap_answer g_hapc[16];
int g_nhapc;

// Sizes the candidate array in pick; joysticks at index 16 and above are not considered there.
constexpr int k_max_devices = 16;
constexpr uint32_t k_shift_vendor = 0x044F, k_shift_product = 0xB660;

// SDL_NumJoysticks answers below 0 on failure, which counts as no devices.
int num_devices() {
  int n = SDL_NumJoysticks();
  return n < 0 ? 0 : n > k_max_devices ? k_max_devices : n;
}

const char* name_or_q(const char* name) { return name && *name ? name : "?"; }

// The type text of the description line and the joystick list.
const char* type_text(int is_wheel, int is_controller, SDL_JoystickType type) {
  if (is_wheel) return is_controller ? "wheel+gamecontroller" : "wheel";
  if (is_controller) return "gamecontroller";
  switch (type) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
      return "joystick (gamepad type, no mapping)";
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
      return "joystick (arcade stick)";
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
      return "joystick (flight stick)";
    case SDL_JOYSTICK_TYPE_DANCE_PAD:
      return "joystick (dance pad)";
    case SDL_JOYSTICK_TYPE_GUITAR:
      return "joystick (guitar)";
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
      return "joystick (drum kit)";
    case SDL_JOYSTICK_TYPE_ARCADE_PAD:
      return "joystick (arcade pad)";
    case SDL_JOYSTICK_TYPE_THROTTLE:
      return "joystick (throttle)";
    default:
      return "joystick";
  }
}

// Judges a device by its index alone, without opening it, so it can also be asked about devices
// that the module never opens.
int device_rule(int index) {
  return wheel_rule(SDL_JoystickGetDeviceVendor(index), SDL_JoystickGetDeviceProduct(index),
                    SDL_JoystickGetDeviceType(index) == SDL_JOYSTICK_TYPE_WHEEL);
}

// The force feedback goes first, while the joystick it was opened from is still open. The publish
// comes last, once the handle and the id are cleared.
void close_wheel() {
  platform_force().close();
  wheel_joy_close(g_joy, g_joy_id);
  g_joy = nullptr;
  g_joy_id = -1;
  g_wheel.watch.warm = 0;
  live_publish();
}

}  // namespace

wheel_state& wheel_shared() { return g_wheel; }

// ---- messages ---------------------------------------------------------------------

const char* wheel_env(kt_sw key) { return kt_switch_text(key); }

// Asks SDL for the handle it now holds under this id and compares only the pointers. A handle that
// SDL has already freed is therefore recognised without being read.
int wheel_joy_alive(SDL_Joystick* joy, int32_t instance_id) {
  return joy && instance_id >= 0 && SDL_JoystickFromInstanceID(instance_id) == joy;
}

// Closing a handle that SDL has already closed would touch freed memory, so a stale one is simply
// dropped.
void wheel_joy_close(SDL_Joystick* joy, int32_t instance_id) {
  if (wheel_joy_alive(joy, instance_id)) SDL_JoystickClose(joy);
}

// Cuts the text to size - 1 characters and always ends it with a zero. A null text becomes an
// empty one, which lets callers pass SDL's optional strings straight in.
void wheel_copy(char* dst, size_t size, const char* text) {
  if (!dst || size == 0) return;
  if (!text) text = "";
  size_t n = strnlen(text, size - 1);
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// Formats once, cutting at 1200 characters, and sends the same text to stderr, to the log and,
// when to_status is set, to the status line.
void say(int to_status, const char* format, ...) {
  char text[1201];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "[wheel] %s\n", text);
  log_note(text);
  if (to_status) platform_set_status(text);
}

// ---- scores -----------------------------------------------------------------------

int wheel_rule(uint32_t vendor, uint32_t product, int is_wheel_type) {
  // The order decides: a known product is a wheel whatever SDL calls it, and the shifter is
  // refused before its SDL type is looked at, so it cannot be taken for the wheel.
  if (whl_known_product(vendor, product)) return 1;
  if (vendor == k_shift_vendor && product == k_shift_product) return 0;
  return is_wheel_type ? 1 : 0;
}

// From strongest to weakest: 3 for a known product, 2 for SDL's wheel type, 1 for a plain joystick
// with more than two axes, 0 for no wheel. An unprobed candidate has axes -1 and so cannot reach
// class 1.
int cand_class(const wheel_cand* c) {
  if (whl_known_product(c->vendor, c->product)) return 3;
  if (c->vendor == k_shift_vendor && c->product == k_shift_product) return 0;
  if (c->is_wheel_type) return 2;
  if (c->is_controller) return 0;
  return c->axes > 2 ? 1 : 0;
}

// Force feedback weighs most, then not being dead, then the class. A live known wheel scores 13,
// or 33 with force feedback; marked dead without force feedback it drops to 3, below the 11 of a
// live plain joystick. Class 0 stays 0 whatever else is true.
int cand_score(const wheel_cand* c) {
  int cls = cand_class(c);
  if (cls == 0) return 0;
  return (c->dead ? cls : cls + 10) + (c->force_feedback ? 20 : 0);
}

// Only a strictly higher score replaces the best so far, so a tie goes to the lower device index.
// Candidates scoring 0 are never chosen, and -1 means that none qualified.
int cand_best(const wheel_cand* cands, int n) {
  int best = -1, best_score = 0;
  for (int i = 0; i < n; i++) {
    int s = cand_score(&cands[i]);
    if (s > best_score) best = i, best_score = s;
  }
  return best;
}

int wheel_is_dead(int32_t instance_id) {
  for (int i = 0; i < g_ndead; i++) {
    if (g_dead[i] == instance_id) return 1;
  }
  return 0;
}

// ---- candidates -------------------------------------------------------------------

namespace {

// Whether the joystick at index can play a constant force; opens it briefly.
// -1 when it does not open (nothing is cached then).
int probe_haptic(int index, int axes) {
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  if (!joy) return -1;
  int constant = 0;
  if (SDL_JoystickIsVirtual(index)) {
    // For a virtual joystick the switches answer instead of the haptic system: both must be set,
    // and the second must equal the axis count, so one of several virtual wheels can be singled
    // out.
    const char* on = wheel_env(kt_sw::KT_FFB_SIMHAP);
    const char* want = wheel_env(kt_sw::KT_FFB_SIMHAP_AXES);
    constant = on && want && std::atoi(want) == axes;
  } else if (SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0 && SDL_JoystickIsHaptic(joy) == 1) {
    SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joy);
    if (haptic) {
      // Other effects do not count: a device that only rumbles is treated as having no force
      // feedback.
      constant = (SDL_HapticQuery(haptic) & SDL_HAPTIC_CONSTANT) != 0;
      SDL_HapticClose(haptic);
    }
  }
  SDL_JoystickClose(joy);
  return constant;
}

}  // namespace

// With probe 0 nothing is opened: axes stays -1 and force_feedback 0, which is enough for the
// joystick list. With probe 1 the device may be opened briefly, and the force feedback answer
// comes from the open wheel, the cache or a new probe, in that order.
void cand_of(int index, int probe, wheel_cand* c) {
  std::memset(c, 0, sizeof *c);
  c->vendor = SDL_JoystickGetDeviceVendor(index);
  c->product = SDL_JoystickGetDeviceProduct(index);
  c->is_wheel_type = SDL_JoystickGetDeviceType(index) == SDL_JOYSTICK_TYPE_WHEEL;
  c->is_controller = SDL_IsGameController(index) ? 1 : 0;
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  c->dead = wheel_is_dead(id);
  c->axes = -1;
  if (!probe) return;
  // The axis count decides only between classes 1 and 0, so just the devices that no stronger sign
  // has settled are opened for it.
  if (!c->is_controller && !c->is_wheel_type && !whl_known_product(c->vendor, c->product)) {
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    if (joy) {
      c->axes = SDL_JoystickNumAxes(joy);
      SDL_JoystickClose(joy);
    }
  }
  // Devices that cannot be the wheel are spared the haptic probe.
  if (cand_class(c) == 0) return;
  // The running force feedback of the open wheel is proof enough, so its haptic side is not opened
  // a second time.
  if (g_joy && id == g_joy_id && platform_force().has_haptic()) {
    c->force_feedback = 1;
    return;
  }
  for (int i = 0; i < g_nhapc; i++) {
    if (g_hapc[i].id == id) {
      c->force_feedback = g_hapc[i].constant;
      return;
    }
  }
  // Devices classed by product or type skipped the count above, but the probe of a virtual
  // joystick compares it.
  int axes = c->axes;
  if (axes < 0) {
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    axes = joy ? SDL_JoystickNumAxes(joy) : -1;
    if (joy) SDL_JoystickClose(joy);
  }
  int constant = probe_haptic(index, axes);
  // The device did not open. It keeps force_feedback 0 for this choice, and since nothing is
  // cached the next pick probes it again.
  if (constant < 0) return;
  c->force_feedback = constant;
  // With the cache full the answer still holds for this call; the device is just probed again next
  // time.
  if (g_nhapc < 16) g_hapc[g_nhapc++] = {id, constant};
  say(0, "wheel: force feedback probe [%d %s %04X:%04X]: %s", index,
      name_or_q(SDL_JoystickNameForIndex(index)), unsigned(c->vendor), unsigned(c->product),
      constant ? "opens (constant force)" : "none");
}

void list_str(char* text, size_t size) {
  if (!text || size == 0) return;
  SDL_version v;
  SDL_GetVersion(&v);
  int n = SDL_NumJoysticks();
  if (n < 0) n = 0;
  std::snprintf(text, size, "SDL %d.%d.%d sees %d joystick(s):", v.major, v.minor, v.patch, n);
  for (int i = 0; i < n; i++) {
    size_t used = std::strlen(text);
    // Each entry needs up to about 120 bytes, so the list stops while a whole one still fits. The
    // test of size comes first because size - 120 would wrap round for a smaller buffer.
    if (size < 120 || used >= size - 120) break;
    wheel_cand c;
    cand_of(i, 0, &c);
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    std::snprintf(text + used, size - used, " [%d %.60s %04X:%04X %s score %d%s%s]", i,
                  name_or_q(SDL_JoystickNameForIndex(i)), unsigned(c.vendor), unsigned(c.product),
                  type_text(c.is_wheel_type, c.is_controller, SDL_JoystickGetDeviceType(i)),
                  cand_class(&c), g_joy && id == g_joy_id ? " ADOPTED" : "", c.dead ? " DEAD" : "");
  }
}

// ---- the choice -------------------------------------------------------------------

int pick(const char* reason) {
  // Returns 1 when the open wheel changed, whether another was opened or the old one was given up,
  // and 0 when things stay as they were, including when the chosen device does not open.
  wheel_cand cands[k_max_devices];
  int n = num_devices();
  for (int i = 0; i < n; i++) cand_of(i, 1, &cands[i]);
  int best = cand_best(cands, n);
  if (best < 0) {
    if (!g_joy) return 0;
    say(1, "wheel: %s no longer qualifies, back to the pad", g_name);
    close_wheel();
    return 1;
  }
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(best);
  // The best candidate is already open: its layout, force feedback and watch carry on undisturbed.
  if (g_joy && id == g_joy_id) return 0;
  // The new wheel is opened before the old one is closed, so a failure here leaves the old one
  // working.
  SDL_Joystick* joy = SDL_JoystickOpen(best);
  if (!joy) {
    say(0, "wheel: could not open [%d %s]: %s", best, name_or_q(SDL_JoystickNameForIndex(best)),
        SDL_GetError());
    return 0;
  }
  platform_force().close();
  wheel_joy_close(g_joy, g_joy_id);
  g_joy = joy;
  g_joy_id = SDL_JoystickInstanceID(joy);
  const wheel_cand& c = cands[best];
  g_vid = int(c.vendor & 0xFFFF);
  g_pid = int(c.product & 0xFFFF);
  wheel_copy(g_name, sizeof g_name, name_or_q(SDL_JoystickName(joy)));
  // Must precede the description and the axis check below, which both read the layout chosen here.
  set_layout(uint32_t(g_vid), uint32_t(g_pid));
  live_release();
  int axes = SDL_JoystickNumAxes(joy);
  std::snprintf(g_hdr, sizeof g_hdr,
                "wheel: %s %04X:%04X, %d axes %d buttons %d hats, SDL type %s, layout %s, score %d",
                g_name, unsigned(g_vid), unsigned(g_pid), axes, SDL_JoystickNumButtons(joy),
                SDL_JoystickNumHats(joy),
                type_text(c.is_wheel_type, c.is_controller, SDL_JoystickGetType(joy)),
                g_wheel.lay_desc, cand_class(&c));
  say(1, "%s (%s)", g_hdr, reason ? reason : "");
  char list[1024];
  list_str(list, sizeof list);
  say(0, "%s", list);
  // A layout may name an axis the device lacks: axis 5 on a device with 3 axes (0 to 2) is logged
  // with the key that corrects it. The wheel is used all the same.
  const int lay_axis[3] = {g_wheel.lay.steer_axis, g_wheel.lay.gas_axis, g_wheel.lay.brake_axis};
  const char* field[3] = {"steer_axis", "gas_axis", "brake_axis"};
  for (int k = 0; k < 3; k++) {
    if (lay_axis[k] < axes) continue;
    say(0,
        "layout %s: %s = axis %d but the device reports %d axes: set wheel_%s= in vornrace.ini "
        "(wheel_log.txt, F10, shows which axis moves)",
        g_wheel.lay_desc, field[k], lay_axis[k], axes, field[k]);
  }
  watch_start(platform_now_ms());
  ffb_open(joy, g_name);
  platform_force().board_fit(1);
  return 1;
}

int wheel_handle_event(const SDL_Event* event) {
  // A trace replay stands in for the wheel: the devices do not change it.
  if (!g_wheel.inited || !event || g_wheel.sim_on) return 0;
  // A new device can outscore the open wheel, so the choice is made afresh. Marking the binding
  // table dirty also gives joysticks that failed to open another try.
  if (event->type == SDL_JOYDEVICEADDED) {
    bd_mark_dirty();
    return pick("device added");
  }
  if (event->type != SDL_JOYDEVICEREMOVED) return 0;
  bd_mark_dirty();
  // In a removal event SDL's which field is an instance id, whereas in an added event it is a
  // device index; so it can be compared with g_joy_id here.
  if (!g_joy || event->jdevice.which != g_joy_id) return 0;
  say(1, "wheel: %s unplugged", g_name);
  // Closed before the new choice, so pick starts with no wheel. The answer is 1 even if pick finds
  // nothing, because losing the wheel is itself a change.
  close_wheel();
  pick("the wheel was unplugged");
  return 1;
}

// Uses the same rule as the probe before SDL starts. A plain joystick that pick would accept only
// for its axis count is not claimed here.
int wheel_claims_controller(int device_index) {
  if (!g_wheel.inited || g_wheel.sim_on || device_index < 0 || device_index >= SDL_NumJoysticks())
    return 0;
  return device_rule(device_index);
}

void wheel_set_pad_id(int32_t instance_id) { g_wheel.pad_id = instance_id; }

// ---- start and stop ---------------------------------------------------------------

void wheel_init(const char* settings_path) {
  g_wheel.inited = 1;
  live_init();
  // The force settings always come from settings_path; KT_WHEEL_INI, read below, redirects only
  // the overrides and the bindings.
  platform_force().ini_load(settings_path);
  platform_force().set_steer_source(wheel_steer_live);
  const char* ini = wheel_env(kt_sw::KT_WHEEL_INI);
  wheel_copy(g_wheel.ini_path, sizeof g_wheel.ini_path, ini ? ini : settings_path);
  whl_ovr_load(g_wheel.ini_path);
  // The order matters: the old bindings are cleared, the file fills in its own, and the built-in
  // shifter then takes only the gears that the file left unbound.
  bind_clear_all();
  bind_ini_load(g_wheel.ini_path);
  bind_default_shifter();
  if (g_wheel.bset.lines > 0) {
    say(0, "ini: %d bind_/shifter_high line(s) from %s (shifter_high=%s)", int(g_wheel.bset.lines),
        g_wheel.ini_path[0] ? g_wheel.ini_path : "?",
        g_wheel.bset.shifter_neutral ? "neutral" : "hold4");
    for (int a = 0; a < k_bind_actions; a++) {
      if (g_wheel.bset.act[a].set)
        say(0, "ini: bind_%s = %s", bind_name[a], g_wheel.bset.act[a].text);
    }
  }
  wheel_log_env();
  live_publish();
}

// Turns the live sampler off before the joysticks are closed. The bindings and settings stay in
// memory, unlike in wheel_reset.
void wheel_release() {
  live_set_off(1);
  close_wheel();
  log_dev_close();
  bd_close_all();
}

void wheel_shutdown() {
  live_set_off(1);
  // The force feedback thread asks wheel_steer_live for positions, so it is stopped before the
  // wheel is closed.
  platform_force().thread_stop();
  close_wheel();
  bd_close_all();
  bind_presence_clear();
  wheel_log_shutdown();
}

void wheel_reset() {
  wheel_release();
  wheel_log_shutdown();
  wheel_cap_reset();
  bind_eval_reset();
  g_wheel.inited = 0;
  g_wheel.pad_id = -1;
  g_wheel.ini_path[0] = '\0';
  // Only the counts are reset; entries beyond a count are never read.
  g_ndead = g_nhapc = 0;
  wheel_copy(g_name, sizeof g_name, "?");
  g_hdr[0] = '\0';
  bind_clear_all();
  g_wheel.bset.shifter_neutral = 0;
  g_wheel.bset.shifter_text[0] = '\0';
  g_wheel.bset.lines = 0;
  // Zero would be a real override, so the unset marker is used, which wheel_ini_write leaves out
  // of the file.
  for (int32_t& v : g_wheel.ovr) v = k_ovr_unset;
  set_layout(0, 0);
  g_wheel.watch = whl_watch{};
}

// ---- before SDL starts ------------------------------------------------------------

int wheel_backend_probe(char* text, char* pads, int* pad_count) {
  // The sizes the callers must provide; the pointers carry none, so these must agree with the
  // header.
  constexpr size_t k_text = 128, k_pads = 96;
  if (text) text[0] = '\0';
  if (pads) pads[0] = '\0';
  if (pad_count) *pad_count = 0;
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
    if (text) std::snprintf(text, k_text, "probe failed: %s", SDL_GetError());
    return -1;
  }
  int haptic_up = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
  // The diagnostic virtual wheels take part in the probe, and count as
  // having force feedback only under their own switch.
  const char* virt = wheel_env(kt_sw::KT_WHEEL_SIM) ? nullptr : wheel_env(kt_sw::KT_WHEEL_VIRT);
  // The virtual wheels exist only for the length of the probe. KT_WHEEL_SIM takes precedence and
  // keeps them out.
  if (virt) wheel_virt_start(virt);
  int virt_ffb = wheel_env(kt_sw::KT_WHEEL_VIRT_FFB) != nullptr;
  int found = 0, n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++) {
    // A wheel is not counted as a pad even when SDL has a controller mapping for it.
    if (!device_rule(i)) {
      if (!SDL_IsGameController(i)) continue;
      // Only the first pad is named while all are counted: two pads give a count of 2 and the name
      // of the first. Without pad_count no name is written either.
      if (pad_count && (*pad_count)++ == 0 && pads) {
        wheel_copy(pads, k_pads, name_or_q(SDL_JoystickNameForIndex(i)));
      }
      continue;
    }
    SDL_Joystick* joy = SDL_JoystickOpen(i);
    if (!joy) continue;
    int haptic = SDL_JoystickIsVirtual(i) ? virt_ffb : SDL_JoystickIsHaptic(joy) == 1;
    // The first wheel with force feedback supplies the text; the loop goes on so that the
    // remaining pads are still counted.
    if (!found && haptic) {
      found = 1;
      if (text) {
        std::snprintf(text, k_text, "%.96s %04X:%04X", name_or_q(SDL_JoystickName(joy)),
                      unsigned(SDL_JoystickGetVendor(joy)), unsigned(SDL_JoystickGetProduct(joy)));
      }
    }
    SDL_JoystickClose(joy);
  }
  if (virt) wheel_virt_start(nullptr);
  // SDL counts the starts of each subsystem, so only a start that succeeded is undone.
  if (haptic_up) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  return found;
}

// Applies the same test as the probe, but to the joystick subsystem as it already runs, which it
// neither starts nor stops.
int wheel_count_pads(char* desc) {
  constexpr size_t k_desc = 96;
  if (desc) desc[0] = '\0';
  int count = 0, n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++) {
    if (!SDL_IsGameController(i) || device_rule(i)) continue;
    if (count++ == 0 && desc) wheel_copy(desc, k_desc, name_or_q(SDL_JoystickNameForIndex(i)));
  }
  return count;
}

// ---- reading the wheel ------------------------------------------------------------

int wheel_present() { return g_joy || g_wheel.sim_on ? 1 : 0; }
const whl_row* wheel_layout() { return &g_wheel.lay; }
// Only a real joystick has an id, so a trace replay without one gives -1 although wheel_present
// answers 1.
int32_t wheel_open_id() { return g_joy ? g_joy_id : -1; }
const char* wheel_open_desc() { return g_wheel.sim_on ? sim_desc() : g_joy ? g_hdr : ""; }

int wheel_read(uint32_t field, wheel_raw* raw) {
  if (!g_wheel.inited || !raw) return 0;
  // A replay comes before any open joystick, which is then neither sampled nor watched.
  if (g_wheel.sim_on) {
    sim_read(field, raw);
    log_tick(field, raw);
    return 1;
  }
  if (g_joy && !wheel_joy_alive(g_joy, g_joy_id)) {
    // SDL closed it when its joystick subsystem restarted: no wheel until
    // the device events choose one again.
    g_joy = nullptr;
    g_joy_id = -1;
    g_wheel.watch.warm = 0;
  }
  if (!g_joy) {
    // The log gets its turn on fields without a wheel too, with null for the sample.
    log_tick(field, nullptr);
    return 0;
  }
  sample(g_joy, raw);
  log_tick(field, raw);
  if (g_wheel.watch.warm) {
    uint64_t now = platform_now_ms();
    int verdict = watch_step(raw, now, platform_force().has_haptic());
    int elapsed = int(now - g_wheel.watch.open_ms);
    if (verdict == k_watch_kept_ffb) {
      say(0,
          "wheel: %s %04X:%04X at rest for %d ms (all %d axes at %d, no button) but its force "
          "feedback is open: kept, not dead",
          g_name, unsigned(g_vid), unsigned(g_pid), elapsed, int(raw->axes),
          g_wheel.watch.reference);
    } else if (verdict == k_watch_dead) {
      // Copied because pick overwrites g_name when it opens another wheel, and the messages below
      // mean the old one.
      char name[96];
      wheel_copy(name, sizeof name, g_name);
      // The mark must come before pick, which reads it: a known wheel without force feedback falls
      // from 13 to 3, so a live candidate can win. If none does, the wheel stays open.
      if (g_ndead < 16) g_dead[g_ndead++] = g_joy_id;
      say(0, "wheel: %s %04X:%04X looks DEAD: all %d axes at %d and no button for %d ms", name,
          unsigned(g_vid), unsigned(g_pid), int(raw->axes), g_wheel.watch.reference, elapsed);
      if (pick("the previous one looked dead") == 0) {
        say(0, "wheel: %s kept as the LAST RESORT: nothing else SDL sees qualifies", name);
      }
    }
  }
  // Comes after the log and the watch, which therefore work on the sample as it was read.
  mid_correct(raw);
  return 1;
}
