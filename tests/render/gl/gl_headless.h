// A GL 4.5 core context with no window and no display server: EGL on
// Mesa's surfaceless platform, made once per process and handed out as the
// window record the GL back end takes. The GL tests and the GL benchmarks
// draw through it.
#pragma once

#include <string>

#include "render/gl/gl_window.h"

namespace kt_test {

// The context's window record (current on no thread until the back end
// makes it so), or null with the reason in why.
render_native_window* gl_headless_window(std::string* why);
// The size the record reports as its drawable (800 x 600 at first).
void gl_headless_set_drawable(int width, int height);

}  // namespace kt_test
