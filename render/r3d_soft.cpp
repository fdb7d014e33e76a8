// The software 3D rasterizer's entry points: the depth buffer and the
// decoded-texel scratch it keeps between fields, the pick switch, the choice
// between the four-lane and the eight-lane drawing, which draw the same
// picture, and the band workers that draw horizontal bands of the canvas at
// the same time (the same picture again: each pixel lies in one band), and
// that take the scene build's runs of leaves while it draws its list.
#include "render/r3d_soft.h"

#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_tex.h"
#include "render/r3d_soft_fill.h"
#include "runtime/core/switches.h"

namespace r3d_soft_lanes4 {
#define R3D_SOFT_LANES 4
#include "render/r3d_soft_fill.inc"
}  // namespace r3d_soft_lanes4

namespace {

// ---- depth buffer -------------------------------------------------------------------------

float* g_depth;
size_t g_depth_capacity;  // floats

// Room for n floats; false (the old buffer kept) when memory runs out.
bool depth_reserve(size_t n) {
  if (n <= g_depth_capacity) return true;
  void* grown = std::realloc(g_depth, n * sizeof(float));
  if (!grown) return false;
  g_depth = static_cast<float*>(grown);
  g_depth_capacity = n;
  return true;
}

// One byte per canvas row: its depth cleared for the run of batches being
// drawn; and one count per row: the work the last draw in bands took on it,
// which holds for a canvas of g_work_rows rows (0: none measured yet).
uint8_t* g_row_ready;
uint32_t* g_row_work;
size_t g_row_capacity;
int g_work_rows;

bool rows_reserve(size_t n) {
  if (n <= g_row_capacity) return true;
  void* ready = std::realloc(g_row_ready, n);
  if (ready) g_row_ready = static_cast<uint8_t*>(ready);
  void* work = ready ? std::realloc(g_row_work, n * sizeof(uint32_t)) : nullptr;
  if (work) g_row_work = static_cast<uint32_t*>(work);
  if (!ready || !work) return false;
  g_row_capacity = n;
  g_work_rows = 0;  // the counts did not move with the rows
  return true;
}

// ---- the drawing's form -------------------------------------------------------------------

int g_lanes;  // tests: 1, 4 or 8 forced; 0 the widest the processor has
int g_bands;  // tests: the number of bands forced; 0 as the canvas and the processors allow

bool lanes8() {
  static const bool available = r3d_soft_lanes8::available();
  return available;
}

void fill_band(const r3d_soft_target& target, bool wide) {
  if (wide) {
    r3d_soft_lanes8::fill(target);
  } else {
    r3d_soft_lanes4::fill(target);
  }
}

// Waits between the threads of a draw in bands. Handing a draw to a
// sleeping thread and back costs a hundred microseconds or more on some
// machines (more under a hypervisor), as much as a band's drawing, so a
// thread that waits spins for a while first, and sleeps only when the wait
// runs long; a change wakes sleepers, and costs no system call when there
// are none.
class spin_wait {
 public:
  using clock = std::chrono::steady_clock;
  // Returns once done() holds: spinning for up to `spin` first, then
  // asleep until a wake() after done() holds.
  template <class Done>
  void until(Done done, std::chrono::microseconds spin) {
    if (spin_until(done, spin)) return;
    std::unique_lock<std::mutex> hold(lock_);
    sleepers_.fetch_add(1);
    moved_.wait(hold, done);
    sleepers_.fetch_sub(1);
  }
  // Asleep until done() holds or the clock reaches `wake_at`; done().
  template <class Done>
  bool sleep_until(Done done, clock::time_point wake_at) {
    std::unique_lock<std::mutex> hold(lock_);
    sleepers_.fetch_add(1);
    bool ended = moved_.wait_until(hold, wake_at, done);
    sleepers_.fetch_sub(1);
    return ended;
  }
  // Called after what a waiter's done() reads has changed.
  void wake() {
    if (sleepers_.load() == 0) return;
    // A sleeper counted itself before its last look at done(), under the
    // lock, so taking the lock here means it is asleep or sees the change.
    { std::lock_guard<std::mutex> hold(lock_); }
    moved_.notify_all();
  }

 private:
  template <class Done>
  static bool spin_until(Done done, std::chrono::microseconds spin) {
    const auto end = clock::now() + spin;
    for (;;) {
      for (int i = 0; i < 64; i++) {
        if (done()) return true;
        relax();
      }
      if (clock::now() >= end) return done();
      // Another thread of this program waiting for the processor (the
      // sound board's, say) runs in the meantime.
      std::this_thread::yield();
    }
  }
  static void relax() {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }
  std::mutex lock_;
  std::condition_variable moved_;
  std::atomic<int> sleepers_{0};
};

// How long a band's thread spins for within a draw, where the others are
// at work. Between draws, which come at the pace of the fields, a worker
// sleeps until the next is due, less a margin, as the last two draws'
// starts tell, and then spins for it for twice the margin: a draw handed
// out while every worker spins costs no system call, and waits for no
// thread to wake. Draws further apart than the longest pace, or a draw
// that comes later than the spin, find the workers asleep and wake them.
constexpr std::chrono::microseconds k_spin_in_draw{2000}, k_draw_margin{1000};
constexpr std::chrono::milliseconds k_longest_pace{100};

// The layers below a band's rows, its triangles (the bins' list of the
// band, or without bins every triangle), the layers above.
void fill_between(const r3d_soft_target& target, const r3d_soft_layers& layers, bool wide,
                  const r3d_soft_bins* bins, int band) {
  if (layers.below) layers.below(layers.context, target.row0, target.row1);
  if (!bins) {
    fill_band(target, wide);
  } else if (wide) {
    r3d_soft_lanes8::fill_listed(target, *bins, band);
  } else {
    r3d_soft_lanes4::fill_listed(target, *bins, band);
  }
  if (layers.above) layers.above(layers.context, target.row0, target.row1);
}

// One hand-out to the workers: a draw in bands, or a job's parts. The
// caller fills a slot in for each and keeps it until the next use of that
// slot, so a worker that comes late finds nothing left to take and leaves
// it, while the caller has gone on; it reads nothing else of the draw or
// the job. `gen` names the hand-out the slot holds (k_filling while the
// caller fills it in); `users` counts the workers in it. The caller marks a
// slot as being filled in, then waits for its users to leave; a worker
// counts itself in, then checks `gen`: of the two, one sees the other.
constexpr uint32_t k_filling = 0;
struct handout {
  std::atomic<uint32_t> gen{k_filling};
  std::atomic<int> users{0};
  // A job's parts (a draw: its triangles' parts to place).
  r3d_dl_job_fn job = nullptr;  // null: a draw
  void* context = nullptr;
  int parts = 0;
  std::atomic<int> next{0};  // the next part to take
  std::atomic<int> done{0};  // parts done
  spin_wait all_done;
  // A draw's: its bands (each target a band), layers and drawing, and the
  // threads that take part, the caller's included.
  r3d_soft_target whole{};
  r3d_soft_bins* bins = nullptr;
  const r3d_soft_target* targets = nullptr;
  int bands = 0;
  r3d_soft_layers layers{};
  bool wide = false;
  int drawing = 0;
  std::atomic<int> next_band{0};
  std::atomic<int> bands_done{0};
  spin_wait all_drawn;
};
constexpr int k_handout_slots = 4;

// The hand-out's parts while any is left, each handed to part_of and
// counted done.
template <class Part>
void take_parts(handout& h, Part part_of) {
  for (int part; (part = h.next.fetch_add(1)) < h.parts;) {
    part_of(part);
    if (h.done.fetch_add(1) + 1 == h.parts) h.all_done.wake();
  }
}

// A thread's share of a job.
void take_job(handout& h) {
  take_parts(h, [&](int part) { h.job(h.context, part); });
}

// A thread's share of a draw in bands: parts of the triangles placed while
// any is left, then, once every part is, bands drawn between their layers
// while any is left, with the thread's own texel scratch.
void take_draw(handout& h, r3d_soft_scratch* scratch) {
  take_parts(h, [&](int part) {
    if (h.wide) {
      r3d_soft_lanes8::place(h.whole, h.bins, part);
    } else {
      r3d_soft_lanes4::place(h.whole, h.bins, part);
    }
  });
  h.all_done.until([&] { return h.done.load() == h.parts; }, k_spin_in_draw);
  for (int band; (band = h.next_band.fetch_add(1)) < h.bands;) {
    r3d_soft_target target = h.targets[band];
    target.scratch = scratch;
    fill_between(target, h.layers, h.wide, h.bins, band);
    if (h.bands_done.fetch_add(1) + 1 == h.bands) h.all_drawn.wake();
  }
}

// ---- bands --------------------------------------------------------------------------------

// At most this many bands, and no band shorter than this many rows unless a
// test forces it: below that the hand-over costs more than it saves.
constexpr int k_max_bands = k_r3d_soft_max_bands;
constexpr int k_min_band_rows = 64;
// The bands the threads take in turn: a few a thread, none shorter than
// this many rows.
constexpr int k_max_row_bands = k_r3d_soft_max_row_bands;
constexpr int k_row_bands_a_thread = k_max_row_bands / k_max_bands;
constexpr int k_min_row_band_rows = 8;

// The processors this process may run on.
int processors_allowed() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n ? int(n) : 1;
}

// The workers that draw bands beside the calling thread. They start at the
// first draw that wants them and stay until r3d_soft_shutdown. The pool is
// never destroyed by a static destructor: a program that does not shut it
// down leaves with the workers waiting.
struct band_pool {
  std::mutex lock;  // the threads, their start and their stop
  std::vector<std::thread> threads;
  // The hand-outs: the latest is numbered `handed` and lies in slot
  // handed % k_handout_slots, filled in by the caller before `handed`
  // moves. Only the caller hands out.
  handout slots[k_handout_slots];
  std::atomic<uint32_t> handed{0};
  std::atomic<bool> stopping{false};
  spin_wait start;                     // for the workers: a hand-out or the stop
  // When the next draw is due to start, from the last two (the clock's
  // count; 0: not known).
  std::atomic<int64_t> next_due{0};
  spin_wait::clock::time_point last_start{};  // the caller's only
  // Each thread's texel scratch, the caller's first.
  r3d_soft_scratch scratch[k_max_bands];
  // The draw's triangles placed for its bands; kept between draws.
  r3d_soft_bins bins;
};

band_pool* g_pool;
std::once_flag g_pool_made;

// Worker `worker` (1 and up): waits for a hand-out after the `seen`th,
// takes its share, leaves it.
void band_worker(band_pool* pool, int worker, uint32_t seen) {
  using clock = spin_wait::clock;
  for (;;) {
    const auto moved = [&] { return pool->handed.load() != seen || pool->stopping.load(); };
    const int64_t due = pool->next_due.load();
    const clock::time_point wake_at = clock::time_point(clock::duration(due)) - k_draw_margin;
    if (due == 0 || !pool->start.sleep_until(moved, wake_at)) pool->start.until(moved, 2 * k_draw_margin);
    if (pool->stopping.load()) return;
    seen = pool->handed.load();  // hand-outs missed while asleep are done: the latest is the one to join
    handout& h = pool->slots[seen % k_handout_slots];
    h.users.fetch_add(1);
    if (h.gen.load() == seen) {
      if (h.job) {
        take_job(h);
      } else if (worker < h.drawing) {  // else fewer threads this time
        take_draw(h, &pool->scratch[worker]);
      }
    }
    h.users.fetch_sub(1);
  }
}

// The slot for the next hand-out, numbered *gen, marked as being filled in
// and left by every worker, with `parts` parts none of which is taken.
handout& slot_for_next(band_pool* pool, int parts, uint32_t* gen) {
  uint32_t next = pool->handed.load() + 1;
  if (next == k_filling) next++;
  *gen = next;
  handout& h = pool->slots[next % k_handout_slots];
  h.gen.store(k_filling);
  while (h.users.load() != 0) std::this_thread::yield();  // a worker late for its last use
  h.parts = parts;
  h.next.store(0);
  h.done.store(0);
  return h;
}

void hand_out(band_pool* pool, handout& h, uint32_t gen) {
  h.gen.store(gen);
  pool->handed.store(gen);
  pool->start.wake();
}

// The scene build's runner: the job's parts on this thread and the
// workers, at the draws' pace.
void run_on_pool(r3d_dl_job_fn job, void* context, int parts) {
  band_pool* pool = g_pool;
  uint32_t gen = 0;
  handout& h = slot_for_next(pool, parts, &gen);
  h.job = job;
  h.context = context;
  hand_out(pool, h, gen);
  take_job(h);
  h.all_done.until([&] { return h.done.load() == parts; }, k_spin_in_draw);
}

band_pool* pool_of() {
  std::call_once(g_pool_made, [] { g_pool = new band_pool; });
  return g_pool;
}

// Starts the workers `threads` - 1, if not yet running; false when a
// thread cannot be had (the caller then draws one band).
bool pool_start(band_pool* pool, int threads) {
  std::lock_guard<std::mutex> hold(pool->lock);
  if (pool->stopping.load()) return false;
  while (int(pool->threads.size()) < threads - 1) {
    int number = int(pool->threads.size()) + 1;
    std::thread worker;
    try {
      worker = std::thread(band_worker, pool, number, pool->handed.load());
    } catch (...) {
      return false;
    }
    pool->threads.push_back(std::move(worker));
  }
  // The scene build draws its list on the same threads.
  r3d_dl_set_runner(run_on_pool, int(pool->threads.size()) + 1);
  return true;
}

// Draws every target (a band each) on this thread and `threads` - 1
// workers, and returns when all are drawn. The bins are reserved for the
// draw. Only the drawing thread hands out draws.
void pool_draw(band_pool* pool, const r3d_soft_target& whole, const std::vector<r3d_soft_target>& targets,
               const r3d_soft_layers& layers, int threads, bool wide) {
  uint32_t gen = 0;
  handout& h = slot_for_next(pool, pool->bins.parts, &gen);
  h.job = nullptr;
  h.whole = whole;
  h.bins = &pool->bins;
  h.targets = targets.data();
  h.bands = int(targets.size());
  h.layers = layers;
  h.wide = wide;
  h.drawing = threads;
  h.next_band.store(0);
  h.bands_done.store(0);
  const spin_wait::clock::time_point now = spin_wait::clock::now();
  const auto pace = now - pool->last_start;
  pool->next_due.store(pace < k_longest_pace ? (now + pace).time_since_epoch().count() : 0);
  pool->last_start = now;
  hand_out(pool, h, gen);
  take_draw(h, &pool->scratch[0]);
  h.all_drawn.until([&] { return h.bands_done.load() == h.bands; }, k_spin_in_draw);
}

// The first row of each band (and first[bands] = height): where the rows'
// work in the last banded draw of this height reaches each band's equal share, so
// that a picture whose work lies in a few rows (a road below an empty sky)
// keeps every band busy; equal heights when nothing was measured. Every
// band gets a row at least. Any cut draws the same picture.
void band_rows(int height, int bands, int first[k_max_row_bands + 1]) {
  uint64_t total = 0;
  if (g_work_rows == height) {
    for (int y = 0; y < height; y++) total += g_row_work[y];
  }
  first[0] = 0;
  first[bands] = height;
  if (total == 0) {
    for (int b = 1; b < bands; b++) first[b] = int(int64_t(height) * b / bands);
    return;
  }
  uint64_t sum = 0;
  int y = 0;
  for (int b = 1; b < bands; b++) {
    uint64_t share = total * uint64_t(b) / uint64_t(bands);
    while (y < height && sum + g_row_work[y] <= share) sum += g_row_work[y++];
    int lo = first[b - 1] + 1, hi = height - (bands - b);
    first[b] = y < lo ? lo : y > hi ? hi : y;
    while (y < first[b]) sum += g_row_work[y++];
  }
}

// The bands the threads of a draw take in turn.
int row_bands_for(int height, int threads) {
  if (threads < 2) return 1;
  int bands = height / k_min_row_band_rows;
  if (bands > k_row_bands_a_thread * threads) bands = k_row_bands_a_thread * threads;
  if (bands < threads) bands = threads;
  return bands > height ? height : bands;
}

// The number of threads for a canvas of `height` rows.
int bands_for(int height) {
  int bands = g_bands;
  if (bands == 0) {
    static const int allowed = processors_allowed();
    bands = height / k_min_band_rows;
    if (bands > allowed) bands = allowed;
    if (bands > k_max_bands) bands = k_max_bands;
  }
  if (bands > height) bands = height;
  return bands < 1 ? 1 : bands;
}

// The fewest triangles a part of the placing takes, unless the draw has
// fewer.
constexpr uint64_t k_part_triangles = 256;

// Room in the bins for a draw of `bands` bands, each band's thread placing
// its part of the triangles; false when memory runs out.
bool bins_reserve(r3d_soft_bins* bins, const r3d_frame_t* build, int bands, const int first[]) {
  bins->bands = bands;
  bins->triangles = r3d_soft_lanes4::triangles(build);
  // Parts enough that a thread late to start finds the others have placed
  // its share, and none too small to be worth taking.
  uint64_t parts = bins->triangles / k_part_triangles;
  bins->parts = int(parts < 1 ? 1 : parts > uint64_t(k_r3d_soft_max_parts) ? k_r3d_soft_max_parts : parts);
  for (int b = 0; b <= bands; b++) bins->row0[b] = first[b];
  // A part's share, rounded up, and each may be cut into two.
  uint64_t most = 2 * ((bins->triangles + uint64_t(bins->parts) - 1) / uint64_t(bins->parts));
  if (most > UINT32_MAX) return false;
  for (int part = 0; part < bins->parts; part++) {
    if (!r3d_soft_buffer_reserve(&bins->placed[part], most * k_r3d_soft_placed_bytes)) return false;
    for (int b = 0; b < bands; b++) {
      if (!r3d_soft_buffer_reserve(&bins->lists[part][b], most * sizeof(uint32_t))) return false;
    }
  }
  return true;
}

}  // namespace

bool r3d_soft_buffer_reserve(r3d_soft_buffer* buffer, size_t bytes) {
  if (bytes <= buffer->bytes) return true;
  // Grown by half again at least, so that a draw a little larger than the
  // last does not move it again.
  size_t want = bytes < buffer->bytes + buffer->bytes / 2 ? buffer->bytes + buffer->bytes / 2 : bytes;
  void* grown = std::realloc(buffer->data, want);
  if (!grown) return false;
  buffer->data = grown;
  buffer->bytes = want;
  return true;
}

uint32_t* r3d_soft_texel_scratch(r3d_soft_scratch* scratch, size_t n) {
  if (n <= scratch->capacity) return scratch->texels;
  // Grown by half again at least, so that a batch's tiles are not copied at
  // every level.
  size_t have = scratch->capacity;
  size_t want = n < have + have / 2 ? have + have / 2 : n;
  void* grown = std::realloc(scratch->texels, want * sizeof(uint32_t));
  if (!grown) {
    want = n;  // without the margin, then
    grown = std::realloc(scratch->texels, want * sizeof(uint32_t));
  }
  if (!grown) return nullptr;
  scratch->texels = static_cast<uint32_t*>(grown);
  scratch->capacity = want;
  return scratch->texels;
}

// ---- sampling -----------------------------------------------------------------------------

void r3d_soft_texel4(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                     uint32_t width, uint32_t height, uint32_t format, int level, int32_t u, int32_t v,
                     float out[4]) {
  r3d_soft_lanes4::texel4(sheet, sheet_rows, flags, tex_origin, width, height, format, level, u, v, out);
}

void r3d_soft_bilinear(const uint16_t* sheet, int32_t sheet_rows, const r3d_batch_t& batch, int level,
                       float u, float v, float out[4]) {
  r3d_soft_lanes4::bilinear(sheet, sheet_rows, batch, level, u, v, out);
}

// ---- drawing ------------------------------------------------------------------------------

bool r3d_soft_set_lanes(int lanes) {
  if (lanes != 0 && lanes != 1 && lanes != 4 && lanes != 8) return false;
  if (lanes == 8 && !lanes8()) return false;
  g_lanes = lanes;
  return true;
}

bool r3d_soft_set_bands(int bands) {
  if (bands < 0 || bands > k_max_bands) return false;
  g_bands = bands;
  return true;
}

void r3d_soft_shutdown() {
  band_pool* pool = pool_of();
  std::lock_guard<std::mutex> hold(pool->lock);
  r3d_dl_set_runner(nullptr, 0);
  pool->stopping.store(true);
  pool->start.wake();
  for (std::thread& t : pool->threads) t.join();
  pool->threads.clear();
  pool->stopping.store(false);  // a later draw that wants bands starts them again
}

void r3d_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height) {
  r3d_soft_draw_layered(build, pixels, width, height, r3d_soft_layers{});
}

void r3d_soft_draw_layered(const r3d_frame_t* build, uint32_t* pixels, int width, int height,
                           const r3d_soft_layers& layers) {
  if (!pixels || width <= 0 || height <= 0) return;
  const auto layers_alone = [&] {
    if (layers.below) layers.below(layers.context, 0, height);
    if (layers.above) layers.above(layers.context, 0, height);
  };
  if (!build) return layers_alone();
  r3d_soft_target target{build, pixels, nullptr, width, height, 0, height, nullptr, nullptr, nullptr, g_lanes == 1,
                         false, 0, 0};
  const char* pick = kt_switch_value(kt_sw::R3D_PICK);
  if (pick && std::sscanf(pick, "%d,%d", &target.pick_x, &target.pick_y) == 2) {
    // The report comes from the one-pixel-at-a-time form.
    target.pick_on = true;
    target.per_pixel = true;
  }
  bool wide = !target.per_pixel && (g_lanes == 8 || (g_lanes == 0 && lanes8()));
  // The pick's report comes from one thread, in drawing order.
  int threads = target.pick_on ? 1 : bands_for(height);
  band_pool* pool = pool_of();
  if (threads > 1 && !pool_start(pool, threads)) threads = 1;
  int bands = row_bands_for(height, threads);
  // Each band's depth rows have their own padding after them.
  size_t n = size_t(width) * size_t(height);
  if (!depth_reserve(n + size_t(bands) * k_r3d_soft_depth_pad) || !rows_reserve(size_t(height))) {
    return layers_alone();
  }
  static std::vector<r3d_soft_target> targets;  // the caller's thread only
  targets.assign(size_t(bands), target);
  int first[k_max_row_bands + 1];
  band_rows(height, bands, first);
  for (int b = 0; b < bands; b++) {
    r3d_soft_target& t = targets[size_t(b)];
    t.row0 = first[b];
    t.row1 = first[b + 1];
    t.depth = g_depth + size_t(b) * k_r3d_soft_depth_pad;
    t.row_ready = g_row_ready;
    t.row_work = bands > 1 ? g_row_work : nullptr;
    t.scratch = &pool->scratch[0];  // a thread's own when in bands
  }
  if (bands > 1 && !bins_reserve(&pool->bins, build, bands, first)) {
    // No room to place the triangles once: every band's rows in one.
    targets.assign(1, target);
    targets[0].depth = g_depth;
    targets[0].row_ready = g_row_ready;
    targets[0].scratch = &pool->scratch[0];
    bands = 1;
  }
  if (bands == 1) {
    fill_between(targets[0], layers, wide, nullptr, 0);
  } else {
    r3d_soft_target whole = target;
    whole.depth = nullptr;  // placing draws nothing
    pool_draw(pool, whole, targets, layers, threads, wide);
    g_work_rows = height;
  }
}
