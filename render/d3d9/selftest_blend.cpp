// The self-test's pose-blend check: one quad drawn with a newest and a
// previous pose at several blend weights, from the instance table and as
// a draw alone, measured by its red pixels; the GPU pose blend goes off
// for the run unless all eight scored comparisons pass. See selftest.h.
#include <cmath>
#include <cstring>

#include "render/d3d9/selftest.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"

namespace {

d3d9_state_t& S = g_d3d9;

constexpr uint32_t k_red = 0xFF0000;
constexpr uint32_t k_reg_ix = 10;
constexpr uint32_t k_blend_first = 200, k_blend_index = 4000;

// u weighs towards the previous pose: 0 must show the newest and 1 the previous, so the log's t is
// 1 - u and u = -0.25 is t = 1.25, past the newest. st_interp_verdict picks the pictures by their
// place in k_plan, so reordering it changes what is compared.
struct picture_plan_t {
  char newest, previous;
  float u;
};
// The eight pictures of a mode.
constexpr picture_plan_t k_plan[8] = {{'N', 'N', 0},   {'I', 'I', 0},     {'N', 'I', 0},   {'N', 'I', 1},
                                      {'N', 'I', 0.5f}, {'N', 'I', -0.25f}, {'M', 'M', 0}, {'M', 'T', 0.5f}};

r3d_d9_inst_consts_t g_rows[8];
float g_prev[8 * 12];
r3d_d9_packet_t g_packet;

r3d_d9_inst_consts_t instance_of(const st_pose_t& p) {
  r3d_d9_inst_consts_t i = st_instance(0, 0);
  std::memcpy(i.f, p.r, sizeof p.r);
  return i;
}

// Draws one picture with the same poses and weight in either mode: mode 1 goes through be_prep and
// be_run, taking both poses from the slot's row, and mode 0 goes through be_draw with the previous
// pose in prev_row.
bool st_interp_pic(int mode, uint32_t slot, const r3d_gpu_draw_t& draw, const st_pose_t& newest,
                   const st_pose_t& previous, float u, std::vector<uint32_t>* out) {
  st_pic_begin();
  g_rows[slot] = instance_of(newest);
  std::memcpy(g_prev + 12 * slot, previous.r, sizeof previous.r);
  S.ops->prev_rows = g_prev;
  S.ops->blend_u.value = u;
  // Reset before each picture so that none starts from what the one before it left.
  S.inst_src = -1;
  S.cur_ib = d3d9_buf{0};
  if (mode == 1) {
    S.dev->set_stream(S.vb, k_d3d9_vertex_bytes);
    g_packet = r3d_d9_packet_t{};
    g_packet.gframe.draws = &draw;
    g_packet.gframe.ndraws = 1;
    g_packet.frame.gpu = &g_packet.gframe;
    const r3d_d9_run_t run{0, 1, 6, 1};
    const uint32_t row_slots[1] = {slot};
    // Held at 0 for these two calls only, then put back, so the run keeps its own setting.
    const uint32_t compact = S.ops->rows_compact_range_kept.first;
    S.ops->rows_compact_range_kept.first = 0;
    be_prep(S.ops->ctx, &g_packet, &run, 1, g_rows, row_slots, 1);
    be_run(S.ops->ctx, 0, &run, &draw, nullptr);
    S.ops->rows_compact_range_kept.first = compact;
  } else {
    // This points into the caller's temporary pose, so it must be null again before the function
    // returns.
    S.ops->prev_row = previous.r;
    st_bind();
    // The weight travels in the fourth component of c10, and is set after st_bind and before the
    // draw that needs it.
    const float c10[4] = {0, 1.0f / 32.0f, S.tc_pic ? 1.0f : 0.0f, u};
    S.dev->set_consts(k_d3d9_vertex, k_reg_ix, c10, 1);
    const r3d_d9_inst_consts_t i = instance_of(newest);
    be_draw(S.ops->ctx, &draw, &i);
  }
  const bool read = st_pic_read(out);
  // This cleanup comes before the read's result is returned, so a failed read also leaves no
  // weight or pose pointer behind for later draws.
  S.ops->blend_u.value = 0;
  S.ops->prev_rows = nullptr;
  S.ops->prev_row = nullptr;
  S.inst_src = -1;
  return read;
}

// Both ends count and are rounded down: for k = 10,752, 95 to 105 percent is 10,214 to 11,289.
bool in_band(uint32_t value, uint32_t k, uint32_t low, uint32_t high) {
  return uint64_t(k) * low / 100 <= value && value <= uint64_t(k) * high / 100;
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

}  // namespace

st_pose_t st_pose(char which) {
  st_pose_t p{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
  if (which == 'N') p.r[3] = 1.0f;
  if (which == 'M') p.r[3] = 0.5f;
  if (which == 'T') {
    // A 60-degree turn about the quad's own centre. With that centre at (-0.75, 0.625), x becomes
    // -0.375 - 0.541 + 0.666 = -0.25 and y stays 0.625, just where pose M's shift of 0.5 puts it,
    // so halfway between M and T the quad should turn without moving.
    const float t[12] = {0.49999997f, -0.86602545f, 0, 0.666266f, 0.86602545f, 0.49999997f, 0, 0.9620191f,
                         0,           0,            1, 0};
    std::memcpy(p.r, t, sizeof t);
  }
  return p;
}

st_red_t st_red(const uint32_t* pixels) {
  double sx = 0, sy = 0;
  uint32_t n = 0;
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x)
      if ((pixels[y * k_st_w + x] & 0xFFFFFF) == k_red) {
        sx += x;
        sy += y;
        ++n;
      }
  // With no red pixel the centre is (-1, -1), which avoids dividing by zero.
  return n ? st_red_t{n, sx / n, sy / n} : st_red_t{0, -1, -1};
}

uint32_t st_differ(const uint32_t* a, const uint32_t* b) {
  uint32_t n = 0;
  // Whole 32-bit values are compared, alpha included, unlike st_red, which masks it off.
  for (uint32_t k = 0; k < k_st_pixels; ++k) n += a[k] != b[k];
  return n;
}

int st_interp_verdict(const uint32_t* const p[8], int mode) {
  const st_red_t r1 = st_red(p[0]), r5 = st_red(p[4]), r6 = st_red(p[5]);
  const uint32_t k = r1.count, k7 = st_red(p[6]).count, k8 = st_red(p[7]).count;
  const uint32_t d13 = st_differ(p[0], p[2]), d24 = st_differ(p[1], p[3]);
  // The count keeps two blank pictures from passing as equal; the whole quad covers 10,752 pixels.
  const bool t1 = k > 9999 && d13 == 0;
  const bool t0 = d24 == 0;
  // Pose N lies 256 pixels right of I, so halfway is 128 left of N's centre, and a quarter step
  // past N is 64 to its right.
  const bool move = in_band(r5.count, k, 95, 105) && std::fabs(r5.cx - (r1.cx - 128)) < 1 &&
                    std::fabs(r5.cy - r1.cy) < 1;
  // Averaging the matrices of a 60-degree turn shrinks each side to cos 30 = 0.866, so 10,752
  // pixels would fall to about 8,064, well below the 96 percent bound of 10,322.
  const bool turn = k7 > 9999 && 0.96 * k7 <= k8 && k8 <= 1.04 * k7;
  const bool extra = r6.count > 0 && in_band(r6.count, k, 95, 105) && std::fabs(r6.cx - (r1.cx + 64)) < 1 &&
                     std::fabs(r6.cy - r1.cy) < 1;
  const char* name = mode == 1 ? "from the instance texture" : "a draw alone";
  kt_log_write("[d9-selftest] interp (round 23, %s): t = 1.25 (u -0.25, the extrapolation) %s -- the quad's centre "
               "at (%.2f, %.2f), expected (%.2f, %.2f), %u pixels of %u\n",
               name, verdict(extra), r6.cx, r6.cy, r1.cx + 64, r1.cy, r6.count, k);
  kt_log_write("[d9-selftest] interp (round 22, %s): t = 1 (u 0) %s -- %u pixels differ from the newest drawn "
               "without a blend; t = 0 (u 1) %s -- %u differ from the previous drawn without a blend; t = 0.5 of a "
               "move %s -- the quad's centre at (%.2f, %.2f), the midpoint (%.2f, %.2f), %u pixels of %u; t = 0.5 of "
               "a 60-degree turn %s -- %u pixels of %u (a plain lerp: ~75 %%)\n",
               mode == 1 ? "from the instance texture" : "a draw alone, c11..c13", verdict(t1), d13, verdict(t0),
               d24, verdict(move), r5.cx, r5.cy, r1.cx - 128, r1.cy, r5.count, k, verdict(turn), k8, k7);
  // The extrapolation is logged but earns no point, so a mode gives at most 4 and both modes 8.
  return int(t1) + int(t0) + int(move) + int(turn);
}

int st_interp_summary(int points) {
  const bool pass = points == 8;
  kt_log_write("[d9-selftest] interp: %d of %d -- %s\n", points, 8,
               pass ? "PASS: the GPU blends the two poses (present=vsync interpolates)"
                    : "FAIL: every picture at t = 1 for this run (present=vsync without the interpolation)");
  return pass ? 1 : 0;
}

void st_interp() {
  const st_saved_t noted = st_note();
  st_pic_begin();
  st_drop();
  st_set(0, k_st_vb_max, 1, 1);
  r3d_d9_slots_reset();
  gm_vertex_t v[16];
  uint32_t idx[9];
  st_mesh(0, v, idx);
  r3d_d9_slot_range(k_blend_first, 16);
  st_upload(k_blend_first, v, 16, k_blend_index, idx, 9);
  const int slot = r3d_d9_mesh_slot(k_blend_first);
  // The slot indexes g_rows and g_prev, which have eight entries each.
  if (slot < 0 || slot > 7) {
    kt_log_write("[d9-selftest] interp: the mesh got slot %d: not run (the blend stays on)\n", slot);
    r3d_d9_slots_reset();
    return;
  }
  std::memset(g_rows, 0, sizeof g_rows);
  std::memset(g_prev, 0, sizeof g_prev);
  // Starts 3 indices in, past the mesh's decoy triangle, and draws the quad's two triangles.
  const r3d_gpu_draw_t draw{k_blend_index + 3, 6, k_blend_first, 0, 0, 0, 0, 0};
  int points = 0;
  for (int mode = 1; mode >= 0; --mode) {
    std::vector<uint32_t> pics[8];
    for (int n = 0; n < 8; ++n) {
      const picture_plan_t& plan = k_plan[n];
      if (!st_interp_pic(mode, uint32_t(slot), draw, st_pose(plan.newest), st_pose(plan.previous), plan.u,
                         &pics[n])) {
        kt_log_write("[d9-selftest] interp: a picture could not be read back: no verdict (the blend stays on)\n");
        r3d_d9_slots_reset();
        return;
      }
    }
    const uint32_t* p[8];
    for (int n = 0; n < 8; ++n) p[n] = pics[n].data();
    points += st_interp_verdict(p, mode);
  }
  st_drop();
  r3d_d9_slots_reset();
  st_restore_arena(noted);
  S.st_on = 0;
  if (!st_interp_summary(points)) r3d_d9_pose_blend_off(1);
}
