// The scenery cell grid: the seen and near rows, the cell list, the ray
// walk through the cells, the fan of rays in front of the camera, the
// depth buckets and the model list (the map is course_map.h's). All float
// work is single precision, each step rounded.
#include "game/course/course_map.h"

#include <cmath>

#include "game/course/scenery_grid.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

uint64_t g_cells_entered;
// Whether a cell list past its words, or a bucket count past its slots,
// was logged.
bool g_list_cut_told;
bool g_bucket_cut_told;

float f32_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }

bool on_grid(uint32_t ix, uint32_t iz) { return ix < k_grid_size && iz < k_grid_size; }

// The integer part, saturating as the guest's conversion does.
int32_t whole(float v) { return kt_sat_i32(static_cast<double>(v)); }

// The cell-size record as the set-up left it.
grid_cell_record cell_record() {
  return {f32_at(k_grid_inv_cell), f32_at(k_grid_cell), f32_at(k_grid_one)};
}

// The course's opacity rows and cell table, read once for a ray: nothing
// a ray does changes them.
struct grid_tables {
  uint32_t opacity;
  uint32_t cells;
};
grid_tables course_tables() { return {kt_r32(k_scenery_rows_word), kt_r32(k_scenery_cells_word)}; }

// A cell outside the grid addresses no row: it is neither marked nor
// listed, and it is not opaque.
uint32_t mark_in(const grid_tables& t, uint32_t ix, uint32_t iz, bool copy) {
  if (!on_grid(ix, iz)) return 0;
  const uint32_t bit = 0x80000000u >> ix;
  const uint32_t seen_at = k_grid_seen + 4 * iz;
  const uint32_t row = kt_r32(seen_at);
  if (!(row & bit)) {
    kt_w32(seen_at, row | bit);
    if (copy) kt_w32(k_grid_near + 4 * iz, row | bit);
    const uint32_t cell = iz * k_grid_size + ix;
    if (kt_r16(t.cells + 2 * cell) != 0xFFFF) {
      const uint32_t bytes = kt_r32(k_grid_list_bytes);
      kt_w32(k_grid_list + bytes, cell);
      kt_w32(k_grid_list_bytes, bytes + 4);
    }
  }
  return (kt_r32(t.opacity + 4 * iz) & bit) ? 1 : 0;
}

// A ray's start cell: opaque only when its first boundary lies at least
// half a cell away, so a ray that starts just inside a wall goes on.
bool start_blocks(const grid_tables& t, uint32_t ix, uint32_t iz, float first_boundary) {
  return mark_in(t, ix, iz, true) != 0 && first_boundary >= f32_at(k_grid_half_cell);
}

// The z of (x, 0, z) through the current matrix (f20-f31: X, Y and Z axes,
// then the translation), computed as the matrix's point transform computes
// that component: the depth is all the sort needs of it.
double view_depth(float x, float z) {
  const double* m = &kt_ctx.f[k_mtx_first_reg];
  const double first = guest_single::madd(m[2], x, m[11]);
  return guest_single::madd(m[8], z, guest_single::madd(m[5], 0.0, first));
}

// The cells of the cell list, cut to its words: a damaged state or a
// caller's word can hold any length, and the walk would read on past the
// list into device space. The cut is logged once.
uint32_t listed_cells() {
  const uint32_t cells = kt_r32(k_grid_list_bytes) / 4;
  if (cells <= k_grid_list_words) return cells;
  if (!g_list_cut_told) {
    g_list_cut_told = true;
    kt_log_write("[scenery] the cell list holds %u cells, more than the %u of its words: %u sorted\n", cells,
                 k_grid_list_words, k_grid_list_words);
  }
  return k_grid_list_words;
}

// A bucket's count, cut to its slots: a count of more would read the next
// buckets and write the model list past its words. The cut is logged once.
uint32_t bucket_cells(uint32_t bucket) {
  const uint32_t count = kt_r8(k_grid_bucket_counts + bucket);
  if (count <= k_grid_bucket_slots) return count;
  if (!g_bucket_cut_told) {
    g_bucket_cut_told = true;
    kt_log_write("[scenery] depth bucket %u holds %u cells, more than its %u slots: %u listed\n", bucket, count,
                 k_grid_bucket_slots, k_grid_bucket_slots);
  }
  return k_grid_bucket_slots;
}

void step_axis(grid_axis& axis) {
  axis.cell += axis.direction;
  axis.next = axis.next + axis.delta;
}

}  // namespace

// ---- the set-up ------------------------------------------------------------------------

void grid_set_up() {
  const uint32_t extent = kt_r32(k_scenery_extent_word);
  const float e = static_cast<float>(extent);
  const float cell = static_cast<float>(extent >> 5);
  kt_w32(k_grid_one, kt_float_bits(1.0f));
  kt_w32(k_grid_inv_cell, kt_float_bits(1.0f / cell));
  kt_w32(k_grid_extent, kt_float_bits(e));
  kt_w32(k_grid_half_extent, kt_float_bits(static_cast<float>(extent >> 1)));
  kt_w32(k_grid_cell, kt_float_bits(cell));
  kt_w32(k_grid_half_cell, kt_float_bits(static_cast<float>(extent >> 6)));
  const float corners[4][2] = {{e, 0.0f}, {0.0f, 0.0f}, {0.0f, e}, {e, e}};
  for (uint32_t q = 0; q < 4; q++) {
    kt_w32(k_grid_corners + 8 * q, kt_float_bits(corners[q][0]));
    kt_w32(k_grid_corners + 8 * q + 4, kt_float_bits(corners[q][1]));
  }
  // Clockwise from (0, 0): up the x = 0 side, along z = E, down x = E and
  // back along z = 0.
  constexpr int32_t n = k_grid_size;
  grid_edge_side(k_grid_border, 0, n - 1, 0.0f, 0.0f, cell, grid_side::z_grows);
  grid_edge_side(k_grid_border, n, 2 * n - 1, 0.0f, e, cell, grid_side::x_grows);
  grid_edge_side(k_grid_border, 2 * n, 3 * n - 1, e, e, cell, grid_side::z_shrinks);
  grid_edge_side(k_grid_border, 3 * n, 4 * n - 1, e, 0.0f, cell, grid_side::x_shrinks);
}

// ---- marking ---------------------------------------------------------------------------

void grid_clear() {
  for (uint32_t w = 0; w < k_grid_clear_words; w++) kt_w32(k_grid_seen + 4 * w, 0);
}

uint32_t grid_mark(uint32_t ix, uint32_t iz, bool copy) { return mark_in(course_tables(), ix, iz, copy); }

uint32_t grid_start_in(uint32_t ix, uint32_t iz) { return grid_mark(ix, iz, true); }

uint32_t grid_step_into(uint32_t ix, uint32_t iz, uint32_t step) {
  return grid_mark(ix, iz, step < k_grid_near_steps);
}

// ---- rays ------------------------------------------------------------------------------

grid_axis grid_axis_start(float length, float a, float b, const grid_cell_record& record) {
  grid_axis axis{};
  const float s = a * record.inv_cell;
  const float span = b - a;
  axis.direction = span >= 0.0f ? 1 : -1;
  axis.delta = std::fabs(length / span);
  axis.cell = whole(s);
  axis.start = s;
  const int32_t e = whole(b * record.inv_cell);
  axis.end = e - (e >> 5);  // 32, the far edge, is cell 31
  const float cell = static_cast<float>(axis.cell);
  const float part = axis.direction < 0 ? s - cell : (cell + record.one) - s;
  axis.next = std::fabs(part * axis.delta);
  return axis;
}

void grid_cast_ray(float x0, float z0, float x1, float z1, float inv_cell, float cell,
                   float one) {
  const grid_cell_record record{inv_cell, cell, one};
  const float dx = x1 - x0;
  const float dz = z1 - z0;
  const float length = std::sqrt(dz * dz + dx * dx);
  const float scaled = cell * length;
  grid_axis x = grid_axis_start(scaled, x0, x1, record);
  grid_axis z = grid_axis_start(scaled, z0, z1, record);
  const float first = x.next < z.next ? x.next : z.next;
  const grid_tables tables = course_tables();
  g_cells_entered++;
  if (start_blocks(tables, x.cell, z.cell, first)) return;
  // Each step moves one axis on by a cell, so the walk leaves the grid
  // within 64 steps if nothing stops it before; a ray whose steps do not
  // move (a damaged extent or an endpoint that is not a number) is cut at
  // the cap.
  for (uint32_t step = 1; step <= k_grid_ray_steps_most; step++) {
    if (x.next < z.next) {
      step_axis(x);
    } else {
      step_axis(z);
    }
    if (!on_grid(x.cell, z.cell)) return;
    g_cells_entered++;
    if (mark_in(tables, x.cell, z.cell, step < k_grid_near_steps)) return;
    if (x.cell == x.end && z.cell == z.end) return;
  }
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[scenery] a ray stayed on the grid for %u steps; it is cut there\n", k_grid_ray_steps_most);
  }
}

uint64_t grid_cells_entered() { return g_cells_entered; }

int32_t grid_edge_point(float x, float z, float inv_cell) {
  const float half_cell = f32_at(k_grid_half_cell);
  const int32_t ix = whole((x + half_cell) * inv_cell);
  const int32_t iz = whole((z + half_cell) * inv_cell);
  constexpr int32_t n = k_grid_size;
  if (ix == 0) return iz;
  if (iz == n) return ix + n;
  if (ix == n) return 3 * n - iz;
  if (iz == 0) return 4 * n - ix;
  return -1;
}

// A ray of angle a runs along (cos a, -sin a); it ends on the x side of its
// quadrant's corner when that crossing lies on the grid, else on the z side.
int32_t grid_fan_edge(uint32_t angle, float gx, float gz, float inv_cell, float cell, float one) {
  const float t = vorn_tan(angle);
  const float h = -one / t;
  const uint32_t corner = k_grid_corners + 8 * ((angle >> 14) & 3);
  const float cx = f32_at(corner);
  const float cz = f32_at(corner + 4);
  float ex = 0, ez = 0;
  bool on_x_side = false;
  if (h != 0.0f) {
    const float m = gz - t * (cx - gx);
    if (m >= 0.0f && m <= f32_at(k_grid_extent)) {
      ex = cx, ez = m, on_x_side = true;
    }
  }
  if (!on_x_side) {
    ex = (cz - gz) * h + gx;
    ez = cz;
  }
  grid_cast_ray(gx, gz, ex, ez, inv_cell, cell, one);
  return grid_edge_point(ex, ez, inv_cell);
}

// The edge rays end where they cross the border; the rays between them go
// to the border points from the first edge's index to the last's. An index
// outside the border (an edge that found none) casts nothing, and the walk
// gives up after one round of the border.
void grid_cast_fan(uint32_t angle, float x, float z) {
  const grid_cell_record r = cell_record();
  const float half = f32_at(k_grid_half_extent);
  const float gx = x + half;
  const float gz = half + z;
  int32_t i = grid_fan_edge(angle + k_grid_fan_first, gx, gz, r.inv_cell, r.cell, r.one);
  const int32_t j = grid_fan_edge(angle + k_grid_fan_last, gx, gz, r.inv_cell, r.cell, r.one);
  for (uint32_t rays = 0; rays <= k_grid_border_points; rays++) {
    if (static_cast<uint32_t>(i) < k_grid_border_points) {
      const uint32_t point = k_grid_border + 8 * static_cast<uint32_t>(i);
      grid_cast_ray(gx, gz, f32_at(point), f32_at(point + 4), r.inv_cell, r.cell, r.one);
    }
    if (i == j) return;
    i = static_cast<int32_t>((static_cast<uint32_t>(i) + 1) % k_grid_border_points);
  }
}

// ---- the set-up's border and the sort --------------------------------------------------

void grid_edge_side(uint32_t table, int32_t first, int32_t last, float x, float z, float step,
                    grid_side side) {
  for (int64_t index = first; index <= last; index++) {
    const uint32_t at = table + 8 * static_cast<uint32_t>(index);
    kt_w32(at, kt_float_bits(x));
    kt_w32(at + 4, kt_float_bits(z));
    switch (side) {
      case grid_side::x_grows: x = x + step; break;
      case grid_side::x_shrinks: x = x - step; break;
      case grid_side::z_grows: z = z + step; break;
      default: z = z - step; break;
    }
  }
}

// The direction comes from the count register, which the caller pointed
// into the routine's table of four moves.
void grid_edge_side_abi() {
  const uint32_t pick = kt_ctx.ctr - k_grid_edge_side_base;
  grid_side side = grid_side::z_shrinks;
  if (pick == 0) side = grid_side::x_grows;
  if (pick == 8) side = grid_side::x_shrinks;
  if (pick == 16) side = grid_side::z_grows;
  grid_edge_side(kt_ctx.r[4], static_cast<int32_t>(kt_ctx.r[5]),
                 static_cast<int32_t>(kt_ctx.r[3]), static_cast<float>(kt_ctx.f[1]),
                 static_cast<float>(kt_ctx.f[2]), static_cast<float>(kt_ctx.f[3]), side);
}

// A full bucket takes later cells into its slot 15, which no one reads.
void grid_sort_cells() {
  for (uint32_t w = 0; w < k_grid_bucket_clear_words; w++) {
    kt_w32(k_grid_bucket_counts + 4 * w, 0);
  }
  const float cell = f32_at(k_grid_cell);
  const float half = f32_at(k_grid_half_extent);
  const float half_cell = f32_at(k_grid_half_cell);
  const uint32_t cells = listed_cells();
  for (uint32_t n = 0; n < cells; n++) {
    const uint32_t k = kt_r32(k_grid_list + 4 * n);
    const float x = (static_cast<float>(k % k_grid_size) * cell - half) + half_cell;
    const float z = (static_cast<float>(k >> 5) * cell - half) + half_cell;
    const int32_t depth = kt_round_i32(std::fabs(view_depth(x, z)));
    uint32_t bucket = k_grid_bucket_count - 1;
    if (depth >= 0 && static_cast<uint32_t>(depth / 8) < bucket) bucket = depth / 8;
    const uint32_t count_at = k_grid_bucket_counts + bucket;
    const uint32_t count = kt_r8(count_at);
    kt_w8(count_at, count + 1 < k_grid_bucket_most ? count + 1 : k_grid_bucket_most);
    kt_w16(k_grid_buckets + k_grid_bucket_bytes * bucket + 2 * count, k);
  }
}

uint32_t grid_cells_to_models() {
  const uint32_t table = kt_r32(k_scenery_cells_word);
  const uint32_t base = kt_r32(k_word_104030);
  uint32_t models = 0;
  for (uint32_t b = 0; b < k_grid_bucket_count; b++) {
    const uint32_t count = bucket_cells(b);
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t k = kt_r16(k_grid_buckets + k_grid_bucket_bytes * b + 2 * i);
      const uint32_t id = static_cast<uint32_t>(kt_rs16(table + 2 * k)) + base;
      kt_w32(k_grid_list + 4 * models, id);
      models++;
    }
  }
  kt_w32(k_grid_model_count, models);
  return models;
}

void grid_reset() {
  g_list_cut_told = false;
  g_bucket_cut_told = false;
}

COURSE_SCENERY_GRID_ROUTINES(KT_ROUTINE_FORMS)
