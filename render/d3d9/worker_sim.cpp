// The Direct3D 9 back end's build-worker simulation: the scene model's
// worker submits its builds to the D9 core itself (pc_bt_sink) while the
// frame call only takes, counts and draws what has come; a 2D-only packet
// goes when no build has come for a while. With a display rate given, the
// refresh clock draws a picture a refresh from the pacer's packets and
// blend factor, optionally with each picture's CRC and a line a picture in
// a log file. See frame_state.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "r3d/base/r3d_build.h"
#include "r3d/workers/r3d_bt.h"
#include "render/d3d9/frame_state.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d9/apply.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

// Connects the build worker, the frame call and the refresh clock around one packet queue.
// d3d9_bt_decide reads the switches once and hands pc_bt_sink to the registered slot. Before a
// take, d3d9_bt_before_take stores the view the sink reads and may queue a 2D-only packet; after
// it, d3d9_bt_after_take counts the packets and, with a rate set, gives them to the pacer. The
// pacer calls back into vr_apply, and vr_draw draws what it picks. All state but the view and the
// slot lives in F.
d3d9_sink_view_t g_d3d9_sink_view;

namespace {

d3d9_state_t& S = g_d3d9;
d3d9_frame_state_t& F = g_d3d9f;
// Filled by r3d_d3d9_set_sink_slot and read once by d3d9_bt_decide, so a slot set after that call
// is never handed the sink.
r3d_d3d9_sink_slot_fn g_sink_slot;

// The flow report spells out "500 fields" in its text, so that text has to change together with
// this value.
constexpr uint64_t k_window = 500;
constexpr int k_sink_canvas_most = 2048;
constexpr int k_sink_canvas_h = 384;
constexpr double k_aspect = 4.0 / 3.0;
// Far past any field number a run reaches, so without KT_D9_DRAW_TO drawing has no practical end.
constexpr double k_draw_to_default = 1e18;
constexpr size_t k_lead_text = 400, k_pace_text = 800, k_parts_text = 1024;

// The fallback stands in only for a switch without text. Text that is no number goes through atoi
// and gives 0, not the fallback.
int switch_int(kt_sw key, int fallback) {
  const char* v = kt_switch_text(key);
  return v ? std::atoi(v) : fallback;
}

double switch_real(kt_sw key, double fallback) {
  const char* v = kt_switch_text(key);
  return v ? std::strtod(v, nullptr) : fallback;
}

// ---- the refresh clock ----

void vr_setup() {
  F.vr_read = 1;
  F.vr_rate = switch_real(kt_sw::KT_D9_VREFRESH, 0.0);
  // Written as a negated comparison so that a NaN from strtod also counts as off.
  if (!(F.vr_rate > 0.0)) {
    F.vr_rate = 0.0;
    return;
  }
  r3d_d9_pace_init(&F.vr_pace);
  // Sets the queue's limit again: the fallback here is 0, where d3d9_bt_decide uses 1, so the
  // later of the two calls decides.
  r3d_d9_queue_max(switch_int(kt_sw::KT_D9_QMAX, 0));
  F.vr_crc_on = kt_switch_is(kt_sw::KT_D9_VREFRESH_CRC, "1");
  F.vr_from = switch_real(kt_sw::KT_D9_DRAW_FROM, 0.0);
  F.vr_to = switch_real(kt_sw::KT_D9_DRAW_TO, k_draw_to_default);
  // A file that cannot be opened leaves vr_log null, and vr_draw then draws without writing lines.
  if (const char* name = kt_switch_text(kt_sw::KT_D9_VREFRESH_LOG)) F.vr_log = std::fopen(name, "w");
  kt_log_write("[d3d9-pc] KT_D9_VREFRESH=%g: field f ends at f x %.14g ms, refresh k scans out at k x %.4f ms and is "
               "drawn one refresh before that with the packets in hand by then\n",
               F.vr_rate, k_d3d9_field_ms, 1000.0 / F.vr_rate);
}

void vr_window(uint64_t field) {
  char lead[k_lead_text], pace[k_pace_text], parts[k_parts_text];
  r3d_d9_pace_lead_window(&F.vr_pace, lead, sizeof lead);
  r3d_d9_pace_window(&F.vr_pace, pace, sizeof pace);
  kt_log_write("[d3d9-pc] vrefresh lead: %s\n", lead);
  kt_log_write("[d3d9-pc] vrefresh (field %llu): %s; drawn %lu, identical consecutive pictures by CRC %lu (run: %lu "
               "of %lu)\n",
               (unsigned long long)field, pace, (unsigned long)F.vr_drawn, (unsigned long)F.vr_same,
               (unsigned long)F.vr_same_run, (unsigned long)F.vr_crc_run);
  r3d_d3d9_rt_parts(parts, sizeof parts);
  kt_log_write("[d3d9-pc] vrefresh render CPU by parts (ms a picture): %s\n", parts);
  // Only the window's counts restart; vr_same_run and vr_crc_run go on as totals of the run.
  F.vr_drawn = F.vr_same = 0;
}

// One refresh's picture drawn at its blend factor, compared and logged.
void vr_draw(r3d_d9_packet_t* p, uint64_t field, double scan_out, float t, double position) {
  // Cleared before the draw so that a picture whose CRC was not read logs 0 and not the CRC of the
  // picture before it.
  F.vr_crc = 0;
  r3d_d9_draw_blend(p, &F.be, t);
  F.vr_drawn++;
  if (F.vr_crc_on) {
    // The first picture has nothing to be compared with, so vr_have_prev keeps it from counting as
    // a repeat.
    if (F.vr_have_prev && F.vr_crc == F.vr_prev_crc) {
      F.vr_same++;
      F.vr_same_run++;
    }
    F.vr_prev_crc = F.vr_crc;
    F.vr_have_prev = 1;
  }
  if (F.vr_log)
    std::fprintf(F.vr_log, "%llu %llu %.4f %llu %llu %.4f %.4f %08X %.3f\n", (unsigned long long)F.vr_k,
                 (unsigned long long)field, scan_out, (unsigned long long)p->field,
                 (unsigned long long)p->gframe.prev_field, position, double(t), F.vr_crc, F.vr_pace.lead);
}

// The refreshes due by this field's end drawn, then the taken packets
// handed to the pacer.
void vr_run(r3d_d9_packet_t** packets, int count, uint64_t field) {
  const double period = 1000.0 / F.vr_rate;
  // Refreshes come before the new packets are taken, so each is drawn from what the pacer held
  // before this field. At a rate of 60 the period is 16.667 ms and refresh 3 scans out at 50 ms.
  while (d3d9_vr_next(F.vr_rate, field, &F.vr_k)) {
    const double scan_out = double(F.vr_k) * period;
    float t = 1.0f;
    double position = 0.0;
    r3d_d9_packet_t* p =
        r3d_d9_pace_refresh(&F.vr_pace, scan_out, period, 0.0, k_d3d9_field_ms, vr_apply, nullptr, &t, &position);
    // The pacer is asked for every due refresh, also outside the from/to span, so that its state
    // moves on; only the drawing is skipped. It may also answer null, and then nothing is drawn.
    if (p && double(field) >= F.vr_from && double(field) <= F.vr_to) vr_draw(p, field, scan_out, t, position);
  }
  for (int i = 0; i < count; ++i)
    r3d_d9_pace_take(&F.vr_pace, packets[i], double(field) - double(packets[i]->field), vr_apply, nullptr);
  if (++F.vr_calls % k_window == 0) vr_window(field);
}

// ---- the packet flow ----

void flow_count(r3d_d9_packet_t** packets, int count, uint64_t field) {
  F.flow_fields++;
  F.flow_packets += uint64_t(count);
  if (count == 0) {
    F.flow_idle++;
  } else {
    F.flow_pictures++;
    uint64_t newest = 0;
    for (int i = 0; i < count; ++i) newest = packets[i]->field > newest ? packets[i]->field : newest;
    // A packet stamped with a later field counts as age 0, since the unsigned difference would
    // wrap.
    const uint64_t age = field > newest ? field - newest : 0;
    F.flow_age_sum += age;
    if (age > F.flow_age_max) F.flow_age_max = age;
  }
  if (F.flow_fields < k_window) return;
  uint64_t published = 0, folds = 0, waits = 0, zero = 0;
  r3d_d9_queue_stats(&published, &folds, &waits, &zero);
  // The queue's counters keep running, so the report shows their difference from the marks left by
  // the previous window.
  const uint64_t pubfolds = r3d_d9_queue_pubfolds();
  // A window with no packets divides by 1, and its averages come out as 0.
  const double pictures = F.flow_pictures ? double(F.flow_pictures) : 1.0;
  kt_log_write("[d3d9-pc] packet flow (queue max %d%s): 500 fields, %lu pictures, %llu packets published, %llu folded "
               "(%llu of them at publish), %.2f packets taken a picture, %lu fields without a new packet; the drawn "
               "packet %.2f fields old at the field's end (max %lu)\n",
               r3d_d9_queue_max_get(), F.qmax_set ? ": KT_D9_QMAX" : "", (unsigned long)F.flow_pictures,
               (unsigned long long)(published - F.flow_pub_mark), (unsigned long long)(folds - F.flow_fold_mark),
               (unsigned long long)(pubfolds - F.flow_pubfold_mark), double(F.flow_packets) / pictures,
               (unsigned long)F.flow_idle, double(F.flow_age_sum) / pictures, (unsigned long)F.flow_age_max);
  F.flow_pub_mark = published;
  F.flow_fold_mark = folds;
  F.flow_pubfold_mark = pubfolds;
  F.flow_fields = F.flow_pictures = F.flow_packets = F.flow_idle = F.flow_age_sum = F.flow_age_max = 0;
}

}  // namespace

void r3d_d3d9_set_sink_slot(r3d_d3d9_sink_slot_fn slot) { g_sink_slot = slot; }

// Has the pacer's callback form, which is why it ignores its second argument. It runs for packets
// that are never drawn too, and st_applied counts each call.
void vr_apply(r3d_d9_packet_t* p, void*) {
  const double t0 = double(kt_stage_now_us());
  r3d_d9_apply(p, &F.be);
  F.rp_apply_us += double(kt_stage_now_us()) - t0;
  F.st_applied++;
}

// Called by the build worker, so the view comes through atomic loads and not from F. The canvas is
// capped in width: a build 2,560 wide is submitted as 2,048.
void pc_bt_sink(const r3d_frame_t* build, uint64_t field) {
  const d3d9_sink_view_t& v = g_d3d9_sink_view;
  const int canvas_w = r3d_canvas_width(build);
  r3d_d9_submit(build, nullptr, nullptr, canvas_w < k_sink_canvas_most ? canvas_w : k_sink_canvas_most,
                k_sink_canvas_h, v.view_x.load(), v.view_y.load(), v.view_w.load(), v.view_h.load(), v.smooth.load(),
                v.internal_w.load(), v.internal_h.load(), v.bb_w.load(), v.bb_h.load(), k_aspect, field,
                r3d_d9_shot_wanted(field));
}

void d3d9_bt_decide() {
  if (F.bt_decided) return;
  // Set before the checks, so a refused setting is logged once and not tried again.
  F.bt_decided = 1;
  const char* v = kt_switch_value(kt_sw::KT_D9_BTSIM);
  if (!v || v[0] != '1') return;
  if (r3d_bt_mode() != 2 || g_2d_gpu <= 0) {
    kt_log_write("[d3d9-pc] KT_D9_BTSIM=1 needs KT_R3D_THREAD=2 and KT_2D_GPU=1: off\n");
    return;
  }
  F.bt_on = 1;
  F.qmax_set = kt_switch_text(kt_sw::KT_D9_QMAX) != nullptr;
  // The limit is in place before the sink is handed out, so the worker's first build already meets
  // it.
  r3d_d9_queue_max(switch_int(kt_sw::KT_D9_QMAX, 1));
  if (g_sink_slot) g_sink_slot(pc_bt_sink);
  kt_log_write("[d3d9-pc] KT_D9_BTSIM=1: the build worker submits its 3D packets to the queue itself (queue max %d); "
               "the 2D layers go alone when no R3D frame has come for a while\n",
               r3d_d9_queue_max_get());
}

// Call before taking packets: the stores give the worker's next build the current view, and a
// 2D-only packet queued here can be part of this take.
void d3d9_bt_before_take(int view_x, int view_y, int view_w, int view_h, int smooth, uint64_t field) {
  d3d9_sink_view_t& v = g_d3d9_sink_view;
  v.view_x = view_x;
  v.view_y = view_y;
  v.view_w = view_w;
  v.view_h = view_h;
  v.smooth = smooth;
  v.internal_w = F.pc_iw;
  v.internal_h = F.pc_ih;
  v.bb_w = int(F.bb_w);
  v.bb_h = int(F.bb_h);
  // Whether the worker has been idle is judged from its flush count and the field. The null build
  // makes this a packet of 2D layers alone, and it asks for no shot.
  if (r3d_d9_idle_2d_due(r3d_bt_flushes(), field))
    r3d_d9_submit(nullptr, nullptr, nullptr, F.pc_cw, F.pc_ch, view_x, view_y, view_w, view_h, smooth, F.pc_iw,
                  F.pc_ih, int(F.bb_w), int(F.bb_h), k_aspect, field, 0);
}

// Answers 1 when the refresh clock has taken the packets over, and 0 when they are still the
// caller's to draw. Counting comes first because it reads the packets before vr_run passes them
// on.
int d3d9_bt_after_take(r3d_d9_packet_t** packets, int count, uint64_t field) {
  flow_count(packets, count, field);
  if (!F.vr_read) vr_setup();
  if (!(F.vr_rate > 0.0)) return 0;
  vr_run(packets, count, field);
  return 1;
}

// Reads the back buffer into memory and leaves its CRC in F.vr_crc for vr_draw, so it must run
// while the picture is being drawn. A missing target, zero size or failed read changes nothing.
void d3d9_vr_crc() {
  if (!F.vr_crc_on || !F.bb.id || !F.bb_w || !F.bb_h) return;
  // The width is widened first so that the pixel count is not computed in 32 bits.
  std::vector<uint32_t> px(size_t(F.bb_w) * F.bb_h);
  if (!S.dev->read_target(F.bb, F.bb_w, F.bb_h, px.data())) return;
  F.vr_crc = d3d9_ppm_facts(px.data(), F.bb_w, F.bb_h, 0).crc;
  // Counts only pictures really read back.
  F.vr_crc_run++;
}

void d3d9_vr_close(int flush) {
  if (F.vr_log) std::fclose(F.vr_log);
  F.vr_log = nullptr;
  // Must precede the clearing of vr_rate, which tells whether the pacer was ever initialised.
  if (flush && F.vr_rate > 0.0) r3d_d9_pace_flush(&F.vr_pace, vr_apply, nullptr);
  // Turns the refresh clock off for good: vr_read stays 1, so vr_setup does not run again. A
  // second close finds no log and no rate and does nothing.
  F.vr_rate = 0.0;
}
