// The Direct3D 9 back end's picture: the frame call (the device's loss and
// reset, the submit, the take, the consumer), the table's begin and end
// (the target's size and making, the clear, the resolve, the stretch into
// the window, the present), the packet consumer with its shot variants,
// the screenshots, the render-time window and the diagnostic switches it
// reads. See r3d_d3d9.h.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/os_file.h"
#include "r3d/workers/r3d_bt.h"
#include "render/core/shot.h"
#include "render/d3d9/cpu_transform.h"
#include "render/d3d9/frame_state.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "render/tg_snap.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

namespace {

// S is the state the drawing operations read and F the rest of the back end's. A few values live
// in both and have to change together: F.var with S.shot_var, and F.gv_pic with S.gpu_var.
d3d9_state_t& S = g_d3d9;
d3d9_frame_state_t& F = g_d3d9f;
r3d_video_get_fn g_video;

constexpr int k_take_most = 8;
constexpr uint32_t k_magenta = 0x00FF00FF;
constexpr uint32_t k_opaque_black = 0xFF000000;
// Pictures between two reports. be_end_ tests for a remainder of 499 because present_timed counts
// the picture only afterwards, so its line comes with the 500th picture and not the 501st.
constexpr uint64_t k_report_every = 500;
constexpr double k_aspect_default = 4.0 / 3.0;
constexpr float k_depth_k_v5 = 0.001f, k_depth_k_v6 = 1.0f;
constexpr int k_no2d = 5, k_old = 1;
// Indices into the parts arrays that be_end fills and r3d_d3d9_rt_parts prints; the values there
// are microseconds.
enum { p_apply = 0, p_2d, p_target, p_ctab, p_inst, p_end, p_plan, p_runs, p_pack };


double now_us() { return double(kt_stage_now_us()); }

// Several entry points call this, and the flag makes the first call the one that counts: a switch
// changed later has no effect. KT_D9_TARGET must give two positive numbers, so "640x360" sets both
// fields while "640" or "0x360" leaves them as they were.
void read_modes() {
  if (F.modes_read) return;
  F.modes_read = 1;
  F.shots_only = kt_switch_is(kt_sw::KT_D9_SHOTS_ONLY, "1");
  const char* from = kt_switch_text(kt_sw::KT_D9_DRAW_FROM);
  F.draw_from = from ? std::strtoull(from, nullptr, 10) : 0;
  F.shotvar = d3d9_shotvar_mask(kt_switch_text(kt_sw::KT_D9_SHOTVAR));
  F.tshot = kt_switch_is(kt_sw::KT_D9_TSHOT, "1");
  F.timing = kt_switch_is(kt_sw::KT_D9_TIMING, "1");
  const char* target = kt_switch_text(kt_sw::KT_D9_TARGET);
  int w = 0, h = 0;
  if (target && std::sscanf(target, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
    F.target_w = w;
    F.target_h = h;
  }
}

// ---- the device ----

// The device's objects of the default pool released, then Reset at the
// size: 1 with the back buffer again, 0 with the back end stopped.
int reset_device(uint32_t width, uint32_t height) {
  // Direct3D 9 refuses Reset while a resource of the default pool is still held, so the target,
  // the back buffer and the 2D targets all go first.
  d3d9_release_target();
  d3d9_release_surf(&F.bb);
  tg2d_release_targets();
  // The kept 2D layers went with their targets. Clearing these marks makes gpu_layers draw the
  // snapshot again even if its generation has not moved.
  F.l2d_drawn = F.l2d_w = F.l2d_h = 0;
  F.l2d_gen = 0;
  if (S.dev->reset(width, height) != 0) {
    kt_log_write("[d3d9] Reset to %dx%d failed\n", int(width), int(height));
    // With ready at 0 the frame call returns at its first test, so no further device call is made
    // from there.
    F.ready = 0;
    return 0;
  }
  F.bb_w = width;
  F.bb_h = height;
  F.bb = S.dev->back_buffer();
  if (!F.bb.id) {
    kt_log_write("[d3d9] no back buffer\n");
    F.ready = 0;
    return 0;
  }
  return 1;
}

// A lost device draws nothing until it can be reset: 1 when pictures may
// go on this field.
int device_usable() {
  // present_timed sets F.lost. While the device is still lost the flag stays and the next field
  // asks again; once it can be reset, that happens at the old back buffer size; any other level
  // clears the flag without a reset.
  if (!F.lost) return 1;
  const int32_t level = S.dev->cooperative();
  if (level == k_d3d9_lost) return 0;
  if (level == k_d3d9_not_reset && !reset_device(F.bb_w, F.bb_h)) return 0;
  F.lost = 0;
  return 1;
}

// The back buffer follows the window's size. A size of zero or less keeps the old buffer and lets
// the picture go on; a 1280x720 window over a 1024x768 buffer forces a reset. Returns 0 only when
// that reset failed.
int window_size_kept() {
  if (F.pc_ww <= 0 || F.pc_wh <= 0) return 1;
  if (uint32_t(F.pc_ww) == F.bb_w && uint32_t(F.pc_wh) == F.bb_h) return 1;
  if (!reset_device(uint32_t(F.pc_ww), uint32_t(F.pc_wh))) return 0;
  kt_log_write("[d3d9] back buffer %dx%d (the window's)\n", int(F.bb_w), int(F.bb_h));
  return 1;
}

// ---- files ----

int read_pixels(d3d9_surf from, uint32_t w, uint32_t h, std::vector<uint32_t>* out) {
  if (!from.id || !w || !h) return 0;
  // Widened to size_t before the multiplication, so a large size can't wrap in 32 bits.
  out->assign(size_t(w) * h, 0);
  return S.dev->read_target(from, w, h, out->data());
}

int write_ppm(const char* name, const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h) {
  const std::vector<uint8_t> ppm = shot_ppm(pixels.data(), w, h);
  return os_file_replace(name, ppm.data(), ppm.size()) == 0;
}

// The surface a read-back uses: rt0, the resolved copy, when there is one, otherwise the target
// itself. rt0 is only current after the stretch from S.rt, so callers must come after that
// resolve.
d3d9_surf target_to_read() { return S.rt0.id ? S.rt0 : S.rt; }

// Stands in for the window pass and the Present when a shot variant was drawn: resolves, reads the
// target and writes it to a file. F.var must be 1 or more, since the names table is indexed with
// F.var - 1. Variant 2 at field 500 gives d9gpuids_000500.ppm.
void variant_read_back(const r3d_d9_packet_t* p) {
  if (S.rt0.id && S.rt.id) S.dev->stretch(S.rt, S.rt0);
  char base[64], name[96];
  if (F.var == 1)
    std::snprintf(base, sizeof base, "d9shot3d");
  else if (F.var == 2)
    std::snprintf(base, sizeof base, "d9gpuids");
  else
    std::snprintf(base, sizeof base, "d9var_%s", k_d3d9_variant_names[F.var - 1]);
  std::snprintf(name, sizeof name, "%s_%06llu.ppm", base, (unsigned long long)p->field);
  std::vector<uint32_t> px;
  if (!read_pixels(target_to_read(), S.rt_w, S.rt_h, &px)) {
    kt_log_write("[d3d9] KT_D9_SHOT: field %llu: %s: the target could not be read\n", (unsigned long long)p->field,
                 name);
  } else {
    write_ppm(name, px, S.rt_w, S.rt_h);
    const d3d9_ppm_facts_t f = d3d9_ppm_facts(px.data(), S.rt_w, S.rt_h, F.var == 2);
    char tail[64] = "\n";
    if (F.var == 2) std::snprintf(tail, sizeof tail, ", %lu draws seen\n", (unsigned long)f.ids);
    kt_log_write("[d3d9] KT_D9_SHOT: field %llu: %s (%dx%d%s) CRC-32 %08X: %lu pixels magenta (nothing drawn), %lu "
                 "black%s",
                 (unsigned long long)p->field, name, int(S.rt_w), int(S.rt_h), ", a shot variant: the 3D alone",
                 f.crc, (unsigned long)f.magenta, (unsigned long)f.black, tail);
  }
  // A variant never reaches to_window, which ends the scene of a normal picture. Left open, the
  // scene would make the next BeginScene fail.
  S.dev->end_scene();
}

// Must run before be_end_ moves F.n_mark, since the per-picture figures are differences from it:
// 5200 draws against a mark of 5000 logs 200. Variants return before the mark moves, so whatever
// they add to the counters shows up in the next normal picture's line.
void draws_line(const r3d_d9_packet_t* p) {
  const d3d9_counts_t& n = S.n;
  kt_log_write(
      "[d9-draws] picture %u (field %llu): issued %lu (%lu triangles) in %lu draw calls, skipped: zero count %lu, "
      "mesh not uploaded %lu, indices not uploaded %lu, KT_D9_DRAWS %lu | since the start: skipped %lu / %lu / %lu "
      "/ %lu; uploads applied since the last picture: %lu ranges, %lu vertices%s; vertex buffer %u of %u vertices, "
      "index buffer %u of %u, refused uploads %u\n",
      unsigned(F.st_pics + 1), (unsigned long long)p->field, (unsigned long)(n.draws - F.n_mark.draws),
      (unsigned long)(n.triangles - F.n_mark.triangles), (unsigned long)(n.draw_calls - F.n_mark.draw_calls),
      (unsigned long)(n.skip_zero - F.n_mark.skip_zero), (unsigned long)(n.skip_vertex - F.n_mark.skip_vertex),
      (unsigned long)(n.skip_index - F.n_mark.skip_index), (unsigned long)(n.skip_limit - F.n_mark.skip_limit),
      (unsigned long)n.skip_zero, (unsigned long)n.skip_vertex,
      (unsigned long)n.skip_index, (unsigned long)n.skip_limit,
      (unsigned long)(n.range_uploads - F.n_mark.range_uploads), (unsigned long)(n.vertices_up - F.n_mark.vertices_up),
      n.whole_uploads != F.n_mark.whole_uploads ? " (the whole arena)" : "", S.vn, S.vb_cap, S.in, S.ib_cap,
      unsigned(n.vertex_over + n.index_over));
}

// The time goes into a running sum that is not reset here; be_end and the frame call each take the
// difference across their own span to leave Present out of the CPU time. The picture is counted
// even when Present reports the device lost.
void present_timed() {
  const double t0 = now_us();
  const int32_t r = S.dev->present();
  F.pcm_pres_ms += (now_us() - t0) * 0.001;
  if (r == k_d3d9_lost) F.lost = 1;
  F.st_pics++;
  // The line is for the diagnostic set-ups alone: it needs a draw limit, an experiment or at least
  // one odd Lock as well as the 500th picture.
  if (F.st_pics % k_report_every || !(S.draw_limit || S.experiment || S.n.odd_locks)) return;
  const d3d9_xform_counts_t x = x_counts();
  kt_log_write("[d3d9] picture %u: EXP=%d, %u draws in the last; EXP=3 triangles %llu drawn, %llu culled, %llu with an "
               "index / vertex past the copy; Locks %u, of them not at start + offset %u\n",
               unsigned(F.st_pics), S.experiment, S.pic_draws, (unsigned long long)x.drawn,
               (unsigned long long)x.culled, (unsigned long long)x.bad, unsigned(S.n.locks), unsigned(S.n.odd_locks));
}

// The 3D target stretched into the view of the back buffer.
void to_window(const r3d_d9_packet_t* p) {
  // Clear is confined to the viewport, so the whole back buffer is cleared before the viewport
  // shrinks to the view. Done the other way round, the area around the view would keep old pixels.
  S.dev->set_target(F.bb, d3d9_surf{0});
  S.dev->set_viewport(0, 0, F.bb_w, F.bb_h);
  S.dev->clear(k_opaque_black, 1.0f);
  const bool view = p->view_w > 0 && p->view_h > 0;
  if (view)
    S.dev->set_viewport(uint32_t(p->view_x > 0 ? p->view_x : 0), uint32_t(p->view_y > 0 ? p->view_y : 0),
                        uint32_t(p->view_w), uint32_t(p->view_h));
  quad_state(0, p->smooth != 0);
  S.dev->set_texture(0, S.rtex);
  quad(-1.0f, -1.0f, 1.0f, 1.0f, view ? uint32_t(p->view_w) : F.bb_w, view ? uint32_t(p->view_h) : F.bb_h);
  // Unbound because the next picture renders into this target again, and a texture may not be
  // sampled and rendered to at once.
  S.dev->set_texture(0, d3d9_tex{0});
  S.dev->end_scene();
}

// A layer composited over the whole target (behind the 3D picture
// without blending, in front with alpha), when it is there for a normal
// picture outside GPU variant "no2d".
void composite(int layer, const r3d_d9_packet_t* p) {
  // Called with layer 0 between the clear and set3d, and with layer 1 at the picture's end. It
  // changes the viewport, the quad state and texture 0, so 3D drawing after it needs set3d again.
  int has = 0;
  const d3d9_tex source = tg2d_source(layer, &has);
  if (F.var || F.gv_pic == k_no2d || !has || !source.id) return;
  S.dev->set_viewport(0, 0, S.rt_w, S.rt_h);
  quad_state(layer, p->smooth > 0);
  S.dev->set_texture(0, source);
  comp_layer(layer);
}

// The GPU layers' check of a snapshot (both drawn in full, read back and
// compared with the CPU's): 0 when it failed, and the layers are off.
int check_2d(const tgs_snap_t* snap, uint32_t w, uint32_t h) {
  // The pixels tg_read returns belong to the caller and are freed here. If the draw fails both
  // pointers stay null and the verdict is left to tg2d_check_layers.
  uint32_t* gpu[2] = {nullptr, nullptr};
  if (tg2d_draw(snap, w, h, 1) == 0) {
    gpu[0] = tg_read(0, w, h);
    gpu[1] = tg_read(1, w, h);
  }
  const uint32_t* read[2] = {gpu[0], gpu[1]};
  const int verdict = tg2d_check_layers(snap, int(w), int(h), read);
  std::free(gpu[0]);
  std::free(gpu[1]);
  return verdict != 0;
}

// The kept layers after a redraw against the CPU's.
void inc_check_2d(const tgs_snap_t* snap, uint32_t w, uint32_t h) {
  uint32_t* gpu[2] = {tg_read(0, w, h), tg_read(1, w, h)};
  const uint32_t* read[2] = {gpu[0], gpu[1]};
  tg2d_inc_check(snap, int(w), int(h), read);
  std::free(gpu[0]);
  std::free(gpu[1]);
}

// The newest snapshot drawn by the GPU when it is new or the canvas
// changed, the checks around the draw; the layers' sources become the GPU
// targets once any snapshot was drawn.
void gpu_layers(const r3d_d9_packet_t* p) {
  if (!F.checks_read) {
    F.checks_read = 1;
    F.check_plan = tg2d_check_plan_of(kt_switch_text(kt_sw::KT_2D_GPU_CHECK));
    F.inc_check = kt_switch_is(kt_sw::KT_2D_INC_CHECK, "1");
  }
  // The snapshot is held from here until tgs_release, and each way out of the function has to give
  // it back.
  const tgs_snap_t* snap = tgs_acquire();
  const uint32_t w = uint32_t(p->canvas_w > 0 ? p->canvas_w : 0), h = uint32_t(p->canvas_h > 0 ? p->canvas_h : 0);
  // A snapshot already drawn at this canvas size is not drawn again: the kept targets still hold
  // it. A picture without a canvas size skips the draw but can still use the layers drawn earlier.
  if (snap && w && h &&
      (!F.l2d_drawn || snap->generation != F.l2d_gen || int(w) != F.l2d_w || int(h) != F.l2d_h)) {
    if (tg2d_check_due(&F.check_plan, snap->field) && !check_2d(snap, w, h)) {
      // The layers are off from the next picture; this one keeps its layers.
      tgs_release(snap);
      return;
    }
    // The generation and size are noted only on success, so a failed draw is tried again at the
    // next picture. F.l2d_drawn keeps its value then, and layers from an earlier success stay in
    // use.
    if (tg2d_draw(snap, w, h, 0) == 0) {
      F.l2d_gen = snap->generation;
      F.l2d_w = int(w);
      F.l2d_h = int(h);
      F.l2d_drawn = 1;
      if (F.inc_check) inc_check_2d(snap, w, h);
    }
  }
  if (F.l2d_drawn) tg2d_use_gpu_sources();
  if (snap) tgs_release(snap);
}

// The 2D layers of a normal picture: drawn on the GPU, or the packet's
// canvas and overlay uploaded.
void layers_2d(const r3d_d9_packet_t* p) {
  if (F.var || F.gv_pic == k_no2d) return;
  const uint64_t t0 = kt_stage_now_us();
  if (g_2d_gpu > 0) {
    gpu_layers(p);
  } else if (p->canvas && p->overlay && p->canvas_w > 0 && p->canvas_h > 0) {
    layer_upload(0, p->canvas, uint32_t(p->canvas_w), uint32_t(p->canvas_h));
    layer_upload(1, p->overlay, uint32_t(p->canvas_w), uint32_t(p->canvas_h));
  }
  // This time also falls inside the span be_begin measures for the target, which is why be_end
  // subtracts it there.
  F.rp_2d_us += double(kt_stage_now_us() - t0);
}

// The order matters: the front layer has to be in the target before the resolve, and the resolve
// has to come before the window stretch and the target's screenshot.
void be_end_(const r3d_d9_packet_t* p) {
  // No target means nothing was begun for this picture, so there is no scene to end and nothing to
  // present.
  if (!S.rt.id) return;
  if (F.var) {
    variant_read_back(p);
    return;
  }
  if (F.shot_now || F.st_pics % k_report_every == k_report_every - 1) {
    draws_line(p);
    char line[1024];
    r3d_d3d9_tc_line(line, sizeof line);
    kt_log_write("%s\n", line);
  }
  F.n_mark = S.n;
  composite(1, p);
  for (uint32_t sampler : {0u, k_d3d9_vsampler, k_d3d9_vsampler + 1, k_d3d9_vsampler + 2, 1u})
    S.dev->set_texture(sampler, d3d9_tex{0});
  if (S.rt0.id && S.rt.id) S.dev->stretch(S.rt, S.rt0);
  to_window(p);
  // The CRC and the screenshot read the back buffer, so they come before Present, which may leave
  // its contents undefined.
  d3d9_vr_crc();
  r3d_d3d9_pc_shot(p->field);
  present_timed();
}

// ---- the consumer ----

void apply_timed(r3d_d9_packet_t* p) { vr_apply(p, nullptr); }

// Draws the same packet once for each variant whose bit is set in F.shotvar; a mask of 6 selects
// variants 1 and 2. F.var steers be_begin and be_end_ into the magenta clear, no 2D layers and a
// file instead of a Present. It must be 0 again before the normal picture is drawn.
void draw_variants(r3d_d9_packet_t* p) {
  for (int v = 1; v <= k_d3d9_shot_variants; ++v) {
    if (!(F.shotvar >> v & 1)) continue;
    if (v == 2 && (!S.vs[k_row_vsid].id || !S.ps[k_row_pspass].id)) {
      kt_log_write("[d3d9] KT_D9_SHOT: the ids variant needs vsid / pspass: left out\n");
      continue;
    }
    if ((v == 10 && !S.vs[k_row_vs3d9r10].id) || (v == 11 && !S.vs[k_row_vs3d9nc].id)) continue;
    // Variants 5 and 6 differ in this depth factor only while they draw; the kept value goes back
    // after each one so that the next picture is not affected.
    const float kept = F.be.half_pixel_depth_k.second;
    if (v == 5) F.be.half_pixel_depth_k.second = k_depth_k_v5;
    if (v == 6) F.be.half_pixel_depth_k.second = k_depth_k_v6;
    F.var = S.shot_var = v;
    r3d_d9_draw(p, &F.be);
    F.be.half_pixel_depth_k.second = kept;
  }
  F.var = S.shot_var = 0;
}

void parts_line() {
  char parts[1024];
  r3d_d3d9_rt_parts(parts, sizeof parts);
  kt_log_write("[d3d9-pc] the render CPU by parts (ms a picture): %s\n", parts);
}

// The timing report's window: the consumer's CPU time (Present left out),
// the Present time and the draws, logged every 500 timed pictures.
void timing_note(double cpu_us, double present_ms, uint64_t draws, uint64_t draw_calls, uint64_t field) {
  // Each timed frame call adds one here, however many packets its batch held. The means are the
  // sums over that count: 1500 ms in 500 calls prints 3.000 ms. The sums then start again from
  // zero.
  F.time_cpu_ms += cpu_us * 0.001;
  F.time_pres_ms += present_ms;
  F.time_draws += draws;
  F.time_calls += draw_calls;
  if (++F.time_pics < k_report_every) return;
  int discarding = 0, other = 0, switches = 0;
  // Fetched once a window, because the call moves its own marks and, in cycle mode, goes on to the
  // next variant. The name it returns is that of the window just ended.
  const char* variant = r3d_d3d9_gpuvar_window(&discarding, &other, &switches);
  uint64_t merge[4] = {};
  int not_fitting = 0, merging = 0;
  r3d_d3d9_merge_window(&merge[0], &merge[1], &merge[2], &merge[3], &not_fitting, &merging);
  if (g_2d_gpu > 0) tg2d_timing_lines(F.pc_cw, F.pc_ch, parts_line);
  const double per = 1.0 / double(F.time_pics);
  kt_log_write("[d3d9-pc] 500 pictures (field %llu): cpu %.3f ms each before Present (apply + 2D + %.0f draws "
               "submitted), Present %.3f ms (the driver + the GPU: wine's is llvmpipe on the CPU); target %dx%d; GPU "
               "variant %s (draws %lu with the discarding shader, %lu without, %lu shader switches); draws merged "
               "%.0f -> %.0f per picture (%s)\n",
               (unsigned long long)field, F.time_cpu_ms * per, double(F.time_draws) * per, F.time_pres_ms * per,
               int(S.rt_w), int(S.rt_h), variant, (unsigned long)discarding, (unsigned long)other,
               (unsigned long)switches, double(F.time_draws) * per, double(F.time_calls) * per,
               merging ? "runs" : "off");
  F.time_cpu_ms = F.time_pres_ms = 0;
  F.time_pics = F.time_draws = F.time_calls = 0;
}

}  // namespace

// The source may stay unset: be_begin then works with an aspect of 4:3 and 0 lines.
void r3d_d3d9_set_video_source(r3d_video_get_fn get) { g_video = get; }

void gpuvar_init() {
  if (F.gpuvar_read) return;
  F.gpuvar_read = 1;
  const char* value = kt_switch_text(kt_sw::KT_D9_GPUVAR);
  // A negative result means the name is not known, and the run goes on with variant 0, the base.
  // With the switch unset nothing is logged.
  const int v = d3d9_gpuvar_parse(value, &F.gpuvar_cycle);
  F.gpuvar = v < 0 ? 0 : v;
  if (!value) return;
  if (F.gpuvar_cycle)
    kt_log_write("[d9-var] KT_D9_GPUVAR=cycle: each report window the next GPU variant (base old kill nohiz psmin "
                 "no2d 540 384)\n");
  else if (v < 0)
    kt_log_write("[d9-var] KT_D9_GPUVAR=%s: not one of base old kill nohiz psmin no2d 540 384 cycle -- base\n", value);
  else
    kt_log_write("[d9-var] KT_D9_GPUVAR=%s for the whole run\n", value);
}

const char* r3d_d3d9_gpuvar_window(int* discarding, int* other, int* switches) {
  gpuvar_init();
  *discarding = int(S.n.discarding - F.gv_mark[0]);
  *other = int(S.n.non_discarding - F.gv_mark[1]);
  *switches = int(S.n.ps_switches - F.gv_mark[2]);
  // The marks move to the present totals, so the next call counts only what came after this one.
  F.gv_mark[0] = S.n.discarding;
  F.gv_mark[1] = S.n.non_discarding;
  F.gv_mark[2] = S.n.ps_switches;
  const char* name = k_d3d9_gpuvar_names[F.gpuvar];
  if (F.gpuvar_cycle) F.gpuvar = (F.gpuvar + 1) % k_d3d9_gpu_variants;
  return name;
}

// The list is parsed at the first question. With KT_D9_SHOTS_ONLY a field can be asked about
// twice, first by the frame call to decide whether to draw and then by r3d_d3d9_pc_shot to decide
// whether to write.
int pc_shot_wanted(uint64_t field) {
  if (!F.shots_read) {
    F.shots_read = 1;
    d3d9_shot_parse(&F.shots, kt_switch_text(kt_sw::KT_D3D_SHOT));
  }
  return d3d9_shot_take(&F.shots, field, F.bt_on);
}

// Runs between the window stretch and the Present. With KT_D9_TSHOT the 3D target is written first
// at its own size; the back buffer follows whether or not that worked. Field 1234 gives
// d3d9t_001234.ppm and d3d9_001234.ppm.
void r3d_d3d9_pc_shot(uint64_t field) {
  if (!pc_shot_wanted(field)) return;
  read_modes();
  char name[64];
  std::vector<uint32_t> px;
  if (F.tshot && S.rt.id && S.rt_w && S.rt_h && read_pixels(target_to_read(), S.rt_w, S.rt_h, &px)) {
    std::snprintf(name, sizeof name, "d3d9t_%06llu.ppm", (unsigned long long)field);
    if (write_ppm(name, px, S.rt_w, S.rt_h))
      kt_log_write("[d3d9] wrote %s (the %dx%d target)\n", name, int(S.rt_w), int(S.rt_h));
  }
  if (!read_pixels(F.bb, F.bb_w, F.bb_h, &px)) return;
  std::snprintf(name, sizeof name, "d3d9_%06llu.ppm", (unsigned long long)field);
  if (write_ppm(name, px, F.bb_w, F.bb_h)) kt_log_write("[d3d9] wrote %s\n", name);
}

// Takes over the batch and releases each packet. Every packet is applied, in order, because later
// ones build on the uploads of earlier ones, but only the last and those marked as shots are
// drawn. Of three unmarked packets, two are counted as skipped and the third is drawn.
void consume(r3d_d9_packet_t** packets, int count) {
  read_modes();
  for (int i = 0; i < count; ++i) {
    r3d_d9_packet_t* p = packets[i];
    apply_timed(p);
    if (i != count - 1 && !p->shot) {
      F.st_skipped++;
      r3d_d9_release(p);
      continue;
    }
    if (S.vb.id && S.ib.id && S.sheet.id) {
      // The variants come first, so the target holds the normal picture when that one is
      // presented.
      if (r3d_d9_shot_wanted(p->field)) draw_variants(p);
      r3d_d9_draw(p, &F.be);
    } else {
      // No arena or sheet yet: the 2D layers alone.
      const uint32_t kept = p->gframe.ndraws;
      // With no draws the core still runs begin and end, so the 2D layers reach the window. The
      // count is put back before the packet is released.
      p->gframe.ndraws = 0;
      r3d_d9_draw(p, &F.be);
      p->gframe.ndraws = kept;
    }
    r3d_d9_release(p);
  }
}

void r3d_d3d9_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int view_x,
                    int view_y, int view_w, int view_h, int smooth) {
  // The tests run in this order on purpose: a lost device has to be usable again before its back
  // buffer can be resized.
  if (!F.ready || !device_usable() || !window_size_kept()) return;
  const uint64_t field = kaltorrecomp_frame_count();
  // Published before the packet is taken, so that gpu_layers can acquire this field's snapshot in
  // the same call.
  if (g_2d_gpu > 0) tgs_publish(field);
  d3d9_bt_decide();
  read_modes();
  if (F.bt_on) {
    d3d9_bt_before_take(view_x, view_y, view_w, view_h, smooth, field);
  } else {
    // Without the simulation the packet is submitted and taken within this one call, on the same
    // thread.
    r3d_d9_inline(1);
    r3d_d9_submit(build, canvas, overlay, F.pc_cw, F.pc_ch, view_x, view_y, view_w, view_h, smooth, F.pc_iw,
                  F.pc_ih, int(F.bb_w), int(F.bb_h), k_aspect_default, field, 0);
  }
  r3d_d9_packet_t* batch[k_take_most];
  const int n = r3d_d9_take(batch, k_take_most, 0);
  if (F.bt_on && d3d9_bt_after_take(batch, n, field)) return;
  // KT_D9_DRAW_FROM=300 draws every field from 300 on; 0 or unset leaves only the fields the shot
  // list asks for.
  if (F.shots_only && !((F.draw_from && field >= F.draw_from) || pc_shot_wanted(field))) {
    // Not drawn: the uploads still go, so the copies stay current.
    for (int i = 0; i < n; ++i) {
      apply_timed(batch[i]);
      r3d_d9_release(batch[i]);
    }
    return;
  }
  if (!F.timing) {
    consume(batch, n);
    return;
  }
  const double t0 = now_us(), pres0 = F.pcm_pres_ms;
  const uint64_t draws0 = S.n.draws, calls0 = S.n.draw_calls;
  consume(batch, n);
  const double present_ms = F.pcm_pres_ms - pres0;
  // The CPU time is the whole span less Present, converted from milliseconds: 5000 us with 2 ms in
  // Present leaves 3000 us.
  timing_note(now_us() - t0 - present_ms * 1000.0, present_ms, S.n.draws - draws0, S.n.draw_calls - calls0, field);
}

// ---- begin and end ----

void be_begin(r3d_d9_ctx_t*, const r3d_d9_packet_t* p) {
  F.t_begin = kt_stage_now_us();
  read_modes();
  gpuvar_init();
  // Latched for the whole picture, so that begin, the draws and end see the same variant even if
  // the report window moves F.gpuvar on.
  F.gv_pic = F.gpuvar;
  S.gpu_var = F.gv_pic;
  d3d9_picture_reset(p);
  // Has to come before set_target below: drawing the layers on the GPU renders into targets of
  // their own.
  layers_2d(p);
  // Decided once, at the first picture. The switch wins over F.ms_pc and only its first character
  // counts: KT_MSAA=8 means no multisampling even if F.ms_pc is 4. Without the switch, F.ms_pc
  // counts only when it is 2 or 4.
  if (F.ms_cfg < 0) {
    const char* v = kt_switch_text(kt_sw::KT_MSAA);
    F.ms_cfg = v ? (v[0] == '2' ? 2 : v[0] == '4' ? 4 : 0) : (F.ms_pc == 2 || F.ms_pc == 4 ? F.ms_pc : 0);
    if (F.ms_cfg)
      kt_log_write("[d3d9] msaa: %dx multisampling asked, the target resolved (StretchRect) before the present\n",
                   F.ms_cfg);
  }
  S.ms_want = S.ms_off ? 0 : uint32_t(F.ms_cfg);
  int32_t aspect_w = 4, aspect_h = 3, lines = 0;
  if (g_video) g_video(nullptr, &aspect_w, &aspect_h, &lines);
  d3d9_size_in in{F.target_w, F.target_h, p->internal_w, p->internal_h, lines, d3d9_aspect(aspect_w, aspect_h),
                  p->view_w,  p->view_h};
  uint32_t tw = 0, th = 0;
  d3d9_target_size(in, &tw, &th);
  // On failure the size is given as 0 by 0 and no scene is begun.
  if (make_target(tw, th) != 0) {
    F.be.target_size = r3d_d9_pair_t{0, 0};
  } else {
    F.be.target_size = r3d_d9_pair_t{S.rt_w, S.rt_h};
    S.target_w = S.rt_w;
    S.target_h = S.rt_h;
    S.dev->set_target(S.rt, S.ds);
    S.dev->set_viewport(0, 0, S.rt_w, S.rt_h);
    // Draws may be merged only in a plain picture: a shot variant, an experiment, a draw limit,
    // another index mode or a failed ring turns it off.
    F.be.merge_ok.first = r3d_d9_merge_on() && !S.ring_failed && S.draw_limit == 0 && F.var == 0 &&
                                  S.experiment == 0 && S.idx_mode == 0
                              ? 1u
                              : 0u;
    // tc_make_tex stands last, so the texture is made only when all the other conditions hold; its
    // 0 means success.
    S.tc_ok = S.tc_pic = r3d_d9_tc_on() && S.experiment == 0 && F.gv_pic != k_old && tc_make_tex() == 0 ? 1 : 0;
    F.be.tc_ok_budget.first = uint32_t(S.tc_ok);
    F.shot_now = r3d_d9_shot_wanted(p->field);
    S.dev->begin_scene();
    // Magenta marks the pixels no draw covered, which d3d9_ppm_facts counts for the variant's log
    // line.
    S.dev->clear(F.var ? k_magenta : 0u, 0.0f);
    composite(0, p);
    set3d();
  }
  F.merge_pictures++;
  F.rp_target_us += double(kt_stage_now_us() - F.t_begin);
}

void be_end(r3d_d9_ctx_t*, const r3d_d9_packet_t* p) {
  const double t0 = now_us(), pres0 = F.pcm_pres_ms;
  be_end_(p);
  double parts[k_d3d9_rp_parts] = {};
  // Both terms are microseconds; F.pcm_pres_ms is in milliseconds, hence the factor of 1000.
  const double end = (now_us() - t0) - (F.pcm_pres_ms - pres0) * 1000.0;
  double core[2] = {};
  r3d_d9_draw_parts_peek(core);
  parts[p_apply] = F.rp_apply_us;
  parts[p_2d] = F.rp_2d_us;
  parts[p_target] = F.rp_target_us > F.rp_2d_us ? F.rp_target_us - F.rp_2d_us : 0;
  parts[p_end] = end > 0 ? end : 0;
  // The core's sums keep running, so a picture's share is the difference from the mark: 900
  // against 700 gives 200. A sum below its mark counts as 0.
  parts[p_plan] = core[0] > F.plan_mark ? core[0] - F.plan_mark : 0;
  parts[p_runs] = core[1] > F.runs_mark ? core[1] - F.runs_mark : 0;
  F.plan_mark = core[0];
  F.runs_mark = core[1];
  F.rp_apply_us = F.rp_target_us = F.rp_2d_us = 0;
  d3d9_rp_note(&F.rp, p->field, parts);
}

// Reading closes the window: the slow pictures are logged and the sums and marks cleared, so a
// second reader would get only what came since the first. The factor turns summed microseconds
// into milliseconds a picture: 250000 us over 500 pictures prints 0.50.
void r3d_d3d9_rt_parts(char* text, size_t size) {
  const d3d9_rp_window_t& w = F.rp;
  const double k = w.pictures ? 0.001 / double(w.pictures) : 0.0;
  double core[2] = {};
  r3d_d9_draw_parts(core);
  int used = std::snprintf(
      text, size,
      "apply %.2f, the 2D passes %.2f, target + clear + composite behind %.2f, colour tables %.2f, texture cache "
      "plan %.2f, runs %.2f (of them the instance texture + the index copy %.2f; the rest the run building and the "
      "draw calls), end %.2f (the composite in front, the resolve; the Present call not counted)",
      w.sum_us[p_apply] * k, w.sum_us[p_2d] * k, w.sum_us[p_target] * k, w.sum_us[p_ctab] * k, w.sum_us[p_plan] * k,
      w.sum_us[p_runs] * k, w.sum_us[p_inst] * k, w.sum_us[p_end] * k);
  // snprintf returns the length the full text needs, so a value of size or more means it was cut,
  // and there is no room to append the worst picture.
  if (used > 0 && size_t(used) < size && w.pictures) {
    const double* q = w.worst_parts;
    std::snprintf(text + used, size - size_t(used),
                  "; the worst picture %.2f ms = apply %.2f, the 2D passes %.2f, target + clear + composite behind "
                  "%.2f, colour tables %.2f, texture cache plan %.2f, runs %.2f, end %.2f (of the apply, packing the "
                  "vertices %.2f)",
                  w.worst_us * 0.001, q[p_apply] * 0.001, q[p_2d] * 0.001, q[p_target] * 0.001, q[p_ctab] * 0.001,
                  q[p_plan] * 0.001, q[p_runs] * 0.001, q[p_end] * 0.001, q[p_pack] * 0.001);
  }
  for (int i = 0; i < w.slow_n; ++i) {
    const d3d9_slow_t& s = w.slow[i];
    kt_log_write("[slow-pic] field %llu: %.1f ms = apply %.1f (packing the vertices %.1f), the 2D passes %.1f, target "
                 "+ clear %.1f, colour tables %.1f, texture cache plan %.1f (of it waiting in its locks %.1f), runs "
                 "%.1f, end %.1f\n",
                 (unsigned long long)s.field, double(s.total_ms), double(s.part_ms[p_apply]),
                 double(s.part_ms[p_pack]), double(s.part_ms[p_2d]), double(s.part_ms[p_target]),
                 double(s.part_ms[p_ctab]), double(s.part_ms[p_plan]), double(s.lock_wait_ms),
                 double(s.part_ms[p_runs]), double(s.part_ms[p_end]));
  }
  if (w.slow_lost)
    kt_log_write("[slow-pic] ... and %u more pictures over 14 ms in this window\n", w.slow_lost);
  F.rp = d3d9_rp_window_t{};
  F.plan_mark = F.runs_mark = 0;
}
