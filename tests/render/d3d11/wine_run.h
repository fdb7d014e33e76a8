// What every Windows test program under wine begins with: a fault ends the
// run at once with a line saying where and status 1, instead of the
// system's crash report (under wine, its debugger, which would hold the run
// until its deadline); lines end in a newline alone, as the logs they go to
// on Linux; and the hidden window the devices draw on.
#pragma once

#include <windows.h>

namespace kt_test::wine {

// The crash report and standard output set up as said above.
void run_begin();
// A window of a client area of width x height that is never shown (a popup
// has no frame, so its client area is the whole window), of a window class
// of that name registered at its first use.
HWND hidden_window(const char* class_name, int width, int height);

}  // namespace kt_test::wine
