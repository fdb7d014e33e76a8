// Call-stream evaluation into a draw list. The node rules (entry, slot fade,
// level choice, leaf) are shared by the recursive evaluator, which follows
// the end indices of whole trees, and the streaming one, whose frame stack
// and skip depth carry over from range to range so a stream cut anywhere
// gives the same list. All state is module-wide: one evaluation at a time.
// Nothing is allocated per call; the list's arrays grow geometrically and
// keep their capacities here, per list, between evaluations.
#include "r3d/walk/r3d_eval.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_dl_words.h"
#include "r3d/base/r3d_records.h"
#include "r3d/base/r3d_zero.h"
#include "r3d/walk/r3d_walk.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"

namespace {

using namespace r3d_dl_words;

// Slot numbers are masked with 0x7F before they index g_lod, so this count and that mask must
// change together.
constexpr uint32_t k_lod_slots = 128;
constexpr uint32_t k_first_leaves = 4096;
constexpr uint32_t k_first_path_words = 16384;
constexpr uint32_t k_first_viewports = 16;
// Lists beyond this many share the last entry: r3d_stream_eval_begin displaces whatever list held
// it.
constexpr uint32_t k_capacity_entries = 4;
constexpr uint32_t k_retired_max = 64;
constexpr int k_compare_reports = 5;


constexpr r3d_node_state_t k_initial_state{1.0f, 1.0f, 0, 0, 0, 0};

// ---- state ----

struct capacity_entry {
  // Serves only as a key compared by address, and null marks a free entry.
  const r3d_drawlist_t* list;
  // Counted in elements, not bytes. A capacity is used only while the list's matching array
  // pointer is non-null.
  uint32_t leaves, path_words, viewports;
};

// Index 3 does double duty: enter() culls on start[3] and slot_fade() fades with it, while a LOD
// node also uses it as the threshold and ramp of its last level.
struct lod_entry {
  uint32_t valid;
  float start[k_lod_levels];
  float scale[k_lod_levels];
};

// One recorded ancestor of the current node. An identity of 0 means that the node can't be
// recognised later, which leaves every leaf below it without an identity too.
struct path_level {
  uint32_t address;
  uint64_t identity;
  uint8_t fresh;
};

// What the streaming evaluator must remember about an open, visible group so that a range may end
// inside it. Counter, chosen, blend and draw change only in LOD groups; an ordinary group keeps
// draw at 1.
struct frame_t {
  float m[16];
  r3d_node_state_t state;
  float metric;
  float entry_opacity;
  float blend;
  float start[k_lod_levels];
  float scale[k_lod_levels];
  uint8_t lod_group;
  uint8_t counter;
  uint8_t draw;
  int8_t chosen;
};

// What node entry gives a visible node.
struct entered_t {
  float m[16];
  r3d_node_state_t state;
  float metric;
  lod_entry slot;
};

// Cleared as a whole by r3d_stream_eval_begin, apart from ctab, which is carried over. The LOD
// slots and the recorded path lie outside it and are not touched by a begin.
struct evaluator_t {
  const r3d_stream_t* bound;
  r3d_drawlist_t* list;
  uint32_t cap_leaves, cap_path, cap_viewports;
  uint32_t cap_entry;
  uint32_t ctab;
  // Index of the list item that the viewport's leaves refer to. It is fixed at VIEWPORT, before
  // LIGHTS appends that item.
  uint32_t vp_index;
  bool vp_listed;
  uint32_t vp_first_leaf;
  r3d_dl_vp_t image;
  float root[16];
  bool active;
  // Stops the evaluation for good once set; only the next begin or a reset clears it.
  bool dead;
  // Counts the open nodes on the current path, including those beyond k_eval_path_levels that have
  // no entry in g_path.
  uint32_t depth;
  uint32_t nesting;  // recursive evaluator's open nodes
  uint32_t frames;
  // Number of groups still open inside a skipped subtree, counting its root; 0 means calls are
  // evaluated normally.
  uint32_t skip;
};

evaluator_t g_ev;
capacity_entry g_capacities[k_capacity_entries];
lod_entry g_lod[k_lod_slots];
path_level g_path[k_eval_path_levels];
frame_t g_stack[k_eval_max_frames];
uint64_t g_cam_late;

bool g_keep;
void* g_retired[k_retired_max];
uint32_t g_retired_count;

int g_list_reports;

// ---- the vector-unit check ----

struct vmx_stats_t {
  uint64_t products, differing, elements, maximum;
};
vmx_stats_t g_vmx;
int g_vmx_mode = -1;  // read at the first streaming evaluation

// Mode 0 uses the plain product, 2 the emulated one, and 3 computes both, counts the differences
// and keeps the plain result. With both switches at 1 the check wins, being assigned last. The
// answer is cached until r3d_eval_reset.
int vmx_mode() {
  if (g_vmx_mode >= 0) return g_vmx_mode;
  (void)kt_switch_value(kt_sw::KT_R3D_VMX);  // read, and has no effect
  g_vmx_mode = 0;
  if (kt_switch_is(kt_sw::KT_R3D_VMX_EMU, "1")) g_vmx_mode = 2;
  if (kt_switch_is(kt_sw::KT_R3D_VMX_CHECK, "1")) g_vmx_mode = 3;
  return g_vmx_mode;
}

// Copying the sign matters because the check compares bit patterns, where -0 and +0 are different
// values.
float flush_denormal(float f) { return std::fpclassify(f) == FP_SUBNORMAL ? std::copysign(0.0f, f) : f; }

// One element as the vector unit forms it: four fused multiply-adds in
// order, denormal inputs and intermediates flushed to signed zero.
float vmx_element(const float* row, const float* b, int j, float* magnitude) {
  float acc = 0.0f;
  *magnitude = 0.0f;
  // The order of the terms is part of the result: each fused step rounds once, so summing the same
  // four products in another order can change the last bit.
  for (int k = 0; k < 4; k++) {
    const float x = flush_denormal(row[k]), y = flush_denormal(b[4 * k + j]);
    acc = flush_denormal(std::fmaf(x, y, acc));
    *magnitude += std::fabs(row[k] * b[4 * k + j]);
  }
  return acc;
}

// Results are built in local arrays and copied out last, so out may be the same array as a or b.
void vmx_mul(float out[16], const float a[16], const float b[16], int mode) {
  float emu[16], magnitude[16];
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) emu[4 * i + j] = vmx_element(a + 4 * i, b, j, &magnitude[4 * i + j]);
  }
  if (mode != 3) {
    std::memcpy(out, emu, sizeof emu);
    return;
  }
  float plain[16];
  r3d_sc_mul(plain, a, b);
  g_vmx.products++;
  bool differs = false;
  for (int e = 0; e < 16; e++) {
    // Bits are compared rather than values, so a zero of the other sign counts as a difference
    // even though it adds nothing to the maximum.
    if (kt_float_bits(plain[e]) == kt_float_bits(emu[e])) continue;
    differs = true;
    g_vmx.elements++;
    // The unit is scaled to the sum of the absolute products, not to the result, so terms that
    // cancel don't inflate the error. With a magnitude of 1, a difference of 2^-24 is half a unit
    // and counts as 50 hundredths.
    const double unit = double(magnitude[e]) * std::ldexp(1.0, -23);
    if (unit > 0) {
      const double hundredths = std::fabs(double(plain[e]) - double(emu[e])) / unit * 100.0;
      // The cap keeps a huge quotient within the range of uint64_t before the cast.
      g_vmx.maximum = std::max<uint64_t>(g_vmx.maximum, uint64_t(std::min(hundredths, 1e18)));
    }
  }
  if (differs) g_vmx.differing++;
  std::memcpy(out, plain, sizeof plain);
}

// ---- output arrays ----

void retire(void* array) {
  // The table has room whenever this is reached, because leaf_room takes the keeping path only
  // while fewer than k_retired_max arrays are retired.
  if (array && g_retired_count < k_retired_max) g_retired[g_retired_count++] = array;
}

// A grown leaf array as a fresh allocation; the old one retired.
bool leaves_kept_grow(r3d_drawlist_t* l, uint64_t grown) {
  // Growing from null asks for new memory instead of extending the old block, so a pointer a
  // reader already holds stays usable until r3d_stream_leaf_retire.
  void* fresh = grown <= UINT32_MAX ? r3d_dl_grow(nullptr, grown * sizeof(r3d_dl_leaf_t)) : nullptr;
  if (!fresh) {
    // On failure the old array is still retired, not freed, for the same reader. The list is left
    // empty with capacity 0, so the next leaf tries again from k_first_leaves.
    retire(l->leaves);
    l->leaves = nullptr;
    l->leaf_count = 0;
    g_ev.cap_leaves = 0;
    return false;
  }
  if (l->leaf_count) std::memcpy(fresh, l->leaves, l->leaf_count * sizeof(r3d_dl_leaf_t));
  retire(l->leaves);
  l->leaves = static_cast<r3d_dl_leaf_t*>(fresh);
  g_ev.cap_leaves = uint32_t(grown);
  return true;
}

bool leaf_room() {
  r3d_drawlist_t* l = g_ev.list;
  if (l->leaf_count < g_ev.cap_leaves) return true;
  // Doubling from the first size gives 4096, 8192, 16384 and so on. The 64-bit product can't wrap,
  // which lets the callee see an oversized request.
  const uint64_t grown = g_ev.cap_leaves ? 2ull * g_ev.cap_leaves : k_first_leaves;
  if (g_keep && g_retired_count < k_retired_max) return leaves_kept_grow(l, grown);
  return r3d_dl_resize(&l->leaves, &l->leaf_count, &g_ev.cap_leaves, grown);
}

// When the path words are lost, the leaves kept must not name any of them.
bool path_room(uint32_t words) {
  r3d_drawlist_t* l = g_ev.list;
  if (uint64_t(l->path_word_count) + words <= g_ev.cap_path) return true;
  // Adding words to the doubled capacity makes one growth enough: the count is at most the old
  // capacity, so count + words always fits.
  const uint64_t grown = (g_ev.cap_path ? 2ull * g_ev.cap_path : k_first_path_words) + words;
  if (r3d_dl_resize(&l->path_words, &l->path_word_count, &g_ev.cap_path, grown)) return true;
  for (uint32_t i = 0; i < l->leaf_count; i++) {
    l->leaves[i].path_offset = 0;
    l->leaves[i].path_length = 0;
  }
  return false;
}

// ---- calls outside trees ----

const r3d_dl_vp_t* item_of(const r3d_stream_t* s, const r3d_call_t& c) {
  return c.vp_item < s->item_count ? &s->items[c.vp_item] : nullptr;
}

void on_viewport(const r3d_stream_t* s, const r3d_call_t& c) {
  // The item isn't appended yet, so the current count is the index it will get when LIGHTS lists
  // it.
  g_ev.vp_index = g_ev.list->viewport_count;
  g_ev.vp_listed = false;
  if (const r3d_dl_vp_t* item = item_of(s, c)) {
    g_ev.image.address = item->address;
    g_ev.image.record = item->record;
  }
  // LOD slots don't outlive a viewport; a LOD_SET has to follow the VIEWPORT whose nodes use it.
  std::memset(g_lod, 0, sizeof g_lod);
  g_ev.depth = 0;
  std::memcpy(g_ev.root, c.matrix, sizeof g_ev.root);
  // The viewport's own matrix stands in as camera until camera_from replaces it in the listed
  // item.
  std::memcpy(g_ev.image.camera, c.matrix, sizeof g_ev.image.camera);
  g_ev.active = !(c.flags & k_cf_vp_off);
  g_ev.vp_first_leaf = g_ev.list->leaf_count;
}

void on_lights(const r3d_stream_t* s, const r3d_call_t& c) {
  // A call without an item keeps the light already in the image, since the image carries over from
  // viewport to viewport.
  if (const r3d_dl_vp_t* item = item_of(s, c)) g_ev.image.light = item->light;
  // This switches off the drawing of nodes only; the viewport is still listed below, so the
  // numbering of the items stays intact.
  if (!(c.flags & k_cf_valid)) g_ev.active = false;
  r3d_drawlist_t* l = g_ev.list;
  if (!r3d_dl_room(&l->viewports, &l->viewport_count, &g_ev.cap_viewports, l->viewport_count + 1ull,
                   k_first_viewports)) {
    g_ev.dead = true;
    return;
  }
  l->viewports[l->viewport_count++] = g_ev.image;
  g_ev.vp_listed = true;
}

void on_lod_set(const r3d_call_t& c) {
  lod_entry& e = g_lod[c.slot & 0x7F];
  e.valid = (c.flags & k_cf_valid) ? 1 : 0;
  // The call's matrix carries eight floats here, not a transform: elements 0 to 3 are the starts
  // and 4 to 7 the scales of the four levels.
  std::memcpy(e.start, c.matrix, sizeof e.start);
  std::memcpy(e.scale, c.matrix + 4, sizeof e.scale);
}

// Answers whether the call was one of the kinds outside trees.
bool outside_call(const r3d_stream_t* s, const r3d_call_t& c) {
  switch (c.kind) {
    case k_call_frame_begin:
      g_ev.ctab = c.ctab;
      return true;
    case k_call_viewport:
      on_viewport(s, c);
      return true;
    case k_call_lights:
      on_lights(s, c);
      return true;
    case k_call_lod_set:
      on_lod_set(c);
      return true;
    default:
      return false;
  }
}

// ---- node rules ----

void record_path(const r3d_call_t& c) {
  if (g_ev.depth < k_eval_path_levels) {
    path_level& p = g_path[g_ev.depth];
    p.address = c.address;
    // The node's own identity comes first. Without one, a static address is tagged and used
    // instead, and any other node gets 0 because its address isn't taken as lasting.
    if (c.identity) {
      p.identity = c.identity;
    } else if ((c.flags & k_cf_cull_lo) || c.address < k_cull_node_pool) {
      p.identity = k_eval_address_tag | c.address;
    } else {
      p.identity = 0;
    }
    p.fresh = c.identity ? c.fresh : 0;
  }
  // Counted even when the level wasn't recorded, so that the decrement on leaving a node balances
  // at any depth.
  g_ev.depth++;
}

// The state is passed by value, so a change reaches only this node and what lies below it. The
// colour-table base is the exception: it is module state, it isn't restored on leaving the node,
// and it takes effect even if the node is then culled.
r3d_node_state_t state_of(const r3d_call_t& c, r3d_node_state_t s) {
  if (c.flags & k_cf_ctab) g_ev.ctab = c.ctab;  // in force for the rest of the stream
  if (c.flags & k_cf_scale) s.scale = c.scale;
  if (c.flags & k_cf_no_cull) s.no_cull = 1;
  if (c.flags & k_cf_tex) {
    s.tex_x = c.tex_x;
    s.tex_y = c.tex_y;
    s.page_bits = c.page;
  }
  return s;
}

// Apparent size: radius times scale over the distance of the node's origin, read from the
// translation column m[3], m[7], m[11]. Radius 50 at scale 1 and distance 100 gives 0.5.
float metric_of(const float m[16], r3d_node_state_t s, float radius) {
  if (s.no_cull) return FLT_MAX;
  const float d = std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
  // Written as a negation so that a NaN distance is caught along with 0; both count as infinitely
  // near and pass the cull test.
  if (!(d > 0)) return FLT_MAX;
  const float metric = radius * s.scale / d;
  return metric < 0 ? 0.0f : metric;
}

// A top-level node of the viewport's scene that is not static sets the
// listed viewport's camera; the last one entered wins.
void camera_from(const r3d_call_t& c, const float m[16]) {
  // Depth is 1 for a top-level node because record_path has already counted it. Before LIGHTS
  // there is no item to write to.
  if (g_ev.depth != 1 || (c.flags & k_cf_cull_lo) || c.address >= k_cull_node_pool || !g_ev.vp_listed) return;
  if (g_ev.vp_index >= g_ev.list->viewport_count) return;
  std::memcpy(g_ev.list->viewports[g_ev.vp_index].camera, m, sizeof g_ev.image.camera);
  if (g_ev.list->leaf_count > g_ev.vp_first_leaf) g_cam_late++;
}

// Node entry: false when the node is culled (its path level then undone).
bool enter(const r3d_call_t& c, const float parent[16], r3d_node_state_t parent_state, int vmx,
           entered_t* e) {
  // Must come first: camera_from tests the depth that this call raises. When enter returns true,
  // the caller owes the matching decrement.
  record_path(c);
  e->state = state_of(c, parent_state);
  if (c.flags & k_cf_matrix) {
    if (vmx) {
      vmx_mul(e->m, parent, c.matrix, vmx);
    } else {
      r3d_sc_mul(e->m, parent, c.matrix);
    }
  } else {
    std::memcpy(e->m, parent, sizeof e->m);
  }
  // Done before the metric and before the children inherit the matrix, so the whole subtree sees
  // the reset rotation.
  if (c.flags & k_cf_reset_rotation) r3d_sc_reset_rotation(e->m);
  e->metric = metric_of(e->m, e->state, c.radius);
  e->slot = g_lod[c.slot & 0x7F];
  // A zeroed slot has start[3] at 0, and since negative metrics are clamped to 0, a node without a
  // valid slot isn't culled for being small.
  if (!e->slot.valid) e->slot = lod_entry{};
  // Runs ahead of the cull test, so a top-level node that ends up culled still sets the camera.
  camera_from(c, e->m);
  if (e->state.no_cull || e->slot.start[3] <= e->metric) return true;
  g_ev.depth--;
  return false;
}

void slot_fade(entered_t* e) {
  float f = 1.0f;
  if (e->slot.valid) {
    f = (e->metric - e->slot.start[3]) * e->slot.scale[3];
    if (f < 0) f = 0;
    if (f > 1) f = 1;
  }
  e->state.opacity = e->state.opacity * f;
}

// The same ramp as slot_fade, but values close to either end snap to 0 or 1. The snap to 1 is what
// lets callers leave out the second level of a cross-fade.
float level_value(float metric, float start, float scale) {
  float v = (metric - start) * scale;
  if (v < 0) v = 0;
  if (v > k_fade_high) v = 1;
  if (v < k_fade_low) v = 0;
  return v;
}

// ---- leaves ----

struct leaf_identity {
  // An identity of 0 means none. The owner is the nearest ancestor-or-self identity that isn't an
  // address.
  uint64_t identity, owner;
  uint32_t snap;
};

leaf_identity identity_of(uint32_t model) {
  leaf_identity out{0, 0, 0};
  // Part of the path went unrecorded, so two different nodes could hash alike; no identity is
  // given.
  if (g_ev.depth > k_eval_path_levels) return out;
  uint64_t h = k_fnv1a64_basis;
  for (uint32_t i = 0; i < g_ev.depth; i++) {
    const path_level& p = g_path[i];
    if (p.identity == 0) {
      out.identity = 0;
      return out;
    }
    // Each step depends on the hash so far, so the order of the levels counts: the path A, B
    // hashes differently from B, A.
    h = (h ^ p.identity) * k_fnv1a64_prime;
    h ^= h >> 29;
    out.snap |= p.fresh;
    // Overwritten at each level that has an identity of its own, so the one closest to the leaf
    // wins.
    if (!(p.identity & k_eval_address_tag)) out.owner = p.identity;
  }
  const uint64_t x = (uint64_t(model) ^ h) * k_fnv1a64_prime;
  // Setting the lowest bit keeps a real identity from coming out as 0, the value that means none.
  out.identity = (x ^ (x >> 32)) | 1;
  return out;
}

void leaf(uint32_t model, const float m[16], r3d_node_state_t state) {
  const uint32_t length = std::min(g_ev.depth, k_eval_path_levels);
  // Room in both arrays is secured before either count moves, so a failure drops this leaf whole.
  // It doesn't set dead: later leaves are still attempted.
  if (!leaf_room() || !path_room(length)) return;
  r3d_drawlist_t* l = g_ev.list;
  r3d_dl_leaf_t* out = &l->leaves[l->leaf_count++];
  r3d_zero(out);
  out->viewport = g_ev.vp_index;
  out->model = model;
  out->ctab = g_ev.ctab;
  out->path_offset = l->path_word_count;
  out->path_length = length;
  std::memcpy(out->matrix, m, sizeof out->matrix);
  out->state = state;
  for (uint32_t i = 0; i < length; i++) l->path_words[l->path_word_count + i] = g_path[i].address;
  l->path_word_count += length;
  const leaf_identity id = identity_of(model);
  out->identity = id.identity;
  out->snap = id.snap;
  out->owner = id.owner;
}

// ---- the recursive evaluator ----

struct run_t {
  const r3d_call_t* calls;
  uint32_t end;  // the run's end: the next VIEWPORT or FRAME_END
};

// Declared ahead because the walk is mutually recursive: walk_calls enters nodes through
// evaluate_node, which walks their contents with walk_calls.
void walk_calls(const run_t& run, uint32_t first, uint32_t end, const float m[16], r3d_node_state_t s);

// The end of the group at index i, within [i + 1, limit].
uint32_t extent_of(const run_t& run, uint32_t i, uint32_t limit) {
  const uint32_t e = run.calls[i].end;
  // An end that doesn't lie beyond i or that passes the limit is replaced by the limit, so the
  // walk always advances. At i 10 with limit 40, an end of 25 is kept, while 10 or 50 becomes 40.
  return e > i && e <= limit ? e : limit;
}

// The four LOD_CHILD calls of a LOD group at i, chained by their ends
// inside the group: false when they are not there.
bool lod_children(const run_t& run, uint32_t i, uint32_t group_end, uint32_t out[k_lod_levels + 1]) {
  uint32_t k = i + 1;
  for (uint32_t level = 0; level < k_lod_levels; level++) {
    // All four levels have to be there, even those without the present flag; otherwise the caller
    // draws nothing for the group.
    if (k >= group_end || run.calls[k].kind != k_call_lod_child) return false;
    const uint32_t next = run.calls[k].end;
    if (next <= k || next > group_end) return false;
    out[level] = k;
    k = next;
  }
  out[k_lod_levels] = k;
  return true;
}

void walk_level(const run_t& run, const uint32_t children[], uint32_t h, const entered_t& e, float opacity) {
  // Works on a copy so that the second level of a cross-fade starts from the node's state, not
  // from the first level's opacity.
  r3d_node_state_t s = e.state;
  s.opacity = opacity;
  walk_calls(run, children[h] + 1, run.calls[children[h]].end, e.m, s);
}

void walk_lod_group(const run_t& run, uint32_t i, uint32_t group_end, const entered_t& e) {
  uint32_t children[k_lod_levels + 1];
  if (!lod_children(run, i, group_end, children)) return;
  // The last level is the fallback, taken with neither a present flag nor a threshold when none of
  // the first three matches.
  uint32_t h = k_lod_levels - 1;
  for (uint32_t level = 0; level + 1 < k_lod_levels; level++) {
    const r3d_call_t& c = run.calls[children[level]];
    if ((c.flags & k_cf_level_present) && e.slot.start[level] <= e.metric) {
      h = level;
      break;
    }
  }
  const float v = level_value(e.metric, e.slot.start[h], e.slot.scale[h]);
  const float opacity = e.state.opacity;
  walk_level(run, children, h, e, v * opacity);
  // The two opacities add up to the node's own. With v 0.75 and opacity 0.8, the chosen level gets
  // 0.6 and the next one 0.2.
  if (h + 1 < k_lod_levels && v < 1) walk_level(run, children, h + 1, e, (1 - v) * opacity);
}

void evaluate_node(const run_t& run, uint32_t i, uint32_t limit, const float parent[16], r3d_node_state_t s) {
  const r3d_call_t& c = run.calls[i];
  entered_t e;
  if (!enter(c, parent, s, 0, &e)) return;
  // A visible group takes a frame, as in the streaming evaluator.
  if (c.kind == k_call_group_begin && g_ev.nesting >= k_eval_max_frames) {
    g_ev.dead = true;
    // Undoes what enter counted, as this path skips the common exit below.
    g_ev.depth--;
    return;
  }
  g_ev.nesting++;
  const uint32_t extent = c.kind == k_call_group_begin ? extent_of(run, i, limit) : i + 1;
  // A LOD node that is an instance has no levels to choose from and gives no leaf; only its entry
  // has an effect.
  if (c.flags & k_cf_lod_group) {
    if (c.kind == k_call_group_begin) walk_lod_group(run, i, extent, e);
  } else {
    slot_fade(&e);
    if (c.kind == k_call_instance) {
      leaf(c.child, e.m, e.state);
    } else {
      walk_calls(run, i + 1, extent, e.m, e.state);
    }
  }
  g_ev.nesting--;
  g_ev.depth--;
}

void walk_calls(const run_t& run, uint32_t first, uint32_t end, const float m[16], r3d_node_state_t s) {
  for (uint32_t i = first; i < end && !g_ev.dead;) {
    const r3d_call_t& c = run.calls[i];
    switch (c.kind) {
      case k_call_instance:
        evaluate_node(run, i, end, m, s);
        i++;
        break;
      case k_call_group_begin:
        evaluate_node(run, i, end, m, s);
        // Steps over the whole group whether it was drawn or culled, since its contents were dealt
        // with inside evaluate_node.
        i = extent_of(run, i, end);
        break;
      case k_call_model:
        leaf(c.child, m, s);
        i++;
        break;
      // GROUP_END and LOD_CHILD land here too, so what follows a LOD_CHILD in an ordinary group is
      // drawn as that group's content.
      default:
        i++;
        break;
    }
  }
}

uint32_t run_end(const r3d_call_t* calls, uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; i++) {
    if (calls[i].kind == k_call_viewport || calls[i].kind == k_call_frame_end) return i;
  }
  return end;
}

void evaluate_recursive(const r3d_stream_t* s, uint32_t first, uint32_t end) {
  if (!s || !g_ev.list) return;
  end = std::min(end, s->count);
  for (uint32_t i = first; i < end && !g_ev.dead;) {
    const r3d_call_t& c = s->calls[i];
    if (c.kind != k_call_group_begin && c.kind != k_call_instance) {
      outside_call(s, c);
      i++;
      continue;
    }
    // The range's end also closes the run, so a range given to this evaluator has to hold whole
    // trees.
    const run_t run{s->calls, run_end(s->calls, i, end)};
    g_ev.depth = 0;
    g_ev.nesting = 0;
    if (g_ev.active) walk_calls(run, i, run.end, g_ev.root, k_initial_state);
    i = run.end;
  }
}

// ---- the streaming evaluator ----

void push(const entered_t& e, bool lod_group) {
  // Running out of frames ends the evaluation; dropping only this group would let its GROUP_END
  // pop the parent.
  if (g_ev.frames >= k_eval_max_frames) {
    g_ev.dead = true;
    return;
  }
  frame_t& f = g_stack[g_ev.frames++];
  std::memcpy(f.m, e.m, sizeof f.m);
  f.state = e.state;
  f.lod_group = lod_group ? 1 : 0;
  // A LOD group draws nothing until stream_level selects one of its levels.
  f.draw = lod_group ? 0 : 1;
  f.counter = 0;
  f.chosen = -1;
  f.metric = e.metric;
  // Kept apart because state.opacity is rewritten for each drawn level, and the second one needs
  // the original value.
  f.entry_opacity = e.state.opacity;
  f.blend = 1.0f;
  std::memcpy(f.start, e.slot.start, sizeof f.start);
  std::memcpy(f.scale, e.slot.scale, sizeof f.scale);
}

// Every frame stands for one counted path level, so both go down together. A GROUP_END with no
// open frame is ignored.
void pop() {
  if (g_ev.frames == 0) return;
  g_ev.frames--;
  g_ev.depth--;
}

void skip_node(const r3d_call_t& c) {
  // An instance has no GROUP_END and needs no skipping. For a culled group holding one nested
  // group, skip runs 1, 2, 1, 0, and the last GROUP_END is consumed there without popping the
  // parent's frame.
  if (c.kind == k_call_group_begin) g_ev.skip = 1;
}

void stream_node(const r3d_call_t& c, int vmx) {
  const float* parent = g_ev.root;
  r3d_node_state_t state = k_initial_state;
  if (g_ev.frames) {
    const frame_t& top = g_stack[g_ev.frames - 1];
    // The innermost group is a LOD node whose current level isn't drawn, so the whole subtree is
    // passed over before it can touch the path or the colour-table base.
    if (top.lod_group && !top.draw) return skip_node(c);
    parent = top.m;
    state = top.state;
  } else {
    if (!g_ev.active) return skip_node(c);
    g_ev.depth = 0;
  }
  entered_t e;
  if (!enter(c, parent, state, vmx, &e)) return skip_node(c);
  if (c.flags & k_cf_lod_group) {
    push(e, true);
    // The pop gives back the frame and the path level at once, since no GROUP_END will follow an
    // instance.
    if (c.kind == k_call_instance && !g_ev.dead) pop();
    return;
  }
  slot_fade(&e);
  if (c.kind == k_call_instance) {
    leaf(c.child, e.m, e.state);
    g_ev.depth--;
    return;
  }
  push(e, false);
}

void stream_level(const r3d_call_t& c) {
  if (!g_ev.frames) return;
  frame_t& f = g_stack[g_ev.frames - 1];
  if (!f.lod_group) return;
  const uint32_t h = f.counter;
  // Saturates instead of wrapping: a counter back at 0 would make a surplus LOD_CHILD look like
  // the first level.
  if (f.counter < UINT8_MAX) f.counter++;
  // Closes the previous level; drawing resumes only if this one is chosen below.
  f.draw = 0;
  if (h >= k_lod_levels) return;
  if (f.chosen < 0) {
    // Makes the choice walk_lod_group makes, but one call at a time: the first present level whose
    // start is reached, or else the last.
    if (h == k_lod_levels - 1 || ((c.flags & k_cf_level_present) && f.metric >= f.start[h])) {
      f.chosen = int8_t(h);
      f.blend = level_value(f.metric, f.start[h], f.scale[h]);
      f.draw = 1;
      f.state.opacity = f.blend * f.entry_opacity;
    }
    return;
  }
  // Only the level right after the chosen one joins the cross-fade. With blend 0.25 and entry
  // opacity 1, the chosen level is drawn at 0.25 and this one at 0.75.
  if (h == uint32_t(f.chosen) + 1 && f.blend < 1) {
    f.draw = 1;
    f.state.opacity = (1 - f.blend) * f.entry_opacity;
  }
}

void stream_model(const r3d_call_t& c) {
  if (!g_ev.frames) return;
  const frame_t& top = g_stack[g_ev.frames - 1];
  if (top.lod_group && !top.draw) return;
  leaf(c.child, top.m, top.state);
}

void stream_call(const r3d_stream_t* s, const r3d_call_t& c, int vmx) {
  // Tested before anything else, because the GROUP_END calls of a skipped subtree must be counted
  // here and not reach pop.
  if (g_ev.skip) {
    if (c.kind == k_call_group_begin) g_ev.skip++;
    if (c.kind == k_call_group_end) g_ev.skip--;
    return;
  }
  if (outside_call(s, c)) return;
  switch (c.kind) {
    case k_call_group_begin:
    case k_call_instance:
      stream_node(c, vmx);
      return;
    case k_call_group_end:
      pop();
      return;
    case k_call_lod_child:
      stream_level(c);
      return;
    case k_call_model:
      stream_model(c);
      return;
    default:
      return;
  }
}

// ---- the walk's list against the stream's ----

bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Path words, identity, owner and snap are not compared; two leaves can match here and still
// differ in those.
bool same_leaf(const r3d_dl_leaf_t& a, const r3d_dl_leaf_t& b) {
  return a.viewport == b.viewport && a.model == b.model && a.ctab == b.ctab && a.path_length == b.path_length &&
         same_bytes(a.matrix, b.matrix, sizeof a.matrix) && same_bytes(&a.state, &b.state, sizeof a.state);
}

bool same_item(const r3d_dl_vp_t& a, const r3d_dl_vp_t& b) {
  return a.address == b.address && same_bytes(&a.record, &b.record, sizeof a.record) &&
         same_bytes(&a.light, &b.light, sizeof a.light) && same_bytes(a.camera, b.camera, sizeof a.camera);
}

const char* list_difference(const r3d_drawlist_t* a, const r3d_drawlist_t* b, uint32_t* index) {
  *index = 0;
  // Counts go first so that the loops below can index both lists by the count of one.
  if (a->viewport_count != b->viewport_count) return "viewport counts";
  if (a->leaf_count != b->leaf_count) return "leaf counts";
  if (a->final_ctab != b->final_ctab) return "final colour-table bases";
  for (uint32_t i = 0; i < a->viewport_count; i++) {
    *index = i;
    if (!same_item(a->viewports[i], b->viewports[i])) return "viewport item";
  }
  for (uint32_t i = 0; i < a->leaf_count; i++) {
    *index = i;
    if (!same_leaf(a->leaves[i], b->leaves[i])) return "leaf";
  }
  return nullptr;
}

}  // namespace

// ---- evaluation ----

void r3d_stream_eval_begin(const r3d_stream_t* stream, r3d_drawlist_t* list) {
  if (!list) {
    g_ev.list = nullptr;  // nothing is evaluated until a list is bound
    return;
  }
  uint32_t entry = k_capacity_entries;
  for (uint32_t i = 0; i < k_capacity_entries && entry == k_capacity_entries; i++) {
    if (g_capacities[i].list == list) entry = i;
  }
  for (uint32_t i = 0; i < k_capacity_entries && entry == k_capacity_entries; i++) {
    if (!g_capacities[i].list) entry = i;
  }
  if (entry == k_capacity_entries) {
    // With all entries taken, the last one is given up. Its capacities are cleared because they
    // describe another list's arrays.
    entry = k_capacity_entries - 1;
    g_capacities[entry] = capacity_entry{};
  }
  g_capacities[entry].list = list;
  // Saved across the clearing so that a stream which doesn't set the base goes on with the one
  // last in force.
  const uint32_t ctab = g_ev.ctab;
  g_ev = evaluator_t{};
  g_ev.ctab = ctab;
  g_ev.bound = stream;
  g_ev.list = list;
  g_ev.cap_entry = entry;
  // An array its owner has freed (and nulled) has no capacity left.
  g_ev.cap_leaves = list->leaves ? g_capacities[entry].leaves : 0;
  g_ev.cap_path = list->path_words ? g_capacities[entry].path_words : 0;
  g_ev.cap_viewports = list->viewports ? g_capacities[entry].viewports : 0;
  // Only the counts go to 0; the arrays stay allocated and are filled again from the start.
  list->viewport_count = 0;
  list->leaf_count = 0;
  list->path_word_count = 0;
}

void r3d_stream_eval_range(uint32_t first, uint32_t end) {
  if (!g_ev.dead) evaluate_recursive(g_ev.bound, first, end);
}

void r3d_stream_eval_range_view(const r3d_stream_t* stream, uint32_t first, uint32_t end) {
  // Just the binding changes: viewport, LOD slots and colour-table base carry on from the calls
  // evaluated before.
  g_ev.bound = stream;
  r3d_stream_eval_range(first, end);
}

void r3d_stream_eval_stream(const r3d_stream_t* stream, uint32_t first, uint32_t end) {
  if (!stream || !g_ev.list) return;
  const int vmx = vmx_mode();
  end = std::min(end, stream->count);
  for (uint32_t i = first; i < end && !g_ev.dead; i++) stream_call(stream, stream->calls[i], vmx);
}

void r3d_stream_eval_end() {
  if (!g_ev.list) return;
  // After a dead evaluation the list keeps its earlier final_ctab.
  if (!g_ev.dead) g_ev.list->final_ctab = g_ev.ctab;
  // Done for a dead evaluation as well: the arrays may have been moved or lost during it, and an
  // outdated capacity would let the next one write past the end.
  capacity_entry& e = g_capacities[g_ev.cap_entry];
  e.leaves = g_ev.cap_leaves;
  e.path_words = g_ev.cap_path;
  e.viewports = g_ev.cap_viewports;
}

// A null stream still empties the list, and a null list makes all three steps do nothing.
void r3d_stream_eval(const r3d_stream_t* stream, r3d_drawlist_t* list) {
  r3d_stream_eval_begin(stream, list);
  r3d_stream_eval_range(0, stream ? stream->count : 0);
  r3d_stream_eval_end();
}

uint64_t r3d_stream_cam_late() { return g_cam_late; }

void r3d_stream_leaf_keep(int on) { g_keep = on != 0; }

// The list's current array isn't in this table, but the caller must be sure that no reader still
// uses an older one.
uint32_t r3d_stream_leaf_retire() {
  const uint32_t freed = g_retired_count;
  for (uint32_t i = 0; i < g_retired_count; i++) std::free(g_retired[i]);
  g_retired_count = 0;
  return freed;
}

void r3d_stream_vmx_stats(uint64_t* products, uint64_t* differing, uint64_t* elements, uint64_t* maximum) {
  if (products) *products = g_vmx.products;
  if (differing) *differing = g_vmx.differing;
  if (elements) *elements = g_vmx.elements;
  if (maximum) *maximum = g_vmx.maximum;
}

int compare_lists(const r3d_drawlist_t* list) {
  return compare_lists_to(r3d_sc_walk_drawlist(), list, "the stream's draw list differs from the walk's");
}

int compare_lists_to(const r3d_drawlist_t* reference, const r3d_drawlist_t* list, const char* what) {
  uint32_t index = 0;
  const char* difference = list_difference(reference, list, &index);
  if (!difference) return 0;
  // The counter goes up for unreported differences too, so the limit covers all comparisons since
  // the last reset. The return value doesn't depend on it.
  if (g_list_reports++ < k_compare_reports) kt_log_write("[r3d] %s: %s at %u\n", what, difference, index);
  return 1;
}

void r3d_eval_reset() {
  r3d_stream_leaf_retire();
  // Setting the frame count to 0 is enough for g_stack, whose old contents can't be reached and
  // are rewritten by push.
  g_ev = evaluator_t{};
  std::fill(std::begin(g_capacities), std::end(g_capacities), capacity_entry{});
  std::memset(g_lod, 0, sizeof g_lod);
  std::memset(g_path, 0, sizeof g_path);
  g_cam_late = 0;
  g_keep = false;
  g_list_reports = 0;
  g_vmx = vmx_stats_t{};
  // Makes the next streaming evaluation read the switches again.
  g_vmx_mode = -1;
}
