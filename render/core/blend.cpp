// Blended pictures: the factor, the matching of a new pair of fields, the
// blended instances and projections, and the render thread's state.
#include "render/core/blend.h"

#include <cstdlib>
#include <cstring>

#include "render/core/arena.h"
#include "render/core/packets.h"
#include "runtime/core/log.h"

namespace {

// A state with nothing made yet.
rc_blend_t empty_state() {
  rc_blend_t blend{};
  blend.cap_w = -1;
  return blend;
}

rc_blend_t g_blend = empty_state();

// Makes room for need bytes, growing by a quarter and a step; the old
// contents are not kept (every picture writes the block anew).
template <typename T>
T* reserve(T* block, uint64_t* capacity, uint64_t need) {
  if (*capacity >= need) return block;
  uint64_t grown = need + need / 4 + 4096;
  std::free(block);
  void* fresh = std::malloc(grown);
  if (!fresh) rc_out_of_memory(grown);
  *capacity = grown;
  return static_cast<T*>(fresh);
}

const r3d_gpu_frame_t* gpu_of(const rc_blend_in_t& packet) {
  return packet.has_3d && packet.gpu && packet.build ? packet.build->gpu : nullptr;
}

// Both fields have a GPU frame with instances and their metadata.
bool blendable_frame(const r3d_gpu_frame_t* gpu) {
  return gpu && gpu->inst && gpu->meta && gpu->ninst > 0;
}

bool blend_due(const rc_blend_t* blend, const rc_blend_in_t& p, const rc_blend_in_t* q, int shot) {
  if (!p.unlocked || shot || !blend->ip || !q || p.camera_cut) return false;
  if (!blendable_frame(gpu_of(p)) || !blendable_frame(gpu_of(*q))) return false;
  return q->field < p.field && p.field - q->field <= k_rc_blend_max_fields;
}

// The GPU viewport records of a packet, and how many there are.
uint32_t viewport_records(const rc_blend_in_t& packet, const r3d_gpu_vp_t** records) {
  *records = packet.build->gpu->vp;
  return *records ? packet.build->viewport_count : 0;
}

// Pairs the instances of a new pair of fields; the cameras tell the
// interpolation what moved with the view rather than in the world.
void match_pair(rc_blend_t* blend, const rc_blend_in_t& p, const rc_blend_in_t& q) {
  const r3d_gpu_frame_t* pg = p.build->gpu;
  const r3d_gpu_frame_t* qg = q.build->gpu;
  const r3d_gpu_vp_t *pvp, *qvp;
  uint32_t np = viewport_records(p, &pvp), nq = viewport_records(q, &qvp);
  r3d_interp_set_cams(blend->ip, qvp, nq, pvp, np, float(p.field - q.field));
  r3d_interp_match(blend->ip, qg->inst, qg->meta, qg->ninst, pg->inst, pg->meta, pg->ninst, 0);
  blend->match_cur = p.serial;
  blend->match_prv = q.serial;
}

bool same_rectangle(const r3d_vp_t& a, const r3d_vp_t& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The projections of the viewports that kept their rectangle, blended
// linearly; false (p's records stand) unless both fields have the same
// viewports.
bool blend_projections(rc_blend_t* blend, const rc_blend_in_t& p, const rc_blend_in_t& q, float w) {
  const r3d_gpu_vp_t *pvp, *qvp;
  uint32_t count = viewport_records(p, &pvp);
  if (count == 0 || viewport_records(q, &qvp) != count) return false;
  if (!p.build->viewports || !q.build->viewports) return false;
  blend->gvp = reserve(blend->gvp, &blend->gvp_bytes, uint64_t(count) * sizeof(r3d_gpu_vp_t));
  std::memcpy(blend->gvp, pvp, count * sizeof(r3d_gpu_vp_t));
  for (uint32_t i = 0; i < count; ++i) {
    if (!same_rectangle(p.build->viewports[i], q.build->viewports[i])) continue;
    for (int k = 0; k < 4; ++k) blend->gvp[i].proj[k] = qvp[i].proj[k] + (pvp[i].proj[k] - qvp[i].proj[k]) * w;
  }
  return true;
}

}  // namespace

// ---- the blend ---------------------------------------------------------------------------------

double rc_blend_weight(double b, double a, uint64_t now_us, uint64_t field_p, uint64_t field_q) {
  if (field_p <= field_q || !(a > 0)) return 0;
  double w = ((double(now_us) - b) / a - 1 - double(field_q)) / (double(field_p) - double(field_q));
  return w < 0 ? 0 : w > 1 ? 1 : w;
}

rc_blend_t rc_blend_new() {
  rc_blend_t blend = empty_state();
  blend.ip = r3d_interp_new(nullptr);
  return blend;
}

void rc_blend_free(rc_blend_t* blend) {
  r3d_interp_free(blend->ip);
  std::free(blend->inst);
  std::free(blend->gvp);
  *blend = empty_state();
}

int rc_blend_cut(rc_blend_t* blend, const rc_blend_in_t& packet) {
  const r3d_gpu_frame_t* gpu = gpu_of(packet);
  if (!blend->ip || !gpu) return 0;
  const r3d_gpu_vp_t* records;
  uint32_t count = viewport_records(packet, &records);
  return r3d_interp_cut_frame(blend->ip, records, count, packet.field);
}

const r3d_frame_t* rc_blend_prepare(rc_blend_t* blend, const rc_blend_in_t& p, const rc_blend_in_t* q, int shot,
                                    const rc_fit_t* fit, const rc_clock_t* clock) {
  blend->cap_w = -1;
  if (!blend_due(blend, p, q, shot)) return nullptr;
  double b, a;
  fit_eval(fit, &b, &a);
  float w = float(rc_blend_weight(b, a, clock->now_us(), p.field, q->field));
  if (p.serial != blend->match_cur || q->serial != blend->match_prv) match_pair(blend, p, *q);

  const r3d_gpu_frame_t* pg = p.build->gpu;
  blend->inst = reserve(blend->inst, &blend->inst_bytes, uint64_t(pg->ninst) * sizeof(r3d_gpu_inst_t));
  r3d_interp_apply(blend->ip, q->build->gpu->inst, pg->inst, pg->ninst, w, blend->inst);
  bool projections = blend_projections(blend, p, *q, w);

  blend->gpu = *pg;
  blend->gpu.inst = blend->inst;
  if (projections) blend->gpu.vp = blend->gvp;
  blend->frame = *p.build;
  blend->frame.gpu = &blend->gpu;
  blend->cap_w = w;
  return &blend->frame;
}

// ---- the render thread's state -----------------------------------------------------------------

void rc_blend_start() {
  rc_blend_free(&g_blend);
  g_blend = rc_blend_new();
}

void rc_blend_stop() { rc_blend_free(&g_blend); }

rc_blend_in_t rc_blend_view(const pk_packet* packet) {
  return rc_blend_in_t{packet->field,  packet->serial,     packet->unlocked, packet->has_3d,
                       packet->gpu,    packet->camera_cut, &packet->build};
}

void rc_blend_note_field(pk_packet* packet) {
  packet->camera_cut = rc_blend_cut(&g_blend, rc_blend_view(packet));
}

const r3d_frame_t* rc_blend_picture(const pk_packet* p, const pk_packet* q, int shot, float* w) {
  const r3d_frame_t* blended = nullptr;
  g_blend.cap_w = -1;
  if (p) {
    rc_blend_in_t pv = rc_blend_view(p), qv{};
    if (q) qv = rc_blend_view(q);
    blended = rc_blend_prepare(&g_blend, pv, q ? &qv : nullptr, shot, rc_fit(), rc_clock());
  }
  if (w) *w = g_blend.cap_w;
  return blended;
}

float rc_blend_cap_w() { return g_blend.cap_w; }
const rc_blend_t* rc_blend_state() { return &g_blend; }
