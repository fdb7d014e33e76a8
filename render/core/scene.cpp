// The scene pass: viewport mapping, the constant block per viewport, the
// GPU frame's draws, the CPU batches and the direct path's uploads. See
// scene.h.
#include "render/core/scene.h"

#include <algorithm>
#include <cstring>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/arena.h"
#include "render/core/packets.h"
#include "runtime/core/log.h"

namespace {

constexpr uint32_t k_vertex_bytes = sizeof(r3d_vertex_t);
constexpr uint32_t k_mesh_vertex_bytes = sizeof(gm_vertex_t);
constexpr uint32_t k_instance_bytes = sizeof(r3d_gpu_inst_t);
constexpr int32_t k_sheet_rows_with_car = 3072;
constexpr uint32_t k_sheet_pitch = uint32_t(k_r3d_sheet_width) * 2;

// Batch render flags 0-4 pass as they are; the texture-alpha flag moves to
// the block's bit 5.
constexpr uint32_t k_batch_low_flags = 0x1F;

sc_resources g_res{render_device_null(), {0}, {0}, {0}, {0}, {0}, {0}};

// The CPU vertex buffer and how many vertices of the last new picture it
// holds.
rd_buffer g_vb{0};
uint32_t g_vb_cap = 0;
uint32_t g_vb_filled = 0;

// What the direct path uploaded last.
int64_t g_sheet_gen = -1;
int64_t g_garena_seen = -1;

sc_stats g_stats{};

const render_device_ops& dev() { return *g_res.device; }

void copy3(float* to, const float* from) { std::memcpy(to, from, 3 * sizeof(float)); }

// The rows both paths share: fog, and the spot light when it is on (off,
// they stay 0, and spr.w = 0 turns spot lighting off in the programs).
void fill_fog_and_spot(rc_cb_t* cb, const r3d_vp_t& vp, const sc_target& target) {
  copy3(cb->fogc, vp.fog_scaled);
  cb->fogc[3] = 1.0f;
  if (!vp.spot_on) return;
  sc_rect spot = sc_map_rect(target, vp.spot_centre_x, vp.spot_centre_y, vp.spot_extent_x, vp.spot_extent_y);
  cb->spe[0] = spot.x;
  cb->spe[1] = spot.y;
  cb->spe[2] = spot.width;
  cb->spe[3] = spot.height;
  cb->spr[0] = vp.spot_depth_limit;
  cb->spr[1] = vp.spot_attenuation;
  cb->spr[2] = vp.spot_fog_level;
  cb->spr[3] = 1.0f;
  copy3(cb->spc, vp.spot_colour);
  cb->spc[3] = vp.light_clamp ? 1.0f : 0.0f;
  copy3(cb->spf, vp.spot_fog_colour);
  copy3(cb->fgr, vp.fog_colour);
}

// The constants go in with one discard-map; a failed map leaves the last
// ones for this viewport's draws.
void write_constants(const rc_cb_t& cb) {
  dev().fill_dynamic(g_res.constants, reinterpret_cast<const uint8_t*>(&cb), sizeof cb);
}

void set_viewport_of(const r3d_vp_t& vp, const sc_target& target) {
  sc_rect r = sc_map_rect(target, vp.x, vp.y, vp.width, vp.height);
  dev().set_viewport(r.x, r.y, r.width, r.height, 0.0f, 1.0f);
}

// Depth is cleared whenever the viewport priority changes; the first item
// clears too, as the remembered priority starts at -1.
void clear_depth_at_priority(const r3d_vp_t& vp, int32_t* last_priority) {
  if (vp.priority == *last_priority) return;
  dev().clear_depth(0.0f);
  *last_priority = vp.priority;
}

// ---- the GPU path ----

bool gpu_resources_ready(const arena_gpu_view& gpu) {
  return !rd_none(gpu.vertices) && !rd_none(gpu.indices) && !rd_none(gpu.instances) &&
         !rd_none(gpu.colour_tables) && gpu.vertex_capacity > 0 && gpu.index_capacity > 0;
}

void bind_gpu(const arena_gpu_view& gpu, const sc_atlas* atlas) {
  dev().bind_vertices(gpu.vertices, k_mesh_vertex_bytes, gpu.instances, k_instance_bytes);
  dev().bind_indices(gpu.indices);
  dev().bind_texture(k_rd_pixel_stage, k_rc_slot_sheet, g_res.sheet);
  dev().bind_texture(k_rd_vertex_stage, k_rc_slot_ctab, gpu.colour_tables);
  if (atlas) {
    dev().bind_texture(k_rd_vertex_stage, k_rc_slot_tctl, atlas->control);
    dev().bind_target_texture(k_rd_pixel_stage, k_rc_slot_atlas, atlas->atlas);
    dev().bind_sampler(k_rd_pixel_stage, k_rc_sampler_atlas, k_rd_linear);
  }
  dev().bind_constants(k_rd_vertex_stage, 0, g_res.constants);
  dev().bind_constants(k_rd_pixel_stage, 0, g_res.constants);
}

void unbind_gpu(const sc_atlas* atlas) {
  dev().bind_texture(k_rd_vertex_stage, k_rc_slot_ctab, rd_texture{0});
  if (!atlas) return;
  dev().bind_texture(k_rd_vertex_stage, k_rc_slot_tctl, rd_texture{0});
  dev().bind_texture(k_rd_pixel_stage, k_rc_slot_atlas, rd_texture{0});
}

// A draw reads its viewport's records, the frame's indices and one
// instance: one that points past any of them is not drawn.
bool gpu_draw_known(const r3d_frame_t* build, const r3d_gpu_frame_t* g, const r3d_gpu_draw_t& d,
                    uint64_t* bad_viewports) {
  if (d.viewport >= build->viewport_count || d.viewport >= k_r3d_max_viewports || !g->vp) {
    ++*bad_viewports;
    return false;
  }
  return uint64_t(d.first_index) + d.index_count <= g->nidx && d.instance < g->ninst && g->inst;
}

void set_state(uint8_t state) {
  dev().set_blend(state ? k_rd_blend_alpha : k_rd_blend_off);
  dev().set_depth(state == 2 ? k_rd_depth_nowrite : k_rd_depth_write);
}

// ---- the CPU path ----

// Copies the vertices of a new picture, growing the buffer first.
void fill_vertices(const r3d_frame_t* build) {
  uint32_t n = build->vertex_count;
  if (n == 0 || !build->vertices) return;
  if (g_vb_cap < n) {
    dev().release_buffer(g_vb);
    uint64_t capacity = uint64_t(n) + n / 2 + k_sc_vertex_step;
    g_vb_cap = uint32_t(std::min<uint64_t>(capacity, 0xFFFFFFFFu));
    g_vb = dev().create_buffer(k_rd_dynamic_vertex, uint64_t(g_vb_cap) * k_vertex_bytes, nullptr, 0);
    g_vb_filled = 0;
    if (rd_none(g_vb)) {
      g_vb_cap = 0;
      kt_log_write("[%s] CPU vertex buffer of %u vertices: cannot create it, no batches drawn\n", dev().tag, n);
      return;
    }
  }
  // A failed map keeps the vertices of the last picture that went in.
  uint64_t bytes = uint64_t(n) * k_vertex_bytes;
  if (dev().fill_dynamic(g_vb, reinterpret_cast<const uint8_t*>(build->vertices), bytes)) {
    g_vb_filled = n;
    g_stats.vertex_bytes += bytes;
  }
}

// A batch reads its viewport's record and its vertices from the buffer.
bool batch_known(const r3d_frame_t* build, const r3d_batch_t& b, uint64_t* bad_viewports) {
  if (b.viewport >= build->viewport_count) {
    ++*bad_viewports;
    return false;
  }
  return uint64_t(b.first_vertex) + b.vertex_count <= g_vb_filled;
}

// ---- the direct path ----

void upload_sheet(const r3d_frame_t* build) {
  if (!build->sheet || build->sheet_generation == g_sheet_gen) return;
  int32_t rows = build->sheet_rows == k_sheet_rows_with_car ? k_sheet_rows_with_car : k_r3d_sheet_rows;
  dev().write_texture(g_res.sheet, 0, 0, k_r3d_sheet_width, rows, reinterpret_cast<const uint8_t*>(build->sheet),
                      k_sheet_pitch);
  g_sheet_gen = build->sheet_generation;
}

// Every listed range lies inside the frame's arenas (a range upload reads
// the arenas at the ranges' offsets).
bool ranges_inside(const r3d_gpu_frame_t* g) {
  if (g->ndirty > 0 && !g->dirty) return false;
  for (int32_t r = 0; r < g->ndirty; ++r) {
    const gm_dirty_t& d = g->dirty[r];
    if (uint64_t(d.first_vertex) + d.vertex_count > g->nverts || uint64_t(d.first_index) + d.index_count > g->nidx)
      return false;
  }
  return true;
}

}  // namespace

// ---- resources ----

void sc_use(const sc_resources* resources) {
  g_res = resources ? *resources : sc_resources{render_device_null(), {0}, {0}, {0}, {0}, {0}, {0}};
  if (!g_res.device) g_res.device = render_device_null();
}

void sc_release() {
  dev().release_buffer(g_vb);
  g_vb = rd_buffer{0};
  g_vb_cap = g_vb_filled = 0;
  g_sheet_gen = -1;
  g_garena_seen = -1;
  g_stats = sc_stats{};
  sc_use(nullptr);
}

// ---- viewports and constants ----

sc_rect sc_map_rect(const sc_target& target, float x, float y, float width, float height) {
  float sx = target.width / float(std::max<int32_t>(target.canvas_width, 1));
  float sy = target.height / k_sc_picture_lines;
  return sc_rect{x * sx + target.x, y * sy + target.y, width * sx, height * sy};
}

rc_cb_t sc_constants_gpu(const r3d_vp_t& viewport, const r3d_gpu_vp_t& gpu_viewport, const sc_target& target,
                         int32_t step, int atlas_in_use) {
  rc_cb_t cb{};
  fill_fog_and_spot(&cb, viewport, target);
  std::memcpy(cb.gproj, gpu_viewport.proj, sizeof cb.gproj);
  copy3(cb.gsun, gpu_viewport.sun);
  cb.gsun[3] = gpu_viewport.sun_level;
  cb.gamb[0] = gpu_viewport.ambient;
  cb.gamb[1] = gpu_viewport.no_negative_light ? 1.0f : 0.0f;
  cb.gamb[2] = gpu_viewport.fog_density;
  cb.gamb[3] = gpu_viewport.fog_offset;
  cb.gmisc[0] = float(step);
  cb.gmisc[1] = viewport.spot_on ? 1.0f : 0.0f;
  cb.gmisc[2] = atlas_in_use ? 1.0f : 0.0f;
  return cb;
}

rc_cb_t sc_constants_cpu(const r3d_vp_t& viewport, const r3d_batch_t& batch, const sc_target& target) {
  rc_cb_t cb{};
  int32_t width = int32_t(batch.tex_size & 0xFFFF), height = int32_t(batch.tex_size >> 16);
  // The origin's upper half is the row in its page with the page above it,
  // which reads as the page's 1024-row offset.
  cb.texinfo[0] = int32_t(batch.tex_origin & 0xFFFF);
  cb.texinfo[1] = int32_t(batch.tex_origin >> 16);
  cb.texinfo[2] = width ? width : k_sc_zero_size_reads;
  cb.texinfo[3] = height ? height : k_sc_zero_size_reads;
  cb.fmt = batch.format;
  cb.flags = int32_t((batch.flags & k_batch_low_flags) | ((batch.flags & k_batch_tex_alpha) ? k_rc_tex_alpha : 0));
  fill_fog_and_spot(&cb, viewport, target);
  return cb;
}

// ---- drawing ----

int sc_has_scene(const r3d_frame_t* build) {
  if (!build) return 0;
  if (build->gpu && build->gpu->ndraws > 0) return 1;
  return build->batch_count > 0 && build->vertex_count > 0;
}

void draw_gpu(const r3d_frame_t* build, const sc_target& target, const sc_atlas* atlas) {
  const r3d_gpu_frame_t* g = build->gpu;
  arena_gpu_view gpu;
  arena_gpu(&gpu);
  if (!g || g->ndraws == 0 || !g->draws || !gpu_resources_ready(gpu) || rd_none(g_res.constants)) return;
  // Without the geometry programs (the CPU path was chosen) a GPU frame
  // cannot be drawn.
  if (g_res.vs3dg.id == 0 || !dev().set_programs(g_res.vs3dg, g_res.ps3dg, k_rd_layout_gpu)) return;
  bind_gpu(gpu, atlas);
  int32_t last_priority = -1;
  int64_t last_viewport = -1, last_state = -1;
  uint64_t bad_viewports = 0;
  for (uint32_t k = 0; k < g->ndraws; ++k) {
    const r3d_gpu_draw_t& d = g->draws[k];
    if (!gpu_draw_known(build, g, d, &bad_viewports)) {
      ++g_stats.skipped;
      continue;
    }
    const r3d_vp_t& vp = build->viewports[d.viewport];
    clear_depth_at_priority(vp, &last_priority);
    if (d.viewport != last_viewport) {
      set_viewport_of(vp, target);
      write_constants(sc_constants_gpu(vp, g->vp[d.viewport], target, g->step, atlas != nullptr));
      last_viewport = d.viewport;
    }
    if (d.state != last_state) {
      set_state(d.state);
      last_state = d.state;
    }
    dev().draw_indexed_instanced(d.index_count, 1, d.first_index, int32_t(d.base_vertex), d.instance);
    g_stats.triangles += d.index_count / 3;
    ++g_stats.draws;
  }
  if (bad_viewports) pk_count_bad_viewport_items(bad_viewports);
  unbind_gpu(atlas);
}

void sc_draw_batches(const r3d_frame_t* build, const sc_target& target, int new_picture) {
  if (new_picture) fill_vertices(build);
  if (rd_none(g_vb) || rd_none(g_res.constants) || !build->batches) return;
  if (!dev().set_programs(g_res.vs3d, g_res.ps3d, k_rd_layout_cpu)) return;
  dev().bind_vertices(g_vb, k_vertex_bytes, rd_buffer{0}, 0);
  dev().bind_texture(k_rd_pixel_stage, k_rc_slot_sheet, g_res.sheet);
  dev().bind_constants(k_rd_pixel_stage, 0, g_res.constants);
  int32_t last_priority = -1;
  uint64_t bad_viewports = 0;
  for (uint32_t k = 0; k < build->batch_count; ++k) {
    const r3d_batch_t& b = build->batches[k];
    if (!batch_known(build, b, &bad_viewports)) {
      ++g_stats.skipped;
      continue;
    }
    const r3d_vp_t& vp = build->viewports[b.viewport];
    clear_depth_at_priority(vp, &last_priority);
    set_viewport_of(vp, target);
    write_constants(sc_constants_cpu(vp, b, target));
    dev().set_blend((b.flags & k_batch_translucent) ? k_rd_blend_alpha : k_rd_blend_off);
    dev().set_depth((b.flags & k_batch_poly_alpha) ? k_rd_depth_nowrite : k_rd_depth_write);
    dev().draw(b.vertex_count, b.first_vertex);
    g_stats.triangles += b.vertex_count / 3;
    ++g_stats.draws;
  }
  if (bad_viewports) pk_count_bad_viewport_items(bad_viewports);
}

void sc_direct_upload(const r3d_frame_t* build) {
  upload_sheet(build);
  const r3d_gpu_frame_t* g = build->gpu;
  if (!g) return;
  bool whole = g->ndirty < 0 || int64_t(g->arena_gen) != g_garena_seen;
  if (!whole && !ranges_inside(g)) {
    kt_log_write("[%s] a dirty range lies outside the arenas: the whole arenas are uploaded\n", dev().tag);
    whole = true;
  }
  arena_upload_frame(g, whole ? 1 : 0);
  g_garena_seen = g->arena_gen;
  r3d_gpu_ack();
  gpu_frame_upload(g, 0);
}

void sc_scene_pass(const r3d_frame_t* build, const sc_target& target, int new_picture, int direct,
                   const sc_atlas* atlas) {
  if (direct) sc_direct_upload(build);
  if (build->gpu)
    draw_gpu(build, target, atlas);
  else
    sc_draw_batches(build, target, new_picture);
}

// ---- counts ----

void sc_stats_get(sc_stats* out) { *out = g_stats; }

void sc_vertices(sc_vertex_view* out) { *out = sc_vertex_view{g_vb, g_vb_cap, g_vb_filled}; }
