// The Direct3D 9 back end's drawing operations: the 3D pass's set-up, the
// colour tables, the depth clear, the viewport, the render state, a draw
// alone, the instance table with the merged runs' indices, and the runs.
// See backend.h.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/d3d9/backend.h"
#include "render/d3d9/cpu_transform.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// Holds the back end's state and turns the core's calls into device calls. d3d9_ops_setup clears
// the state and fills the operations record, d3d9_picture_reset opens a picture, and set3d binds
// the programs, buffers and samplers the draws rely on. be_prep has to come before the be_run
// calls of its runs, because it writes the instance table and leaves in S.run_off where each
// merged run's indices lie, or -1. The current index buffer, pixel program and c10 source are
// remembered in S to skip repeated calls, so code that changes one directly must update its
// record.
d3d9_state_t g_d3d9{};

namespace {

constexpr float k_table_row_step = 1.0f / 32.0f;  // 1 / the instance table's rows
constexpr uint32_t k_ctab_row_bytes = k_d3d9_ctab_w * 4;
constexpr uint32_t k_inst_groups_rows = 20;  // rows 0-19: four groups of five constant rows
constexpr uint32_t k_slot_bits = 14, k_sort_bits = 7;
constexpr uint32_t k_vp_regs = 5, k_pp_regs = 7, k_inst_regs = 5, k_prev_regs = 3;
constexpr uint32_t k_reg_ix = 10, k_reg_inst = 5, k_reg_prev = 11, k_reg_atlas = 7;

// The 16 colours of experiment 2, a draw's colour by its place in the picture.
constexpr float k_palette[16][3] = {{1, 0, 0},       {0, 1, 0},     {0, 0, 1},       {1, 1, 0},
                                    {0, 1, 1},       {1, 0, 1},     {1, 0.5f, 0},    {0.5f, 0, 1},
                                    {0, 1, 0.5f},    {1, 1, 1},     {0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f},
                                    {0.5f, 1, 0.5f}, {0.5f, 0.5f, 1}, {0.6f, 0.3f, 0}, {0, 0.4f, 0.4f}};

d3d9_state_t& S = g_d3d9;

bool has(d3d9_shader s) { return s.id != 0; }
bool same(d3d9_shader a, d3d9_shader b) { return a.id == b.id; }
bool same(d3d9_buf a, d3d9_buf b) { return a.id == b.id; }

void vs_consts(uint32_t reg, const float* values, uint32_t regs) {
  S.dev->set_consts(k_d3d9_vertex, reg, values, regs);
}

// Writes c10 whole and records the source and weight it now holds, which want_ix compares before
// writing again. Without an operations record the weight is 0.
void set_ix(float source) {
  const float u = S.ops ? S.ops->blend_u.value : 0.0f;
  const float c10[4] = {source, k_table_row_step, S.tc_pic ? 1.0f : 0.0f, u};
  vs_consts(k_reg_ix, c10, 1);
  S.inst_src = source > 0.5f ? 1 : 0;
  S.inst_u = u;
}

// c10 for the instance source, written when the source or the weight moved.
void want_ix(int source) {
  const float u = S.ops ? S.ops->blend_u.value : 0.0f;
  if (S.inst_src != source || S.inst_u != u) set_ix(float(source));
}

void bind_indices(d3d9_buf b) {
  if (same(S.cur_ib, b)) return;
  S.dev->set_indices(b);
  S.cur_ib = b;
}

void use_ps(d3d9_shader ps) {
  if (same(S.cur_ps, ps)) return;
  S.dev->set_shader(k_d3d9_pixel, ps);
  S.cur_ps = ps;
  S.n.ps_switches++;
}

bool no_variant_no_experiment() { return S.shot_var == 0 && S.experiment == 0; }

// The draw's pixel program by its kill byte.
void ps_for_kill(uint8_t kill) {
  // A nonzero kill byte takes the ps3d9 program and the rest take ps3d9o, with ps3d9 standing in
  // when ps3d9o was not made.
  const d3d9_shader ps = kill || !has(S.ps[k_row_ps3d9o]) ? S.ps[k_row_ps3d9] : S.ps[k_row_ps3d9o];
  use_ps(ps);
  if (kill)
    S.n.discarding++;
  else
    S.n.non_discarding++;
}

// The skip rules of a draw, in their order, each counted: 0 when it is
// drawn.
enum skip_t { k_drawn = 0, k_zero, k_vertex, k_index, k_limit };
// The first rule that applies is the one counted, so an empty draw with a bad base vertex counts
// under skip_zero. The limit reads pic_draws, which count_drawn raises, so this test has to run
// first.
skip_t skip_of(const r3d_gpu_draw_t& d, bool with_limit) {
  if (d.index_count == 0) return S.n.skip_zero++, k_zero;
  if (d.base_vertex >= S.vn) return S.n.skip_vertex++, k_vertex;
  if (!d3d9_within(d.first_index, d.index_count, S.in)) return S.n.skip_index++, k_index;
  if (with_limit && S.draw_limit && S.pic_draws >= S.draw_limit) return S.n.skip_limit++, k_limit;
  return k_drawn;
}

void count_drawn(const r3d_gpu_draw_t& d) {
  S.n.draws++;
  S.n.triangles += d.index_count / 3;
  S.pic_draws++;
}

void draw_absolute(uint32_t first_index, uint32_t indices) {
  S.dev->draw_indexed(0, 0, S.vb_cap, first_index, indices / 3);
  S.n.draw_calls++;
}

// ---- the instance table ----

}  // namespace

// A radix sort of positions, low 7 bits first. Slots 130, 2, 128 have low parts 2, 2, 0, so the
// first pass gives positions 2, 0, 1; their high parts are 1, 1, 0, and the second pass gives 1,
// 2, 0, which is slots 2, 128, 130. Slot bits above the 14th take no part, and both arrays need
// room for count entries.
void d3d9_slot_order(const uint32_t* slots, uint32_t count, uint32_t* order, uint32_t* spare) {
  for (uint32_t k = 0; k < count; ++k) spare[k] = k;
  uint32_t* from = spare;
  uint32_t* to = order;
  for (uint32_t pass = 0; pass < k_slot_bits / k_sort_bits; ++pass) {
    uint32_t starts[(1u << k_sort_bits) + 1] = {};
    const uint32_t shift = pass * k_sort_bits, mask = (1u << k_sort_bits) - 1;
    // Counted one place up, so that the running sums below leave in starts[b] the first position
    // of bucket b.
    for (uint32_t k = 0; k < count; ++k) starts[(slots[from[k]] >> shift & mask) + 1]++;
    for (uint32_t b = 0; b < (1u << k_sort_bits); ++b) starts[b + 1] += starts[b];
    // Equal keys keep their order, without which the second pass would undo the first.
    for (uint32_t k = 0; k < count; ++k) to[starts[slots[from[k]] >> shift & mask]++] = from[k];
    std::swap(from, to);
  }
  // Two passes leave the result in spare, so it is copied back.
  if (from != order) std::memcpy(order, from, count * sizeof(uint32_t));
}

namespace {

float* texel_at(const d3d9_locked& l, uint32_t column, uint32_t row) {
  return reinterpret_cast<float*>(l.bits + size_t(row) * l.pitch + size_t(column) * 16);
}

void write_instance(const d3d9_locked& l, uint32_t slot, const r3d_d9_inst_consts_t& rows, const float* prev) {
  // Slot 5000 is in group 1: its constants go to rows 5 to 9 and its prev values to rows 23 to 25.
  // Group 3 ends at row 31, the last of the 32.
  const uint32_t column = slot & (k_d3d9_itab_w - 1), group = slot >> 12;
  for (uint32_t r = 0; r < k_inst_regs; ++r) std::memcpy(texel_at(l, column, 5 * group + r), rows.f + 4 * r, 16);
  for (uint32_t r = 0; r < k_prev_regs; ++r)
    std::memcpy(texel_at(l, column, k_inst_groups_rows + 3 * group + r), prev + 4 * r, 16);
}

// Scratch of the sort, grown as the calls need.
uint32_t* g_order;
uint32_t* g_spare;
uint32_t g_order_cap;

bool order_room(uint32_t count) {
  if (g_order_cap >= count) return true;
  auto* a = static_cast<uint32_t*>(std::realloc(g_order, count * sizeof(uint32_t)));
  if (a) g_order = a;
  auto* b = static_cast<uint32_t*>(std::realloc(g_spare, count * sizeof(uint32_t)));
  if (b) g_spare = b;
  if (!a || !b) return false;
  g_order_cap = count;
  return true;
}

void instance_table(const r3d_d9_inst_consts_t* rows, const uint32_t* row_slots, uint32_t count) {
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.ring_it[S.ring_i], nullptr, &l) || !l.bits) return;
  // Compact rows pair with row_slots by position; otherwise rows and prev_rows are indexed by the
  // slot itself.
  const int compact = S.ops->rows_compact_range_kept.first != 0;
  const float* prev_rows = S.ops->prev_rows;
  if (compact && order_room(count)) {
    // The sort keeps equal slots in their given order, so the later row of a repeated slot is the
    // one left in the table.
    d3d9_slot_order(row_slots, count, g_order, g_spare);
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t k = g_order[j], slot = row_slots[k];
      if (slot >= k_d9_slots) continue;  // a slot past the table's 32 rows
      write_instance(l, slot, rows[k], prev_rows ? prev_rows + size_t(k) * 12 : rows[k].f);
    }
  } else if (!compact) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t slot = row_slots[k];
      if (slot >= k_d9_slots) continue;
      write_instance(l, slot, rows[slot], prev_rows ? prev_rows + size_t(slot) * 12 : rows[slot].f);
    }
  }
  S.dev->unlock_texture(S.ring_it[S.ring_i]);
}

bool run_offsets_room(uint32_t runs) {
  if (S.run_off_cap >= runs) return true;
  auto* r = static_cast<int32_t*>(std::realloc(S.run_off, size_t(runs) * sizeof(int32_t)));
  if (!r) return false;
  S.run_off = r;
  S.run_off_cap = runs;
  return true;
}

// The merged runs' indices copied from the mirror into the set's ring
// buffer; each run's offset, or -1.
void merge_indices(const r3d_d9_packet_t* packet, const r3d_d9_run_t* runs, uint32_t run_count) {
  // Set before the early returns below, so that be_run then draws those runs straight from S.ib.
  for (uint32_t k = 0; k < run_count; ++k) S.run_off[k] = -1;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < run_count; ++k) sum += runs[k].indices;
  const uint32_t capacity = uint32_t(std::min<uint64_t>(sum, k_d3d9_ring_indices));
  const r3d_gpu_frame_t* g = packet ? packet->frame.gpu : nullptr;
  if (capacity == 0 || !S.imir || !g) return;
  const d3d9_buf ring = S.ring_ib[S.ring_i];
  uint8_t* p = d3d9_buffer_lock(ring, S.ring_base[S.ring_i], 0, capacity * 4, "picture index buffer",
                                &S.lock_said_ring);
  auto* out = reinterpret_cast<uint32_t*>(p);
  uint32_t written = 0;
  for (uint32_t k = 0; k < run_count; ++k) {
    const r3d_d9_run_t& run = runs[k];
    // A run gets an offset only if its full index count fits in what is left of the ring. A failed
    // lock leaves out null, and the runs are then refused one by one.
    if (!out || !d3d9_within(written, run.indices, capacity) || !d3d9_within(run.first_draw, run.draws, g->ndraws)) {
      S.n.runs_not_fitting++;
      continue;
    }
    S.run_off[k] = int32_t(written);
    for (uint32_t j = 0; j < run.draws; ++j) {
      const r3d_gpu_draw_t& d = g->draws[run.first_draw + j];
      // The first three tests are the ones skip_of makes, so a draw refused by them adds nothing
      // here nor to be_run's sum. The other two keep the copy inside the mirror and the ring.
      if (d.index_count == 0 || d.base_vertex >= S.vn || !d3d9_within(d.first_index, d.index_count, S.in) ||
          !d3d9_within(d.first_index, d.index_count, S.imir_len) || !d3d9_within(written, d.index_count, capacity))
        continue;
      // Packed without gaps, which lets be_run draw the run in one call: draws of 6, 0 and 12
      // indices give 18 from the run's offset.
      std::memcpy(out + written, S.imir + d.first_index, size_t(d.index_count) * 4);
      written += d.index_count;
    }
  }
  S.n.indices_copied += written;
  if (p) S.dev->unlock_buffer(ring);
}

}  // namespace

// ---- set-up ----

void d3d9_ops_setup(const d3d9_dev_ops* dev, r3d_d9_ops_t* ops) {
  // Freed before the state is cleared, which would lose the pointers; on a first call they are
  // null and free does nothing.
  std::free(S.imir);
  std::free(S.run_off);
  std::free(g_order);
  std::free(g_spare);
  g_order = g_spare = nullptr;
  g_order_cap = 0;
  x_forget();
  // Device handles are forgotten here, not released, so releasing them has to come before a second
  // set-up.
  S = d3d9_state_t{};
  S.dev = dev;
  S.ops = ops;
  // Matches neither source 0 nor 1, so the first want_ix writes c10.
  S.inst_src = -1;
  S.idx_mode = r3d_d9_idx_mode();
  S.vb_max = k_d3d9_vb_max_default;
  int32_t v = 0;
  if (kt_switch_number(kt_sw::KT_D9_VMAX, &v) && v > 0) S.vb_max = uint32_t(v);
  r3d_gpu_reserve_sizes(&S.res_v, &S.res_i);
  S.nogrow = !kt_switch_is(kt_sw::KT_D9_NOGROW, "0");
  S.by_hand = !kt_switch_is(kt_sw::KT_D9_LOCK, "0");
  S.lock_sim = kt_switch_is(kt_sw::KT_D9_LOCK_SIM, "1");
  S.sync = kt_switch_is(kt_sw::KT_D9_SYNC, "1");
  if (kt_switch_number(kt_sw::KT_D9_DRAWS, &v) && v > 0) S.draw_limit = uint32_t(v);
  if (kt_switch_number(kt_sw::KT_D9_EXP, &v)) S.experiment = v;
  if (!ops) return;
  ops->ctx = reinterpret_cast<r3d_d9_ctx_t*>(&S);
  ops->sheet = be_sheet;
  ops->sheet_rows = be_sheet_rows;
  ops->sheet_tiles = be_sheet_tiles;
  ops->sheet_private = be_sheet_private;
  ops->reset = be_reset;
  ops->range = be_range;
  ops->ctab = be_ctab;
  ops->clear_depth = be_clear_depth;
  ops->viewport = be_viewport;
  ops->state = be_state;
  ops->draw = be_draw;
  ops->prep = be_prep;
  ops->rows_compact_range_kept.first = 1;
  ops->run = be_run;
  ops->tc_write = be_tc_write;
  ops->tc_ctl = be_tc_ctl;
  ops->tc_drop = be_tc_drop;
}

void d3d9_picture_reset(const r3d_d9_packet_t* packet) {
  S.draw_array = packet && packet->frame.gpu ? packet->frame.gpu->draws : nullptr;
  S.pic_draws = 0;
  // A zero handle and the -1 below match nothing in use, so the next bind and the next want_ix go
  // through to the device.
  S.cur_ib = d3d9_buf{0};
  S.inst_src = -1;
  // Keeps be_clear_depth from putting back the last picture's viewport.
  S.vp_set = 0;
}

// ---- the 3D pass ----

void set3d() {
  const d3d9_dev_ops* dev = S.dev;
  dev->set_decl(S.experiment == 3 && S.shot_var == 0 && S.decl_colour ? k_d3d9_decl_colour : k_d3d9_decl_3d);
  const d3d9_shader chosen = S.vs[S.vs3d];
  d3d9_shader vs = chosen, ps = S.ps[k_row_ps3d9];
  const auto either = [](d3d9_shader a, d3d9_shader b) { return has(a) ? a : b; };
  // A shot variant shuts out the experiment and gpu_var choices of the other branch.
  if (S.shot_var) {
    if (S.shot_var == 2) vs = either(S.vs[k_row_vsid], chosen);
    if (S.shot_var == 9) vs = S.vs[k_row_vs3d9];
    if (S.shot_var == 10) vs = either(S.vs[k_row_vs3d9r10], chosen);
    if (S.shot_var == 11) vs = either(S.vs[k_row_vs3d9nc], chosen);
    if ((S.shot_var == 2 || S.shot_var == 7) && has(S.ps[k_row_pspass])) ps = S.ps[k_row_pspass];
  } else {
    if (S.experiment == 2) vs = either(S.vs[k_row_vspos], chosen);
    if (S.experiment == 3) vs = either(S.vs[k_row_vscol], chosen);
    if (S.experiment >= 1 && S.experiment <= 3 && has(S.ps[k_row_pspass]))
      ps = S.ps[k_row_pspass];
    else if (S.gpu_var == 4 && has(S.ps[k_row_ps3dmin]))
      ps = S.ps[k_row_ps3dmin];
    else if (S.gpu_var == 1 && has(S.ps[k_row_ps3d9old]))
      ps = S.ps[k_row_ps3d9old];
  }
  dev->set_shader(k_d3d9_vertex, vs);
  dev->set_shader(k_d3d9_pixel, ps);
  S.cur_ps = ps;
  dev->set_stream(S.vb, k_d3d9_vertex_bytes);
  dev->set_indices(S.ib);
  S.cur_ib = S.ib;
  dev->set_texture(0, S.sheet);
  dev->set_sampler(0, 0);
  dev->set_sampler(k_d3d9_vsampler, 0);
  dev->set_sampler(k_d3d9_vsampler + 1, 0);
  set_ix(0.0f);
  const float rows = float(d3d9_sheet_rows());
  float c7[4] = {0, 0, 1.0f / rows, 0};
  if (S.atlas.id && S.tctl.id) {
    dev->set_texture(1, S.atlas);
    dev->set_sampler(1, 1);
    dev->set_texture(k_d3d9_vsampler + 2, S.tctl);
    dev->set_sampler(k_d3d9_vsampler + 2, 0);
    c7[0] = 1.0f / float(S.atlas_w);
    c7[1] = 1.0f / float(S.atlas_h);
  }
  dev->set_consts(k_d3d9_pixel, k_reg_atlas, c7, 1);
  dev->set_state(k_d3d9_rs_depth_test, S.shot_var == 3 ? 0 : 1);
  // Goes with be_clear_depth's 0.0: after that clear, a depth above 0 passes.
  dev->set_state(k_d3d9_rs_depth_greater, 1);
}

// ---- the table's drawing slots ----

static void ctab_upload(const uint32_t* tables, uint32_t count, uint32_t* rows) {
  S.ctab_i = (S.ctab_i + 1) % 3;
  const uint32_t i = S.ctab_i;
  // Nothing is uploaded or bound, but the row count answered is still at least 1.
  if (count == 0) {
    *rows = S.ctab[i].id ? S.ctab_rows[i] : 1;
    return;
  }
  if (S.ctab_rows[i] < count || !S.ctab[i].id) {
    d3d9_release_tex(&S.ctab[i]);
    const uint32_t want = std::max(count + k_d3d9_ctab_extra_rows, k_d3d9_ctab_least_rows);
    S.ctab[i] = mk_tex_(k_d3d9_ctab_w, want, k_d3d9_argb8, "the colour tables");
    S.ctab_rows[i] = S.ctab[i].id ? want : 0;
    if (!S.ctab[i].id) {
      *rows = 1;
      return;
    }
  }
  d3d9_locked l{};
  if (S.dev->lock_texture(S.ctab[i], nullptr, &l) && l.bits) {
    for (uint32_t r = 0; r < count; ++r)
      std::memcpy(l.bits + size_t(r) * l.pitch, tables + size_t(r) * k_d3d9_ctab_w, k_ctab_row_bytes);
    S.dev->unlock_texture(S.ctab[i]);
  }
  S.dev->set_texture(k_d3d9_vsampler, S.ctab[i]);
  *rows = S.ctab_rows[i];
}

void be_ctab(r3d_d9_ctx_t*, const uint32_t* tables, uint32_t count, uint32_t* rows) {
  ctab_upload(tables, count, rows);
  // Comes second because ctab_upload sets *rows.
  if (S.experiment == 3) x_keep_ctab(tables, count, *rows);
}

void be_clear_depth(r3d_d9_ctx_t*, int32_t) {
  // The device clears inside the viewport, so the whole target is set first and the draws'
  // viewport is put back after.
  S.dev->set_viewport(0, 0, S.target_w, S.target_h);
  S.dev->clear_depth(0.0f);
  if (S.vp_set) S.dev->set_viewport(S.vp.x, S.vp.y, S.vp.width, S.vp.height);
}

// Both ends are rounded, not the size: x 10.4 with width 20.3 runs from 10 to 31 and is 21 wide.
// An area left empty by the clipping returns 0 with a 1 x 1 rectangle instead, so the caller still
// has something to set.
int d3d9_viewport_rect(float x, float y, float width, float height, uint32_t target_w, uint32_t target_h,
                       d3d9_rect* out) {
  // Rounding adds 0.5 and truncates; the ends are clipped to the target.
  const auto rounded = [](double v) {
    // A NaN becomes 0 and large values are held to the int32 range, so the conversions to uint32_t
    // below are defined.
    const double t = std::trunc(v + 0.5);
    return t != t ? 0.0 : std::clamp(t, -2147483648.0, 2147483647.0);
  };
  const double x0 = std::max(0.0, rounded(x)), y0 = std::max(0.0, rounded(y));
  const double x1 = std::min(double(target_w), rounded(double(x) + width));
  const double y1 = std::min(double(target_h), rounded(double(y) + height));
  // The origin stays inside the target, where the device takes a viewport.
  const uint32_t ox = uint32_t(std::min(x0, double(target_w ? target_w - 1 : 0)));
  const uint32_t oy = uint32_t(std::min(y0, double(target_h ? target_h - 1 : 0)));
  if (x0 < x1 && y0 < y1) {
    *out = d3d9_rect{ox, oy, uint32_t(x1 - x0), uint32_t(y1 - y0)};
    return 1;
  }
  *out = d3d9_rect{ox, oy, 1, 1};
  return 0;
}

void be_viewport(r3d_d9_ctx_t*, const r3d_vp_t*, float x, float y, float width, float height,
                 const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b) {
  d3d9_rect r;
  if (S.experiment == 3) x_keep_viewport(a);
  if (!d3d9_viewport_rect(x, y, width, height, S.target_w, S.target_h, &r)) S.n.vp_failures++;
  S.dev->set_viewport(r.x, r.y, r.width, r.height);
  S.vp = r;
  S.vp_set = 1;
  if (S.shot_var == 8) {  // "nofog": no vertex fog slope, no spotlight
    r3d_d9_vp_consts_a_t va = *a;
    r3d_d9_vp_consts_b_t pb = *b;
    va.f[10] = 0;
    pb.f[11] = 0;
    vs_consts(0, va.f, k_vp_regs);
    S.dev->set_consts(k_d3d9_pixel, 0, pb.f, k_pp_regs);
    return;
  }
  vs_consts(0, a->f, k_vp_regs);
  S.dev->set_consts(k_d3d9_pixel, 0, b->f, k_pp_regs);
}

void be_state(r3d_d9_ctx_t*, uint8_t state) {
  // State 0 is opaque with depth writes, 1 blends and still writes depth, and 2 blends without
  // writing it.
  S.dev->set_state(k_d3d9_rs_blend, state != 0);
  S.dev->set_state(k_d3d9_rs_depth_write, state != 2);
}

uint32_t be_draw_counted(const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance) {
  const r3d_gpu_draw_t& d = *draw;
  if (skip_of(d, true) != k_drawn) return d.index_count;
  count_drawn(d);
  if (S.shot_var == 2) {  // "ids": the draw's number as a colour
    // The draw's place in the picture's array plus one, or the running count when there is no
    // array to measure from. Number 300 is sent as 0, 1/255 and 44/255.
    const uint32_t n = S.draw_array && draw >= S.draw_array ? uint32_t(draw - S.draw_array) + 1 : S.pic_draws;
    const float c10[4] = {float((n >> 16) & 255) / 255.0f, float((n >> 8) & 255) / 255.0f, float(n & 255) / 255.0f,
                          1.0f};
    vs_consts(k_reg_ix, c10, 1);
    // c10 no longer holds the instance source, so the next want_ix has to write it.
    S.inst_src = -1;
  } else if (S.experiment == 2) {
    // count_drawn has already raised pic_draws, so the first draw takes colour 0 and the 17th
    // takes it again.
    const float* p = k_palette[(S.pic_draws - 1) % 16];
    const float c10[4] = {p[0], p[1], p[2], 1.0f};
    vs_consts(k_reg_ix, c10, 1);
    S.inst_src = -1;
  } else if (no_variant_no_experiment() &&
             (S.gpu_var == 0 || S.gpu_var == 3 || S.gpu_var == 5 || S.gpu_var == 6 || S.gpu_var == 7)) {
    ps_for_kill(d.kill);
  }
  vs_consts(k_reg_inst, instance->f, k_inst_regs);
  const float* prev = S.ops && S.ops->prev_row ? S.ops->prev_row : instance->f;
  vs_consts(k_reg_prev, prev, k_prev_regs);
  if (S.experiment == 3 && S.shot_var == 0)
    x_draw(draw, instance, S.idx_mode != 0, [](const float* vertices, uint32_t count) {
      if (S.dev->draw_list_up) S.dev->draw_list_up(vertices, count, k_x_vertex_floats * 4);
    });
  else if (S.idx_mode == 0)
    S.dev->draw_indexed(0, 0, S.vb_cap, d.first_index, d.index_count / 3);
  else
    S.dev->draw_indexed(int32_t(d.base_vertex), 0, S.vb_cap - std::min(S.vb_cap, d.base_vertex), d.first_index,
                        d.index_count / 3);
  S.n.draw_calls++;
  return S.pic_draws;
}

void be_draw(r3d_d9_ctx_t*, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance) {
  (void)be_draw_counted(draw, instance);
}

void be_prep(r3d_d9_ctx_t*, const r3d_d9_packet_t* packet, const r3d_d9_run_t* runs, uint32_t run_count,
             const r3d_d9_inst_consts_t* rows, const uint32_t* row_slots, uint32_t row_count) {
  // The next set is taken before anything is written, and be_run reads the same S.ring_i until
  // be_prep runs again.
  S.ring_i = (S.ring_i + 1) % k_d3d9_ring_sets;
  if (!run_offsets_room(run_count)) {
    // With no runs counted, be_run takes -1 for whichever index it is given and draws from S.ib.
    S.run_count = 0;
    return;
  }
  S.run_count = run_count;
  // Needed here too: a failed ring_make returns before merge_indices clears the offsets, and old
  // ones would remain.
  for (uint32_t k = 0; k < run_count; ++k) S.run_off[k] = -1;
  if (ring_make() != 0) return;
  instance_table(rows, row_slots, row_count);
  merge_indices(packet, runs, run_count);
  S.dev->set_texture(k_d3d9_vsampler + 1, S.ring_it[S.ring_i]);
}

void be_run(r3d_d9_ctx_t*, uint32_t index, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
            const r3d_d9_inst_consts_t* instance) {
  // An unmerged run is drawn as its first draw alone, with its constants in registers; without an
  // instance nothing is drawn.
  if (!run->merged) {
    if (!instance) return;
    want_ix(0);
    bind_indices(S.ib);
    (void)be_draw_counted(first, instance);
    return;
  }
  want_ix(1);
  // One program serves the whole merged run, picked by the first draw's kill byte. With gpu_var 1,
  // 2 or 4 the program already bound stays.
  if (has(S.ps[k_row_ps3d9o]) && S.gpu_var != 1 && S.gpu_var != 2 && S.gpu_var != 4) ps_for_kill(first->kill);
  const int32_t offset = index < S.run_count ? S.run_off[index] : -1;
  uint64_t sum = 0;
  for (uint32_t j = 0; j < run->draws; ++j) {
    const r3d_gpu_draw_t& d = first[j];
    // The draw limit is left out: the indices are already merged, and a draw dropped now would put
    // the sum out of step with the ring.
    if (skip_of(d, false) != k_drawn) continue;
    count_drawn(d);
    sum += d.index_count;
    if (offset < 0) {
      bind_indices(S.ib);
      draw_absolute(d.first_index, d.index_count);
    }
  }
  // The sum stays 0 when the run's draws were all skipped, and no call is made.
  if (offset >= 0 && sum > 0) {
    bind_indices(S.ring_ib[S.ring_i]);
    draw_absolute(uint32_t(offset), uint32_t(sum));
  }
}
