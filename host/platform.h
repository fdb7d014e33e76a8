// The host platform: the window and its presenter, the canvas the picture
// is drawn into, frame pacing, the event pump with the window commands, and
// the per-field sampling of the controls.
#pragma once
#include <cstdint>

struct kt_force_ops;
struct kt_host_services;
struct kt_input_record;
struct kt_sound_ops;
struct r3d_frame_t;

// The platform as the runtime's host services; start-up installs it.
const kt_host_services* platform_services();
// The boards' rows the platform calls (runtime/core/host_boards.h), installed
// before the platform starts and valid while installed; null (and the
// default) is none: no force output, the gains ignored.
void platform_set_force_ops(const kt_force_ops* ops);
void platform_set_sound_ops(const kt_sound_ops* ops);

// Brings SDL, the settings, the window, the presenter and the canvas up
// (w x h canvas pixels). 1 on success, 0 when the runtime cannot start.
[[nodiscard]] int platform_init(int width, int height, const char* title);
// Saves the settings and releases everything; the canvas alone when the
// platform never started.
void platform_shutdown();
// A text beginning "netplay" becomes the lasting netplay segment of the
// window title; any other shows there for three seconds.
void platform_set_status(const char* text);

// Changes the canvas size; nothing happens when it is unchanged.
void platform_set_canvas(int width, int height);
// The canvas (ARGB8888 pixels) and its size; null before the first canvas.
uint32_t* platform_framebuffer(int* width, int* height);
// The overlay above the 3D picture; null on the SDL renderer path.
uint32_t* platform_overlay();
// 1 when a GPU presenter shows the picture.
int platform_gpu3d();
// Each shows its picture and then waits for the field's deadline.
void platform_present();
void platform_present_3d(const r3d_frame_t* build);
void platform_present_ui();
// Pacing on (the default) or off: off, the presents return at once and keep
// no deadline, as benchmarks of the host's own work per field want.
void platform_set_pacing(int on);
// 1: the picture is drawn and presented even where nobody can see it (SDL's
// dummy or offscreen video driver, a minimised or hidden window), as tests
// that read the window back and benchmarks of the present path need; 0 (the
// default) skips it there.
void platform_set_present_unseen(int on);
// Microseconds of the monotonic counter; any thread.
uint64_t platform_ticks_us();

// Empties the event queue: 1 to go on, 0 to quit (the window was closed,
// Escape with the menus off, or the quit command), k_poll_display_lost
// when the X display went away or the window was destroyed from outside
// (said once on the console).
int platform_poll();
// Samples the controls into the record.
void platform_sample(kt_input_record* record);
// The joystick id of the open pad, k_force_no_joystick when none: the pad
// the force output's field step serves.
int32_t platform_pad_joystick();

// ---- window commands ----------------------------------------------------------

// Carries out one window command (its number in the low 16 bits): 1 to go
// on, 0 for the quit command.
int platform_command(int command);
// Queues a window command for the next platform_poll.
void platform_post_command(int command);

// ---- text entry for the menus -------------------------------------------------

// Switches text mode, emptying the typed characters; returns the old mode.
int platform_ui_text_mode(int on);
// Takes up to max typed characters (no terminator added); returns how many.
int platform_ui_text(char* dst, int max);
