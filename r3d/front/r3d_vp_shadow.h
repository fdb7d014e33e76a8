// The viewport shadow: a native image of the viewport node the game is about
// to emit, updated part by part from the values the game computed, checked
// against the game's finished image and committed as the field's viewport and
// root records. The game's calls are in r3d_game.h.
#pragma once

// After a state load: the shadow waits for the game's next seed.
void r3d_vp_shadow_unseed();

// Tests and start-up only: the shadow as at power-on.
void r3d_vp_shadow_reset();
