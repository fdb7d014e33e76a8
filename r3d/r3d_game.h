// What the game program hands the R3D scene model while it builds its
// scene: who is building, the display-list words, the gamma tables, the
// texture uploads and the static scene blocks.
#pragma once
#include <cstdint>

// Records which game routine builds scene content (owner 0: none).
void r3d_api_game_owner(uint32_t owner, uint32_t routine);
// Mirrors one word appended to the current display list.
void r3d_api_game_list_word(uint32_t position, uint32_t word);

// Non-zero when textures go to the native texture sheet.
int r3d_api_tex_active();
// A gamma table of the game: count words in host byte order (at most 256
// are used; the low byte of each is the value).
void r3d_api_tex_gamma(uint32_t table, const uint32_t* words, uint32_t count);
// One texture upload: the header word, the texel bytes as the guest holds
// them, their count, and whether they come from ROM. With from_rom 0 the
// bytes are copied, so the caller may reuse its buffer at once.
void r3d_api_tex_send(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom);
// A static scene block (kind 0 or 1) at a position, in host byte order;
// the callee copies what it keeps.
void r3d_api_scene_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count);
