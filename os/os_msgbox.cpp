// Error message boxes through SDL, only when a display is configured; the
// caller has the console for the rest.
#include "os/os_msgbox.h"

#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool set_and_not_empty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// SDL's driver names that open no display. SDL takes a comma-separated
// list, tried in order and compared without regard to case.
bool headless_driver(const char* name, size_t length) {
  for (const char* headless : {"dummy", "offscreen"}) {
    if (length == std::strlen(headless) && strncasecmp(name, headless, length) == 0) return true;
  }
  return false;
}

bool only_headless_drivers(const char* list) {
  bool any = false;
  for (const char* p = list; *p;) {
    size_t length = std::strcspn(p, ",");
    if (length > 0) {
      if (!headless_driver(p, length)) return false;
      any = true;
    }
    p += length;
    if (*p == ',') p++;
  }
  return any;
}

}  // namespace

int os_msgbox_display_configured() {
  // SDL's own reading: the environment variable, else the hint.
  const char* driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (driver && only_headless_drivers(driver)) return 0;
  return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY");
}

int os_message_box(const char* title, const char* text) {
  if (!os_msgbox_display_configured()) return 0;
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}
