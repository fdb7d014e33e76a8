// The native scene calls: a call stream of its own, filled one call at a
// time (frame begin and end, viewport, lights, LOD set, groups, LOD levels,
// instances and models) and evaluated into a draw list at the frame's end;
// and the replay of a decoded stream through the same calls. Game thread.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_stream.h"
#include "r3d/walk/r3d_work.h"

// At most this many groups and LOD levels are open at once; deeper ones are
// appended but not tracked (their ends are not set).
constexpr int k_native_open_max = 128;

struct r3d_api_vp_desc_t {
  uint32_t address;
  r3d_vp_t record;
  uint32_t not_walked;  // non-zero: the viewport's scene is not walked
  uint32_t matbase;
  float matrix[16];  // the base matrix, row-major
};

struct r3d_api_lights_desc_t {
  uint32_t usable;         // non-zero: the projection is usable
  r3d_lighting_t values;   // the LOD-table base last
};

struct r3d_api_group_desc_t {
  uint32_t address;
  uint16_t flags;  // call flags; a group keeps 0x5FF of them
  float matrix[16];
  uint32_t ctab;
  float scale;
  float radius;
  int16_t tex_x, tex_y;
  uint8_t page;
  uint8_t lod_slot;
  uint32_t child;
  uint64_t identity;
  uint8_t fresh;
};

// Empties the native stream, its viewport items and the open groups, and
// begins a frame with the colour-table base: 1, or 0 when the call array
// cannot be had.
int r3d_api_begin(uint32_t ctab);
// The native stream.
const r3d_stream_t* r3d_api_stream();
void r3d_api_viewport(const r3d_api_vp_desc_t* desc);
// The LOD-table base of the values becomes the current one.
void r3d_api_lights(const r3d_api_lights_desc_t* desc);
void r3d_api_lod_set(uint32_t slot, int valid, const float starts[4], const float scales[4]);
void r3d_api_group_begin(const r3d_api_group_desc_t* desc);
// Ends the innermost open group or LOD level at the stream's count.
void r3d_api_group_end(uint32_t address);
void r3d_api_lod_slot_begin(uint32_t address, uint32_t level, int present);
void r3d_api_lod_slot_end();
void r3d_api_instance(const r3d_api_group_desc_t* desc, const r3d_model_ref_t* model);
// A model call carrying the model address and the reference's start word.
void r3d_api_model(uint32_t model, const r3d_model_ref_t* ref);
// Closes what is still open, ends the frame and evaluates the whole stream
// into the list; answers the list's final colour-table base.
uint32_t r3d_api_end(r3d_drawlist_t* list);
// Replays a decoded stream through the native calls; the _game form first
// passes each call through the game's records (r3d_feed.h). The LOD-table
// base the lights set is the feed's, kept from frame to frame.
void r3d_api_feed_stream(const r3d_stream_t* stream);
void r3d_api_feed_stream_game(const r3d_stream_t* stream);
// Receives the carried colour table after each fused build; nothing to do.
void r3d_api_set_carried_ctab(uint32_t base);

// Appends a call to the native stream: the new count, or 0 when the array
// cannot grow (the call is lost).
uint32_t r3d_native_emit(const r3d_call_t* call);

// Tests and start-up only: the stream freed, nothing open.
void r3d_native_calls_reset();
