// The sending of a course's static scene and of texture header lists to the
// R3D board. A scene is a run of blocks {board word e, count n, n words} in
// the program image, its two header words and its data already in the
// board's byte order, ended by a header word 0xFFFFFFFF. The low pass sends
// the blocks for culling RAM hi (e up to k_scene_low_last, at e - 16), the
// high pass those for culling RAM lo (e from k_scene_high_first, at e);
// on the way the low pass keeps what the game itself reads: the viewport's
// notes, the root list as the object table and the LOD table. Extensions
// append models to the object table and bring blocks of their own. Every
// block and root list is handed to the scene model too when it takes the
// static scene.
//
// The sends, flushes and vblank waits are timing points: the end-of-field
// host work may run inside them.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// Rows by guest address. Row names are the registered names' stems; the
// extension's row runs scene_load_extension_noting.
// The passes.
constexpr uint32_t k_scene_pass_low = 0;
constexpr uint32_t k_scene_pass_high = 1;
// The header word that ends a scene, and the e of its viewport block.
constexpr uint32_t k_scene_end = ~uint32_t{0};
constexpr uint32_t k_scene_viewport_word = 16;
// The most words a block handed to the scene model may hold; an empty or
// larger block is sent but not handed over.
constexpr uint32_t k_scene_mirror_words_max = uint32_t{1} << 22;
// The words one staged send takes.
constexpr uint32_t k_send_block_chunk_words = uint32_t{1} << 16;
// An extension's roots go to the scene model in pieces of this many.
constexpr uint32_t k_scene_roots_chunk = 256;

// The texture list's modes and the words each entry is staged as.
constexpr uint32_t k_textures_full = 0;
constexpr uint32_t k_textures_base = 1;
constexpr uint32_t k_textures_mips = 2;
constexpr uint32_t k_texture_entry_words = 3;
constexpr uint32_t k_texture_list_end = ~uint32_t{0};
constexpr uint32_t k_texture_mips_step = 0x8000;  // added to w0 in the mips mode
constexpr uint32_t k_texture_mode_shift = 24;

// Sends one pass of the scene at `data`; any other pass sends nothing. A
// block whose board word is below k_scene_viewport_word (one that a
// missing or damaged image gives) ends the scene, said once in the log.
void scene_send(uint32_t data, uint32_t pass);
void scene_send_low(uint32_t data);
void scene_send_high(uint32_t data);
// count words from source to the board address through the staging buffer
// k_r3d_staging, k_send_block_chunk_words at a time; 0 sends a zero-length
// transfer. A count past the end of the destination's window or of the
// source's is cut there (said once in the log).
void r3d_send_block(uint32_t board_address, uint32_t source, uint32_t count);
// Notes the root-list and LOD words from a viewport block's data.
void scene_note_viewport(uint32_t data);
// The object table from a root list: entries 0 .. count - 1 (at most the
// table's k_object_ids, the rest dropped aloud) and the object count.
void scene_keep_root_list(uint32_t source, uint32_t count);
// The LOD table from the scene's (at most k_lod_table_words, the rest
// dropped aloud), and the scene model told that it was replaced.
void scene_keep_table(uint32_t source, uint32_t count);

// The two vblank bytes the extension's last wait compared: the one it saw
// first and the one that ended the wait.
struct scene_vblank_bytes {
  uint8_t seen;
  uint8_t now;
};
// Loads the extension at `block` with its models from object id first on:
// 1 when loaded, 0 (nothing changed, nothing sent) when its two count words
// differ. Ids past the table's room are dropped aloud.
uint32_t scene_load_extension(uint32_t block, uint32_t first);
uint32_t scene_load_extension_noting(uint32_t block, uint32_t first, scene_vblank_bytes* bytes);

// Sends each entry of a texture list staged for the mode. A list whose end
// word does not come before the end of its memory window ends there (said
// once in the log), as the end word would end it.
void texture_list_send(uint32_t list, uint32_t mode);

// Tests: forget the once-only notes.
void scene_send_reset();

// The texture list sent for the mode inside the upload window, and the
// three modes.
void textures_send(uint32_t list, uint32_t mode);
void textures_send_full(uint32_t list);
void textures_send_base(uint32_t list);
void textures_send_mips(uint32_t list);
