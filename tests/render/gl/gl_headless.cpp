// The surfaceless GL context. See gl_headless.h.
#include "tests/render/gl/gl_headless.h"

#include <epoxy/egl.h>

#include <cstdio>
#include <mutex>

namespace kt_test {
namespace {

// Builds one EGL context on first request and keeps it, with its display, any failure text and the
// reported size, in a single file-level record. The callbacks in the window record take their
// state from there and ignore their first argument. A request for the window runs the set-up, then
// judges success by the context handle alone, so a set-up step that fails must leave that handle
// at EGL_NO_CONTEXT and store its reason.
struct egl_context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  std::string failure;
  int width = 800, height = 600;
};

egl_context g_egl;
render_native_window g_window;

// EGL lets a context be current on one thread at a time, so a thread must release it with on = 0
// before another can take it.
int make_current(void*, int on) {
  EGLBoolean done = on ? eglMakeCurrent(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_egl.context)
                       : eglMakeCurrent(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return done == EGL_TRUE;
}

void drawable_size(void*, int* width, int* height) {
  *width = g_egl.width;
  *height = g_egl.height;
}

std::string egl_error(const char* what) {
  char text[96];
  // eglGetError also resets the error, so it has to be read before any other EGL call.
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what, unsigned(eglGetError()));
  return text;
}

// The display of Mesa's surfaceless platform: the plain platform call
// aborts inside the loader before any display exists, the extension's
// does not.
void make_context() {
  // Without the EGL library the loader would abort the process at the
  // first EGL call.
  if (!epoxy_has_egl()) {
    g_egl.failure = "no EGL library on this machine";
    return;
  }
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    g_egl.failure = "EGL has no surfaceless platform (Mesa's EGL is not installed)";
    return;
  }
  g_egl.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (g_egl.display == EGL_NO_DISPLAY || !eglInitialize(g_egl.display, &major, &minor)) {
    g_egl.failure = egl_error("eglInitialize");
    return;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    g_egl.failure = egl_error("eglBindAPI(OpenGL)");
    return;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       4,
                               EGL_CONTEXT_MINOR_VERSION,       5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  // No config is needed because the context is only ever bound without a surface.
  g_egl.context = eglCreateContext(g_egl.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (g_egl.context == EGL_NO_CONTEXT) {
    g_egl.failure = egl_error("eglCreateContext(4.5 core)");
    return;
  }
  g_window = render_native_window{make_current, nullptr, drawable_size, nullptr};
}

}  // namespace

render_native_window* gl_headless_window(std::string* why) {
  static std::once_flag once;
  // A failed set-up is not retried: later calls return null with the same stored reason.
  std::call_once(once, make_context);
  if (g_egl.context == EGL_NO_CONTEXT) {
    if (why) *why = g_egl.failure;
    return nullptr;
  }
  return &g_window;
}

// Only the reported numbers change, seen at the next drawable_size call; no lock guards them.
void gl_headless_set_drawable(int width, int height) {
  g_egl.width = width;
  g_egl.height = height;
}

}  // namespace kt_test
