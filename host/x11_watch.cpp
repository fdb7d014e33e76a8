// The X display's failures as the program meets them: a server that went
// away and a window destroyed from outside. Xlib's own answer to both is
// exit(1) from whichever thread made the call, the render thread's as often
// as the main thread's, while every other thread still runs. Here the loss
// is marked, and the program ends through its one shut-down, which saves
// the nv file: at once when the main thread met it, else at the event
// pump's next look at the mark.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "host/platform_internal.h"
#include "runtime/core/log.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"

// Xlib's own header, for the display's lock: last, since it defines min and
// max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

std::atomic<int> g_lost{k_display_kept};
// The window's X id: errors about it mean that it is gone.
std::atomic<unsigned long> g_window_id{0};
// The thread that runs SDL and the program's shut-down.
std::thread::id g_main_thread;
kt_log_repeat g_other_errors;
// Whether the loss was told on the console.
std::atomic<bool> g_told{false};

// The exit handler is libX11's since 1.7; an older library has none, and
// its I/O error handler must then not return.
using exit_handler_fn = void (*)(Display*, void*);
using set_exit_handler_fn = void (*)(Display*, exit_handler_fn, void*);
bool g_exit_handler_set;

void mark_lost(int how) {
  int kept = k_display_kept;
  g_lost.compare_exchange_strong(kept, how);
}

// A protocol error: one about the window says it was destroyed; the others
// are logged and passed over rather than ending the program.
int on_error(Display* display, XErrorEvent* error) {
  const bool ours = error->resourceid != 0 && error->resourceid == g_window_id.load();
  if (ours && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    mark_lost(k_display_window_gone);
    return 0;
  }
  if (kt_log_repeat_take(&g_other_errors, "[x11] X error")) {
    char text[128] = "";
    XGetErrorText(display, error->error_code, text, int(sizeof text));
    kt_log_write("[x11] X error %u (%s), request %u.%u, resource 0x%lx: passed over\n",
                 unsigned(error->error_code), text, unsigned(error->request_code),
                 unsigned(error->minor_code), error->resourceid);
  }
  return 0;
}

// Inside XIfEvent and its kin (SDL's event pump) the display's lock is the
// waiting thread's for the whole call, and unlocking it only counts down:
// Xlib's unlock before this handler left it held. A main thread that ends
// the program from here must let it go, or the render thread's next call
// would wait for it for ever and the shut-down with it.
void release_display_lock(Display* display) {
  if (!display->in_ifevent || !pthread_equal(display->ifevent_thread, pthread_self())) return;
  display->in_ifevent = 0;
  UnlockDisplay(display);
}

// Xlib runs this handler with the display unlocked (but inside XIfEvent)
// and its user lock held, which every other thread's next call would wait
// for for ever: it is given back at once, since the calls on the dead
// connection only return from now on. On the main thread, which runs SDL, the program ends here through its
// shut-down: SDL's X11 code, given back control, goes on with answers it
// does not expect and can crash. On another thread (the render thread's
// swap) the handler returns through the exit handler, and the event pump
// ends the program; without an exit handler Xlib would exit as the handler
// returns, so the program ends here, saving what it can.
int on_io_error(Display* display) {
  XUnlockDisplay(display);
  mark_lost(k_display_server_gone);
  if (std::this_thread::get_id() == g_main_thread) {
    release_display_lock(display);
    platform_tell_display_lost();
    kaltorrecomp_quit(1);
  }
  if (g_exit_handler_set) return 0;
  platform_tell_display_lost();
  kaltorrecomp_save_nvram();
  _exit(1);
}

// The call that met the error unlocks the display as it returns, as it
// would after any answer: it gets back the lock it held before the error.
void on_io_exit(Display* display, void*) { LockDisplay(display); }

}  // namespace

void platform_x11_watch_begin() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  g_main_thread = std::this_thread::get_id();
  XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
}

void platform_x11_watch(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_window_id.store(info.info.x11.window);
  if (!g_exit_handler_set) {
    auto set_exit = reinterpret_cast<set_exit_handler_fn>(dlsym(RTLD_DEFAULT, "XSetIOErrorExitHandler"));
    if (set_exit) {
      set_exit(info.info.x11.display, on_io_exit, nullptr);
      g_exit_handler_set = true;
    }
  }
}

int platform_display_lost() { return g_lost.load(); }

void platform_tell_display_lost() {
  if (g_told.exchange(true)) return;
  kt_console_write(g_lost.load() == k_display_window_gone
                       ? "[sdl] the window was destroyed from outside: the program ends (status 1)\n"
                       : "[sdl] the X display's connection was lost: the program ends (status 1)\n");
}

void platform_x11_watch_reset() {
  g_lost.store(k_display_kept);
  g_window_id.store(0);
  g_told.store(false);
  g_exit_handler_set = false;  // the exit handler is the display's, and a new start opens another
}
