// Previous poses. Two tables take turns: the field being built fills one
// while the other still holds the previous field, and a new field number
// flips them. Slots carry the stamp of the generation that wrote them, so a
// table is emptied by a new stamp rather than by clearing it. Each instance
// keeps its previous pose only when it moved, turned and travelled through
// the world little enough to be one motion; a viewport whose camera cut
// draws every instance at its newest pose.
#include "r3d/r3d_prev.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "r3d/r3d_scene.h"
#include "r3d/r3d_work.h"
#include "runtime/core/field_clock.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// ---- constants ----

constexpr uint32_t k_first_slots = 4096;
constexpr uint32_t k_first_poses = 1024;
constexpr uint64_t k_oldest_previous = 4;  // fields
constexpr uint32_t k_pose_floats = 12;
constexpr size_t k_pose_bytes = k_pose_floats * sizeof(float);
// Turn limits from a right angle up leave only the sign test.
constexpr float k_widest_angle = 1.5707f;
// The limits used when no interpolation state can be made.
constexpr float k_fallback_move_sq = 40000.0f;
constexpr float k_fallback_angle = 1.2f;
constexpr float k_fallback_world = 4.0f;

void* plain_realloc(void* old, size_t bytes) { return std::realloc(old, bytes); }
r3d_realloc_fn g_realloc = plain_realloc;

// ---- state ----

struct pv_counts_t {
  uint64_t builds, instances, newest, cut;
};

struct pv_state_t {
  bool on, switch_read, timing;
  bool active;  // this field's build is tracked
  r3d_interp_t* ip;
  bool ip_tried;
  pv_table_t tab[2];
  uint32_t cur;   // the table of the field being built
  uint32_t live;  // live slots of the current table
  uint32_t generation;
  bool prev_ok;  // the other table holds the previous field
  // The cameras of the field before the previous one.
  float older_cam[k_r3d_max_viewports][12];
  uint64_t older_field;
  uint32_t older_ncam;
  bool cut[k_r3d_max_viewports], cut_before[k_r3d_max_viewports];
  uint64_t field;
  uint64_t field_override;
  bool override_set;
  float move_sq, cos_sq, world;
  float* pmv;
  uint32_t pmv_cap;  // in poses
  float pproj[k_r3d_max_viewports][4];
  uint32_t newest;
  uint32_t last_count;  // instances of the last field, to size the next table
  uint32_t done;        // instances posed this field
  pv_counts_t build_counts, running;
};
pv_state_t g_pv;
std::atomic<uint64_t> g_pv_ticks;
uint64_t g_stats_stamp, g_stats_us;
bool g_stats_once;

// Where the cameras of the field being built come from.
struct cam_source_t {
  const r3d_gpu_vp_t* records;
  const pv_cams_t* copy;
  uint32_t count;
  const float* at(uint32_t v) const {
    if (v >= count) return nullptr;
    return records ? records[v].camera : copy->cam[v];
  }
};

// ---- switching ----

bool tracking_on() {
  if (!g_pv.switch_read) {
    g_pv.switch_read = true;
    g_pv.on = kt_switch_on("KT_R3D_PREV") != 0;
  }
  return g_pv.on;
}

// Every allocation failure ends the tracking until it is switched on again.
void switch_off() {
  g_pv.on = false;
  g_pv.active = false;
}

void* zeroed(size_t bytes) {
  void* p = g_realloc(nullptr, bytes);
  if (p) std::memset(p, 0, bytes);
  return p;
}

// ---- first use ----

// The limits of the interpolation's configuration, or fixed ones when no
// interpolation state can be made.
void take_thresholds() {
  g_pv.ip = r3d_interp_new(nullptr);
  float cfg[k_ip_cfg_count] = {};
  cfg[k_ip_angle] = k_fallback_angle;
  cfg[k_ip_world] = k_fallback_world;
  if (g_pv.ip) r3d_interp_cfg(g_pv.ip, cfg);
  g_pv.move_sq = g_pv.ip ? cfg[k_ip_move] * cfg[k_ip_move] : k_fallback_move_sq;
  const float c = std::cos(cfg[k_ip_angle]);
  g_pv.cos_sq = cfg[k_ip_angle] < k_widest_angle ? c * c : 0;
  g_pv.world = cfg[k_ip_world];
}

bool first_use() {
  if (g_pv.tab[0].slots && g_pv.tab[1].slots) return true;
  if (!g_pv.ip_tried) {
    g_pv.ip_tried = true;
    g_pv.timing = kt_switch_set("KT_R3D_PREV_TIME") != 0;
    take_thresholds();
  }
  for (pv_table_t& t : g_pv.tab) {
    std::free(t.slots);
    t = pv_table_t{};
    t.slots = static_cast<pv_slot_t*>(zeroed(k_first_slots * sizeof(pv_slot_t)));
    t.capacity = t.slots ? k_first_slots : 0;
  }
  if (g_pv.tab[0].slots && g_pv.tab[1].slots) return true;
  kt_log_write("[r3d-prev] out of memory: the previous poses off\n");
  switch_off();
  return false;
}

// ---- the field's set-up ----

void next_generation() {
  if (++g_pv.generation != 0) return;
  // Slots of the wrapped generations could read as live: clear them all.
  for (pv_table_t& t : g_pv.tab) {
    std::memset(t.slots, 0, size_t(t.capacity) * sizeof(pv_slot_t));
    t.stamp = 0;
  }
  g_pv.generation = 1;
}

void forget_history() {
  g_pv.tab[g_pv.cur ^ 1].stamp = 0;
  g_pv.older_ncam = 0;
  std::memset(g_pv.cut_before, 0, sizeof g_pv.cut_before);
}

// The table the field is built into: the last field's again when the same
// field is built again, the other one for a later field.
void choose_table(uint64_t field) {
  const pv_table_t& cur = g_pv.tab[g_pv.cur];
  const pv_table_t& other = g_pv.tab[g_pv.cur ^ 1];
  if (cur.stamp == 0 || cur.field > field) {
    forget_history();
  } else if (cur.field < field) {
    g_pv.older_ncam = other.stamp ? other.ncam : 0;
    g_pv.older_field = other.stamp ? other.field : 0;
    std::memcpy(g_pv.older_cam, other.cam, sizeof g_pv.older_cam);
    std::memcpy(g_pv.cut_before, g_pv.cut, sizeof g_pv.cut_before);
    g_pv.cur ^= 1;
  }
  const pv_table_t& prev = g_pv.tab[g_pv.cur ^ 1];
  g_pv.prev_ok = prev.stamp != 0 && prev.field < field && field - prev.field <= k_oldest_previous;
  pv_table_t& mine = g_pv.tab[g_pv.cur];
  mine.stamp = g_pv.generation;
  mine.field = field;
  g_pv.live = 0;
}

// Room for twice the last field's instances; the slots need no clearing.
bool size_table() {
  pv_table_t& t = g_pv.tab[g_pv.cur];
  const uint64_t needed = uint64_t(g_pv.last_count) * 2 + 64;
  uint64_t capacity = k_first_slots;
  while (capacity < needed) capacity *= 2;
  if (t.capacity >= capacity) return true;
  void* slots = capacity <= UINT32_MAX ? zeroed(size_t(capacity) * sizeof(pv_slot_t)) : nullptr;
  if (!slots) return false;
  std::free(t.slots);
  t.slots = static_cast<pv_slot_t*>(slots);
  t.capacity = uint32_t(capacity);
  return true;
}

// ---- the tables ----

// The slot of key, or the free slot where it belongs; null only when a
// table has no free slot, which its sizing rules out.
pv_slot_t* probe(const pv_table_t& t, uint64_t key) {
  const uint32_t mask = t.capacity - 1;
  uint32_t at = uint32_t(key) & mask;
  for (uint32_t n = 0; n < t.capacity; n++, at = (at + 1) & mask) {
    pv_slot_t* slot = &t.slots[at];
    if (slot->stamp != t.stamp || slot->key == key) return slot;
  }
  return nullptr;
}

const pv_slot_t* find_live(const pv_table_t& t, uint64_t key) {
  const pv_slot_t* slot = t.slots ? probe(t, key) : nullptr;
  return slot && slot->stamp == t.stamp && slot->key == key ? slot : nullptr;
}

bool grow_table() {
  pv_table_t& t = g_pv.tab[g_pv.cur];
  if (t.capacity > UINT32_MAX / 2) return false;
  pv_table_t grown = t;
  grown.capacity = t.capacity * 2;
  grown.slots = static_cast<pv_slot_t*>(zeroed(size_t(grown.capacity) * sizeof(pv_slot_t)));
  if (!grown.slots) return false;
  for (uint32_t i = 0; i < t.capacity; i++) {
    if (t.slots[i].stamp == t.stamp) *probe(grown, t.slots[i].key) = t.slots[i];
  }
  std::free(t.slots);
  t.slots = grown.slots;
  t.capacity = grown.capacity;
  return true;
}

pv_slot_t* take_free(pv_slot_t* slot, uint64_t key) {
  *slot = pv_slot_t{};
  slot->key = key;
  slot->stamp = g_pv.tab[g_pv.cur].stamp;
  g_pv.live++;
  return slot;
}

// This instance's slot in the current table. A key already taken this
// field makes the instance a further duplicate of its identity, with a key
// of its own, so the n-th duplicate meets the previous field's n-th.
pv_slot_t* claim_slot(const r3d_gpu_meta_t& meta) {
  const pv_table_t& t = g_pv.tab[g_pv.cur];
  const uint64_t key = r3d_interp_key(meta.identity, meta.viewport);
  pv_slot_t* first = probe(t, key);
  if (!first) return nullptr;
  if (first->stamp != t.stamp) return take_free(first, key);
  for (;;) {
    const uint64_t derived = r3d_interp_key(meta.identity, meta.viewport, ++first->duplicates);
    pv_slot_t* slot = probe(t, derived);
    if (!slot) return nullptr;
    if (slot->stamp != t.stamp) return take_free(slot, derived);
  }
}

// ---- posing ----

void column(const float* pose, int k, float out[3]) {
  for (int i = 0; i < 3; i++) out[i] = pose[4 * i + k];
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the previous pose q and the newest pose n are one motion: a move
// within the limit, no axis turned past the angle limit or reversed, and
// no jump through the world faster than the world limit.
bool one_motion(const float* q, const float* n, uint32_t viewport, const cam_source_t& cams) {
  const float move[3] = {n[3] - q[3], n[7] - q[7], n[11] - q[11]};
  if (dot3(move, move) > g_pv.move_sq) return false;
  for (int k = 0; k < 3; k++) {
    float aq[3], an[3];
    column(q, k, aq);
    column(n, k, an);
    const float d = dot3(aq, an);
    if (d <= 0 || dot3(an, an) * dot3(aq, aq) * g_pv.cos_sq > d * d) return false;
  }
  const pv_table_t& prev = g_pv.tab[g_pv.cur ^ 1];
  if (!(g_pv.world > 0) || viewport >= k_r3d_max_viewports || viewport >= prev.ncam) return true;
  const float* camera = cams.at(viewport);
  float before[3], now[3];
  if (!camera || !pv_world(prev.cam[viewport], q, before) || !pv_world(camera, n, now)) return true;
  const float d[3] = {now[0] - before[0], now[1] - before[1], now[2] - before[2]};
  const float fields = float(g_pv.field - prev.field);
  return !(dot3(d, d) > fields * fields * g_pv.world * g_pv.world);
}

bool pose_room(uint32_t i) {
  if (i < g_pv.pmv_cap) return true;
  const uint64_t grown = uint64_t(i) + i / 2 + k_first_poses;
  if (grown > SIZE_MAX / k_pose_bytes || grown > UINT32_MAX) return false;
  void* p = g_realloc(g_pv.pmv, size_t(grown) * k_pose_bytes);
  if (!p) return false;
  g_pv.pmv = static_cast<float*>(p);
  g_pv.pmv_cap = uint32_t(grown);
  return true;
}

// Entry i of the pose array: the previous pose when it may be blended
// from, else the newest. Every slot keeps the newest for the next field.
void pose_instance(uint32_t i, const r3d_gpu_inst_t& inst, const r3d_gpu_meta_t& meta, const cam_source_t& cams) {
  if (!pose_room(i)) return switch_off();
  float* out = g_pv.pmv + size_t(i) * k_pose_floats;
  const float* now = r3d_interp_pose(inst);
  if (meta.identity == 0) {
    std::memcpy(out, now, k_pose_bytes);
    g_pv.newest++;
    return;
  }
  if (g_pv.tab[g_pv.cur].capacity < 2ull * g_pv.live + 4 && !grow_table()) return switch_off();
  pv_slot_t* slot = claim_slot(meta);
  if (!slot) return switch_off();
  const pv_slot_t* before = g_pv.prev_ok && !meta.snap ? find_live(g_pv.tab[g_pv.cur ^ 1], slot->key) : nullptr;
  if (before && one_motion(before->pose, now, meta.viewport, cams)) {
    std::memcpy(out, before->pose, k_pose_bytes);
  } else {
    std::memcpy(out, now, k_pose_bytes);
    g_pv.newest++;
  }
  std::memcpy(slot->pose, now, k_pose_bytes);
}

void pose_range(const r3d_gpu_inst_t* inst, const r3d_gpu_meta_t* meta, uint32_t count, const cam_source_t& cams) {
  if (!g_pv.active || !inst || !meta || count <= g_pv.done) return;
  const bool ph = r3d_ph_on() != 0;
  const bool timed = ph || g_pv.timing;
  const uint64_t start = timed ? kt_fine_stamp() : 0;
  for (uint32_t i = g_pv.done; i < count && g_pv.active; i++) pose_instance(i, inst[i], meta[i], cams);
  if (g_pv.active) g_pv.done = count;
  if (!timed) return;
  const uint64_t ticks = kt_fine_stamp() - start;
  g_pv_ticks.fetch_add(ticks, std::memory_order_relaxed);
  if (ph) r3d_ph_add(k_ph_poses, ticks);
}

// ---- the field's end ----

// Marks the viewports whose camera cut between the previous field and this
// one, judged against the motion before when the field before is known.
uint32_t find_cuts(uint32_t n, const r3d_gpu_vp_t* vps) {
  const pv_table_t& prev = g_pv.tab[g_pv.cur ^ 1];
  const float dt = float(g_pv.field - prev.field);
  uint32_t cuts = 0;
  for (uint32_t i = 0; i < n && i < prev.ncam; i++) {
    const bool older = !g_pv.cut_before[i] && i < g_pv.older_ncam && g_pv.older_field < prev.field;
    const float dt2 = older ? float(prev.field - g_pv.older_field) : 1.0f;
    if (r3d_interp_cam_cut(g_pv.ip, older ? g_pv.older_cam[i] : nullptr, prev.cam[i], vps[i].camera, dt, dt2)) {
      g_pv.cut[i] = true;
      cuts++;
    }
  }
  return cuts;
}

void newest_in_cut_viewports(const gd_view_t& v) {
  for (uint32_t j = 0; j < g_pv.done && j < v.ninst; j++) {
    const uint32_t vp = v.meta[j].viewport;
    if (vp >= k_r3d_max_viewports || !g_pv.cut[vp]) continue;
    float* pose = g_pv.pmv + size_t(j) * k_pose_floats;
    if (std::memcmp(pose, r3d_interp_pose(v.inst[j]), k_pose_bytes) == 0) continue;
    std::memcpy(pose, r3d_interp_pose(v.inst[j]), k_pose_bytes);
    g_pv.newest++;
  }
}

// The projections to blend from, and this field's cameras, projections and
// placements kept for the next field.
void keep_viewports(uint32_t n, const r3d_gpu_vp_t* vps) {
  pv_table_t& mine = g_pv.tab[g_pv.cur];
  const pv_table_t& prev = g_pv.tab[g_pv.cur ^ 1];
  const r3d_vp_t* records = r3d_work()->viewports;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t place[4];
    std::memcpy(place, &records[i], sizeof place);
    const bool same_place = std::memcmp(prev.place[i], place, sizeof place) == 0;
    const bool from_prev = g_pv.prev_ok && !g_pv.cut[i] && i < prev.ncam && same_place;
    std::memcpy(g_pv.pproj[i], from_prev ? prev.proj[i] : vps[i].proj, sizeof g_pv.pproj[i]);
    std::memcpy(mine.cam[i], vps[i].camera, sizeof mine.cam[i]);
    std::memcpy(mine.proj[i], vps[i].proj, sizeof mine.proj[i]);
    std::memcpy(mine.place[i], place, sizeof place);
  }
  mine.ncam = n;
}

}  // namespace

// ---- switches ----

void r3d_gpu_prev(int on) {
  g_pv.switch_read = true;
  const char* text = kt_switch_text("KT_R3D_PREV");
  g_pv.on = text ? text[0] != '0' : on != 0;
}

void r3d_gpu_prev_field(uint64_t field) {
  g_pv.field_override = field;
  g_pv.override_set = true;
}

// ---- a field ----

void pv_begin() {
  g_pv.done = 0;
  g_pv.field = g_pv.override_set ? g_pv.field_override : kaltorrecomp_frame_count();
  g_pv.override_set = false;
  g_pv.newest = 0;
  g_pv.active = false;
  if (!tracking_on() || !first_use()) return;
  next_generation();
  choose_table(g_pv.field);
  if (!size_table()) return switch_off();
  g_pv.active = true;
}

int pv_active() { return g_pv.active; }

void pv_more(const r3d_gpu_inst_t* inst, const r3d_gpu_meta_t* meta, uint32_t count) {
  if (!g_pv.active) return;
  gd_view_t v;
  gd_view(&v);
  pose_range(inst, meta, count, cam_source_t{v.vp, nullptr, v.nvp});
}

void pv_more_cams(const r3d_gpu_inst_t* inst, const r3d_gpu_meta_t* meta, uint32_t count, const pv_cams_t* cams) {
  if (!g_pv.active || !cams) return;
  pose_range(inst, meta, count, cam_source_t{nullptr, cams, std::min(cams->count, k_r3d_max_viewports)});
}

void pv_cams_take(pv_cams_t* out) {
  gd_view_t v;
  gd_view(&v);
  out->count = std::min(v.nvp, k_r3d_max_viewports);
  for (uint32_t i = 0; i < out->count; i++) std::memcpy(out->cam[i], v.vp[i].camera, sizeof out->cam[i]);
}

void pv_end(uint32_t nvp) {
  if (!g_pv.active) return;
  const uint32_t n = std::min(nvp, k_r3d_max_viewports);
  gd_view_t v;
  gd_view(&v);
  std::memset(g_pv.cut, 0, sizeof g_pv.cut);
  const uint32_t cuts = g_pv.prev_ok && g_pv.ip ? find_cuts(n, v.vp) : 0;
  if (cuts) newest_in_cut_viewports(v);
  keep_viewports(n, v.vp);
  g_pv.last_count = g_pv.done;
  pv_counts_t& c = g_pv.build_counts;
  c.builds++;
  c.instances += g_pv.done;
  c.newest += g_pv.newest;
  c.cut += cuts;
}

void pv_fill_frame(r3d_gpu_frame_t* frame) {
  frame->pmv = nullptr;
  frame->pproj = nullptr;
  frame->field = 0;
  frame->prev_tab = nullptr;
  frame->nnewest = 0;
  if (!g_pv.active) return;
  frame->pmv = g_pv.pmv;
  frame->pproj = &g_pv.pproj[0][0];
  frame->field = g_pv.field;
  frame->prev_tab = g_pv.prev_ok ? &g_pv.tab[g_pv.cur ^ 1] : nullptr;
  frame->nnewest = frame->prev_tab ? g_pv.newest : frame->ninst;
}

// ---- statistics ----

void pv_stats_publish() {
  pv_counts_t& r = g_pv.running;
  const pv_counts_t& b = g_pv.build_counts;
  r.builds += b.builds;
  r.instances += b.instances;
  r.newest += b.newest;
  r.cut += b.cut;
  g_pv.build_counts = pv_counts_t{};
}

void r3d_gpu_prev_stats(uint64_t* builds, uint64_t* instances, uint64_t* newest, uint64_t* cut, double* time_us) {
  const pv_counts_t r = g_pv.running;
  g_pv.running = pv_counts_t{};
  if (builds) *builds = r.builds;
  if (instances) *instances = r.instances;
  if (newest) *newest = r.newest;
  if (cut) *cut = r.cut;
  const uint64_t ticks = g_pv_ticks.exchange(0);
  const uint64_t now_stamp = kt_fine_stamp(), now_us = kt_stage_now_us();
  double per_us = 0;
  if (g_stats_once && now_us > g_stats_us && now_stamp > g_stats_stamp) {
    per_us = double(now_stamp - g_stats_stamp) / double(now_us - g_stats_us);
  }
  g_stats_once = true;
  g_stats_stamp = now_stamp;
  g_stats_us = now_us;
  if (time_us) *time_us = per_us > 0 ? double(ticks) / per_us : 0.0;
}

// ---- tests and start-up ----

void pv_test_realloc(r3d_realloc_fn grow) { g_realloc = grow ? grow : plain_realloc; }
void pv_test_generation(uint32_t generation) { g_pv.generation = generation; }

void r3d_prev_reset() {
  for (pv_table_t& t : g_pv.tab) std::free(t.slots);
  std::free(g_pv.pmv);
  r3d_interp_free(g_pv.ip);
  g_pv = pv_state_t{};
  g_pv_ticks.store(0);
  g_stats_once = false;
  g_realloc = plain_realloc;
}
