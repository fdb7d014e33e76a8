// Error message boxes through SDL; without a display SDL refuses and the
// caller falls back to the console.
#include "os/os_msgbox.h"

#include <SDL.h>

int os_message_box(const char* title, const char* text) {
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}
