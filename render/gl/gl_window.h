// The window as the GL back end receives it from the platform: a GL 4.5
// core context on the window, made by the platform and moved between
// threads through these calls, and the window's drawable for the present.
// The back end never sees the platform's own window or library; a test
// fills the record for a context with no window at all.
#pragma once

struct render_native_window {
  // Makes the context current on the calling thread (on = 1) or releases
  // it there (on = 0): 1 when done.
  int (*make_current)(void* user, int on);
  // Shows the window's back buffer, waiting for the vertical blank when
  // interval is 1; null when there is no window (the picture stays in the
  // back end's own framebuffer, where read-backs find it).
  void (*swap)(void* user, int interval);
  // The window's drawable size in pixels.
  void (*drawable_size)(void* user, int* width, int* height);
  void* user;
};
