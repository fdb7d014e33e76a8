// Call-stream evaluation: a stream's calls walked in order into a draw
// list, with matrices composed, nodes culled and faded by their LOD slot,
// levels of LOD nodes chosen and cross-faded, and each leaf given its node
// path and instance identity. Two evaluators share the node rules: a
// recursive one over whole trees (it follows the calls' end indices) and a
// streaming one with a frame stack that takes any cut of the stream.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_stream.h"

// The streaming evaluator's frame stack, and the recursive evaluator's
// deepest nesting.
constexpr uint32_t k_eval_max_frames = 192;
// Levels of the path that are recorded; deeper levels are counted.
constexpr uint32_t k_eval_path_levels = 96;
// Identities of the nodes below the per-field pool (and of culling RAM lo)
// are their address with this bit set when the node has none of its own.
constexpr uint64_t k_eval_address_tag = 1ull << 63;

// Begin, every call with the recursive evaluator, end.
void r3d_stream_eval(const r3d_stream_t* stream, r3d_drawlist_t* list);
// Binds a stream and a list and empties the list.
void r3d_stream_eval_begin(const r3d_stream_t* stream, r3d_drawlist_t* list);
// Recursive evaluation of calls [first, end) of the bound stream.
void r3d_stream_eval_range(uint32_t first, uint32_t end);
// Binds another stream to the same list and evaluates [first, end) of it.
void r3d_stream_eval_range_view(const r3d_stream_t* stream, uint32_t first, uint32_t end);
// Streaming evaluation of [first, end) of stream: consecutive ranges behave
// as one, a range may end inside a group.
void r3d_stream_eval_stream(const r3d_stream_t* stream, uint32_t first, uint32_t end);
// Stores the final colour-table base (unless the evaluation died) and keeps
// the list's capacities for its next evaluation.
void r3d_stream_eval_end();

// Top-level nodes that set a viewport's camera after it had leaves.
[[nodiscard]] uint64_t r3d_stream_cam_late();

// While on, a growing leaf array is copied to a fresh allocation and the
// old one retired (at most 64), so a reader never sees it move.
void r3d_stream_leaf_keep(int on);
// Frees the retired leaf arrays: how many.
uint32_t r3d_stream_leaf_retire();

// The vector-unit check's totals: matrix products, products with a
// difference, elements that differ, the largest difference in hundredths
// of a unit in the last place. Any pointer may be null.
void r3d_stream_vmx_stats(uint64_t* products, uint64_t* differing, uint64_t* elements, uint64_t* maximum);

// Compares the walk's draw list with a stream's: 1 at the first difference
// (reported while fewer than 5 were), else 0.
int compare_lists(const r3d_drawlist_t* list);
// The same for any two lists, the report starting with what.
int compare_lists_to(const r3d_drawlist_t* reference, const r3d_drawlist_t* list, const char* what);

// Tests and start-up only: the evaluator as at power-on, retired arrays
// freed, leaf keeping off, the counters at 0.
void r3d_eval_reset();
