// The static scene: the course's scene blocks that the game loads once into
// culling RAM lo and hi, kept as images from which the call-stream decoder
// reads static nodes, with the scene's root table and master LOD table.
// Blocks wait in a pending list until the native flush commits them; while
// a build worker holds the resource lock, a commit goes through the
// resource journal instead (r3d_poly.h). Game thread, except that a build
// worker may read the images and the LOD table while it builds.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- sizes ---------------------------------------------------------------------------------

constexpr uint32_t k_static_roots = 8192;
constexpr uint32_t k_static_lod_words = 1024;  // 128 slots of 8 words

// Where the game keeps its own root table and master LOD count in guest RAM.
constexpr uint32_t k_guest_static_root_count = 0x1E0480;
constexpr uint32_t k_guest_static_roots = 0x1E0488;
constexpr uint32_t k_guest_static_lod_count = 0x1EA0CC;

// A saved block list ends at an entry with this position.
constexpr uint32_t k_scene_load_end = 0xFFFFFFFFu;

// ---- the mode -------------------------------------------------------------------------------

// 1 when the game should hand over its static blocks: the static scene is
// on. The first call (or r3d_api_scene_invalidate's) decides the mode for
// the run: KT_R3D_STATIC when set (0 off, 1 on, above 1 on with every
// static read compared with culling RAM); otherwise on exactly when the
// native scene is recorded.
[[nodiscard]] int r3d_api_scene_wanted();

// ---- blocks ---------------------------------------------------------------------------------

// Block kinds: culling RAM lo and culling RAM hi.
constexpr uint32_t k_static_lo = 0;
constexpr uint32_t k_static_hi = 1;

// One pending block, or one chunk of a journaled commit: its bytes follow
// the record.
struct r3d_scene_chunk_t {
  r3d_scene_chunk_t* next;
  uint32_t hi;        // 1: culling RAM hi, else culling RAM lo
  uint32_t position;  // byte offset in that memory
  uint64_t length;    // bytes that follow
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(r3d_scene_chunk_t) % alignof(uint32_t) == 0);

// Records count words as a block of the kind at a byte offset (nothing for
// null words or count 0). Hi blocks reach the native copies of culling RAM
// hi at once; the scene header (hi, offset 0) gives the offsets of the root
// and LOD tables, and the blocks at those offsets fill them. A block that
// cannot be stored makes the images invalid. The game's
// r3d_api_scene_block (r3d_game.h) hands its blocks here.
void r3d_static_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count);
// Stores root words from table index on; answers the root count (at most
// 8192).
uint32_t r3d_api_scene_roots(uint32_t index, const uint32_t* words, uint32_t count);
// Applies the pending blocks to the images (the native flush, and the load
// below).
void r3d_api_scene_commit();
// Loads a saved block list of length bytes (entries of position, word count
// and the words, in host order) and commits it; answers the scene version.
// Positions 16 to 0x5FFFF are hi blocks at position - 16, 0xC0000 and above
// lo blocks at the position; others are skipped.
uint32_t r3d_api_scene_load(const uint32_t* data, uint64_t length);
// +1 for every block and every roots call.
[[nodiscard]] uint32_t r3d_api_scene_version();
// The images are invalid until the state-loaded step rebuilds them (a save
// state is being loaded); answers the static mode.
int r3d_api_scene_invalidate();
// The state-loaded step has rebuilt the lo image: loaded and valid again.
void r3d_static_state_loaded();

// ---- reads ----------------------------------------------------------------------------------

// 1 when static reads are served from the lo image: the static scene on,
// the lo image present and loaded, not invalid, not overridden.
[[nodiscard]] int r3d_api_static_active();
// count words of the lo image at a word address, or null for an address
// with any of bits 20-23 set or a range past the image.
const uint32_t* r3d_api_static_cull(uint32_t address, uint32_t count);
// The LOD values of a slot of the LOD table at address from the master LOD
// table: 1 when served, 0 while static reads are not active, without a
// master table, or for an entry outside culling RAM hi's LOD table.
int r3d_api_static_lod(uint32_t address, uint32_t slot, float starts[4], float scales[4]);
// Forces static reads off (on not 0) or lets them be.
void r3d_api_static_override(int on);

// ---- the consistency check ------------------------------------------------------------------

// Hashes the static tree twice, from the captured roots over the lo image
// and from the game's root table over the board's culling RAM lo: 1 when
// hashes and node counts agree, 0 when not, -1 when the image, guest RAM
// or culling RAM lo is missing. Any out pointer may be null.
int r3d_api_static_hash(uint64_t* native_hash, uint64_t* memory_hash, uint32_t* nodes);
// What r3d_api_static_check answers when no check was due.
constexpr int k_static_check_not_due = 2;
// The hash check when the image version changed since the last one, or
// every 256th call: its answer, or k_static_check_not_due.
int r3d_api_static_check();

// ---- the journal's side -----------------------------------------------------------------------

// Applies a commit's chunks in order to their images, clipped at each
// image's end, frees them and makes the image version the given one. The
// caller holds the resource lock when a build worker runs.
void r3d_static_commit_apply(r3d_scene_chunk_t* chunks, uint32_t version);
void r3d_static_chunks_free(r3d_scene_chunk_t* chunks);

// ---- counts -----------------------------------------------------------------------------------

struct r3d_static_stats_t {
  uint32_t blocks;
  uint32_t image_version;  // the scene version at the last commit
  uint32_t root_count;
  uint32_t lod_count;
  int64_t root_offset;  // byte offsets in culling RAM hi, -1 until the header
  int64_t lod_offset;
  uint32_t commits;          // commits that applied blocks
  uint32_t read_differences;  // static reads that differed from culling RAM
  uint32_t checks;
  uint32_t check_differences;  // reported after 600 differing checks in a row
  int loaded;
  int invalid;
};
[[nodiscard]] r3d_static_stats_t r3d_static_stats();
// The captured root words (r3d_static_stats().root_count of them).
[[nodiscard]] const uint32_t* r3d_static_roots();

// Tests and start-up only: no pending blocks, the hi image freed, the mode
// undecided and every table and flag as at power-on; r3d_recorder_reset
// calls it with the recorder's own reset, which frees the lo image.
void r3d_static_reset();
// Tests only: the allocations of blocks and chunks fail while set.
void r3d_static_fail_allocs(int on);
