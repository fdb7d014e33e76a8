// The render thread and the targets it keeps in step with the packets'
// requests. The thread takes the queued packets, applies every one's sheet
// and arena data (so that nothing of them is lost), draws the newest and
// those that want a screenshot, repeats the current picture while the game
// has nothing new, and paces itself to the display. Drawing a picture is the
// set-up's draw_frame hook; the device is the set-up's record. Without the
// thread every picture is drawn on the submitting thread.
#pragma once
#include <cstdint>

#include "render/core/packets.h"
#include "render/device.h"

// Starts the core over the set-up's device: rt_prepare, then rt_run. 1
// when packets go to a render loop.
int rt_start(const pk_setup* setup);
// The packets over the set-up's device and hooks, and the two layer
// textures at the canvas size (this module owns them): 1 when both exist.
int rt_prepare(const pk_setup* setup);
// Unless the set-up or KT_RENDER_THREAD=0 says otherwise, starts the render
// thread; the device goes to it (the set-up's device_thread hook: 0 here
// just before the start, 1 again when the thread cannot start; the thread
// takes it first and gives it up last). 1 when packets go to a render loop.
int rt_run();
// Stops the render thread (the device comes back to the caller after the
// join), frees the packets and releases the layers, the offscreen target
// and the arenas.
void rt_shutdown();
// 1 while the render thread is started and not joined yet.
int rt_thread_running();

// One pass of the render loop (render_main runs it until it answers 0):
// takes what is queued or waits for it, applies and draws it, or repeats
// the current picture.
int rt_step();
// Draws a packet: the size requests it carries first, then its GPU frame's
// per-field data when needed, then the picture and the pacing.
void rt_draw(pk_packet* packet, int new_picture, int shot);

// The size operations: requests for the next packet while packets go to a
// render loop, acted on at once otherwise. rt_resize answers 1 when the
// request was recorded or the back buffer was remade, 0 when nothing
// changed, the size is not positive or remaking failed.
void rt_set_canvas(int width, int height);
int rt_resize(int width, int height);
void rt_set_internal(int width, int height);

// The core's names for these operations, which the presenter record calls.
inline void rc_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay,
                     uint64_t layer_pixels, int view_x, int view_y, int view_width, int view_height,
                     int flags) {
  pk_frame(build, canvas, overlay, layer_pixels, view_x, view_y, view_width, view_height, flags);
}
inline void rc_set_canvas(int width, int height) { rt_set_canvas(width, height); }
inline int rc_resize(int width, int height) { return rt_resize(width, height); }
inline void rc_set_internal(int width, int height) { rt_set_internal(width, height); }
inline void rc_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation) {
  pk_set_ui_layer(pixels, width, height, generation);
}
inline void rc_shutdown() { rt_shutdown(); }

// The targets of the picture composition.
struct rt_targets_view {
  int32_t canvas_width, canvas_height;  // the layer textures' size
  rd_texture layers[2];                 // 0 below the 3D picture, 1 above it
  rd_target offscreen;                  // {0}: the 3D picture goes to the back buffer
  int32_t internal_width, internal_height;
};
void rt_targets(rt_targets_view* out);
// The packet whose GPU frame was uploaded last (null after a rotation).
const pk_packet* rt_instance_owner();
