// What the host platform's own files share among themselves: the window and
// the presenter, the pad, the title, the window sizing and the pure parts of
// pacing and sizing that tests check without a window. Nothing outside
// host/ (and its tests) includes this.
#pragma once
#include <cstdint>

struct SDL_Window;
struct _SDL_GameController;
struct _SDL_Joystick;
union SDL_Event;
struct render_presenter_ops;
struct kt_force_ops;
struct kt_haptic_effect;
struct kt_sound_ops;
struct render_native_window;

// ---- start-up and the window (platform.cpp) -----------------------------------

SDL_Window* platform_window();
int platform_started();
// 1 when SDL's video driver `driver` may carry the program: any driver that
// shows a window, and the offscreen and dummy drivers only when `asked`
// (SDL_VIDEODRIVER's value, a comma-separated list, or null) names them.
int platform_video_driver_allowed(const char* driver, const char* asked);
// The `input_backend` value the driver choice settled on.
const char* platform_input_backend_ini();
// 1 unless the settings' `renderer=sdl` (or the switch KT_SOFT3D) asks for
// the SDL renderer: the GPU presenter is then tried first.
int platform_gpu_wanted();
void update_title();
// The window's current title text as update_title builds it.
const char* platform_title_text();
void apply_video();
int win_dpi();
void fx_apply();
void input_backend_decide();
void log_window();
// Takes a passing note out of the title once its time has come.
void platform_note_expire();
// Shows a new rate text in the title (also when the link has a status).
void platform_show_rate(const char* text);
// The millisecond clock the title's passing note and the rate display read:
// SDL's ticks, or a fake one a test sets (null puts SDL's back).
using platform_ms_clock = uint64_t (*)();
void platform_set_ms_clock(platform_ms_clock clock);
uint64_t platform_now_ms();

// The windowed size for a canvas: scale and DPI, the aspect (0 when the
// game declared none), kept inside 95 % of the display's usable bounds when
// those are positive.
struct window_size_in {
  int dpi, scale, canvas_w, canvas_h, aspect43;
  double declared_aspect;
  int bounds_w, bounds_h;
};
void window_size_for(const window_size_in& in, int* width, int* height);

// ---- the X display's failures (x11_watch.cpp) ---------------------------------

// What became of the display: kept, its server gone, or the window
// destroyed from outside. Any thread may mark it; the event pump reads it.
enum : int { k_display_kept = 0, k_display_server_gone = 1, k_display_window_gone = 2 };
// On the X11 video driver: takes over Xlib's error handlers, which would
// end the process from any thread (from SDL's start on, so that a display
// lost while the window is made ends the program the same way), then
// watches the window (again after SDL made it anew). Nothing on other
// drivers.
void platform_x11_watch_begin();
void platform_x11_watch(SDL_Window* window);
int platform_display_lost();
// Says once on the console how the display was lost.
void platform_tell_display_lost();
// Tests and a new start only: the display kept again.
void platform_x11_watch_reset();

// ---- presentation (present.cpp) -----------------------------------------------

struct view_rect_t {
  int x, y, w, h;
};
void view_rect(view_rect_t* rect);
// The picture rectangle inside an output of out_w x out_h for a picture of
// the given aspect (width over height).
view_rect_t view_rect_for(int out_w, int out_h, double aspect);
// The picture's aspect as the settings and the game's declaration ask.
double picture_aspect();

// Brings the presenter up for the window: 1 when the canvas exists. It
// chooses the presenter: the GPU presenter (the GL back end on a context
// made for the window, or the one a test offers) when it is wanted and
// starts, else the SDL renderer.
[[nodiscard]] int present_start(SDL_Window* window, int width, int height);
void present_stop();
// The presenter chosen: the GPU presenter that started, or the null row on
// the SDL renderer path. The platform's calls of a presenter go through it.
const render_presenter_ops* present_presenter();
// Tests only: the GPU presenter the next start tries, on a window record
// with no context; null offers the build's own GL presenter.
void present_offer_gpu(const render_presenter_ops* row);
// The texture's scaling follows `smooth`.
void present_apply_smooth();
// 1 on the SDL renderer path once started.
int present_sdl_renderer();
// The SDL renderer's output size: 1 when there is a renderer and it told.
[[nodiscard]] int present_output_size(int* width, int* height);
// 1 when a picture presented in a window of these flags (SDL_WindowFlags)
// on this video driver can be seen: not on SDL's dummy or offscreen driver,
// not while the window is minimised or hidden. Unseen pictures are not drawn.
int present_seen_for(const char* driver, uint32_t window_flags);

// Field period in microseconds for a speed in percent, lengthened or
// shortened by the audio queue's distance from 100 ms (at most 348 us)
// while the game-audio device plays.
int64_t pace_period_us(int speed_pct, int audio_playing, uint32_t queued_bytes, int channels);
// The deadline after this field: re-anchored at now when there was none or
// it lies more than 100 ms behind, then one period on.
uint64_t pace_next_deadline(uint64_t deadline, uint64_t now, int64_t period);
// One round of the wait at now: the time to sleep until, or 0 to spin.
// The sleep ends 200 us before the deadline, and 1 ms after now at the
// latest while the wheel sampler or the link wants service; the last
// 200 us are spun.
uint64_t pace_wake_us(uint64_t now, uint64_t deadline, int service_wanted);

// The clock and sleep the wait runs on; tests give a fake one.
struct pace_clock {
  uint64_t (*now_us)();
  // Sleeps until the clock reads wake_us (an absolute time).
  void (*sleep_until_us)(uint64_t wake_us);
  // Lets the wheel sampler and the link do their work; 1 while they want
  // the thread to wake often.
  int (*service)(uint64_t now_us);
};
// Waits until the clock reaches deadline.
void pace_wait(uint64_t deadline, const pace_clock* clock);

// ---- the GL presenter's window (gl_surface.cpp) ----------------------------------

// The context the window is made for: set before the window is created.
void gl_surface_attributes();
// Makes a GL 4.5 core context on the window, current on the calling thread:
// the window record the GL back end takes, or null with the reason in why.
render_native_window* gl_surface_open(SDL_Window* window, char* why, int why_size);
// Releases and deletes the context (before the window goes).
void gl_surface_close();

// ---- events (events.cpp) --------------------------------------------------------

_SDL_GameController* platform_pad();
// After SDL starts: the window commands' event type is registered.
void events_start();
// Closes the pad, telling nobody (shut-down has told the modules).
void events_close_pad();
// The gathered mouse clicks (bit 1 left, bit 2 right), taken and cleared;
// wheel receives the summed wheel steps, also cleared.
int events_take_mouse(int* wheel);
// The menus' key capture: while on, the pump ignores key presses.
void events_set_kbcap(int on);
int platform_ui_kbcap_on();
// 1 while the menus' text mode is on.
int events_text_on();
// The relaunch's process start; tests replace it (null restores os_spawn).
using events_spawn_fn = int (*)(const char* path, char* const argv[]);
void events_set_spawn(events_spawn_fn spawn);
// Tests and start-up only: the pad closed, text, mouse and rate state
// cleared.
void events_reset();

// ---- haptic devices (haptic.cpp) --------------------------------------------------

// The host's haptic devices, as the host services offer them to the
// force-feedback module: a joystick's by its SDL instance id.
[[nodiscard]] int platform_haptic_open(int32_t joystick, uint32_t* effects, char* why,
                                       int why_size);
void platform_haptic_close(int device);
uint32_t platform_haptic_query(int device);
int platform_haptic_effects_max(int device);
int platform_haptic_new(int device, const kt_haptic_effect* effect);
int platform_haptic_update(int device, int id, const kt_haptic_effect* effect);
int platform_haptic_run(int device, int id);
int platform_haptic_stop(int device, int id);
void platform_haptic_destroy(int device, int id);
int platform_haptic_gain(int device, int gain);
int platform_haptic_autocenter(int device, int strength);
const char* platform_haptic_error();
int platform_joystick_axes(int32_t joystick);
int platform_pad_rumble(int32_t pad, uint16_t low, uint16_t high, uint32_t ms);
int platform_pad_rumble_triggers(int32_t pad, uint16_t left, uint16_t right, uint32_t ms);
int platform_pad_has_rumble(int32_t pad);
int platform_pad_has_triggers(int32_t pad);
const char* platform_pad_name(int32_t pad);
const char* platform_pad_path(int32_t pad);
void platform_pad_guid(int32_t pad, uint8_t out[16]);
void platform_pad_guid_text(int32_t pad, char* out, int size);
// SDL's millisecond tick and performance counter, and its timer thread.
uint64_t platform_ticks_ms();
uint64_t platform_counter();
uint64_t platform_counter_frequency();
int platform_timer_add(uint32_t interval_ms, void (*tick)());
void platform_timer_remove(int timer);
// The installed boards' rows (boards.cpp), never null: the null rows until
// the composition root installs the boards'.
const kt_force_ops& platform_force();
const kt_sound_ops& platform_sound();
// The wheel module's opening of force feedback for its joystick as SDL has
// it (null: a simulated wheel without one): the force-feedback module is
// given the joystick's instance id.
void ffb_open(_SDL_Joystick* joystick, const char* name);
// At shut-down, before SDL goes: closes every haptic device still open.
void haptic_close_all();

// ---- game audio (audio.cpp) -----------------------------------------------------

// Game audio runs at 44,100 frames a second in blocks of at most 1,024.
constexpr int k_audio_rate = 44100;
constexpr int k_audio_block_max = 1024;

// What the queue does with a block that arrives on `queued` bytes of a
// device of `channels` channels: drop it (more than 300 ms queued), or pause
// the playing device first and count an underrun (less than 4 ms left).
struct audio_arrival {
  int drop;
  int pause;
};
audio_arrival audio_queue_arrival(uint32_t queued, int channels, int playing);
// 1 when a device that is not playing starts: 100 ms or more queued.
int audio_queue_starts(uint32_t queued, int channels, int playing);

// The game's gain in 256ths: 0 when muted or when the menus mute the game;
// a volume outside 0..100 counts as 100, as the settings load reads it.
int audio_game_gain(int volume, int mute, int menus_muted);
// The menu voices' gain in 256ths: 179 at 100 and 100.
int audio_voice_gain(int volume, int sfx_volume, int mute);
// out[i] = (gain x in[i]) >> 8 for count samples, saturated.
void audio_apply_gain(const int16_t* in, int16_t* out, int count, int gain);
// Adds (gain x src) >> 8, saturated, into the first two samples of each of
// `frames` frames of dst (stereo frames from src; dst frames of `channels`).
void audio_mix_add(int16_t* dst, int channels, const int16_t* src, uint32_t frames, int gain);
// Four-channel frames to stereo: each front sample plus the rear sample of
// the same side, saturated.
void audio_fold_quad(const int16_t* quad, int frames, int16_t* stereo);

// The device's opening; a test gives one that fails (null restores SDL's).
// Answers the device id, 0 with SDL's error set.
using audio_device_opener = uint32_t (*)(int channels);
[[nodiscard]] uint32_t audio_open_sdl_device(int channels);
void audio_set_device_opener(audio_device_opener opener);
// The "KT_AUDIO_TRACE" switch: -1 (the default) reads the environment, 0
// and 1 set it, for tests.
void audio_set_trace(int on);
int audio_trace_on();
