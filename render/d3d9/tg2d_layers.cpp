// The GPU 2D layers over the device: tile textures brought up to the
// snapshot by changed 4 KB blocks, both passes drawn by ps2d as the pass
// decisions say (runs of covered blocks, a quad a run), the composite of a
// pass by the rectangles of its dilated cover, the read-back of a layer
// target, and the CPU layers' textures used in turn.
#include "render/d3d9/tg2d_layers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/d3d9/backend.h"
#include "runtime/core/stage.h"

namespace {

// Draws the two 2D passes of a video-memory snapshot into two layer targets on the GPU, or takes
// finished CPU layers instead, and composites whichever source a pass has. tg2d_dev_set must come
// first, because tg_make refuses to make anything without that record. tg2d_draw then makes what
// is missing, uploads the tiles and draws both passes; tg2d_use_gpu_sources points the sources at
// the targets, while layer_upload points one at a CPU texture. The functions share g_l, which
// tg2d_release wipes, and g_t, whose totals outlive it.
d3d9_state_t& S = g_d3d9;
const tg2d_dev_t* g_dev2d;

const char* const k_tiles_label = "the 2D layers' tile textures";
const char* const k_targets_label = "the 2D layers' targets";
const char* const k_other_label = "other textures";

struct layers_t {
  d3d9_tex tiles[3];
  // What each tile texture already holds, kept per slot because the three textures receive
  // different snapshots.
  tg2d_tile_tex_t tile_state[3];
  int next;
  d3d9_tex target[2];
  d3d9_surf surface[2];
  uint32_t width, height;
  tg2d_pass_t pass[2];
  tg2d_decision_t decision;
  // The CPU layers: two textures a layer used in turn.
  d3d9_tex cpu[2][2];
  uint32_t cpu_w[2], cpu_h[2];
  // cpu_current is the index of the texture filled last; the next upload writes the other one.
  int cpu_current[2], cpu_content[2];
  // The composite's sources.
  d3d9_tex source[2];
  // source_gpu tells comp_layer whether the pass record describes the source's pixels.
  int source_gpu[2], source_content[2];
  int debug;  // the debug output: the sampled video-memory word a pixel
  uint64_t blocks, blocks_drawn, quads;  // of the last draw
};
layers_t g_l;
tg2d_layer_totals_t g_t;

// The memory entry is removed while the handle is still there to form its key. Dropping the pass
// record matters because it describes pixels that go away with the target.
void release_targets() {
  for (int p = 0; p < 2; p++) {
    // The level's surface holds a reference of its own.
    d3d9_release_surf(&g_l.surface[p]);
    if (g_l.target[p].id) {
      d3d9_mem_remove(d3d9_key_tex(g_l.target[p]));
      S.dev->release_texture(g_l.target[p]);
    }
    g_l.target[p] = d3d9_tex{0};
    g_l.surface[p] = d3d9_surf{0};
    tg2d_pass_drop(&g_l.pass[p]);
  }
  g_l.width = g_l.height = 0;
}

void release_cpu_layer(int layer) {
  for (d3d9_tex& t : g_l.cpu[layer]) d3d9_release_tex(&t);
  g_l.cpu_w[layer] = g_l.cpu_h[layer] = 0;
  g_l.cpu_content[layer] = 0;
}

// The tile texture of this draw brought up to the snapshot; a failed lock
// skips the upload.
const d3d9_tex& upload_tiles(const tgs_snap_t* snap, uint32_t width) {
  // Slots go 0, 1, 2, 0, so the texture locked here was last used three draws ago and the GPU is
  // less likely to be still reading it.
  const int slot = g_l.next;
  g_l.next = (g_l.next + 1) % 3;
  tg2d_tile_tex_t* state = &g_l.tile_state[slot];
  if (tg2d_tile_tex_stale(state, snap, int(width))) {
    d3d9_locked locked{};
    if (S.dev->lock_texture(g_l.tiles[slot], nullptr, &locked)) {
      g_t.rows += uint64_t(tg2d_tile_tex_update(state, snap, int(width), locked.bits, locked.pitch));
      S.dev->unlock_texture(g_l.tiles[slot]);
    }
  }
  return g_l.tiles[slot];
}

// Runs are whole 8-pixel blocks, so the right and bottom edges are clamped to the target: with a
// height of 100, block row 12 covers 96 to 100, not 104. The strip is four vertices of 24 bytes,
// six floats each.
void draw_run(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  g_l.quads++;
  float v[24];
  tg2d_quad_vertices(x0, y0, std::min(x1, g_l.width), std::min(y1, g_l.height), g_l.width, g_l.height, v);
  S.dev->draw_strip_up(v, 4, 24);
}

void clear_blocks(int x0, int x1, int y0, int y1) {
  const uint32_t px0 = uint32_t(8 * x0), py0 = uint32_t(8 * y0);
  const d3d9_rect r{px0, py0, std::min(uint32_t(8 * x1), g_l.width) - px0, std::min(uint32_t(8 * y1), g_l.height) - py0};
  g_dev2d->clear(&r, 0);
  g_t.inc_rects++;
  // The OR has its low three bits clear only when both sizes are multiples of 8: 16 | 12 is 28,
  // and 28 % 8 is 4, so it counts. The origin is on the grid, so only clamped rectangles add one.
  g_t.inc_unaligned += (r.width | r.height) % 8 != 0;
  g_t.region_pixels += uint64_t(r.width) * r.height;
}

// The runs of blocks to draw inside the block rectangle, a quad each.
void draw_runs(const uint8_t* draw, int across, int bx0, int bx1, int by0, int by1) {
  // The callback captures nothing and reaches its counters through the global g_l, hence the null
  // context.
  tg2d_for_runs(draw, across, bx0, bx1, by0, by1,
                [](void*, int first, int end, int by) {
                  g_l.blocks_drawn += uint64_t(end - first);
                  draw_run(uint32_t(8 * first), uint32_t(8 * by), uint32_t(8 * end), uint32_t(8 * by + 8));
                },
                nullptr);
}

void draw_pass(int p, const tgs_snap_t* snap, d3d9_tex tiles, int forced) {
  const tg2d_switches_t& sw = tg2d_switches();
  // Static storage shared by both passes and all calls, so two draws must not overlap.
  static tg2d_plan_t plan;
  tg2d_plan_make(snap, p, int(g_l.width), int(g_l.height), sw.cull == k_tg2d_cull_blank, &plan);
  const bool lines = plan.line_scroll[0] || plan.line_scroll[1] || plan.line_scroll[2] || plan.line_scroll[3];
  // Without culling the pass is one quad over the whole target; the debug output and any line
  // scroll force that path.
  const bool culling = sw.cull != k_tg2d_cull_off && !g_l.debug && !lines;
  tg2d_decision_t& d = g_l.decision;
  // Counted before the early return, so a skipped pass lowers the percentage of blocks drawn.
  g_l.blocks += uint64_t(plan.across * plan.down);
  if (culling) {
    tg2d_decide(snap, &plan, &g_l.pass[p], forced, &d);
    // Returning before set_target leaves the target's earlier pixels in place.
    if (d.kind == k_tg2d_unchanged || d.kind == k_tg2d_empty) return;
  } else {
    // With no decision made, the old record must not steer a later incremental draw, and
    // layer_state 0 makes comp_layer draw the full quad.
    tg2d_pass_drop(&g_l.pass[p]);
    g_l.pass[p].layer_state = 0;
  }
  g_t.passes_drawn++;
  g_t.target_pixels += uint64_t(g_l.width) * g_l.height;
  // d is shared and holds an older decision when culling is off, so culling is tested first.
  // Incremental rectangles are added in clear_blocks instead.
  if (!culling || d.kind == k_tg2d_whole) g_t.region_pixels += uint64_t(g_l.width) * g_l.height;
  tg2d_consts_t k;
  tg2d_consts(&plan, g_l.debug, &k);
  // The target is set before the viewport because Direct3D 9 resets the viewport when render
  // target 0 changes.
  g_dev2d->set_target(g_l.surface[p]);
  S.dev->set_viewport(0, 0, g_l.width, g_l.height);
  g_dev2d->begin_scene();
  quad_state(0, 0);
  S.dev->set_shader(k_d3d9_pixel, S.ps[k_row_ps2d]);
  S.cur_ps = S.ps[k_row_ps2d];
  S.dev->set_texture(0, tiles);
  S.dev->set_sampler(0, 0);
  S.dev->set_consts(k_d3d9_pixel, 0, &k.c[0][0], 10);
  if (!culling) {
    g_l.blocks_drawn += uint64_t(plan.across * plan.down);
    draw_run(0, 0, g_l.width, g_l.height);
  } else if (d.kind == k_tg2d_whole) {
    // Blocks outside the runs get no quad, so without this clear they would keep the previous
    // picture.
    g_dev2d->clear(nullptr, 0);
    draw_runs(d.draw, plan.across, 0, plan.across, 0, plan.down);
  } else {
    // Only these rectangles are cleared and redrawn; the rest of the target keeps its pixels from
    // earlier draws.
    for (int r = 0; r < d.rect_count; r++) {
      clear_blocks(d.x0[r], d.x1[r], d.y0[r], d.y1[r]);
      draw_runs(d.draw, plan.across, d.x0[r], d.x1[r], d.y0[r], d.y1[r]);
    }
  }
  g_dev2d->end_scene();
  S.dev->set_texture(0, d3d9_tex{0});
}

}  // namespace

void tg2d_dev_set(const tg2d_dev_t* dev) { g_dev2d = dev; }

const tg2d_tile_tex_t* tg2d_tile_tex(int slot) { return &g_l.tile_state[slot % 3]; }

// Each vertex is a clip-space position (x, y, 0, 1) and a texture coordinate. Clip space spans 2
// over w pixels, so 1/w is half a pixel, moved left and up to line texels up with Direct3D 9 pixel
// centres. For w = 16, the edges 8 and 16 give x = -0.0625 and 0.9375, with u = 0.5 and 1. w and h
// must not be zero.
void tg2d_quad_vertices(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t w, uint32_t h, float out[24]) {
  const float fw = float(w), fh = float(h);
  const float xs[2] = {float(x0), float(x1)}, ys[2] = {float(y0), float(y1)};
  // Strip order: bottom left, bottom right, top left, top right.
  const int corner[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int i = 0; i < 4; i++) {
    const float px = xs[corner[i][0]], py = ys[corner[i][1]];
    float* v = out + 6 * i;
    v[0] = 2.0f * px / fw - 1.0f - 1.0f / fw;
    v[1] = 1.0f - 2.0f * py / fh + 1.0f / fh;
    v[2] = 0;
    v[3] = 1;
    v[4] = px / fw;
    v[5] = py / fh;
  }
}

int tg_make(uint32_t width, uint32_t height) {
  if (!S.dev || !g_dev2d) return -1;
  // Checking one texture is enough, since a partial failure below releases all three. Their size
  // is fixed, so they survive a change of layer size.
  if (!g_l.tiles[0].id) {
    for (int i = 0; i < 3; i++) {
      g_l.tiles[i] = mk_tex_(k_tg2d_tex_w, k_tg2d_tex_h, k_d3d9_argb8, k_tiles_label);
      // A new texture holds nothing of any snapshot, so its bookkeeping must start empty.
      tg2d_tile_tex_reset(&g_l.tile_state[i]);
    }
    if (!g_l.tiles[0].id || !g_l.tiles[1].id || !g_l.tiles[2].id) {
      for (d3d9_tex& t : g_l.tiles) d3d9_release_tex(&t);
      return -1;
    }
  }
  if (g_l.target[0].id && g_l.width == width && g_l.height == height) return 0;
  release_targets();
  for (int p = 0; p < 2; p++) {
    g_l.target[p] = S.dev->create_target_texture(width, height);
    // The surfaces not reached stay zero from release_targets, which the check after the loop
    // catches.
    if (!g_l.target[p].id) break;
    d3d9_mem_add(d3d9_key_tex(g_l.target[p]), k_targets_label,
                 int64_t(d3d9_texture_bytes(width, height, k_d3d9_argb8)));
    g_l.surface[p] = S.dev->texture_level0(g_l.target[p]);
  }
  if (!g_l.surface[0].id || !g_l.surface[1].id) {
    release_targets();
    return -1;
  }
  // Stored only once both targets exist; the clamping and the vertex maths rely on this being the
  // targets' real size.
  g_l.width = width;
  g_l.height = height;
  return 0;
}

int tg2d_draw(const tgs_snap_t* snap, uint32_t width, uint32_t height, int forced) {
  if (!snap || !snap->vram || !S.dev || !g_dev2d) return -1;
  if (!S.ps[k_row_ps2d].id || !S.vs[k_row_vsquad].id) return -1;
  if (tg_make(width, height) != 0) return -1;
  const uint64_t t0 = kt_stage_now_us();
  const d3d9_tex tiles = upload_tiles(snap, width);
  // These counters cover one draw of both passes, while g_t keeps adding up.
  g_l.blocks = g_l.blocks_drawn = g_l.quads = 0;
  for (int p = 0; p < 2; p++) draw_pass(p, snap, tiles, forced);
  g_t.draws++;
  g_t.draw_us += kt_stage_now_us() - t0;
  return 0;
}

// The handles are copied, so this has to run again after a draw that remade the targets.
void tg2d_use_gpu_sources() {
  for (int p = 0; p < 2; p++) {
    g_l.source[p] = g_l.target[p];
    g_l.source_gpu[p] = 1;
    g_l.source_content[p] = g_l.target[p].id != 0;
  }
}

d3d9_tex tg2d_source(int pass, int* has_content) {
  if (has_content) *has_content = g_l.source_content[pass & 1];
  return g_l.source[pass & 1];
}

// Layer state 2 draws nothing, 1 draws the rectangles of the dilated cover, and anything else
// draws the full quad. The totals are raised before the early return, so skipped composites count
// too.
void comp_layer(int pass) {
  const uint32_t tw = S.rt_w, th = S.rt_h;
  g_t.composites++;
  g_t.comp_target_pixels += uint64_t(tw) * th;
  const tg2d_pass_t& state = g_l.pass[pass & 1];
  // The pass records describe the GPU targets only, so a CPU source is treated as state 0.
  const int layer_state = g_l.source_gpu[pass & 1] ? state.layer_state : 0;
  if (layer_state == 2) return;
  if (layer_state == 1 && tg2d_switches().comp && g_dev2d) {
    static int x0[k_tg2d_comp_rects], x1[k_tg2d_comp_rects], y0[k_tg2d_comp_rects], y1[k_tg2d_comp_rects];
    const int across = tg2d_blocks_across(int(g_l.width)), down = tg2d_blocks_down(int(g_l.height));
    const int n = mask_rects(state.dilated, across, down, x0, x1, y0, y1, k_tg2d_comp_rects);
    // A negative count falls through to the full quad; zero rectangles draw nothing.
    if (n >= 0) {
      for (int r = 0; r < n; r++) {
        const int px0 = tg2d_edge(x0[r], int(g_l.width), int(tw)), px1 = tg2d_edge(x1[r], int(g_l.width), int(tw));
        const int py0 = tg2d_edge(y0[r], int(g_l.height), int(th)), py1 = tg2d_edge(y1[r], int(g_l.height), int(th));
        // Scaling to a smaller target can collapse a rectangle to nothing.
        if (px1 <= px0 || py1 <= py0) continue;
        const d3d9_rect rect{uint32_t(px0), uint32_t(py0), uint32_t(px1 - px0), uint32_t(py1 - py0)};
        g_dev2d->scissor(&rect);
        // The full quad is drawn under each scissor, so texture coordinates are interpolated
        // exactly as in an uncut composite.
        quad(-1, -1, 1, 1, tw, th);
        g_t.comp_rects++;
        g_t.comp_pixels += uint64_t(rect.width) * rect.height;
      }
      // Left on, the scissor would clip later draws.
      g_dev2d->scissor(nullptr);
      return;
    }
  }
  quad(-1, -1, 1, 1, tw, th);
  g_t.comp_rects++;
  g_t.comp_pixels += uint64_t(tw) * th;
}

tg2d_layer_totals_t tg2d_layer_totals() { return g_t; }

const char* tg2d_early_why() { return r3d_d3d9_2d_early_why(g_l.pass); }

// The buffer comes from malloc, so the caller frees it with std::free. Width and height should be
// those the targets were made with.
uint32_t* tg_read(int pass, uint32_t width, uint32_t height) {
  if (!g_dev2d || !g_l.surface[pass & 1].id || width == 0 || height == 0) return nullptr;
  auto* out = static_cast<uint32_t*>(std::malloc(size_t(width) * height * 4));
  if (!out) return nullptr;
  if (!g_dev2d->read_target(g_l.surface[pass & 1], width, height, out)) {
    std::free(out);
    return nullptr;
  }
  return out;
}

void layer_upload(int layer, const uint32_t* pixels, uint32_t width, uint32_t height) {
  layer &= 1;
  if (g_l.cpu_w[layer] != width || g_l.cpu_h[layer] != height || !g_l.cpu[layer][0].id) {
    release_cpu_layer(layer);
    g_l.cpu[layer][0] = mk_tex_(width, height, k_d3d9_argb8, k_other_label);
    g_l.cpu[layer][1] = mk_tex_(width, height, k_d3d9_argb8, k_other_label);
    // Both textures are needed for the alternation, so one failure gives up both and tg2d_source
    // then reports no content.
    if (!g_l.cpu[layer][0].id || !g_l.cpu[layer][1].id) {
      release_cpu_layer(layer);
      g_l.source[layer] = d3d9_tex{0};
      g_l.source_content[layer] = 0;
      return;
    }
    g_l.cpu_w[layer] = width;
    g_l.cpu_h[layer] = height;
  }
  const int other = 1 - g_l.cpu_current[layer];
  d3d9_locked locked{};
  if (!S.dev->lock_texture(g_l.cpu[layer][other], nullptr, &locked)) return;
  // The canvas is opaque wherever it is; the overlay keeps its alpha.
  const uint32_t alpha = layer == 0 ? 0xFF000000u : 0;
  for (uint32_t y = 0; y < height; y++) {
    // Rows are stepped by the pitch in bytes, which may be larger than 4 * width.
    auto* row = reinterpret_cast<uint32_t*>(locked.bits + size_t(locked.pitch) * y);
    for (uint32_t x = 0; x < width; x++) row[x] = pixels[size_t(y) * width + x] | alpha;
  }
  S.dev->unlock_texture(g_l.cpu[layer][other]);
  g_l.cpu_current[layer] = other;
  g_l.cpu_content[layer] = 1;
  g_l.source[layer] = g_l.cpu[layer][other];
  g_l.source_gpu[layer] = 0;
  g_l.source_content[layer] = 1;
}

// The wipe also clears the debug flag and the slot counters. With no device the handles are just
// forgotten.
void tg2d_release() {
  if (S.dev) {
    release_cpu_layer(0);
    release_cpu_layer(1);
    release_targets();
    for (d3d9_tex& t : g_l.tiles) d3d9_release_tex(&t);
  }
  std::memset(static_cast<void*>(&g_l), 0, sizeof g_l);
}

// Sources may be copies of the released handles, so they are cleared as well. The tile and CPU
// textures stay.
void tg2d_release_targets() {
  if (S.dev) release_targets();
  for (int p = 0; p < 2; p++) {
    g_l.source[p] = d3d9_tex{0};
    g_l.source_gpu[p] = g_l.source_content[p] = 0;
  }
}

// ---- the verdict's drawer ----

namespace {

// Sends the pattern through a texture and a full quad into layer 0's target and copies the result
// to out, which must hold width * 384 pixels. It returns 1 or 0 and leaves comparing to the
// caller.
int device_probe(void*, const uint32_t* pattern, int width, uint32_t* out) {
  const uint32_t w = uint32_t(width);
  if (tg_make(w, 384) != 0) return 0;
  d3d9_tex tex = mk_tex_(w, 384, k_d3d9_argb8, k_other_label);
  if (!tex.id) return 0;
  d3d9_locked locked{};
  if (!S.dev->lock_texture(tex, nullptr, &locked)) {
    d3d9_release_tex(&tex);
    return 0;
  }
  for (uint32_t y = 0; y < 384; y++) std::memcpy(locked.bits + size_t(locked.pitch) * y, pattern + size_t(y) * w, 4 * w);
  S.dev->unlock_texture(tex);
  g_dev2d->set_target(g_l.surface[0]);
  S.dev->set_viewport(0, 0, w, 384);
  g_dev2d->begin_scene();
  quad_state(0, 0);
  S.dev->set_texture(0, tex);
  quad(-1, -1, 1, 1, w, 384);
  S.dev->set_texture(0, d3d9_tex{0});
  g_dev2d->end_scene();
  uint32_t* back = tg_read(0, w, 384);
  d3d9_release_tex(&tex);
  if (!back) return 0;
  std::memcpy(out, back, size_t(w) * 384 * 4);
  std::free(back);
  return 1;
}

int device_draw(void*, const tgs_snap_t* snap, int width, int height) {
  return tg2d_draw(snap, uint32_t(width), uint32_t(height), 1);
}

int device_read(void*, int pass, int width, int height, uint32_t* out) {
  uint32_t* back = tg_read(pass, uint32_t(width), uint32_t(height));
  if (!back) return 0;
  std::memcpy(out, back, size_t(width) * size_t(height) * 4);
  std::free(back);
  return 1;
}

// The counts cover both passes, so quads are halved: 30 quads give 15 a pass. With 2400 of 9600
// blocks drawn, the percentage is 25.
void device_counts(void*, double* percent, double* quads) {
  *percent = g_l.blocks ? 100.0 * double(g_l.blocks_drawn) / double(g_l.blocks) : 0.0;
  *quads = double(g_l.quads) / 2.0;
}

// The textures and targets stay, but with their records reset the next draw can't rely on what
// they hold.
void device_forget(void*) {
  for (tg2d_tile_tex_t& t : g_l.tile_state) tg2d_tile_tex_reset(&t);
  for (tg2d_pass_t& p : g_l.pass) tg2d_pass_drop(&p);
  tg2d_epoch_advance();
}

}  // namespace

tg2d_drawer_t tg2d_device_drawer() {
  tg2d_drawer_t d{};
  d.probe = device_probe;
  d.draw = device_draw;
  d.read = device_read;
  d.counts = device_counts;
  // The flag stays set until it is turned off, and culling is off meanwhile.
  d.debug = [](void*, int on) { g_l.debug = on; };
  d.forget = device_forget;
  return d;
}
