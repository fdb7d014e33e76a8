// The CPU model decode: turns one model of the board's polygon words,
// placed by a node's model-view matrix, into clip-space vertices and batches
// of the scene work state. Models lie in polygon RAM (word addresses with
// bits 20-23 clear) or in VROM (any other, wrapping at its size, words
// big-endian). A polygon is a 7-word header and 4 words per new vertex;
// four remembered vertices carry over from polygon to polygon.
//
// Every read is bounds-checked word by word, so a model cut short by the end
// of its memory decodes what lies inside and reads zeros past it.
//
// The work state keeps what it decoded of each model with a copy of the
// model's words, and decodes a model again only when its words differ from
// the copy; the vertices and batches are those of a fresh decode.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_work.h"

// Where a model's words come from.
struct r3d_model_mem_t {
  const uint32_t* words;  // the memory's first word
  uint64_t bytes;         // the memory's size in bytes
  int32_t swap;           // 1: words are big-endian (VROM) and read byte-swapped
  uint64_t start;         // byte offset of the model's first word
};

// Board-wide values the decode depends on, read once per model by
// draw_model_impl.
struct r3d_model_opts_t {
  int step;   // the board step times ten (r3d_step)
  int merge;  // 1: a polygon extends the last batch of equal render state
};

// The memory of the model at address in view: non-zero when at least one
// 7-word header fits between the model's start and the memory's end.
int r3d_model_mem(const r3d_mem_view_t* view, uint32_t address, r3d_model_mem_t* out);
// The same over the calling thread's work state.
int mem_model_at(uint32_t address, r3d_model_mem_t* out);
// Polygon RAM word (index & 0xFFFFF) of the calling thread's work state, or
// 0 when that memory is missing or the word lies beyond it.
[[nodiscard]] uint32_t mem_poly_word(uint32_t index);

// Decodes the model at address with the node's row-major matrix and state
// into w's vertex array and the batch lists of w's current viewport, and
// counts the model and its emitted polygons. Reads only w and its memory
// view.
void r3d_model_decode(r3d_work_t* w, uint32_t address, const float matrix[16], r3d_node_state_t state,
                      const r3d_model_opts_t& opts);
// The options draw_model_impl decodes with: the board step, and merging
// unless the switch R3D_NOMERGE is set.
[[nodiscard]] r3d_model_opts_t r3d_model_options();

// ---- pieces shared with the line-of-sight pass ----
// That pass walks a model's polygons itself, to skip whole groups of them,
// and takes the polygon rules from here so both read a model alike.

// A vertex slot: what a remembered vertex carries.
struct r3d_model_slot_t {
  float pos[3];
  float normal[3];
  uint32_t uv;  // u in bits 16-31, v in 0-15
  float shade;
  int32_t words_at;  // byte offset of its vertex words from the model start
};

// The render state that decides whether two polygons share a batch: batch
// flags, texture origin and size, texel format.
struct r3d_model_state_t {
  uint32_t flags, origin, size;
  uint8_t format;
};

// Clip x = view x * sx + view z * ox, clip y likewise, from the frustum.
struct r3d_model_clip_t {
  float sx, ox, sy, oy;
};

// The four words of a vertex at word index at, read into s (position, the
// normal bytes, u/v, shade).
void r3d_model_vertex(const r3d_model_mem_t& mem, uint64_t at, bool unsigned_shade, r3d_model_slot_t& s);
// The slots of the polygon whose header h lies at word index at: reused
// vertices first, then new ones; remembered then holds the polygon's
// slots. Answers the words the polygon occupies.
uint64_t r3d_model_slots(const r3d_model_mem_t& mem, uint64_t at, const uint32_t h[7],
                         r3d_model_slot_t remembered[4], r3d_model_slot_t slots[4]);
// 3 or 4.
[[nodiscard]] uint32_t r3d_model_vertex_count(const uint32_t h[7]);
// The polygon's alpha with the node's opacity.
[[nodiscard]] float r3d_model_alpha(const uint32_t h[7], float opacity);
r3d_model_state_t r3d_model_render_state(const uint32_t h[7], float alpha, r3d_node_state_t node);
// Texels per unit of a slot's u/v.
[[nodiscard]] float r3d_model_uv_scale(const uint32_t h[7]);
r3d_model_clip_t r3d_model_clip(const r3d_lighting_t& light);
// A view-space position placed by the node's matrix, and its clip x, y, z, w.
void r3d_model_place(const float m[16], const float v[3], float out[3]);
void r3d_model_to_clip(const r3d_model_clip_t& c, const float view[3], float out[4]);
// The back-face test of one side (sign +1 or -1): true unless the polygon's
// turned normal points away from the sum of its view positions.
bool r3d_model_faces(const float m[16], const uint32_t h[7], const float view[][3], uint32_t count,
                     float sign);

// ---- kept models ----

// A check round: while one is open the memories do not change, so a kept
// model's words are compared with its memory once in the round; outside
// one, at every use. The CPU drawing of a draw list is one round.
void r3d_model_round_begin(r3d_work_t* w);
void r3d_model_round_end(r3d_work_t* w);

struct r3d_model_cache_stats_t {
  uint64_t decodes;  // models decoded from their words
  uint64_t reuses;   // uses of a kept model whose words were unchanged
  uint64_t drops;    // times every kept model was dropped
};
[[nodiscard]] r3d_model_cache_stats_t r3d_model_cache_stats(const r3d_work_t* w);
// Every kept model dropped; the next use of each decodes it afresh.
void r3d_model_cache_drop(r3d_work_t* w);
// The kept models and their arrays freed (the work state's reset).
void r3d_model_cache_free(r3d_work_t* w);

// draw_model_impl (declared with the draw list, whose model hook calls it)
// decodes into the calling thread's work state with the board's step and
// the merge switch R3D_NOMERGE.
