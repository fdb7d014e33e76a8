/*
 * Puts a table of plain functions where the 3D world expects the scene model's calls, and keeps
 * what they are given. The functions take no context, so they find the current scene_recorder
 * through one file-wide pointer, which its constructor sets and its destructor clears. Nearly all
 * of them append an event first or last, and those that carry culling words with an address or
 * slot also write them to the mirror. Answers the world asks for, such as the owner or the latch,
 * come from state held in the recorder, which tests can set beforehand.
 */
#include "tests/support/r3d/scene_recorder.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>

#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"

namespace kt_test {

namespace {

// Null whenever no recorder is in place. Nothing guards it, so the recorder and the calls belong
// on one thread.
scene_recorder* g_recorder;

// Dereferences without a check: the functions below may run only while a recorder lives, though
// their table can be inspected at any time.
scene_recorder& rec() { return *g_recorder; }

// Leaves node and or_word at their defaults; the node call fills them in afterwards.
scene_event event(scene_call call, uint32_t a = 0, uint32_t b = 0,
                  std::vector<uint32_t> words = {}) {
  scene_event e;
  e.call = call;
  e.a = a;
  e.b = b;
  e.words = std::move(words);
  return e;
}

// Copies the words, so an event stays valid after the caller reuses its buffer.
std::vector<uint32_t> run(const uint32_t* words, uint32_t count) {
  return std::vector<uint32_t>(words, words + count);
}

std::vector<uint32_t> float_bits(std::initializer_list<float> values) {
  std::vector<uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

// ---- the calls ------------------------------------------------------------------------

// Asked before most viewport calls; answered, not recorded.
int enabled() { return rec().enabled(); }

int frame_begin() {
  // Only the seeded flag is cleared; events and mirror words carry over from one field to the
  // next.
  rec().set_seeded(false);
  rec().record(event(scene_call::frame_begin));
  return 1;
}

int frame_end() {
  rec().record(event(scene_call::frame_end));
  return 1;
}

// A node's words 0-7 as the scene model writes them; 8 and 9 stay.
int node(const r3d_api_node_t* n) {
  // Reads 22 words in a row starting at kind, so it depends on the record's layout; a change to
  // r3d_api_node_t must be matched here.
  scene_event e = event(scene_call::node, n->address, n->kind, run(&n->kind, 22));
  e.node = *n;
  // Read from guest memory now, because the game may change the word after the call.
  e.or_word = kt_r32(k_node_word3_flags);
  rec().record(e);
  // The event is already recorded, so a node outside the pool still shows in events while the
  // mirror stays untouched and the answer is 0.
  if (n->address < k_cull_node_pool || n->address >= k_cull_node_pool + k_cull_nodes * k_cull_node_words) {
    return 0;
  }
  bool placed = n->kind == k_node_translated;
  // 22 is the 0x16 of a translated node; other kinds, groups included, get 6.
  rec().put(n->address, placed ? 22u : 6u);
  for (uint32_t i = 0; i < 3; i++) {
    rec().put(n->address + 1 + i, n->words1_3[i]);
    // Zeros are written on purpose for other kinds, so a reused slot does not keep the translation
    // of its previous node.
    rec().put(n->address + 4 + i, placed ? n->translation[i] : 0);
  }
  rec().put(n->address + 7, n->link);
  return 1;
}

int group_end() {
  rec().record(event(scene_call::group_end));
  return 1;
}

int list_word(uint32_t id, uint32_t word) {
  rec().record(event(scene_call::list_word, id, word));
  rec().put(id, word);
  return 1;
}

// A run is recorded as its single calls, in order.
void list_words(uint32_t first, const uint32_t* words, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) (void)list_word(first + i, words[i]);
}

int mtx_slot(uint32_t slot, const uint32_t words[k_cull_matrix_words]) {
  rec().record(event(scene_call::mtx_slot, slot, 0, run(words, k_cull_matrix_words)));
  rec().put_run(k_cull_matrix_table + k_cull_matrix_words * slot, words, k_cull_matrix_words);
  return 1;
}

// One event, but the template is laid over every node of the pool. Words 8 and 9 of a node come
// from here, since the node call does not write them.
int pool_init(const uint32_t words[k_cull_node_words]) {
  rec().record(event(scene_call::pool_init, 0, 0, run(words, k_cull_node_words)));
  for (uint32_t n = 0; n < k_cull_nodes; n++) {
    rec().put_run(k_cull_node_pool + k_cull_node_words * n, words, k_cull_node_words);
  }
  return 1;
}

uint64_t static_ref(uint32_t object) {
  rec().record(event(scene_call::static_ref, object));
  return 0;
}

// Recorded as single references, so the events do not show how they were batched.
void static_refs(const uint32_t* objects, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) (void)static_ref(objects[i]);
}

// The event holds the new owner and the answer is the one before: with 5 set, swapping in 9
// returns 5, and the next swap returns 9.
uint32_t owner_swap(uint32_t owner) {
  rec().record(event(scene_call::owner_swap, owner));
  return rec().swap_owner(owner);
}

int chain_end(uint32_t id, uint32_t word) {
  rec().record(event(scene_call::chain_end, id, word));
  rec().put(id, word);
  return 1;
}

int viewport_words(uint32_t id, const uint32_t words[k_vp_words]) {
  rec().record(event(scene_call::viewport_words, id, 0, run(words, k_vp_words)));
  rec().put_run(id, words, k_vp_words);
  return 1;
}

int viewport_commit(uint32_t id, const r3d_api_root_t* root) {
  std::vector<uint32_t> words;
  // A null root is a valid call: it leaves words empty and b at 0, which tells it from a commit
  // with a root. The count follows the record's size.
  if (root) words = run(&root->word0, sizeof *root / 4);
  rec().record(event(scene_call::viewport_commit, id, root ? 1 : 0, words));
  return 1;
}

int vp_seeded() {
  rec().record(event(scene_call::vp_seeded));
  return rec().seeded();
}

// No address comes with a seed, so its words go to the event and not to the mirror.
int vp_seed(const uint32_t words[k_vp_words]) {
  rec().set_seeded(true);
  rec().record(event(scene_call::vp_seed, 0, 0, run(words, k_vp_words)));
  return 1;
}

int vp_flags(const r3d_api_vp_flags_t* flags) {
  // The five fields are read as one run from priority on, so they must stay adjacent and in this
  // order.
  rec().record(event(scene_call::vp_flags, 0, 0, run(&flags->priority, 5)));
  return 1;
}

int vp_rect(uint32_t y0, uint32_t x0, uint32_t height, uint32_t width) {
  rec().record(event(scene_call::vp_rect, 0, 0, {y0, x0, height, width}));
  return 1;
}

int vp_projection(float px, float py, float cy, float cx) {
  rec().record(event(scene_call::vp_projection, 0, 0, float_bits({px, py, cy, cx})));
  return 1;
}

int vp_sun_level(float level) {
  rec().record(event(scene_call::vp_sun_level, 0, 0, float_bits({level})));
  return 1;
}

int vp_sun_dir(float z, float minus_x, float y) {
  rec().record(event(scene_call::vp_sun_dir, 0, 0, float_bits({z, minus_x, y})));
  return 1;
}

int vp_fog_spot(const r3d_api_fog_spot_t* fields) {
  // Likewise one run of 21 words, starting at los_y.
  rec().record(event(scene_call::vp_fog_spot, 0, 0, run(&fields->los_y, 21)));
  return 1;
}

int vp_verify(const uint32_t image[k_vp_words]) {
  rec().record(event(scene_call::vp_verify, 0, 0, run(image, k_vp_words)));
  return 0;
}

int lod_set(uint32_t slot, const float starts[4], const float scales[4]) {
  // The slot is both the event's a and words[0], which puts the starts at words 1-4 and the scales
  // at 5-8. The mirror is not written.
  std::vector<uint32_t> words = {slot};
  for (int i = 0; i < 4; i++) words.push_back(std::bit_cast<uint32_t>(starts[i]));
  for (int i = 0; i < 4; i++) words.push_back(std::bit_cast<uint32_t>(scales[i]));
  rec().record(event(scene_call::lod_set, slot, 0, words));
  return 1;
}

int lod_reset() {
  rec().record(event(scene_call::lod_reset));
  return 1;
}

int lod_dma(uint32_t slot, const uint32_t words[k_cull_lod_slot_words]) {
  rec().record(event(scene_call::lod_dma, slot, 0, run(words, k_cull_lod_slot_words)));
  // A slot past the table would land on other culling words of the mirror, so it is recorded only
  // as an event; the answer is 1 either way.
  if (slot < k_cull_lod_slots) {
    rec().put_run(k_cull_lod_table + k_cull_lod_slot_words * slot, words, k_cull_lod_slot_words);
  }
  return 1;
}

uint32_t halvex_child(uint32_t part) {
  rec().record(event(scene_call::halvex_child, part));
  // Parts from 16 up answer 0, as does a part with no model set.
  return rec().halvex_child(part);
}

int32_t halvex_latched() {
  rec().record(event(scene_call::halvex_latched));
  return rec().halvex_latched();
}

int halvex_resident() {
  rec().record(event(scene_call::halvex_resident));
  return rec().halvex_resident();
}

// Answers 0, as the scene model does with sub-keys on.
int id_subkey(uint32_t key) {
  rec().record(event(scene_call::id_subkey, key));
  return 0;
}

void id_flipbook() { rec().record(event(scene_call::id_flipbook)); }

void model_field(uint32_t cause) { rec().record(event(scene_call::model_field, cause)); }

void halvex_set(int32_t value) {
  rec().record(event(scene_call::halvex_set, uint32_t(value)));
  // Any nonzero value latches as 1, and only with the pack available; otherwise the latch drops to
  // 0, even if it was set. The event keeps the raw value, so -1 reads as 0xFFFFFFFF.
  rec().set_halvex_latched(value != 0 && rec().halvex_available() ? 1 : 0);
}

void halvex_confirm(int32_t car, int32_t view_held, int32_t value) {
  // The car is in a, the held view in b and the value in words[0].
  rec().record(event(scene_call::halvex_confirm, uint32_t(car), uint32_t(view_held),
                     {uint32_t(value)}));
  rec().set_halvex_latched(value != 0 && rec().halvex_available() ? 1 : 0);
}

void halvex_drawn_in(uint32_t state) { rec().record(event(scene_call::halvex_drawn_in, state)); }

// Designated initialisers must follow the order of the struct's declaration. An entry left out
// compiles and is null, so a new call needs its line here.
const world_scene_calls k_calls = {
    .enabled = enabled,
    .frame_begin = frame_begin,
    .frame_end = frame_end,
    .node = node,
    .group_end = group_end,
    .list_word = list_word,
    .list_words = list_words,
    .mtx_slot = mtx_slot,
    .pool_init = pool_init,
    .static_ref = static_ref,
    .static_refs = static_refs,
    .owner_swap = owner_swap,
    .chain_end = chain_end,
    .viewport_words = viewport_words,
    .viewport_commit = viewport_commit,
    .vp_seeded = vp_seeded,
    .vp_seed = vp_seed,
    .vp_flags = vp_flags,
    .vp_rect = vp_rect,
    .vp_projection = vp_projection,
    .vp_sun_level = vp_sun_level,
    .vp_sun_dir = vp_sun_dir,
    .vp_fog_spot = vp_fog_spot,
    .vp_verify = vp_verify,
    .lod_set = lod_set,
    .lod_reset = lod_reset,
    .lod_dma = lod_dma,
    .halvex_child = halvex_child,
    .halvex_latched = halvex_latched,
    .halvex_resident = halvex_resident,
    .id_subkey = id_subkey,
    .id_flipbook = id_flipbook,
    .model_field = model_field,
    .halvex_set = halvex_set,
    .halvex_confirm = halvex_confirm,
    .halvex_drawn_in = halvex_drawn_in,
};

}  // namespace

scene_recorder::scene_recorder() {
  // The failure does not stop the test, and the newer recorder takes the place regardless.
  if (g_recorder) ADD_FAILURE() << "a second scene recorder while one is in place";
  g_recorder = this;
  world_scene_use(&k_calls);
}

scene_recorder::~scene_recorder() {
  // The table is withdrawn before the pointer is cleared; in the other order a call could meet a
  // null recorder.
  world_scene_use(nullptr);
  g_recorder = nullptr;
}

// Returns copies in call order, which outlast a clear().
std::vector<scene_event> scene_recorder::of(scene_call call) const {
  std::vector<scene_event> found;
  for (const scene_event& e : events_) {
    if (e.call == call) found.push_back(e);
  }
  return found;
}

scene_event scene_recorder::last(scene_call call) const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->call == call) return *it;
  }
  // A non-fatal failure: the caller goes on with an event of the right kind whose arguments are
  // zero and whose words are empty, so indexing into words needs care.
  ADD_FAILURE() << "no scene call of kind " << static_cast<int>(call);
  scene_event none;
  none.call = call;
  return none;
}

size_t scene_recorder::count(scene_call call) const {
  size_t n = 0;
  for (const scene_event& e : events_) n += e.call == call;
  return n;
}

// A word never written reads 0, just like one written as 0; look in mirror() to tell them apart.
uint32_t scene_recorder::mirror_word(uint32_t id) const {
  auto it = mirror_.find(id);
  return it == mirror_.end() ? 0 : it->second;
}

void scene_recorder::put_run(uint32_t id, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) mirror_[id + i] = words[i];
}

uint32_t scene_recorder::swap_owner(uint32_t owner) {
  uint32_t previous = owner_;
  owner_ = owner;
  return previous;
}

const world_scene_calls& scene_recorder_calls() { return k_calls; }

}  // namespace kt_test
