// The fast feed: the decoded call stream corrected with what the game
// itself recorded for the same field. Viewports come from the viewport
// shadow's records once the board is seen to hold the same words, LOD slots
// from the game's LOD table (or the static scene's master table), and node
// calls get the instance identity and fresh flag of their node record, their
// fields rebuilt from the record when the board's words disagree with it.
// Reads only the read snapshot set and writes only the stream; runs on the
// thread that builds.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_stream.h"

// ---- one build's apply -----------------------------------------------------------------

// Reads the fast-path switch (once) and takes the current LOD-table base.
void r3d_api_game_apply_begin();
// Applies the rule of the call's kind to call index of the stream's buffer
// (an index past the buffer is ignored).
void r3d_api_game_apply_one(r3d_stream_t* stream, uint32_t index);
// Keeps the LOD-table base for the next build and runs the self-checks.
void r3d_api_game_apply_end();
// Begin, every call of the stream in order, end.
void r3d_api_game_apply(r3d_stream_t* stream);

// ---- the rules by kind, for the native scene-call feed too -------------------------------

// A VIEWPORT call: its item's record from the shadow's record when the
// board holds the same words; the decode is kept for the LIGHTS call.
void game_viewport(r3d_stream_t* stream, uint32_t index);
// A LIGHTS call: its item's lighting values from that decode; the LOD-table
// base becomes current.
void game_lights(r3d_stream_t* stream, uint32_t index);
// A LOD_SET call: the slot's values from the game's table or the static
// master table; its address becomes the current LOD-table base.
void game_lod(r3d_call_t* call);
// A GROUP_BEGIN or INSTANCE call: identity and fresh flag from its node
// record, the fields rebuilt from the record when the board disagrees. The
// caller leaves LOD groups out and masks the flags afterwards.
void game_override(r3d_call_t* call);

// ---- carried state -------------------------------------------------------------------------

// The LOD-table base of the last lights call, kept from build to build and
// shared with the native scene layer.
[[nodiscard]] uint32_t r3d_feed_lod_table();
void r3d_feed_set_lod_table(uint32_t address);

// ---- the decoder's providers ---------------------------------------------------------------

// The decoder's providers with both parts filled: the static scene's reads
// (r3d_static.h) and this feed's apply rows. Installing this one record
// keeps both; r3d_feed_install does it.
[[nodiscard]] const r3d_stream_providers_t* r3d_feed_providers();
void r3d_feed_install();

// ---- counts (diagnostic) --------------------------------------------------------------------

struct r3d_feed_stats_t {
  uint64_t vp_misses;         // VIEWPORT calls with no viewport record
  uint64_t vp_foreign;        // the board held the viewport differently
  uint64_t vp_changed;        // the record's decode differed from the board's
  uint64_t lights_mismatch;   // usable projection in the record but not the call, or back
  uint64_t lights_changed;    // lighting values that differed from the board's
  uint64_t lod_changed;       // LOD values that differed from a decoded slot
  uint64_t node_misses;       // no record of this field for the node
  uint64_t node_foreign;      // the board held the node differently
  uint64_t node_fast;         // the record taken as it is
  uint64_t node_rebuilt;      // the call rebuilt from the record
  uint64_t node_rebuild_changed;  // a rebuilt call that differed from the decoded one
  uint64_t node_kind_kept;    // the record would turn a group into an instance, or back
  uint64_t unreached;         // records of the field that no call reached
  uint64_t matrix_differences;  // newest matrix writes the board's table does not hold
  uint64_t list_differences;  // list words the board does not hold
};
[[nodiscard]] r3d_feed_stats_t r3d_feed_stats();

// Tests and start-up only: the feed as at power-on, the switch forgotten.
void r3d_feed_reset();
