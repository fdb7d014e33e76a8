// The window as the Direct3D 11 back end receives it from the platform: the
// handle of the window whose client area the swap chain presents to (a
// test's may be hidden). The back end never sees the platform's own window
// or library. A record with no window gives a device whose back buffer is a
// texture of its own, which only read-backs see.
#pragma once

#include <windows.h>

struct render_native_window {
  HWND hwnd;  // null for none
  // With no window, the back buffer's size (the canvas size where it is not
  // positive); with a window its client area decides.
  int width, height;
};
