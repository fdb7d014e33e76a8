// The older renderer's field driver: the texture queue fed, the viewports
// of culling RAM walked in four priority passes, each drawn viewport's
// projection, light and fog set up, its scene walked and its rows split
// over a pool of raster threads. The pool starts on the first threaded
// viewport and stops only in the one shut-down.
#include "render/soft_old/r3dref.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "r3d/base/r3d_memories.h"
#include "render/soft_old/raster.h"
#include "render/soft_old/walk.h"
#include "runtime/core/hash.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"

namespace {

// The viewport list starts at this culling RAM address; word 1 of each record holds the address of
// the next in its low 24 bits.
constexpr uint32_t k_first_viewport = 0x800000;
constexpr uint32_t k_viewport_words = 38;
// Bounds the walk of the list, so a chain that loops back through several records still ends.
constexpr int k_viewports_per_pass = 16;
constexpr int k_max_threads = 16;
constexpr float k_far = 1e30f;

// The switches read on the first call.
struct first_call_switches {
  r3dref_walk_options walk;
  int light_flip, old_proj, no_fog, no_mips;
  // Non-zero when KT_AMBIENT is set: g_ambient then keeps the switch's value and the viewports'
  // own ambient bytes are ignored.
  int ambient_fixed;
};

bool g_started;
first_call_switches g_sw;
r3dref_tri_t* g_tris;
uint32_t g_ntris;
std::vector<float> g_zbuf;
int g_zbuf_w, g_zbuf_h;
// Carried from one viewport to the next, and across fields: a viewport whose ambient byte is 0 is
// lit with the last value set.
double g_ambient = 0.2;
uint32_t g_last_total;
uint64_t g_fields;  // fields drawn, for the trace lines
uint32_t g_drawn;   // pixels drawn in the field

// What the last field line said.
struct field_line_kept {
  bool said;
  uint32_t total, drawn, scene;
};
field_line_kept g_field_line;
bool g_told_no_memories;

// Switches read at their first use.
int g_vp = -2;  // -2 unread, -1 unset
// -1 is unread. 1 starts the scene walk from matrix 0 of the viewport's matrix base, 2 from the
// same with its 3x3 part transposed; other values start from the identity.
int g_cam0 = -1;
int32_t g_tri_max = -1;
int g_threads_wanted;

// One slot a thread, so the bands count without a lock; the slots are summed once every band is
// done.
r3dref_raster_stats g_stats[k_max_threads];

// ---- the raster thread pool ----

struct raster_job {
  // Points at the view on draw_viewport's stack, which stays valid because draw_bands does not
  // return before the workers are done with it.
  const r3dref_view* view;
  uint32_t* canvas;
  int width, height, y0, y1;
};

// The lock guards what the workers share with the calling thread: threads, generation, busy,
// stopping and job. The workers vector and tried are touched by the calling thread alone.
struct raster_pool {
  std::mutex lock;
  std::condition_variable start, done;
  std::vector<std::thread> workers;  // threads 1 to n - 1
  int threads = 1;                   // the calling thread included
  // Goes up by one with each job, which is how a worker tells a new job from the one it has just
  // drawn.
  uint64_t generation = 0;
  // Workers that have not finished the current job; the calling thread's own band is not counted.
  int busy = 0;
  bool stopping = false;
  bool tried = false;  // the threads were started (or failed to start)
  raster_job job{};
};

raster_pool g_pool;

// Bands can be empty when there are fewer rows than threads: with 2 rows and 4 threads, bands 0
// and 2 get first > last and draw nothing, while bands 1 and 3 take a row each.
void run_band(const raster_job& job, int k, int n) {
  int first, last;
  r3dref_band(k, n, job.y0, job.y1, &first, &last);
  if (first <= last) raster(*job.view, job.canvas, job.width, job.height, first, last, &g_stats[k]);
}

// Worker k waits for a job of a generation after `seen`, the one current
// when it was made.
void band_worker(int k, uint64_t seen) {
  for (;;) {
    raster_job job;
    int n;
    {
      std::unique_lock<std::mutex> hold(g_pool.lock);
      // The condition is tested before sleeping, so a job posted before the worker gets here is
      // not missed, and a spurious wake-up goes back to sleep.
      g_pool.start.wait(hold, [&] { return g_pool.stopping || g_pool.generation != seen; });
      if (g_pool.stopping) return;
      seen = g_pool.generation;
      // The job and the thread count are copied under the lock, so that the drawing itself runs
      // with the lock released.
      job = g_pool.job;
      n = g_pool.threads;
    }
    run_band(job, k, n);
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (--g_pool.busy == 0) g_pool.done.notify_all();
  }
}

// The answer is kept until r3dref_reset. Unless the switch says otherwise, one processor is left
// free: 8 processors give 7 threads. An unknown count, reported as 0, gives 1. The cap of 16 also
// keeps the thread number inside g_stats.
int threads_wanted() {
  if (g_threads_wanted == 0) {
    int32_t n = 0;
    if (kt_switch_number(kt_sw::KT_RENDER_THREADS, &n)) {
      n = n < 1 ? 1 : n;
    } else {
      n = int32_t(std::thread::hardware_concurrency()) - 1;
      n = n < 1 ? 1 : n;
    }
    g_threads_wanted = n > k_max_threads ? k_max_threads : n;
  }
  return g_threads_wanted;
}

// Starts threads 1 to n - 1 once; a thread that cannot be made caps the
// pool at the threads already running.
void pool_start() {
  if (g_pool.tried) return;
  g_pool.tried = true;
  const int n = threads_wanted();
  int running = 1;
  for (int k = 1; k < n; k++) {
    try {
      // The generation is copied here, on the calling thread, before any job is posted to this
      // worker. A worker that is slow to start therefore still sees the first job as new.
      g_pool.workers.emplace_back(band_worker, k, g_pool.generation);
    } catch (const std::system_error&) {
      kt_log_write("[r3dref] raster thread %d could not start: %d threads draw\n", k, k);
      // Stopping at the first failure keeps the thread numbers without gaps, so every band from 0
      // to running - 1 has a thread to draw it.
      break;
    }
    running++;
  }
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.threads = running;
}

// Returns only when all rows are drawn. With threaded false the calling thread draws everything,
// even if the pool is running, and all counts land in g_stats[0], where stats_lines and pick_line
// look for them.
void draw_bands(const r3dref_view& view, uint32_t* canvas, int width, int height, bool threaded) {
  const int y0 = view.proj.y0, y1 = view.proj.y1;
  if (threaded) pool_start();
  const int n = threaded ? g_pool.threads : 1;
  if (n <= 1) {
    raster(view, canvas, width, height, y0, y1, &g_stats[0]);
    return;
  }
  raster_job job{&view, canvas, width, height, y0, y1};
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    // Job, generation and busy change under one hold of the lock: a worker that sees the new
    // generation also finds its job, and busy is already set when it counts itself off.
    g_pool.job = job;
    g_pool.generation++;
    g_pool.busy = n - 1;
  }
  g_pool.start.notify_all();
  // The calling thread draws band 0 itself, then waits for the others.
  run_band(job, 0, n);
  std::unique_lock<std::mutex> hold(g_pool.lock);
  g_pool.done.wait(hold, [] { return g_pool.busy == 0; });
}

// ---- switches ----

double switch_double(kt_sw key, double fallback) {
  const char* v = kt_switch_text(key);
  return v ? std::strtod(v, nullptr) : fallback;
}

void read_first_call_switches() {
  g_sw = {};
  double scale = switch_double(kt_sw::KT_VERTEX_SCALE, 2048.0);
  // Zero, a negative number or text that is no number falls back to 2048.
  g_sw.walk.vertex_scale = scale > 0 ? float(scale) : 2048.0f;
  g_sw.walk.no_textures = kt_switch_set(kt_sw::KT_NO_TEXTURES);
  g_sw.walk.no_specular = kt_switch_set(kt_sw::KT_NO_SPECULAR);
  g_sw.light_flip = kt_switch_set(kt_sw::KT_LIGHT_FLIP);
  g_sw.old_proj = kt_switch_set(kt_sw::KT_OLD_PROJ);
  g_sw.no_fog = kt_switch_set(kt_sw::KT_NO_FOG);
  g_sw.no_mips = kt_switch_set(kt_sw::KT_NO_MIPS);
  g_sw.ambient_fixed = kt_switch_text(kt_sw::KT_AMBIENT) != nullptr;
  if (g_sw.ambient_fixed) g_ambient = switch_double(kt_sw::KT_AMBIENT, 0.2);
}

int first_use_number(kt_sw key, int fallback) {
  int32_t n = 0;
  return kt_switch_number(key, &n) ? int(n) : fallback;
}

bool stats_on() { return kt_switch_set(kt_sw::KT_R3DREF_STATS) != 0; }

// KT_PICK "x,y": the pixel whose triangle is printed after each viewport.
bool pick_of(int* x, int* y) {
  const char* v = kt_switch_text(kt_sw::KT_PICK);
  return v && std::sscanf(v, "%d,%d", x, y) == 2;
}

// Reads g_tris by index, so it has to run before the next viewport's walk overwrites the triangle
// list.
void pick_line(uint32_t n, const r3dref_raster_stats& s) {
  if (s.pick_tri < 0) {
    kt_log_write("[pick] vp%u tri -1\n", n);
    return;
  }
  const r3dref_tri_t& t = g_tris[s.pick_tri];
  kt_log_write("[pick] vp%u tri %ld tex %d at %u,%u page %u %ux%u fmt %u alpha %u test %u texalpha %u lum %u fog %u z %.0f "
               "rgb %02X%02X%02X uv %.1f,%.1f %.1f,%.1f %.1f,%.1f\n",
               n, long(s.pick_tri), t.textured, t.tex_x, t.tex_y, t.page, t.width, t.height, t.format, t.alpha,
               t.alpha_test, t.tex_alpha, t.self_lit, t.fog, double(s.pick_z), t.red, t.green, t.blue,
               double(t.uv[0][0]), double(t.uv[0][1]), double(t.uv[1][0]), double(t.uv[1][1]), double(t.uv[2][0]),
               double(t.uv[2][1]));
}

// FNV-1a over whole 32-bit words (little-endian), every `step`th of n.
uint32_t word_hash(const uint8_t* words, size_t n, size_t step) {
  uint32_t h = k_fnv1a32_basis;
  for (size_t i = 0; i < n; i += step) h = (h ^ rd32le(words + 4 * i)) * k_fnv1a32_prime;
  return h;
}

// The field's line, when its triangles, its drawn pixels or the scene
// (the first 128 KB of culling RAM high) changed since the last one.
void field_line(const r3dref_mem& mem, const uint32_t* canvas, int width, int height, uint32_t total,
                uint32_t drawn) {
  constexpr size_t k_scene_bytes = 128 * 1024;
  uint32_t scene = 0;
  // The scene hash stays 0 when the memory is absent or shorter than 128 KB, and then only the two
  // counts can bring a new line.
  if (mem.cull_hi && mem.cull_hi_bytes >= k_scene_bytes) scene = word_hash(mem.cull_hi, k_scene_bytes / 4, 1);
  field_line_kept& last = g_field_line;
  if (last.said && total == last.total && drawn == last.drawn && scene == last.scene) return;
  last = {true, total, drawn, scene};
  uint64_t fifo = 0;
  (void)bus_texfifo(&fifo, nullptr);
  const uint8_t* vp0 = r3dref_cull_at(mem, k_first_viewport, k_viewport_words);
  kt_log_write("[r3dref] field %llu trig %llu fifo %llu scene %08X fb %08X vp07 %.4f: %u triangles, %u drawn\n",
               (unsigned long long)g_fields, (unsigned long long)bus_r3d_trigger_count(), (unsigned long long)fifo,
               scene, word_hash(reinterpret_cast<const uint8_t*>(canvas), size_t(width) * size_t(height), 7),
               vp0 ? double(word_float(rd32le(vp0 + 28))) : 0.0, total, drawn);
}

// ---- one viewport ----

struct viewport_words {
  uint32_t w[k_viewport_words];
  float f(int i) const { return word_float(w[i]); }
};

// asin gives NaN outside -1 to 1, so a sine that strays just past the end is pulled back.
float clamp_sine(float s) { return s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s; }

// Works out a projection over the whole canvas from the sines in words 12 and 14, then replaces it
// with the viewport's own scales, centre and rectangle where those are usable. The rectangle's
// edges are inclusive.
r3dref_proj projection(const viewport_words& vp, int width, int height) {
  r3dref_proj p{};
  const float ah = std::asin(clamp_sine(vp.f(12))), av = std::asin(clamp_sine(vp.f(14)));
  double h = std::tan(ah), v = std::tan(av);
  // An angle near 0 would make the scale explode, so both tangents take fixed values: a canvas 640
  // wide then gets scale_x 320 / 0.3514882, about 910.4.
  if (ah < 0.001f || av < 0.001f) {
    h = 0.3514882;
    v = 0.26816422;
  }
  p.scale_x = (width * 0.5) / h;
  p.centre_x = width * 0.5;
  // Negative because canvas rows count downwards.
  p.scale_y = -(height * 0.5) / v;
  p.centre_y = height * 0.5;
  p.x0 = 0, p.y0 = 0, p.x1 = width - 1, p.y1 = height - 1;
  // Word 26 holds the corner in sixteenths of a pixel and word 20 the size in quarters, x in the
  // low half and y in the high half. Word 20 = 0x060007C0 gives 1984 / 4 = 496 wide and 1536 / 4 =
  // 384 high.
  const double px = double(vp.w[26] & 0xFFFF) / 16.0, py = double(vp.w[26] >> 16) / 16.0;
  const double wv = double(vp.w[20] & 0xFFFF) / 4.0, hv = double(vp.w[20] >> 16) / 4.0;
  if (vp.f(8) > 1e-6f && vp.f(9) > 1e-6f && wv >= 1 && hv >= 1 && !g_sw.old_proj) {
    p.scale_x = vp.f(8) * wv;
    p.centre_x = vp.f(11) * wv + px;
    p.scale_y = -(vp.f(9) * hv);
    p.centre_y = vp.f(10) * hv + py;
    // The rectangle is clipped to the canvas while scale and centre are not, so a viewport partly
    // outside keeps its geometry. One wholly outside ends up with x1 < x0 or y1 < y0, which the
    // row and column loops take as empty.
    p.x0 = std::max(0, kt_sat_i32(px));
    p.y0 = std::max(0, kt_sat_i32(py));
    p.x1 = std::min(kt_sat_i32(px + wv) - 1, width - 1);
    p.y1 = std::min(kt_sat_i32(py + hv) - 1, height - 1);
  }
  return p;
}

r3dref_fog fog_of(const viewport_words& vp) {
  r3dref_fog fog{};
  // Scales the fog colour, not its density: at 0 the fog is black.
  const double scale = double((vp.w[37] >> 16) & 0xFF) / 255.0;
  fog.red = double((vp.w[34] >> 16) & 0xFF) * scale;
  fog.green = double((vp.w[34] >> 8) & 0xFF) * scale;
  fog.blue = double(vp.w[34] & 0xFF) * scale;
  double density = std::fabs(double(vp.f(35)));
  // The self-comparison catches NaN; NaN and huge densities count as no density.
  fog.density = density != density || density >= 1e30 ? 0.0 : density;
  // Signed: 0xFF01 is -255 and gives a start of -1.0. A negative start does not switch the fog on
  // by itself.
  fog.start = double(int16_t(vp.w[37] & 0xFFFF)) / 255.0;
  fog.on = !g_sw.no_fog && (fog.density > 0 || fog.start > 0);
  return fog;
}

// Blends what the canvas already holds inside the rectangle towards the fog colour, by the low
// byte of word 32. It does not look at fog.on. With level 128 / 255, a channel of 100 going to 200
// becomes 150.
void fog_fill(const viewport_words& vp, const r3dref_view& view, uint32_t* canvas, int width) {
  const double level = double(vp.w[32] & 0xFF) / 255.0;
  if (!(level > 0) || g_sw.no_fog) return;
  const double to[3] = {view.fog.red, view.fog.green, view.fog.blue};
  for (int y = view.proj.y0; y <= view.proj.y1; y++) {
    for (int x = view.proj.x0; x <= view.proj.x1; x++) {
      uint32_t& px = canvas[size_t(y) * size_t(width) + size_t(x)];
      uint32_t out = 0xFF000000u;
      for (int k = 0; k < 3; k++) {
        const double c = double((px >> (16 - 8 * k)) & 0xFF);
        out |= uint32_t(kt_sat_i32(c + (to[k] - c) * level + 0.5)) << (16 - 8 * k);
      }
      px = out;
    }
  }
}

// Falls back to the identity when matrix 0 cannot be loaded.
r3dref_matrix root_matrix(const r3dref_mem& mem, uint32_t matbase) {
  r3dref_matrix root = r3dref_identity();
  if (g_cam0 < 0) g_cam0 = first_use_number(kt_sw::KT_CAM0, 0);
  r3dref_matrix m0;
  if ((g_cam0 == 1 || g_cam0 == 2) && mat_load(mem, matbase, 0, &m0)) {
    root = m0;
    if (g_cam0 == 2) {
      // Starting c at r + 1 swaps each pair once; a loop over all nine cells would swap them back.
      for (int r = 0; r < 3; r++)
        for (int c = r + 1; c < 3; c++) std::swap(root.m[r][c], root.m[c][r]);
    }
  }
  return root;
}

// Shows g_stats[0] alone, which is the whole viewport only because draw_viewport keeps to one
// thread while the statistics are on.
void stats_lines(uint32_t n, uint32_t address, const viewport_words& vp, const r3dref_walk& walk) {
  const r3dref_raster_stats& s = g_stats[0];
  kt_log_write("[r3dref]   vp%u @%06X rect %08X/%08X  %u tris  %u px  back %u near %u  degen %u off %u\n", n,
               address, vp.w[26], vp.w[20], g_ntris, s.pixels, s.back, s.near, s.degenerate, s.off_screen);
  kt_log_write("[r3dref]     textured %u tris / %u px,  flat %u tris / %u px\n", s.textured_tris,
               s.textured_pixels, s.flat_tris, s.flat_pixels);
  kt_log_write("[r3dref]     texels: %u from the sheet,  %u transparent,  %u never uploaded\n", s.texels,
               s.transparent, s.missing);
  for (uint32_t i = 0; i < s.missing_slots; i++) {
    const r3dref_missing& m = s.missing_at[i];
    kt_log_write("[r3dref]       miss at %4u,%4u page %u  %ux%u  x%u\n", m.x, m.y, m.page, m.width, m.height,
                 m.count);
  }
  const r3dref_walk_stats& w = walk.stats;
  kt_log_write("[r3dref]     matrices: %u loads, max index %u, %u all-zero, biggest |t| %.0f at %u\n",
               w.matrix_loads, w.matrix_max_index, w.matrix_zero, double(w.biggest_t), w.biggest_t_index);
  kt_log_write("[r3dref]     nodes: %u by translation,  %u by matrix,  %u with neither\n", w.nodes_translated,
               w.nodes_matrix, w.nodes_plain);
}

// Steps 6 to 14 for one drawn viewport.
void draw_viewport(const r3dref_mem& mem, uint32_t n, uint32_t address, uint32_t priority,
                   const viewport_words& vp, uint32_t* canvas, int width, int height) {
  r3dref_view view{};
  const uint32_t matbase = vp.w[22] & 0xFFFFFF;
  view.proj = projection(vp, width, height);
  double L[3] = {vp.f(4), vp.f(5), vp.f(6)};
  if (g_sw.light_flip) L[0] = -L[0], L[1] = -L[1], L[2] = -L[2];
  // A viewport without a light direction gets a fixed one. The test comes after the flip, so
  // KT_LIGHT_FLIP does not turn this default.
  if (vp.f(4) == 0.0f && vp.f(5) == 0.0f && vp.f(6) == 0.0f) L[0] = 0.3, L[1] = 0.5, L[2] = -0.81;
  std::memcpy(view.light, L, sizeof L);
  const float intensity = vp.f(7);
  // The negated test sends NaN as well as negative values to 1.0; 0 stays 0, and anything above 2
  // is held at 2.
  view.intensity = !(intensity >= 0) ? 1.0 : intensity > 2 ? 2.0 : intensity;
  const uint32_t ambient = (vp.w[36] >> 8) & 0xFF;
  // Bits 8 to 15 of word 36: 51 gives 0.2. A zero byte leaves the earlier ambient in force.
  if (!g_sw.ambient_fixed && ambient != 0) g_ambient = double(ambient) / 255.0;
  view.ambient = g_ambient;
  view.fog = fog_of(vp);
  if (kt_switch_set(kt_sw::KT_VP_TRACE)) {
    kt_log_write("[vp] %u w0 %08X prio %u%s cv %g cw %g io %g jo %g rect %g,%g %gx%g\n", n, vp.w[0], priority,
                 (vp.w[0] & 0x20) ? " disabled" : "", double(vp.f(10)), double(vp.f(11)), double(vp.f(8)),
                 double(vp.f(9)), double(vp.w[26] & 0xFFFF) / 16, double(vp.w[26] >> 16) / 16,
                 double(vp.w[20] & 0xFFFF) / 4, double(vp.w[20] >> 16) / 4);
  }
  if (kt_switch_set(kt_sw::KT_FOG_TRACE)) {
    // No viewport word this renderer reads holds a fog scroll or its
    // attenuation: the line's two scroll fields stay 0.
    kt_log_write("[fog] field %llu vp %u prio %u col %06X dens %g start %g att %g amb %g scroll %g scrollatt %g\n",
                 (unsigned long long)g_fields, n, priority, vp.w[34] & 0xFFFFFF, view.fog.density,
                 view.fog.start, double((vp.w[37] >> 16) & 0xFF) / 255, view.ambient, 0.0, 0.0);
  }
  // The depth starts afresh for each viewport, so a later one draws over an earlier one whatever
  // their depths.
  std::fill(g_zbuf.begin(), g_zbuf.end(), k_far);
  // Cleared before the KT_VP return below, because r3dref_render adds g_ntris to the total after
  // every call; a viewport left out must add 0, not its predecessor's count.
  g_ntris = 0;
  if (g_vp == -2) g_vp = first_use_number(kt_sw::KT_VP, -1);
  if (g_vp >= 0 && uint32_t(g_vp) != n) return;
  view.zbuf = g_zbuf.data();
  view.no_mips = g_sw.no_mips;
  if (g_tri_max < 0) g_tri_max = first_use_number(kt_sw::KT_TRI_MAX, 0);
  view.tri_max = g_tri_max;
  // Has to come before the triangles are drawn, or it would tint this viewport's own picture as
  // well.
  fog_fill(vp, view, canvas, width);
  r3dref_walk walk{&mem, g_sw.walk, matbase, g_tris, &g_ntris, {}, g_fields, 0};
  // Walks the scene from the address in word 2; the walk appends to g_tris and counts in g_ntris,
  // which is why the view takes both only afterwards.
  follow(&walk, vp.w[2], root_matrix(mem, matbase), 0);
  view.tris = g_tris;
  view.ntris = g_ntris;
  const bool stats = stats_on();
  view.pick_x = view.pick_y = -1;
  const bool pick = pick_of(&view.pick_x, &view.pick_y);
  // Every slot is cleared, including those of threads that draw no band, since the sum below runs
  // over all of them.
  std::memset(g_stats, 0, sizeof g_stats);
  for (r3dref_raster_stats& s : g_stats) s.pick_tri = -1;
  // Statistics and the picked pixel are read from slot 0, so either one forces a single thread.
  draw_bands(view, canvas, width, height, !stats && !pick);
  for (const r3dref_raster_stats& s : g_stats) g_drawn += s.pixels;
  if (stats) stats_lines(n, address, vp, walk);
  if (pick) pick_line(n, g_stats[0]);
}

// False when the record's 38 words cannot be had at that address, which ends the pass.
bool read_viewport(const r3dref_mem& mem, uint32_t address, viewport_words* vp) {
  const uint8_t* p = r3dref_cull_at(mem, address, k_viewport_words);
  if (!p) return false;
  for (uint32_t i = 0; i < k_viewport_words; i++) vp->w[i] = rd32le(p + 4 * i);
  return true;
}

// Reallocates only when the canvas changes size.
bool ensure_zbuf(int width, int height) {
  if (width != g_zbuf_w || height != g_zbuf_h) {
    g_zbuf.assign(size_t(width) * size_t(height), k_far);
    g_zbuf_w = width;
    g_zbuf_h = height;
  }
  std::fill(g_zbuf.begin(), g_zbuf.end(), k_far);
  return !g_zbuf.empty();
}

}  // namespace

int r3dref_selected() {
  static kt_switch_kept kept;
  // Only the switch's presence is tested, so a value of 0 selects this renderer too.
  return kt_switch_keep(&kept, kt_sw::KT_OLD3D, [](const char* v) { return int(v != nullptr); });
}

void r3dref_render() {
  int width = 0, height = 0;
  uint32_t* canvas = kt_host()->framebuffer(&width, &height);
  if (!canvas || width <= 0 || height <= 0) return;
  if (r3d_emu_mem() == 0) {
    if (!g_told_no_memories) {
      kt_log_write("[r3dref] KT_OLD3D draws from the board's own memories, which only KT_R3D_EMU keeps: no 3D picture\n");
      g_told_no_memories = true;
    }
    return;
  }
  if (!g_started) {
    read_first_call_switches();
    g_started = true;
  }
  // Kept until r3dref_reset; a failed allocation is tried again at the next call.
  if (!g_tris) g_tris = static_cast<r3dref_tri_t*>(std::calloc(k_ref_max_tris, sizeof(r3dref_tri_t)));
  if (!g_tris || !r3dref_texmem_ensure()) return;
  r3dref_feed_queue();
  if (!ensure_zbuf(width, height)) return;
  const r3dref_mem mem = r3dref_board_mem();
  uint32_t total = 0;
  g_drawn = 0;
  // The whole list is walked once per priority, 0 first, so viewports of a higher priority land on
  // top, and those of equal priority keep the list's order.
  for (uint32_t pass = 0; pass < 4; pass++) {
    uint32_t address = k_first_viewport;
    for (int n = 0; n < k_viewports_per_pass; n++) {
      viewport_words vp;
      if (!read_viewport(mem, address, &vp)) break;
      // Bits 3 and 4 of word 0 are the priority and bit 5 disables the viewport: 0x18 draws in
      // pass 3, 0x38 not at all.
      if (((vp.w[0] >> 3) & 3) == pass && !(vp.w[0] & 0x20)) {
        draw_viewport(mem, uint32_t(n), address, pass, vp, canvas, width, height);
        total += g_ntris;
      }
      // The link is followed from viewports that were not drawn too, so n is a viewport's place in
      // the list and means the same in every pass.
      const uint32_t next = vp.w[1] & 0xFFFFFF;
      if (next == 0 || next == address) break;
      address = next;
    }
  }
  g_last_total = total;
  if (stats_on()) field_line(mem, canvas, width, height, total, g_drawn);
  (void)r3dref_tex_dump(g_fields);
  g_fields++;
}

// Follows KT_OLD_PROJ only once r3dref_render has read the switches; until then the viewport's own
// rectangle is used where it is valid.
r3dref_proj r3dref_viewport_projection(const uint32_t words[38], int width, int height) {
  viewport_words vp;
  std::memcpy(vp.w, words, sizeof vp.w);
  return projection(vp, width, height);
}

uint32_t r3dref_last_tri_count() { return g_last_total; }

// Each band ends one row before the next begins, so the rows are covered without gap or overlap.
// For 384 rows on 5 threads, band 0 is rows 0 to 75 and band 1 rows 76 to 152. The product is
// taken in 64 bits so that it cannot overflow.
void r3dref_band(int k, int n, int y0, int y1, int* first, int* last) {
  const int64_t rows = int64_t(y1) - y0 + 1;
  *first = y0 + int(int64_t(k) * rows / n);
  *last = y0 + int(int64_t(k + 1) * rows / n) - 1;
}

int r3dref_pool_threads() {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  return g_pool.threads;
}

// The lock is released before the joins, because each worker needs it to wake and see stopping.
// Call it from the drawing thread, between draws.
void r3dref_shutdown() {
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    g_pool.stopping = true;
  }
  g_pool.start.notify_all();
  for (std::thread& t : g_pool.workers) t.join();
  g_pool.workers.clear();
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.threads = 1;
  g_pool.stopping = false;
  // Lets the next threaded viewport start the pool again. The generation is left as it is, since
  // new workers begin from its current value.
  g_pool.tried = false;
  g_pool.busy = 0;
}

void r3dref_reset() {
  // The workers are stopped first, so none can be reading the triangles or the depth buffer as
  // they are released.
  r3dref_shutdown();
  std::free(g_tris);
  g_tris = nullptr;
  g_ntris = 0;
  g_started = false;
  g_zbuf.clear();
  // A size of 0 matches no canvas, so the next ensure_zbuf allocates again.
  g_zbuf_w = g_zbuf_h = 0;
  g_ambient = 0.2;
  g_last_total = 0;
  g_fields = 0;
  g_field_line = {};
  g_told_no_memories = false;
  g_vp = -2;
  g_cam0 = -1;
  g_tri_max = -1;
  g_threads_wanted = 0;
  r3dref_texmem_reset();
  r3dref_walk_reset();
}
