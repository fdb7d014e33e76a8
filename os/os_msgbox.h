// An error message box for start-up failures the user must see.
#pragma once

// 1 when the box was shown, 0 when no display could show it. Without a
// configured display it answers 0 at once and never reaches SDL, whose box
// forks a child (unsafe in a process that already runs threads); the
// caller has written the text to the console first.
[[nodiscard]] int os_message_box(const char* title, const char* text);

// 1 when the environment names a display a box could open on: SDL's video
// driver (the SDL_VIDEODRIVER variable or SDL's hint) is not only "dummy"
// or "offscreen", and DISPLAY or WAYLAND_DISPLAY is set and not empty.
int os_msgbox_display_configured();
