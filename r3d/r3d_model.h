// The CPU model decode: turns one model of the board's polygon words,
// placed by a node's model-view matrix, into clip-space vertices and batches
// of the scene work state. Models lie in polygon RAM (word addresses with
// bits 20-23 clear) or in VROM (any other, wrapping at its size, words
// big-endian). A polygon is a 7-word header and 4 words per new vertex;
// four remembered vertices carry over from polygon to polygon.
//
// Every read is bounds-checked word by word, so a model cut short by the end
// of its memory decodes what lies inside and reads zeros past it.
#pragma once
#include <cstdint>

#include "r3d/r3d_work.h"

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

// draw_model_impl (declared with the draw list, whose model hook calls it)
// decodes into the calling thread's work state with the board's step and
// the merge switch R3D_NOMERGE.
