// Previous poses. Two tables take turns: the field being built fills one
// while the other still holds the previous field, and a new field number
// flips them. Slots carry the stamp of the generation that wrote them, so a
// table is emptied by a new stamp rather than by clearing it. Each instance
// keeps its previous pose only when it moved, turned and travelled through
// the world little enough to be one motion; a viewport whose camera cut
// draws every instance at its newest pose.
#include "r3d/time/r3d_prev.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_alloc.h"
#include "r3d/base/r3d_phases.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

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
  uint32_t field_cuts;  // viewports cut this field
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
    g_pv.on = kt_switch_on(kt_sw::KT_R3D_PREV) != 0;
  }
  return g_pv.on;
}

// Every allocation failure ends the tracking until it is switched on again.
void switch_off() {
  g_pv.on = false;
  g_pv.active = false;
}

void* zeroed(size_t bytes) {
  void* p = r3d_realloc(k_r3d_alloc_prev, nullptr, bytes);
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
    g_pv.timing = kt_switch_set(kt_sw::KT_R3D_PREV_TIME) != 0;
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
  void* p = r3d_realloc(k_r3d_alloc_prev, g_pv.pmv, size_t(grown) * k_pose_bytes);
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
  const char* text = kt_switch_text(kt_sw::KT_R3D_PREV);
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
  g_pv.field_cuts = 0;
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
  g_pv.field_cuts = cuts;
}

void pv_fill_frame(r3d_gpu_frame_t* frame) {
  frame->pmv = nullptr;
  frame->pproj = nullptr;
  frame->field = 0;
  frame->prev_tab = nullptr;
  frame->prev_field = 0;
  frame->nnewest = 0;
  if (!g_pv.active) return;
  frame->pmv = g_pv.pmv;
  frame->pproj = &g_pv.pproj[0][0];
  frame->field = g_pv.field;
  frame->prev_tab = g_pv.prev_ok ? &g_pv.tab[g_pv.cur ^ 1] : nullptr;
  frame->prev_field = frame->prev_tab ? frame->prev_tab->field : 0;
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

// ---- diagnostics ----

namespace {

constexpr uint32_t k_dbg_fields = 200;
// A refresh of 60 Hz in fields, for the lead one refresh past.
constexpr float k_refresh_fields = 16667.0f / 17385.0f;
// Lead statistics are logged after this many measured fields.
constexpr uint32_t k_lead_line_fields = 300;
constexpr float k_lc_near = -1.0f;
constexpr float k_lc_square = 1.2f;
// The self-check's tolerance, relative to the size of the value.
constexpr double k_check_tolerance = 1e-3;

// A diagnostic's output file, named by its switch and opened once as given.
struct diag_file_t {
  FILE* out;
  bool tried;
};

FILE* diag_file(diag_file_t* f, kt_sw key) {
  if (f->tried) return f->out;
  f->tried = true;
  const char* path = kt_switch_text(key);
  if (!path) return nullptr;
  f->out = std::fopen(path, "w");
  if (!f->out) kt_log_write("[r3d-prev] %s cannot be opened (%s): %s is off\n", path, std::strerror(errno),
                               kt_switch_name(key));
  return f->out;
}

void close_file(diag_file_t* f) {
  if (f->out) std::fclose(f->out);
  *f = diag_file_t{};
}

// The last diagnosed field's instances and viewports, the older side of the
// next field's match.
struct kept_field_t {
  r3d_gpu_inst_t* inst;
  r3d_gpu_meta_t* meta;
  uint32_t count, capacity;
  r3d_gpu_vp_t vp[k_r3d_max_viewports];
  uint32_t nvp;
  uint64_t field;
  bool valid;
};

struct check_counts_t {
  uint64_t fields, unchecked, instances, both_blend, both_newest, pv_only, match_only, other_pose;
};

struct interp_counts_t {
  uint64_t fields, w1_differs, w0_off, world_positions, world_decisions_differ;
  double world_error;
};

struct diag_state_t {
  r3d_interp_t* ip;
  kept_field_t kept;
  check_counts_t check;
  interp_counts_t interp;
  uint32_t lead_fields;
  diag_file_t trace, wlog;
  r3d_gpu_inst_t* scratch;
  uint32_t scratch_cap;
  bool check_ran, interp_ran;
};
diag_state_t g_diag;
bool g_reports_registered;

void reports_at_exit() {
  if (g_diag.check_ran) pv_check_report();
  if (g_diag.interp_ran) interp_report();
}

template <typename T>
bool room_for(T** array, uint32_t* capacity, uint32_t count) {
  if (count <= *capacity) return true;
  void* p = r3d_realloc(k_r3d_alloc_prev, *array, size_t(count) * sizeof(T));
  if (!p) return false;
  *array = static_cast<T*>(p);
  *capacity = count;
  return true;
}

// Grows both kept arrays to count; one that cannot grow leaves nothing kept.
bool keep_room(kept_field_t& k, uint32_t count) {
  if (count <= k.capacity) return true;
  uint32_t meta_cap = k.capacity;
  if (!room_for(&k.inst, &k.capacity, count) || !room_for(&k.meta, &meta_cap, count)) {
    k.capacity = 0;
    k.valid = false;
    return false;
  }
  return true;
}

void keep_field(const r3d_gpu_frame_t* f, uint32_t nvp) {
  kept_field_t& k = g_diag.kept;
  k.valid = false;
  if (!keep_room(k, f->ninst)) return;
  if (f->ninst) {
    std::memcpy(k.inst, f->inst, size_t(f->ninst) * sizeof(r3d_gpu_inst_t));
    std::memcpy(k.meta, f->meta, size_t(f->ninst) * sizeof(r3d_gpu_meta_t));
  }
  k.count = f->ninst;
  k.nvp = nvp;
  if (nvp) std::memcpy(k.vp, f->vp, size_t(nvp) * sizeof(r3d_gpu_vp_t));
  k.field = g_pv.field;
  k.valid = true;
}

bool same_pose(const float* a, const float* b) { return std::memcmp(a, b, k_pose_bytes) == 0; }

// ---- KT_R3D_PREV_DBG ----

void prev_dbg(const r3d_gpu_frame_t* f) {
  const char* from_text = kt_switch_text(kt_sw::KT_R3D_PREV_DBG);
  if (!from_text) return;
  const uint64_t from = std::strtoull(from_text, nullptr, 10);
  if (g_pv.field < from || g_pv.field - from >= k_dbg_fields) return;
  if (!f->pmv) {
    kt_log_write("[r3d-prev] field %llu: not tracked\n", (unsigned long long)g_pv.field);
    return;
  }
  kt_log_write("[r3d-prev] field %llu: %u instances, %u newest, previous field %lld, %u viewports cut\n",
               (unsigned long long)g_pv.field, f->ninst, f->nnewest,
               f->prev_tab ? (long long)f->prev_tab->field : -1LL, g_pv.field_cuts);
}

// ---- KT_R3D_LEAD_CHECK ----

bool to_square(const float p[3], const float proj[4], float out[2]) {
  if (!(p[2] < k_lc_near)) return false;
  out[0] = (proj[0] * p[0] + proj[1] * p[2]) / -p[2];
  out[1] = (proj[2] * p[1] + proj[3] * p[2]) / -p[2];
  return std::fabs(out[0]) <= k_lc_square && std::fabs(out[1]) <= k_lc_square;
}

// Each blended instance's motion on screen over the field, and how far its
// pose extrapolated half a field and one refresh on from the newest lands
// from the newest.
void lead_check(const r3d_gpu_frame_t* f, uint32_t nvp) {
  if (!kt_switch_on(kt_sw::KT_R3D_LEAD_CHECK) || !f->pmv) return;
  const r3d_vp_t* records = r3d_work()->viewports;
  bool noted = false;
  for (uint32_t i = 0; i < f->ninst; i++) {
    const float* from = f->pmv + size_t(i) * k_pose_floats;
    const float* now = r3d_interp_pose(f->inst[i]);
    const uint32_t v = f->meta[i].viewport;
    if (v >= nvp || same_pose(from, now)) continue;
    const float n[3] = {now[3], now[7], now[11]}, q[3] = {from[3], from[7], from[11]};
    float half[3], refresh[3];
    for (int c = 0; c < 3; c++) {
      half[c] = n[c] + 0.5f * (n[c] - q[c]);
      refresh[c] = n[c] + k_refresh_fields * (n[c] - q[c]);
    }
    const float* proj = f->vp[v].proj;
    const float w = records[v].width, h = records[v].height;
    const float own = lc_px(q, n, proj, w, h), half_px = lc_px(n, half, proj, w, h);
    const float refresh_px = lc_px(n, refresh, proj, w, h);
    if (own < 0 || half_px < 0 || refresh_px < 0) continue;
    r3d_gpu_lead_note(half_px, refresh_px, own);
    noted = true;
  }
  if (!noted || ++g_diag.lead_fields < k_lead_line_fields) return;
  g_diag.lead_fields = 0;
  char line[512];
  (void)r3d_gpu_lead_check_line(line, sizeof line);
  if (line[0]) kt_log_write("%s\n", line);
}

// ---- the match both self-checks read ----

// Matches the kept field with this one; false when there is nothing to
// match against (no kept field, or it is not older than this one).
bool match_fields(const r3d_gpu_frame_t* f, uint32_t nvp) {
  const kept_field_t& k = g_diag.kept;
  if (!k.valid || k.field >= g_pv.field) return false;
  if (!g_diag.ip) g_diag.ip = r3d_interp_new(nullptr);
  if (!g_diag.ip) return false;
  r3d_interp_set_cams(g_diag.ip, k.vp, k.nvp, f->vp, nvp, float(g_pv.field - k.field));
  r3d_interp_match(g_diag.ip, k.inst, k.meta, k.count, f->inst, f->meta, f->ninst, 0);
  return true;
}

// ---- KT_R3D_PREV_CHECK ----

void prev_check(const r3d_gpu_frame_t* f, bool matched) {
  check_counts_t& c = g_diag.check;
  g_diag.check_ran = true;
  if (!matched || !f->pmv || !f->prev_tab || f->prev_tab->field != g_diag.kept.field) {
    c.unchecked++;
    return;
  }
  c.fields++;
  c.instances += f->ninst;
  for (uint32_t i = 0; i < f->ninst; i++) {
    const float* from = f->pmv + size_t(i) * k_pose_floats;
    const bool newest = same_pose(from, r3d_interp_pose(f->inst[i]));
    const int32_t partner = r3d_interp_partner(g_diag.ip, i);
    if (partner < 0) {
      (newest ? c.both_newest : c.pv_only)++;
    } else if (same_pose(from, r3d_interp_pose(g_diag.kept.inst[partner]))) {
      c.both_blend++;
    } else {
      (newest ? c.match_only : c.other_pose)++;
    }
  }
}

// ---- KT_R3D_INTERP ----

bool near(double a, double b) { return std::fabs(a - b) <= k_check_tolerance * (1 + std::fabs(a) + std::fabs(b)); }

// At weight 1 the blend is the current frame to the bit; at weight 0 each
// blendable instance takes its partner's pose.
void check_blends(const r3d_gpu_frame_t* f) {
  if (!room_for(&g_diag.scratch, &g_diag.scratch_cap, f->ninst) || f->ninst == 0) return;
  const r3d_gpu_inst_t* prev = g_diag.kept.inst;
  r3d_interp_apply(g_diag.ip, prev, f->inst, f->ninst, 1.0f, g_diag.scratch);
  for (uint32_t i = 0; i < f->ninst; i++) {
    if (std::memcmp(&g_diag.scratch[i], &f->inst[i], sizeof(r3d_gpu_inst_t)) != 0) g_diag.interp.w1_differs++;
  }
  r3d_interp_apply(g_diag.ip, prev, f->inst, f->ninst, 0.0f, g_diag.scratch);
  for (uint32_t i = 0; i < f->ninst; i++) {
    const int32_t partner = r3d_interp_partner(g_diag.ip, i);
    if (partner < 0) continue;
    const float* got = r3d_interp_pose(g_diag.scratch[i]);
    const float* want = r3d_interp_pose(prev[partner]);
    bool off = false;
    for (uint32_t e = 0; e < k_pose_floats; e++) off = off || !near(got[e], want[e]);
    if (off) g_diag.interp.w0_off++;
  }
}

// The pair's world positions, in float as the match takes them and in
// double; false when either camera has none.
struct world_pair_t {
  float before[3], now[3];
  double before_d[3], now_d[3];
};

bool world_of_pair(const r3d_gpu_frame_t* f, uint32_t i, int32_t partner, uint32_t nvp, world_pair_t* w) {
  const kept_field_t& k = g_diag.kept;
  const uint32_t vp = k.meta[partner].viewport, vc = f->meta[i].viewport;
  if (vp >= k.nvp || vc >= nvp) return false;
  const float* q = r3d_interp_pose(k.inst[partner]);
  const float* n = r3d_interp_pose(f->inst[i]);
  return pv_world(k.vp[vp].camera, q, w->before) && pv_world(f->vp[vc].camera, n, w->now) &&
         world_pos(k.vp[vp].camera, q, w->before_d) && world_pos(f->vp[vc].camera, n, w->now_d);
}

// KT_INTERP_WORLD: the float positions against the double ones, and whether
// both precisions take the same world-limit decision.
void world_test(const world_pair_t& w, float limit) {
  interp_counts_t& c = g_diag.interp;
  double dd = 0, df = 0;
  for (int j = 0; j < 3; j++) {
    c.world_error = std::max({c.world_error, std::fabs(w.before[j] - w.before_d[j]), std::fabs(w.now[j] - w.now_d[j])});
    dd += (w.now_d[j] - w.before_d[j]) * (w.now_d[j] - w.before_d[j]);
    df += double(w.now[j] - w.before[j]) * double(w.now[j] - w.before[j]);
  }
  c.world_positions += 2;
  if ((std::sqrt(dd) > limit) != (float(std::sqrt(df)) > limit)) c.world_decisions_differ++;
}

void world_pairs(const r3d_gpu_frame_t* f, uint32_t nvp) {
  FILE* wlog = diag_file(&g_diag.wlog, kt_sw::KT_INTERP_WLOG);
  const bool test = kt_switch_on(kt_sw::KT_INTERP_WORLD) != 0;
  if (!wlog && !test) return;
  float cfg[k_ip_cfg_count];
  r3d_interp_cfg(g_diag.ip, cfg);
  const float limit = cfg[k_ip_world] * float(g_pv.field - g_diag.kept.field);
  for (uint32_t i = 0; i < f->ninst; i++) {
    const int32_t partner = r3d_interp_pair(g_diag.ip, i);
    world_pair_t w;
    if (partner < 0 || !world_of_pair(f, i, partner, nvp, &w)) continue;
    if (test) world_test(w, limit);
    if (!wlog) continue;
    const float d[3] = {w.now[0] - w.before[0], w.now[1] - w.before[1], w.now[2] - w.before[2]};
    std::fprintf(wlog, "%llu %016llx %u %.4f %.4f %.4f %.4f %.4f %.4f %.4f %d\n", (unsigned long long)g_pv.field,
                 (unsigned long long)f->meta[i].identity, unsigned(f->meta[i].viewport), w.before[0], w.before[1],
                 w.before[2], w.now[0], w.now[1], w.now[2], std::sqrt(dot3(d, d)),
                 r3d_interp_partner(g_diag.ip, i) >= 0 ? 1 : 0);
  }
  if (wlog) std::fflush(wlog);
}

// KT_INTERP_TRACE: this field's share of the match statistics.
void trace_field(const uint32_t before[k_ip_stat_count]) {
  FILE* out = diag_file(&g_diag.trace, kt_sw::KT_INTERP_TRACE);
  if (!out) return;
  uint32_t s[k_ip_stat_count];
  r3d_interp_stats(g_diag.ip, s);
  for (int i = 0; i < k_ip_stat_count; i++) s[i] -= before[i];
  std::fprintf(out,
               "field %llu prev %llu cur %u matched %u blendable %u unmatched %u snap %u no-identity %u angle %u "
               "move %u shape %u sign %u world %u\n",
               (unsigned long long)g_pv.field, (unsigned long long)g_diag.kept.field, s[k_ip_seen], s[k_ip_matched],
               s[k_ip_blendable], s[k_ip_unmatched], s[k_ip_snap], s[k_ip_no_identity], s[k_ip_angle_rejects],
               s[k_ip_move_rejects], s[k_ip_shape_rejects], s[k_ip_sign_rejects], s[k_ip_world_rejects]);
  std::fflush(out);
}

void interp_check(const r3d_gpu_frame_t* f, uint32_t nvp, const uint32_t before[k_ip_stat_count]) {
  g_diag.interp_ran = true;
  g_diag.interp.fields++;
  trace_field(before);
  check_blends(f);
  world_pairs(f, nvp);
}

}  // namespace

int world_pos(const float camera[12], const float pose[12], double out[3]) {
  const double sq = double(camera[0]) * camera[0] + double(camera[1]) * camera[1] + double(camera[2]) * camera[2];
  if (!(sq > 1e-12)) return 0;
  const double d[3] = {double(pose[3]) - camera[3], double(pose[7]) - camera[7], double(pose[11]) - camera[11]};
  for (int j = 0; j < 3; j++) out[j] = (camera[j] * d[0] + camera[4 + j] * d[1] + camera[8 + j] * d[2]) / sq;
  return 1;
}

float lc_px(const float a[3], const float b[3], const float proj[4], float width, float height) {
  float pa[2], pb[2];
  if (!to_square(a, proj, pa) || !to_square(b, proj, pb)) return -1;
  const float dx = (pb[0] - pa[0]) * width * 0.5f, dy = (pb[1] - pa[1]) * height * 0.5f;
  return std::sqrt(dx * dx + dy * dy);
}

void pv_diagnose(const r3d_gpu_frame_t* frame) {
  if (!frame) return;
  prev_dbg(frame);
  gd_view_t v;
  gd_view(&v);
  const uint32_t nvp = std::min(v.nvp, k_r3d_max_viewports);
  lead_check(frame, nvp);
  const bool check = kt_switch_on(kt_sw::KT_R3D_PREV_CHECK) != 0, interp = kt_switch_on(kt_sw::KT_R3D_INTERP) != 0;
  if (!check && !interp) return;
  if (!g_reports_registered) {
    g_reports_registered = true;
    std::atexit(reports_at_exit);
  }
  uint32_t before[k_ip_stat_count] = {};
  if (g_diag.ip) r3d_interp_stats(g_diag.ip, before);
  const bool matched = match_fields(frame, nvp);
  if (check) prev_check(frame, matched);
  if (interp && matched) interp_check(frame, nvp, before);
  keep_field(frame, nvp);
}

void pv_check_report() {
  const check_counts_t& c = g_diag.check;
  kt_log_write("[r3d-prev-check] %llu fields checked, %llu not; %llu instances: %llu blended by both, %llu newest by "
               "both, %llu blended only here, %llu only by the match, %llu from another pose\n",
               (unsigned long long)c.fields, (unsigned long long)c.unchecked, (unsigned long long)c.instances,
               (unsigned long long)c.both_blend, (unsigned long long)c.both_newest, (unsigned long long)c.pv_only,
               (unsigned long long)c.match_only, (unsigned long long)c.other_pose);
}

void interp_report() {
  uint32_t s[k_ip_stat_count] = {};
  if (g_diag.ip) r3d_interp_stats(g_diag.ip, s);
  const interp_counts_t& c = g_diag.interp;
  kt_log_write("[interp-check] %llu fields, %u instances: %u matched, %u blendable, %u unmatched, %u snap, %u no "
               "identity; rejected %u angle, %u move, %u shape, %u sign, %u world; %llu differ at weight 1, %llu off "
               "at weight 0; %llu world positions, largest float error %.3g, %llu world decisions differ\n",
               (unsigned long long)c.fields, s[k_ip_seen], s[k_ip_matched], s[k_ip_blendable], s[k_ip_unmatched],
               s[k_ip_snap], s[k_ip_no_identity], s[k_ip_angle_rejects], s[k_ip_move_rejects], s[k_ip_shape_rejects],
               s[k_ip_sign_rejects], s[k_ip_world_rejects], (unsigned long long)c.w1_differs,
               (unsigned long long)c.w0_off, (unsigned long long)c.world_positions, c.world_error,
               (unsigned long long)c.world_decisions_differ);
}

// ---- tests and start-up ----

void pv_test_generation(uint32_t generation) { g_pv.generation = generation; }

void r3d_prev_reset() {
  for (pv_table_t& t : g_pv.tab) std::free(t.slots);
  std::free(g_pv.pmv);
  r3d_interp_free(g_pv.ip);
  g_pv = pv_state_t{};
  g_pv_ticks.store(0);
  g_stats_once = false;
  close_file(&g_diag.trace);
  close_file(&g_diag.wlog);
  std::free(g_diag.kept.inst);
  std::free(g_diag.kept.meta);
  std::free(g_diag.scratch);
  r3d_interp_free(g_diag.ip);
  g_diag = diag_state_t{};
}
