// The scene recorder inside the scene model: the native copies of culling
// RAM hi, the records of the field the game is building, the snapshot sets
// the builds read, and the run-to-run call hash. The game's own calls are in
// r3d_game.h; these are the recorder's services to the board glue, the
// viewport shadow, identities and the builds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/r3d_records.h"
#include "runtime/core/stage.h"

// ---- the call hash ----------------------------------------------------------------------

// Call tags, one per kind of recorded call.
enum r3d_call_tag : uint32_t {
  k_tag_frame_begin = 0x1,
  k_tag_frame_end = 0x2,
  k_tag_node = 0x3,
  k_tag_group_end = 0x4,
  k_tag_matrix_slot = 0x5,
  k_tag_vp_seed = 0x6,
  k_tag_vp_flags = 0x7,
  k_tag_vp_rect = 0x8,
  k_tag_vp_projection = 0x9,
  k_tag_vp_sun_level = 0xA,
  k_tag_vp_sun_dir = 0xB,
  k_tag_vp_fog_spot = 0xC,
  k_tag_viewport_commit = 0xD,
  k_tag_viewport_words = 0xE,
  k_tag_lod_set = 0xF,
  k_tag_lod_reset = 0x10,
  k_tag_lod_dma = 0x11,
  k_tag_list_word = 0x12,
  k_tag_static_ref = 0x13,
  k_tag_pool_init = 0x14,
  k_tag_chain_end = 0x15,
  // The texture path's and the polygon mirror's.
  k_tag_tex_send = 0x18,
  k_tag_tex_gamma = 0x19,
  k_tag_tex_reset = 0x1A,
  k_tag_model_write = 0x1B,
};

// The multiplier that folds a tag into the hash before its arguments.
constexpr uint64_t k_call_hash_tag_mix = 0x9FFAAC085635BC91ull;

// One call: the count moves on, the tag is mixed in and the words follow,
// each low byte first.
void r3d_hash_call(uint32_t tag, const uint32_t* words, size_t count);
// The tag step alone (without counting a call), and words alone, for calls
// that hash more than one run of words.
void r3d_hash_mix(uint64_t value);
void r3d_hash_words(const uint32_t* words, size_t count);
// Bytes alone, in order, for calls that hand over data.
void r3d_hash_bytes(const void* bytes, size_t count);

// The hash and the number of calls it covers, for run-to-run comparison.
[[nodiscard]] uint64_t r3d_api_hash();
[[nodiscard]] uint64_t r3d_api_hash_calls();

// While the fine profiler runs, the calls it brackets charge their time to
// the scene model.
struct r3d_fine_bracket {
  bool on = kt_fine_on() != 0;
  r3d_fine_bracket() {
    if (on) kt_gsub_push(k_fine_r3d);
  }
  ~r3d_fine_bracket() {
    if (on) kt_gsub_pop();
  }
  r3d_fine_bracket(const r3d_fine_bracket&) = delete;
  r3d_fine_bracket& operator=(const r3d_fine_bracket&) = delete;
};

// ---- recording ------------------------------------------------------------------------

// Whether the recording calls take effect: decided at the first ask and kept.
[[nodiscard]] bool r3d_rec_on();
// Whether nodes get identities: recording on, or the identity check's switch.
[[nodiscard]] bool r3d_ids_on();
// A culling word into the game's copy; addresses outside culling RAM hi are
// dropped.
void r3d_rec_put(uint32_t address, uint32_t word);

// The field generation: +1 at each frame begin.
[[nodiscard]] uint32_t r3d_rec_field_generation();
// Appends a viewport record; false when the field has 64 already.
bool r3d_rec_viewport_add(const r3d_vp_rec_t* record);
// The next root record, cleared, or null when the field has 64 already.
r3d_node_rec_t* r3d_rec_root_take();
// The words last written to a matrix slot, or null for a slot of 4096 up.
[[nodiscard]] const r3d_mtx_latest_t* r3d_rec_latest(uint32_t slot);

// ---- the native copies ----------------------------------------------------------------

// Culling RAM hi as the build reads it (the read set's copy), or null while
// the native copy is off; *size gets 0x100000.
const uint32_t* r3d_api_native_hi(size_t* size);
// The static culling RAM lo image, allocated on first use; *size 0x400000.
uint8_t* r3d_api_native_lo(size_t* size);
// The static culling RAM hi image, allocated on first use; *size 0x100000.
// A native copy takes it as its first content.
uint32_t* r3d_api_native_hi_image(size_t* size);
// A DMA into culling RAM hi at a byte offset: the board's copy takes the
// game's recorded bytes over the range.
void r3d_api_board_dma_hi(uint32_t offset, uint32_t count);
// The first step of every flush: the static scene, then the recorded field
// into the write set.
void r3d_api_native_flush();
// Takes a snapshot into the write set now (recording on).
int r3d_api_game_snapshot();

// ---- snapshot sets ------------------------------------------------------------------------

// Creates sets 1-3 for a build worker: 0, or -1 when the native copy is off
// or an allocation failed.
int r3d_api_snap_threaded();
// Selects the set the next flush fills and the set builds read; an index
// above 3 or of a set that does not exist is ignored.
void r3d_api_snap_write_set(uint32_t index);
void r3d_api_snap_read_set(uint32_t index);
// The set builds read.
[[nodiscard]] const r3d_snap_set_t* r3d_snap_read();

// Tests and start-up only: the recorder as at power-on, its copies freed and
// its decisions forgotten.
void r3d_recorder_reset();
