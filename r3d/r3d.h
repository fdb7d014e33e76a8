// R3D scene model: what the device map and the runtime ask of it.
#pragma once
#include <cstddef>
#include <cstdint>

// R3D memory mode: 0 the native scene model (normal play), 1 emulated
// board memories, 2 both and compare.
int r3d_emu_mem();

// A read of the status window at offset (within 0x84000000-0x84FFFFFF).
uint32_t r3d_board_status_read(uint32_t offset, int ping);
void r3d_board_trigger();
// Offered every DMA copy first; nonzero when the model took it.
int r3d_board_dma(uint32_t dst, uint32_t src, uint32_t len);
void r3d_flush();
void r3d_vrom_port_write(uint32_t reg, uint32_t value);

// The model's live copies of the culling and polygon memories, or null.
uint8_t* r3d_api_native_lo_live(size_t* size);
uint8_t* r3d_api_native_hi_live(size_t* size);
uint8_t* r3d_api_model_poly_live(size_t* size);

struct kt_state_stream;
struct r3d_frame_t;

void r3d_init(int board_step);
// Records which game routine builds scene content (owner 0: none).
void r3d_api_game_owner(uint32_t owner, uint32_t routine);
// Mirrors one word appended to the current display list.
void r3d_api_game_list_word(uint32_t position, uint32_t word);
// The current field's build, or null.
r3d_frame_t* r3d_build();
// The canvas width a build needs (at least 496, at most 2,048).
int r3d_canvas_width(const r3d_frame_t* build);
void r3d_board_report();
// Returns when the build worker is idle.
void r3d_bt_quiesce();
// Told after a successful state load: re-read what is mirrored from guest
// memory.
void r3d_api_native_state_loaded();
// Drop the cached models and scene (before a load in emulated-memory mode).
void r3d_api_model_invalidate();
void r3d_api_scene_invalidate();
// The scene model's save-state blocks.
void r3d_scene_state(kt_state_stream* s);
// Tests and start-up only: the saved scene state as at power-on.
void r3d_scene_reset();
uint16_t* r3d_api_tex_sheet();

// ---- hand-overs from the game to the native renderer ----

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

// Tests only: calls that see each hand-over in the scene model's place;
// null (or a null entry) leaves the model's own.
struct r3d_api_recorder {
  void (*tex_gamma)(uint32_t table, const uint32_t* words, uint32_t count);
  void (*tex_send)(uint32_t header, const uint8_t* data, uint32_t bytes, int from_rom);
  void (*scene_block)(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count);
  // Whether textures go to the native sheet (null: they do).
  int (*tex_active)();
};
void r3d_api_set_recorder(const r3d_api_recorder* recorder);

// The imported car's pack, built from the sibling archive.
struct romset_zip_ops;
void kaltorrecomp_halvex_set_romzip(const romset_zip_ops* zip, const char* sibling_path);
void kaltorrecomp_halvex_preload();
int kaltorrecomp_halvex_dump(const char* path);
