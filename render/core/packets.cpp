// The picture packets: the pool, its lock and queue, the submission with
// its copies, the folding of packets the render thread has not reached,
// the size requests, the front end's picture and apply_state. See
// packets.h.
#include "render/core/packets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/pacing.h"
#include "render/core/texcache.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/field_clock.h"

namespace {

// The wait is bounded so that claim_packet looks at the pool, the queue and the stop flag again at
// least every 20 ms, even when no packet is released.
constexpr auto k_producer_wait = std::chrono::milliseconds(20);
constexpr int32_t k_sheet_rows_with_car = 3072;
constexpr uint64_t k_sheet_row_bytes = uint64_t(k_r3d_sheet_width) * 2;
// The arena check's screenshot schedule.
constexpr uint64_t k_check_first = 3000, k_check_last = 21000, k_check_every = 2000;

pk_packet g_pk[k_pk_pool];
// Oldest first. A packet is queued once between being claimed and being taken or folded, so as
// many slots as the pool has packets are enough and queue_packet needs no check for a full queue.
pk_packet* g_q[k_pk_pool];
int g_nq = 0;
std::mutex g_lock;  // the states, the queue, g_cur and g_prv
std::condition_variable g_cv_prod;  // a producer waits for a free packet
std::condition_variable g_cv_cons;  // the render thread waits for a queued one
std::condition_variable g_cv_sweep;  // a submission waits for a filter sweep
std::atomic<int> g_stop{0};
std::atomic<int> g_mt{0};
pk_packet* g_cur = nullptr;
pk_packet* g_prv = nullptr;

// The game thread's memory of what the last packets already carry.
int64_t g_m_sheet_gen = -1;
// The arena generation of the last submission. Starting at -1 makes the first GPU frame after
// pk_begin carry the whole arenas, as its generation then differs.
int64_t g_m_arena_seen = -1;
// pk_begin leaves this alone, so serials go on rising from one set-up to the next. The first
// packet gets 1.
uint64_t g_m_serial = 0;
pk_requests_t g_rq{};

// The render side's sheet generation (apply_state).
int32_t g_sheet_gen = -1;

pk_setup g_setup{};

// The field whose filter sweep is done, plus one (0: none yet), and how
// long a submission waits for it.
std::atomic<uint64_t> g_sweep_mark{0};
uint32_t g_sweep_limit_ms = k_pk_sweep_wait_ms;

// The counters are atomic because the submitting and the rendering side both raise them without
// holding g_lock.
struct counters {
  std::atomic<uint64_t> submitted{0}, folds{0}, producer_waits{0}, dropped{0};
  std::atomic<uint64_t> applied{0}, drawn{0}, skipped{0}, repeats{0};
  std::atomic<uint64_t> sheet_copies{0}, full_arena_copies{0}, bad_viewport_items{0};
  std::atomic<uint64_t> submit_us{0};
};
counters g_count;

void reset_counters() {
  for (std::atomic<uint64_t>* c :
       {&g_count.submitted, &g_count.folds, &g_count.producer_waits, &g_count.dropped, &g_count.applied,
        &g_count.drawn, &g_count.skipped, &g_count.repeats, &g_count.sheet_copies,
        &g_count.full_arena_copies, &g_count.bad_viewport_items, &g_count.submit_us})
    c->store(0);
}

pk_ui_layer_t g_uil{};

int answer_one() { return 1; }
int answer_zero() { return 0; }
int no_shot(uint64_t) { return 0; }
int no_sweep(uint64_t) { return 0; }
void draw_nothing(const pk_picture*) {}
void any_thread(int) {}

kt_switch_kept g_sw_no_fold, g_sw_arena_check, g_sw_trace;

int no_fold() { return kt_switch_keep(&g_sw_no_fold, kt_sw::KT_TEST_NO_FOLD, kt_switch_value_on); }
int arena_check() { return kt_switch_keep(&g_sw_arena_check, kt_sw::KT_TEST_ARENA_CHECK, kt_switch_value_on); }
int trace_on() { return kt_switch_keep(&g_sw_trace, kt_sw::KT_TEST_TRACE, kt_switch_value_on); }

// With the switch on, fields 3000, 5000 and so on up to 21000 match, ten in all. fill_fixed marks
// them as shots, which also keeps their packets from being folded away.
int arena_check_shot(uint64_t field) {
  return arena_check() && field >= k_check_first && field <= k_check_last &&
         (field - k_check_first) % k_check_every == 0;
}

// ---- packets ----

rb_t* every_buffer(pk_packet* p, int at) {
  // Each buffer of pk_packet has to be listed. fill_fixed empties a reused packet through this
  // table and pk_end frees through it, so a buffer left out would bring its old contents into the
  // next picture and leak at the end.
  rb_t* buffers[] = {&p->viewports,      &p->gpu_viewports,  &p->instances,      &p->draws,
                     &p->colour_tables,  &p->canvas,         &p->overlay,        &p->cpu_vertices,
                     &p->cpu_batches,    &p->sheet,          &p->metadata,       &p->arena_vertices,
                     &p->arena_indices,  &p->range_vertices, &p->range_indices,  &p->ranges,
                     &p->check_vertices, &p->check_indices};
  return at < int(std::size(buffers)) ? buffers[at] : nullptr;
}

// The limit is 4,194,304 bytes of capacity. A 1280 by 720 layer needs 3,686,400 bytes and fits
// below it, while a 1920 by 1080 one needs 8,294,400 and is given back after each use.
void free_if_large(rb_t* b) {
  if (b->capacity > k_pk_keep_layer_bytes) rb_free(b);
}

// pkt_release, under g_lock: the large transient copies go, the rest keeps
// its capacity for the next field.
void release_locked(pk_packet* p) {
  rb_free(&p->sheet);
  rb_free(&p->arena_vertices);
  rb_free(&p->arena_indices);
  rb_free(&p->check_vertices);
  rb_free(&p->check_indices);
  free_if_large(&p->canvas);
  free_if_large(&p->overlay);
  p->sheet_present = 0;
  p->full_arena = 0;
  // Once g_lock is dropped the game thread may claim and refill this packet, so the caller must
  // not use its pointer any more.
  p->state = k_pk_free;
  g_cv_prod.notify_one();
}

// The caller must change the state of the returned packet before it lets go of g_lock, or a second
// claim could return the same one.
pk_packet* first_free_locked() {
  for (pk_packet& p : g_pk)
    if (p.state == k_pk_free) return &p;
  return nullptr;
}

void dequeue_front_locked() {
  // At least one packet must be queued, since the byte count is worked out from g_nq - 1. With
  // exactly one it moves nothing.
  std::memmove(g_q, g_q + 1, sizeof(g_q[0]) * size_t(g_nq - 1));
  --g_nq;
}

// Appends the newer packet's ranges to the older one's and hands the
// result to the newer.
void fold_ranges(pk_packet* older, pk_packet* newer) {
  // The three buffers are appended in step, so the data of each range still lies in the same order
  // as the ranges. With two ranges in the older packet and three in the newer, the result is five
  // with the older two first, so that the newer contents are applied last.
  rb_add(&older->range_vertices, newer->range_vertices.data, newer->range_vertices.length);
  rb_add(&older->range_indices, newer->range_indices.data, newer->range_indices.length);
  rb_add(&older->ranges, newer->ranges.data, newer->ranges.length);
  rb_swap(&older->range_vertices, &newer->range_vertices);
  rb_swap(&older->range_indices, &newer->range_indices);
  rb_swap(&older->ranges, &newer->ranges);
}

// Folds the older packet's arena and sheet data into the newer one: its own
// picture, build and layers are superseded.
void fold_locked(pk_packet* older, pk_packet* newer) {
  // A whole arena in the newer packet already contains whatever the older one carried, so the
  // older data can go. Otherwise the older whole arena moves over and the newer ranges stay to be
  // applied on top. The older packet may hold both a whole arena and ranges from an earlier fold,
  // so both are looked at.
  if (!newer->full_arena) {
    if (older->full_arena) {
      rb_swap(&older->arena_vertices, &newer->arena_vertices);
      rb_swap(&older->arena_indices, &newer->arena_indices);
      newer->full_arena = 1;
      older->full_arena = 0;
    }
    if (older->ranges.length) fold_ranges(older, newer);
  }
  // The sheet has to move along: copy_sheet has already noted its generation as sent and won't
  // copy it again until it changes. When both packets carry a sheet, the newer one wins.
  if (!newer->sheet_present && older->sheet_present) {
    rb_swap(&older->sheet, &newer->sheet);
    newer->sheet_present = 1;
    newer->sheet_rows = older->sheet_rows;
    newer->sheet_generation = older->sheet_generation;
    older->sheet_present = 0;
  }
}

// A packet to fill: the first free one, after folding when none is and two
// or more are queued; null when shutdown came during a wait.
pk_packet* claim_packet() {
  std::unique_lock<std::mutex> lock(g_lock);
  for (;;) {
    if (pk_packet* p = first_free_locked()) {
      // Marking the packet under the lock reserves it, so the long copying can then run without
      // g_lock and without holding up the render thread.
      p->state = k_pk_filling;
      return p;
    }
    // Folding needs a second packet to receive the data, so a lone queued packet is left for the
    // render thread. Only the oldest is tested for a screenshot: while a shot stands at the front
    // nothing is folded and the producer waits, but a shot in second place may still receive data.
    if (g_nq > 1 && !g_q[0]->shot && !no_fold()) {
      pk_packet* older = g_q[0];
      if (trace_on())
        kt_log_write("[%s] fold: field %llu (serial %llu) into field %llu (serial %llu)\n",
                     g_setup.device->tag, (unsigned long long)older->field, (unsigned long long)older->serial,
                     (unsigned long long)g_q[1]->field, (unsigned long long)g_q[1]->serial);
      fold_locked(older, g_q[1]);
      dequeue_front_locked();
      release_locked(older);
      ++g_count.folds;
      continue;
    }
    // This counts rounds of waiting, not submissions: one that is blocked for 100 ms adds about
    // five.
    ++g_count.producer_waits;
    g_cv_prod.wait_for(lock, k_producer_wait);
    // The stop flag is read only after a wait, so a submission that finds a free packet during
    // shutdown is still filled and queued.
    if (g_stop.load()) return nullptr;
  }
}

void queue_packet(pk_packet* p) {
  int queued;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    p->state = k_pk_queued;
    // From here on the render thread may take the packet as soon as the lock is released, so its
    // contents must be complete before this call.
    g_q[g_nq++] = p;
    queued = g_nq;
    g_cv_cons.notify_one();
  }
  if (trace_on())
    kt_log_write("[%s] submit: field %llu serial %llu shot %d 3d %d gpu %d full arena %d ranges %llu "
                 "sheet %d queued %d\n",
                 g_setup.device->tag, (unsigned long long)p->field, (unsigned long long)p->serial, p->shot,
                 p->has_3d, p->gpu, p->full_arena, (unsigned long long)(p->ranges.length / sizeof(gm_dirty_t)),
                 p->sheet_present, queued);
}

// ---- filling ----

void fill_fixed(pk_packet* p, int view_x, int view_y, int view_width, int view_height, int flags) {
  p->field = kaltorrecomp_frame_count();
  p->shot = (g_setup.shot_wanted(p->field) || arena_check_shot(p->field)) ? 1 : 0;
  p->has_3d = 0;
  p->gpu = 0;
  // The sizes are taken from the requests at this moment. A later pk_requests_set changes the next
  // packet and not the ones already queued.
  p->canvas_width = g_rq.canvas_width;
  p->canvas_height = g_rq.canvas_height;
  p->window_width = g_rq.window_width;
  p->window_height = g_rq.window_height;
  p->internal_width = g_rq.internal_width;
  p->internal_height = g_rq.internal_height;
  p->view_x = view_x;
  p->view_y = view_y;
  p->view_width = view_width;
  p->view_height = view_height;
  p->flags = flags;
  p->unlocked = g_setup.framerate_unlocked() ? 1 : 0;
  p->camera_cut = 0;
  p->submit_us = rc_now_us();
  p->serial = ++g_m_serial;
  // Only the lengths are reset. The copying below appends, so old items would otherwise stay in
  // front of the new ones, while the kept capacity saves allocating again.
  for (int k = 0; rb_t* b = every_buffer(p, k); ++k) b->length = 0;
  p->sheet_present = 0;
  p->full_arena = 0;
  p->build = r3d_frame_t{};
  p->gpu_frame = r3d_gpu_frame_t{};
}

// The requested canvas size's pixels, as many as the caller's layer holds,
// black behind them.
void copy_layer(rb_t* b, const uint32_t* pixels, uint64_t have, uint64_t want) {
  // With 300,000 pixels held and 640 by 480 wanted, 300,000 are copied and the last 7,200 are
  // zeroed. Without pixels the whole layer is zeroed.
  uint64_t copied = pixels ? std::min(have, want) : 0;
  rb_reserve(b, want * 4);
  if (copied) std::memcpy(b->data, pixels, copied * 4);
  if (want > copied) std::memset(b->data + copied * 4, 0, (want - copied) * 4);
  b->length = want * 4;
}

void copy_sheet(pk_packet* p, const r3d_frame_t* build) {
  // An unchanged sheet is not sent again, which relies on every packet that carries one being
  // applied or having its sheet moved on by fold_locked.
  if (!build->sheet || build->sheet_generation == g_m_sheet_gen) return;
  // Any row count other than 3072 is treated as the standard sheet height, so the number of rows
  // copied is always one of two fixed sizes.
  int32_t rows = build->sheet_rows == k_sheet_rows_with_car ? k_sheet_rows_with_car : k_r3d_sheet_rows;
  rb_add_items(&p->sheet, build->sheet, uint64_t(rows) * k_r3d_sheet_width);
  p->sheet_present = 1;
  p->sheet_rows = rows;
  p->sheet_generation = build->sheet_generation;
  g_m_sheet_gen = build->sheet_generation;
  ++g_count.sheet_copies;
}

// Every range lies inside the arenas the frame points at.
bool ranges_inside(const r3d_gpu_frame_t* g) {
  for (int32_t r = 0; r < g->ndirty; ++r) {
    const gm_dirty_t& d = g->dirty[r];
    // The sums are made in 64 bits so that a large start cannot wrap round to a small end. A range
    // that ends exactly at the count, such as 90 plus 10 of 100, is inside.
    if (uint64_t(d.first_vertex) + d.vertex_count > g->nverts || uint64_t(d.first_index) + d.index_count > g->nidx)
      return false;
  }
  return true;
}

void copy_arena(pk_packet* p, const r3d_gpu_frame_t* g) {
  // A negative ndirty asks for the whole arenas. So does a new generation, because ranges describe
  // changes to contents the render side must already hold.
  bool whole = g->ndirty < 0 || int64_t(g->arena_gen) != g_m_arena_seen;
  if (!whole && !ranges_inside(g)) {
    kt_log_write("[%s] a dirty range lies outside the arenas: the whole arenas are copied\n", g_setup.device->tag);
    whole = true;
  }
  if (whole) {
    rb_add_items(&p->arena_vertices, g->verts, g->nverts);
    rb_add_items(&p->arena_indices, g->idx, g->nidx);
    p->full_arena = 1;
    ++g_count.full_arena_copies;
  } else {
    for (int32_t r = 0; r < g->ndirty; ++r) {
      const gm_dirty_t& d = g->dirty[r];
      // The pieces are packed one behind the other without gaps. The range records keep their
      // arena positions, and their counts tell where each piece ends in the packed data.
      rb_add_items(&p->range_vertices, g->verts + d.first_vertex, d.vertex_count);
      rb_add_items(&p->range_indices, g->idx + d.first_index, d.index_count);
      rb_add_items(&p->ranges, &d, 1);
    }
  }
  g_m_arena_seen = g->arena_gen;
  // The arena check compares the GPU buffers after apply_state with what
  // the scene model held at submission.
  if (arena_check()) {
    rb_add_items(&p->check_vertices, g->verts, g->nverts);
    rb_add_items(&p->check_indices, g->idx, g->nidx);
  }
}

// Drops the records of a copied array whose viewport index is not below
// the count: the drawing indexes the viewport records with it.
template <typename Item>
uint32_t keep_known_viewports(rb_t* b, uint32_t count, uint32_t viewports) {
  // The array is compacted in place with its order kept; the write position is never ahead of the
  // read position. With two viewports, items pointing at 0, 5, 1 and 2 shrink to those at 0 and 1,
  // and two are counted as bad.
  Item* items = reinterpret_cast<Item*>(b->data);
  uint32_t kept = 0;
  for (uint32_t k = 0; k < count; ++k)
    if (items[k].viewport < viewports) items[kept++] = items[k];
  if (kept != count) {
    g_count.bad_viewport_items += count - kept;
    b->length = uint64_t(kept) * sizeof(Item);
  }
  return kept;
}

void copy_gpu_frame(pk_packet* p, const r3d_gpu_frame_t* g, uint32_t viewports) {
  p->gpu = 1;
  copy_arena(p, g);
  // The acknowledgement comes only after copy_arena has read the dirty ranges and the arena
  // contents.
  r3d_gpu_ack();
  // Without viewport records the count is zero, and keep_known_viewports then drops every draw
  // instead of letting it index an empty array.
  uint32_t gpu_viewports = g->vp ? std::min(viewports, k_r3d_max_viewports) : 0;
  rb_add_items(&p->gpu_viewports, g->vp, gpu_viewports);
  rb_add_items(&p->instances, g->inst, g->ninst);
  if (g->meta) rb_add_items(&p->metadata, g->meta, g->ninst);
  rb_add_items(&p->draws, g->draws, g->ndraws);
  rb_add_items(&p->colour_tables, g->ctab, uint64_t(g->nctab) * k_gd_ctab_words);
  r3d_gpu_frame_t& c = p->gpu_frame;
  c.nverts = g->nverts;
  c.nidx = g->nidx;
  c.ninst = g->ninst;
  c.ndraws = keep_known_viewports<r3d_gpu_draw_t>(&p->draws, g->ndraws, gpu_viewports);
  c.nctab = g->nctab;
  c.step = g->step;
}

void copy_cpu_build(pk_packet* p, const r3d_frame_t* build) {
  rb_add_items(&p->cpu_vertices, build->vertices, build->vertex_count);
  rb_add_items(&p->cpu_batches, build->batches, build->batch_count);
  p->build.vertex_count = build->vertex_count;
  p->build.batch_count =
      keep_known_viewports<r3d_batch_t>(&p->cpu_batches, build->batch_count, build->viewport_count);
}

// The copies' pointers, once no buffer grows any more.
void point_into_buffers(pk_packet* p) {
  // Appending can move a buffer's block, so pointers taken earlier could dangle. Folding leaves
  // them valid, since it swaps only the sheet, arena and range buffers, and nothing here points
  // into those.
  p->build.viewports = rb_items<r3d_vp_t>(p->viewports);
  p->build.vertices = rb_items<r3d_vertex_t>(p->cpu_vertices);
  p->build.batches = rb_items<r3d_batch_t>(p->cpu_batches);
  if (!p->gpu) return;
  r3d_gpu_frame_t& c = p->gpu_frame;
  c.vp = rb_items<r3d_gpu_vp_t>(p->gpu_viewports);
  c.inst = rb_items<r3d_gpu_inst_t>(p->instances);
  // An empty buffer becomes null again, so the drawing can tell a frame without metadata just as
  // it could from the original frame.
  c.meta = p->metadata.length ? rb_items<r3d_gpu_meta_t>(p->metadata) : nullptr;
  c.draws = rb_items<r3d_gpu_draw_t>(p->draws);
  c.ctab = rb_items<uint32_t>(p->colour_tables);
  p->build.gpu = &c;
}

bool has_something_to_draw(const r3d_frame_t* build) {
  if (build->gpu) return build->gpu->ndraws > 0;
  return build->batch_count > 0 && build->vertex_count > 0;
}

void copy_build(pk_packet* p, const r3d_frame_t* build) {
  // This looks at the source counts, before items with unknown viewports are dropped. A build with
  // nothing to draw is still copied, because its sheet and arena changes are needed by later
  // pictures.
  if (has_something_to_draw(build)) p->has_3d = 1;
  copy_sheet(p, build);
  rb_add_items(&p->viewports, build->viewports, build->viewport_count);
  p->build.viewport_count = build->viewport_count;
  if (build->gpu)
    copy_gpu_frame(p, build->gpu, build->viewport_count);
  else
    copy_cpu_build(p, build);
  point_into_buffers(p);
}

// The game thread holds at the field a filter sweep redraws until the
// render thread has drawn and written every entry, so that the game does
// not move on meanwhile; never for ever, as the render thread may not
// reach the field. Whether to hold is asked before the packet is queued:
// once queued, the render thread may take the sweep (which then no longer
// counts as wanted) before the game thread asks.
void hold_for_sweep(uint64_t field) {
  std::unique_lock<std::mutex> lock(g_lock);
  // The condition is tested before sleeping, so a sweep that finished between queuing and this
  // call ends the hold at once. The mark is the field plus one, which keeps field 0 apart from no
  // sweep at all. A shutdown also ends the wait, without the log line.
  bool done = g_cv_sweep.wait_for(lock, std::chrono::milliseconds(g_sweep_limit_ms),
                                  [field] { return g_sweep_mark.load() == field + 1 || g_stop.load(); });
  if (!done)
    kt_log_write("[%s] filter sweep: field %llu not swept after %u ms, the game goes on\n",
                 g_setup.device->tag, (unsigned long long)field, g_sweep_limit_ms);
}

void draw_direct(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay,
                 uint64_t layer_pixels, int view_x, int view_y, int view_width, int view_height,
                 int flags) {
  uint64_t field = kaltorrecomp_frame_count();
  int shot = g_setup.shot_wanted(field) ? 1 : 0;
  // The picture points straight at the caller's build and layers with no copy made, so they must
  // stay valid until draw_frame returns.
  pk_picture picture{build, canvas,  overlay, layer_pixels, view_x, view_y, view_width, view_height,
                     flags, field,   1,       1,            shot,   -1.0f, nullptr};
  g_setup.draw_frame(&picture);
  ++g_count.drawn;
}

}  // namespace

// ---- set-up ----

namespace {

// The set-up with its null entries answered.
void fill_setup(const pk_setup& setup) {
  // The hooks filled in below can be called without a null test. set_thread_priority is not among
  // them and stays null when the host gives none.
  g_setup = setup;
  if (!g_setup.device) g_setup.device = render_device_null();
  if (!g_setup.draw_frame) g_setup.draw_frame = draw_nothing;
  if (!g_setup.vsync_on) g_setup.vsync_on = answer_one;
  if (!g_setup.framerate_unlocked) g_setup.framerate_unlocked = answer_zero;
  if (!g_setup.shot_wanted) g_setup.shot_wanted = no_shot;
  if (!g_setup.device_thread) g_setup.device_thread = any_thread;
  if (!g_setup.sweep_wanted) g_setup.sweep_wanted = no_sweep;
}

}  // namespace

void pk_begin(const pk_setup* setup) {
  fill_setup(*setup);
  int window_width = 0, window_height = 0;
  // This goes through g_setup and not the caller's set-up, as the device there may be null and has
  // just been replaced by the null device.
  g_setup.device->back_buffer_size(&window_width, &window_height);
  g_rq = pk_requests_t{setup->canvas_width, setup->canvas_height, window_width, window_height, 0, 0};
  g_stop.store(0);
  reset_counters();
  // Forgetting the generations makes the next submissions carry a full sheet and whole arenas,
  // which a newly set-up device needs.
  g_m_sheet_gen = -1;
  g_m_arena_seen = -1;
  g_sheet_gen = -1;
  g_sweep_mark.store(0);
}

int pk_threaded() { return g_mt.load(); }
void pk_set_threaded(int on) { g_mt.store(on ? 1 : 0); }

void pk_end() {
  // The render loop must have ended before this, because taken and kept packets are freed as well,
  // whatever their state.
  std::lock_guard<std::mutex> lock(g_lock);
  for (pk_packet& p : g_pk) {
    for (int k = 0; rb_t* b = every_buffer(&p, k); ++k) rb_free(b);
    p = pk_packet{};
  }
  g_nq = 0;
  g_cur = g_prv = nullptr;
  g_mt.store(0);
  // This lock is taken while g_lock is held. Code that holds the layer's lock must therefore not
  // call anything here that takes g_lock, or the two threads could block each other.
  std::lock_guard<std::mutex> ui(g_uil.lock);
  std::free(g_uil.pixels);
  g_uil.pixels = nullptr;
  g_uil.capacity = 0;
  g_uil.width = g_uil.height = 0;
  g_uil.generation = 0;
  g_uil.is_new = g_uil.on = 0;
  g_uil.copies = 0;
  fill_setup(pk_setup{});
}

const pk_setup& pk_hooks() { return g_setup; }

void pk_stop() {
  // The flag is set before the lock is taken. A waiter then either sees it in its test or is
  // already asleep when the notification comes, so no wake-up is lost. It stays set until the next
  // pk_begin.
  g_stop.exchange(1);
  std::lock_guard<std::mutex> lock(g_lock);
  g_cv_prod.notify_all();
  g_cv_cons.notify_all();
  g_cv_sweep.notify_all();
}

int pk_stopping() { return g_stop.load(); }

// ---- the game thread's operations ----

void pk_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay,
              uint64_t layer_pixels, int view_x, int view_y, int view_width, int view_height,
              int flags) {
  if (!g_mt.load()) {
    draw_direct(build, canvas, overlay, layer_pixels, view_x, view_y, view_width, view_height, flags);
    return;
  }
  uint64_t began = rc_now_us();
  pk_packet* p = claim_packet();
  // Null comes back only during shutdown, and the picture is then dropped.
  if (!p) {
    ++g_count.dropped;
    return;
  }
  fill_fixed(p, view_x, view_y, view_width, view_height, flags);
  // Negative requested sizes count as zero and give empty layers. The product is made in 64 bits
  // so that it cannot overflow.
  uint64_t want = uint64_t(std::max(p->canvas_width, 0)) * uint64_t(std::max(p->canvas_height, 0));
  copy_layer(&p->canvas, canvas, layer_pixels, want);
  copy_layer(&p->overlay, overlay, layer_pixels, want);
  if (build) copy_build(p, build);
  ++g_count.submitted;
  // The field is copied out because the packet belongs to the render side once queued and may be
  // released and refilled before hold_for_sweep runs.
  const uint64_t field = p->field;
  const bool swept = g_setup.sweep_wanted(field) != 0;
  queue_packet(p);
  // The time includes waiting for a free packet but not the hold for a filter sweep, which starts
  // after it is added.
  g_count.submit_us += rc_now_us() - began;
  if (swept) hold_for_sweep(field);
}

void pk_requests_get(pk_requests_t* out) { *out = g_rq; }
void pk_requests_set(const pk_requests_t& requests) { g_rq = requests; }

// ---- the front end's picture ----

void pk_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation) {
  std::lock_guard<std::mutex> lock(g_uil.lock);
  if (!pixels || width < 1 || height < 1) {
    // Forgetting the held size makes a later hand-over copy again.
    g_uil.on = 0;
    g_uil.width = g_uil.height = 0;
    return;
  }
  if (g_uil.width == width && g_uil.height == height && g_uil.generation == generation) return;
  uint64_t count = uint64_t(width) * uint64_t(height);
  if (g_uil.capacity < count) {
    // The block only ever grows. When realloc fails the old block stays valid and keeps its
    // capacity, so a later smaller picture can still use it; only the picture is turned off.
    void* grown = std::realloc(g_uil.pixels, count * 4);
    if (!grown) {
      g_uil.on = 0;
      g_uil.width = g_uil.height = 0;
      return;
    }
    g_uil.pixels = static_cast<uint32_t*>(grown);
    g_uil.capacity = count;
  }
  std::memcpy(g_uil.pixels, pixels, count * 4);
  g_uil.width = width;
  g_uil.height = height;
  g_uil.generation = generation;
  g_uil.is_new = 1;
  g_uil.on = 1;
  ++g_uil.copies;
}

// The reference comes back unlocked: the caller takes the layer's own lock before touching its
// fields.
pk_ui_layer_t& pk_ui_layer() { return g_uil; }

// ---- the render thread's side ----

int pk_take(pk_packet** out, int wait_ms) {
  // The out array needs room for k_pk_pool pointers, as the whole pool may be queued. A wait_ms of
  // 0 only polls, and packets still queued at shutdown are handed out as usual.
  std::unique_lock<std::mutex> lock(g_lock);
  if (g_nq == 0 && wait_ms > 0 && !g_stop.load())
    g_cv_cons.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return g_nq > 0 || g_stop.load(); });
  int taken = g_nq;
  for (int k = 0; k < taken; ++k) {
    g_q[k]->state = k_pk_taken;
    out[k] = g_q[k];
  }
  g_nq = 0;
  return taken;
}

// The packet must be newly taken and not already kept. With A current, keeping B unlocked makes A
// the previous one; keeping C unlocked releases A and leaves B and C; keeping D locked then
// releases both and leaves D alone.
void pk_keep(pk_packet* packet, int unlocked) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_prv) release_locked(g_prv);
  g_prv = nullptr;
  if (unlocked) {
    g_prv = g_cur;
  } else if (g_cur) {
    release_locked(g_cur);
  }
  g_cur = packet;
}

pk_packet* pk_current() {
  // The lock covers only the reading of the pointer. The packet itself stays valid until a later
  // pk_keep or pk_end lets it go.
  std::lock_guard<std::mutex> lock(g_lock);
  return g_cur;
}

pk_packet* pk_previous() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_prv;
}

void pk_release(pk_packet* packet) {
  std::lock_guard<std::mutex> lock(g_lock);
  release_locked(packet);
}

// Each taken packet has to pass through here in submission order, even when its picture is not
// drawn: sheet and arena changes are sent once, and a missed one would leave later pictures with
// stale data.
void apply_state(const pk_packet* packet) {
  if (packet->sheet_present) {
    g_setup.device->write_texture(g_setup.sheet, 0, 0, k_r3d_sheet_width, packet->sheet_rows,
                                  packet->sheet.data, uint32_t(k_sheet_row_bytes));
    g_sheet_gen = packet->sheet_generation;
    // The texture cache drops the entries whose texels changed.
    tc_sheet_written(rb_items<uint16_t>(packet->sheet),
                     int32_t(std::min<uint64_t>(uint64_t(std::max(packet->sheet_rows, 0)),
                                                packet->sheet.length / k_sheet_row_bytes)));
  }
  // A folded packet can hold a whole arena and newer ranges together, so the whole one has to go
  // first or it would overwrite them.
  if (packet->full_arena) arena_apply_whole(packet->arena_vertices, packet->arena_indices);
  if (packet->ranges.length) arena_apply_ranges(packet->ranges, packet->range_vertices, packet->range_indices);
  // The check copies are filled only while the arena check is on. The comparison comes last, when
  // the buffers should match the submission, and it holds after a fold too, since the newer packet
  // keeps its own check copies.
  if (packet->check_vertices.length || packet->check_indices.length)
    arena_verify(packet->check_vertices, packet->check_indices);
  ++g_count.applied;
}

// ---- the filter sweep ----

void pk_sweep_done(uint64_t field) {
  // The mark is atomic, yet the lock is still needed: without it the store and the notification
  // could fall between the waiter's test and its sleep, and the hold would run to its limit.
  std::lock_guard<std::mutex> lock(g_lock);
  g_sweep_mark.store(field + 1);
  g_cv_sweep.notify_all();
}

void pk_sweep_wait_limit(uint32_t ms) { g_sweep_limit_ms = ms ? ms : k_pk_sweep_wait_ms; }

// ---- counts and tests ----

void pk_stats_get(pk_stats* out) {
  *out = pk_stats{g_count.submitted,    g_count.folds,   g_count.producer_waits, g_count.dropped,
                  g_count.applied,      g_count.drawn,   g_count.skipped,        g_count.repeats,
                  g_count.sheet_copies, g_count.full_arena_copies, g_count.bad_viewport_items,
                  g_count.submit_us};
}

void pk_count_picture(int drawn, int skipped, int repeat) {
  if (drawn) ++g_count.drawn;
  if (skipped) ++g_count.skipped;
  if (repeat) ++g_count.repeats;
}

void pk_count_bad_viewport_items(uint64_t count) { g_count.bad_viewport_items += count; }

void pk_pool(pk_pool_view* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (int k = 0; k < k_pk_pool; ++k) out->states[k] = g_pk[k].state;
  out->queued = g_nq;
}

// The index is not checked and must be from 0 to 6. No lock is taken, so the caller must know that
// no other thread is changing the packet.
pk_packet* pk_slot(int index) { return &g_pk[index]; }
