// The menus' input services: the menu button word, typed text, the mouse,
// the raw controls, the input settings, the pad and keyboard maps, and the
// captures that learn which key, pad button or wheel control comes next.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 while the menus' pad capture runs: the sampling then takes no shift,
// view or gear action from the pad map.
int platform_ui_padcap_on();
