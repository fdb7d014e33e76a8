// The camera-view editor and the debug camera, a page of the developer
// overlay each: the view editor steps a cursor over the current view's
// position, four angles and two frustum shifts and changes the one under
// it with the steering; the debug camera moves the current view with the
// pedals and the steering and shows where the camera stands.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The view editor's items: the position (0-2), the four angles (3-6) and
// the two shifts (7-8).
constexpr uint32_t k_view_items_last = 8;

// An angle's step for a steering word: the word itself beyond 79, a 32nd of
// it from 40 to 79, a 64th below 40 (arithmetic shifts).
int32_t view_angle_step(int32_t steering);

// ---- routines (rows TESTMODE_VIEW_EDITOR_ROUTINES) --------------------------------------------

void view_edit_page();
// flags: bit 0x800 moves the view up and down and turns it about x instead
// of driving it along its heading.
void debugcam_page(uint32_t flags);
