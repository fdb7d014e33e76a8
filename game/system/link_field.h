// The link's per-field exchange: every linked unit sends its unit record
// and its player car through the comm board's shared memory once a field,
// takes the others' back, and drives the other players' cars in its own
// race from what they sent.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The per-field step with its frame: result 1 when the program is to
// restart (the caller's adapter continues at game_restart through
// link_step_restart), else 0; *replaced is the count of re-placed cars.
uint32_t link_field_in_frame(uint32_t a, uint32_t task, uint32_t* replaced);
// The adapters' ending for a step result of 1: the registers game_restart
// expects, and the guest goes on there.
void link_step_restart();
// The car probe the link layer's dead reckoning reads: unit 1 to 8, six
// values (position x, y, z, the floats +0x74 and +0x90, the flags word);
// 1 found, 0 not.
int port_link_car_pos(int unit, double pose[6]);
