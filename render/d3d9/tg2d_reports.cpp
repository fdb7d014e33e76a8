// The GPU 2D layers' report accessors and the 2D lines of the back end's
// timing report. The decisions' counters and the layers' totals are summed
// over the run here; every accessor keeps its own mark of those sums, so
// each answers for the window since its own previous call.
#include <cstring>

#include "render/d3d9/tg2d_layers.h"
#include "runtime/core/log.h"

namespace {

// Treated as a flat run of 64-bit words: run_now adds and window_of subtracts word by word through
// memcpy, so a narrower or floating-point member would give wrong sums.
struct sums_t {
  tg2d_counts_t n;
  tg2d_layer_totals_t l;
};
// Only the sizes are checked here. That each member is itself a 64-bit count is a rule to keep
// when adding a field.
static_assert(sizeof(tg2d_counts_t) % 8 == 0 && sizeof(tg2d_layer_totals_t) % 8 == 0);

sums_t g_run;
// One mark per accessor, zero at the start, so a first call answers for the whole run so far. Two
// accessors sharing a mark would cut each other's windows short.
sums_t g_mark_stats, g_mark_cover, g_mark_early, g_mark_inc, g_mark_floor, g_mark_align, g_mark_timing;

constexpr size_t k_words = sizeof(sums_t) / 8;

// The run's sums now: the decisions' window folded in.
sums_t run_now() {
  // The counts taken are increments and are added to g_run.n, while the layers' totals are already
  // running sums and replace the old ones.
  const tg2d_counts_t window = tg2d_counts_take();
  uint64_t into[sizeof(tg2d_counts_t) / 8], add[sizeof(tg2d_counts_t) / 8];
  std::memcpy(into, &g_run.n, sizeof into);
  std::memcpy(add, &window, sizeof add);
  for (size_t k = 0; k < sizeof into / 8; ++k) into[k] += add[k];
  std::memcpy(&g_run.n, into, sizeof into);
  g_run.l = tg2d_layer_totals();
  return g_run;
}

// The growth since the mark, which moves to now.
sums_t window_of(sums_t* mark) {
  // With 100 passes at the mark and 130 now, the result is 30 and the mark becomes 130, so the
  // next window starts from there.
  const sums_t now = run_now();
  uint64_t a[k_words], b[k_words];
  std::memcpy(a, &now, sizeof a);
  std::memcpy(b, mark, sizeof b);
  for (size_t k = 0; k < k_words; ++k) a[k] -= b[k];
  *mark = now;
  sums_t out;
  std::memcpy(&out, a, sizeof out);
  return out;
}

// A window without samples gives 0.0 instead of a division by zero; per follows the same rule.
double percent(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }
double per(double value, uint64_t count) { return count ? value / double(count) : 0.0; }

int culling_on() { return tg2d_switches().cull != k_tg2d_cull_off; }
// The incremental switch counts only while culling is on; with culling off it is reported as off,
// whatever its own setting.
int incremental_on() { return tg2d_switches().inc && culling_on(); }

}  // namespace

void r3d_d3d9_2d_stats(int* on, uint64_t* passes_drawn, uint64_t* rows, double* ms_per_draw, uint64_t* checks,
                       uint64_t* failed_checks) {
  // Times are summed in microseconds: 2500 over 2 draws is reported as 1.25 ms.
  const sums_t w = window_of(&g_mark_stats);
  *on = g_2d_gpu > 0;
  *passes_drawn = w.l.passes_drawn;
  *rows = w.l.rows;
  *ms_per_draw = per(double(w.l.draw_us) * 0.001, w.l.draws);
  // Unlike the figures above, these two are totals since the start, not a window's growth.
  tg2d_check_counts(checks, failed_checks);
}

int r3d_d3d9_2d_gpu() { return g_2d_gpu > 0; }

void r3d_d3d9_2d_cover(double* blocks_percent, double* quads_per_pass, int* culling) {
  const sums_t w = window_of(&g_mark_cover);
  // Without culling every block of every pass is drawn.
  *blocks_percent = culling_on() ? percent(w.n.blocks_drawn, w.n.blocks) : 100.0;
  *quads_per_pass = per(double(w.n.quads), w.n.passes);
  *culling = culling_on();
}

double r3d_d3d9_2d_early() {
  const sums_t w = window_of(&g_mark_early);
  return percent(w.n.early_unchanged, w.n.passes);
}

uint64_t r3d_d3d9_2d_inc(double* changed_percent, double* unchanged_percent, double* whole_percent, int* incremental,
                         double* cover_ms, double* hash_ms) {
  const sums_t w = window_of(&g_mark_inc);
  *changed_percent = percent(w.n.blocks_changed, w.n.blocks);
  *unchanged_percent = percent(w.n.unchanged, w.n.passes);
  *whole_percent = percent(w.n.whole, w.n.passes);
  *incremental = incremental_on();
  *cover_ms = per(double(w.n.cover_us) * 0.001, w.l.draws);
  *hash_ms = per(double(w.n.hash_us) * 0.001, w.l.draws);
  // This is also the divisor of changed_percent, so a result of 0 tells the caller that its 0 %
  // means no data.
  return w.n.blocks;
}

void r3d_d3d9_2d_floor(double* empty_percent, double* region_percent, double* composited_percent,
                       double* rects_per_composite, uint64_t* blank_tiles) {
  // The blank tile count is read directly and does not depend on this window.
  const sums_t w = window_of(&g_mark_floor);
  *empty_percent = percent(w.n.empty_skipped, w.n.passes);
  *region_percent = percent(w.l.region_pixels, w.l.target_pixels);
  *composited_percent = percent(w.l.comp_pixels, w.l.comp_target_pixels);
  *rects_per_composite = per(double(w.l.comp_rects), w.l.composites);
  *blank_tiles = tg2d_blank_tiles();
}

void r3d_d3d9_resolve_align_stats(uint64_t* rects, uint64_t* unaligned, uint64_t* other) {
  const sums_t w = window_of(&g_mark_align);
  *rects = w.l.inc_rects;
  *unaligned = w.l.inc_unaligned;
  *other = 0;
}

void tg2d_timing_lines(int width, int height, void (*parts_line)()) {
  // Taken once for all the lines below, so their figures describe the same stretch of the run; a
  // second call would already start a new window.
  const sums_t w = window_of(&g_mark_timing);
  const double ms = per(double(w.l.draw_us) * 0.001, w.l.draws);
  kt_log_write("[d3d9-pc] 2d kept layers%s: %.1f %% of the blocks drawn again, %.1f %% of the passes unchanged (%.1f "
               "%% by round 18's early test), %.1f %% drawn whole; %lu layer pairs, %.3f ms each on the CPU (upload, "
               "cover %.3f, hashes %.3f, commands)\n",
               incremental_on() ? "" : " (incremental off)", percent(w.n.blocks_changed, w.n.blocks),
               percent(w.n.unchanged, w.n.passes), percent(w.n.early_unchanged, w.n.passes),
               percent(w.n.whole, w.n.passes), (unsigned long)w.l.draws, ms,
               per(double(w.n.cover_us) * 0.001, w.l.draws), per(double(w.n.hash_us) * 0.001, w.l.draws));
  kt_log_write("[d3d9-pc] 2d early test failed by: %s\n", tg2d_early_why());
  // Called without a null check, so a valid function is required; what it logs lands between the
  // early test's line and the cover line.
  parts_line();
  const int culling = culling_on();
  kt_log_write("[d3d9-pc] 2d: ps2d on %.1f %% of the blocks (KT_2D_CULL=%d), ~%.0f quads a pass; %.1f %% of the "
               "passes empty; resolve %.1f %%; composites over %.1f %% of the target (~%.1f rectangles each); %llu "
               "blank tiles\n",
               culling ? percent(w.n.blocks_drawn, w.n.blocks) : 100.0, culling, per(double(w.n.quads), w.n.passes),
               percent(w.n.empty_skipped, w.n.passes), percent(w.l.region_pixels, w.l.target_pixels),
               percent(w.l.comp_pixels, w.l.comp_target_pixels), per(double(w.l.comp_rects), w.l.composites),
               (unsigned long long)tg2d_blank_tiles());
  kt_log_write("[d3d9-pc] 2d resolve rectangles: %llu redrawn, %llu with an edge or a corner not a multiple of 8 "
               "(canvas %dx%d)\n",
               (unsigned long long)w.l.inc_rects, (unsigned long long)w.l.inc_unaligned, width, height);
}
