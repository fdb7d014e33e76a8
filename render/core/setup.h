// The GPU presenter's set-up over a back end: the back end makes its device
// on the window and hands the core its device-operations record; the core
// then creates the R3D programs in their order and decides whether the
// scene is drawn from GPU geometry or from CPU vertices, makes the constant
// block, the texture sheet and the layers, starts the render thread and,
// at shutdown, stops it and releases everything before the back end closes
// its device. The presenter record the platform holds is made here too, so
// that every back end presents through the same code and decides nothing.
#pragma once
#include <cstdint>

#include "render/core/packets.h"
#include "render/device.h"
#include "render/presenter.h"

// What a back end offers the core besides its device record.
struct rc_backend {
  // Makes the device on the window, current on the calling thread: its
  // record, or null when it cannot (with a log line saying why).
  const render_device_ops* (*open)(render_native_window* window);
  // Releases the device; called on the thread that holds it.
  void (*close)();
  // The render thread takes the device (1) at its start and gives it back
  // (0) at its end; the thread that made it gives it up (0) before the
  // render thread starts and takes it again (1) for the shutdown. Null when
  // the device may be used from any thread.
  void (*attach)(int on);
};

// The platform's answers the presenter needs (the game's vsync and
// frame-rate options, where the present rate goes, the render thread's
// priority); null entries answer vsync on, locked, nothing, as it is.
struct rc_platform {
  int (*vsync_on)();
  int (*framerate_unlocked)();
  void (*present_rate_set)(double rate);
  void (*set_thread_priority)(int level);
};
void rc_set_platform(const rc_platform* platform);
const rc_platform& rc_platform_hooks();

// The R3D programs of the shared program text, as the set-up made them;
// {0} for one that does not exist. vs3dg is {0} on the CPU path.
struct rc_programs {
  rd_program vs3d, ps3d, vs3dg, ps3dg, vs2d, ps2d, vs2dc;
};
const rc_programs& rc_program_set();

// The objects the set-up made.
struct rc_objects {
  rd_buffer constants;  // the 192-byte block
  rd_texture sheet;     // 2048 x 3072 16-bit texels
  int gpu_geometry;     // 1 when the scene model builds GPU frames
};
const rc_objects& rc_objects_made();

// The set-up on a device already made (init_finish): 1 when ready, with
// the render thread started as threading says; 0 when a required program
// or object is missing (nothing is left made).
int rc_setup(const render_device_ops* device, int canvas_width, int canvas_height, pk_threading threading);
// Stops the render thread, frees the packets and releases what the set-up
// made; the device itself is the back end's.
void rc_teardown();

// The presenter record over a back end. Its start opens the device, runs
// the set-up and, while the render thread runs, moves the device to it.
const render_presenter_ops* rc_presenter(const rc_backend* backend);
// Tests only: the threading the presenter's next start asks for.
void rc_presenter_threading(pk_threading threading);

// ---- screenshots ----

// KT_D3D_SHOT: up to 64 field numbers separated by commas, read once.
[[nodiscard]] int shot_wanted(uint64_t field);
// Reads the back buffer back and writes it as a binary PPM: 1 when written.
int shot_write(const char* path);
