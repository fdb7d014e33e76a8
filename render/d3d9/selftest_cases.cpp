// The self-test's buffer cases and draw-runs check: one small mesh a case
// uploaded in every index mode, at low and high vertex numbers, across a
// growth and past 64 MB of vertices, read back from the buffers and drawn
// into its own rectangle; and eight meshes with eight instances in one
// instanced call, whose failure turns the runs off for the run. See
// selftest.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "render/d3d9/selftest.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"

namespace {

d3d9_state_t& S = g_d3d9;

// The first triangle uses decoy vertices only, and the quad is the six indices after it. Draws
// start at the fourth index, so a wrong start or vertex base tends to bring in magenta vertices.
constexpr uint32_t k_mesh_indices[9] = {0, 1, 2, 3, 7, 12, 12, 7, 14};
// In the order of xs and ys in mesh_of: top left, top right, bottom left, bottom right.
constexpr uint32_t k_corners[4] = {3, 7, 12, 14};
constexpr uint32_t k_decoys[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 15};
constexpr uint32_t k_quad_pixels = 96 * 112;  // 10,752
constexpr uint32_t k_vb_over_64mb = 540000;

// The case mesh with the quad of case a in colour.
void mesh_of(uint32_t a, uint32_t colour, gm_vertex_t v[16], uint32_t idx[9]) {
  const st_quad_t q = st_case_quad(a);
  const float xs[4] = {float(q.x0), float(q.x1), float(q.x0), float(q.x1)};
  const float ys[4] = {float(q.y0), float(q.y0), float(q.y1), float(q.y1)};
  for (int k = 0; k < 4; ++k) v[k_corners[k]] = st_vertex(xs[k], ys[k], colour);
  // Decoys lie at y 300 to 360, below the lowest rectangle, which ends at 272. The x step runs on
  // from case to case and stays inside the picture: the last, n = 11 of case 7, is at 95 * 5.3 + 8
  // = 511.5.
  for (uint32_t n = 0; n < 12; ++n)
    v[k_decoys[n]] = st_vertex(float((n + 12 * a) * 5.3 + 8), float(300 + 20 * (n % 4)), k_st_magenta);
  std::memcpy(idx, k_mesh_indices, sizeof k_mesh_indices);
}

// Uploads, reads back and draws one case, and answers its buffer faults. It draws even when the
// buffers differ, so the picture and the buffers are judged separately.
int st_case(uint32_t a, uint32_t b, uint32_t c, int all) {
  gm_vertex_t v[16];
  uint32_t idx[9];
  st_mesh(a, v, idx);
  st_upload(b, v, 16, c, idx, 9);
  // An upload that did not take place counts as one fault and is not drawn, so the case cannot
  // pass.
  if (S.vn < b + 16 || S.in < c + 9) {
    kt_log_write("[d9-selftest]   case %d: not uploaded (vertex buffer %u, index buffer %u)\n", int(a), S.vb_cap,
                 S.ib_cap);
    return 1;
  }
  const int faults = st_readback(b, v, c, idx, all);
  st_bind();
  st_draw(c + 3, 6, b, st_instance(0, 0));
  return faults;
}

// Case 5: a quiet case, then a second upload past both buffers' ends that
// makes them grow; the first upload read back and drawn after the growth.
int grow_case() {
  int faults = st_case(5, 1000, 3001, 0);
  gm_vertex_t v[16];
  uint32_t idx[9];
  st_mesh(5, v, idx);
  // Noted before the upload, which may change S.vb_cap; the log needs both sizes.
  const uint32_t before = S.vb_cap;
  // Starting 8 past the end of both buffers forces both to grow. st_cases clears S.nogrow first,
  // as this case depends on it.
  st_upload(S.vb_cap + 8, v, 16, S.ib_cap + 8, idx, 9);
  kt_log_write("[d9-selftest]   case 5: the vertex buffer grew %u -> %u vertices before the draw\n", before,
               S.vb_cap);
  // Growth must carry over what the buffers already held, so the first upload is compared again at
  // its old place.
  faults += st_readback(1000, v, 3001, idx, 0);
  st_bind();
  st_draw(3004, 6, 1000, st_instance(0, 0));
  return faults;
}

}  // namespace

// ---- the meshes ----

const uint32_t k_st_col[k_st_cases] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                       0x00FFFF, 0xFF8000, 0x8000FF, 0x80FF80};
const char* const k_st_case_name[k_st_cases] = {"abs32 base 37",
                                                "rel32 base 37",
                                                "abs32 high",
                                                "rel32 high",
                                                "rel16 base 37",
                                                "grow (the run's index mode)",
                                                "over 64 MB (abs32 @530,000)",
                                                "as configured, base 70,000"};

st_quad_t st_case_quad(uint32_t a) {
  // Four columns and two rows, with the right and bottom ends exclusive. Case 6 gives x0 = 16 +
  // 128 * 2 = 272 and y0 = 16 + 144 = 160, so it covers 272 to 367 by 160 to 271.
  const uint32_t x0 = 16 + 128 * (a % 4), y0 = 16 + 144 * (a / 4);
  return st_quad_t{x0, y0, x0 + 96, y0 + 112};
}

void st_mesh(uint32_t a, gm_vertex_t vertices[16], uint32_t indices[9]) {
  mesh_of(a, k_st_col[a], vertices, indices);
}
void st_mesh_coloured(uint32_t colour, gm_vertex_t vertices[16], uint32_t indices[9]) {
  // The quad stays in case 0's rectangle whatever its colour; st_runs relies on the instance to
  // move it to its own.
  mesh_of(0, colour, vertices, indices);
}

// ---- the read-back ----

int st_readback(uint32_t b, const gm_vertex_t* vertices, uint32_t c, const uint32_t* indices, int all) {
  int faults = 0;
  r3d_d9_vertex_t packed[8];
  // Packed for the same first vertex b as the upload, since the comparison is byte for byte.
  r3d_d9_pack_vertices_at(vertices, packed, 8, b);
  const uint8_t* vp = S.vb.id ? vb_lock(b * k_d3d9_vertex_bytes, 1024) : nullptr;
  if (vp) {
    uint32_t differ = 0;
    for (uint32_t k = 0; k < 8; ++k)
      if (std::memcmp(vp + k * k_d3d9_vertex_bytes, &packed[k], k_d3d9_vertex_bytes) != 0) ++differ;
    r3d_d9_vertex_t held;
    // Vertex 3 is the quad's top left corner, so the logged position and colour can be checked
    // against the case's rectangle.
    std::memcpy(&held, vp + 3 * k_d3d9_vertex_bytes, sizeof held);
    if (differ || all)
      kt_log_write("[d9-selftest]   VB @%u: vertex 3 holds pos %g %g %g rgb %g (packed: %g %g %g %g); %u of 8 "
                   "vertices differ\n",
                   b, double(held.f[0]), double(held.f[1]), double(held.f[2]), double(held.f[19]),
                   double(packed[3].f[0]), double(packed[3].f[1]), double(packed[3].f[2]), double(packed[3].f[19]),
                   differ);
    S.dev->unlock_buffer(S.vb);
    faults += int(differ);
  } else {
    kt_log_write("[d9-selftest]   VB @%u: Lock failed\n", b);
    // A failed lock is itself a fault, so a case whose buffer could not be read does not pass.
    faults += 1;
  }
  // Index mode 2 stores 16-bit indices and the others 32-bit; the size sets both the lock's offset
  // and its length.
  const uint32_t isz = S.idx_mode == 2 ? 2 : 4;
  const uint8_t* ip = S.ib.id ? ib_lock(c * isz, 9 * isz) : nullptr;
  if (ip) {
    uint32_t differ = 0;
    std::string text;
    for (uint32_t k = 0; k < 9; ++k) {
      uint32_t value = 0;
      if (isz == 2) {
        uint16_t h;
        std::memcpy(&h, ip + 2 * k, 2);
        value = h;
      } else {
        std::memcpy(&value, ip + 4 * k, 4);
      }
      // Mode 0 stores absolute indices: with base 37, index 3 is held as 40. In the other modes
      // the buffer holds the mesh's own index.
      const uint32_t want = S.idx_mode == 0 ? indices[k] + b : indices[k];
      if (value != want) ++differ;
      if (text.size() < 144) text += " " + std::to_string(value);
    }
    if (differ || all)
      kt_log_write("[d9-selftest]   IB @%u (%d-bit):%s; %u of %u indices differ\n", c, int(isz * 8), text.c_str(),
                   differ, 9u);
    S.dev->unlock_buffer(S.ib);
    faults += int(differ);
  } else {
    kt_log_write("[d9-selftest]   IB @%u: Lock failed\n", c);
    faults += 1;
  }
  return faults;
}

// ---- the verdicts ----

st_classes_t st_classify(const uint32_t* pixels, int magenta_is_decoy) {
  st_classes_t c{};
  st_quad_t quads[k_st_cases];
  for (uint32_t a = 0; a < k_st_cases; ++a) quads[a] = st_case_quad(a);
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x) {
      const uint32_t p = pixels[y * k_st_w + x] & 0xFFFFFF;
      if (p == k_st_black) continue;
      // Without the flag magenta falls through to the colour search, matches no case and counts
      // among the other colours.
      if (p == k_st_magenta && magenta_is_decoy) {
        c.decoys++;
        continue;
      }
      uint32_t a = 0;
      while (a < k_st_cases && k_st_col[a] != p) ++a;
      if (a == k_st_cases) {
        c.other++;
        continue;
      }
      const st_quad_t& q = quads[a];
      // In place is judged by colour and rectangle together: a quad drawn in another case's
      // rectangle counts as elsewhere for its own colour.
      if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1)
        c.in_place[a]++;
      else
        c.elsewhere[a]++;
    }
  return c;
}

int st_cases_verdict(const uint32_t* pixels, const int faults[k_st_cases]) {
  if (!pixels) {
    kt_log_write("[d9-selftest] the picture could not be read back: no verdict\n");
    return 0;
  }
  const uint32_t crc = st_crc(pixels, k_st_pixels);
  const st_classes_t c = st_classify(pixels, 1);
  int passed = 0;
  for (uint32_t a = 0; a < k_st_cases; ++a) {
    // Passing needs at least 10,214 of the 10,752 pixels, about 95 percent, and at most 416
    // elsewhere, which equals the rectangle's perimeter, 2 * (96 + 112). Any buffer fault fails
    // the case even when the picture is right.
    const bool pass = st_case_in_place(c, a) && faults[a] == 0;
    passed += pass;
    kt_log_write("[d9-selftest] case %d %-30s %s: %5u of %u pixels in place, %u elsewhere; buffers %s\n", int(a),
                 k_st_case_name[a], pass ? "PASS" : "FAIL", c.in_place[a], k_quad_pixels, c.elsewhere[a],
                 faults[a] == 0 ? "hold what was packed" : "DIFFER from what was packed");
  }
  kt_log_write("[d9-selftest] %d of 8 cases pass; decoy (magenta) pixels %u, other colours %u; picture CRC-32 %08X "
               "(pixel 0x%08X at the centre of case 0)\n",
               passed, c.decoys, c.other, crc, pixels[72 * k_st_w + 64]);
  return passed;
}

int st_runs_verdict(const uint32_t* pixels, int slot_errors) {
  const st_classes_t c = st_classify(pixels, 0);
  int in_place = 0;
  uint32_t elsewhere = 0;
  for (uint32_t l = 0; l < k_st_cases; ++l) {
    in_place += st_case_in_place(c, l);
    elsewhere += c.elsewhere[l];
  }
  // A slot error fails the check whatever the picture shows, because st_runs put that mesh's
  // instance in slot 0 instead.
  const bool pass = in_place == 8 && slot_errors == 0;
  kt_log_write("[d9-selftest] runs (round 17: 8 meshes, 8 instances from the instance texture, ONE draw call): %d "
               "of 8 in place (pixels in place: %u %u %u %u %u %u %u %u; elsewhere %u, other colours %u) -- %s\n",
               in_place, c.in_place[0], c.in_place[1], c.in_place[2], c.in_place[3], c.in_place[4], c.in_place[5],
               c.in_place[6], c.in_place[7], elsewhere, c.other,
               pass ? "PASS: the game's draws go in runs" : "FAIL: every draw alone for this run (c5..c9, round 16's way)");
  return pass ? 0 : -1;
}

// ---- the checks ----

void st_cases() {
  const st_saved_t& cfg = st_saved();
  int faults[k_st_cases] = {};
  // All eight cases draw into this one picture, each in its own rectangle and colour, and it is
  // read once after the last of them.
  st_pic_begin();
  st_drop();
  st_set(0, k_st_vb_max, 1, 1);
  // Near the end of the allowed vertices, with room for the mesh's 16.
  const uint32_t high = k_st_vb_max - 64;
  faults[0] = st_case(0, 37, 1001, 1);
  faults[2] = st_case(2, high, 2001, 0);
  // The buffers are dropped before each change of index mode, since the mode decides the size and
  // meaning of the indices stored in them.
  st_drop();
  S.idx_mode = 1;
  faults[1] = st_case(1, 37, 1001, 1);
  faults[3] = st_case(3, high, 2001, 0);
  st_drop();
  S.idx_mode = 2;
  faults[4] = st_case(4, 37, 1001, 1);
  st_drop();
  S.idx_mode = cfg.idx_mode;
  // Growth is allowed from here for case 5, which follows the configured index mode.
  S.nogrow = 0;
  faults[5] = grow_case();
  st_drop();
  st_set(0, k_vb_over_64mb, 1, 1);
  faults[6] = st_case(6, 530000, 1001, 0);
  st_drop();
  // Case 7 runs with the saved configuration, not the fixed settings of the earlier cases.
  st_set(cfg.idx_mode, cfg.vb_max, cfg.nogrow, 0);
  faults[7] = st_case(7, 70000, 5001, 0);
  std::vector<uint32_t> pic;
  const bool read = st_pic_read(&pic);
  st_drop();
  st_restore_final();
  st_cases_verdict(read ? pic.data() : nullptr, faults);
}

int st_runs() {
  const st_saved_t noted = st_note();
  // Static because the packet keeps a pointer to the draws; they are cleared on entry, as an
  // earlier call's values would otherwise remain.
  static r3d_d9_inst_consts_t rows[k_st_cases];
  static r3d_gpu_draw_t draws[k_st_cases];
  static r3d_d9_packet_t packet;
  std::memset(rows, 0, sizeof rows);
  std::memset(draws, 0, sizeof draws);
  st_pic_begin();
  st_drop();
  st_set(0, k_st_vb_max, 1, 1);
  r3d_d9_slots_reset();
  int slot_errors = 0;
  uint32_t row_slots[k_st_cases];
  for (uint32_t l = 0; l < k_st_cases; ++l) {
    gm_vertex_t v[16];
    uint32_t idx[9];
    st_mesh_coloured(k_st_col[l], v, idx);
    // Ranges are 40 vertices apart for 16 used, and index ranges 16 apart for 9, so no mesh
    // overlaps the next.
    const uint32_t first = 200 + 40 * l;
    r3d_d9_slot_range(first, 16);
    st_upload(first, v, 16, 4000 + 16 * l, idx, 9);
    int slot = r3d_d9_mesh_slot(first);
    if (slot < 0 || slot > 7) {
      kt_log_write("[d9-selftest] runs: mesh %d got slot %d (expected 0..7)\n", int(l), slot);
      ++slot_errors;
      // Slot 0 keeps the index into rows within bounds; the error is already counted.
      slot = 0;
    }
    // A shift of 0.5 is 128 pixels right and -0.75 is 144 down. Mesh 5 gets (0.5, -0.75), which
    // moves the quad from (16, 16) to (144, 160), the rectangle of case 5 that st_classify
    // expects.
    rows[slot] = st_instance(float(l % 4) * 0.5f, float(l / 4) * -0.75f);
    row_slots[l] = uint32_t(slot);
    draws[l] = r3d_gpu_draw_t{4003 + 16 * l, 6, first, 0, 0, 0, 0, 0};
  }
  packet = r3d_d9_packet_t{};
  packet.gframe.draws = draws;
  packet.gframe.ndraws = k_st_cases;
  packet.frame.gpu = &packet.gframe;
  // One run of all eight draws, 8 * 6 = 48 indices.
  const r3d_d9_run_t run{0, k_st_cases, 48, 1};
  S.dev->set_stream(S.vb, k_d3d9_vertex_bytes);
  S.cur_ib = d3d9_buf{0};
  const uint32_t compact = S.ops->rows_compact_range_kept.first;
  S.ops->rows_compact_range_kept.first = 0;
  // row_slots tells which slot's row belongs to each draw, so be_prep needs it filled in draw
  // order before be_run issues the run.
  be_prep(S.ops->ctx, &packet, &run, 1, rows, row_slots, k_st_cases);
  be_run(S.ops->ctx, 0, &run, draws, nullptr);
  S.ops->rows_compact_range_kept.first = compact;
  std::vector<uint32_t> pic;
  const bool read = st_pic_read(&pic);
  // State is put back before the read's result is looked at, so both ways out leave the same
  // state.
  st_drop();
  r3d_d9_slots_reset();
  st_restore_arena(noted);
  S.st_on = 0;
  S.inst_src = -1;
  S.cur_ib = d3d9_buf{0};
  if (!read) {
    kt_log_write("[d9-selftest] runs: the picture could not be read back: the runs stay on\n");
    return 0;
  }
  return st_runs_verdict(pic.data(), slot_errors);
}
