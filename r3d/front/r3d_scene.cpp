// The scene build driver: the guest's trigger (flush) with its snapshots
// and texture FIFO, the field's build into the single build result, the
// memories a build reads, the canvas width, the frame hashes, the build
// statistics and the scene's save-state block. A build walks the display
// lists directly, or decodes them into the call stream, applies the game's
// records and evaluates it in three passes; the fused road of the default
// settings does not exist yet and takes the direct walk.
#include "r3d/front/r3d_scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_feed.h"
#include "r3d/front/r3d_native_calls.h"
#include "r3d/front/r3d_output.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_rows.h"
#include "r3d/gpu/r3d_fused.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_eval.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_stream.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/walk/r3d_work.h"
#include "r3d/workers/r3d_bt.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

namespace {

constexpr int k_canvas_min_width = 496;
constexpr int k_canvas_max_width = 2048;
// Viewports reaching below this line lie off the 384-line picture.
constexpr float k_canvas_bottom = 384.5f;
constexpr uint32_t k_first_batches = 1024;
constexpr int k_priorities = 4;
constexpr int k_stream_direct = 0;
constexpr int k_stream_applied = 4;

r3d_frame_t g_frame;
int g_canvas_width = k_canvas_min_width;
bool g_ctab_started;
int g_los_dirty = 1;  // no walk has answered yet

// A missing culling RAM hi or polygon RAM reads as this, with size 0, so
// every lookup in it fails.
alignas(16) const uint32_t k_zero_block[4] = {};

// ---- build modes ----

struct build_modes {
  bool read;
  int stream_mode;  // 0 direct walk; 1-4 the call stream's roads
  int stream_user;  // the stream mode came from the environment
  int fast_feed;
  int fuse;
  int fz_reuse;
  int dl_mode;  // the direct walk records a draw list
  int stats;    // a line of counts every 60th build
  int dump;     // with it, the viewports and a vertex one build later
  int32_t report_at;  // the stream build that writes a report (0 none)
  bool report_tree;   // the report adds the stream as a tree
};
build_modes g_modes;

int number_or(kt_sw key, int fallback) {
  const char* text = kt_switch_value(key);
  return text ? std::atoi(text) : fallback;
}

// Read at the first build and kept for the run.
void read_modes() {
  if (g_modes.read) return;
  g_modes.read = true;
  const char* stream = kt_switch_text(kt_sw::KT_R3D_STREAM);
  g_modes.stream_user = stream && std::strcmp(stream, "0") != 0;
  g_modes.stream_mode = stream ? std::atoi(stream) : r3d_emu_mem() == 1 ? k_stream_direct : k_stream_applied;
  g_modes.fast_feed = number_or(kt_sw::KT_R3D_FASTFEED, 1);
  g_modes.fuse = number_or(kt_sw::KT_R3D_FUSE, 1);
  const char* reuse = kt_switch_value(kt_sw::KT_R3D_FUSE_REUSE);
  bool reports =
      kt_switch_set(kt_sw::KT_R3D_PERF) || kt_switch_set(kt_sw::KT_R3D_STATS) || kt_switch_set(kt_sw::KT_R3D_REPORT);
  g_modes.fz_reuse = (reuse && reuse[0] == '0') || reports ? 0 : 1;
  const char* drawlist = kt_switch_text(kt_sw::KT_R3D_DRAWLIST);
  g_modes.dl_mode = drawlist && std::strcmp(drawlist, "0") != 0;
  g_modes.stats = kt_switch_set(kt_sw::KT_R3D_STATS);
  g_modes.dump = kt_switch_set(kt_sw::KT_R3D_DUMP);
  if (!kt_switch_number(kt_sw::KT_R3D_REPORT, &g_modes.report_at)) g_modes.report_at = 0;
  g_modes.report_tree = kt_switch_set(kt_sw::KT_R3D_REPORT_TREE);
}

// ---- the build's counts (diagnostic) ----

constexpr uint64_t k_stats_every = 60;
uint64_t g_stat_builds;
bool g_dump_due;

void dump_viewports(const r3d_work_t* w) {
  for (uint32_t v = 0; v < w->viewport_count && v < k_r3d_max_viewports; v++) {
    const r3d_vp_t& vp = w->viewports[v];
    kt_log_write("[r3d] viewport %u: priority %d at %.2f,%.2f size %.2fx%.2f, %u opaque and %u translucent batches\n",
                 v, vp.priority, vp.x, vp.y, vp.width, vp.height, w->opaque[v].count, w->translucent[v].count);
  }
  if (w->vertex_count > 0 && w->vertices) {
    const r3d_vertex_t& s = w->vertices[0];
    kt_log_write("[r3d] vertex 0: position %g %g %g %g, uv %g %g, colour %g %g %g %g\n", s.position[0],
                 s.position[1], s.position[2], s.position[3], s.uv[0], s.uv[1], s.colour[0], s.colour[1],
                 s.colour[2], s.colour[3]);
  }
}

void report_counts(const r3d_work_t* w) {
  if (!g_modes.stats) return;
  g_stat_builds++;
  if (g_dump_due) {
    g_dump_due = false;
    dump_viewports(w);
  }
  if (g_stat_builds % k_stats_every != 0) return;
  // The list and stream of the road the build took.
  const r3d_drawlist_t* list = r3d_drawlist() ? r3d_drawlist() : r3d_sc_walk_drawlist();
  const r3d_stream_t* stream = r3d_stream();
  kt_log_write("[r3d] build %llu: %u viewports, %u nodes, %u models, %u polygons, %u vertices, %u batches, "
               "%u leaves, %u stream calls\n",
               (unsigned long long)g_stat_builds, w->viewport_count, w->node_count, w->model_count,
               w->polygon_count, w->vertex_count, w->batch_count, list->leaf_count, stream ? stream->count : 0);
  if (g_modes.dump) g_dump_due = true;
}

// ---- flush snapshots (emulated memories) ----

struct snapshot {
  uint8_t* bytes;
  uint64_t size;
};
snapshot g_snap_clo, g_snap_chi, g_snap_poly;
bool g_snap_valid;
uint64_t g_snap_allocs;

// The buffer is made again only when the memory's size changed; one that
// cannot be made stays null with size 0.
void snapshot_take(snapshot* s, const uint8_t* from, uint64_t size) {
  if (!from) size = 0;
  if (size != s->size) {
    std::free(s->bytes);
    s->bytes = nullptr;
    s->size = 0;
    if (size) {
      g_snap_allocs++;
      s->bytes = static_cast<uint8_t*>(std::malloc(size));
      if (s->bytes) s->size = size;
    }
  }
  if (s->bytes) std::memcpy(s->bytes, from, size);
}

void snapshot_free(snapshot* s) {
  std::free(s->bytes);
  *s = snapshot{};
}

// The board's memories at the trigger. The polygon mirror first compares
// itself with the board's polygon RAM; with emulated memories alone it
// stands in for that RAM when it exists.
void take_snapshots() {
  uint64_t size = 0;
  const uint8_t* lo = bus_cull_lo(&size);
  snapshot_take(&g_snap_clo, lo, size);
  const uint8_t* hi = bus_cull_hi(&size);
  snapshot_take(&g_snap_chi, hi, size);
  const uint8_t* poly = bus_poly(&size);
  r3d_api_model_flush(poly, size);
  size_t mirror_size = 0;
  const uint32_t* mirror = r3d_api_model_poly(&mirror_size);
  if (r3d_emu_mem() == 1 && mirror) {
    snapshot_take(&g_snap_poly, reinterpret_cast<const uint8_t*>(mirror), mirror_size);
  } else {
    snapshot_take(&g_snap_poly, poly, size);
  }
  g_snap_valid = g_snap_clo.bytes && g_snap_chi.bytes && g_snap_poly.bytes;
}

// Whole words of the texture FIFO in arrival order, most significant byte
// first as the bus appended them; a FIFO of fewer than 4 bytes waits.
void drain_fifo() {
  uint64_t used = 0;
  const uint8_t* fifo = bus_texfifo(&used, nullptr);
  if (!fifo || used < 4) return;
  for (uint64_t at = 0; at + 4 <= used; at += 4) {
    r3d_fifo_write(uint32_t(fifo[at]) << 24 | uint32_t(fifo[at + 1]) << 16 | uint32_t(fifo[at + 2]) << 8 |
                   fifo[at + 3]);
  }
  bus_texfifo_reset();
}

// ---- memories ----

const uint32_t* as_words(const void* bytes) { return static_cast<const uint32_t*>(bytes); }

void view_snapshots(r3d_mem_view_t* m) {
  m->cull_lo = as_words(g_snap_clo.bytes);
  m->cull_lo_bytes = g_snap_clo.size;
  m->cull_hi = as_words(g_snap_chi.bytes);
  m->cull_hi_bytes = g_snap_chi.size;
  m->poly = as_words(g_snap_poly.bytes);
  m->poly_bytes = g_snap_poly.size;
}

// The board's memories as they are now, with the polygon mirror in place of
// its polygon RAM when the mirror exists.
void view_live(r3d_mem_view_t* m) {
  uint64_t size = 0;
  m->cull_lo = as_words(bus_cull_lo(&size));
  m->cull_lo_bytes = size;
  m->cull_hi = as_words(bus_cull_hi(&size));
  m->cull_hi_bytes = size;
  m->poly = as_words(bus_poly(&size));
  m->poly_bytes = size;
  size_t mirror_size = 0;
  if (const uint32_t* mirror = r3d_api_model_poly(&mirror_size)) {
    m->poly = mirror;
    m->poly_bytes = mirror_size;
  }
}

// The native copies and the polygon mirror; a missing one reads as empty.
void view_native(r3d_mem_view_t* m) {
  size_t size = 0;
  m->cull_lo = as_words(r3d_api_native_lo(&size));
  m->cull_lo_bytes = m->cull_lo ? size : 0;
  size = 0;
  const uint32_t* hi = r3d_api_native_hi(&size);
  m->cull_hi = hi ? hi : k_zero_block;
  m->cull_hi_bytes = hi ? size : 0;
  size = 0;
  const uint32_t* poly = r3d_api_model_poly(&size);
  m->poly = poly ? poly : k_zero_block;
  m->poly_bytes = poly ? size : 0;
}

// ---- the build ----

r3d_stream_t g_stream;      // the field's call stream
r3d_stream_t g_stream_emu;  // the emulated memories' stream, compared with it
r3d_drawlist_t g_sdl;       // the call stream's draw list
bool g_stream_built;        // the last build took a call-stream road
int g_stream_reports;       // comparison lines written
uint64_t g_stream_builds;
bool g_fz_period_used;  // the fused build ran since the last publication

bool records_leaves() {
  int env = 0;
  bool env_set = r3d_gpu_env(&env) != 0;
  return g_modes.dl_mode || (env_set && (env == 1 || env == 2)) || (!env_set && r3d_gpu_backend());
}

// The direct walk: each model decoded where the walk reaches it, or the
// walk's draw list recorded first and then drawn.
void walk_direct(r3d_work_t* w) {
  if (!records_leaves()) {
    walk_viewports();
    return;
  }
  r3d_dl_clear();
  w->recording = 1;
  walk_viewports();
  w->recording = 0;
  r3d_drawlist_t* list = r3d_sc_walk_drawlist();
  list->final_ctab = w->ctab;
  render_any(list);
}

// The walk's draw list recorded beside a stream road, for the comparison;
// the work state's colour-table base is put back afterwards.
void reference_walk(r3d_work_t* w) {
  uint32_t kept = w->ctab;
  r3d_dl_clear();
  w->recording = 1;
  walk_viewports();
  w->recording = 0;
  r3d_sc_walk_drawlist()->final_ctab = w->ctab;
  w->ctab = kept;
}

// The fused road's conditions: it serves the default settings.
bool fused_road() {
  return g_modes.fuse != 0 && g_modes.stream_mode == k_stream_applied && !g_modes.stream_user &&
         r3d_emu_mem() == 0 && g_modes.fast_feed == 1;
}

void stream_report() {
  if (g_modes.report_at <= 0 || g_stream_builds != uint64_t(g_modes.report_at)) return;
  r3d_stream_report(&g_stream, stderr);
  if (g_modes.report_tree) r3d_stream_dump(&g_stream, stderr);
}

r3d_stream_t g_stream_ref;  // the three passes beside the fused build (its self-check)
r3d_drawlist_t g_sdl_ref;

// The default road: decode, apply and evaluation fused, chunk by chunk.
// Its self-check first builds the field the three-pass way for the
// comparison.
void build_fused() {
  const r3d_stream_t* reference = nullptr;
  if (g_modes.fuse == 2) {
    r3d_stream_decode(&g_stream_ref);
    r3d_api_game_apply(&g_stream_ref);
    r3d_stream_eval(&g_stream_ref, &g_sdl_ref);
    reference = &g_stream_ref;
  }
  g_fz_period_used = true;
  fused_build(&g_stream, &g_sdl, g_modes.fz_reuse, reference);
  if (reference) (void)compare_lists_to(&g_sdl_ref, &g_sdl, "the fused draw list differs from the three passes'");
  r3d_api_set_carried_ctab(g_sdl.final_ctab);
  render_any(&g_sdl);
}

// The call stream's roads: fused by default, else the three passes:
// decode, the game's records applied (or the native scene layer fed),
// evaluation; then the list is drawn.
void build_stream(r3d_work_t* w) {
  const int emu = r3d_emu_mem();
  const int mode = g_modes.stream_mode;
  g_stream_builds++;
  // The decoder reads the static scene's image and applies through the feed.
  r3d_feed_install();
  if (fused_road()) {
    build_fused();
    return;
  }
  if (emu == 2) {
    // The emulated memories' stream, read without the static image.
    select_memories_as(1);
    r3d_api_static_override(1);
    r3d_stream_decode(&g_stream_emu);
    r3d_api_static_override(0);
    (void)r3d_api_static_check();
    select_memories_as(0);
  }
  const bool reference = g_modes.stream_user && mode > 1;
  if (reference) reference_walk(w);
  r3d_stream_decode(&g_stream);
  if (emu == 2) {
    (void)compare_streams_t(&g_stream_emu, &g_stream, "emulated", &g_stream_reports);
  } else if (emu == 1) {
    (void)r3d_api_static_check();
  }
  if (mode == k_stream_applied && !g_modes.stream_user && emu != 2 && g_modes.fast_feed != 0) {
    if (g_modes.fast_feed == 2) {
      r3d_api_feed_stream_game(&g_stream);
      r3d_api_end(&g_sdl);
    }
    r3d_api_game_apply(&g_stream);
    if (g_modes.fast_feed == 2) (void)compare_streams_t(r3d_api_stream(), &g_stream, "fed", &g_stream_reports);
    r3d_stream_eval(&g_stream, &g_sdl);
    r3d_api_set_carried_ctab(g_sdl.final_ctab);
  } else if (mode == 1 || mode == 2) {
    r3d_stream_eval(&g_stream, &g_sdl);
  } else {
    if (mode == 3) {
      r3d_api_feed_stream(&g_stream);
    } else {
      r3d_api_feed_stream_game(&g_stream);
    }
    r3d_api_end(&g_sdl);
    if (g_modes.stream_user || emu == 2) {
      (void)compare_streams_t(r3d_api_stream(), &g_stream, "native", &g_stream_reports);
    }
  }
  if (reference) (void)compare_lists(&g_sdl);
  stream_report();
  render_any(&g_sdl);
}

void append_batches(r3d_work_t* w, const r3d_batch_list_t& list) {
  if (list.count == 0 || !list.batches) return;
  // An array that cannot grow is emptied, and the next list tries again.
  uint64_t need = uint64_t(w->batch_count) + list.count;
  if (!r3d_dl_room(&w->batches, &w->batch_count, &w->batch_capacity, need, k_first_batches)) return;
  std::memcpy(w->batches + w->batch_count, list.batches, list.count * sizeof(r3d_batch_t));
  w->batch_count += list.count;
}

FILE* g_ghash_out;
bool g_ghash_failed;

// KT_R3D_GHASH: one line per GPU build into ghash.txt, the field number and
// the frame's hash; 2 also hashes the dirty ranges' vertices and indices.
int ghash_meaning(const char* value) {
  int32_t n = 0;
  return value && *value ? (std::sscanf(value, "%d", &n) == 1 ? n : 0) : 0;
}

void hash_gpu_frame(const r3d_gpu_frame_t* gpu) {
  static kt_switch_kept ghash;
  const int mode = kt_switch_keep(&ghash, kt_sw::KT_R3D_GHASH, ghash_meaning);
  if (mode <= 0) return;
  if (!g_ghash_out && !g_ghash_failed) {
    g_ghash_out = std::fopen("ghash.txt", "w");
    g_ghash_failed = g_ghash_out == nullptr;
    if (g_ghash_failed) {
      kt_log_write("[r3d] ghash.txt cannot be opened (%s): no GPU frame hashes\n", std::strerror(errno));
    }
  }
  if (!g_ghash_out) return;
  std::fprintf(g_ghash_out, "%llu %016llx\n", (unsigned long long)kaltorrecomp_frame_count(),
               (unsigned long long)gd_frame_hash(gpu, mode == 2));
  std::fflush(g_ghash_out);
}

void fill_frame(const r3d_work_t* w) {
  g_frame.viewports = w->viewports;
  g_frame.viewport_count = w->viewport_count;
  g_frame.vertices = w->vertices;
  g_frame.vertex_count = w->vertex_count;
  g_frame.batches = w->batches;
  g_frame.batch_count = w->batch_count;
  if (r3d_emu_mem() == 1) {
    g_frame.sheet = r3d_sheet();
    g_frame.sheet_generation = r3d_sheet_gen();
  } else {
    g_frame.sheet = r3d_api_tex_sheet();
    g_frame.sheet_generation = r3d_api_tex_generation();
  }
  g_frame.sheet_rows = r3d_api_tex_sheet_rows();
  g_frame.gpu = nullptr;
  // The GPU frame, when this build made one rather than only comparing.
  if (r3d_gpu_switch() != 1) return;
  const bool timed = r3d_ph_on() != 0;
  const uint64_t start = timed ? r3d_ph_stamp() : 0;
  g_frame.gpu = gd_fill_frame(r3d_step());
  hash_gpu_frame(g_frame.gpu);
  pv_diagnose(g_frame.gpu);
  if (timed) r3d_ph_add(k_ph_gpu_frame, r3d_ph_stamp() - start);
}

// ---- hashes ----

// n four-byte fields (floats or integers), each least significant byte first.
uint64_t fold_fields(uint64_t h, const void* fields, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(fields);
  for (size_t i = 0; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    h = kt_fnv1a64_u32(h, v);
  }
  return h;
}

uint64_t hash_head(const r3d_frame_t* f) {
  uint64_t h = k_fnv1a64_basis;
  h = kt_fnv1a64_u32(h, f->viewport_count);
  h = kt_fnv1a64_u32(h, f->vertex_count);
  h = kt_fnv1a64_u32(h, f->batch_count);
  h = kt_fnv1a64_u32(h, uint32_t(f->sheet_generation));
  if (f->viewports) h = fold_fields(h, f->viewports, size_t(f->viewport_count) * sizeof(r3d_vp_t) / 4);
  return h;
}

// A batch without its two reserved bytes.
uint64_t fold_batch(uint64_t h, const r3d_batch_t& b) {
  h = kt_fnv1a64_u32(h, b.flags);
  h = kt_fnv1a64_u32(h, b.tex_origin);
  h = kt_fnv1a64_u32(h, b.tex_size);
  h = kt_fnv1a64_byte(h, b.format);
  h = kt_fnv1a64_byte(h, b.viewport);
  h = kt_fnv1a64_u32(h, b.first_vertex);
  h = kt_fnv1a64_u32(h, b.vertex_count);
  return kt_fnv1a64_u32(h, b.model);
}

uint64_t hash_batches(const r3d_frame_t* f, uint64_t h) {
  if (!f->batches) return h;
  for (uint32_t i = 0; i < f->batch_count; i++) h = fold_batch(h, f->batches[i]);
  return h;
}

// ---- statistics ----

uint64_t g_ph_t[k_ph_count], g_ph_cnt[k_ph_stages], g_ph_builds;
uint64_t g_ph_rt[k_ph_count], g_ph_rcnt[k_ph_stages], g_ph_rbuilds;
int g_fz_rused;
bool g_take_done;
uint64_t g_take_ticks, g_take_us;

int phases_meaning(const char* value) { return value && std::strcmp(value, "1") == 0; }

}  // namespace

// ---- start-up and save state ----

int r3d_init(int board_step) {
  r3d_step_set(board_step);
  if (!g_ctab_started) {
    r3d_work_main()->ctab = k_r3d_ctab_start;
    r3d_work_los()->ctab = k_r3d_ctab_start;
    g_ctab_started = true;
  }
  return r3d_tex_init();
}

void r3d_reset() {
  r3d_tex_init();
  r3d_work()->ctab = k_r3d_ctab_start;
}

// A node may set the colour-table base in one field for the next field's
// scene, so the base travels with the state.
void r3d_scene_state(kt_state_stream* s) {
  r3d_bt_quiesce();
  kt_state_io(s, &r3d_work()->ctab, sizeof(uint32_t));
  r3d_tex_state(s);
}

// ---- flush ----

// The texture data reaches the sheet before the build worker hears of the
// flush, so a build of this flush's set finds it there.
void r3d_flush() {
  r3d_api_native_flush();
  bool emulated = r3d_emu_mem() != 0;
  if (emulated) take_snapshots();
  g_los_dirty = 1;
  if (emulated) {
    // The older renderer reads the FIFO's entries before they are drained.
    const r3d_old_renderer_taps* taps = r3d_old_renderer();
    if (taps && taps->fifo_flush) taps->fifo_flush();
    drain_fifo();
  }
  bool fine = kt_fine_on() != 0;
  uint64_t before_tex = fine ? kt_fine_stamp() : 0;
  r3d_tex_flush();
  uint64_t after_tex = fine ? kt_fine_stamp() : 0;
  if (r3d_bt_mode() != 0) r3d_bt_flushed();
  if (!fine) return;
  kt_dsub_add(k_dsub_tex, after_tex - before_tex, 0);
  kt_dsub_add(k_dsub_handover, kt_fine_stamp() - after_tex, 0);
}

int r3d_los_dirty() { return g_los_dirty; }
void r3d_los_dirty_clear() { g_los_dirty = 0; }

// ---- memories ----

void select_memories_as(int emulated) {
  r3d_mem_view_t* m = &r3d_work()->mem;
  if (emulated || r3d_emu_mem() == 1) {
    if (g_snap_valid && !kt_switch_set(kt_sw::KT_R3D_LIVE)) {
      view_snapshots(m);
    } else {
      view_live(m);
    }
  } else {
    view_native(m);
  }
  uint64_t size = 0;
  m->vrom = as_words(bus_vrom(&size));
  m->vrom_bytes = m->vrom ? size : 0;
}

// ---- the build ----

const r3d_frame_t* r3d_build() {
  if (r3d_ph_on()) g_ph_builds++;
  select_memories_as(0);
  read_modes();
  r3d_work_t* w = r3d_work();
  g_stream_built = g_modes.stream_mode > 0;
  if (g_stream_built) {
    build_stream(w);
  } else {
    walk_direct(w);
  }
  r3d_gather_batches(w);
  report_counts(w);
  fill_frame(w);
  return &g_frame;
}

void r3d_gather_batches(r3d_work_t* w) {
  w->batch_count = 0;
  uint32_t viewports = std::min(w->viewport_count, k_r3d_max_viewports);
  for (int priority = 0; priority < k_priorities; priority++) {
    for (uint32_t v = 0; v < viewports; v++) {
      if (w->viewports[v].priority == priority) append_batches(w, w->opaque[v]);
    }
    for (uint32_t v = 0; v < viewports; v++) {
      if (w->viewports[v].priority == priority) append_batches(w, w->translucent[v]);
    }
  }
}

int r3d_canvas_width(const r3d_frame_t* build) {
  if (!build || build->viewport_count == 0 || !build->viewports) return g_canvas_width;
  float widest = float(k_canvas_min_width);
  bool counted = false;
  for (uint32_t i = 0; i < build->viewport_count; i++) {
    const r3d_vp_t& vp = build->viewports[i];
    if (!(vp.y + vp.height <= k_canvas_bottom)) continue;
    counted = true;
    widest = std::max(widest, std::ceil(vp.x + vp.width));
  }
  if (!counted) return g_canvas_width;
  g_canvas_width = int(std::min(widest, float(k_canvas_max_width)));
  return g_canvas_width;
}

// ---- hashes ----

uint64_t r3d_frame_hash(const r3d_frame_t* build) {
  if (!build) return 0;
  uint64_t h = hash_head(build);
  if (build->vertices) h = fold_fields(h, build->vertices, size_t(build->vertex_count) * 16);
  return hash_batches(build, h);
}

uint64_t* r3d_frame_hash_parts(const r3d_frame_t* build, uint64_t out[8]) {
  if (!build) {
    std::fill(out, out + 8, 0);
    return out;
  }
  out[0] = hash_head(build);
  for (int i = 1; i < 7; i++) out[i] = k_fnv1a64_basis;
  for (uint32_t i = 0; build->vertices && i < build->vertex_count; i++) {
    const r3d_vertex_t& v = build->vertices[i];
    out[1] = fold_fields(out[1], v.position, 4);
    out[2] = fold_fields(out[2], v.uv, 2);
    out[3] = fold_fields(out[3], v.colour, 4);
    out[4] = fold_fields(out[4], &v.fog, 1);
    out[5] = fold_fields(out[5], &v.specular, 1);
    out[6] = fold_fields(out[6], v.light_colour, 3);
    out[6] = fold_fields(out[6], &v.light_term, 1);
  }
  out[7] = hash_batches(build, k_fnv1a64_basis);
  return out;
}

// ---- statistics ----

// Also on while the build worker runs, whose report shows the phases.
int r3d_ph_on() {
  static kt_switch_kept phases;
  return kt_switch_keep(&phases, kt_sw::KT_R3D_PHASES, phases_meaning) || r3d_bt_mode() != 0 ? 1 : 0;
}

uint64_t r3d_ph_stamp() { return kt_fine_stamp(); }

void r3d_ph_add(int phase, uint64_t ticks) {
  if (phase >= 0 && phase < k_ph_count && r3d_ph_on()) g_ph_t[phase] += ticks;
}

uint64_t r3d_ph_gpu_ticks() { return g_ph_t[k_ph_gpu_draws] + g_ph_t[k_ph_gpu_setup] + g_ph_t[k_ph_poses]; }

int r3d_build_stats_publish() {
  for (int i = 0; i < k_ph_count; i++) g_ph_rt[i] += std::exchange(g_ph_t[i], 0);
  for (int i = 0; i < k_ph_stages; i++) g_ph_rcnt[i] += std::exchange(g_ph_cnt[i], 0);
  g_ph_rbuilds += std::exchange(g_ph_builds, 0);
  pv_stats_publish();
  if (std::exchange(g_fz_period_used, false)) g_fz_rused = 1;
  return g_fz_rused;
}

uint64_t r3d_build_phase_take(double phase_us[k_ph_count], uint64_t stages[k_ph_stages], int32_t* builds) {
  uint64_t now_us = kt_stage_now_us();
  uint64_t ticks = kt_fine_stamp();
  double rate = 0;
  if (g_take_done && now_us > g_take_us) rate = double(ticks - g_take_ticks) / double(now_us - g_take_us);
  for (int i = 0; i < k_ph_count; i++) {
    uint64_t total = std::exchange(g_ph_rt[i], 0);
    if (phase_us) phase_us[i] = rate > 0 ? double(total) / rate : 0.0;
  }
  for (int i = 0; i < k_ph_stages; i++) {
    uint64_t count = std::exchange(g_ph_rcnt[i], 0);
    if (stages) stages[i] = count;
  }
  uint64_t built = std::exchange(g_ph_rbuilds, 0);
  if (builds) *builds = int32_t(built);
  g_take_done = true;
  g_take_ticks = ticks;
  g_take_us = now_us;
  return now_us;
}

int r3d_build_fused() { return g_fz_rused; }

uint64_t r3d_scene_allocs() { return g_snap_allocs + r3d_dl_allocs(); }

// ---- lists ----

const r3d_drawlist_t* r3d_drawlist() {
  if (g_stream_built) return &g_sdl;
  return g_modes.dl_mode ? r3d_sc_walk_drawlist() : nullptr;
}

const r3d_stream_t* r3d_stream() { return g_stream_built ? &g_stream : nullptr; }

void r3d_scene_reset() {
  r3d_work_reset();
  r3d_drawlist_reset();
  r3d_fused_reset();
  r3d_tex_reset();
  g_frame = r3d_frame_t{};
  if (g_ghash_out) std::fclose(g_ghash_out);
  g_ghash_out = nullptr;
  g_ghash_failed = false;
  g_canvas_width = k_canvas_min_width;
  g_ctab_started = false;
  g_los_dirty = 1;
  g_modes = build_modes{};
  g_stat_builds = 0;
  g_dump_due = false;
  snapshot_free(&g_snap_clo);
  snapshot_free(&g_snap_chi);
  snapshot_free(&g_snap_poly);
  g_snap_valid = false;
  g_snap_allocs = 0;
  std::fill(std::begin(g_ph_t), std::end(g_ph_t), 0);
  std::fill(std::begin(g_ph_cnt), std::end(g_ph_cnt), 0);
  std::fill(std::begin(g_ph_rt), std::end(g_ph_rt), 0);
  std::fill(std::begin(g_ph_rcnt), std::end(g_ph_rcnt), 0);
  g_ph_builds = g_ph_rbuilds = 0;
  g_fz_rused = 0;
  g_fz_period_used = false;
  g_take_done = false;
  r3d_stream_free(&g_stream);
  r3d_stream_free(&g_stream_emu);
  r3d_stream_free(&g_stream_ref);
  for (r3d_drawlist_t* list : {&g_sdl, &g_sdl_ref}) {
    std::free(list->viewports);
    std::free(list->leaves);
    std::free(list->path_words);
    *list = r3d_drawlist_t{};
  }
  g_stream_built = false;
  g_stream_reports = 0;
  g_stream_builds = 0;
}
