// The D9 picture draw with pose blending. See draw.h.
#include "render/d9/draw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/slots.h"
#include "runtime/core/fatal.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// The vertical scale is the target height over this, so a target 768 rows high gives sy = 2.0; the
// horizontal scale uses the packet's own canvas width instead.
constexpr float k_canvas_rows = 384.0f;
constexpr float k_least_length = 1e-20f;
// Slack in target pixels for note_viewport: an overhang of exactly 0.5 still counts as inside.
constexpr double k_guard_pixels = 0.5;
// Three rows of four floats, the layout prev_rows_of, the prev tables and r3d_d9_blend_rows share.
constexpr uint32_t k_pose_floats = 12;
constexpr uint32_t k_proj_floats = 4;

// The merge tables: rows by slot (or compact, one a merged instance), the
// picture serial of each slot, the run records and the row-slot list.
struct merge_t {
  // Holds k_d9_slots entries. Rows of slots a picture does not use keep older contents, so only
  // the rows named through row_slots are current.
  r3d_d9_inst_consts_t* rows;
  float* prev;  // 12 floats a row
  r3d_d9_inst_consts_t* rows_compact;
  float* prev_compact;
  // A slot is taken in this picture when its entry equals picture; this spares clearing the table
  // for each picture.
  uint32_t* serial;
  r3d_d9_run_t* runs;
  uint32_t* row_slots;
  // Capacity of both runs and row_slots, raised only once both have grown.
  uint32_t run_cap;
  // Not 0 while a picture is walked, because 0 in serial means a slot not used yet.
  uint32_t picture;
};
merge_t g_m{};

struct draw_stats_t {
  uint64_t pictures, draws, runs, duplicates, no_slot, bad_draws;
  double atlas_us, merged_us;
  uint64_t vp_set, vp_outside;
  double vp_excess;
  // 0 means no picture has been measured yet, so the first width is taken as it is.
  uint32_t target_w_least, target_w_most;
};
draw_stats_t g_d{};

// -1 until the switches have been read, then 0 or 1.
std::atomic<int> g_merge_on{-1};
std::atomic<int> g_pose_off{0};
std::atomic<int> g_runs_off{0};

int merge_tables_ready() {
  // rows stands for all five tables: they are made together or not at all, so testing one pointer
  // is enough.
  if (g_m.rows) return 1;
  g_m.rows = static_cast<r3d_d9_inst_consts_t*>(std::calloc(k_d9_slots, sizeof(r3d_d9_inst_consts_t)));
  g_m.prev = static_cast<float*>(std::calloc(size_t(k_d9_slots) * k_pose_floats, sizeof(float)));
  g_m.rows_compact = static_cast<r3d_d9_inst_consts_t*>(std::calloc(k_d9_slots, sizeof(r3d_d9_inst_consts_t)));
  g_m.prev_compact = static_cast<float*>(std::calloc(size_t(k_d9_slots) * k_pose_floats, sizeof(float)));
  g_m.serial = static_cast<uint32_t*>(std::calloc(k_d9_slots, sizeof(uint32_t)));
  if (g_m.rows && g_m.prev && g_m.rows_compact && g_m.prev_compact && g_m.serial) return 1;
  // Some of these may be null, which free accepts. Clearing the pointers afterwards lets a later
  // call try again from nothing.
  std::free(g_m.rows);
  std::free(g_m.prev);
  std::free(g_m.rows_compact);
  std::free(g_m.prev_compact);
  std::free(g_m.serial);
  g_m.rows = g_m.rows_compact = nullptr;
  g_m.prev = g_m.prev_compact = nullptr;
  g_m.serial = nullptr;
  return 0;
}

int runs_fit(uint32_t runs) {
  if (g_m.run_cap >= runs) return 1;
  auto* r = static_cast<r3d_d9_run_t*>(std::realloc(g_m.runs, size_t(runs) * sizeof(r3d_d9_run_t)));
  // A successful realloc has already released the old block, so each pointer is stored at once,
  // even if the other realloc fails. The capacity then stays at the old value, which both blocks
  // still satisfy.
  if (r) g_m.runs = r;
  auto* s = static_cast<uint32_t*>(std::realloc(g_m.row_slots, size_t(runs) * sizeof(uint32_t)));
  if (s) g_m.row_slots = s;
  if (!r || !s) return 0;
  g_m.run_cap = runs;
  return 1;
}

float word_float(const void* record, int word) {
  float f;
  // Copying the bytes reads a 32-bit word at any offset of a record without aliasing its declared
  // type.
  std::memcpy(&f, static_cast<const uint8_t*>(record) + 4 * word, 4);
  return f;
}
int32_t word_int(const void* record, int word) {
  int32_t i;
  std::memcpy(&i, static_cast<const uint8_t*>(record) + 4 * word, 4);
  return i;
}

// NaN differs from 0, so it needs its own test; both mean the current pose is used unblended.
int usable_u(float u) { return u != 0.0f && !std::isnan(u); }

// ---- one picture's walk ----

// What the draws of a picture share while they are walked.
struct picture_t {
  r3d_d9_packet_t* p;
  const r3d_gpu_frame_t* g;
  r3d_d9_ops_t* ops;
  float u, sx, sy;
  uint32_t ctab_rows;
  // These flags force the first draw to set everything, since a group, viewport or state of 0
  // could not be told from the zeroed fields.
  int have_group, have_viewport, have_state;
  int32_t group;
  uint32_t viewport;
  uint8_t state;
  // Kept from viewport to viewport: one without a positive width and height gets the last values
  // worked out.
  float half_x, half_y;
};

// A draw whose instance and viewport lie inside the packet's lists.
int draw_ok(const picture_t& pic, const r3d_gpu_draw_t& d) {
  // Must hold before draw_setup or prev_rows_of is called, as both index the lists unchecked.
  return d.instance < pic.g->ninst && d.viewport < pic.p->frame.viewport_count;
}

const float* prev_rows_of(const picture_t& pic, uint32_t instance) {
  // Without previous poses the current one stands in, so blending changes nothing. Callers read 12
  // floats from r0, so r0, r1 and r2 must stay contiguous. The pointer leads into the frame's data
  // and lives no longer than it.
  return pic.g->pmv ? pic.g->pmv + size_t(instance) * k_pose_floats : pic.g->inst[instance].r0;
}

void note_viewport(uint32_t target_w, uint32_t target_h, float x, float y, float w, float h) {
  g_d.vp_set++;
  // The largest overhang past the four edges, negative when the viewport lies wholly within. With
  // x = -2, w = 645 and a 640-wide target, the left gives 2 and the right 3, so the excess is at
  // least 3.
  const double excess = std::max({double(-x), double(-y), double(x) + w - target_w, double(y) + h - target_h});
  if (excess > k_guard_pixels) {
    g_d.vp_outside++;
    g_d.vp_excess = std::max(g_d.vp_excess, excess);
  }
}

// The depth group, viewport and state a draw needs, set as they change.
void draw_setup(picture_t* pic, const r3d_gpu_draw_t& d) {
  r3d_d9_ops_t* ops = pic->ops;
  const r3d_vp_t* vp = &pic->p->frame.viewports[d.viewport];
  // Compared with the last draw's group only, so a priority that comes back after another clears
  // the depth again. Draw order therefore decides the number of clears.
  if (!pic->have_group || vp->priority != pic->group) {
    ops->clear_depth(ops->ctx, int32_t(d.viewport));
    pic->have_group = 1;
    pic->group = vp->priority;
  }
  if (!pic->have_viewport || d.viewport != pic->viewport) {
    pic->have_viewport = 1;
    pic->viewport = d.viewport;
    const float w = vp->width * pic->sx, h = vp->height * pic->sy;
    // Clip space is two units across, so 1/w is half a pixel: a width of 640 gives -1/640. The
    // size test avoids dividing by zero.
    if (ops->half_pixel_depth_k.first > 0 && w > 0 && h > 0) {
      pic->half_x = -1.0f / w;
      pic->half_y = 1.0f / h;
    }
    r3d_d9_vp_consts_a_t a;
    r3d_d9_vp_consts_b_t b;
    r3d_d9_vp_consts(vp, &pic->g->vp[d.viewport], pic->g->step, pic->sx, pic->sy, 0, 0, pic->half_x, pic->half_y,
                     ops->half_pixel_depth_k.second, &a, &b);
    // Blends the first four constants, the projection, before they are handed over. A viewport
    // index past the table, or a frame without previous projections, keeps the current ones.
    if (usable_u(pic->u) && d.viewport < k_r3d_max_viewports && pic->g->pproj) {
      float blended[k_proj_floats];
      r3d_d9_blend_proj(a.f, pic->g->pproj + size_t(d.viewport) * k_proj_floats, pic->u, blended);
      std::memcpy(a.f, blended, sizeof blended);
    }
    const float x = vp->x * pic->sx, y = vp->y * pic->sy;
    note_viewport(ops->target_size.first, ops->target_size.second, x, y, w, h);
    ops->viewport(ops->ctx, vp, x, y, w, h, &a, &b);
  }
  if (!pic->have_state || d.state != pic->state) {
    pic->have_state = 1;
    pic->state = d.state;
    ops->state(ops->ctx, d.state);
  }
}

void draw_plain(picture_t* pic) {
  r3d_d9_ops_t* ops = pic->ops;
  for (uint32_t k = 0; k < pic->g->ndraws; ++k) {
    const r3d_gpu_draw_t& d = pic->g->draws[k];
    if (!draw_ok(*pic, d)) {
      g_d.bad_draws++;
      continue;
    }
    draw_setup(pic, d);
    r3d_d9_inst_consts_t c;
    r3d_d9_inst_consts(&pic->g->inst[d.instance], pic->ctab_rows, &c);
    // The previous pose travels through ops and is set only around this call, so no later call
    // finds a stale pointer.
    ops->prev_row = prev_rows_of(*pic, d.instance);
    ops->draw(ops->ctx, &d, &c);
    ops->prev_row = nullptr;
  }
}

// The picture's draws as runs; answers the run count.
uint32_t make_runs(picture_t* pic, int compact, uint32_t* rows_written) {
  const r3d_gpu_frame_t* g = pic->g;
  r3d_d9_inst_consts_t* rows = compact ? g_m.rows_compact : g_m.rows;
  float* prev = compact ? g_m.prev_compact : g_m.prev;
  uint32_t n = 0, written = 0;
  int joinable = 0;  // the last run is merged and nothing was left out since
  for (uint32_t k = 0; k < g->ndraws; ++k) {
    const r3d_gpu_draw_t& d = g->draws[k];
    if (!draw_ok(*pic, d)) {
      g_d.bad_draws++;
      joinable = 0;
      continue;
    }
    const uint16_t slot = r3d_d9_slot_of_mesh(d.base_vertex);
    // A slot has one row, and all rows are handed over together after the walk. Writing a second
    // instance there would also change the earlier draw, so the repeat becomes a run of its own.
    const int repeat = slot != k_d9_no_slot && g_m.serial[slot] == g_m.picture;
    if (slot == k_d9_no_slot || repeat) {
      if (repeat)
        g_d.duplicates++;
      else
        g_d.no_slot++;
      // An unmerged run has no row in the tables; draw_runs builds its constants when it is
      // issued.
      g_m.runs[n++] = r3d_d9_run_t{k, 1, d.index_count, 0};
      // A merged run is a first draw and a count, so its draws must be consecutive; a draw left
      // out or run alone ends it.
      joinable = 0;
      continue;
    }
    g_m.serial[slot] = g_m.picture;
    // For slots 7 then 3, compact rows are 0 and 1, otherwise 7 and 3; row_slots reads 7, 3 in
    // both cases.
    const uint32_t row = compact ? written : slot;
    r3d_d9_inst_consts(&g->inst[d.instance], pic->ctab_rows, &rows[row]);
    std::memcpy(prev + size_t(row) * k_pose_floats, prev_rows_of(*pic, d.instance), k_pose_floats * sizeof(float));
    g_m.row_slots[written++] = slot;
    r3d_d9_run_t* last = n ? &g_m.runs[n - 1] : nullptr;
    const r3d_gpu_draw_t* lead = last ? &g->draws[last->first_draw] : nullptr;
    // Each joined draw matches the lead in these fields, so one draw_setup for the lead serves the
    // whole run. joinable implies a run exists, so lead is not null here.
    if (joinable && lead->viewport == d.viewport && lead->state == d.state && lead->kill == d.kill) {
      last->draws++;
      last->indices += d.index_count;
    } else {
      g_m.runs[n++] = r3d_d9_run_t{k, 1, d.index_count, 1};
      joinable = 1;
    }
  }
  *rows_written = written;
  return n;
}

void draw_runs(picture_t* pic) {
  r3d_d9_ops_t* ops = pic->ops;
  const uint64_t from = kt_stage_now_us();
  if (!merge_tables_ready()) kt_fatal(1, "[d9-merge] out of memory\n");
  const uint32_t ndraws = pic->g->ndraws;
  // A draw adds at most one run and one row slot, so ndraws entries are enough; the slack saves
  // growing again for slightly larger pictures.
  if (g_m.run_cap < ndraws && (r3d_d9_tables_fixed() || !runs_fit(ndraws + k_d9_run_slack))) {
    if (!r3d_d9_tables_fixed()) kt_fatal(1, "[d9-merge] out of memory\n");
    return;  // fixed tables too small: the picture has no 3D
  }
  // When the serial wraps to 0, untouched entries would look taken and old serials could match
  // again. The table is cleared and counting restarts at 1.
  if (++g_m.picture == 0) {
    std::memset(g_m.serial, 0, k_d9_slots * sizeof(uint32_t));
    g_m.picture = 1;
  }
  const int compact = ops->rows_compact_range_kept.first != 0;
  uint32_t written = 0;
  const uint32_t n = make_runs(pic, compact, &written);
  g_d.draws += ndraws;
  g_d.runs += n;
  g_d.pictures++;
  // Set before prep, and to the same layout as the rows passed there, so a row index means the
  // same instance in both tables.
  ops->prev_rows = compact ? g_m.prev_compact : g_m.prev;
  // Takes all runs and rows at once, before the first run is issued; run k below refers to this
  // list.
  ops->prep(ops->ctx, pic->p, g_m.runs, n, compact ? g_m.rows_compact : g_m.rows, g_m.row_slots, written);
  for (uint32_t k = 0; k < n; ++k) {
    const r3d_d9_run_t& run = g_m.runs[k];
    const r3d_gpu_draw_t& d = pic->g->draws[run.first_draw];
    draw_setup(pic, d);
    if (run.merged) {
      // Null constants mark a merged run, whose rows went to prep.
      ops->run(ops->ctx, k, &run, &d, nullptr);
      continue;
    }
    r3d_d9_inst_consts_t c;
    r3d_d9_inst_consts(&pic->g->inst[d.instance], pic->ctab_rows, &c);
    ops->prev_row = prev_rows_of(*pic, d.instance);
    ops->run(ops->ctx, k, &run, &d, &c);
    ops->prev_row = nullptr;
  }
  // Covers table growth, the walk and unmerged runs too, not merged draws alone.
  g_d.merged_us += double(kt_stage_now_us() - from);
}

float choose_u(const r3d_d9_packet_t* p, float t) {
  const r3d_gpu_frame_t* g = p->frame.gpu;
  // 0 selects the current pose, used when there is no previous pose to blend from or blending is
  // switched off.
  if (!g || !g->pmv || g->prev_field == 0 || p->shot || t == 1.0f || g_pose_off.load()) return 0.0f;
  // u is the weight of the previous pose: t = 0.25 gives 0.75, and t of 0 or less gives 1. A t
  // above 1 gives a negative u, which extrapolates past the current pose.
  return t > 0 ? 1.0f - t : 1.0f;
}

}  // namespace

// ---- drawing ----

void r3d_d9_draw_blend(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops, float t) {
  const float u = choose_u(packet, t);
  ops->blend_u.value = u;
  // Pointers left from an earlier picture are dropped before the back end is called.
  ops->prev_rows = nullptr;
  ops->prev_row = nullptr;
  r3d_d9_memo_advance();
  ops->begin(ops->ctx, packet);
  const r3d_gpu_frame_t* g = packet->frame.gpu;
  // Read after begin, so a size that begin sets is the one used. Both ways out call end, keeping
  // the pair matched.
  const int32_t target_w = int32_t(ops->target_size.first), target_h = int32_t(ops->target_size.second);
  if (!g || g->ndraws == 0 || target_w < 1 || target_h < 1 || packet->canvas_w < 1) {
    ops->end(ops->ctx, packet);
    return;
  }
  g_d.target_w_least = g_d.target_w_least ? std::min(g_d.target_w_least, uint32_t(target_w)) : uint32_t(target_w);
  g_d.target_w_most = std::max(g_d.target_w_most, uint32_t(target_w));
  picture_t pic{};
  pic.p = packet;
  pic.g = g;
  pic.ops = ops;
  pic.u = u;
  pic.sx = float(target_w) / float(packet->canvas_w);
  pic.sy = float(target_h) / k_canvas_rows;
  // Without a ctab call the row count stays 0, and r3d_d9_inst_consts then writes 0 for the table
  // coordinate.
  if (ops->ctab) ops->ctab(ops->ctx, g->ctab, g->nctab, &pic.ctab_rows);
  // Textures are made before the first draw, since the draws look them up through the control
  // table.
  if (ops->tc_ok_budget.first && ops->tc_write && r3d_d9_tc_on() && r3d_d9_shadow() && r3d_d9_slot_textures_ready()) {
    const uint64_t from = kt_stage_now_us();
    r3d_d9_tc_picture(ops, packet);
    g_d.atlas_us += double(kt_stage_now_us() - from);
  }
  // Runs need both back-end calls and its consent as well as the switch; otherwise each draw is
  // issued singly.
  if (ops->run && ops->prep && ops->merge_ok.first && r3d_d9_merge_on())
    draw_runs(&pic);
  else
    draw_plain(&pic);
  ops->end(ops->ctx, packet);
}

void r3d_d9_draw(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops) { r3d_d9_draw_blend(packet, ops, 1.0f); }

int r3d_d9_merge_on() {
  int on = g_merge_on.load();
  if (on < 0) {
    // KT_D9_RUNS, when set, decides alone; KT_D9_MERGE is asked only without it. Merging is on
    // unless the value begins with 0.
    const char* value = kt_switch_value(kt_sw::KT_D9_RUNS);
    if (!value) value = kt_switch_value(kt_sw::KT_D9_MERGE);
    on = !(value && value[0] == '0');
    g_merge_on.store(on);
  }
  // The test override and the index mode are looked at on each call, so they take effect after the
  // switch has been read.
  return on && !g_runs_off.load() && r3d_d9_idx_mode() == 0;
}

void r3d_d9_runs_off(int off) { g_runs_off.store(off ? 1 : 0); }

void r3d_d9_pose_blend_off(int off) { g_pose_off.store(off ? 1 : 0); }
int r3d_d9_pose_blend_is_off() { return g_pose_off.load(); }

// ---- constants and the blend rule ----

void r3d_d9_vp_consts(const r3d_vp_t* vp, const r3d_gpu_vp_t* gvp, int32_t step, float sx, float sy, float x_offset,
                      float y_offset, float half_x, float half_y, float depth_k, r3d_d9_vp_consts_a_t* a,
                      r3d_d9_vp_consts_b_t* b) {
  *a = r3d_d9_vp_consts_a_t{};
  // The first four are the projection values that draw_setup may replace with blended ones.
  for (int k = 0; k <= 8; ++k) a->f[k] = word_float(gvp, k);
  // Integer flags become 1.0 or 0.0, as the constants are all floats.
  a->f[9] = word_int(gvp, 9) != 0 ? 1.0f : 0.0f;
  a->f[10] = word_float(gvp, 10);
  a->f[11] = word_float(gvp, 11);
  a->f[12] = float(step);
  a->f[13] = word_int(vp, 8) != 0 ? 1.0f : 0.0f;
  a->f[14] = depth_k;
  a->f[16] = half_x;
  a->f[17] = half_y;

  *b = r3d_d9_vp_consts_b_t{};
  for (int k = 0; k < 3; ++k) b->f[k] = word_float(vp, 5 + k);
  b->f[3] = 1.0f;
  // Word 8 gates this whole block: when it is 0, constants 4 to 22 stay zero, including the 1.0
  // marker at 11.
  if (word_int(vp, 8) != 0) {
    // Positions take scale and offset, extents the scale alone: 100 with sx = 2 and an offset of 3
    // gives 203, while a width of 100 gives 200.
    b->f[4] = word_float(vp, 10) * sx + x_offset;
    b->f[5] = word_float(vp, 11) * sy + y_offset;
    b->f[6] = word_float(vp, 12) * sx;
    b->f[7] = word_float(vp, 13) * sy;
    b->f[8] = word_float(vp, 14);
    b->f[9] = word_float(vp, 15);
    b->f[10] = word_float(vp, 22);
    b->f[11] = 1.0f;
    b->f[12] = word_float(vp, 16);
    b->f[13] = word_float(vp, 17);
    b->f[14] = word_float(vp, 18);
    b->f[15] = word_int(vp, 9) != 0 ? 1.0f : 0.0f;
    b->f[16] = word_float(vp, 19);
    b->f[17] = word_float(vp, 20);
    b->f[18] = word_float(vp, 21);
    b->f[20] = word_float(vp, 23);
    b->f[21] = word_float(vp, 24);
    b->f[22] = word_float(vp, 25);
  }
  b->f[24] = vp->x * sx + x_offset;
  b->f[25] = vp->y * sy + y_offset;
  b->f[26] = vp->width * sx;
  b->f[27] = vp->height * sy;
}

void r3d_d9_inst_consts(const r3d_gpu_inst_t* instance, uint32_t ctab_rows, r3d_d9_inst_consts_t* out) {
  *out = r3d_d9_inst_consts_t{};
  // The three rows lie end to end, which puts the translation at 3, 7 and 11.
  std::memcpy(out->f, instance->r0, 4 * sizeof(float));
  std::memcpy(out->f + 4, instance->r1, 4 * sizeof(float));
  std::memcpy(out->f + 8, instance->r2, 4 * sizeof(float));
  out->f[12] = instance->im[0];
  out->f[13] = instance->im[1];
  // Aims at the middle of a table row: row 2 of 8 gives 2.5 / 8 = 0.3125. The test keeps an empty
  // table from dividing by zero.
  out->f[14] = ctab_rows ? (float(instance->iu[0]) + 0.5f) / float(ctab_rows) : 0.0f;
  // Masked to 0 to 2,047, and the next to 0 to 1,023, so larger values wrap: 2,050 becomes 2.
  out->f[16] = float(instance->iu[1] & 0x7FF);
  out->f[17] = float(instance->iu[2] & 0x3FF);
  // Bit 1 wins over bit 0: 2 and 3 both give 2.0, 1 gives 1.0 and 0 gives 0.0.
  out->f[18] = instance->iu[3] & 2 ? 2.0f : float(instance->iu[3] & 1);
}

void r3d_d9_blend_rows(const float current[12], const float previous[12], float u, float out[12]) {
  if (!usable_u(u)) {
    std::memcpy(out, current, 12 * sizeof(float));
    return;
  }
  // A full weight copies the previous pose exactly, without rounding from the blend or the
  // rescale.
  if (u >= 1.0f) {
    std::memcpy(out, previous, 12 * sizeof(float));
    return;
  }
  // out must not overlap either input: the length pass below reads both poses again after this
  // write.
  for (int k = 0; k < 12; ++k) out[k] = current[k] + (previous[k] - current[k]) * u;
  // A basis column keeps the length blended between the two poses' (a
  // straight blend of two rotations shortens it); the translation stays.
  for (int c = 0; c < 3; ++c) {
    // Column c is elements c, c + 4 and c + 8, and c stops at 2, so 3, 7 and 11 are not rescaled.
    float cur = 0, prev = 0, now = 0;
    for (int r = 0; r < 3; ++r) {
      cur += current[r * 4 + c] * current[r * 4 + c];
      prev += previous[r * 4 + c] * previous[r * 4 + c];
      now += out[r * 4 + c] * out[r * 4 + c];
    }
    const float length = std::sqrt(now);
    // Written as a negation so that a NaN length is skipped too, along with a column too short to
    // divide by.
    if (!(length > k_least_length)) continue;
    const float cur_length = std::sqrt(cur);
    // Two unit columns at right angles blended at u = 0.5 come out about 0.707 long; the wanted
    // length is 1, so the scale is about 1.414. The floor of 0 matters when a negative u
    // extrapolates, where the length could otherwise drop below zero and flip the column.
    const float wanted = std::max(0.0f, cur_length + (std::sqrt(prev) - cur_length) * u);
    const float scale = wanted / length;
    for (int r = 0; r < 3; ++r) out[r * 4 + c] *= scale;
  }
}

void r3d_d9_blend_proj(const float current[4], const float previous[4], float u, float out[4]) {
  // Each value is blended on its own, with the same end rules as r3d_d9_blend_rows but no length
  // correction.
  for (int k = 0; k < 4; ++k)
    out[k] = !usable_u(u) ? current[k] : u >= 1.0f ? previous[k] : current[k] + (previous[k] - current[k]) * u;
}

// ---- statistics ----

void r3d_d9_merge_stats(uint64_t* pictures, uint64_t* draws, uint64_t* runs, uint64_t* duplicates, uint64_t* no_slot,
                        uint32_t* most_live, uint64_t* slot_failures) {
  // The last two figures come from the slot module; the others are counted here. A null pointer
  // skips its figure.
  r3d_d9_slot_counts_t slots;
  r3d_d9_slot_counts(&slots);
  if (pictures) *pictures = g_d.pictures;
  if (draws) *draws = g_d.draws;
  if (runs) *runs = g_d.runs;
  if (duplicates) *duplicates = g_d.duplicates;
  if (no_slot) *no_slot = g_d.no_slot;
  if (most_live) *most_live = slots.most_live;
  if (slot_failures) *slot_failures = slots.failures;
}

void r3d_d9_draw_parts_peek(double out[2]) {
  out[0] = g_d.atlas_us;
  out[1] = g_d.merged_us;
}

void r3d_d9_draw_parts(double out[2]) {
  r3d_d9_draw_parts_peek(out);
  // Starts a new measuring period for the two times only; the peek leaves them running.
  g_d.atlas_us = g_d.merged_us = 0;
}

void r3d_d9_vp_guard_stats(uint64_t* set, uint64_t* outside, double* largest_excess) {
  // The excess is in target pixels and stays 0 while no viewport passes the guard.
  if (set) *set = g_d.vp_set;
  if (outside) *outside = g_d.vp_outside;
  if (largest_excess) *largest_excess = g_d.vp_excess;
}

void r3d_d9_target_widths(uint32_t* least, uint32_t* most) {
  if (least) *least = g_d.target_w_least;
  if (most) *most = g_d.target_w_most;
}

uint64_t r3d_d9_bad_draws() { return g_d.bad_draws; }

// ---- the tables made at start ----

int d9_merge_prealloc(uint32_t runs) { return merge_tables_ready() && runs_fit(runs); }

// ---- tests ----

void r3d_d9_draw_reset() {
  std::free(g_m.rows);
  std::free(g_m.prev);
  std::free(g_m.rows_compact);
  std::free(g_m.prev_compact);
  std::free(g_m.serial);
  std::free(g_m.runs);
  std::free(g_m.row_slots);
  // Clears the pointers just freed and the capacity with them, so the next picture allocates
  // afresh.
  g_m = merge_t{};
  g_d = draw_stats_t{};
  // Makes the next r3d_d9_merge_on read the switches again.
  g_merge_on.store(-1);
  g_pose_off.store(0);
  g_runs_off.store(0);
}
