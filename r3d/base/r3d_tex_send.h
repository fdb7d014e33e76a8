// The game's texture upload, which the board's texture port hands over
// again for the texels it copies: defined with the game's calls
// (r3d_game.cpp), where a test's recorder may see it in the scene model's
// place, and called from the texture sheet below them.
#pragma once
#include <cstdint>

// One texture upload: the header word, the texel bytes as the guest holds
// them, their count, and whether they come from ROM. With from_rom 0 the
// bytes are copied, so the caller may reuse its buffer at once.
void r3d_api_tex_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom);
