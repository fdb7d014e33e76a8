// The player's force-feedback wheel as a haptic device of the host: it
// opens and closes the device, keeps five effects on it (constant force,
// spring, sine, damper, friction), and once per field decides which of
// three modes drives them: the drive board's output rendered here (0), the
// haptic thread's centring with the vibration rendered here (1), or the
// modern force model on the haptic thread (2). A stall timer on the host's
// timer thread stops the constant, spring and sine when fields stop coming,
// so a paused or hung game leaves no force on the wheel.
//
// Threads: the main thread opens, closes and runs the fields; the host's
// timer thread runs the stall timer; the haptic thread reads the legacy box
// and pushes through the same operations. g_mx serialises every haptic call
// and all slot state; g_lmx guards only the legacy box; no code holds both.
#include "drive/ffb/wheel_force.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive/ffb/force_thread.h"
#include "drive/ffb/pad_branch.h"
#include "os/os_file.h"
#include "runtime/core/switches.h"

namespace {

const char* const k_slot_names[k_fx_slots] = {"constant", "spring", "sine", "damper", "friction"};
const char* const k_mode_names[3] = {"LEGACY (drive board)",
                                     "LEGACY (haptic thread: centring as a constant force)",
                                     "MODERN (haptic thread)"};

// Each run lasts only this long, so a force that is to continue must be pushed again before it
// ends; k_since_due counts fields to that end.
constexpr uint32_t k_fx_length_ms = 250;
constexpr uint16_t k_saturation_full = 0xFFFF;
constexpr int32_t k_level_max = 32767;
// The count goes up before it is compared and returns to 0 on a push, so an unchanged value is
// pushed again on the sixth field after its last push.
constexpr int k_since_due = 6;  // fields-since that forces a push
constexpr uint64_t k_repush_gap_ms = 150;
// The timer looks every k_stall_period_ms, so the stop comes roughly 400 to 500 ms after the last
// field.
constexpr uint64_t k_stall_ms = 400;
constexpr uint32_t k_stall_period_ms = 100;
constexpr uint64_t k_reopen_spacing_ms = 1000;
constexpr uint64_t k_unfit_field = 200;
constexpr int k_error_size = 160;
constexpr int k_name_size = 96;

// Read with the settings file at start-up and checked there by keys_in_range; ffb_keys_set
// replaces them without that check.
ffb_keys g_keys;

// ---- the settings file's lines (main thread, before the wheel opens) ----
constexpr int k_ini_line_max = 255;
constexpr uint64_t k_ini_file_max = 1 << 20;
int g_keys_loaded;
// One "ffb2_prof." line of the settings file. The name is kept without its "ffb2_" so that it can
// be handed to the force model as it stands, and ffb_ini_write puts the prefix back.
struct prof_line {
  char name[k_ffb2_override_name_max + 1];
  float value;
};
prof_line g_prof[k_ffb_prof_lines_max];
int g_prof_count;

// ---- device and slot state (under g_mx) ----
std::mutex g_mx;
// Changed under g_mx, but atomic because ffb_has_haptic, ffb_field_with and m_read look at it
// without the lock.
std::atomic<int> g_hap{0};  // the host's number of the open device; 0 none
// Stays set when a reopen fails, which is how wheel_work knows there is a device to try again;
// ffb_close clears it.
int32_t g_joy_dev = k_ffb_no_joystick;
char g_name[k_name_size] = "?";
// The k_haptic_ bits of what the device can do, taken at the opening and again at each reopen.
uint32_t g_sup;
// Decided at the opening. While it is 1 the centring is folded into the constant force by
// ffb_legacy_values, and fx_send must not send a spring as well, or the wheel would be centred
// twice.
int g_emulate_spring;
// Set by the stall timer and cleared by the next field that renders, which also pushes the stopped
// effects again.
int g_stalled;
std::atomic<uint64_t> g_last_field{0};  // the host's tick of the last field; 0 none yet
int g_timer;
uint64_t g_reopen_last;
int g_reopen_tried;
// The mode now in force, 0 to 2, as switch_mode last set it. m_apply reads it to know whether the
// haptic thread may touch the device; closing the wheel leaves it alone.
int g_own;
int32_t g_m_level;
std::atomic<int> g_sim_wheel{0};
std::atomic<int> g_sim_haptic{0};

// Slots 0-2 and the two conditions, 3-4.
kt_haptic_effect g_fx[3];
// The host's effect numbers, -1 for none. They belong to the open device, so closing or reopening
// must forget them; a number of 0 or more therefore implies an open device.
int g_id[3] = {-1, -1, -1};
int g_running[3];
// The value last asked for, the base of the "has it changed" test. k_fx_unset stands for no value,
// so that the next rendering pushes whatever it is given.
int32_t g_val[3];
int g_since[3];
kt_haptic_effect g_mfx[2];
int g_mid[2] = {-1, -1};
int g_mrun[2];
// The coefficients the haptic thread wants. They outlive a reopen, which forgets only the effects,
// so the conditions can be made again from them.
int32_t g_mval[2];
// Whether the slot has played since the opening. A failure after that is taken for a lost device
// and leads to a reopen; a slot that has not played yet gets one warning instead.
int g_worked[k_fx_slots];
int g_warned[k_fx_slots];

struct wheel_stats {
  uint64_t fields, push_fields, pushes;
  uint32_t rebuilds, reopens;
  double field_us_total, field_us_max, push_us_total, push_us_max;
};
wheel_stats g_stats;

// ---- the legacy box (under g_lmx) ----
std::mutex g_lmx;
ffb_legacy_box g_lbox;

// ---- main thread only ----
ffb_pulse_state g_tp_legacy;
// Set at the first try whatever its result, so a thread that fails to start is not tried again
// each field.
int g_thread_tried;
const ffb2_io k_wheel_io = {m_read, m_apply, m_now, nullptr};
// Null keeps the thread from being started; ffb_wheel_thread_io can put other callbacks here,
// which count only before the first try.
const ffb2_io* g_thread_io = &k_wheel_io;
int g_unfit_told;

const kt_host_services& host() { return *kt_host(); }

// The range is symmetric, so a clamped level can be negated without overflow. The argument has 64
// bits because the sums before it can go far past 32767.
int32_t clamp_level(int64_t v) {
  return int32_t(v < -k_level_max ? -k_level_max : v > k_level_max ? k_level_max : v);
}

void keep_text(char* to, const char* text) {
  std::snprintf(to, k_error_size, "%s", text ? text : "");
}

int log_on() { return kt_switch_on(kt_sw::KT_FFB_LOG); }

// Gives 0 when the host has no counter frequency, which keeps the statistics free of a division by
// zero.
double elapsed_us(uint64_t since) {
  uint64_t frequency = host().counter_frequency();
  if (!frequency) return 0.0;
  return double(host().counter() - since) * 1e6 / double(frequency);
}

// ---- effect records ----

kt_haptic_effect effect_of(uint32_t kind) {
  kt_haptic_effect e{};
  e.kind = kind;
  e.length_ms = k_fx_length_ms;
  // The spring, damper and friction are limited by their saturation; left at the zero of the fresh
  // record, it would allow them no force.
  if (kind != k_haptic_constant && kind != k_haptic_sine) e.saturation = k_saturation_full;
  return e;
}

// Slots 0-2 as an opening leaves them: value 0, no effect, due at once.
void reset_main_slots() {
  const uint32_t kinds[3] = {k_haptic_constant, k_haptic_spring, k_haptic_sine};
  for (int s = 0; s < 3; s++) {
    g_fx[s] = effect_of(kinds[s]);
    g_val[s] = 0;
    g_id[s] = -1;
    g_running[s] = 0;
    g_since[s] = k_since_due;
  }
  // The period is copied here, so a changed key reaches the sine only at the next opening. The
  // cast keeps the value because keys_in_range holds it to 10..200.
  g_fx[k_fx_sine].period_ms = uint16_t(g_keys.vib_period_ms);
}

// Leaves g_mval as it is, so that the wanted coefficient survives the loss of the effect.
void forget_condition(int m) {
  g_mid[m] = -1;
  g_mrun[m] = 0;
}

// The constant at a level, pushed when the device plays it.
void push_constant(int32_t level) {
  g_val[k_fx_constant] = level;
  g_since[k_fx_constant] = 0;
  g_fx[k_fx_constant].level = level;
  if (g_sup & k_haptic_constant) {
    eff_push_safe(&g_fx[k_fx_constant], &g_id[k_fx_constant], &g_running[k_fx_constant],
                  k_slot_names[k_fx_constant], k_fx_constant);
  }
}

// Stops without destroying: the id stays valid, so the next push updates the same effect instead
// of making a new one.
void stop_if_running(int device, int id, int* running) {
  if (id >= 0 && *running) host().haptic_stop(device, id);
  *running = 0;
}

// Autocentre off and full gain, where the device has them.
void settle_device(int device) {
  if (g_sup & k_haptic_autocenter) host().haptic_autocenter(device, 0);
  if (g_sup & k_haptic_gain) host().haptic_gain(device, 100);
}

// One or two attempts at playing the record: made or updated, then run; a
// failed update or run destroys the effect and makes it afresh once. A
// failed making ends at once. 1 when it plays; err keeps the host's reason.
int push_attempts(int device, const kt_haptic_effect& e, int* id, int* running, char* err) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (*id == -1) {
      int made = host().haptic_new(device, &e);
      if (made < 0) {
        keep_text(err, host().haptic_error());
        return 0;
      }
      *id = made;
      *running = 0;
    } else if (host().haptic_update(device, *id, &e) != 0) {
      keep_text(err, host().haptic_error());
      host().haptic_destroy(device, *id);
      *id = -1;
      *running = 0;
      continue;
    }
    // Run follows an update as well as a making, because an effect whose 250 ms are over has to be
    // started again.
    if (host().haptic_run(device, *id) == 0) return 1;
    keep_text(err, host().haptic_error());
    host().haptic_destroy(device, *id);
    *id = -1;
    *running = 0;
  }
  return 0;
}

// ---- the stall timer (host's timer thread) ----

void stall_cb() {
  std::lock_guard<std::mutex> lock(g_mx);
  int device = g_hap.load(std::memory_order_relaxed);
  // With g_stalled already set there is nothing left to stop, so the stop and its log line come
  // once per stall.
  if (!device || g_stalled) return;
  // The last field's tick is written under g_mx, which is held here, so a field cannot slip in
  // between this test and the stops below.
  if (host().ticks_ms() - g_last_field.load(std::memory_order_relaxed) <= k_stall_ms) return;
  for (int s = 0; s < 3; s++) stop_if_running(device, g_id[s], &g_running[s]);
  g_stalled = 1;
  if (log_on()) std::fprintf(stderr, "ffb: no field for 400 ms, all effects stopped\n");
}

// ---- opening ----

// The diagnostic simulated haptic device: KT_FFB_SIMHAP, limited by
// KT_FFB_SIMHAP_AXES to joysticks with that many axes.
int simulated_haptic(int32_t joystick) {
  if (!kt_switch_text(kt_sw::KT_FFB_SIMHAP)) return 0;
  const char* axes = kt_switch_text(kt_sw::KT_FFB_SIMHAP_AXES);
  // Without the axes switch every joystick qualifies; with it, the count must match exactly.
  return !axes || std::atoi(axes) == host().joystick_axes(joystick);
}

const char* yes_no(int flag) { return flag ? "yes" : "no"; }

void report_capabilities(int device) {
  std::fprintf(stderr, "ffb: %s damper=%s friction=%s (MODERN)\n", g_name,
               yes_no(g_sup & k_haptic_damper), yes_no(g_sup & k_haptic_friction));
  const char* emulated = (g_sup & k_haptic_constant) && g_emulate_spring
                             ? "; no spring support: centring is emulated as a constant force "
                               "proportional to -steer * spring"
                             : "";
  std::fprintf(stderr, "ffb: %s constant=%s spring=%s sine=%s, effects %d (autocenter %s, gain %s)%s\n",
               g_name, yes_no(g_sup & k_haptic_constant), yes_no(g_sup & k_haptic_spring),
               yes_no(g_sup & k_haptic_sine), host().haptic_effects_max(device),
               yes_no(g_sup & k_haptic_autocenter), yes_no(g_sup & k_haptic_gain), emulated);
}

// ---- the field ----

void start_thread_once() {
  if (g_thread_tried) return;
  g_thread_tried = 1;
  if (g_thread_io) (void)ffb2_thread_start(g_thread_io);
}

void box_clear() {
  std::lock_guard<std::mutex> lock(g_lmx);
  g_lbox.valid = 0;
}

// Hands the haptic thread the board's output as fractions. A torque of -64 with kicks at 100 and a
// boost of 150 gives 100 * -0.5 / 100 * 1.5 = -0.75; a spring of 255 with centring at 50 gives
// 0.5. With the device set to pad both are 0, yet the box is valid.
void box_fill(const drive_board_out& out, int steer, const int32_t in[k_ffb_input_words]) {
  float kick = 0.0f, centre = 0.0f;
  if (in[k_ffb_in_device] != k_ffb_device_pad) {
    // The signed byte range is uneven, so each side has its own divisor: -128 and 127 both become
    // full force.
    float d = out.torque < 0 ? 128.0f : 127.0f;
    kick = float(in[k_ffb_in_kicks]) * (float(out.torque) / d) / 100.0f *
           float(g_keys.kick_boost) / 100.0f;
    centre = float(in[k_ffb_in_centre]) * (float(out.spring) / 255.0f) / 100.0f;
  }
  // The sums are done before the lock is taken, so the haptic thread waits for no more than the
  // copy.
  std::lock_guard<std::mutex> lock(g_lmx);
  g_lbox = {1, steer, g_keys.spring_flip ? -1 : 1, kick, centre};
}

// The wanted mode's switch actions.
void switch_mode(int wanted) {
  int device = g_hap.load(std::memory_order_relaxed);
  if (wanted == 0) {
    // The board's rendering has no damper or friction, so those the haptic thread left behind must
    // go here; nothing else in mode 0 would stop them.
    for (int m = 0; m < 2; m++) {
      stop_if_running(device, g_mid[m], &g_mrun[m]);
      g_mval[m] = 0;
    }
    // Makes render_board, which follows in the same field, push its values whatever the thread had
    // set.
    for (int s = 0; s < 3; s++) g_val[s] = k_fx_unset;
  } else {
    if (device) {
      // Takes the board's forces off before the haptic thread takes over. The sine goes only for
      // mode 2, since mode 1 goes on rendering it here.
      if (g_id[k_fx_spring] >= 0) fx_send(k_fx_spring, 0);
      if (wanted == 2 && g_id[k_fx_sine] >= 0) fx_send(k_fx_sine, 0);
      push_constant(0);
    }
    if (wanted == 1) g_val[k_fx_sine] = k_fx_unset;
  }
  g_own = wanted;
  if (log_on()) {
    std::fprintf(stderr, "ffb: FFB MODE %s from field %llu\n", k_mode_names[wanted],
                 (unsigned long long)ffb_port().frame_count());
  }
}

// Modes 1 and 2 after a stall: everything is pushed again from what the
// haptic thread last set.
void recover_thread_modes(int with_sine) {
  g_stalled = 0;
  // The stall stopped the effects but kept their ids, so pushing them again updates and runs them.
  // The constant's level comes from its record, which the stall did not change.
  for (int s = 0; s < 3; s++) g_running[s] = 0;
  for (int m = 0; m < 2; m++) g_mrun[m] = 0;
  if (with_sine) g_val[k_fx_sine] = k_fx_unset;
  push_constant(g_fx[k_fx_constant].level);
  for (int m = 0; m < 2; m++) {
    if (g_mval[m] != 0) m_cond_send(m);
  }
}

void render_board(const ffb_legacy_values_t& v) {
  if (g_stalled) {
    // After a stall the effects are stopped while g_val still holds the old values. Without the
    // unset values an unchanged force would stay off until its count came due.
    g_stalled = 0;
    for (int s = 0; s < 3; s++) {
      g_running[s] = 0;
      g_val[s] = k_fx_unset;
    }
  }
  for (int s = 0; s < 3; s++) g_since[s]++;
  if (v.constant != g_val[k_fx_constant] || g_since[k_fx_constant] >= k_since_due) {
    push_constant(v.constant);
  }
  // An emulated spring is already part of v.constant, so nothing is sent for it.
  if (!g_emulate_spring && (v.spring != g_val[k_fx_spring] || g_since[k_fx_spring] >= k_since_due)) {
    fx_send(k_fx_spring, v.spring);
  }
  if ((g_sup & k_haptic_sine) && (v.sine != g_val[k_fx_sine] || g_since[k_fx_sine] >= k_since_due)) {
    fx_send(k_fx_sine, v.sine);
  }
}

void render_vibration(int32_t sine, int32_t maximum) {
  if (g_stalled) recover_thread_modes(1);
  g_since[k_fx_sine]++;
  // The setting is held to 10..100, so 0 still leaves a tenth: a sine of 20000 becomes 10000 at 50
  // and 2000 at 0. Mode 0 does not use this limit.
  int32_t c = maximum < 10 ? 10 : maximum > 100 ? 100 : maximum;
  int32_t scaled = int32_t(int64_t(sine) * c / 100);
  if ((g_sup & k_haptic_sine) &&
      (scaled != g_val[k_fx_sine] || g_since[k_fx_sine] >= k_since_due)) {
    fx_send(k_fx_sine, scaled);
  }
}

// Under g_mx: the reopen, the repush after a gap, the mode switch and the
// field's rendering.
void wheel_work(int wanted, const ffb_legacy_values_t& v, int32_t maximum) {
  uint64_t started = host().counter();
  uint64_t pushes_before = g_stats.pushes;
  // A device lost in a failed reopen is tried again from here on each field; hap_reopen itself
  // keeps the tries a second apart.
  if (!g_hap.load(std::memory_order_relaxed) && g_joy_dev != k_ffb_no_joystick) {
    hap_reopen("the haptic device was closed");
  }
  uint64_t now = host().ticks_ms();
  uint64_t last = g_last_field.load(std::memory_order_relaxed);
  // After a long gap the 250 ms effects may have run out with their values unchanged, so all three
  // slots are made due. The test must come before the new tick is stored below.
  if (last && now - last > k_repush_gap_ms) {
    for (int s = 0; s < 3; s++) g_since[s] = k_since_due;
  }
  g_last_field.store(now, std::memory_order_relaxed);
  // Comes before the return for a missing device because m_apply goes by g_own even when there is
  // only a simulated wheel.
  if (wanted != g_own) switch_mode(wanted);
  if (!g_hap.load(std::memory_order_relaxed)) return;
  if (g_own == 0) {
    render_board(v);
  } else if (g_own == 1) {
    render_vibration(v.sine, maximum);
  } else if (g_stalled) {
    recover_thread_modes(0);
  }
  g_stats.fields++;
  // Timings cover only fields that pushed something, so idle fields do not pull the average down.
  // The time includes a reopen made at the start of the field.
  if (g_stats.pushes != pushes_before) {
    double us = elapsed_us(started);
    g_stats.push_fields++;
    g_stats.field_us_total += us;
    if (us > g_stats.field_us_max) g_stats.field_us_max = us;
  }
}

}  // namespace

// ---- keys and pure parts ---------------------------------------------------------------

const ffb_keys& ffb_keys_get() { return g_keys; }
void ffb_keys_set(const ffb_keys& keys) { g_keys = keys; }

int ffb_legacy_poll() { return g_keys.legacy_thread_poll ? 1 : 0; }
int ffb_legacy_const() { return g_keys.legacy_effect ? 0 : 1; }

// Turns the board's output into levels for slots 0-2 without touching any state. Products are
// taken in 64 bits, multiplying before dividing at each step; each division drops its fraction.
ffb_legacy_values_t ffb_legacy_values(const drive_board_out& out, int steer,
                                      const int32_t input[k_ffb_input_words], const ffb_keys& keys,
                                      int emulate_spring) {
  int64_t m = 0, o = 0, k = 0;
  if (input[k_ffb_in_device] != k_ffb_device_pad) {
    // For example, a spring of 128 with centring at 50: 128 * 32767 / 255 = 16447, and half of
    // that is 8223.
    m = int64_t(out.spring) * k_level_max / 255 * input[k_ffb_in_centre] / 100;
    o = int64_t(out.vibration) * k_level_max / 255 * input[k_ffb_in_vibration] / 100;
    if (o > k_level_max) o = k_level_max;
    k = input[k_ffb_in_kicks];
  }
  int64_t d = out.torque < 0 ? 128 : 127;
  // For example, a torque of -64 with kicks at 100 and a boost of 150: -16383 becomes -24574, and
  // the return negates it to 24574 unless invert is set.
  int64_t u = int64_t(out.torque) * k_level_max / d * k / 100 * keys.kick_boost / 100;
  int invert = input[k_ffb_in_invert] != 0;
  // Invert and spring flip cancel each other: the sign is -1 when exactly one of them is set.
  int sign = invert != (keys.spring_flip != 0) ? -1 : 1;
  int64_t w = 0;
  if (emulate_spring) {
    // The centring grows with the distance from the middle, 128. With m at 32767 and steer at 192
    // it takes 16383 from u, which without invert and torque comes out as a constant of 16383. The
    // sum can pass the range and is clamped on return.
    u -= m * (steer - 128) / 128;
  } else {
    w = clamp_level(sign * m);
  }
  return {clamp_level(invert ? u : -u), int32_t(w), int32_t(o)};
}

// A held request gives one pulse of half a second, not a lasting force. Request 1 at 10.0 s
// returns 1 until 10.5 s and then 0, until the request changes direction or goes through 0, which
// rearms it.
int ffb_test_pulse(ffb_pulse_state* state, int32_t request, double now_s) {
  if (request == 0) {
    state->last = 0;
    state->pulse = 0;
    return 0;
  }
  int direction = request < 0 ? -1 : 1;
  if (direction != state->last) {
    state->last = direction;
    state->pulse = direction;
    state->end_s = now_s + 0.5;
  }
  return state->pulse && now_s < state->end_s ? state->pulse : 0;
}

ffb_legacy_box ffb_legacy_box_get() {
  std::lock_guard<std::mutex> lock(g_lmx);
  return g_lbox;
}

// For code outside that calls the haptic operations below, which expect the lock to be held. The
// mutex is not recursive, so a holder must not call functions that take it, such as ffb_close or
// ffb_wheel_view_get.
std::mutex& ffb_wheel_lock() { return g_mx; }

// ---- pushing and reopening (under g_mx) ---------------------------------------------------

int eff_push_safe(const kt_haptic_effect* effect, int* id, int* running, const char* name,
                  int slot) {
  uint64_t started = host().counter();
  char err[k_error_size] = "";
  int was_valid = *id != -1;
  int device = g_hap.load(std::memory_order_relaxed);
  // Without a device no attempt is made and err stays empty, but the steps below still run and may
  // reopen it.
  int ok = device ? push_attempts(device, *effect, id, running, err) : 0;
  int reopened = 0;
  if (!ok && g_worked[slot]) {
    std::fprintf(stderr, "ffb: %s rebuild failed (%s)\n", name, err);
    if (hap_reopen(err)) {
      reopened = 1;
      char again[k_error_size] = "";
      // The reopen has set every id to -1, the one behind id included, so this makes the effect
      // anew. The device number is read again because the old one is closed.
      ok = push_attempts(g_hap.load(std::memory_order_relaxed), *effect, id, running, again);
      if (!ok) std::fprintf(stderr, "ffb: %s not restored after the reopen (%s)\n", name, again);
    }
  } else if (!ok && !g_warned[slot]) {
    std::fprintf(stderr, "ffb: cannot create the %s effect: %s\n", name, err);
    // Cleared once the slot plays, so a slot that goes on failing is reported once and not on each
    // push.
    g_warned[slot] = 1;
  }
  if (ok) {
    *running = 1;
    g_worked[slot] = 1;
    g_warned[slot] = 0;
    // Text in err beside a success means that the first attempt failed and the second mended it.
    // Only an effect that existed before counts as rebuilt, and not one restored by a reopen,
    // which has its own count.
    if (err[0] && was_valid && !reopened) {
      g_stats.rebuilds++;
      std::fprintf(stderr, "ffb: %s rebuilt (%s)\n", name, err);
    }
  }
  double us = elapsed_us(started);
  g_stats.pushes++;
  g_stats.push_us_total += us;
  if (us > g_stats.push_us_max) g_stats.push_us_max = us;
  return ok;
}

// Closes what is left of the device and opens the same joystick again; 1 when it is open. It
// pushes nothing: the slots become due, and the caller or the next rendering fills them. Call
// under g_mx.
int hap_reopen(const char* reason) {
  if (g_joy_dev == k_ffb_no_joystick) return 0;
  uint64_t now = host().ticks_ms();
  // The flag is needed because a tick of 0 is a valid time. Noting the time before the attempt
  // spaces out failures as well as successes.
  if (g_reopen_tried && now - g_reopen_last < k_reopen_spacing_ms) return 0;
  g_reopen_tried = 1;
  g_reopen_last = now;
  if (int device = g_hap.load(std::memory_order_relaxed)) {
    for (int s = 0; s < 3; s++) {
      // Effects go before the device that owns them is closed; their numbers mean nothing on the
      // next one.
      if (g_id[s] >= 0) host().haptic_destroy(device, g_id[s]);
    }
    for (int m = 0; m < 2; m++) {
      if (g_mid[m] >= 0) host().haptic_destroy(device, g_mid[m]);
      forget_condition(m);
    }
    host().haptic_close(device);
    g_hap.store(0, std::memory_order_relaxed);
  }
  for (int s = 0; s < 3; s++) {
    g_id[s] = -1;
    g_running[s] = 0;
    g_since[s] = k_since_due;
  }
  uint32_t effects = 0;
  char why[k_error_size] = "";
  int device = host().haptic_open(g_joy_dev, &effects, why, k_error_size);
  // A negative number means that the reason is in why; 0 means that the host's own error text has
  // it. g_joy_dev stays set, so wheel_work tries again later.
  if (device <= 0) {
    std::fprintf(stderr, "ffb: haptic reopen failed (%s; after: %s)\n",
                 device < 0 ? why : host().haptic_error(), reason ? reason : "");
    return 0;
  }
  g_sup = effects;
  // The fresh device may have its own autocentre and gain back, so both are set again before it is
  // used.
  settle_device(device);
  g_hap.store(device, std::memory_order_relaxed);
  g_stats.reopens++;
  std::fprintf(stderr, "ffb: haptic reopened (%s)\n", reason ? reason : "");
  return 1;
}

// Value and count are noted even when nothing is sent, so the change test sees the latest wish.
// Value 0 stops the effect rather than playing one of no strength, and any other value goes
// through eff_push_safe.
void fx_send(int slot, int32_t value) {
  g_val[slot] = value;
  g_since[slot] = 0;
  if (slot == k_fx_spring) {
    g_fx[slot].coefficient = value;
  } else {
    g_fx[slot].level = value;
  }
  int device = g_hap.load(std::memory_order_relaxed);
  if (!device) return;
  if (slot == k_fx_spring && (!(g_sup & k_haptic_spring) || g_emulate_spring)) return;
  if (slot == k_fx_sine && !(g_sup & k_haptic_sine)) return;
  if (value == 0) {
    stop_if_running(device, g_id[slot], &g_running[slot]);
    return;
  }
  eff_push_safe(&g_fx[slot], &g_id[slot], &g_running[slot], k_slot_names[slot], slot);
}

// Records the wish without sending it; m_cond_send pushes what is recorded.
void m_cond_store(int slot, int32_t coefficient) { g_mval[slot] = coefficient; }

// Slots 0 and 1 here are the damper and the friction, slots 3 and 4 in the shared tables. A kind
// the device lacks is passed over without a message.
void m_cond_send(int slot) {
  const uint32_t kind = slot == 0 ? k_haptic_damper : k_haptic_friction;
  if (!g_hap.load(std::memory_order_relaxed) || !(g_sup & kind)) return;
  g_mfx[slot] = effect_of(kind);
  g_mfx[slot].coefficient = g_mval[slot];
  eff_push_safe(&g_mfx[slot], &g_mid[slot], &g_mrun[slot], k_slot_names[k_fx_damper + slot],
                k_fx_damper + slot);
}

// ---- opening and closing -------------------------------------------------------------------

void ffb_wheel_open(int32_t joystick, const char* name) {
  // Closing first also removes the stall timer, so it cannot run while the state below is being
  // set up.
  ffb_close();
  std::snprintf(g_name, sizeof g_name, "%s", name && *name ? name : "?");
  g_stats = {};
  if (joystick == k_ffb_no_joystick) {
    // A simulated wheel has no device, but it lets mode 1 be chosen and m_read report a ready
    // device, so the haptic thread works as with a real one.
    g_sim_wheel.store(1, std::memory_order_relaxed);
    std::fprintf(stderr,
                 "ffb: %s constant=no spring=no sine=no, effects 0 (simulated wheel: no haptic "
                 "device)\n",
                 g_name);
    return;
  }
  uint32_t effects = 0;
  char why[k_error_size] = "";
  int device = host().haptic_open(joystick, &effects, why, k_error_size);
  if (device <= 0) {
    if (simulated_haptic(joystick)) {
      g_sim_wheel.store(1, std::memory_order_relaxed);
      g_sim_haptic.store(1, std::memory_order_relaxed);
      std::fprintf(stderr, "ffb: %s simulated haptic device: the haptic thread runs without output\n",
                   g_name);
      return;
    }
    std::fprintf(stderr, "ffb: %s constant=no spring=no sine=no, effects 0 (no haptic device: %s)\n",
                 g_name, device < 0 ? why : host().haptic_error());
    return;
  }
  g_sup = effects;
  g_emulate_spring = !(g_sup & k_haptic_spring);
  report_capabilities(device);
  // The constant force is the one effect the wheel cannot do without, so a device lacking it is
  // closed again, with g_joy_dev still unset and therefore no reopening.
  if (!(g_sup & k_haptic_constant)) {
    host().haptic_close(device);
    g_emulate_spring = 0;
    return;
  }
  g_joy_dev = joystick;
  g_reopen_tried = 0;
  g_reopen_last = 0;
  std::memset(g_worked, 0, sizeof g_worked);
  std::memset(g_warned, 0, sizeof g_warned);
  settle_device(device);
  reset_main_slots();
  {
    // The haptic thread may already be running from an earlier wheel, so the device appears
    // together with its first effect and its field time in one step.
    std::lock_guard<std::mutex> lock(g_mx);
    g_hap.store(device, std::memory_order_relaxed);
    g_stalled = 0;
    push_constant(0);
    // Starts the stall clock at the opening; a tick left from an earlier wheel would count as a
    // stall at once.
    g_last_field.store(host().ticks_ms(), std::memory_order_relaxed);
  }
  // Added last, when the device and the tick it looks at are in place.
  g_timer = host().timer_add(k_stall_period_ms, stall_cb);
}

void ffb_close() {
  // Done before g_mx is taken, since the callback takes that lock itself: a removal that waited
  // for a running callback while holding it would never end.
  if (g_timer) host().timer_remove(g_timer);
  g_timer = 0;
  std::lock_guard<std::mutex> lock(g_mx);
  int device = g_hap.load(std::memory_order_relaxed);
  // The joystick is tested too, so a wheel whose device was lost and not reopened still gets its
  // summary.
  if (device || g_joy_dev != k_ffb_no_joystick) {
    const wheel_stats& s = g_stats;
    std::fprintf(stderr,
                 "ffb: session summary: %llu fields (%llu of them pushed an effect: %llu effect "
                 "pushes, each an update + a run), %u effects rebuilt, %u haptic reopened; per "
                 "field avg %.0f us max %.0f us, per effect push avg %.0f us max %.0f us\n",
                 (unsigned long long)s.fields, (unsigned long long)s.push_fields,
                 (unsigned long long)s.pushes, s.rebuilds, s.reopens,
                 s.push_fields ? s.field_us_total / double(s.push_fields) : 0.0, s.field_us_max,
                 s.pushes ? s.push_us_total / double(s.pushes) : 0.0, s.push_us_max);
  }
  if (device) {
    // Stop, destroy, close, in that order: each step needs what the next one takes away.
    for (int s = 0; s < 3; s++) stop_if_running(device, g_id[s], &g_running[s]);
    for (int s = 0; s < 3; s++) {
      if (g_id[s] >= 0) host().haptic_destroy(device, g_id[s]);
    }
    for (int m = 0; m < 2; m++) {
      stop_if_running(device, g_mid[m], &g_mrun[m]);
      if (g_mid[m] >= 0) host().haptic_destroy(device, g_mid[m]);
      forget_condition(m);
      g_mval[m] = 0;
    }
    host().haptic_close(device);
  }
  g_hap.store(0, std::memory_order_relaxed);
  g_joy_dev = k_ffb_no_joystick;
  g_emulate_spring = 0;
  g_sim_wheel.store(0, std::memory_order_relaxed);
  g_sim_haptic.store(0, std::memory_order_relaxed);
  for (int s = 0; s < 3; s++) {
    g_id[s] = -1;
    g_val[s] = 0;
    g_running[s] = 0;
  }
}

int ffb_has_haptic() {
  return g_hap.load(std::memory_order_relaxed) || g_sim_haptic.load(std::memory_order_relaxed);
}

// ---- the field -------------------------------------------------------------------------------

void ffb_field(int32_t pad) {
  // The pad has its turn before the test of the drive board, so it is served also when none is
  // fitted.
  ffb_pad_field(pad);
  if (!drive_board_fitted()) {
    // Told once, and only after more than 200 fields, when no pad is open either.
    if (pad == k_ffb_no_joystick && !g_unfit_told && ffb_port().frame_count() > k_unfit_field) {
      g_unfit_told = 1;
      std::fprintf(stderr,
                   "ffb: no wheel and no pad with rumble (or RUMBLE is OFF): no drive board "
                   "fitted, nothing is rendered\n");
    }
    return;
  }
  ffb_field_with(*drive_board_last(), drive_board_steer(), pad);
}

void ffb_field_with(const drive_board_out& out, int steer, int32_t) {
  const ffb_port_inputs& port = ffb_port();
  int32_t in[k_ffb_input_words];
  int32_t ffb2[k_ffb2_setting_words];
  // Settings are read once per field and passed on, so the wheel and the pad work from the same
  // values.
  port.input_get(in);
  port.ffb2_get(ffb2);
  const int pad_rumble = ffb_pad_rumble_active(in);
  ffb_legacy_values_t v = ffb_legacy_values(out, steer, in, g_keys, g_emulate_spring);
  int wheel = g_hap.load(std::memory_order_relaxed) || g_sim_wheel.load(std::memory_order_relaxed);
  int wanted = 0;
  // Modern mode comes first and needs no wheel. Mode 1 needs one, the key not set to "effect" and
  // no active pad rumble; anything else falls to the board's rendering.
  if (ffb2[k_ffb2_mode] == k_ffb_mode_modern) {
    wanted = 2;
    start_thread_once();
    // An empty box tells the haptic thread that there is no legacy centring to render, so it must
    // be cleared in modes 0 and 2 alike.
    box_clear();
  } else if (!g_keys.legacy_effect && wheel && !pad_rumble) {
    wanted = 1;
    start_thread_once();
    box_fill(out, steer, in);
  } else {
    box_clear();
    if (!pad_rumble && in[k_ffb_in_device] != k_ffb_device_pad) {
      double now_s = double(host().ticks_ms()) / 1000.0;
      // The test pulse is made here only in mode 0; in the others the haptic thread gets the
      // request through m_read.
      if (int p = ffb_test_pulse(&g_tp_legacy, port.test_get(), now_s)) {
        // Replaces the board's constant for the length of the pulse: a request to the right gives
        // -9830, or 9830 with invert.
        int32_t x = int32_t(float(p) * -0.3f * 32767.0f);
        v.constant = clamp_level(in[k_ffb_in_invert] ? -int64_t(x) : x);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_mx);
    wheel_work(wanted, v, ffb2[k_ffb2_maximum]);
  }
  ffb_pad_field_with(out, steer, in, ffb2);
}

// ---- views and resets -------------------------------------------------------------------------

ffb_wheel_view ffb_wheel_view_get() {
  std::lock_guard<std::mutex> lock(g_mx);
  ffb_wheel_view w{};
  w.device = g_hap.load(std::memory_order_relaxed);
  w.joystick = g_joy_dev;
  w.sup = g_sup;
  w.emulate_spring = g_emulate_spring;
  w.stalled = g_stalled;
  w.own = g_own;
  w.sim_wheel = g_sim_wheel.load(std::memory_order_relaxed);
  w.sim_haptic = g_sim_haptic.load(std::memory_order_relaxed);
  for (int s = 0; s < 3; s++) {
    w.id[s] = g_id[s];
    w.running[s] = g_running[s];
    w.value[s] = g_val[s];
    w.since[s] = g_since[s];
  }
  for (int m = 0; m < 2; m++) {
    w.id[k_fx_damper + m] = g_mid[m];
    w.running[k_fx_damper + m] = g_mrun[m];
    w.value[k_fx_damper + m] = g_mval[m];
  }
  w.fields = g_stats.fields;
  w.push_fields = g_stats.push_fields;
  w.pushes = g_stats.pushes;
  w.rebuilds = g_stats.rebuilds;
  w.reopens = g_stats.reopens;
  return w;
}

void ffb_wheel_thread_io(const ffb2_io* io) { g_thread_io = io; }
const ffb2_io* ffb_wheel_io() { return &k_wheel_io; }

void ffb_wheel_reset() {
  // Both calls come before g_mx is taken, because ffb_close locks it itself.
  ffb2_thread_reset();
  ffb_close();
  {
    // Held only within these braces, so it is free again before g_mx is taken and the two are not
    // held together.
    std::lock_guard<std::mutex> box(g_lmx);
    g_lbox = {};
  }
  std::lock_guard<std::mutex> lock(g_mx);
  g_keys = ffb_keys{};
  g_own = 0;
  g_stalled = 0;
  g_m_level = 0;
  g_last_field.store(0, std::memory_order_relaxed);
  g_stats = {};
  g_tp_legacy = {};
  g_thread_tried = 0;
  g_unfit_told = 0;
  g_keys_loaded = 0;
  g_prof_count = 0;
  for (int m = 0; m < 2; m++) {
    forget_condition(m);
    g_mval[m] = 0;
  }
  std::memset(g_worked, 0, sizeof g_worked);
  std::memset(g_warned, 0, sizeof g_warned);
}

// ---- the settings keys ----------------------------------------------------------------------

namespace {

// A decimal number as the settings file holds it: leading blanks skipped,
// trailing text ignored, no number 0; integers saturate at 32 bits.
int32_t key_int(const char* text) {
  // The library call already saturates at 64 bits, and the second limit brings the result to 32,
  // so a huge number cannot wrap round to a small or negative one.
  long long v = std::strtoll(text, nullptr, 10);
  return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
float key_real(const char* text) { return float(std::strtod(text, nullptr)); }
// Goes by the number and not the word: "2" gives 1, while "yes" has no number and gives 0.
int key_flag(const char* text) { return key_int(text) != 0 ? 1 : 0; }

// Inside [lo, hi]; NaN and infinity are outside.
bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Takes one line's key and value. Unknown keys are ignored, and a repeated key replaces the
// earlier value. Numbers are stored unchecked; keys_in_range follows when the file is done.
void store_key(const char* key, const char* value) {
  ffb_keys& k = g_keys;
  if (std::strcmp(key, "ffb_vib_period_ms") == 0) {
    k.vib_period_ms = key_int(value);
  } else if (std::strcmp(key, "ffb_kick_boost") == 0) {
    k.kick_boost = key_int(value);
  } else if (std::strcmp(key, "ffb_spring_flip") == 0) {
    k.spring_flip = key_flag(value);
  } else if (std::strcmp(key, "ffb_legacy_spring") == 0) {
    // Only a value starting with "effect" chooses the device's own spring; anything else, an empty
    // value too, means the constant force.
    k.legacy_effect = std::strncmp(value, "effect", 6) == 0 ? 1 : 0;
  } else if (std::strcmp(key, "ffb_legacy_k_spring") == 0) {
    k.legacy_k_spring = key_real(value);
  } else if (std::strcmp(key, "ffb_legacy_damper") == 0) {
    k.legacy_damper = key_real(value);
  } else if (std::strcmp(key, "ffb_legacy_thread_poll") == 0) {
    k.legacy_thread_poll = key_flag(value);
  } else if (std::strcmp(key, "rumble_k_spring") == 0) {
    k.rumble_k_spring = key_real(value);
  } else if (std::strcmp(key, "rumble_k_vib") == 0) {
    k.rumble_k_vib = key_real(value);
  } else if (std::strcmp(key, "rumble_trigger_flip") == 0) {
    k.rumble_trigger_flip = key_flag(value);
  } else if (std::strcmp(key, "pad_wgi") == 0) {
    k.pad_wgi = key_flag(value);
  } else if (std::strcmp(key, "pad_sdl_wgi") == 0) {
    k.pad_sdl_wgi = key_flag(value);
  } else if (std::strncmp(key, "ffb2_prof.", 10) == 0 && g_prof_count < k_ffb_prof_lines_max) {
    prof_line& line = g_prof[g_prof_count++];
    // Skips the five characters of "ffb2_", so "ffb2_prof.x" is kept as "prof.x". A name longer
    // than the field is cut short.
    std::snprintf(line.name, sizeof line.name, "%s", key + 5);
    line.value = key_real(value);
  }
}

// The file's lines, each ended by a line feed or the end; a line longer
// than the longest is skipped whole.
void read_lines(const std::vector<uint8_t>& bytes, void (*store)(const char*, const char*)) {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const size_t size = bytes.size();
  char line[k_ini_line_max + 1];
  for (size_t at = 0; at < size;) {
    const void* found = std::memchr(text + at, '\n', size - at);
    size_t end = found ? size_t(static_cast<const char*>(found) - text) : size;
    size_t length = end - at;
    while (length > 0 && text[at + length - 1] == '\r') length--;
    // The length is taken after the carriage returns are dropped, so 255 characters of text still
    // fit, with room for the closing zero.
    if (length <= size_t(k_ini_line_max)) {
      std::memcpy(line, text + at, length);
      line[length] = 0;
      if (char* equals = std::strchr(line, '=')) {
        *equals = 0;
        store(line, equals + 1);
      }
    }
    at = end + 1;
  }
}

// A value outside its range goes back to the default and not to the nearest limit: a kick boost of
// 350 does not become 300. The flags need no test, since key_flag gives only 0 or 1.
void keys_in_range() {
  ffb_keys& k = g_keys;
  const ffb_keys defaults;
  if (!in_range(k.rumble_k_spring, 0.0f, 4.0f)) k.rumble_k_spring = defaults.rumble_k_spring;
  if (!in_range(k.rumble_k_vib, 0.0f, 4.0f)) k.rumble_k_vib = defaults.rumble_k_vib;
  if (k.vib_period_ms < 10 || k.vib_period_ms > 200) k.vib_period_ms = defaults.vib_period_ms;
  if (!in_range(k.legacy_k_spring, 0.0f, 4.0f)) k.legacy_k_spring = defaults.legacy_k_spring;
  if (!in_range(k.legacy_damper, 0.0f, 1.0f)) k.legacy_damper = defaults.legacy_damper;
  if (k.kick_boost < 100 || k.kick_boost > 300) k.kick_boost = defaults.kick_boost;
}

// Where store_pad_key puts its results; read_lines takes a plain function, which can carry no
// targets of its own.
int* g_read_pad_wgi;
int* g_read_pad_sdl_wgi;
void store_pad_key(const char* key, const char* value) {
  if (std::strcmp(key, "pad_wgi") == 0) *g_read_pad_wgi = key_flag(value);
  if (std::strcmp(key, "pad_sdl_wgi") == 0) *g_read_pad_sdl_wgi = key_flag(value);
}

// Only a regular file is read, so a pipe of that name cannot stall the start.
int settings_bytes(const char* settings_path, std::vector<uint8_t>* bytes) {
  uint64_t size = 0;
  return settings_path &&
         os_file_read(settings_path, k_ini_file_max, bytes, &size, nullptr) == k_os_read_ok;
}

}  // namespace

void ffb_pad_keys_read(const char* settings_path, int* pad_wgi, int* pad_sdl_wgi) {
  std::vector<uint8_t> bytes;
  // Without a readable file, or for a key it does not hold, the caller's values stay as they were,
  // so they must hold the defaults beforehand.
  if (!settings_bytes(settings_path, &bytes)) return;
  g_read_pad_wgi = pad_wgi;
  g_read_pad_sdl_wgi = pad_sdl_wgi;
  read_lines(bytes, store_pad_key);
}

void ffb_ini_load(const char* settings_path) {
  // Set even when there is no file, so that a later save writes the keys with their defaults.
  g_keys_loaded = 1;
  std::vector<uint8_t> bytes;
  if (settings_bytes(settings_path, &bytes)) read_lines(bytes, store_key);
  if (g_prof_count > 0) {
    const char* names[k_ffb_prof_lines_max];
    float values[k_ffb_prof_lines_max];
    int count = ffb_prof_lines(names, values);
    // The force model may accept fewer names than it is given; the report shows both counts.
    int applied = ffb2_rt_set_overrides(names, values, count);
    std::fprintf(stderr, "ffb2: ini: %d of %d MODERN profile constants applied\n", applied, count);
  }
  keys_in_range();
}

void ffb_ini_write(FILE* file) {
  // Before a load the keys are only defaults, and writing them would replace settings that were
  // not yet read.
  if (!g_keys_loaded || !file) return;
  const ffb_keys& k = g_keys;
  std::fprintf(file, "ffb_vib_period_ms=%d\nffb_kick_boost=%d\nffb_spring_flip=%d\n",
               k.vib_period_ms, k.kick_boost, k.spring_flip);
  std::fprintf(file, "ffb_legacy_spring=%s\nffb_legacy_k_spring=%g\nffb_legacy_damper=%g\n",
               k.legacy_effect ? "effect" : "const", double(k.legacy_k_spring),
               double(k.legacy_damper));
  // Written only when on; its absence leaves the default at the next load.
  if (k.legacy_thread_poll) std::fprintf(file, "ffb_legacy_thread_poll=1\n");
  std::fprintf(file,
               "rumble_k_spring=%g\nrumble_k_vib=%g\nrumble_trigger_flip=%d\npad_wgi=%d\n"
               "pad_sdl_wgi=%d\n",
               double(k.rumble_k_spring), double(k.rumble_k_vib), k.rumble_trigger_flip,
               k.pad_wgi, k.pad_sdl_wgi);
  for (int i = 0; i < g_prof_count; i++) {
    std::fprintf(file, "ffb2_%s=%g\n", g_prof[i].name, double(g_prof[i].value));
  }
}

// Both arrays need room for k_ffb_prof_lines_max entries. The names point into g_prof and are not
// copies.
int ffb_prof_lines(const char** names, float* values) {
  for (int i = 0; i < g_prof_count; i++) {
    names[i] = g_prof[i].name;
    values[i] = g_prof[i].value;
  }
  return g_prof_count;
}

// ---- the haptic thread's callbacks ------------------------------------------------------------

void m_read(ffb2_snapshot* s) {
  const ffb_port_inputs& port = ffb_port();
  s->count = port.telemetry_get ? port.telemetry_get(&s->telemetry) : 0;
  int32_t ffb2[k_ffb2_setting_words];
  port.ffb2_get(ffb2);
  // The settings are copied as raw words, so the build must fail if the two layouts differ in
  // size.
  static_assert(sizeof ffb2 == sizeof s->settings);
  std::memcpy(&s->settings, ffb2, sizeof ffb2);
  s->test = port.test_get();
  int32_t in[k_ffb_input_words];
  port.input_get(in);
  s->invert = in[k_ffb_in_invert] != 0;
  s->stall = host().ticks_ms() - g_last_field.load(std::memory_order_relaxed) > k_stall_ms;
  int wheel = g_hap.load(std::memory_order_relaxed) || g_sim_wheel.load(std::memory_order_relaxed);
  s->device_ready = wheel && in[k_ffb_in_device] != k_ffb_device_pad;
  ffb_legacy_box box = ffb_legacy_box_get();
  // With no valid box s->legacy is left as the caller handed it over.
  if (!box.valid) return;
  // The board's position maps to -1..1 with 128 as the middle: 0 gives -1 and 192 gives 0.5. A
  // live source may replace it with a fresher one.
  float position = float(box.steer - 128) / 128.0f;
  int live = 0;
  if (ffb_steer_source source = ffb_steer_source_get()) {
    live = source(in[k_ffb_in_steer_lock], &position) != 0;
  }
  s->legacy = {1, box.kick, box.centre, position, live, g_keys.legacy_k_spring,
               g_keys.legacy_damper, box.sign};
}

// Carries out one command of the haptic thread: first the stop, then the constant, then the
// conditions, so a command may stop everything and set new values at once.
void m_apply(const ffb2_cmd* c) {
  std::lock_guard<std::mutex> lock(g_mx);
  // A command worked out just before a switch to mode 0 can arrive after it; dropping it keeps the
  // board's forces intact.
  if (g_own == 0) return;
  int device = g_hap.load(std::memory_order_relaxed);
  if (c->stop) {
    // In a stall the timer has already stopped the constant, and pushing even a level of 0 would
    // run it again.
    if (device && !g_stalled) {
      push_constant(0);
      for (int m = 0; m < 2; m++) stop_if_running(device, g_mid[m], &g_mrun[m]);
    }
    g_mval[0] = g_mval[1] = 0;
    g_m_level = 0;
  }
  if (c->constant_valid) {
    if (device) push_constant(c->level);
    g_m_level = c->level;
  }
  if (c->conditions_valid) {
    const int32_t coefficients[2] = {c->damper, c->friction};
    for (int m = 0; m < 2; m++) {
      if (coefficients[m] != g_mval[m]) {
        g_mval[m] = coefficients[m];
        // The coefficient is recorded even without a device; only the sending is left out.
        if (!device) continue;
        if (coefficients[m]) {
          m_cond_send(m);
        } else {
          stop_if_running(device, g_mid[m], &g_mrun[m]);
        }
      } else if (coefficients[m] && c->refresh && device) {
        m_cond_send(m);
      }
    }
  }
}

// Seconds on the host's counter, or a constant 0 when the host gives no frequency.
double m_now() {
  uint64_t frequency = host().counter_frequency();
  return frequency ? double(host().counter()) / double(frequency) : 0.0;
}
