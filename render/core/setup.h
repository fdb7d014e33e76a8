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
#include "render/core/shot.h"
#include "render/device.h"
#include "render/presenter.h"

// What a back end offers the core besides its device record.
struct rc_backend {
  // Makes the device on the window, current on the calling thread, with a
  // back buffer of the window's size (the canvas size while the window has
  // no area): its record, or null when it cannot (with a log line saying
  // why).
  const render_device_ops* (*open)(render_native_window* window, int canvas_width, int canvas_height);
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
// priority); null entries answer vsync on, locked, nothing, as it is. The
// hooks in force have the first three filled, and set_thread_priority null
// when the host does not set it.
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

// The set-up on a device already made (init_finish), in this order: the
// R3D programs vs3d (with its layout), vs3dg (a refused layout leaves the
// CPU path), ps3dg; the GPU-geometry decision (r3d_gpu_enable); ps3d, vs2d,
// ps2d and the optional vs2dc; the constant block, the sheet and the two
// layers; the size requests; the presenter programs; the render thread as
// threading says, which takes the device through device_thread (null: the
// device may be used from any thread). 1 when ready; 0 when a required
// program or object is missing, with every buffer, texture and target it
// made released (programs are the back end's to drop when it closes).
int rc_setup(const render_device_ops* device, int canvas_width, int canvas_height, pk_threading threading,
             void (*device_thread)(int on) = nullptr);
// Stops the render thread and frees the packets (the device comes back to
// the caller), drops the offscreen target and releases everything else the
// set-up and the passes made; the device itself is the back end's. The
// scene model stops building GPU frames.
void rc_teardown();

// The presenter record over a back end (the last one given). Its start
// opens the device, runs the set-up and, while the render thread runs,
// moves the device to it; its shutdown tears down, with the device back on
// the calling thread, and closes the device. Smoothing 2 is the front
// end's picture (a plain picture), 0 and 1 the smooth bit.
const render_presenter_ops* rc_presenter(const rc_backend* backend);
// Tests only: the threading the presenter's next start asks for.
void rc_presenter_threading(pk_threading threading);

