// The call stream: one field's display lists flattened, in walk order, into
// fixed-size call records plus the viewport items they refer to. The
// decoder here reads the viewport chain, node trees, pointer lists and LOD
// lists from culling RAM (or the static image) and writes the calls; it can
// hand finished ranges to a hook and reuse its buffer, so decode, the fast
// feed and evaluation run chunk by chunk. Evaluation is r3d_eval.h's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "r3d/walk/r3d_drawlist.h"

// ---- the call record ----

enum r3d_call_kind : uint8_t {
  k_call_none = 0,
  k_call_frame_begin = 1,
  k_call_frame_end = 2,
  k_call_viewport = 3,
  k_call_lights = 4,
  k_call_lod_set = 5,
  k_call_group_begin = 6,
  k_call_group_end = 7,
  k_call_instance = 8,
  k_call_lod_child = 9,
  k_call_model = 10,
};
constexpr int k_call_kinds = 11;

// Flag bits of a call.
constexpr uint16_t k_cf_ctab = 0x0001;           // ctab is set by this node
constexpr uint16_t k_cf_scale = 0x0002;          // scale is set by this node
constexpr uint16_t k_cf_no_cull = 0x0004;        // no LOD culling for the subtree
constexpr uint16_t k_cf_tex = 0x0008;            // tex_x, tex_y and page are set
constexpr uint16_t k_cf_matrix = 0x0010;         // matrix present
constexpr uint16_t k_cf_translate = 0x0020;      // the matrix is a pure translation
constexpr uint16_t k_cf_reset_rotation = 0x0040; // reset the rotation after the matrix step
constexpr uint16_t k_cf_lod_group = 0x0080;      // GROUP_BEGIN of a LOD node
constexpr uint16_t k_cf_lod_nodes = 0x0100;      // the LOD levels are nodes, not models
constexpr uint16_t k_cf_level_present = 0x0200; // LOD_CHILD: the level is present
constexpr uint16_t k_cf_cull_lo = 0x0400;        // the node lies in culling RAM lo
constexpr uint16_t k_cf_vp_off = 0x0800;         // VIEWPORT: the viewport is not walked
constexpr uint16_t k_cf_valid = 0x1000;          // LIGHTS: usable projection; LOD_SET: slot holds values

struct r3d_call_t {
  uint8_t kind;       // r3d_call_kind
  uint8_t page;       // bit 0 page flip, bit 1 the imported car's private page
  uint8_t slot;       // LOD slot (node calls), level (LOD_CHILD), table slot (LOD_SET)
  uint8_t fresh;      // the identity is new in this identity generation
  uint16_t flags;
  int16_t tex_x;      // texture offsets in texels
  int16_t tex_y;
  uint16_t vp_item;   // VIEWPORT, LIGHTS: index of the call's viewport item
  uint32_t address;   // culling word address of the node or viewport; LOD_SET: the table base
  uint32_t child;     // link or model address (node word 7 bits 0-26)
  uint32_t ctab;      // colour-table base
  float scale;        // LOD size scale for the subtree
  float radius;       // LOD size of the node
  uint32_t end;       // index after the call's extent (GROUP_BEGIN, LOD_CHILD)
  uint32_t matbase;   // VIEWPORT: the viewport's matrix-table base
  uint64_t identity;  // 0: none
  float matrix[16];   // row-major; LOD_SET: four start thresholds, then four fade scales
};
static_assert(sizeof(r3d_call_t) == 112);
static_assert(offsetof(r3d_call_t, flags) == 4);
static_assert(offsetof(r3d_call_t, vp_item) == 10);
static_assert(offsetof(r3d_call_t, address) == 12);
static_assert(offsetof(r3d_call_t, end) == 32);
static_assert(offsetof(r3d_call_t, identity) == 40);
static_assert(offsetof(r3d_call_t, matrix) == 48);

// The file's name of a kind ("?" for kind 0 and unknown kinds).
const char* r3d_call_kind_name(uint32_t kind);

// ---- the stream ----

// The stream owns both arrays; calls grow from 4096 and items from 64 by
// doubling.
struct r3d_stream_t {
  r3d_call_t* calls;
  uint32_t count;
  uint32_t capacity;
  r3d_dl_vp_t* items;
  uint32_t item_count;
  uint32_t item_capacity;
};

constexpr uint32_t k_stream_first_calls = 4096;
constexpr uint32_t k_stream_first_items = 64;
// Most nodes one decode reads: lists that branch back on themselves stop
// here rather than doubling their calls at every level.
constexpr uint32_t k_stream_max_visits = 1u << 18;

// Appends a viewport item: its index, 0 when the array cannot grow.
uint32_t r3d_stream_vp_add(r3d_stream_t* stream, const r3d_dl_vp_t* item);
// Room for n items, reallocating to exactly n when the capacity is
// smaller: 0, or -1 when the memory cannot be had.
int r3d_stream_vp_reserve(r3d_stream_t* stream, uint32_t n);
// Exchanges the call buffer for another, the count kept (a hook that hands
// the full buffer to a helper installs a fresh one this way).
void r3d_stream_swap_buffer(r3d_stream_t* stream, r3d_call_t* calls, uint32_t capacity, r3d_call_t** old_calls,
                            uint32_t* old_capacity);
// Frees both arrays and empties the stream.
void r3d_stream_free(r3d_stream_t* stream);

// Fills a node call from the ten node words and the node's matrix (null:
// none could be read); flags are added to those the call has.
void r3d_stream_node_fields(r3d_call_t* call, const uint32_t words[10], const float* matrix);

// ---- decoding ----

// Called with a range [first, end) of local indices of the current buffer
// whose calls are complete and will not be written again.
using r3d_stream_hook_fn = void (*)(uint32_t first, uint32_t end);

// Decodes the whole field into the stream with the settings in force.
void r3d_stream_decode(r3d_stream_t* stream);
// Decodes with a hook (reuse: empty the buffer after each hand-over) and,
// with apply set, every call passed to the fast feed as it is made.
void r3d_stream_decode_fused(r3d_stream_t* stream, int apply, r3d_stream_hook_fn hook, int reuse);
// As the fused form, handing over about every chunk calls, also inside
// trees when nested is set; a hook always reuses the buffer.
void r3d_stream_decode_chunked(r3d_stream_t* stream, int apply, r3d_stream_hook_fn hook, uint32_t chunk,
                               int nested);
// The global index of the current buffer's first call; after a reusing
// decode, the field's call count.
[[nodiscard]] uint32_t r3d_stream_decode_base();

// ---- what other parts of the scene model provide ----

// The static scene layer (its lo image) and the fast feed. A null record or
// a null row means the part is absent: no static reads, nothing applied.
struct r3d_stream_providers_t {
  int (*static_active)();
  const uint32_t* (*static_cull)(uint32_t address, uint32_t count);
  void (*apply_begin)();
  void (*apply_one)(r3d_stream_t* stream, uint32_t index);
  void (*apply_end)();
};
void r3d_stream_set_providers(const r3d_stream_providers_t* providers);

// The decoder's viewport: decodes the viewport node at address into the
// work state and fills its VIEWPORT and LIGHTS calls and their two items.
// Answers what the viewport decode answers (0, 1 or 2); *word0 is the
// viewport's word 0 when a record was added, else 0.
int r3d_sc_viewport(uint32_t address, r3d_call_t* viewport, r3d_call_t* lights, uint32_t* word0,
                    float camera[16], r3d_dl_vp_t* viewport_item, r3d_dl_vp_t* lights_item);

// ---- diagnostics ----

// Viewports, their roots and first list runs, the LOD table against the
// words at its base, and counts of pool, culling-RAM-lo and top-level nodes.
void r3d_stream_report(const r3d_stream_t* stream, FILE* file);
// The stream as an indented tree, one line a call.
void r3d_stream_dump(const r3d_stream_t* stream, FILE* file);
// Compares two streams call by call (and the items of their viewport
// calls): 1 at the first difference, which adds one to *counter and is
// written while *counter was below 5; else 0.
int compare_streams_t(const r3d_stream_t* a, const r3d_stream_t* b, const char* tag, int* counter);

// Tests and start-up only: no providers, the decoder's state cleared.
void r3d_stream_reset();
