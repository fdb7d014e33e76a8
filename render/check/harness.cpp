// The D9 check harness. See harness.h.
#include "render/check/harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/workers/r3d_bt.h"
#include "render/check/check.h"
#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

namespace {

constexpr int k_canvas_rows = 384;
// The boot test's sheet has 4,194,304 texels of two bytes, 8 MB in all.
constexpr uint32_t k_boot_texels = 2048 * 2048;
constexpr uint32_t k_boot_seed = 132369102u;
constexpr int k_boot_regions = 4;
constexpr uint64_t k_hash_every = 100, k_report_every = 1000;
constexpr int k_sheet_reports = 4;
constexpr double k_mb = 1024.0 * 1024.0;
constexpr float k_t_most = 2.0f;

// State of the thread that calls the check functions. The consumer thread reads none of it and
// gets its delays through the atomics below.
struct harness_t {
  int on = -1;  // -1 unread
  int threaded = -1;
  int booted = 0;
  int slow_ms = 0, slow_full_ms = 0;
  // At 0 or 1 nothing is held back; N above 1 lets the queue be applied on every N-th field only.
  int32_t hold = 0;
  uint64_t held_fields = 0;
  float t = 1.0f;
  int t_read = 0;
  uint32_t target_w = 0, target_h = 0;
  uint64_t sheet_compares = 0, sheet_rows_differing = 0;
  int sheet_reports = 0;
  // Outlives r3d_d9_check_reset, because an exit handler cannot be taken back and must not be
  // added twice.
  int report_registered = 0;
};
harness_t g_h;
// Destroying a std::thread that is still joinable ends the program, so r3d_d9_check_stop has to
// join it before exit.
std::thread g_consumer;
std::atomic<int> g_consumer_slow{0}, g_consumer_slow_full{0};

// ---- switches ----

int switch_int(kt_sw key, int fallback) {
  int32_t value = 0;
  return kt_switch_number(key, &value) ? int(value) : fallback;
}

// KT_D9CHECK_TARGET as "WxH", both positive; else the canvas width and 384.
void target_for(const r3d_frame_t* build, uint32_t* w, uint32_t* h) {
  int tw = 0, th = 0;
  const char* v = kt_switch_text(kt_sw::KT_D9CHECK_TARGET);
  // "640x480" gives both numbers; "640" converts only one and "0x480" has a zero width, so both
  // fall back to the canvas size.
  if (v && std::sscanf(v, "%dx%d", &tw, &th) == 2 && tw > 0 && th > 0) {
    *w = uint32_t(tw);
    *h = uint32_t(th);
    return;
  }
  *w = uint32_t(r3d_canvas_width(build));
  *h = k_canvas_rows;
}

float picture_t() {
  // The switch is read once and the result kept. The flag also tells the report whether a blend
  // position was ever used.
  if (!g_h.t_read) {
    g_h.t_read = 1;
    const char* v = kt_switch_text(kt_sw::KT_D9CHECK_T);
    float t = v ? std::strtof(v, nullptr) : 1.0f;
    // The negated test sends negative values and NaN alike to 0; 3.5 would be cut to 2.
    if (!(t >= 0)) t = 0;  // NaN too
    if (t > k_t_most) t = k_t_most;
    g_h.t = t;
  }
  return g_h.t;
}

// ---- the boot ----

void atlas_boot_test(r3d_d9_ops_t* ops) {
  // Without memory for the sheet the boot test is skipped and start-up goes on.
  auto* sheet = static_cast<uint16_t*>(std::malloc(size_t(k_boot_texels) * sizeof(uint16_t)));
  if (!sheet) return;
  uint32_t x = k_boot_seed;
  for (uint32_t k = 0; k < k_boot_texels; ++k) {
    // A fixed seed and a linear congruential step, wrapping modulo 2^32, fill the sheet with the
    // same noise on each run. Bits 12 to 27 are kept, as the lowest bits of such a generator
    // repeat after short periods.
    x = x * 1103515245u + 12345u;
    sheet[k] = uint16_t(x >> 12);
  }
  (void)r3d_d9_tc_on();
  struct region_t {
    uint32_t format, wrap, width_code, height_code;
  };
  // Wrap 6 is both mirror bits, as in atlas_sample, and the codes double a side of 32. The four
  // regions are 32x32, 32x64, 64x32 and 128x128. They start at x 256, 384, 512 and 640, so even
  // the widest fits the spacing of 128.
  constexpr region_t k_regions[k_boot_regions] = {{0, 0, 0, 0}, {7, 6, 0, 1}, {9, 0, 1, 0}, {0, 0, 2, 2}};
  int made = 0;
  for (int i = 0; i < k_boot_regions; ++i) {
    const region_t& r = k_regions[i];
    // A negative result means the region was not made; the comparison adds 1 or 0 to the count.
    made += r3d_d9_tc_test(ops, sheet, 256 + 128 * uint32_t(i), 512, uint32_t(i % 2), r.format, r.wrap, r.width_code,
                           r.height_code) >= 0;
  }
  kt_log_write("[d9-check] the texture cache's boot test made %d of the %d regions\n", made, k_boot_regions);
  std::free(sheet);
}

void consumer_main();

// Runs once, from the first checked frame, after the table is filled and the target size set,
// because the boot test already works through that table.
void boot(const r3d_frame_t*) {
  g_h.booted = 1;
  g_h.threaded = kt_switch_is(kt_sw::KT_D9CHECK_THREAD, "1");
  // Both delays are stored before the consumer thread starts, so it sees them from its first
  // packet.
  g_consumer_slow.store(switch_int(kt_sw::KT_D9CHECK_SLOW, 0));
  g_consumer_slow_full.store(switch_int(kt_sw::KT_D9CHECK_SLOWFULL, 0));
  uint32_t vertices = 0, indices = 0;
  r3d_gpu_reserve_sizes(&vertices, &indices);
  const char* fixed = kt_switch_value(kt_sw::KT_D9_FIXED);
  // The boot test and the reservation happen unless the switch's value starts with 0; leaving it
  // unset keeps them on.
  if (!(fixed && fixed[0] == '0')) {
    atlas_boot_test(chk_table());
    if (vertices)
      (void)r3d_d9_prealloc(vertices);
    else
      kt_log_write(
          "[d9-check] no arena reservation was asked for (KT_R3D_GPU_VLIMIT unset): the core's tables grow on "
          "demand\n");
  }
  // The core's own queue limit stands unless the switch is given; a value that is not a number
  // passes 0.
  if (kt_switch_text(kt_sw::KT_D9_QMAX)) r3d_d9_queue_max(switch_int(kt_sw::KT_D9_QMAX, 0));
  if (!g_h.threaded) return;
  // Started last: everything above uses the table and the core without a lock, and from here on
  // the consumer uses them.
  g_consumer = std::thread(consumer_main);
  kt_log_write("[d9-check] the packets are taken by a consumer thread (%d ms more a picture, KT_D9CHECK_SLOW)\n",
               g_consumer_slow.load());
}

// ---- applying ----

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The consumer: each packet stays held until the next is applied; it
// ends once the queue is empty and the core is stopped or woken.
void consumer_main() {
  r3d_d9_ops_t* ops = chk_table();
  // Null until the first packet has been applied, so the first release in the loop is given null.
  r3d_d9_packet_t* held = nullptr;
  for (;;) {
    r3d_d9_packet_t* batch[k_d9_packets];
    const int n = r3d_d9_take(batch, k_d9_packets, 1);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      // The extra delay comes before a packet marked whole is applied, which lets the producer run
      // ahead of a slow consumer.
      if (batch[i]->staging->whole) sleep_ms(g_consumer_slow_full.load());
      r3d_d9_apply(batch[i], ops);
      // The order matters: the previous packet is given back only after this one is applied, so
      // the newest applied packet is always still held.
      r3d_d9_release(held);
      held = batch[i];
      // Every packet of the batch is applied, since later ones build on the state it leaves, but
      // only the newest is drawn. The position is fixed at 1; KT_D9CHECK_T acts on the in-line
      // path only.
      if (i == n - 1) r3d_d9_draw_blend(batch[i], ops, 1.0f);
    }
    sleep_ms(g_consumer_slow.load());
  }
  // Gives back the last packet, which the loop still holds when it ends.
  r3d_d9_release(held);
}

// Hold: between every N-th field the packets stay queued for the producer
// to fold later ones into, unless one of them is synchronous.
bool held_back() {
  if (g_h.hold <= 1) return false;
  g_h.held_fields++;
  // With a hold of 3, fields 1 and 2 stay queued and field 3 lets everything through.
  if (g_h.held_fields % uint64_t(g_h.hold) == 0) return false;
  // Before the N-th field, only a non-empty queue whose last packet is synchronous is let through.
  return r3d_d9_queued() == 0 || !r3d_d9_last_sync();
}

void apply_inline(const r3d_frame_t* build) {
  r3d_d9_ops_t* ops = chk_table();
  r3d_d9_packet_t* batch[k_d9_packets];
  const int n = r3d_d9_take(batch, k_d9_packets, 0);
  // The comparison finds the producer's frame through this pointer, so it is set before any draw;
  // chk_one compares nothing while it is null.
  chk_context()->build = build;
  for (int i = 0; i < n; ++i) {
    r3d_d9_apply(batch[i], ops);
    // Earlier packets only bring the copies up to date. The newest is the one drawn, and the one
    // that belongs to the frame in build.
    if (i == n - 1) r3d_d9_draw_blend(batch[i], ops, picture_t());
    r3d_d9_release(batch[i]);
  }
  if (n > 0) chk_context()->build = nullptr;
}

void sheet_check(const r3d_frame_t* build) {
  const uint16_t* shadow = r3d_d9_shadow();
  // Without both sheets there is nothing to compare, and the check is made in r3d_bt_mode 0 only.
  if (!build->sheet || !shadow || r3d_bt_mode() != 0) return;
  uint32_t differing = 0;
  for (uint32_t row = 0; row < k_d9_sheet_rows; ++row)
    if (std::memcmp(build->sheet + size_t(row) * 2048, shadow + size_t(row) * 2048, k_d9_row_bytes) != 0) differing++;
  g_h.sheet_compares++;
  g_h.sheet_rows_differing += differing;
  // Messages stop after four, while the counters above go on for the report.
  if (differing && g_h.sheet_reports < k_sheet_reports) {
    g_h.sheet_reports++;
    kt_log_write("[d9-check] the sheet from the packets' rows differs from the producer's in %u rows\n", differing);
  }
}

void report_at_exit() {
  // The consumer is joined first, so the report reads counters that no thread is still changing.
  r3d_d9_check_stop();
  chk_report();
}

}  // namespace

int r3d_d9_check_on() {
  // The switch is read on the first call. After a reset the value is -1 again, so the next call
  // reads it anew and sets up the queue again.
  if (g_h.on < 0) {
    g_h.on = kt_switch_on(kt_sw::KT_R3D_D9CHECK) ? 1 : 0;
    if (g_h.on) {
      r3d_d9_queue_init();
      if (!g_h.report_registered) {
        g_h.report_registered = 1;
        std::atexit(report_at_exit);
      }
    }
  }
  return g_h.on;
}

void r3d_d9_check_frame(const r3d_frame_t* build) { r3d_d9_check_frame_at(build, kaltorrecomp_frame_count()); }

void r3d_d9_check_frame_at(const r3d_frame_t* build, uint64_t field) {
  if (!build || !build->gpu) return;
  r3d_d9_ops_t* ops = chk_table();
  // Done before the target size is set below, as filling the table also writes a default size
  // there.
  if (!ops->begin) chk_table_fill();
  // True on the first frame even in threaded mode, because the mode is still -1 until boot reads
  // it. Once the consumer runs, the table is left alone here and the target keeps its first size.
  if (g_h.threaded != 1) {
    target_for(build, &g_h.target_w, &g_h.target_h);
    ops->target_size = r3d_d9_pair_t{g_h.target_w, g_h.target_h};
    if (!g_h.booted) {
      g_h.hold = switch_int(kt_sw::KT_D9CHECK_HOLD, 0);
      boot(build);
    }
  }
  // Comes after boot, which may just have switched to threaded mode, and before the submit that
  // depends on it.
  r3d_d9_inline(g_h.threaded == 1 ? 0 : 1);
  r3d_d9_submit(build, nullptr, nullptr, r3d_canvas_width(build), k_canvas_rows, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                4.0 / 3.0, field, 0);
  // In threaded mode the context belongs to the consumer, so nothing below may touch it; the
  // report then comes at exit.
  if (g_h.threaded == 1) return;
  if (held_back()) return;
  apply_inline(build);
  // Must follow apply_inline: the core's sheet matches the producer's only once the queued rows
  // have been applied. Fields held back return earlier for the same reason.
  sheet_check(build);
  const uint64_t frames = chk_context()->frames;
  // Counts frames seen by the checker, not field numbers. Frame 100 prints the hashes, and frame
  // 1000 prints them and the full report. Equal hashes from two runs mean equal inputs and outputs
  // so far, barring a collision.
  if (frames && frames % k_hash_every == 0) {
    const chk_ctx_t* c = chk_context();
    kt_log_write("[d9-hash] frame %llu: packed vertices %08X, constants %08X, positions + uv out %08X\n",
                 (unsigned long long)frames, c->packed_hash, c->consts_hash, c->output_hash);
  }
  if (frames && frames % k_report_every == 0) chk_report();
}

void r3d_d9_check_stop() {
  // Makes the call harmless without a consumer and when repeated, as after a reset and again at
  // exit.
  if (!g_consumer.joinable()) return;
  // The stop wakes a consumer waiting in r3d_d9_take; joining first could wait forever.
  r3d_d9_stop();
  g_consumer.join();
}

void chk_harness(chk_harness_t* out) {
  *out = chk_harness_t{g_h.t, g_h.t_read, g_h.target_w, g_h.target_h, g_h.threaded == 1, g_h.sheet_compares,
                       g_h.sheet_rows_differing};
}

void r3d_d9_check_reset() {
  // The consumer works on the table and copies that chk_reset_all frees, so it must have ended
  // before anything is cleared.
  r3d_d9_check_stop();
  const int registered = g_h.report_registered;
  g_h = harness_t{};
  g_h.report_registered = registered;
  chk_reset_all();
}

// ---- the report ----

namespace {

void report_counts() {
  const chk_ctx_t* c = chk_context();
  uint64_t published = 0, folds = 0, waits = 0, zero = 0;
  r3d_d9_queue_stats(&published, &folds, &waits, &zero);
  kt_log_write(
      "[d9-check] %llu frames, %llu draws, %llu vertices: exact %llu, within 2e-5 %llu, DIFFERING %llu; culled %llu "
      "(culling differs %llu); state differs %llu; arena / index differs %llu; packets %llu (folded %llu); index "
      "mode %d\n",
      (unsigned long long)c->frames, (unsigned long long)c->draws, (unsigned long long)c->vertices,
      (unsigned long long)c->exact, (unsigned long long)c->within, (unsigned long long)c->differing,
      (unsigned long long)c->culled, (unsigned long long)c->cull_differs, (unsigned long long)c->state_differs,
      (unsigned long long)c->arena_differs, (unsigned long long)published, (unsigned long long)folds,
      r3d_d9_idx_mode());
}

void report_queue() {
  uint64_t total = 0, pool = 0;
  (void)r3d_d9_queue_bytes(&total, &pool);
  kt_log_write("[d9-check] round 24 packet slots: %.1f MB held allocated (the largest buffer %.1f MB)\n",
               double(total) / k_mb, double(pool) / k_mb);
  // One buffer serves both texts, so the first has to be logged before the second is written over
  // it.
  char text[601];
  r3d_d9_pkt_maxima(text, 401);
  kt_log_write("[d9-check] round 25 packets: %s\n", text);
  r3d_d9_lists_run(text, sizeof text);
  kt_log_write("[d9-check] round 27 lists: %s; arena / draw-chunk drops %llu (must be 0)\n", text,
               (unsigned long long)r3d_gpu_grow_failures());
  r3d_d9_pool_stats_t s;
  r3d_d9_pool_stats(&s);
  kt_log_write(
      "[d9-check] round 25 pool: %.1f MB allocated once, at most %.2f MB in use; waits for room %llu (%.1f ms, the "
      "longest %.1f); synchronous packets %llu (waited for %llu: %.1f ms, the longest %.1f); in-line heap regions "
      "%llu; folds refused %llu; lists past the cap %llu\n",
      double(s.capacity) / k_mb, double(s.peak) / k_mb, (unsigned long long)s.pool_waits, s.wait_ms, s.wait_max_ms,
      (unsigned long long)s.sync_packets, (unsigned long long)s.sync_waits, s.sync_ms, s.sync_max_ms,
      (unsigned long long)s.heap_allocs, (unsigned long long)s.refused_folds, (unsigned long long)s.lists_cut);
}

void report_draws() {
  uint64_t set = 0, outside = 0;
  double excess = 0;
  uint32_t least = 0, most = 0;
  r3d_d9_vp_guard_stats(&set, &outside, &excess);
  r3d_d9_target_widths(&least, &most);
  kt_log_write(
      "[d9-check] viewports: %llu set, %llu past the target (must be 0; the largest by %.1f pixels); target widths "
      "%u to %u\n",
      (unsigned long long)set, (unsigned long long)outside, excess, least, most);
  uint64_t pictures = 0, draws = 0, runs = 0, duplicates = 0, no_slot = 0, slot_failures = 0;
  uint32_t most_live = 0;
  r3d_d9_merge_stats(&pictures, &draws, &runs, &duplicates, &no_slot, &most_live, &slot_failures);
  chk_counts_t n;
  chk_counts(&n);
  // Zero pictures leaves this at 0, and both averages then print as 0.0. With 100 pictures, 5000
  // draws and 1200 runs the line reads 50.0 -> 12.0.
  const double per = pictures ? double(pictures) : 0;
  kt_log_write(
      "[d9-check] round 17 runs: %llu pictures, %llu draws in %llu draw calls (%.1f -> %.1f a picture; %llu runs of "
      "the instance texture), alone: %llu second draws of a mesh, %llu without a slot; slots: at most %u live of %u, "
      "%llu ranges found none; slot / run faults %llu\n",
      (unsigned long long)pictures, (unsigned long long)draws, (unsigned long long)n.runs,
      per ? double(draws) / per : 0.0, per ? double(n.runs) / per : 0.0, (unsigned long long)n.merged_runs,
      (unsigned long long)duplicates, (unsigned long long)no_slot, most_live, k_d9_slots,
      (unsigned long long)slot_failures, (unsigned long long)n.slot_faults);
}

void report_textures() {
  uint64_t packets = 0, rows = 0, bytes = 0;
  r3d_d9_sheet_stats(&packets, &rows, &bytes);
  // The 8.0 is the whole sheet in MB: 2048 x 2048 texels of two bytes for each packet.
  kt_log_write(
      "[d9-check] round 18 sheet rows: %llu packets carried %llu rows (%.1f MB; the whole sheet each time would be "
      "%.1f MB); the core's sheet against the producer's: %llu compares, rows DIFFERING %llu\n",
      (unsigned long long)packets, (unsigned long long)rows, double(bytes) / k_mb, 8.0 * double(packets),
      (unsigned long long)g_h.sheet_compares, (unsigned long long)g_h.sheet_rows_differing);
  r3d_d9_tc_stats_t t;
  r3d_d9_tc_stats(&t);
  chk_counts_t n;
  chk_counts(&n);
  // The percentage is of the sampled vertices, not of all textured ones: 24 of 32 in the atlas
  // gives 75.0, and no samples gives 0.0.
  kt_log_write(
      "[d9-check] round 17 texture cache%s: %llu regions decoded (%llu texels), %u resident, whole drops %llu, sheet "
      "changes dropped %llu, size conflicts %llu, off tile %llu, no room %llu; textured vertices sampled %llu: %llu "
      "in the atlas (%.1f %%), texels compared %llu, DIFFERING %llu\n",
      r3d_d9_tc_on() ? "" : " (OFF: KT_D9_TEXCACHE=0)", (unsigned long long)t.made, (unsigned long long)t.texels,
      t.resident, (unsigned long long)t.load_drops, (unsigned long long)t.evictions, (unsigned long long)t.mismatches,
      (unsigned long long)t.off_grid, (unsigned long long)t.room_drops, (unsigned long long)n.sampled,
      (unsigned long long)n.in_atlas, n.sampled ? 100.0 * double(n.in_atlas) / double(n.sampled) : 0.0,
      (unsigned long long)n.texels, (unsigned long long)n.atlas_bad);
  // A decoded texel takes four bytes, so 1024 texels are reported as 4 KB.
  kt_log_write(
      "[d9-check] round 26 texture cache: %s tables; %llu decoded, %llu KB written, %u resident, whole drops %llu, no "
      "room %llu, refused by the fixed buffers %llu, the largest texture %ux%u\n",
      r3d_d9_tables_fixed() ? "fixed" : "lazy", (unsigned long long)t.made, (unsigned long long)(t.texels * 4 / 1024),
      t.resident, (unsigned long long)t.load_drops, (unsigned long long)t.room_drops, (unsigned long long)t.refusals,
      t.largest_w, t.largest_h);
  // Left out when the position was never read, as with the consumer thread, or when it is 1.
  if (g_h.t_read && g_h.t != 1.0f)
    kt_log_write(
        "[d9-check] round 22 blend: every picture drawn at t = %.3f (KT_D9CHECK_T): %llu draws blended against the "
        "producer's own previous poses (r3d_gpu_frame_t.pmv / pproj)\n",
        double(g_h.t), (unsigned long long)n.blend_draws);
}

}  // namespace

// Takes no lock, so it may run only on the thread that applies packets or after the consumer has
// been joined.
void chk_report() {
  report_counts();
  report_queue();
  report_draws();
  report_textures();
}
