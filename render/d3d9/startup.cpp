// The Direct3D 9 back end's start-up, sizes, queries and shut-down: the
// device made over the installed device record, the arena's switches, the
// programs, the experiment, the operations table, the back buffer, the D9
// core's queue and the 2D decision; a start-up that fails on the way
// releases what it made. Shut-down releases every object in one order,
// each through the memory accounting. See r3d_d3d9.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"
#include "render/d3d9/cpu_transform.h"
#include "render/d3d9/frame_state.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d3d9/selftest.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"
#include "render/tg_snap.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// Takes the back end from a bare window to a ready state and back down again. The use calls only
// store records; r3d_d3d9_init then wipes the frame state, creates the object and the device, has
// d3d9_start_table read the switches and build the programs, and sets F.ready once everything has
// worked. F.object and F.device record how far it got, so d3d9_release_all can undo a
// half-finished start as well as a full one. F holds the sizes, flags and counters behind most of
// the queries, while S holds the device objects shared with the other files.
d3d9_frame_state_t g_d3d9f{};

namespace {

d3d9_state_t& S = g_d3d9;
d3d9_frame_state_t& F = g_d3d9f;

// The records are kept by pointer and read at the next r3d_d3d9_init, so they have to outlive the
// call that hands them over.
const d3d9_dev_ops* g_row;
const d3d9_compiler_t* g_row_compiler;
const tg2d_dev_t* g_row_2d;
// A filled-in copy of the platform's 2D record. It lives at file scope because tg2d_dev_set is
// given its address.
tg2d_dev_t g_dev2d;
int g_ms_pc;  // kept across a forget: the platform sets it before start-up

constexpr float k_depth_k_default = 0.125f;
constexpr double k_mb = 1048576.0;
constexpr int k_draws_exp4 = 16;

const char* index_mode_text(int mode) {
  if (mode == 1) return "relative, BaseVertexIndex = the mesh's first vertex (KT_D9_BASE=1)";
  if (mode == 2) return "relative, 16-bit (KT_D9_IDX16=1)";
  return "absolute, BaseVertexIndex 0 (KT_D9_BASE=1: relative)";
}

const char* experiment_text(int e) {
  switch (e) {
    case 1: return "the 3D through pspass (the vertex colour alone: no texture, spotlight, fog or alpha test)";
    case 2: return "vspos: the transform alone, no culling, one flat colour per draw (16 colours by draw order)";
    case 3:
      return "every draw transformed on the CPU by r3d_d9_vs_emul from the render thread's copy of the arena, drawn "
             "with DrawPrimitiveUP (no vertex / index buffer, no vs3d9)";
    case 4: return "the first draws only";
    default: return "none (the game's path)";
  }
}

void read_arena_switches() {
  const char* k = kt_switch_text(kt_sw::KT_D9_DEPTHK);
  // Only a positive number replaces the default: text that strtod cannot read gives 0 and is
  // ignored, like 0 itself and negative values.
  if (k && std::strtod(k, nullptr) > 0.0) F.depth_k = float(std::strtod(k, nullptr));
  gpuvar_init();
  if (S.lock_sim) kt_log_write("[d3d9] KT_D9_LOCK_SIM=1: every Lock is taken as returning the buffer's start, "
                               "whatever the offset\n");
}

void tell_scene_model() {
  // The limit is passed to the scene model before any mesh is drawn, since start-up reaches this
  // ahead of the programs and the ready flag.
  const uint32_t limit = d3d9_vert_limit(S.vb_max);
  r3d_gpu_set_vert_limit(limit);
  r3d_gpu_reserve_sizes(&S.res_v, &S.res_i);
  kt_log_write("[d3d9] arena: indices %s; vertex buffer at most %u vertices (%.1f MB), the mesh cache refilled past "
               "%u; growth %s; uploads %s; %s\n",
               index_mode_text(S.idx_mode), S.vb_max, double(S.vb_max) * k_d3d9_vertex_bytes / k_mb, limit,
               S.nogrow ? "none (allocated at the maximum; KT_D9_NOGROW=0 grows)"
                        : "by 1.5x, the GPU idled before the copy (KT_D9_NOGROW=0)",
               S.sync ? "after the GPU is idle (KT_D9_SYNC=1)" : "no-overwrite (appended / not drawn any more)",
               S.by_hand ? "written at the buffer's start + offset (KT_D9_LOCK=0: at Lock's pointer)"
                         : "written at Lock's pointer (KT_D9_LOCK=0)");
}

// The experiment and its draw limit; an experiment whose programs did not
// build is turned off.
void decide_experiment() {
  int32_t v = 0;
  S.experiment = kt_switch_number(kt_sw::KT_D9_EXP, &v) ? v : 0;
  // -1 stands for no limit asked for, which keeps it apart from a number read from the switch.
  // KT_D9_EXP=4 alone gives 16 draws; together with KT_D9_DRAWS=5 it gives 5, because the switch
  // is looked at first.
  int draws = -1;
  if (kt_switch_number(kt_sw::KT_D9_DRAWS, &v))
    draws = v;
  else if (S.experiment == 4)
    draws = k_draws_exp4;
  const int e = S.experiment;
  // Experiments 1 to 3 all need the pspass pixel program; 2 also needs vspos, and 3 needs vscol
  // and the colour declaration. Those rows are optional in make_shaders, so they are tested here,
  // after the compile step. Experiment 4 uses no extra program and passes.
  if (e >= 1 && e <= 3 && !S.ps[k_row_pspass].id) {
    kt_log_write("[d3d9] KT_D9_EXP=%d needs the diagnostic shaders: off\n", e);
    S.experiment = 0;
  } else if ((e == 2 && !S.vs[k_row_vspos].id) || (e == 3 && (!S.vs[k_row_vscol].id || !S.decl_colour))) {
    S.experiment = 0;
  }
  S.draw_limit = draws > 0 ? uint32_t(draws) : 0;
  // The normal path, with no experiment and no draw limit, writes nothing to the log.
  if (S.experiment == 0 && draws < 0) return;
  kt_log_write("[d3d9] EXPERIMENT KT_D9_EXP=%d: %s%s\n", S.experiment, experiment_text(S.experiment),
               draws == 1 ? "; 1 draw per picture (KT_D9_DRAWS)"
               : draws >= 0 ? "; the first KT_D9_DRAWS draws per picture"
                            : "");
  if (draws >= 0)
    kt_log_write("[d3d9] KT_D9_DRAWS=%d: draws past the %d-th of each picture are skipped\n", draws, draws);
}

void fill_table(r3d_d9_ops_t& t) {
  // A value that starts with 0 removes the tile-wise upload from the table; an unset switch or
  // another value leaves the entry as it was.
  if (kt_switch_value(kt_sw::KT_D9_SHEET_TILES) && kt_switch_value(kt_sw::KT_D9_SHEET_TILES)[0] == '0')
    t.sheet_tiles = nullptr;
  t.begin = be_begin;
  t.end = be_end;
  const char* budget = kt_switch_text(kt_sw::KT_D9_TC_BUDGET);
  // The budget is the second number of the pair, where r3d_d3d9_tc_line reads it back; an unset
  // switch gives 0, which that line reports as no budget.
  t.tc_ok_budget = r3d_d9_pair_t{0, budget ? uint32_t(std::strtoul(budget, nullptr, 10)) : 0u};
  t.tc_load_drop = r3d_d9_pair_t{kt_switch_on(kt_sw::KT_D9_TC_LOADDROP) ? 1u : 0u, 0};
  t.merge_ok = r3d_d9_pair_t{0, 0};
  t.target_size = r3d_d9_pair_t{0, 0};
  // Copies F.depth_k as it is now, so read_arena_switches has to run before this; a later change
  // of F.depth_k does not reach the table.
  t.half_pixel_depth_k = r3d_d9_float_pair_t{1.0f, F.depth_k};
}

// The platform's 2D calls with the device row's in the members it left
// empty: 1 when the record can serve the GPU layers.
int fill_dev2d() {
  // Starts from the platform's record, or from an empty one if none was given, and afterwards
  // fills only null members, so the platform's own calls win.
  g_dev2d = g_row_2d ? *g_row_2d : tg2d_dev_t{};
  // The device's set_target takes a second surface that the 2D call lacks, so a small adapter
  // passes an empty one. It needs no capture because S is at namespace scope.
  if (!g_dev2d.set_target) g_dev2d.set_target = [](d3d9_surf surface) { S.dev->set_target(surface, d3d9_surf{0}); };
  if (!g_dev2d.read_target) g_dev2d.read_target = S.dev->read_target;
  if (!g_dev2d.begin_scene) g_dev2d.begin_scene = S.dev->begin_scene;
  if (!g_dev2d.end_scene) g_dev2d.end_scene = S.dev->end_scene;
  return g_dev2d.clear && g_dev2d.scissor && g_dev2d.read_target && g_dev2d.begin_scene && g_dev2d.end_scene;
}

void decide_2d() {
  // Set before the tests so that each refusal below leaves the CPU's layers chosen. The tests run
  // in order and stop at the first that fails; the snapshot is set up only once the switch and the
  // ps2d program allow GPU layers.
  g_2d_gpu = 0;
  if (!kt_switch_is(kt_sw::KT_2D_GPU, "1")) {
    kt_log_write("[2d] the CPU's layers (KT_2D_GPU=0)\n");
  } else if (!S.ps[k_row_ps2d].id) {
    kt_log_write("[2d] GPU layers: the shader ps2d did not build -- the CPU's layers\n");
  } else if (!tgs_on() && tgs_init() != 0) {
    // The snapshot said why.
  } else if (!fill_dev2d()) {
    kt_log_write("[2d] GPU layers: the device has no scissor or rectangle clear -- the CPU's layers\n");
  } else {
    tg2d_dev_set(&g_dev2d);
    const tg2d_drawer_t drawer = tg2d_device_drawer();
    tg2d_verdict(&drawer);
  }
}

int failed() {
  // Returns 0 because that is r3d_d3d9_init's failure value; d3d9_start_table uses the opposite
  // convention, with 0 for success.
  d3d9_release_all();
  return 0;
}

void release_prog(d3d9_shader* p) {
  // Clearing the handle afterwards makes a second release of the same slot do nothing.
  if (p->id) S.dev->release_shader(*p);
  *p = d3d9_shader{0};
}

}  // namespace

void r3d_d3d9_use(const d3d9_dev_ops* dev, const d3d9_compiler_t* compiler) {
  g_row = dev;
  g_row_compiler = compiler;
}

void r3d_d3d9_use_2d(const tg2d_dev_t* dev2d) { g_row_2d = dev2d; }

void r3d_d3d9_set_msaa(int samples) {
  // Stored in both places: r3d_d3d9_forget wipes F and restores the value from g_ms_pc, while the
  // copy in F takes effect without a new start.
  g_ms_pc = samples;
  F.ms_pc = samples;
}

void r3d_d3d9_forget() {
  // Drops the state without releasing device objects. The operations are set to null before
  // tg2d_release, so that the 2D side finds no device to call; the frame state is wiped afterwards
  // and the few fields whose resting value is not zero are put back.
  d3d9_vr_close(0);
  d3d9_ops_setup(nullptr, nullptr);
  tg2d_release();  // without a device: only forgotten
  tg2d_dev_set(nullptr);
  F = d3d9_frame_state_t{};
  F.ms_pc = g_ms_pc;
  F.ms_cfg = -1;
  // -1 means not decided yet; decide_2d replaces it with 0 before it looks at the switch.
  g_2d_gpu = -1;
  F.depth_k = k_depth_k_default;
}

int d3d9_start_table(const d3d9_dev_ops* dev, r3d_d9_ops_t* ops, const d3d9_compiler_t* compiler) {
  *ops = r3d_d9_ops_null();
  // The order matters from here on: the default depth constant goes in before the switches may
  // replace it, the programs are built before the experiment checks them, and the table is filled
  // last from the settled values. When the programs fail, fill_table is not reached and the caller
  // must give up the start.
  d3d9_ops_setup(dev, ops);
  F.depth_k = k_depth_k_default;
  read_arena_switches();
  tell_scene_model();
  if (make_shaders(compiler) != 0) return -1;
  decide_experiment();
  fill_table(*ops);
  return 0;
}

int r3d_d3d9_init(void* window, int width, int height) {
  // Comes first because it clears all of F; a field set before this call would be lost, apart from
  // the sample count.
  r3d_d3d9_forget();
  F.hwnd = window;
  F.pc_cw = width;
  F.pc_ch = height;
  F.compiler = g_row_compiler;
  uint32_t cw = 0, ch = 0;
  if (g_row) g_row->client_size(window, &cw, &ch);
  // Nothing exists yet at this point, so the failure returns directly instead of going through
  // failed().
  if (!g_row || !g_row->create_object()) {
    kt_log_write("[d3d9] Direct3DCreate9 failed\n");
    return 0;
  }
  F.object = 1;
  F.be = r3d_d9_ops_null();
  d3d9_ops_setup(g_row, &F.be);  // the device's record, for the releases of a failure
  // Each side falls back by itself when the window reports none: a client area of 0 by 720 with a
  // width argument of 1280 gives a 1280 by 720 back buffer.
  const uint32_t bw = cw >= 1 ? cw : uint32_t(width), bh = ch >= 1 ? ch : uint32_t(height);
  if (!g_row->create_device(window, bw, bh)) {
    kt_log_write("[d3d9] CreateDevice %dx%d failed\n", int(bw), int(bh));
    return failed();
  }
  // Set only once the device exists, so that a release after a failed CreateDevice drops the
  // object but does not ask for a device release.
  F.device = 1;
  F.bb_w = bw;
  F.bb_h = bh;
  if (d3d9_start_table(g_row, &F.be, F.compiler) != 0) return failed();
  F.bb = g_row->back_buffer();
  if (!F.bb.id) {
    kt_log_write("[d3d9] no back buffer\n");
    return failed();
  }
  r3d_d9_queue_init();
  d3d9_selftest_maybe();  // never fails start-up
  decide_2d();
  r3d_gpu_enable(1);
  r3d_gpu_prev(1);
  // Set last, so r3d_d3d9_ready answers 0 until every step above has succeeded.
  F.ready = 1;
  kt_log_write("[d3d9] up: back buffer %ux%u, depth constant %g\n", F.bb_w, F.bb_h, double(F.depth_k));
  return 1;
}

// ---- shut-down ----

void d3d9_release_all() {
  // With no device row there is nothing to call, so an early or repeated shut-down returns here.
  if (!S.dev) return;
  d3d9_release_surf(&S.rt);
  d3d9_release_surf(&S.ds);
  // The target texture is released directly, not through d3d9_release_tex, because make_target
  // creates it without booking it in the memory table.
  if (S.rtex.id) S.dev->release_texture(S.rtex);
  S.rtex = d3d9_tex{0};
  d3d9_release_surf(&F.bb);
  d3d9_release_buf(&S.vb);
  d3d9_release_buf(&S.ib);
  d3d9_release_tex(&S.sheet);
  S.sheet_whole = 0;
  d3d9_release_surf(&S.rt0);
  // Zero sizes keep make_target from taking the released target for a usable one.
  S.rt_w = S.rt_h = S.rt_ms = 0;
  for (d3d9_tex& t : S.ctab) d3d9_release_tex(&t);
  // The CPU layers' textures, the GPU layers' targets, the tile textures.
  tg2d_release();
  tg2d_dev_set(nullptr);
  // Each pair is a stage and a row index, or -1 and a vertex declaration. The array is the release
  // order, so a new program row needs an entry here as well as in the shader table.
  const int programs[][2] = {{k_d3d9_pixel, k_row_ps2d},     {k_d3d9_vertex, k_row_vs3d9},
                             {k_d3d9_pixel, k_row_ps3d9},    {k_d3d9_pixel, k_row_ps3d9o},
                             {k_d3d9_pixel, k_row_ps3d9old}, {k_d3d9_pixel, k_row_ps3dmin},
                             {k_d3d9_vertex, k_row_vsquad},  {k_d3d9_pixel, k_row_psquad},
                             {-1, k_d3d9_decl_3d},           {-1, k_d3d9_decl_quad},
                             {k_d3d9_vertex, k_row_vspos},   {k_d3d9_vertex, k_row_vsprobe},
                             {k_d3d9_vertex, k_row_vscol},   {k_d3d9_pixel, k_row_pspass},
                             {-1, k_d3d9_decl_colour},       {k_d3d9_vertex, k_row_vsid},
                             {k_d3d9_vertex, k_row_vs3d9r10}, {k_d3d9_vertex, k_row_vs3d9nc},
                             {k_d3d9_vertex, k_row_vsctab}};
  // Read before the loop because the loop clears the vs3d9 slot on its second entry, well before
  // it reaches the first declaration.
  const int decls_made = S.vs[k_row_vs3d9].id != 0;  // the required rows and their declarations came together
  for (const auto& p : programs) {
    if (p[0] == k_d3d9_vertex) release_prog(&S.vs[p[1]]);
    if (p[0] == k_d3d9_pixel) release_prog(&S.ps[p[1]]);
    // The colour declaration is optional and is released only if it was made. A device row may
    // also leave release_decl empty, and then the declarations are passed over.
    if (p[0] < 0 && decls_made && (p[1] != k_d3d9_decl_colour || S.decl_colour) && S.dev->release_decl)
      S.dev->release_decl(d3d9_decl(p[1]));
  }
  S.decl_colour = 0;
  S.vs3d = 0;
  // The atlas, its control texture and the ring of merged runs go before
  // the device too, so that nothing of the back end outlives it.
  d3d9_release_tex(&S.atlas);
  d3d9_release_tex(&S.tctl);
  for (uint32_t k = 0; k < k_d3d9_ring_sets; ++k) {
    d3d9_release_tex(&S.ring_it[k]);
    d3d9_release_buf(&S.ring_ib[k]);
    S.ring_base[k] = nullptr;
  }
  std::free(S.imir);
  x_forget();
  S.imir = nullptr;
  S.imir_cap = S.imir_len = 0;
  // The device goes after everything made from it and the object goes last, the reverse of the
  // order in r3d_d3d9_init. Clearing the flags keeps a second call from releasing either twice.
  if (F.device) S.dev->release_device();
  F.device = 0;
  if (F.object) S.dev->release_object();
  F.object = 0;
}

void r3d_d3d9_shutdown() {
  // Told whether the back end was up, so it must run before F.ready is cleared and while the
  // device still exists.
  d3d9_vr_close(F.ready);
  F.ready = 0;
  d3d9_release_all();
}

int r3d_d3d9_ready() { return F.ready; }

// ---- sizes ----

void r3d_d3d9_resize(int width, int height) {
  // This and the two setters below only note the sizes; no target is rebuilt here.
  F.pc_ww = width;
  F.pc_wh = height;
}
void r3d_d3d9_set_internal(int width, int height) {
  F.pc_iw = width;
  F.pc_ih = height;
}
void r3d_d3d9_set_canvas(int width, int height) {
  // The same two fields that r3d_d3d9_init fills from its width and height, so a canvas set before
  // start-up is overwritten by it.
  F.pc_cw = width;
  F.pc_ch = height;
}

// ---- queries ----

void r3d_d3d9_stats(int* pictures, int* draws, int* skipped, double* busy_ms) {
  *pictures = int(F.st_pics);
  *draws = int(S.n.draws);
  *skipped = int(F.st_skipped);
  *busy_ms = 0.0;  // nothing fills it
}

void r3d_d3d9_gpu_mem(double* vertex_mb, double* index_mb, double* texture_mb, uint32_t* textures) {
  *vertex_mb = double(S.vb_cap) * k_d3d9_vertex_bytes / k_mb;
  *index_mb = double(S.ib_cap) * (S.idx_mode == 2 ? 2 : 4) / k_mb;
  // Adds up the plain texel sizes of the listed textures. It leaves out the row and page rounding
  // of d3d9_texture_bytes, so it can come out below the booked memory.
  double bytes = 0;
  for (uint32_t k = 0; k < S.listed; ++k) {
    const auto& t = S.textures_made[k];
    // Has to agree with texel_bytes in textures.cpp: 16, 2, or 4 bytes for the other formats.
    const uint32_t per = t.format == k_d3d9_rgba32f ? 16 : t.format == k_d3d9_a8l8 ? 2 : 4;
    bytes += double(t.width) * t.height * per;
  }
  *texture_mb = bytes / k_mb;
  *textures = S.listed;
}

void r3d_d3d9_merge_window(uint64_t* pictures, uint64_t* draws, uint64_t* draw_calls, uint64_t* indices,
                           int* not_fitting, int* merging) {
  // The four counters keep running, and the caller gets what was added since its last call: with a
  // mark of 100 and a counter now at 130 it gets 30, and the mark moves to 130. A second reader
  // would therefore take counts away from the first. The number of runs that did not fit is not
  // windowed; it is the running total.
  const uint64_t now[4] = {F.merge_pictures, S.n.draws, S.n.draw_calls, S.n.indices_copied};
  uint64_t* out[4] = {pictures, draws, draw_calls, indices};
  for (int k = 0; k < 4; ++k) {
    *out[k] = now[k] - F.merge_mark[k];
    F.merge_mark[k] = now[k];
  }
  *not_fitting = int(S.n.runs_not_fitting);
  *merging = r3d_d9_merge_on() && !S.ring_failed ? 1 : 0;
}

int r3d_d3d9_tc_line(char* text, size_t size) {
  // Both forms return snprintf's result, the full length wanted, which is size or more when the
  // text was cut.
  if (!r3d_d9_tc_on() || S.tc_failed || !S.atlas.id)
    return std::snprintf(text, size, "[texcache] off (%s): every texture by the old path (ps3d9's own decode)",
                         r3d_d9_tc_on() || !S.atlas.id ? "no atlas" : "KT_D9_TEXCACHE=0");
  r3d_d9_tc_stats_t t{};
  r3d_d9_tc_stats(&t);
  const uint32_t budget = F.be.tc_ok_budget.second;
  return std::snprintf(
      text, size,
      "[texcache] %llu regions decoded, %llu KB written into the atlas (%ux%u: %u of its rows used, %u shelves); %u "
      "resident; whole drops %llu (%llu of them at a new course's sheet), sheet changes dropped %llu; lookups %llu: "
      "not on a 32-texel tile %llu, size conflicts %llu, no room %llu, refused by the fixed buffers %llu; the "
      "largest made %ux%u; put off to a later picture by the budget (%u texels a picture%s) %llu in %llu pictures",
      (unsigned long long)t.made, (unsigned long long)(S.n.tc_bytes / 1024), S.atlas_w, S.atlas_h, t.shelf_top,
      t.shelves, t.resident, (unsigned long long)(t.room_drops + t.load_drops), (unsigned long long)t.load_drops,
      (unsigned long long)t.evictions, (unsigned long long)t.lookups, (unsigned long long)t.off_grid,
      (unsigned long long)t.mismatches, (unsigned long long)t.failures, (unsigned long long)t.refusals, t.largest_w,
      t.largest_h, budget, budget ? "" : ": no budget", (unsigned long long)t.over_budget,
      (unsigned long long)t.pictures_over);
}

// Reports the samples of the target that was really made, not the setting: after a fallback in
// make_target rt_ms is 0 and the answer is "0".
const char* r3d_d3d9_msaa_name() { return S.rt.id && S.rt_ms == 4 ? "4" : S.rt.id && S.rt_ms == 2 ? "2" : "0"; }
int r3d_d3d9_msaa_tiled() { return 0; }

d3d9_frame_view_t r3d_d3d9_view() {
  return d3d9_frame_view_t{F.ready,       F.lost,     F.ms_cfg,      g_2d_gpu,     F.var,
                           F.gv_pic,      F.bb_w,     F.bb_h,        F.st_pics,       F.st_skipped,
                           F.st_applied,  uint64_t(F.rp.slow_n),     F.rp.slow_lost};
}
