// The presenter record: the calls the platform makes of a GPU presenter,
// which shows each field's canvas, 3D build and overlay in the window. A
// presenter fills one record of function pointers; the platform chooses one
// at start-up, holds it for the run, and presents through its own renderer
// (with the software rasterizer drawing the 3D picture) when none starts.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// The window a presenter draws into, as the platform has it; only a
// presenter written for that platform looks inside.
struct render_native_window;

struct render_presenter_ops {
  // Makes the device and its targets for the window and a canvas of
  // canvas_width x canvas_height: 1 when ready, 0 when it cannot (the
  // platform then presents without it).
  int (*start)(render_native_window* window, int canvas_width, int canvas_height);
  // Draws one field and presents it: the canvas, the build's 3D scene (none
  // when null) and the overlay into the rectangle x, y, width x height of
  // the window, then the menus' layer. smoothing is the `smooth` setting (0
  // or 1), or 2 for the front end's picture over the whole window.
  void (*frame)(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int x,
                int y, int width, int height, int smoothing);
  // The window's size for the back buffers; ignored unless positive and
  // changed.
  void (*resize)(int width, int height);
  // The size of the canvas and the overlay that later frames hand over.
  void (*set_canvas)(int width, int height);
  // The size the 3D picture is drawn at; 0 x 0 leaves it to the presenter.
  void (*set_internal)(int width, int height);
  // The menus' layer over the picture, copied when the generation or the
  // size changed since the last copy (the caller's pixels are not kept);
  // null pixels or a non-positive size remove it.
  void (*set_ui_layer)(const uint32_t* pixels, int width, int height, uint32_t generation);
  // The picture settings of later frames, each clamped again: filter2d 0 to
  // 3, crt 0 to 2, brightness_milli 500 to 2,000, the others 0 or 1.
  void (*set_filters)(int filter2d, int filter3d, int textures, int crt, int curve,
                      int brightness_milli);
  // Stops the presenter's thread and releases its device and buffers.
  void (*shutdown)();
};

// The platform tells the picture output its display's refresh rate (0 when
// it does not know it) before it starts a presenter; the render thread
// paces itself to it.
void render_set_display_hz(int hz);

// The row of no presenter: it never starts, and its other calls do
// nothing, so a caller may hold it where it holds no GPU presenter.
const render_presenter_ops* render_presenter_null();
