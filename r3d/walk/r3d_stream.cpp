// The call stream and its decoder: the viewport chain, every viewport's LOD
// table and scene tree turned into call records in the walk's order, with
// the same readers and limits as the direct walk. Finished ranges go to a
// hook, whose buffer may be emptied and refilled while calls keep their
// global index (base + local). The decoder keeps one module-wide state: one
// decode at a time.
#include "r3d/walk/r3d_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_dl_words.h"
#include "r3d/base/r3d_records.h"
#include "r3d/base/r3d_zero.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_viewport.h"
#include "r3d/walk/r3d_walk.h"
#include "runtime/core/log.h"
#include "runtime/ppc/bits.h"

namespace {

using namespace r3d_dl_words;

// ---- culling-RAM words ----

constexpr uint32_t k_model_mask = 0x7FFFFFF;  // bits 0-26 of node word 7
constexpr uint32_t k_static_bits = 0xF00000;  // bits 20-23 clear: the static image may serve
constexpr uint32_t k_lod_slots = 128;

// A node-level call that could not be stored has no index.
constexpr uint64_t k_not_stored = UINT64_MAX;

// The limit applies to each counter passed to note_difference, not to the whole process.
constexpr int k_compare_reports = 5;

// Read by rows this gives x' = y, y' = -z, z' = -x. It stands in as the camera when a viewport's
// own words are not decoded in full or cannot be read.
const float k_axis_exchange[16] = {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1};

// ---- decoder state ----

struct decoder_t {
  r3d_stream_t* stream;
  // Groups begun but not yet closed. top_level_cut waits for 0, because a begin record that has
  // left the buffer can no longer be given its end index.
  uint32_t open_groups;
  uint32_t base;     // global index of the buffer's first call
  uint32_t handed;   // first local call not yet handed over
  // Calls that must be waiting before a cut; 0 means that ranges leave only at the end of a
  // viewport and of the frame.
  uint32_t chunk;
  // Lets a cut fall inside open groups. The begin records handed over by such a cut keep end at 0
  // when the buffer is reused.
  bool nested;
  // Set only around the scene tree, so nested cuts do not split the viewport records or the LOD
  // table.
  bool in_tree;
  r3d_stream_hook_fn hook;
  bool reuse;
  bool apply;
  // Sampled once at the start of a decode, so the choice of reader does not change halfway through
  // a tree.
  bool statics;
  // Node reads of the whole decode, across its viewports.
  uint32_t visits;
  bool visits_reported;
};
decoder_t g_dec;
const r3d_stream_providers_t* g_providers;
r3d_call_t g_scratch;  // where a node-level call that cannot be stored is filled

// ---- the arrays ----

// Room for one more call, doubling from the first capacity.
bool call_room(r3d_stream_t* s) {
  if (s->count < s->capacity) return true;
  // Doubling the capacity is normally enough, but a smaller buffer swapped in while calls are held
  // can leave count above twice its capacity, hence the loop. The fields change only once the
  // growth has succeeded.
  uint64_t grown = s->capacity ? 2ull * s->capacity : k_stream_first_calls;
  while (grown <= s->count) grown *= 2;
  if (grown > UINT32_MAX) return false;
  void* p = r3d_dl_grow(s->calls, grown * sizeof(r3d_call_t));
  if (!p) return false;
  s->calls = static_cast<r3d_call_t*>(p);
  s->capacity = uint32_t(grown);
  return true;
}

// Makes room for need items in total, not for need more. Exact growth allocates just that number
// for a reservation; otherwise the capacity doubles until it fits, so adding items one at a time
// stays cheap.
bool item_room(r3d_stream_t* s, uint64_t need, bool exact) {
  if (need <= s->item_capacity) return true;
  uint64_t grown = need;
  if (!exact) {
    grown = s->item_capacity ? s->item_capacity : k_stream_first_items;
    while (grown < need) grown *= 2;
  }
  if (grown > UINT32_MAX) return false;
  void* p = r3d_dl_grow(s->items, grown * sizeof(r3d_dl_vp_t));
  if (!p) return false;
  s->items = static_cast<r3d_dl_vp_t*>(p);
  s->item_capacity = uint32_t(grown);
  return true;
}

// ---- hand-over ----

void apply_call(uint64_t global) {
  // Callers run this once a record's fields are filled and before anything else is appended. A
  // group's begin or a LOD level is therefore applied before its contents exist, while its end is
  // still 0.
  if (!g_dec.apply || global == k_not_stored || !g_providers || !g_providers->apply_one) return;
  if (global < g_dec.base || global - g_dec.base >= g_dec.stream->count) return;
  g_providers->apply_one(g_dec.stream, uint32_t(global - g_dec.base));
}

// The hook gets the local range from handed to count. With reuse the buffer then starts over and
// base takes up the calls that left: after 300 calls at base 0, the next call is local 0 and
// global 300. Base moves after the hook has run, so that during the hook base + local is still
// right. Pointers into the buffer do not survive this.
void hand_over() {
  r3d_stream_t* s = g_dec.stream;
  if (g_dec.hook && s->count > g_dec.handed) {
    g_dec.hook(g_dec.handed, s->count);
    g_dec.handed = s->count;
  }
  if (!g_dec.reuse) return;
  g_dec.base += s->count;
  s->count = 0;
  g_dec.handed = 0;
}

// The clamp yields 0 instead of a wrapped huge number should count ever lie below handed.
uint32_t waiting() { return g_dec.stream->count - std::min(g_dec.handed, g_dec.stream->count); }

// Between the subtrees of a viewport's root chain and after the root tree.
void top_level_cut() {
  // The test of chunk is needed because any number of waiting calls reaches a chunk of 0.
  if (g_dec.open_groups == 0 && g_dec.chunk && waiting() >= g_dec.chunk) hand_over();
}

// Needs no test for chunk 0: nested is set only together with a chunk that is not 0.
void nested_cut() {
  if (g_dec.nested && g_dec.in_tree && waiting() >= g_dec.chunk) hand_over();
}

// ---- making calls ----

// A complete record; dropped when the array cannot grow.
void append_complete(const r3d_call_t& call) {
  r3d_stream_t* s = g_dec.stream;
  // Without room the record is left out entirely, so count and the global numbering go on as if it
  // had never been made.
  if (!call_room(s)) return;
  s->calls[s->count] = call;
  const uint64_t global = uint64_t(g_dec.base) + s->count;
  s->count++;
  apply_call(global);
}

// The pointer holds only until the next append, which may move the array or hand the buffer over;
// the global index stays meaningful after that. Callers fill and apply the record first and later
// reach it again through still_held.
struct made_t {
  r3d_call_t* call;
  uint64_t global;  // k_not_stored for the scratch record
};

// A zero-filled node-level call of kind at the end of the buffer, or the
// scratch record when the buffer cannot grow.
made_t append_node_call(uint8_t kind, uint32_t address) {
  // The cut has to come before the record is placed. A cut made afterwards would hand over a
  // record that the caller has not filled yet, and the pointer would lie in a buffer already
  // started over.
  nested_cut();
  r3d_stream_t* s = g_dec.stream;
  made_t m{&g_scratch, k_not_stored};
  if (call_room(s)) {
    m.call = &s->calls[s->count];
    m.global = uint64_t(g_dec.base) + s->count;
    s->count++;
  }
  // A reused buffer still holds earlier calls, and callers only OR flags in and set the fields
  // they need. The scratch record is cleared the same way, so callers need not test whether the
  // call was stored.
  r3d_zero(m.call);
  m.call->kind = kind;
  m.call->address = address;
  return m;
}

// The call at a global index when it still lies in the buffer, else null.
r3d_call_t* still_held(uint64_t global) {
  // With base 300, global 290 has already left and gives null, while global 305 is local 5.
  if (global == k_not_stored || global < g_dec.base) return nullptr;
  const uint64_t local = global - g_dec.base;
  return local < g_dec.stream->count ? &g_dec.stream->calls[local] : nullptr;
}

// end is a local index one past the last call that belongs to the record: a group begun at local 4
// whose GROUP_END is local 9 gets end 10. A record that has left the buffer is passed over
// silently.
void set_end(uint64_t global) {
  if (r3d_call_t* c = still_held(global)) c->end = g_dec.stream->count;
}

// ---- reading ----

// Words of a node or LOD list: from the static image for addresses with
// bits 20-23 clear while static reads are on.
const uint32_t* read_words(uint32_t address, uint32_t count) {
  // The provider's answer stands even when it is null; there is no second attempt through
  // r3d_sc_cull.
  if (g_dec.statics && !(address & k_static_bits) && g_providers && g_providers->static_cull) {
    return g_providers->static_cull(address, count);
  }
  return r3d_sc_cull(address, count);
}

// The depth limit alone does not bound the work, since lists and LOD levels can reach the same
// nodes along many paths. Once the budget is spent no further node is decoded in this frame, but
// open groups still get their ends and the remaining viewports their records.
bool visit_allowed() {
  if (g_dec.visits < k_stream_max_visits) {
    g_dec.visits++;
    return true;
  }
  if (!g_dec.visits_reported) {
    g_dec.visits_reported = true;
    kt_log_write("[r3d] a decode stopped after %u node reads: the display lists loop back on themselves\n",
                 k_stream_max_visits);
  }
  return false;
}

// ---- nodes ----

void decode_node(uint32_t address, int depth);

// A stop word ends the list without being decoded, while a word with the last bit is decoded
// first: the list A, B with last gives A and B, the list A, stop gives only A. The cap on entries
// ends a list that has neither mark.
void decode_list(uint32_t list, int depth) {
  for (uint32_t i = 0; i < k_walk_max_list; i++) {
    const uint32_t* entry = r3d_sc_cull(list + i, 1);
    if (!entry || (*entry & k_list_stop)) return;
    // Copied before the descent, so that the test for the last entry does not depend on what the
    // pointer shows after many other reads.
    const uint32_t word = *entry;
    decode_node(word & k_address_mask, depth + 1);
    if (word & k_list_last) return;
  }
}

void close_group(uint32_t address, uint64_t begin) {
  const made_t end = append_node_call(k_call_group_end, address);
  apply_call(end.global);
  // Done after the end record is appended, so the group's range includes its own GROUP_END.
  set_end(begin);
  g_dec.open_groups--;
}

void decode_children(uint32_t link_word, int depth) {
  const uint32_t target = link_word & k_address_mask;
  // Address 0 means no children; the group around it is still closed by the caller and stays
  // empty.
  if (!target) return;
  switch (link_word & (k_link_model | k_link_list)) {
    case 0:
      decode_node(target, depth + 1);
      return;
    case k_link_list:
      // The depth is passed on unchanged because decode_list adds the one level itself, so a child
      // costs one level whether it is named directly or through a list.
      decode_list(target, depth);
      return;
    default:
      return;  // both kind bits, or a model of address 0: no children
  }
}

// The four levels are all written, present or not; the flag tells the reader which ones count.
// With models, a level at local n is followed by its MODEL at n + 1 and gets end n + 2. With
// nodes, the range covers whatever the subtree produced, possibly nothing.
void decode_lod_levels(const uint32_t* lod_words, uint32_t address, bool nodes, int depth) {
  uint32_t lod[k_lod_levels];
  // Copied because decoding a level's subtree reads further lists before the next level's word is
  // used.
  std::memcpy(lod, lod_words, sizeof lod);
  for (uint32_t i = 0; i < k_lod_levels; i++) {
    const made_t level = append_node_call(k_call_lod_child, address);
    level.call->slot = uint8_t(i);
    if (lod[i] & k_lod_present) level.call->flags |= k_cf_level_present;
    apply_call(level.global);
    if (nodes) {
      decode_node(lod[i] & k_address_mask, depth + 1);
    } else {
      const made_t model = append_node_call(k_call_model, address);
      model.call->child = lod[i] & k_address_mask;
      apply_call(model.global);
    }
    set_end(level.global);
  }
}

void decode_ordinary(const made_t& call, uint32_t address, const uint32_t* words, int depth) {
  const uint32_t link_word = words[7];
  const uint32_t target = link_word & k_address_mask;
  if ((link_word & (k_link_model | k_link_list)) == k_link_model && target) {
    // The record was made as GROUP_BEGIN and becomes a leaf here, before it is applied. It gets no
    // GROUP_END and no end index, and open_groups stays as it is.
    call.call->kind = k_call_instance;
    call.call->child = target;
    apply_call(call.global);
    return;
  }
  // Raised before the children are decoded, so that no top-level cut takes this begin record away
  // before close_group has set its end.
  g_dec.open_groups++;
  apply_call(call.global);
  decode_children(link_word, depth);
  close_group(address, call.global);
}

// Word 7 is here the address of the level list instead of a child link. The flags must be complete
// before apply_call, since the record may move or leave once the levels are appended.
void decode_lod_node(const made_t& call, uint32_t address, const uint32_t* words, int depth) {
  const uint32_t lod_address = words[7] & k_model_mask;
  const bool nodes = (words[3] & k_n3_lod_names_nodes) != 0;
  call.call->flags |= k_cf_lod_group;
  if (nodes) call.call->flags |= k_cf_lod_nodes;
  g_dec.open_groups++;
  apply_call(call.global);
  // An unreadable list leaves an empty group, so begins and ends still pair up.
  if (const uint32_t* lod = read_words(lod_address, k_lod_levels)) decode_lod_levels(lod, address, nodes, depth);
  close_group(address, call.global);
}

void decode_node(uint32_t address, int depth) {
  // Siblings add to the depth just as children do, so the limit also bounds the length of a
  // sibling chain.
  if (depth > k_walk_max_depth) return;
  const uint32_t* read = read_words(address, k_node_words);
  if (!read || !visit_allowed()) return;
  // The siblings and children are decoded by recursion before these words are used for the last
  // time, so they are kept in a local copy.
  uint32_t words[k_node_words];
  std::memcpy(words, read, sizeof words);
  // A node that is switched off takes the rest of its chain with it: the return comes before word
  // 8 is followed. The disabled test needs all bits of its mask to be set.
  if (!(words[0] & k_n0_enable) || (words[0] & k_n0_disabled) == k_n0_disabled) return;

  // Siblings first: the chain stands in the stream last sibling first.
  if ((words[0] & k_n0_kind_mask) != k_n0_kind_no_sibling && !(words[8] & k_n8_no_sibling) &&
      (words[8] & k_address_mask)) {
    // For a chain A, B, C this yields C, B, A, each with its subtree complete before the next one
    // begins. A's own record is therefore appended only after this call returns.
    decode_node(words[8] & k_address_mask, depth + 1);
    top_level_cut();
  }

  float m[16];
  // A translating node takes its position from words 4 to 6, so its matrix number is not looked
  // up. Number 0 means no matrix, and a failed lookup leaves the node without one as well.
  const bool has_matrix = !(words[0] & k_n0_translate) && (words[3] & k_n3_matrix_mask) &&
                          r3d_sc_matrix(words[3] & k_n3_matrix_mask, m);
  const made_t call = append_node_call(k_call_group_begin, address);
  if (address < k_lo_end) call.call->flags |= k_cf_cull_lo;
  r3d_stream_node_fields(call.call, words, has_matrix ? m : nullptr);
  if (words[0] & k_n0_lod_list) {
    decode_lod_node(call, address, words, depth);
  } else {
    decode_ordinary(call, address, words, depth);
  }
}

// ---- viewports ----

void append_lod_table(uint32_t base) {
  // Every slot gets a call even when its words cannot be read; such a call lacks k_cf_valid and
  // its values stay 0. The table interleaves start and scale, the record separates them: words 0,
  // 2, 4, 6 go to matrix 0 to 3 and words 1, 3, 5, 7 to matrix 4 to 7.
  for (uint32_t j = 0; j < k_lod_slots; j++) {
    const made_t call = append_node_call(k_call_lod_set, base);
    call.call->slot = uint8_t(j);
    if (const uint32_t* w = r3d_sc_cull(base + k_lod_slot_words * j, k_lod_slot_words)) {
      call.call->flags |= k_cf_valid;
      for (uint32_t i = 0; i < k_lod_levels; i++) {
        call.call->matrix[i] = kt_bits_float(w[2 * i]);
        call.call->matrix[4 + i] = kt_bits_float(w[2 * i + 1]);
      }
    }
    apply_call(call.global);
  }
}

void decode_scene(const r3d_call_t& viewport, uint32_t word0, uint32_t address) {
  if (word0 & k_vp_off) return;
  const uint32_t* words = r3d_sc_cull(address, k_vp_read_words);
  if (!words) return;
  const uint32_t root = words[k_vp_word_root];
  r3d_sc_set_matbase(viewport.matbase);
  g_dec.in_tree = true;
  // Only a plain node link opens a tree; a root marked as a list or a model gives none.
  if (!(root & (k_link_model | k_link_list)) && (root & k_address_mask)) {
    decode_node(root & k_address_mask, 1);
    top_level_cut();
  }
  g_dec.in_tree = false;
}

void decode_viewport(uint32_t address) {
  r3d_call_t viewport, lights;
  r3d_dl_vp_t vp_item, light_item;
  uint32_t word0 = 0;
  float camera[16];
  const int decoded = r3d_sc_viewport(address, &viewport, &lights, &word0, camera, &vp_item, &light_item);
  if (decoded == 0) return;
  r3d_stream_t* s = g_dec.stream;
  // The items stay for the whole frame, unlike the calls: a hand-over empties the call buffer but
  // leaves item_count alone, so vp_item is an index into the frame's items whatever base is.
  viewport.vp_item = uint16_t(r3d_stream_vp_add(s, &vp_item));
  lights.vp_item = uint16_t(r3d_stream_vp_add(s, &light_item));
  append_complete(viewport);
  append_complete(lights);
  // Any result but 0 gives the viewport and lights records; only 2 also gives a LOD table and a
  // tree. The table comes first, so its slots are set before the nodes that name them.
  if (decoded == 2) {
    append_lod_table(light_item.light.lod_base);
    decode_scene(viewport, word0, address);
  }
  hand_over();
}

void decode_chain() {
  uint32_t address = k_first_viewport;
  for (uint32_t visited = 0; visited < k_walk_max_viewports;) {
    const uint32_t* head = r3d_sc_cull(address, 2);
    if (!head) return;
    // Taken before the viewport is decoded, because that reads much more through the same reader.
    const uint32_t next_word = head[k_vp_word_next];
    visited++;
    decode_viewport(address);
    const uint32_t next = next_word & k_address_mask;
    // A viewport that names itself ends the chain here; a longer loop runs until the limit on
    // visited viewports.
    if (next_word == k_vp_chain_end || next == 0 || next == address) return;
    address = next;
  }
}

// Starts the counters afresh but keeps the hook, chunk and apply settings its callers made.
// visits_reported is kept too, so a looping list is logged once until r3d_stream_reset and not in
// every frame.
void decode_field(r3d_stream_t* s) {
  g_dec.stream = s;
  g_dec.open_groups = 0;
  g_dec.base = 0;
  g_dec.handed = 0;
  g_dec.in_tree = false;
  g_dec.visits = 0;
  s->count = 0;
  s->item_count = 0;
  g_dec.statics = g_providers && g_providers->static_active && g_providers->static_active() != 0;
  r3d_sc_begin();

  r3d_call_t begin{};
  begin.kind = k_call_frame_begin;
  begin.ctab = r3d_sc_ctab();
  append_complete(begin);
  decode_chain();
  r3d_call_t end{};
  end.kind = k_call_frame_end;
  append_complete(end);
  // Hands over what followed the last viewport, at least FRAME_END when it was stored.
  hand_over();
}

void apply_edge(void (*edge)()) {
  if (edge) edge();
}

void decode_with(r3d_stream_t* s, int apply, r3d_stream_hook_fn hook, bool reuse) {
  g_dec.hook = hook;
  // Reuse without a hook would discard calls that nobody has received.
  g_dec.reuse = hook && reuse;
  g_dec.apply = apply != 0;
  if (g_dec.apply && g_providers) apply_edge(g_providers->apply_begin);
  decode_field(s);
  if (g_dec.apply && g_providers) apply_edge(g_providers->apply_end);
  // The plain r3d_stream_decode sets none of these, so they are cleared for it here.
  g_dec.hook = nullptr;
  g_dec.reuse = false;
  g_dec.apply = false;
}

}  // namespace

// ---- the call record ----

const char* r3d_call_kind_name(uint32_t kind) {
  static const char* const k_names[k_call_kinds] = {"?",       "FRAME_BEGIN", "FRAME_END",   "VIEWPORT",
                                                    "LIGHTS",  "LOD_SET",     "GROUP_BEGIN", "GROUP_END",
                                                    "INSTANCE", "LOD_CHILD",  "MODEL"};
  return kind < uint32_t(k_call_kinds) ? k_names[kind] : k_names[0];
}

// Expects a zeroed record: flags are only added, and a field whose flag is absent is not written.
void r3d_stream_node_fields(r3d_call_t* c, const uint32_t w[10], const float* matrix) {
  if (w[0] & k_n0_ctab) {
    c->flags |= k_cf_ctab;
    // A 20-bit value gathered from three words: bits 19-31 of word 3 give bits 0-12, bits 28-31 of
    // word 7 bits 13-16, and bits 25-27 of word 8 bits 17-19. With each part equal to 1 the result
    // is 1 + 8192 + 131072 = 139265.
    c->ctab = (w[3] >> 19) | (w[7] >> 28) << 13 | ((w[8] >> 25) & 0x7) << 17;
  }
  if (r3d_sc_step() > k_step_node_words) {
    if (w[1] & k_n1_scale) {
      c->flags |= k_cf_scale;
      // The two flags share the word with the number and must be cleared before its bits are read
      // as a float.
      c->scale = kt_bits_float(w[1] & ~(k_n1_scale | k_n1_no_cull));
    }
    if (w[1] & k_n1_no_cull) c->flags |= k_cf_no_cull;
    if (w[2] & k_n2_tex_offset) {
      c->flags |= k_cf_tex;
      // x has six bits, 0 to 63 units, and y five bits, 0 to 31 units.
      c->tex_x = int16_t(((w[2] >> 7) & 0x3F) * k_tex_offset_unit);
      c->tex_y = int16_t((w[2] & 0x1F) * k_tex_offset_unit);
      c->page = (w[2] & k_n2_page) ? 1 : 0;
      // Bit 1 of page depends on the state at decode time, so the same node words can give
      // different records.
      if ((w[2] & k_n2_private_page) && r3d_api_tex_private_armed()) c->page |= 2;
    }
  }
  if (w[0] & k_n0_translate) {
    c->flags |= k_cf_matrix | k_cf_translate;
    std::memset(c->matrix, 0, sizeof c->matrix);
    // Identity with the translation in elements 3, 7 and 11, the last column when read by rows.
    c->matrix[0] = c->matrix[5] = c->matrix[10] = c->matrix[15] = 1.0f;
    c->matrix[3] = kt_bits_float(w[4]);
    c->matrix[7] = kt_bits_float(w[5]);
    c->matrix[11] = kt_bits_float(w[6]);
  } else if ((w[3] & k_n3_matrix_mask) && matrix) {
    c->flags |= k_cf_matrix;
    std::memcpy(c->matrix, matrix, sizeof c->matrix);
  }
  if (w[0] & k_n0_reset_rotation) c->flags |= k_cf_reset_rotation;
  c->radius = r3d_sc_pro_float16((w[9] >> 16) & 0xFFFF);
  // Seven bits, 0 to 127, which matches the 128 slots of the LOD table.
  c->slot = uint8_t((w[3] >> 12) & 0x7F);
  // For an instance, decode_ordinary later replaces this with the link's address alone; a group
  // keeps the wider value.
  c->child = w[7] & k_model_mask;
}

// ---- the stream ----

uint32_t r3d_stream_vp_add(r3d_stream_t* stream, const r3d_dl_vp_t* item) {
  // When the array cannot grow, nothing is added and the answer is 0.
  if (!item_room(stream, uint64_t(stream->item_count) + 1, false)) return 0;
  stream->items[stream->item_count] = *item;
  return stream->item_count++;
}

int r3d_stream_vp_reserve(r3d_stream_t* stream, uint32_t n) { return item_room(stream, n, true) ? 0 : -1; }

// count is left alone, so a swap while calls are held does not carry them over. The old array
// passes to the caller, and the new one must come from the malloc family, since r3d_stream_free
// releases it with std::free.
void r3d_stream_swap_buffer(r3d_stream_t* stream, r3d_call_t* calls, uint32_t capacity, r3d_call_t** old_calls,
                            uint32_t* old_capacity) {
  if (old_calls) *old_calls = stream->calls;
  if (old_capacity) *old_capacity = stream->capacity;
  stream->calls = calls;
  stream->capacity = capacity;
}

void r3d_stream_free(r3d_stream_t* stream) {
  std::free(stream->calls);
  std::free(stream->items);
  *stream = r3d_stream_t{};
}

// ---- the decoder's viewport ----

int r3d_sc_viewport(uint32_t address, r3d_call_t* viewport, r3d_call_t* lights, uint32_t* word0,
                    float camera[16], r3d_dl_vp_t* viewport_item, r3d_dl_vp_t* lights_item) {
  uint32_t first_word = 0;
  const int decoded = viewport_decode(address, &first_word);
  *word0 = decoded ? first_word : 0;
  // Here only word0 has been written; the other outputs keep what the caller had in them.
  if (decoded == 0) return 0;
  r3d_work_t* w = r3d_work();
  *viewport = r3d_call_t{};
  *lights = r3d_call_t{};
  *viewport_item = r3d_dl_vp_t{};
  *lights_item = r3d_dl_vp_t{};
  viewport->kind = k_call_viewport;
  lights->kind = k_call_lights;
  viewport->address = address;
  lights->address = address;
  viewport_item->address = address;
  viewport_item->record = w->viewports[w->current_viewport];
  if (decoded == 2) {
    if (first_word & k_vp_off) viewport->flags |= k_cf_vp_off;
    lights->flags |= k_cf_valid;
  }
  lights_item->light = w->light;
  // Only a full decode reads the viewport's matrix base; otherwise matbase stays 0 and the camera
  // is the fixed axis exchange.
  const uint32_t* words = decoded == 2 ? r3d_sc_cull(address, k_vp_read_words) : nullptr;
  if (words) {
    viewport->matbase = words[k_vp_word_matbase] & k_address_mask;
    r3d_sc_set_matbase(viewport->matbase);
    r3d_walk_camera(viewport->matbase, camera);
  } else {
    std::memcpy(camera, k_axis_exchange, sizeof k_axis_exchange);
  }
  std::memcpy(viewport->matrix, camera, sizeof viewport->matrix);
  return decoded;
}

// ---- decoding ----

void r3d_stream_decode(r3d_stream_t* stream) { decode_field(stream); }

void r3d_stream_decode_fused(r3d_stream_t* stream, int apply, r3d_stream_hook_fn hook, int reuse) {
  decode_with(stream, apply, hook, reuse != 0);
}

void r3d_stream_decode_chunked(r3d_stream_t* stream, int apply, r3d_stream_hook_fn hook, uint32_t chunk,
                               int nested) {
  g_dec.chunk = chunk;
  // nested_cut relies on this: with chunk 0 it would otherwise cut before every node-level call.
  g_dec.nested = chunk != 0 && nested != 0;
  decode_with(stream, apply, hook, true);
  // Cleared so that a later fused decode does not cut at this chunk size.
  g_dec.chunk = 0;
  g_dec.nested = false;
}

// Inside the hook this is the base of the range being handed over. After a decode with reuse it
// equals the number of calls the decode stored.
uint32_t r3d_stream_decode_base() { return g_dec.base; }

// The pointer is kept, not the table's contents, so the table must outlive the decodes that use
// it.
void r3d_stream_set_providers(const r3d_stream_providers_t* providers) { g_providers = providers; }

void r3d_stream_reset() {
  g_dec = decoder_t{};
  g_providers = nullptr;
  g_scratch = r3d_call_t{};
}

// ---- diagnostics ----

namespace {

bool opens_group(const r3d_call_t& c) { return c.kind == k_call_group_begin; }

void dump_call(FILE* f, const r3d_call_t& c, int indent) {
  std::fprintf(f, "%*s%s", 2 * indent, "", r3d_call_kind_name(c.kind));
  switch (c.kind) {
    case k_call_lod_set:
      std::fprintf(f, " slot %u start %g %g %g %g scale %g %g %g %g", c.slot, c.matrix[0], c.matrix[1],
                   c.matrix[2], c.matrix[3], c.matrix[4], c.matrix[5], c.matrix[6], c.matrix[7]);
      break;
    case k_call_group_begin:
    case k_call_instance:
      std::fprintf(f, " node %06X child %07X slot %u radius %g", c.address, c.child, c.slot, c.radius);
      if (c.flags & k_cf_matrix) std::fprintf(f, " t %g %g %g", c.matrix[3], c.matrix[7], c.matrix[11]);
      break;
    case k_call_lod_child:
    case k_call_model:
      std::fprintf(f, " node %06X level %u model %06X", c.address, c.slot, c.child);
      break;
    default:
      std::fprintf(f, " address %06X", c.address);
      break;
  }
  std::fprintf(f, " flags %04X\n", c.flags);
}

// The first run of a pointer list named by a link word, as the report shows it.
void report_list_run(FILE* f, uint32_t link_word) {
  // Only a list link has a run to show. The run is cut at 16 entries to keep the line short, so a
  // longer list is shown in part.
  if ((link_word & (k_link_model | k_link_list)) != k_link_list) return;
  std::fprintf(f, "    list %06X:", link_word & k_address_mask);
  for (uint32_t i = 0; i < 16; i++) {
    const uint32_t* entry = r3d_sc_cull((link_word & k_address_mask) + i, 1);
    if (!entry || (*entry & k_list_stop)) break;
    std::fprintf(f, " %06X", *entry & k_address_mask);
    if (*entry & k_list_last) break;
  }
  std::fprintf(f, "\n");
}

// Reads culling RAM as it is when the report is written, which may differ from what the decode
// saw.
void report_viewport(FILE* f, const r3d_call_t& c) {
  const uint32_t* words = r3d_sc_cull(c.address, k_vp_read_words);
  const uint32_t root = words ? words[k_vp_word_root] : 0;
  std::fprintf(f, "  viewport %06X flags %04X matrices %06X root %08X\n", c.address, c.flags, c.matbase, root);
  const uint32_t* node = r3d_sc_cull(root & k_address_mask, k_node_words);
  if (words && node && !(root & (k_link_model | k_link_list))) report_list_run(f, node[7]);
}

// LOD_SET values that differ from the words of the default table.
uint32_t lod_differences(const r3d_stream_t* s) {
  uint32_t differ = 0;
  for (uint32_t i = 0; i < s->count; i++) {
    const r3d_call_t& c = s->calls[i];
    if (c.kind != k_call_lod_set) continue;
    const uint32_t* w = r3d_sc_cull(k_cull_lod_table + k_lod_slot_words * c.slot, k_lod_slot_words);
    bool same = w != nullptr;
    for (uint32_t k = 0; same && k < k_lod_levels; k++) {
      same = kt_float_bits(c.matrix[k]) == w[2 * k] && kt_float_bits(c.matrix[4 + k]) == w[2 * k + 1];
    }
    differ += same ? 0 : 1;
  }
  return differ;
}

bool same_item(const r3d_stream_t* a, const r3d_stream_t* b, const r3d_call_t& ca, const r3d_call_t& cb) {
  if (ca.kind != k_call_viewport && ca.kind != k_call_lights) return true;
  // The indices may differ between streams as long as the items they name are equal. If both are
  // out of range the items count as the same; if only one is, they differ.
  const bool has_a = ca.vp_item < a->item_count, has_b = cb.vp_item < b->item_count;
  if (!has_a || !has_b) return has_a == has_b;
  const r3d_dl_vp_t& ia = a->items[ca.vp_item];
  const r3d_dl_vp_t& ib = b->items[cb.vp_item];
  return ia.address == ib.address && std::memcmp(&ia.record, &ib.record, sizeof ia.record) == 0 &&
         std::memcmp(&ia.light, &ib.light, sizeof ia.light) == 0;
}

// The first field that differs, by name, or null.
const char* call_difference(const r3d_call_t& a, const r3d_call_t& b) {
  if (a.kind != b.kind) return "kind";
  if (a.flags != b.flags) return "flags";
  if (a.page != b.page || a.slot != b.slot || a.fresh != b.fresh) return "page, slot or fresh";
  if (a.address != b.address || a.child != b.child || a.ctab != b.ctab) return "address, child or ctab";
  // Compared as bits, so that equal NaNs do not count as a difference.
  if (kt_float_bits(a.scale) != kt_float_bits(b.scale) || kt_float_bits(a.radius) != kt_float_bits(b.radius)) {
    return "scale or radius";
  }
  if (a.tex_x != b.tex_x || a.tex_y != b.tex_y) return "texture offsets";
  if (a.end != b.end || a.matbase != b.matbase) return "end or matbase";
  if (a.identity != b.identity) return "identity";
  if (std::memcmp(a.matrix, b.matrix, sizeof a.matrix) != 0) return "matrix";
  return nullptr;
}

void note_difference(const char* tag, int* counter, const char* what, uint32_t index) {
  // The counter goes on past the log limit, so the caller still learns the full number of
  // differing comparisons.
  const int before = (*counter)++;
  if (before < k_compare_reports) {
    kt_log_write("[r3d] streams %s differ at call %u: %s\n", tag ? tag : "", index, what);
  }
}

}  // namespace

void r3d_stream_report(const r3d_stream_t* s, FILE* f) {
  uint32_t pool = 0, lo = 0, entries = 0;
  int depth = 0;
  std::fprintf(f, "[r3d] stream: %u calls, %u viewport items\n", s->count, s->item_count);
  for (uint32_t i = 0; i < s->count; i++) {
    const r3d_call_t& c = s->calls[i];
    if (c.kind == k_call_viewport) report_viewport(f, c);
    if (c.kind == k_call_group_end && depth > 0) depth--;
    if (c.kind != k_call_group_begin && c.kind != k_call_instance) continue;
    if (c.address >= k_cull_node_pool && c.address < k_cull_node_pool + k_cull_nodes * k_cull_node_words) pool++;
    if (c.flags & k_cf_cull_lo) lo++;
    // At depth 0 no group is open, so these are the nodes of the viewports' root chains.
    if (depth == 0) entries++;
    if (opens_group(c)) depth++;
  }
  std::fprintf(f, "  LOD slots differing from the table at %06X: %u\n", k_cull_lod_table, lod_differences(s));
  std::fprintf(f, "  nodes: %u of the pool, %u in culling RAM lo, %u entry points\n", pool, lo, entries);
}

void r3d_stream_dump(const r3d_stream_t* s, FILE* f) {
  int depth = 0;
  for (uint32_t i = 0; i < s->count; i++) {
    const r3d_call_t& c = s->calls[i];
    if ((c.kind == k_call_group_end || c.kind == k_call_viewport) && depth > 0) depth--;
    if (c.kind == k_call_viewport) depth = 0;
    dump_call(f, c, depth);
    // A viewport sits at indent 0, its lights, LOD slots and root nodes at 1, and the contents of
    // a root group at 2.
    if (c.kind == k_call_viewport || opens_group(c)) depth++;
  }
}

// Stops at the first difference, so one comparison adds at most 1 to the counter. With unequal
// counts no calls are compared, and the index reported is the shorter length: for 10 and 12 calls
// it is 10, the first index that only one stream has.
int compare_streams_t(const r3d_stream_t* a, const r3d_stream_t* b, const char* tag, int* counter) {
  if (a->count != b->count) {
    note_difference(tag, counter, "call counts", std::min(a->count, b->count));
    return 1;
  }
  for (uint32_t i = 0; i < a->count; i++) {
    const char* what = call_difference(a->calls[i], b->calls[i]);
    if (!what && !same_item(a, b, a->calls[i], b->calls[i])) what = "viewport item";
    if (!what) continue;
    note_difference(tag, counter, what, i);
    return 1;
  }
  return 0;
}
