// The D9 packet queue and state pool. See queue.h.
#include "render/d9/queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// Hands packets from the producer to a consumer through a fixed set of slots, and owns the ring
// pool that holds their staged state. A slot goes from free to filling in d9q_take_slot, to queued
// in d9q_publish, to taken in r3d_d9_take, and back to free on release or after a fold. When slots
// or queue places run short, a packet's uploads are folded into its neighbour: its picture is lost
// but its state is kept. g_lk guards the queue, the pool and the statuses, while the producer
// fills its slot outside the lock. In in-line mode one thread is both sides, so the producer's
// calls do not wait.
constexpr size_t k_mb = size_t(1) << 20;
constexpr int k_pool_mb_default = 10;
constexpr int k_pool_mb_least = 9;
// Beyond this the pool's size is taken as this: block headers hold 32-bit
// sizes.
constexpr int k_pool_mb_most = 2048;
// Block sizes and offsets are multiples of 16, and so is the pool's size. Whatever is left at the
// pool's end is therefore either nothing or enough for a header.
constexpr size_t k_block_header = 16;
constexpr int k_idle_2d_default = 30;
constexpr uint64_t k_window_fields = 1000;

struct block_header {
  uint32_t size;  // the header included
  // Set when the owner lets go of the block. The space comes back only when the tail reaches it.
  uint32_t freed;
};
static_assert(sizeof(block_header) <= k_block_header);

r3d_d9_packet_t g_pk[k_d9_packets];
r3d_d9_staging_t g_st[k_d9_packets];
// Oldest first. A slot is queued at most once at a time, so an array of one place per slot cannot
// overflow.
r3d_d9_packet_t* g_q[k_d9_packets];
int g_nq = 0;

// Functions ending in _locked expect the caller to hold this.
std::mutex g_lk;
std::condition_variable g_cv_cons;  // consumers wait for packets
// Three kinds of waiters share this condition, so it is signalled with notify_all and each waiter
// tests its own condition again.
std::condition_variable g_cv_prod;  // producers wait for a slot, pool room or an apply
std::atomic<int> g_setup{0};
std::atomic<int> g_stop{0};
// Kept until the next take, so a wake sent just before a consumer starts to wait is not lost.
int g_wake = 0;
std::atomic<int> g_inline{0};
std::atomic<int> g_queue_max{0};

// The ring pool.
struct pool_t {
  uint8_t* base;
  size_t end;  // the capacity
  // Live blocks run from tail to head, wrapping at the end. When head equals tail, used tells a
  // full pool from an empty one.
  size_t head, tail, used, peak;
};
pool_t g_pool{};
int g_lists_failed = 0;

// Read once.
int g_pool_mb = -1;
int g_idle_n = -1;

// ---- statistics, changed under g_lk; atomics for the crash note ----

struct counters_t {
  std::atomic<uint64_t> published{0}, folds{0}, pub_folds{0}, slot_waits{0}, whole{0}, bad_ranges{0};
  uint64_t sheet_packets = 0, sheet_rows = 0, sheet_bytes = 0, private_sends = 0;
  uint64_t pool_waits = 0, heap_allocs = 0, refused_folds = 0, sync_packets = 0, sync_waits = 0, lists_cut = 0;
  double pool_wait_ms = 0, pool_wait_max_ms = 0, sync_ms = 0, sync_max_ms = 0;
};
counters_t g_c;
std::atomic<uint64_t> g_pool_used_note{0};

struct maxima_t {
  uint64_t state_bytes, state_field, sheet_bytes, whole_bytes, list_bytes;
  uint32_t instances, draws, ctabs, viewports, ranges;
};
maxima_t g_max{};

// The packets past a cap, over the run or a window of fields.
struct cap_record_t {
  uint64_t packets, over[4], dropped, first_field, last_field;
  uint32_t most[4];  // instances, draws, colour tables, viewports
};
cap_record_t g_run{}, g_window{};
// All bits set means that no window has begun yet, so the first packet prints no summary.
uint64_t g_window_index = ~0ull;

// Idle 2D.
int64_t g_idle_gen = -1;
int g_idle_have_gen = 0;
uint64_t g_idle_field = 0;
int g_spell = 0;
uint64_t g_spell_fields = 0;
uint64_t g_idle_packets = 0, g_idle_spells = 0;

// The copy in progress, for the crash note.
struct copy_note_t {
  std::atomic<const char*> what{nullptr};
  std::atomic<uint64_t> bytes{0}, field{0};
  std::atomic<const void*> source{nullptr};
  std::atomic<uint32_t> a{0}, b{0};
};
copy_note_t g_note;

uint64_t g_serial = 0;

double ms_since(uint64_t start_us) { return double(kt_stage_now_us() - start_us) / 1000.0; }

// ---- the pool ----

size_t round16(size_t n) { return (n + 15) & ~size_t(15); }

block_header* header_at(size_t at) { return reinterpret_cast<block_header*>(g_pool.base + at); }

void pool_note() { g_pool_used_note.store(g_pool.used, std::memory_order_relaxed); }

// The block's start, or SIZE_MAX when there is no room now.
size_t pool_place_locked(size_t b) {
  if (g_pool.used == 0) {
    g_pool.head = g_pool.tail = 0;
    return 0;
  }
  if (g_pool.tail < g_pool.head) {
    if (b <= g_pool.end - g_pool.head) return g_pool.head;
    if (b <= g_pool.tail) {
      // The rest at the end becomes a block already freed, so that reclaiming can step over it.
      // With end 160, tail 64 and head 112, a request for 64 does not fit in the last 48 bytes;
      // they become padding, the block goes to 0, and used reaches 160, a full pool.
      if (g_pool.head < g_pool.end) {
        const size_t rest = g_pool.end - g_pool.head;
        *header_at(g_pool.head) = block_header{uint32_t(rest), 1};
        g_pool.used += rest;
      }
      return 0;
    }
    return SIZE_MAX;
  }
  // The live part wraps here, so the only gap lies between head and tail. In a full pool it is
  // zero and nothing fits.
  if (b <= g_pool.tail - g_pool.head) return g_pool.head;
  return SIZE_MAX;
}

// Frees the pool's blocks from the tail while they are freed.
void pool_reclaim_locked() {
  if (g_pool.used == 0) {
    g_pool.head = g_pool.tail = 0;
    return;
  }
  while (g_pool.used > 0) {
    if (g_pool.tail >= g_pool.end) g_pool.tail = 0;
    const block_header* h = header_at(g_pool.tail);
    // Besides a block still in use, a size below a header or past the pool's end stops the walk,
    // since the next header could not be found from it.
    if (!h->freed || h->size < k_block_header || h->size > g_pool.end - g_pool.tail) break;
    g_pool.tail += h->size;
    g_pool.used -= h->size;
  }
  if (g_pool.used == 0) g_pool.head = g_pool.tail = 0;
  pool_note();
}

void free_upload_locked(r3d_d9_upload_t* u) {
  if (!u->data) return;
  if (u->heap) {
    std::free(u->data);
  } else {
    // The header lies 16 bytes before the pointer that d9q_state_alloc gave out.
    header_at(size_t(u->data - g_pool.base) - k_block_header)->freed = 1;
    pool_reclaim_locked();
  }
  // A second call for the same entry then does nothing.
  u->data = nullptr;
}

void free_uploads_locked(r3d_d9_staging_t* s) {
  for (int i = 0; i < s->n_uploads; ++i) free_upload_locked(&s->uploads[i]);
  std::memset(s->uploads, 0, sizeof s->uploads);
  s->n_uploads = 0;
}

// pkt_release_locked.
void release_locked(r3d_d9_packet_t* p) {
  r3d_d9_staging_t* s = p->staging;
  free_uploads_locked(s);
  // A synchronous packet released without r3d_d9_uploads_done still counts as applied; otherwise
  // its producer would go on waiting in d9q_publish.
  if (s->sync && !s->applied) s->applied = 1;
  s->status = k_d9_free;
  g_cv_prod.notify_all();
}

// pkt_fold: the older packet's uploads go in front of the newer's; its
// picture is lost. Non-zero when refused.
int fold_locked(r3d_d9_packet_t* older, r3d_d9_packet_t* newer) {
  r3d_d9_staging_t* o = older->staging;
  r3d_d9_staging_t* n = newer->staging;
  // A synchronous or whole-arena packet stays by itself: its entries point into a build whose
  // producer waits for that very packet.
  if (o->sync || n->sync || o->whole || n->whole) return 1;
  if (o->n_uploads + n->n_uploads > k_d9_max_uploads) return 1;
  d9q_note_copy("a fold (the queued packets' state)", uint64_t(o->n_uploads) * sizeof(r3d_d9_upload_t), o->uploads,
                uint32_t(o->n_uploads), uint32_t(n->n_uploads));
  // Uploads are applied in array order, so the older ones must come first for the newer data to
  // win. With 2 older entries and 1 newer, the newer moves to place 2 and the older take 0 and 1.
  // The ranges may overlap, hence memmove.
  std::memmove(n->uploads + o->n_uploads, n->uploads, sizeof(r3d_d9_upload_t) * size_t(n->n_uploads));
  std::memcpy(n->uploads, o->uploads, sizeof(r3d_d9_upload_t) * size_t(o->n_uploads));
  n->n_uploads += o->n_uploads;
  // The blocks now belong to the newer packet. Clearing the entries here keeps the release of the
  // older one from freeing them.
  std::memset(o->uploads, 0, sizeof o->uploads);
  o->n_uploads = 0;
  n->has_sheet |= o->has_sheet;
  d9q_note_copy(nullptr, 0, nullptr, 0, 0);
  return 0;
}

void remove_at_locked(int at) {
  std::memmove(g_q + at, g_q + at + 1, sizeof(g_q[0]) * size_t(g_nq - at - 1));
  --g_nq;
}

// ---- set-up ----

int pool_mb_read() {
  if (g_pool_mb >= 0) return g_pool_mb;
  int32_t value = 0;
  if (!kt_switch_number(kt_sw::KT_D9_POOL_MB, &value) || value <= 0) value = k_pool_mb_default;
  g_pool_mb = std::min<int32_t>(value, k_pool_mb_most);
  return g_pool_mb;
}

void init_locked() {
  // Tested again under the lock, because two threads may both have passed the unlocked test in
  // r3d_d9_queue_init.
  if (g_setup.load()) return;
  for (int i = 0; i < k_d9_packets; ++i) {
    g_pk[i] = r3d_d9_packet_t{};
    g_st[i] = r3d_d9_staging_t{};
    g_pk[i].staging = &g_st[i];
  }
  g_nq = 0;
  const size_t bytes = size_t(std::max(pool_mb_read(), k_pool_mb_least)) * k_mb;
  g_pool = pool_t{};
  g_pool.base = static_cast<uint8_t*>(std::malloc(bytes));
  // Without memory the capacity stays 0. The producer sees that through d9q_pool_capacity and
  // sends its ranges by reference, while the sheet falls to the heap.
  if (g_pool.base) g_pool.end = bytes;
  g_lists_failed = 0;
  for (r3d_d9_staging_t& s : g_st) {
    s.lists = static_cast<uint8_t*>(std::malloc(k_d9_lists_bytes));
    // A slot without its reserved buffer still works: the producer's lists_buffer allocates one
    // from the heap.
    if (!s.lists) g_lists_failed = 1;
  }
  kt_log_write(
      "[d9-queue] round 25: the packets' memory allocated once -- the state's pool %.1f MB (staged until applied; "
      "a state past it or a whole arena goes by reference, the producer waiting for its apply), %d slots' lists "
      "of %.2f MB%s\n",
      double(g_pool.end) / double(k_mb), k_d9_packets, double(k_d9_lists_bytes) / double(k_mb),
      (!g_pool.base || g_lists_failed) ? " -- SOME FAILED: by reference / the heap" : "");
  // Stored last, so a thread that reads 1 without the lock finds the slots and the pool ready.
  g_setup.store(1);
}

// ---- texts ----

void cap_text(const cap_record_t& r, char* text, size_t size) {
  if (!text || size == 0) return;
  int n;
  if (r.packets) {
    n = std::snprintf(text, size,
                      "%llu packets past a cap (instances %llu, draws %llu, colour tables %llu, viewports %llu; %llu "
                      "draws dropped; fields %llu..%llu); the most a packet: %u instances, %u draws, %u colour "
                      "tables, %u viewports (caps %u / %u / %u / %u)",
                      (unsigned long long)r.packets, (unsigned long long)r.over[0], (unsigned long long)r.over[1],
                      (unsigned long long)r.over[2], (unsigned long long)r.over[3], (unsigned long long)r.dropped,
                      (unsigned long long)r.first_field, (unsigned long long)r.last_field, r.most[0], r.most[1],
                      r.most[2], r.most[3], k_d9_cap_instances, k_d9_cap_draws, k_d9_cap_ctabs, k_d9_cap_viewports);
  } else {
    n = std::snprintf(text, size,
                      "0 packets past a cap; the most a packet: %u instances, %u draws, %u colour tables, %u "
                      "viewports (caps %u / %u / %u / %u)",
                      r.most[0], r.most[1], r.most[2], r.most[3], k_d9_cap_instances, k_d9_cap_draws, k_d9_cap_ctabs,
                      k_d9_cap_viewports);
  }
  // Text already cut short is left as it is, and the tail is added only if it fits whole with its
  // ending zero.
  if (n < 0 || size_t(n) >= size) return;
  char tail[96];
  const int m = std::snprintf(tail, sizeof tail, "; the largest state %.2f MB, synchronous packets %llu",
                              double(g_max.state_bytes) / double(k_mb), (unsigned long long)g_c.sync_packets);
  if (m > 0 && size_t(n) + size_t(m) < size) std::memcpy(text + n, tail, size_t(m) + 1);
}

void cap_note(cap_record_t* r, const d9q_figures_t& f) {
  // The maxima take in packets within the caps too; what follows counts only those past one.
  r->most[0] = std::max(r->most[0], f.instances);
  r->most[1] = std::max(r->most[1], f.draws);
  r->most[2] = std::max(r->most[2], f.ctabs);
  r->most[3] = std::max(r->most[3], f.viewports);
  if (!f.over) return;
  if (!r->packets) r->first_field = f.field;
  r->last_field = f.field;
  r->packets++;
  // An over value of 5 counts once for the instances and once for the colour tables.
  for (int bit = 0; bit < 4; ++bit)
    if (f.over & (1u << bit)) r->over[bit]++;
  r->dropped += f.dropped_draws;
}

void statistics_locked(const d9q_figures_t& f) {
  // Field 2345 falls in window 2, fields 2000 to 2999. A window's summary is printed when the
  // first packet of a different window arrives, not when its last field passes.
  const uint64_t window = f.field / k_window_fields;
  if (window != g_window_index) {
    if (g_window_index != ~0ull) {
      char text[512];
      cap_text(g_window, text, sizeof text);
      kt_log_write("[d9-lists] fields %llu..%llu: %s\n", (unsigned long long)(g_window_index * k_window_fields),
                   (unsigned long long)(g_window_index * k_window_fields + k_window_fields - 1), text);
    }
    g_window = cap_record_t{};
    g_window_index = window;
  }
  cap_note(&g_run, f);
  cap_note(&g_window, f);
  if (f.state_bytes > g_max.state_bytes) {
    g_max.state_bytes = f.state_bytes;
    g_max.state_field = f.field;
  }
  g_max.sheet_bytes = std::max(g_max.sheet_bytes, f.sheet_bytes);
  g_max.whole_bytes = std::max(g_max.whole_bytes, f.whole_bytes);
  g_max.list_bytes = std::max(g_max.list_bytes, f.list_bytes);
  g_max.instances = std::max(g_max.instances, f.instances);
  g_max.draws = std::max(g_max.draws, f.draws);
  g_max.ctabs = std::max(g_max.ctabs, f.ctabs);
  g_max.viewports = std::max(g_max.viewports, f.viewports);
  g_max.ranges = std::max(g_max.ranges, f.ranges);
  if (f.whole) g_c.whole.fetch_add(1, std::memory_order_relaxed);
  g_c.bad_ranges.fetch_add(f.bad_ranges, std::memory_order_relaxed);
  if (f.sheet) {
    g_c.sheet_packets++;
    g_c.sheet_rows += f.sheet_rows;
    g_c.sheet_bytes += f.sheet_bytes;
  }
  if (f.private_page) g_c.private_sends++;
  if (f.sync) g_c.sync_packets++;
  if (f.lists_cut) g_c.lists_cut++;
}

// Folds the newest queued packets into the new one while the queue holds
// its maximum.
void publish_folds_locked(r3d_d9_packet_t* packet) {
  const int most = g_queue_max.load();
  // With a maximum of 2 and 2 packets queued, the newest is folded away and the new packet makes
  // it 2 again. A maximum of 0 sets no limit. A shot packet, or a fold refused, ends the loop and
  // lets the queue grow past the maximum.
  while (most > 0 && g_nq >= most) {
    r3d_d9_packet_t* newest = g_q[g_nq - 1];
    if (newest->shot) break;
    if (fold_locked(newest, packet)) {
      g_c.refused_folds++;
      break;
    }
    // The fold has already emptied this packet's uploads, so the release only frees the slot.
    remove_at_locked(g_nq - 1);
    release_locked(newest);
    g_c.folds.fetch_add(1, std::memory_order_relaxed);
    g_c.pub_folds.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

// ---- set-up and the consumer's side ----

void r3d_d9_queue_init() {
  if (g_setup.load()) return;
  std::lock_guard<std::mutex> hold(g_lk);
  init_locked();
}

int r3d_d9_take(r3d_d9_packet_t** out, int most, int wait) {
  r3d_d9_queue_init();
  std::unique_lock<std::mutex> hold(g_lk);
  // May return with nothing queued, after a wake or a stop, so the caller has to accept an answer
  // of 0. Packets still queued are handed out even after a stop.
  if (wait) g_cv_cons.wait(hold, [] { return g_nq > 0 || g_stop.load() || g_wake; });
  g_wake = 0;
  const int n = std::min({std::max(most, 0), k_d9_packets, g_nq});
  for (int i = 0; i < n; ++i) {
    out[i] = g_q[i];
    // The slot is the consumer's from here until r3d_d9_release.
    out[i]->staging->status = k_d9_taken;
  }
  std::memmove(g_q, g_q + n, sizeof(g_q[0]) * size_t(g_nq - n));
  g_nq -= n;
  return n;
}

void r3d_d9_release(r3d_d9_packet_t* packet) {
  if (!packet) return;
  std::lock_guard<std::mutex> hold(g_lk);
  release_locked(packet);
}

// Gives back the state before the picture is finished, which makes pool room and lets a
// synchronous producer go on. The consumer must be done with the uploads by then, including those
// by reference, as the producer may change its arenas again.
void r3d_d9_uploads_done(r3d_d9_packet_t* packet) {
  if (!packet) return;
  std::lock_guard<std::mutex> hold(g_lk);
  free_uploads_locked(packet->staging);
  packet->staging->applied = 1;
  g_cv_prod.notify_all();
}

int r3d_d9_queued() {
  if (!g_setup.load()) return 0;
  std::lock_guard<std::mutex> hold(g_lk);
  return g_nq;
}

void r3d_d9_wake() {
  if (!g_setup.load()) return;
  std::lock_guard<std::mutex> hold(g_lk);
  g_wake = 1;
  g_cv_cons.notify_all();
}

void r3d_d9_stop() {
  if (!g_setup.load()) return;
  std::lock_guard<std::mutex> hold(g_lk);
  // Stays set until r3d_d9_queue_reset. Both sides are woken so that no thread stays in a wait.
  g_stop.store(1);
  g_cv_cons.notify_all();
  g_cv_prod.notify_all();
}

int r3d_d9_stopped() { return g_setup.load() ? g_stop.load() : 0; }
void r3d_d9_inline(int on) { g_inline.store(on ? 1 : 0); }
void r3d_d9_queue_max(int n) { g_queue_max.store(std::max(n, 0)); }
int r3d_d9_queue_max_get() { return g_queue_max.load(); }

// Looks at queued packets only; one already taken is not seen, even if its producer still waits.
int r3d_d9_last_sync() {
  if (!g_setup.load()) return 0;
  std::lock_guard<std::mutex> hold(g_lk);
  for (int i = 0; i < g_nq; ++i)
    if (g_q[i]->staging->sync) return 1;
  return 0;
}

int r3d_d9_pool_mb() {
  std::lock_guard<std::mutex> hold(g_lk);
  return pool_mb_read();
}

// ---- idle 2D ----

int r3d_d9_idle_2d_due(uint64_t flush_generation, uint64_t field) {
  std::lock_guard<std::mutex> hold(g_lk);
  if (g_idle_n < 0) {
    int32_t value = k_idle_2d_default;
    if (!kt_switch_number(kt_sw::KT_D9_IDLE2D, &value) || value < 0) value = k_idle_2d_default;
    g_idle_n = value;
  }
  if (g_idle_n == 0) return 0;
  // The first call only records the generation, since there is nothing yet to compare it with.
  if (!g_idle_have_gen || int64_t(flush_generation) != g_idle_gen) {
    if (g_spell) {
      kt_log_write(
          "[d9-2d] field %llu: a R3D frame again after %llu fields of the 2D layers alone: the frame build's "
          "packets from here\n",
          (unsigned long long)field, (unsigned long long)g_spell_fields);
      g_spell = 0;
      g_spell_fields = 0;
    }
    g_idle_gen = int64_t(flush_generation);
    g_idle_have_gen = 1;
    g_idle_field = field;
    return 0;
  }
  if (field - g_idle_field < uint64_t(g_idle_n)) return 0;
  if (!g_spell) {
    g_spell = 1;
    g_idle_spells++;
    kt_log_write(
        "[d9-2d] field %llu: no R3D frame for %u fields (the test menu, the boot screens): the 2D layers "
        "presented alone, a picture a field\n",
        (unsigned long long)field, unsigned(g_idle_n));
  }
  g_idle_packets++;
  g_spell_fields++;
  return 1;
}

void r3d_d9_idle_2d_stats(uint64_t* packets, uint64_t* spells) {
  std::lock_guard<std::mutex> hold(g_lk);
  if (packets) *packets = g_idle_packets;
  if (spells) *spells = g_idle_spells;
}

// ---- statistics ----

void r3d_d9_queue_stats(uint64_t* published, uint64_t* folds, uint64_t* slot_waits, uint64_t* zero) {
  std::lock_guard<std::mutex> hold(g_lk);
  if (published) *published = g_c.published.load();
  if (folds) *folds = g_c.folds.load();
  if (slot_waits) *slot_waits = g_c.slot_waits.load();
  if (zero) *zero = 0;
}

void r3d_d9_queue_more(uint64_t* whole_packets, uint64_t* bad_ranges) {
  std::lock_guard<std::mutex> hold(g_lk);
  if (whole_packets) *whole_packets = g_c.whole.load();
  if (bad_ranges) *bad_ranges = g_c.bad_ranges.load();
}

uint64_t r3d_d9_queue_pubfolds() {
  std::lock_guard<std::mutex> hold(g_lk);
  return g_c.pub_folds.load();
}

void r3d_d9_sheet_stats(uint64_t* packets, uint64_t* rows, uint64_t* bytes) {
  std::lock_guard<std::mutex> hold(g_lk);
  if (packets) *packets = g_c.sheet_packets;
  if (rows) *rows = g_c.sheet_rows;
  if (bytes) *bytes = g_c.sheet_bytes;
}

uint64_t r3d_d9_queue_bytes(uint64_t* total, uint64_t* pool) {
  // Without a set-up, the figures stay zero and the lists and slots are not looked at. Blocks of
  // state and lists taken from the heap are not part of the total.
  std::lock_guard<std::mutex> hold(g_lk);
  uint64_t all = 0;
  const uint64_t pool_bytes = g_setup.load() ? g_pool.end : 0;
  if (g_setup.load()) {
    all = pool_bytes;
    for (const r3d_d9_staging_t& s : g_st) {
      all += s.canvas.capacity + s.overlay.capacity;
      if (s.lists) all += k_d9_lists_bytes;
    }
  }
  if (total) *total = all;
  if (pool) *pool = pool_bytes;
  return pool_bytes;
}

void r3d_d9_pool_stats(r3d_d9_pool_stats_t* out) {
  if (!out) return;
  std::lock_guard<std::mutex> hold(g_lk);
  *out = r3d_d9_pool_stats_t{};
  if (!g_setup.load()) return;
  out->capacity = g_pool.end;
  out->in_use = g_pool.used;
  out->peak = g_pool.peak;
  out->pool_waits = g_c.pool_waits;
  out->sync_packets = g_c.sync_packets;
  out->sync_waits = g_c.sync_waits;
  out->heap_allocs = g_c.heap_allocs;
  out->refused_folds = g_c.refused_folds;
  out->lists_cut = g_c.lists_cut;
  out->wait_ms = g_c.pool_wait_ms;
  out->wait_max_ms = g_c.pool_wait_max_ms;
  out->sync_ms = g_c.sync_ms;
  out->sync_max_ms = g_c.sync_max_ms;
}

void r3d_d9_lists_run(char* text, size_t size) {
  std::lock_guard<std::mutex> hold(g_lk);
  cap_text(g_run, text, size);
}

uint64_t r3d_d9_lists_window(char* text, size_t size) {
  std::lock_guard<std::mutex> hold(g_lk);
  cap_text(g_window, text, size);
  const uint64_t packets = g_window.packets;
  // Starts the counts afresh but keeps the window's index, so the summary logged at the window's
  // end covers only what came after this call.
  g_window = cap_record_t{};
  return packets;
}

void r3d_d9_pkt_maxima(char* text, size_t size) {
  if (!text || size == 0) return;
  std::lock_guard<std::mutex> hold(g_lk);
  std::snprintf(text, size,
                "the largest packet state %.2f MB (field %llu; sheet rows %.2f MB at most), whole arena %.2f MB, "
                "lists %.2f MB; at most %u instances, %u draws, %u colour tables, %u viewports, %u ranges",
                double(g_max.state_bytes) / double(k_mb), (unsigned long long)g_max.state_field,
                double(g_max.sheet_bytes) / double(k_mb), double(g_max.whole_bytes) / double(k_mb),
                double(g_max.list_bytes) / double(k_mb), g_max.instances, g_max.draws, g_max.ctabs, g_max.viewports,
                g_max.ranges);
}

// Takes no lock: a crash may come while the same thread holds g_lk, as folds note their copies
// under it. The figures are therefore read one by one and need not belong to the same moment.
void r3d_d9_crash_note(char* text, size_t size) {
  if (!text || size == 0) return;
  const char* what = g_note.what.load(std::memory_order_relaxed);
  if (!what) {
    std::snprintf(text, size, "the D3D9 packet producer: not copying");
    return;
  }
  std::snprintf(text, size,
                "the D3D9 packet producer (field %llu) was copying %s: %lu bytes from %p (%u, %u); queue: %llu "
                "published, %llu folded, %llu whole-arena packets, %llu ranges left out; pool %lu of %lu KB used",
                (unsigned long long)g_note.field.load(std::memory_order_relaxed), what,
                (unsigned long)g_note.bytes.load(std::memory_order_relaxed),
                g_note.source.load(std::memory_order_relaxed), g_note.a.load(std::memory_order_relaxed),
                g_note.b.load(std::memory_order_relaxed),
                (unsigned long long)g_c.published.load(std::memory_order_relaxed),
                (unsigned long long)g_c.folds.load(std::memory_order_relaxed),
                (unsigned long long)g_c.whole.load(std::memory_order_relaxed),
                (unsigned long long)g_c.bad_ranges.load(std::memory_order_relaxed),
                (unsigned long)(g_pool_used_note.load(std::memory_order_relaxed) / 1024),
                (unsigned long)(g_pool.end / 1024));
}

// ---- the producer's side ----

r3d_d9_packet_t* d9q_take_slot(uint64_t field) {
  std::unique_lock<std::mutex> hold(g_lk);
  init_locked();
  for (;;) {
    r3d_d9_packet_t* slot = nullptr;
    for (r3d_d9_packet_t& p : g_pk) {
      if (p.staging->status == k_d9_free) {
        slot = &p;
        break;
      }
    }
    if (slot) {
      // The status reserves the slot, so the producer can fill it after the lock is gone.
      slot->staging->status = k_d9_filling;
      slot->serial = ++g_serial;
      slot->field = field;
      return slot;
    }
    if (g_stop.load()) return nullptr;
    // With no slot free, the oldest queued packet gives way to the one after it, unless it is a
    // shot. Its slot is then found free on the next pass.
    if (g_nq >= 2 && !g_q[0]->shot && fold_locked(g_q[0], g_q[1]) == 0) {
      r3d_d9_packet_t* oldest = g_q[0];
      remove_at_locked(0);
      release_locked(oldest);
      g_c.folds.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // Counts passes, not fields: a producer woken without a free slot is counted again.
    g_c.slot_waits.fetch_add(1, std::memory_order_relaxed);
    // The consumer of an in-line queue is this thread: nothing would free
    // a slot, so the field publishes nothing.
    if (g_inline.load()) return nullptr;
    g_cv_prod.wait(hold);
  }
}

uint8_t* d9q_state_alloc(size_t bytes, int32_t* heap, int* failed) {
  *heap = 0;
  *failed = 0;
  // 100 bytes make a block of 128: 112 after rounding and 16 for the header.
  const size_t b = round16(bytes) + k_block_header;
  std::unique_lock<std::mutex> hold(g_lk);
  // A block larger than the whole pool could never be placed, and waiting for room would not end,
  // so it goes to the heap at once.
  int use_heap = !g_pool.base || b > g_pool.end;
  uint64_t waited_from = 0;
  while (!use_heap) {
    const size_t at = pool_place_locked(b);
    if (at != SIZE_MAX) {
      *header_at(at) = block_header{uint32_t(b), 0};
      g_pool.head = at + b;
      g_pool.used += b;
      // Padding left by a wrap is part of used, so the peak may exceed the bytes asked for.
      g_pool.peak = std::max(g_pool.peak, g_pool.used);
      pool_note();
      if (waited_from) {
        const double ms = ms_since(waited_from);
        g_c.pool_wait_ms += ms;
        g_c.pool_wait_max_ms = std::max(g_c.pool_wait_max_ms, ms);
      }
      return g_pool.base + at + k_block_header;
    }
    // Null with failed still 0 tells the producer of a stop, as opposed to a lack of memory.
    if (g_stop.load()) return nullptr;
    if (g_inline.load()) {
      // The thread that would free the blocks is this one, so waiting could not end.
      use_heap = 1;
      break;
    }
    // The count and the clock start once for each request, however often the wait is woken.
    if (!waited_from) {
      g_c.pool_waits++;
      waited_from = kt_stage_now_us();
    }
    g_cv_prod.wait(hold);
  }
  if (g_stop.load()) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
  if (!block) {
    *failed = 1;
    return nullptr;
  }
  g_c.heap_allocs++;
  *heap = 1;
  return block;
}

size_t d9q_pool_capacity() {
  std::lock_guard<std::mutex> hold(g_lk);
  return g_pool.end;
}

int d9q_inline() { return g_inline.load(); }

void d9q_publish(r3d_d9_packet_t* packet, const d9q_figures_t& figures) {
  std::unique_lock<std::mutex> hold(g_lk);
  statistics_locked(figures);
  // Must come before the packet is queued: the fold takes the last entry of g_q, which would then
  // be the packet itself.
  publish_folds_locked(packet);
  r3d_d9_staging_t* s = packet->staging;
  s->status = k_d9_queued;
  g_q[g_nq++] = packet;
  g_c.published.fetch_add(1, std::memory_order_relaxed);
  g_cv_cons.notify_all();
  // An in-line producer has to return first, since the same thread applies the packet afterwards.
  if (!s->sync || g_inline.load()) return;
  const uint64_t from = kt_stage_now_us();
  g_c.sync_waits++;
  // The consumer may release the slot before this thread runs again. That does no harm, as release
  // leaves applied set and it is cleared only when the producer fills the slot anew.
  g_cv_prod.wait(hold, [s] { return s->applied || g_stop.load(); });
  const double ms = ms_since(from);
  g_c.sync_ms += ms;
  g_c.sync_max_ms = std::max(g_c.sync_max_ms, ms);
}

void d9q_note_field(uint64_t field) { g_note.field.store(field, std::memory_order_relaxed); }

void d9q_note_copy(const char* what, uint64_t bytes, const void* source, uint32_t a, uint32_t b) {
  g_note.bytes.store(bytes, std::memory_order_relaxed);
  g_note.source.store(source, std::memory_order_relaxed);
  g_note.a.store(a, std::memory_order_relaxed);
  g_note.b.store(b, std::memory_order_relaxed);
  // A null here means that no copy is in progress; the crash note tests this field before the
  // others.
  g_note.what.store(what, std::memory_order_relaxed);
}

void d9q_note_clear() { d9q_note_copy(nullptr, 0, nullptr, 0, 0); }

// ---- tests ----

void r3d_d9_slot_states(int32_t out[k_d9_packets]) {
  std::lock_guard<std::mutex> hold(g_lk);
  for (int i = 0; i < k_d9_packets; ++i) out[i] = g_setup.load() ? g_st[i].status : k_d9_free;
}

// Puts the queue back to its state before the first use, so the next call sets it up again and
// reads the switches anew. No thread may still hold or wait for a packet, because the buffers are
// freed here.
void r3d_d9_queue_reset() {
  std::lock_guard<std::mutex> hold(g_lk);
  if (g_setup.load()) {
    for (r3d_d9_staging_t& s : g_st) {
      for (int i = 0; i < s.n_uploads; ++i)
        if (s.uploads[i].heap) std::free(s.uploads[i].data);
      std::free(s.canvas.data);
      std::free(s.overlay.data);
      std::free(s.lists);
      std::free(s.lists_heap);
      s = r3d_d9_staging_t{};
    }
    std::free(g_pool.base);
  }
  g_pool = pool_t{};
  g_nq = 0;
  g_setup.store(0);
  g_stop.store(0);
  g_wake = 0;
  g_inline.store(0);
  g_queue_max.store(0);
  g_lists_failed = 0;
  g_pool_mb = -1;
  g_idle_n = -1;
  // The counters are set singly because a struct with atomic members cannot be assigned as a
  // whole.
  g_c.published = 0;
  g_c.folds = 0;
  g_c.pub_folds = 0;
  g_c.slot_waits = 0;
  g_c.whole = 0;
  g_c.bad_ranges = 0;
  g_c.sheet_packets = g_c.sheet_rows = g_c.sheet_bytes = g_c.private_sends = 0;
  g_c.pool_waits = g_c.heap_allocs = g_c.refused_folds = g_c.sync_packets = g_c.sync_waits = g_c.lists_cut = 0;
  g_c.pool_wait_ms = g_c.pool_wait_max_ms = g_c.sync_ms = g_c.sync_max_ms = 0;
  g_pool_used_note = 0;
  g_max = maxima_t{};
  g_run = g_window = cap_record_t{};
  g_window_index = ~0ull;
  g_idle_gen = -1;
  g_idle_have_gen = 0;
  g_idle_field = 0;
  g_spell = 0;
  g_spell_fields = 0;
  g_idle_packets = g_idle_spells = 0;
  g_serial = 0;
  d9q_note_clear();
}
