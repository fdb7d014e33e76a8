// The GL presenter's side of the window: a GL 4.5 core context made on the
// SDL window by the main thread, and the window record through which the
// GL back end moves it to its render thread, presents and reads the
// drawable's size. The back end never sees SDL.
#include <SDL.h>

#include <cstdio>

#include "host/platform_internal.h"
#include "render/gl/gl_window.h"

namespace {

SDL_Window* g_window;
SDL_GLContext g_context;
// The swap interval the render thread set last (-1: none yet); only the
// thread that holds the context reads and writes it.
int g_interval = -1;

int make_current(void*, int on) {
  return SDL_GL_MakeCurrent(g_window, on ? g_context : nullptr) == 0;
}

void swap(void*, int interval) {
  if (interval != g_interval) {
    SDL_GL_SetSwapInterval(interval);
    g_interval = interval;
  }
  SDL_GL_SwapWindow(g_window);
}

void drawable_size(void*, int* width, int* height) { SDL_GL_GetDrawableSize(g_window, width, height); }

render_native_window g_record{make_current, swap, drawable_size, nullptr};

}  // namespace

void gl_surface_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The back end draws into a framebuffer of its own with its own depth;
  // the window only receives the finished picture.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

render_native_window* gl_surface_open(SDL_Window* window, char* why, int why_size) {
  gl_surface_close();
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
    std::snprintf(why, size_t(why_size), "the window cannot take OpenGL on the %s video driver",
                  SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "current");
    return nullptr;
  }
  g_context = SDL_GL_CreateContext(window);
  if (!g_context) {
    std::snprintf(why, size_t(why_size), "no OpenGL 4.5 core context: %s", SDL_GetError());
    return nullptr;
  }
  g_window = window;
  g_interval = -1;
  return &g_record;
}

void gl_surface_close() {
  if (!g_context) return;
  SDL_GL_MakeCurrent(g_window, nullptr);
  SDL_GL_DeleteContext(g_context);
  g_context = nullptr;
  g_window = nullptr;
}
