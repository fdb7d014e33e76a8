// The texture browser, the overlay's page 0: a cursor over the player car's
// eight texture variants, and the chosen variant's set queued for upload.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

constexpr uint32_t k_texedit_last = 7;

// What the page did this frame.
enum texedit_outcome : uint32_t {
  k_texedit_other_page = 0,
  k_texedit_idle = 1,
  k_texedit_moved = 2,
  k_texedit_queued = 3,
};

// ---- routines (rows TESTMODE_TEXTURE_ROUTINES) ------------------------------------------------

uint32_t texedit_page();
