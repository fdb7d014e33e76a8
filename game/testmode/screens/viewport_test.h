// The viewport test: twelve values (the window rectangle, four frustum
// angles, three render-state flags and a model's depth) listed on screen,
// one selected by a cursor and moved by the gear lever, and three viewports
// drawn each frame, the first with the edited window, frustum and depth.
// The viewport range screen's entry page stands here too.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// How an item's value is edited.
constexpr uint32_t k_vt_float = 0;     // a float between two limits, by a step
constexpr uint32_t k_vt_halfword = 1;  // a signed halfword, by 16, saturating
constexpr uint32_t k_vt_masked = 2;    // a byte, by 1, within a mask

// An item of the value table: its kind, the value's guest address, the
// guest addresses of a float's minimum, maximum and step, a byte's mask,
// and whether the item always takes the switch edges.
struct vt_item {
  uint32_t kind;
  uint32_t address;
  uint32_t least;
  uint32_t most;
  uint32_t step;
  uint32_t mask;
  uint32_t edges_only;
};
static_assert(sizeof(vt_item) == 28);

constexpr uint32_t k_vt_items = 12;
extern const vt_item vt_items[k_vt_items];

// One value changed by the control word: the lever's gear 2 or 4 raises,
// else gear 1 or 3 lowers.
void vptest_modify(const vt_item& item, uint32_t control);
// The cursor moved by VIEW 2 and VIEW 1 edges, then the item under it
// changed by the edges or, unless it takes edges only, by second.
void vptest_edit(uint32_t edges, uint32_t second);
// The lights with the direction of three floats at a guest address.
void vptest_lights(uint32_t direction);
// One model node at the depth, turned by the angle (the matrix kept).
void vptest_draw_model(uint32_t object, uint32_t angle, float depth);

void vptest_enter();
void vptest_defaults();
void vptest_print();
// The three viewports.
void vptest_draw();
// A frame: input, edit, readout, viewports, frame end (charged or not),
// leave check.
void vptest_frame_run(bool charged);
void vptest_step();

void vprange_enter();
