// What the wheel module's files share: the raw joystick sample, the layout
// row, the bindings and the binding devices, the candidate record of the
// wheel choice, the one record of the module's state that more than one of
// its files reads, and the pure functions the tests call with records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/core/switches.h"

struct _SDL_Joystick;

// ---- messages --------------------------------------------------------------------

// "[wheel] " and the text to standard error, "# " and the text to the wheel
// log when it is open; with to_status nonzero also to the window title.
void say(int to_status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Closes a joystick handle unless SDL already freed it (a restart of its
// joystick subsystem closes every handle behind the module's back).
void wheel_joy_close(_SDL_Joystick* joy, int32_t instance_id);
// Whether a handle is still one SDL holds open.
int wheel_joy_alive(_SDL_Joystick* joy, int32_t instance_id);

// A switch of the environment: its value, or null when unset or empty.
const char* wheel_env(kt_sw key);

// Copies at most size - 1 bytes of text (null: empty) and terminates it.
void wheel_copy(char* dst, size_t size, const char* text);

// ---- the raw sample --------------------------------------------------------------

constexpr int k_raw_axes = 16;
constexpr int k_raw_buttons = 128;

struct wheel_raw {
  int32_t axes;     // axis count, at most 16
  int32_t buttons;  // button count, at most 128
  int32_t hats;     // hat count as SDL reports it
  int16_t axis[k_raw_axes];
  uint8_t button[k_raw_buttons];  // 1 = pressed
  uint8_t hat0;                   // 1 up, 2 right, 4 down, 8 left, 0 centred
};

// Fills raw from any joystick (zeros beyond the counts).
void sample(_SDL_Joystick* joy, wheel_raw* raw);

// ---- layouts ---------------------------------------------------------------------

struct whl_row {
  const char* name;
  uint32_t vendor;
  int32_t product;  // -1: any product of the vendor
  int32_t steer_axis, gas_axis, brake_axis;
  int32_t gas_invert, brake_invert;
  int32_t lock;
  int32_t shift_up, shift_down, start, coin, view1, view2, view3, view4;
  int32_t dpad_up, dpad_down, dpad_left, dpad_right;
  int32_t dpad_hat;
  int32_t rig_verified;
  int32_t menu_a, menu_b;  // 1-based, 0 none
};

constexpr int k_whl_rows = 9;
constexpr int k_whl_ovr = 19;
constexpr int32_t k_ovr_unset = INT32_MIN;

extern const whl_row whl_table[k_whl_rows];
extern const whl_row whl_generic;
// The override keys, in the order of the layout fields they replace.
extern const char* const whl_ini_keys[k_whl_ovr];

// The row for a device: exact products, then vendors, then the generic row.
// origin (may be null) gets "row", "vendor" or "generic".
const whl_row* whl_row_for(uint32_t vendor, uint32_t product, const char** origin);
// The five products the layouts name exactly.
int whl_known_product(uint32_t vendor, uint32_t product);
void set_layout(uint32_t vendor, uint32_t product);
// Every override unset, then the override keys of the file at path.
void whl_ovr_load(const char* path);
// Reads the override keys from the text of a settings file.
void whl_ovr_parse(const char* text, size_t len);
// The same three on an override table of the caller's (k_whl_ovr values,
// k_ovr_unset for a key with no line) rather than the module's own: the
// set overrides written into a layout (their number), a file's or a text's
// keys read into the table.
int whl_apply_ovr(whl_row* lay, const int32_t ovr[k_whl_ovr]);
void whl_ovr_load_into(const char* path, int32_t ovr[k_whl_ovr]);
void whl_ovr_parse_into(const char* text, size_t len, int32_t ovr[k_whl_ovr]);

// The start-up watch: its state and one step of it. The clock is the
// caller's (SDL ticks in the program, a number in the tests).
struct whl_watch {
  int warm;
  uint64_t open_ms;
  int reads;
  int reference;
  int all_still;
  int button_seen;
  int mid_lo[2], mid_hi[2];
  int rest_done;
  int mid[2];
};
void watch_start(uint64_t now_ms);
// What a watch step asks of the wheel choice.
enum watch_verdict : int { k_watch_running, k_watch_ok, k_watch_kept_ffb, k_watch_dead };
// One read of the watch; has_haptic says whether the wheel's force feedback
// is open. Returns k_watch_dead when the wheel never moved.
int watch_step(const wheel_raw* raw, uint64_t now_ms, int has_haptic);
void rest_check(const wheel_raw* raw);
// The pedal rest check on any layout: a pedal of a layout not verified on a
// real wheel, whose inversion no override sets, resting near its top is
// inverted, one resting near its bottom not. The changes (their number)
// are listed in note as "gas axis 1 rests at 32767: invert ON" joined by
// "; ". rest_check runs it on the live layout and says the list.
int whl_rest_fix(whl_row* lay, const int32_t ovr[k_whl_ovr], const wheel_raw* raw, char* note,
                 size_t size);
// The mid-range correction of the pedals flagged by the watch.
void mid_correct(wheel_raw* raw);

// ---- bindings --------------------------------------------------------------------

constexpr int k_bind_actions = 31;
constexpr int k_bind_sources = 8;
enum bind_action : int {
  k_ba_steer,
  k_ba_gas,
  k_ba_brake,
  k_ba_shift_up,
  k_ba_shift_down,
  k_ba_gear1,
  k_ba_gear2,
  k_ba_gear3,
  k_ba_gear4,
  k_ba_gear5,
  k_ba_gear6,
  k_ba_gear7,
  k_ba_gear_r,
  k_ba_start,
  k_ba_coin,
  k_ba_view,
  k_ba_view1,
  k_ba_view2,
  k_ba_view3,
  k_ba_view4,
  k_ba_dpad_up,
  k_ba_dpad_down,
  k_ba_dpad_left,
  k_ba_dpad_right,
  k_ba_ui_up,
  k_ba_ui_down,
  k_ba_ui_left,
  k_ba_ui_right,
  k_ba_ui_a,
  k_ba_ui_b,
  k_ba_ui_start,
};
extern const char* const bind_name[k_bind_actions];
// The action named, or -1.
int bind_action_of(const char* name);

enum bind_kind : int { k_src_axis = 0, k_src_button = 1, k_src_hat = 2 };

struct bind_src {
  uint32_t vendor;
  uint32_t product;
  int32_t occurrence;  // -1: every device of this vendor:product
  char serial[64];
  char path[200];
  int32_t kind;
  int32_t number;
  int32_t hat_dir;
  int32_t invert;
  int32_t pedal_decided, pedal_inverted, first_seen;
};

struct bind_set {
  int32_t count;
  int32_t set;
  bind_src src[k_bind_sources];
  char text[256];
};

struct bind_sets {
  bind_set act[k_bind_actions];
  int32_t shifter_neutral;  // 0 hold4, 1 neutral
  char shifter_text[16];
  int32_t lines;
};

// Parses a value into out (cleared first); the number of valid entries,
// which may exceed the eight stored. err gets the first error or "".
int bind_parse_list(const char* value, bind_set* out, char* err, size_t err_size);
// Every binding cleared (the shifter mode kept).
void bind_clear_all();
// The built-in shifter's buttons on the gears nothing else set.
void bind_default_shifter();
// Reads the bind_ keys and shifter_high from a settings file's text; the
// lines taken.
int bind_ini_parse(const char* text, size_t len);
int bind_ini_load(const char* path);
// Removes the bind_ lines from a settings file's text; the lines removed.
int bind_strip(const char* text, size_t len, char* out, size_t* out_len);

struct bind_dev {
  uint32_t vendor;
  uint32_t product;
  int32_t occurrence;
  char serial[64];
  char path[200];
};
constexpr int k_bind_devs = 16;

// Numbers identical devices in table order.
void bd_number(bind_dev* devs, int n);
// The devices a source matches, into out (up to max); their number. A
// first match by occurrence gives the source that device's serial or path.
int bind_match(bind_src* s, const bind_dev* devs, int n, int* out, int max);

void bd_refresh();
void bd_mark_dirty();
void bd_close_all();
int bd_count();
const bind_dev* bd_table();
// The instance id and handle of binding device i (-1 and null outside the
// table).
int32_t bd_instance(int i);
_SDL_Joystick* bd_handle(int i);
// The index of the open wheel among the binding devices, or -1.
int bd_open_wheel();
// Samples every binding device into the shared braw (zeros for a handle SDL freed).
void bd_sample_all();

// ---- the module's shared state ---------------------------------------------------

// What more than one of the module's files reads or writes, in one record.
// The module's main file (wheel.cpp) owns the one instance; every part
// reaches it through wheel_shared(), and nothing outside the module does.
struct wheel_state {
  int inited = 0;           // wheel_init ran and wheel_reset has not undone it
  int32_t pad_id = -1;      // the instance id the platform opened as the pad
  char ini_path[512] = {};  // the settings file the wheel keys are read from and reset in; "" none
  // The override keys, k_ovr_unset for a key with no line (all 0 before
  // the first load), the live layout and its description.
  int32_t ovr[k_whl_ovr] = {};
  whl_row lay = whl_generic;
  char lay_desc[160] = "generic";
  whl_watch watch = {};              // the start-up watch of the open wheel
  bind_sets bset = {};               // the bindings
  wheel_raw braw[k_bind_devs] = {};  // the binding devices' latest samples
  // The quick setup's hold on the wheel's menu buttons: 0 free, 1 capturing,
  // 2 captured and waiting until they are all released.
  int ui_hold = 0;
  int sim_on = 0;  // 1 while a trace replay stands in for the real wheel
};
wheel_state& wheel_shared();

// ---- the choice ------------------------------------------------------------------

struct wheel_cand {
  uint32_t vendor;
  uint32_t product;
  int32_t is_wheel_type;
  int32_t is_controller;
  int32_t axes;  // -1: not looked up
  int32_t dead;
  int32_t force_feedback;
};

// The wheel rule: a known product, never the gear shift, else SDL's type.
int wheel_rule(uint32_t vendor, uint32_t product, int is_wheel_type);
// 3 known product, 2 wheel type, 1 a plain joystick with more than 2 axes,
// 0 not a candidate.
int cand_class(const wheel_cand* c);
int cand_score(const wheel_cand* c);
// The index of the best candidate (the first wins a tie), or -1.
int cand_best(const wheel_cand* cands, int n);

// Removes every bind_ line from the settings file and returns to the
// built-in layout; the lines removed, or -1 when the file could not be
// read or written.
[[nodiscard]] int wheel_reset_binds();
// Whether the device with this instance id was judged dead.
int wheel_is_dead(int32_t instance_id);
// The wheel choice.
int pick(const char* reason);
// Fills a candidate record for a device index; with probe 0 only its ids,
// types and dead flag (axes -1, no force feedback).
void cand_of(int index, int probe, wheel_cand* c);
// The joystick list line.
void list_str(char* text, size_t size);
// Closes every joystick the module holds without stopping the module.
void wheel_release();

// ---- the per-field read ------------------------------------------------------------

// Fills raw from the open wheel; 1 when a sample was produced.
[[nodiscard]] int wheel_read(uint32_t field, wheel_raw* raw);
// 1 when a wheel is open.
int wheel_present();
// The live layout.
const whl_row* wheel_layout();
// The open wheel's instance id (-1 none).
int32_t wheel_open_id();
// The wheel's description line ("wheel: NAME VVVV:PPPP, ..."); "" none.
const char* wheel_open_desc();

// ---- the live steering sampler (wheel_live.cpp) -----------------------------------

// Creates the sampler's lock (once); sets or clears its pause under it.
void live_init();
void live_set_off(int off);
// Hands the sampler a fresh copy of the steering binding, the binding
// devices and the open wheel; live_release does so and lets it run.
void live_publish();
void live_release();
// The position for a steering axis value: -1..1 without a game lock (below
// 0), else the game's steering range (+-0.625 at full lock) for a wheel of
// wheel_lock degrees and a game lock of game_lock (0: the wheel's own).
float live_position(int value, int game_lock, int wheel_lock);

// ---- binding evaluation (wheel_eval.cpp) -------------------------------------------

// One action's value over the binding devices.
struct bind_result {
  int32_t value;
  int32_t device;  // the binding device that gave it, -1 none
  int32_t live;    // 1 when at least one source found its device
};

// The controls the bindings set for the per-field sampling; only the fields
// of bound actions are written, the caller fills in its defaults first.
struct wheel_bound {
  int32_t steer;  // 0..255, 128 centre
  int32_t gas;
  int32_t brake;
  int32_t shift_up;
  int32_t shift_down;
  uint32_t buttons;  // input record button bits
};

struct wheel_bind_info {
  int32_t gear;        // -1: no gear binding has a device present; else 0..4
  int32_t gear_event;  // -1 none; else the gear newly engaged this field
  int32_t view;
  int32_t steer_live;
  char note[200];
};

// Whether the wheel has a menu A button: ui_a bound, or a wheel open whose
// layout names one.
int wheel_has_menu_a();

void bind_eval(int action, int n, uint64_t now_ms, int wheel_lock, int game_lock,
               bind_result* result);
int wheel_bind_apply(uint32_t field, int game_lock, const wheel_raw* wheel, wheel_bound* bound,
                     wheel_bind_info* info);
void bind_note(wheel_bind_info* info, const char* action, int device);
int wheel_ui_buttons();
// The presence state of one source back to "not yet evaluated", so that the
// next field reports it; and every presence state forgotten.
void bind_presence_reset(int action, int source);
void bind_presence_clear();
// The presence states, the gears held in the previous field and the menu
// hold all forgotten (a fresh start of the module).
void bind_eval_reset();

// The wheel's menu buttons as wheel_ui_buttons answers them.
constexpr int k_wui_up = 0x01;
constexpr int k_wui_down = 0x02;
constexpr int k_wui_left = 0x04;
constexpr int k_wui_right = 0x08;
constexpr int k_wui_a = 0x10;
constexpr int k_wui_b = 0x20;
constexpr int k_wui_start = 0x40;
constexpr int k_wui_wheel_start = 0x80;  // START also standing in for a missing A

// The cores of the functions above, on a table of n binding devices with a
// sample of each (raws), the index of the open wheel among them (-1 none)
// and the caller's clock, so that they run without SDL. The bindings are
// the shared bset's; the pedal detection and the serial or path a source adopts are
// kept in its sources.
void bind_eval_on(int action, const bind_dev* devs, const wheel_raw* raws, int n, uint64_t now_ms,
                  int wheel_lock, int game_lock, bind_result* result);
// layout is the live layout (its lock and buttons); wheel the open wheel's
// sample, null when no wheel is open.
int wheel_bind_apply_on(const bind_dev* devs, const wheel_raw* raws, int n, int open_wheel,
                        uint64_t now_ms, const whl_row* layout, int game_lock,
                        const wheel_raw* wheel, wheel_bound* bound, wheel_bind_info* info);
void bind_note_on(wheel_bind_info* info, const char* action, const bind_dev* devs, int n,
                  int open_wheel, int device);
// layout is null when no wheel is open; hold is the quick setup's hold state.
int wheel_ui_buttons_on(const bind_dev* devs, const wheel_raw* raws, int n, int open_wheel,
                        uint64_t now_ms, const whl_row* layout, int* hold);

// ---- the wheel log, the trace replay and the virtual wheels (wheel_log.cpp) --------

// Writes "# " and the text as a line of the wheel log when it is open.
void log_note(const char* text);
// The once-a-second lines; called by every wheel_read.
void log_tick(uint32_t field, const wheel_raw* raw);
// The mapped line, when due.
int wheel_log_mapped(uint32_t field, int game_lock, const wheel_bound* mapped, int game_gear,
                     uint32_t game_buttons, const char* note);
// Runs the virtual-wheel script steps due at this field.
void wheel_virt_script_run(uint32_t field);
// The replay's record for a field (zeros before the first); 1 when a
// replay runs.
int sim_read(uint32_t field, wheel_raw* raw);
// Closes the log file and forgets the replay and the virtual wheels.
void wheel_log_shutdown();
// Reads the log's, the replay's and the virtual wheels' switches from the
// environment and starts what they ask for; called by wheel_init.
void wheel_log_env();

// The log file at this path (tests; the program's is beside the executable);
// 1 when it opened. A failure leaves standard error only, until the log
// comes on again.
[[nodiscard]] int log_open_at(const char* path);
// The period of the once-a-second lines from a switch's text (null or
// malformed: 1,000 ms).
void log_every_ms_set(const char* text);
// The once-a-second lines at a time of the caller's clock.
void log_tick_at(uint32_t field, const wheel_raw* raw, uint64_t now_ms);
// Closes the log's read-only handles of the other joysticks.
void log_dev_close();

// One record of a trace replay: the wheel as a log line gave it.
struct sim_rec {
  uint32_t field;
  wheel_raw raw;
};
// A wheel line of a log as a record; 0 for any other line or a malformed one.
[[nodiscard]] int whl_trace_line(const char* line, sim_rec* out);
// Reads the wheel lines of a log into the replay's records, in file order;
// their number.
[[nodiscard]] int whl_trace_load(const char* path);
// The reader behind it, for any array of records: out is emptied and gets
// the file's wheel lines in file order (at most 2^20); their number, 0 when
// the file is absent or refused. Only a regular file of at most
// k_whl_trace_bytes_max bytes is read; a refusal is said with the path and
// the reason.
[[nodiscard]] int whl_trace_read(const char* path, std::vector<sim_rec>* out);
// Bytes of a trace file: 64 for each record kept, about what a log's wheel
// line and its share of the log's other lines take. A larger file is
// refused unread.
constexpr uint64_t k_whl_trace_bytes_max = uint64_t{64} << 20;
// 1 when no record's field is below the one before it.
int whl_trace_sorted(const sim_rec* recs, size_t n);
// The record a field reads: the last one in file order whose field is not
// above it (halving when sorted); null when none is.
const sim_rec* whl_trace_find(const sim_rec* recs, size_t n, int sorted, uint32_t field);
// The replayed wheel's identity when none is given.
constexpr unsigned k_sim_vendor = 0x346E;
constexpr unsigned k_sim_product = 0x0005;
// A "%x:%x" vendor:product of one to four hexadecimal digits each into the
// outputs; 0 with them untouched when malformed or null.
[[nodiscard]] int whl_sim_id(const char* id, unsigned* vendor, unsigned* product);
const sim_rec* sim_records(int* count);
// Starts the replay of a log as the wheel vendor:product ("%x:%x"; null or
// malformed: 346E:0005); 1 when it runs.
[[nodiscard]] int wheel_sim_start(const char* path, const char* id);
// The replay's description line; "" when none runs.
const char* sim_desc();

constexpr int k_virt_max = 16;
constexpr int k_virt_steps = 256;
constexpr size_t k_vdesc_size = 160;

// One virtual wheel as its entry describes it.
struct virt_entry {
  uint16_t vendor, product;
  char type[8];  // "gc" a game controller, "wheel" of SDL's wheel type
  int axes, buttons;
  int init_axes;  // initial axis values given
  int16_t axis[k_raw_axes];
  uint8_t pressed[k_raw_buttons];
};
// "VVVV:PPPP:type:axes:buttons[:axis,...[:button,...]]" -> 1, else 0.
[[nodiscard]] int virt_entry_parse(const char* text, virt_entry* out);
// Attaches the ";"-separated entries as virtual joysticks, one slot each;
// the number attached.
int wheel_virt_start(const char* text);
// A virtual joystick's handle, or null while its slot is detached.
_SDL_Joystick* virt_joystick(int slot);

struct virt_step {
  uint32_t field;
  int slot;
  char op[40];  // "detach", "attach", "a<N>=<V>", "b<N>=<V>", "h<N>=<V>"
  int done;
};
// Reads the ","-separated script steps; the number kept.
int virt_script_parse(const char* text);
const virt_step* virt_steps(int* count);

// ---- quick setup (wheel_cap.cpp) -----------------------------------------------------

// What a capture listens for.
enum cap_kind : int { k_cap_steer = 0, k_cap_pedal = 1, k_cap_button = 2 };

// What a capture detected.
struct cap_found {
  int32_t device;    // binding device index, -1 none
  int32_t what;      // k_src_axis, k_src_button or k_src_hat
  int32_t number;    // axis, button or hat number
  int32_t hat_dir;   // 1 up, 2 right, 4 down, 8 left
  int32_t inverted;  // a reversed steering axis, or a pedal that falls when pressed
  int32_t rest;      // the axis value at the start
  int32_t moved;     // the axis value when it was detected
};

// One capture over the binding devices as they stood when it began.
struct cap_state {
  int32_t kind;
  int32_t devices;  // at most k_bind_devs
  int32_t done;     // 1 once something was detected
  int32_t poll;     // polls since the start
  wheel_raw snap[k_bind_devs];
  int32_t low[k_bind_devs][k_raw_axes], high[k_bind_devs][k_raw_axes];
  // The poll at which an axis first fell, or first rose, far enough; 0 not yet.
  int32_t fall_poll[k_bind_devs][k_raw_axes], rise_poll[k_bind_devs][k_raw_axes];
  uint8_t button_armed[k_bind_devs][k_raw_buttons];  // 1 once seen released
  uint8_t hat_armed[k_bind_devs];                    // 1 once hat 0 was seen centred
  cap_found found;
};

// An axis captured already, by its device's identity.
struct cap_axis {
  uint32_t vendor, product;
  int32_t occurrence;
  int32_t axis;
};
constexpr int k_cap_taken = 8;

// Starts a capture of kind over the samples of n binding devices.
void cap_start(cap_state* cap, int kind, const wheel_raw* raws, int n);
// One poll over the present samples of the capture's devices (devs gives
// their identities, to skip the taken axes); 1 when something was detected
// now or before, into cap->found.
int cap_step(cap_state* cap, const bind_dev* devs, const wheel_raw* raws, const cap_axis* taken,
             int ntaken);
// The player's description of the detection ("BOX #2: BUTTON 5") from the
// device's SDL name (null or "" for none).
void cap_describe(const cap_state* cap, const bind_dev* dev, const char* sdl_name, char* text,
                  size_t size);
// The binding value of the detection on that device ("1234:5678#1 b5").
void cap_value(const cap_found* found, const bind_dev* dev, char* text, size_t size);
// Clears the START buttons in the fresh samples of the n binding devices:
// the ui_start binding's, else the start binding's, else the layout's on
// the open wheel (its index among them, -1 none). The buttons cleared.
int cap_mask(wheel_raw* raws, const bind_dev* devs, int n, int wheel_index);
// cap_mask over the binding devices' samples in the shared braw.
void cap_mask_start();
// Rewrites the key's line of the settings file at path as "key = value";
// 1 when written, 0 with the file as it was.
[[nodiscard]] int cap_ini_write(const char* path, const char* key, const char* value);
// Makes value the action's binding, live at once, joins axis (null none)
// to the captured axes and writes the key into the shared ini_path; 0 when the
// value did not parse (the action then unbound), else 1 even when the file
// could not be written.
[[nodiscard]] int cap_bind(int action, const char* value, const cap_axis* axis);
// Forgets the captured axes.
void cap_forget_taken();
