// The self-test's driver and picture harness, and three checks of its
// own: the Lock probe, the vertex-buffer build bench and the repeat check.
// The driver saves the arena's settings, runs the checks in their order
// and puts the settings back; only four outcomes outlive it. See
// selftest.h.
#include "render/d3d9/selftest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/d3d9/frame_state.h"
#include "render/d3d9/rules.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// Draws known meshes through the back end's own operations and judges the pictures read back.
// d3d9_selftest_run installs a seam that starts and reads pictures, notes the settings, makes the
// target, runs the checks and restores the settings. A check's picture goes through st_pic_begin,
// st_drop, st_upload, st_bind, st_draw and st_pic_read in that order. All of it works on the live
// device state behind S, so a check that changes a setting affects those after it until it is put
// back.
d3d9_state_t& S = g_d3d9;

// Set by d3d9_selftest_run; st_pic_begin and st_pic_read call through it, so they need a run to
// have started.
const d3d9_st_seam_t* g_seam;
st_saved_t g_saved;
// Cleared at the start of a run and left standing afterwards for d3d9_st_outcomes.
int g_runs_failed;

constexpr uint32_t k_probe_bytes = 65536;
constexpr uint32_t k_probe_vb_offset = 4736, k_probe_vb_size = 1024;
constexpr uint32_t k_probe_ib_offset = 4004, k_probe_ib_size = 36;
// The packed vertices share the 4 MB buffers with the copies, so 32,768 of them fit only while one
// takes at most 128 bytes.
constexpr uint32_t k_bench_bytes = 4u << 20, k_bench_read = 1u << 20, k_bench_vertices = 32768;
constexpr uint32_t k_repeat_pictures = 60;
// Larger than a real pass can take, so the first measured time replaces it.
constexpr double k_never = 1e30;

// ---- the device's seam ----

void device_pic_start(uint32_t colour) {
  // The target goes first because Direct3D 9 resets the viewport when a render target is set. The
  // scene opened here is closed by device_pic_read, so the two calls must pair.
  S.dev->set_target(S.rt, S.ds);
  S.dev->begin_scene();
  S.dev->set_viewport(0, 0, S.rt_w, S.rt_h);
  S.dev->clear(colour, 0.0f);
}
int device_pic_read(uint32_t* pixels) {
  S.dev->end_scene();
  return S.dev->read_target(S.rt, S.rt_w, S.rt_h, pixels);
}
// The final 1 turns on the checks that need a real device: the Lock probe, the build bench and the
// multisampling check.
const d3d9_st_seam_t k_device_seam = {device_pic_start, device_pic_read, 1};

// ---- the Lock probe ----

int64_t delta32(const uint8_t* a, const uint8_t* b) { return int64_t(int32_t(uint32_t(uintptr_t(b) - uintptr_t(a)))); }

// Two rounds of a whole lock then an offset lock; the offset locks' deltas.
void probe_pair(d3d9_buf b, uint32_t offset, uint32_t size, int64_t out[2]) {
  // Each lock is released before the next is taken, and the pointers are only subtracted, never
  // written through.
  for (int round = 0; round < 2; ++round) {
    uint8_t* whole = S.dev->lock_buffer(b, 0, 0);
    if (whole) S.dev->unlock_buffer(b);
    uint8_t* at = S.dev->lock_buffer(b, offset, size);
    if (at) S.dev->unlock_buffer(b);
    // The simulation moves the pointer back to the buffer's start, as if the offset had been
    // ignored: a true start of +4736 then reports as 0.
    if (at && S.lock_sim) at -= offset;
    out[round] = delta32(whole, at);
  }
}

void lock_probe() {
  // A buffer that cannot be made skips its half of the probe without a log line.
  d3d9_buf vb = S.dev->create_vertex_buffer(k_probe_bytes);
  if (vb.id) {
    int64_t d[2];
    probe_pair(vb, k_probe_vb_offset, k_probe_vb_size, d);
    kt_log_write("%s", st_lock_line("vertex", k_probe_vb_offset, d[0], d[1]).c_str());
    d3d9_release_buf(&vb);
  }
  // With 4-byte indices, the probed offset 4004 is index 1001 and the 36 bytes are nine indices.
  d3d9_buf ib = S.dev->create_index_buffer(k_probe_bytes, 4);
  if (ib.id) {
    int64_t d[2];
    probe_pair(ib, k_probe_ib_offset, k_probe_ib_size, d);
    kt_log_write("%s", st_lock_line("index", k_probe_ib_offset, d[0], d[1]).c_str());
    d3d9_release_buf(&ib);
  }
}

// ---- the build bench ----

uint64_t read_words(const uint8_t* p, uint32_t bytes) {
  uint64_t sum = 0;
  // Whole 16-byte steps only; a shorter tail is not read.
  for (uint32_t k = 0; k + 16 <= bytes; k += 16) {
    uint64_t w[2];
    std::memcpy(w, p + k, 16);
    sum += w[0] + w[1];
  }
  return sum;
}

// The work's time in microseconds, kept when it is the smallest yet.
template <class F>
void timed(double* best, F&& work) {
  const uint64_t t = kt_stage_now_us();
  work();
  *best = std::min(*best, double(kt_stage_now_us() - t));
}
// A volatile store cannot be dropped, which keeps the compiler from removing the timed reads as
// unused.
volatile uint64_t g_bench_sink;

void pack_into(const gm_vertex_t* vertices, uint8_t* out) {
  r3d_d9_pack_vertices(vertices, reinterpret_cast<r3d_d9_vertex_t*>(out), k_bench_vertices);
}

// ---- the repeat check ----

void repeat_check() {
  gm_vertex_t mesh[72];
  uint32_t indices[72];
  st_repeat_mesh(mesh);
  // The indices stay local to the mesh, 0 to 71; the draw below passes vertex 64 as its base.
  for (uint32_t k = 0; k < 72; ++k) indices[k] = k;
  st_repeat_t r{};
  r.drawn = k_repeat_pictures;
  double centre[2] = {0, 0};
  std::vector<uint32_t> pic;
  for (uint32_t n = 0; n < k_repeat_pictures; ++n) {
    st_pic_begin();
    // Dropping the buffers makes each picture upload from nothing, so none can lean on the one
    // before. Binding must follow the upload, since until then there are no buffers to bind.
    st_drop();
    st_upload(64, mesh, 72, 128, indices, 72);
    st_bind();
    st_draw(128, 72, 64, st_instance(0, 0));
    const bool read = st_pic_read(&pic);
    st_drop();
    // A failed read leaves drawn at 60 and read lower, which the report line shows.
    if (read) st_repeat_add(&r, pic.data(), centre);
  }
  kt_log_write("%s", st_repeat_line(r).c_str());
}

// Puts back all five noted settings and ends the self-test mode, whereas st_restore_arena leaves
// the experiment, the draw limit and st_on as they are.
void restore_settings() {
  S.idx_mode = g_saved.idx_mode;
  S.experiment = g_saved.experiment;
  S.draw_limit = g_saved.draw_limit;
  S.vb_max = g_saved.vb_max;
  S.nogrow = g_saved.nogrow;
  S.st_on = 0;
}

}  // namespace

// ---- the seam and the saved settings ----

const d3d9_st_seam_t* d3d9_st_device_seam() { return &k_device_seam; }
const d3d9_st_seam_t* st_seam() { return g_seam; }
const st_saved_t& st_saved() { return g_saved; }
// Leaves the experiment and the draw limit alone; a check calling this puts the arena back with
// st_restore_arena.
void st_set(int idx_mode, uint32_t vb_max, int nogrow, int st_on) {
  S.idx_mode = idx_mode;
  S.vb_max = vb_max;
  S.nogrow = nogrow;
  S.st_on = st_on;
}
void st_restore_arena(const st_saved_t& s) {
  S.idx_mode = s.idx_mode;
  S.vb_max = s.vb_max;
  S.nogrow = s.nogrow;
}
st_saved_t st_note() { return st_saved_t{S.idx_mode, S.vb_max, S.nogrow, S.experiment, S.draw_limit}; }

// ---- the harness ----

void st_pic_begin() {
  g_seam->pic_start(S.shot_var ? k_st_magenta : k_st_black);
  st_pass(S.rt_w, S.rt_h);
}

// Also usable for a pass whose size differs from the main target's, because the size comes from
// the arguments and not from S.rt_w and S.rt_h.
void st_pass(uint32_t width, uint32_t height) {
  S.target_w = width;
  S.target_h = height;
  d3d9_picture_reset(nullptr);
  // The sheet is made once and kept for later passes.
  if (!S.sheet.id) S.sheet = mk_tex_(k_d3d9_sheet_w, d3d9_sheet_rows(), k_d3d9_a8l8, "the texture sheet");
  set3d();
  static const uint32_t k_zero_table[k_d3d9_ctab_w] = {};
  uint32_t rows = 0;
  be_ctab(S.ops->ctx, k_zero_table, 1, &rows);
  st_viewport(width, height);
  // Set last, so that blending is off and depth writes are on whatever the calls above left
  // behind.
  S.dev->set_state(k_d3d9_rs_blend, 0);
  S.dev->set_state(k_d3d9_rs_depth_write, 1);
}

void st_viewport(uint32_t width, uint32_t height) {
  r3d_d9_vp_consts_a_t a{};
  r3d_d9_vp_consts_b_t b{};
  a.f[0] = 1;
  a.f[2] = 1;
  a.f[12] = 16;
  a.f[14] = S.ops->half_pixel_depth_k.second;
  // The half-pixel offset only where the device has Direct3D 9's pixel
  // centres; the GL row has none.
  if (S.ops->half_pixel_depth_k.first > 0) {
    // Clip space spans 2 across the width, so a pixel is 2 / width and half of one is 1 / width:
    // at 512 wide the shift is 1/512 to the left. Clip y points up, so the vertical shift has the
    // opposite sign.
    a.f[16] = -1.0f / float(width);
    a.f[17] = 1.0f / float(height);
  }
  b.f[11] = 1;
  b.f[26] = float(width);
  b.f[27] = float(height);
  be_viewport(S.ops->ctx, nullptr, 0, 0, float(width), float(height), &a, &b);
}

bool st_pic_read(std::vector<uint32_t>* out) {
  // The buffer is sized before the read because the seam gets only a bare pointer. A failed read
  // empties it again, so old or partial pixels are not taken for a picture.
  out->assign(size_t(S.rt_w) * S.rt_h, 0);
  if (g_seam->pic_read(out->data())) return true;
  out->clear();
  return false;
}

void st_drop() {
  // The device lets go of the buffers before they are released, as Direct3D 9 holds a reference to
  // a bound buffer.
  S.dev->set_stream(d3d9_buf{0}, k_d3d9_vertex_bytes);
  S.dev->set_indices(d3d9_buf{0});
  S.cur_ib = d3d9_buf{0};
  d3d9_release_buf(&S.vb);
  d3d9_release_buf(&S.ib);
  // The bookkeeping goes to zero with them, so the next upload cannot take a released buffer for
  // one with room.
  S.vb_cap = S.ib_cap = S.vn = S.in = 0;
  S.vb_base = S.ib_base = nullptr;
}

void st_bind() {
  S.dev->set_stream(S.vb, k_d3d9_vertex_bytes);
  S.dev->set_indices(S.ib);
  // Must match what the device was just given, as st_drop clears both together.
  S.cur_ib = S.ib;
}

r3d_d9_inst_consts_t st_instance(float tx, float ty) {
  // Floats 0 to 11 are three rows of four: an identity with tx and ty in the fourth column, so
  // st_instance(0, 0) leaves the mesh where it is.
  r3d_d9_inst_consts_t i{};
  i.f[0] = 1;
  i.f[3] = tx;
  i.f[5] = 1;
  i.f[7] = ty;
  i.f[10] = 1;
  i.f[12] = 1;
  i.f[13] = 1;
  return i;
}

gm_vertex_t st_vertex(float px, float py, uint32_t colour) {
  gm_vertex_t v{};
  // Takes pixel positions on a 512 x 384 picture with the top left at 0, 0: (256, 192) becomes the
  // centre (0, 0), and (0, 0) becomes (-1, 1). At depth -1 the perspective division changes
  // nothing.
  v.position[0] = px / 256.0f - 1.0f;
  v.position[1] = 1.0f - py / 192.0f;
  v.position[2] = -1.0f;
  v.vertex_count = 1.0f;
  v.material_alpha = 1.0f;
  v.direct_colour = colour;
  return v;
}

void st_draw(uint32_t first_index, uint32_t indices, uint32_t first_vertex, const r3d_d9_inst_consts_t& instance,
             uint8_t kill) {
  // Fields not named here stay zero, so a check controls the draw through these arguments alone.
  r3d_gpu_draw_t d{};
  d.first_index = first_index;
  d.index_count = indices;
  d.base_vertex = first_vertex;
  d.kill = kill;
  be_draw(S.ops->ctx, &d, &instance);
}

void st_upload(uint32_t first_vertex, const gm_vertex_t* vertices, uint32_t vertex_count, uint32_t first_index,
               const uint32_t* indices, uint32_t index_count) {
  // The counts go beside the first positions, and the arrays start at the range's own first
  // element, not at element 0 of the buffers.
  const gm_dirty_t range{first_vertex, vertex_count, first_index, index_count};
  be_range(S.ops->ctx, &range, vertices, indices);
}

// ---- checksums and the repeat's parts ----

uint32_t st_crc(const uint32_t* pixels, uint32_t count) {
  // Feeds the same R, G, B bytes as d3d9_ppm_facts, so equal pixels give equal checksums in both.
  // The 512-pixel pieces only bound the stack row; chaining makes the split invisible, and a count
  // of 0 gives 0.
  uint32_t crc = 0;
  uint8_t row[3 * 512];
  for (uint32_t k = 0; k < count;) {
    const uint32_t n = std::min<uint32_t>(512, count - k);
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t p = pixels[k + j];
      row[3 * j] = uint8_t(p >> 16);
      row[3 * j + 1] = uint8_t(p >> 8);
      row[3 * j + 2] = uint8_t(p);
    }
    crc = d3d9_crc32(crc, row, 3 * size_t(n));
    k += n;
  }
  return crc;
}

void st_repeat_mesh(gm_vertex_t out[72]) {
  for (uint32_t i = 0; i < 72; ++i) {
    // The 72 vertices are 24 separate triangles of three corners each.
    const uint32_t t = i / 3, k = i % 3;
    // Each triangle lies 18.3 pixels right of the last. The fractional steps place the edges
    // differently against the pixel centres, so a small shift is likely to change some covered
    // pixels. The last one reaches 40 + 420.9 + 13.37 = 474.27, still inside 512.
    const double u = 18.3 * t + 40 + (k == 1 ? 13.37 : k == 2 ? 2.71 : 0.0);
    const double a = k == 0 ? 60.0 : k == 1 ? 77.9 : 290.6;
    const float x = float(u / 256.0 - 1.0), y = float(1.0 - (0.31 * t + a) / 192.0);
    // Depth grows from 1 to 3.875 over the triangles. Multiplying x and y by it cancels the
    // perspective division, so the corners land on the pixels computed above.
    const float v = float(3.0 * t / 24.0 + 1.0);
    gm_vertex_t g{};
    g.position[0] = x * v;
    g.position[1] = y * v;
    g.position[2] = -v;
    g.vertex_count = 1.0f;
    g.material_alpha = 1.0f;
    // No channel carries into the next: at t = 23 they are 239, 225 and 165. Each triangle gets
    // its own colour, and none is black, which st_repeat_add takes as uncovered.
    g.direct_colour = t * 0x090703u + 0x204060u;
    out[i] = g;
  }
}

void st_repeat_add(st_repeat_t* r, const uint32_t* pixels, double centre[2]) {
  double sx = 0, sy = 0;
  uint64_t n = 0;
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x)
      if (pixels[y * k_st_w + x] & 0xFFFFFF) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
  // A picture with no covered pixel gets the centre 0, 0 instead of a division by zero.
  const double cx = n ? sx / double(n) : 0.0, cy = n ? sy / double(n) : 0.0;
  const uint32_t crc = st_crc(pixels, k_st_pixels);
  // The first picture read is the reference and counts as the same as itself, so 60 equal pictures
  // give same = 60.
  if (r->read++ == 0) {
    r->crc = crc;
    centre[0] = cx;
    centre[1] = cy;
    r->same = 1;
    return;
  }
  if (crc == r->crc) {
    r->same++;
    return;
  }
  r->differ++;
  // Keeps the larger shift along one axis, not the distance: a move of 3 across and 4 down counts
  // as 4.
  r->moved = std::max({r->moved, std::fabs(cx - centre[0]), std::fabs(cy - centre[1])});
}

std::string st_repeat_line(const st_repeat_t& r) {
  char line[640];
  // n is where the verdict is appended, over this part's terminator.
  int n = std::snprintf(line, sizeof line,
                        "[d9-selftest] repeat (round 18, the wobble): one perspective mesh drawn %u times, %u read "
                        "back: %u the same picture as the first (CRC %08X)",
                        r.drawn, r.read, r.same, r.crc);
  if (r.differ == 0)
    std::snprintf(line + n, sizeof line - size_t(n), " -- PASS: the 3D path draws the same picture every time\n");
  else
    std::snprintf(line + n, sizeof line - size_t(n),
                  " -- FAIL: %u pictures differ, the covered pixels' centre moved by up to %.3f pixels: the 3D path "
                  "moves between pictures (a state or a constant alternating) -- the wobble is in the GPU path, not "
                  "the presentation\n",
                  r.differ, r.moved);
  return line;
}

std::string st_lock_line(const char* what, uint32_t offset, int64_t flags0, int64_t uploads) {
  // Both deltas must equal the offset: for 4736, a pair of 4736 and 0 counts as not honoured.
  const bool honoured = flags0 == int64_t(offset) && uploads == int64_t(offset);
  const bool vertex = std::strcmp(what, "vertex") == 0;
  char line[400];
  std::snprintf(line, sizeof line,
                "[d9-selftest] Lock(%u) on a%s %s buffer: start %+ld (flags 0), %+ld (the uploads' flags); expected "
                "+%u -- %s\n",
                offset, vertex ? "" : "n", what, long(flags0), long(uploads), offset,
                honoured ? "the offset is honoured"
                : vertex ? "THE OFFSET IS NOT HONOURED (run 8's shattered 3D; the uploads now write at start + offset)"
                         : "THE OFFSET IS NOT HONOURED");
  return line;
}

// ---- the build bench ----

void st_vb_bench() {
  auto* source = static_cast<uint8_t*>(std::malloc(k_bench_bytes));
  auto* memory = static_cast<uint8_t*>(std::malloc(k_bench_bytes));
  auto* vertices = static_cast<gm_vertex_t*>(std::calloc(k_bench_vertices, sizeof(gm_vertex_t)));
  // The buffer is asked for only when all three allocations succeeded, so the one test below
  // covers every failure, and freeing a null pointer does nothing.
  d3d9_buf vb = source && memory && vertices ? S.dev->create_vertex_buffer(k_bench_bytes) : d3d9_buf{0};
  if (!vb.id) {
    kt_log_write("[build-bench] vertex buffer: not run (no memory)\n");
    std::free(source);
    std::free(memory);
    std::free(vertices);
    return;
  }
  for (uint32_t k = 0; k < k_bench_bytes; ++k) source[k] = uint8_t(7u * k);
  for (uint32_t i = 0; i < k_bench_vertices; ++i) {
    vertices[i].position[0] = float(i);
    vertices[i].state = i;
    vertices[i].texture = 3 * i;
    vertices[i].direct_colour = i;
  }
  // Buffer copy, memory copy, buffer read, memory read, packing into the
  // buffer, packing into memory: the smallest of three passes each.
  double best[6] = {k_never, k_never, k_never, k_never, k_never, k_never};
  uint64_t total = 0;
  for (int pass = 0; pass < 3; ++pass) {
    timed(&best[1], [&] { std::memcpy(memory, source, k_bench_bytes); });
    // One lock spans the three timed works, so the cost of locking and unlocking stays out of the
    // figures. The copy comes first and gives the read known contents.
    if (uint8_t* p = S.dev->lock_buffer(vb, 0, 0)) {
      timed(&best[0], [&] { std::memcpy(p, source, k_bench_bytes); });
      timed(&best[2], [&] { total += read_words(p, k_bench_read); });
      timed(&best[4], [&] { pack_into(vertices, p); });
      S.dev->unlock_buffer(vb);
    }
    timed(&best[3], [&] { total += read_words(memory, k_bench_read); });
    timed(&best[5], [&] { pack_into(vertices, memory); });
  }
  g_bench_sink = total;  // the reads are kept, never reported
  kt_log_write("[build-bench] vertex buffer: 4 MB copied in %.0f us (cached memory %.0f us), 1 MB read %.0f us "
               "(cached %.0f us), 32,768 vertices packed into it %.0f us (cached %.0f us)\n",
               best[0], best[1], best[2], best[3], best[4], best[5]);
  d3d9_release_buf(&vb);
  std::free(source);
  std::free(memory);
  std::free(vertices);
}

// ---- the driver ----

void d3d9_selftest_run(const d3d9_st_seam_t* seam) {
  g_seam = seam;
  // Noted before anything is changed; the early return below therefore has nothing to put back.
  g_saved = st_note();
  g_runs_failed = 0;
  if (make_target(k_st_w, k_st_h) != 0) {
    kt_log_write("[d9-selftest] no target: not run\n");
    return;
  }
  kt_log_write("[d9-selftest] the 3D path on known meshes (the Lock probe, 12 controls, the cull and colour-table "
               "controls, 8 cases; r3d_d3d9 selftest)\n");
  // Cleared after the note, so the checks draw without an experiment or a draw limit and
  // restore_settings can bring both back.
  S.experiment = 0;
  S.draw_limit = 0;
  if (seam->device_checks) {
    lock_probe();
    const char* bench = kt_switch_value(kt_sw::KT_BUILD_BENCH);
    // The bench and the repeat check run unless their switch begins with 0, the opposite of the
    // self-test itself, which needs a 1.
    if (!(bench && bench[0] == '0')) st_vb_bench();
  }
  st_controls();
  st_cull();
  const char* repeat = kt_switch_value(kt_sw::KT_D9_REPEAT);
  if (!(repeat && repeat[0] == '0')) repeat_check();
  // Run only while merging is on. The switch-off after a failure is not among the restored
  // settings, so it outlasts the run.
  if (r3d_d9_merge_on() && st_runs() != 0) {
    g_runs_failed = 1;
    r3d_d9_runs_off(1);
  }
  st_interp();
  if (r3d_d9_tc_on()) st_texcache();
  if (seam->device_checks) st_msaa();
  st_cases();
  restore_settings();
}

void selftest() { d3d9_selftest_run(&k_device_seam); }

void d3d9_selftest_maybe() {
  const char* v = kt_switch_value(kt_sw::KT_D9_SELFTEST);
  if (v && v[0] == '1') selftest();
}

d3d9_st_outcomes_t d3d9_st_outcomes() {
  // Read at the time of the call, so apart from g_runs_failed these are current values and not a
  // copy from the end of the run.
  return d3d9_st_outcomes_t{g_runs_failed, S.tc_failed, r3d_d9_pose_blend_is_off(), S.vs_name};
}

// Needs an earlier run: before one, the saved settings are all zero and would overwrite the live
// ones.
void st_restore_final() { restore_settings(); }
