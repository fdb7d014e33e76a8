// A recording fake of the scene model's calls that the 3D world makes, in
// the scene model's place: every call as an event, in order, with its
// arguments; and the mirror those calls build, the culling words they
// wrote by id, to hold against the game's own copy in guest memory.
//
//   kt_test::scene_recorder rec;  // in place for its scope
//   node_add_object(7);
//   EXPECT_EQ(rec.last(scene_call::node).node.object, 7u);
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "game/world/scene_calls.h"

namespace kt_test {

enum class scene_call {
  frame_begin,
  frame_end,
  node,
  group_end,
  list_word,
  mtx_slot,
  pool_init,
  static_ref,
  owner_swap,
  chain_end,
  viewport_words,
  viewport_commit,
  vp_seeded,
  vp_seed,
  vp_flags,
  vp_rect,
  vp_projection,
  vp_sun_level,
  vp_sun_dir,
  vp_fog_spot,
  vp_verify,
  lod_set,
  lod_reset,
  lod_dma,
  halvex_child,
  halvex_latched,
  halvex_resident,
  id_subkey,
  id_flipbook,
  model_field,
  halvex_set,
  halvex_confirm,
  halvex_drawn_in,
};

struct scene_event {
  scene_call call;
  // The first two integer arguments (id, slot, word, object, part ...).
  uint32_t a = 0, b = 0;
  // The words handed over: a node record's 22, a matrix slot's 12, a
  // template's 10, a viewport's 48, a LOD slot's 8, four integers of a
  // rectangle, float bits of the float arguments, the fog and spot record's
  // 21, a flags record's 5, a LOD set's 9 (slot, starts, scales) or a root
  // record's 32.
  std::vector<uint32_t> words;
  // The node record, for node events.
  r3d_api_node_t node{};
  // For node events: the word ORed into another of the node's words
  // (0x1002E4), as guest memory held it at the call.
  uint32_t or_word = 0;
};

class scene_recorder {
 public:
  // Puts the recorder in the scene model's place until it is destroyed.
  // One recorder at a time.
  scene_recorder();
  ~scene_recorder();
  scene_recorder(const scene_recorder&) = delete;
  scene_recorder& operator=(const scene_recorder&) = delete;

  const std::vector<scene_event>& events() const { return events_; }
  std::vector<scene_event> of(scene_call call) const;
  // The last event of a kind; a test fails when there is none.
  scene_event last(scene_call call) const;
  size_t count(scene_call call) const;
  void clear() { events_.clear(); }

  // The culling words the calls wrote, by id (nodes as the scene model
  // writes them: words 0-7 from the record, 8-9 kept from the pool's
  // template).
  const std::map<uint32_t, uint32_t>& mirror() const { return mirror_; }
  uint32_t mirror_word(uint32_t id) const;

  // What the imported car's calls answer: part models (0 by default: no
  // imported car), the latch and whether it is resident.
  void set_halvex_child(uint32_t part, uint32_t model) { halvex_[part & 15] = model; }
  void set_halvex_latched(int32_t latched) { latched_ = latched; }
  void set_halvex_resident(int resident) { resident_ = resident; }
  // Whether the imported car's pack counts as available: a latch set or
  // confirm holds only then (off by default).
  void set_halvex_available(bool available) { available_ = available; }
  bool halvex_available() const { return available_; }
  // What the owner swap answers before it is first called.
  void set_owner(uint32_t owner) { owner_ = owner; }
  // Whether the scene model records the game's scene (on by default), and
  // whether its viewport shadow counts as seeded this field: a seed sets
  // it, a frame begin clears it.
  void set_enabled(int enabled) { enabled_ = enabled; }
  int enabled() const { return enabled_; }
  void set_seeded(bool seeded) { seeded_ = seeded; }
  int seeded() const { return seeded_ ? 1 : 0; }

  // The calls' entry points write through this.
  void record(scene_event event) { events_.push_back(std::move(event)); }
  void put(uint32_t id, uint32_t word) { mirror_[id] = word; }
  void put_run(uint32_t id, const uint32_t* words, uint32_t count);
  uint32_t halvex_child(uint32_t part) const { return part < 16 ? halvex_[part] : 0; }
  int32_t halvex_latched() const { return latched_; }
  int halvex_resident() const { return resident_; }
  uint32_t swap_owner(uint32_t owner);

 private:
  std::vector<scene_event> events_;
  std::map<uint32_t, uint32_t> mirror_;
  std::array<uint32_t, 16> halvex_{};
  int32_t latched_ = 0;
  int resident_ = 0;
  bool available_ = false;
  uint32_t owner_ = 0;
  int enabled_ = 1;
  bool seeded_ = false;
};

// The record of the recorder's calls, for the check that it fills every
// entry.
const world_scene_calls& scene_recorder_calls();

}  // namespace kt_test
