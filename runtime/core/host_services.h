// The host services: everything the runtime and the device models ask of
// the host (the window and its presenter, the event pump, the sampling of
// the controls, the status line, the audio queue, the haptic devices, the
// clocks and the timer, and the host menus), as one record of function
// pointers. The host fills the record and start-up
// installs it before the board comes up; the core never names a host
// function itself, so it runs the same against the real platform, against a
// test's recording stand-in, or headless.
#pragma once
#include <cstdint>

struct kt_input_record;
struct r3d_frame_t;

// What a haptic device can play: bits of haptic_open's effects and of
// haptic_query. An effect record names its kind by one of the first five.
constexpr uint32_t k_haptic_constant = 1u << 0;
constexpr uint32_t k_haptic_spring = 1u << 1;
constexpr uint32_t k_haptic_sine = 1u << 2;
constexpr uint32_t k_haptic_damper = 1u << 3;
constexpr uint32_t k_haptic_friction = 1u << 4;
constexpr uint32_t k_haptic_gain = 1u << 5;
constexpr uint32_t k_haptic_autocenter = 1u << 6;

// One haptic effect as the force-feedback module keeps it: every effect
// acts on the steering axis, starts at once and has no envelope; what is not
// named here is 0.
struct kt_haptic_effect {
  uint32_t kind;         // k_haptic_constant, _spring, _sine, _damper or _friction
  int32_t level;         // constant: level, -32767..32767; sine: magnitude, 0..32767
  int32_t coefficient;   // spring, damper, friction: right and left coefficient of the first axis
  uint16_t saturation;   // spring, damper, friction: right and left saturation of the first axis
  uint16_t period_ms;    // sine: its period
  uint32_t length_ms;    // how long one iteration plays
};

// The host's repeating timer: called on the host's timer thread every
// interval until it is removed.
using kt_host_tick = void (*)();

// The poll's answer when the display went away or the window was destroyed
// from outside: nothing more can be shown, and the program ends with status
// 1 through its shut-down.
constexpr int k_poll_display_lost = -1;

struct kt_host_services {
  // ---- start-up and shut-down ----

  // Brings the window, the presenter and a w x h canvas up: 1, or 0 when
  // the host cannot start.
  int (*init)(int width, int height, const char* title);
  // Saves the host's settings and releases everything.
  void (*shutdown)();

  // ---- the picture ----

  // Changes the canvas size; nothing happens when it is unchanged.
  void (*set_canvas)(int width, int height);
  // The canvas (ARGB8888 pixels) and its size (each pointer may be null);
  // null while there is no canvas.
  uint32_t* (*framebuffer)(int* width, int* height);
  // The overlay above the 3D picture, the canvas's size; null when the host
  // has none.
  uint32_t* (*overlay)();
  // 1 when a GPU presenter draws the 3D picture.
  int (*gpu3d)();
  // Each shows its picture and then waits for the field's deadline: the
  // canvas, the canvas with the field's 3D build (null when there is none),
  // the menus' picture alone.
  void (*present)();
  void (*present_3d)(const r3d_frame_t* build);
  void (*present_ui)();

  // ---- events, controls and status ----

  // Empties the event queue: 1 to go on, 0 when the program is to quit,
  // k_poll_display_lost when the display or the window was lost (the program
  // ends with status 1).
  int (*poll)();
  // The diagnostic script's turn at the record the latch is building, before
  // the controls would be sampled: 1 when a script drives the record (the
  // controls are then not sampled), else 0. A null record runs only the
  // script's one-time set-up and gives the same answer.
  int (*scripted)(kt_input_record* record, uint64_t field);
  // Samples the controls into the record the latch is building.
  void (*sample)(kt_input_record* record);
  // The joystick id of the host's open pad, -1 when none: the pad the force
  // output's field step serves at the latch.
  int32_t (*pad_joystick)();
  // Shows a short text in the window's status line.
  void (*set_status)(const char* text);

  // ---- force feedback ----

  // Opens the haptic device of a joystick of the host (the id the host
  // gave it): the device's number, above 0, with what it can play in
  // *effects (k_haptic_ bits); 0 when the joystick has no haptic device; -1
  // when its device does not open, with the host's reason in why (at most
  // why_size bytes, terminated).
  int (*haptic_open)(int32_t joystick, uint32_t* effects, char* why, int why_size);
  // Closes a device haptic_open gave; any other number is ignored.
  void (*haptic_close)(int device);
  // What an open device can play (k_haptic_ bits), and how many effects it
  // holds at once; 0 for a number that is not open.
  uint32_t (*haptic_query)(int device);
  int (*haptic_effects_max)(int device);
  // The effects of an open device. haptic_new answers the effect's id (0 or
  // more) or -1; the others answer 0, or -1 when the host refused, each
  // failure leaving its reason for haptic_error. haptic_run plays one
  // iteration.
  int (*haptic_new)(int device, const kt_haptic_effect* effect);
  int (*haptic_update)(int device, int id, const kt_haptic_effect* effect);
  int (*haptic_run)(int device, int id);
  int (*haptic_stop)(int device, int id);
  void (*haptic_destroy)(int device, int id);
  // The device's overall gain (0..100) and autocentre strength (0..100).
  int (*haptic_gain)(int device, int gain);
  int (*haptic_autocenter)(int device, int strength);
  // The host's last error text (never null).
  const char* (*haptic_error)();
  // The axis count of a joystick of the host; -1 for an id that is not open.
  int (*joystick_axes)(int32_t joystick);

  // ---- the pad's motors ----

  // A game controller of the host, by its joystick's id. The rumble calls
  // run its two motors (low and high frequency) or its two trigger motors
  // at 16-bit levels for ms milliseconds, each call replacing the last:
  // 0, or -1 when the host refused or the id is no open controller (the
  // reason for haptic_error). The has- calls answer 1 or 0; name and path
  // are null when the host knows none; the GUID's 16 bytes (zeros for no
  // controller) and its text (at most size bytes, terminated).
  int (*pad_rumble)(int32_t pad, uint16_t low, uint16_t high, uint32_t ms);
  int (*pad_rumble_triggers)(int32_t pad, uint16_t left, uint16_t right, uint32_t ms);
  int (*pad_has_rumble)(int32_t pad);
  int (*pad_has_triggers)(int32_t pad);
  const char* (*pad_name)(int32_t pad);
  const char* (*pad_path)(int32_t pad);
  void (*pad_guid)(int32_t pad, uint8_t out[16]);
  void (*pad_guid_text)(int32_t pad, char* out, int size);

  // ---- clocks and the timer ----

  // Milliseconds since the host started; the performance counter and its
  // counts per second.
  uint64_t (*ticks_ms)();
  uint64_t (*counter)();
  uint64_t (*counter_frequency)();
  // Starts tick every interval_ms on the host's timer thread: the timer's
  // number, above 0, or 0 when the host has no timer. timer_remove stops it
  // (0 is ignored); a tick already under way may still end after it.
  int (*timer_add)(uint32_t interval_ms, kt_host_tick tick);
  void (*timer_remove)(int timer);

  // ---- audio ----

  // 1 while the game-audio device plays, with the bytes queued and its
  // channel count; 0 otherwise (the outputs then untouched).
  int (*audio_queue_state)(uint32_t* queued_bytes, int* channels);
  // One block of game audio, 1 to 1,024 frames at 44,100 Hz, into the
  // host's queue: stereo frames (left, right), or four-channel frames (front
  // left, front right, rear left, rear right). Other counts are ignored.
  void (*audio)(const int16_t* samples, int frames);
  void (*audio_quad)(const int16_t* samples, int frames);
  // 1 when the host takes four-channel blocks; asked once a field.
  int (*audio_surround)();

  // ---- the host menus ----

  void (*ui_init)();
  // The menus' per-field step.
  void (*ui_field)();
  // 1 when the menus' page covers the game's picture.
  int (*ui_covering)();
  // 1 while the pause overlay holds the game; ui_sim_paused_field is the
  // menus' step for one paused pass.
  int (*ui_sim_paused)();
  void (*ui_sim_paused_field)();
  // 1 while the host front end is on.
  int (*ui_enabled)();
  // 1 when the menus opened the multiplayer page in this run.
  int (*ui_link_owned)();
  // The front end's pass over the record at every latch.
  void (*ui_filter_input)(kt_input_record* record, uint64_t field);
  // The asset dump's per-field capture of a build, and its shut-down.
  void (*asset_dump_field)(const r3d_frame_t* build);
  void (*asset_dump_shutdown)();
  // The update check and installer's part of the one shut-down: a download
  // under way is cut short and its threads are joined.
  void (*update_shutdown)();
};

// The installed host; never null. Until a host is installed it is the
// headless one: no window and no canvas, the poll always goes on, the
// controls keep the latch's defaults and the menus are off.
const kt_host_services* kt_host();
// Installs a host (null: the headless one again). The record must stay
// valid while it is installed and have every entry filled.
void kt_host_install(const kt_host_services* host);
