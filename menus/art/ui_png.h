// PNG pictures of the UI folder, read whole and decoded into 0xAARRGGBB.
#pragma once
#include "menus/art/ui_pixels.h"

// The longest path a picture is read from, the folder, a slash and the
// name together.
constexpr int k_ui_path_max = 1023;

// The PNG file name in folder as newly allocated 0xAARRGGBB pixels, its
// size through width and height; empty, with "[ui] cannot load <path>" and
// the reason on the log, when it is missing, is no PNG, does not decode or
// does not fit in memory.
ui_pixels load_png(const char* folder, const char* name, int* width, int* height);

// folder, a slash and name into *path; false when that is longer than
// k_ui_path_max.
bool ui_join_path(const char* folder, const char* name, char (*path)[k_ui_path_max + 1]);
