// The rival car pass, the last step of the car draw task: the rivals in
// draw order, each given the highest detail level the fitted counts still
// allow, as a shadow node and a group (body, lamps, the spinner, wheels),
// in linked play with the unit's colour and a marker; every car not drawn
// loses its trail.
#pragma once
#include <cstdint>

#include "game/course/cardraw_map.h"
#include "game/course/course_routines.h"

// ---- the pass's rules ----------------------------------------------------------------------

// The model with the spinner, its object and its turn a field.
constexpr uint32_t k_spinner_model = 15;
constexpr uint32_t k_spinner_object = 0x733;
constexpr uint32_t k_spinner_turn = 512;
// The model whose wheels are drawn at every level (at detail 0); the
// models from this on have wheels from level 3 outside linked play too.
constexpr uint32_t k_wheels_always_model = 17;
constexpr uint32_t k_wheeled_model_least = 12;
// Linked play: the models below k_wheeled_model_least take the unit's
// colour, by model with fewer than two units; the damage bits that keep
// the selector clear.
constexpr uint32_t k_link_colour_models = 7;
constexpr uint32_t k_selector_clear_bits = 0x1E0;
// The word the link colour returns to after each entry.
constexpr uint32_t k_rival_colour_rest = 0x20000000;
// The selector outside linked play: the view editor's flag as the player
// car's drawing reads it.
constexpr uint32_t k_editor_lamp_selector = 1u << 21;
// The most entries of the order list the pass reads: what its count byte
// can hold.
constexpr uint32_t k_rival_pass_most = 255;

// ---- routines ------------------------------------------------------------------------------

// The pass: selector is the lamp tables' selector as the pass starts.
void cars_draw_rivals(bool selector);
// Four wheels inside a rival's group: for each wheel row the current
// matrix becomes the row's place (identity rotation), then wheel_draw. The
// current matrix is left at the last wheel's.
void car_draw_wheels_in_group(uint32_t row, uint32_t car, uint32_t detail);
