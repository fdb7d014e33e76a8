// The tests' hold on the surfaceless GL context. See gl_test_context.h.
#include "tests/render/gl/gl_test_context.h"

#include <cstdlib>
#include <cstring>

namespace kt_test {

render_native_window* gl_test_window(std::string* why) { return gl_headless_window(why); }

void gl_test_set_drawable(int width, int height) { gl_headless_set_drawable(width, height); }

bool gl_required() {
  const char* value = std::getenv("VORN_REQUIRE_GL");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace kt_test
