// An SSP chip's DSP passes queued in blocks: the sample routine queues each
// sample's sends and direct sums, and the passes run together later (a
// flush), or on the DSP's own thread while the board fills the next block.
// Anything that could see or change what a queued pass reads or writes
// runs the queue first, so every sample sounds as with one pass per sample.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "os/os_thread.h"
#include "runtime/core/stage.h"
#include "sound/ssp/chip.h"

uint32_t sn_dsp_pend;
uint64_t sn_dsp_fl[k_sn_flush_reasons];
uint64_t sn_dsp_fl_passes;
uint64_t sn_dsp_fl_ticks;
std::atomic<uint64_t> sn_dsp_async_blocks;
std::atomic<uint64_t> sn_dsp_async_passes;
std::atomic<uint64_t> sn_dsp_async_ticks;
uint64_t sn_dsp_async_waits;
uint64_t sn_dsp_async_wait_ticks;
bool sn_prof_on;
int g_sn_dsp_block = 1;

namespace {

constexpr size_t k_thread_stack = 256 * 1024;


// The DSP stage: the chips handed over, first in first out, at most one
// entry per chip; the blocks not finished; the stop the shut-down asks.
std::atomic<int> g_async;
std::mutex g_al;
std::condition_variable g_acv;
std::deque<sn_chip*> g_aq;
int g_aqn;
int g_ainflight;
bool g_astop;
os_thread g_athread;
std::mutex g_astart;

// The chip's output for a sample, from EFREG at its return levels and the
// sample's direct sums, at MVOL as the register holds it now.
void mix_output(const sn_chip* c, int32_t (*out)[2], uint32_t row, int32_t left, int32_t right) {
  const sn_state& st = c->st;
  for (int i = 0; i < 16; i++) {
    left += (st.efreg[i] * c->return_left[i]) >> 12;
    right += (st.efreg[i] * c->return_right[i]) >> 12;
  }
  sn_dsp_out_add(out, row, left, right, st.common[0] & 0xF);
}

// The passes of positions 0..n-1 of a half, in order: the translation's
// block runner when it can take them, else pass by pass.
void run_positions(sn_chip* c, sn_dsp_half& h, int n) {
  if (dsp_tr_block(c, h.pos, n, h.out)) return;
  sn_state& st = c->st;
  const int loop = sn_dsp_loop_now();
  for (int p = 0; p < n; p++) {
    const sn_dsp_pos& pos = h.pos[p];
    for (int i = 0; i < 16; i++) st.mixs[i] += pos.send[i];
    dsp_run(c, loop);
    mix_output(c, h.out, pos.row, pos.direct[0], pos.direct[1]);
  }
}

// The same, its time counted for the board's profiling: on the board's
// thread or on the DSP's own.
void run_positions_timed(sn_chip* c, sn_dsp_half& h, int n, bool dsp_thread) {
  if (!sn_prof_on) {
    run_positions(c, h, n);
    return;
  }
  const uint64_t start = sn_prof_ns();
  run_positions(c, h, n);
  const uint64_t took = sn_prof_ns() - start;
  sn_prof_counts& p = c->prof;
  if (dsp_thread) {
    p.thread_passes += uint64_t(n);
    p.thread_ns += took;
  } else {
    p.dsp_passes += uint64_t(n);
    p.dsp_ns += took;
  }
}

// With the thread running, waits until done() holds, counting the wait.
template <typename F>
void wait_for(F done) {
  if (!g_async.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(g_al);
  if (done()) return;
  const uint64_t start = kt_fine_stamp();
  g_acv.wait(lock, done);
  sn_dsp_async_waits++;
  sn_dsp_async_wait_ticks += kt_fine_stamp() - start;
}

void wait_all() {
  wait_for([] { return g_ainflight == 0; });
}

// The full block goes to the DSP's thread; the board goes on in the other
// half.
void hand_over(sn_chip* c) {
  wait_for([c] { return c->in_flight == 0; });
  if (!c->decoded) dsp_decode(c);
  dsp_tr_refresh(c);
  c->handed_count = c->pending;
  c->pending = 0;
  sn_dsp_fl[k_flush_full]++;
  sn_dsp_fl_passes += uint64_t(c->handed_count);
  c->thread_half = c->active_half;
  c->active_half ^= 1;
  {
    std::lock_guard<std::mutex> lock(g_al);
    c->in_flight = 1;
    g_ainflight++;
    g_aq.push_back(c);
    g_aqn = int(g_aq.size());
  }
  g_acv.notify_all();
  sn_dsp_pend |= c->dsp_bit;
  c->handed = true;
}

void dsp_thread(void*) {
  for (;;) {
    sn_chip* c;
    {
      std::unique_lock<std::mutex> lock(g_al);
      g_acv.wait(lock, [] { return !g_aq.empty() || g_astop; });
      if (g_aq.empty()) return;
      c = g_aq.front();
      g_aq.pop_front();
      g_aqn = int(g_aq.size());
    }
    const uint64_t start = kt_fine_stamp();
    run_positions_timed(c, c->half[c->thread_half], c->handed_count, true);
    sn_dsp_async_ticks.fetch_add(kt_fine_stamp() - start, std::memory_order_relaxed);
    sn_dsp_async_blocks.fetch_add(1, std::memory_order_relaxed);
    sn_dsp_async_passes.fetch_add(uint64_t(c->handed_count), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(g_al);
      c->in_flight = 0;
      g_ainflight--;
    }
    g_acv.notify_all();
  }
}

}  // namespace

uint64_t sn_prof_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// ---- the block ----

int sn_dsp_block_set(int n) {
  g_sn_dsp_block = n < 1 ? 1 : n > k_sn_dsp_block_max ? k_sn_dsp_block_max : n;
  return 1;
}


void sn_dsp_track(sn_chip* chip, uint32_t bit) { chip->dsp_bit = bit; }

// ---- the sample routine's side ----

int32_t* sn_dsp_sample_begin(sn_chip* chip, int32_t (*out)[2]) {
  if (g_sn_dsp_block <= 1) return chip->st.mixs;
  sn_dsp_half& h = chip->half[chip->active_half];
  // Queued rows name the output they were queued for.
  if (chip->pending != 0 && h.out != out) sn_dsp_flush_r(chip, k_flush_other);
  h.out = out;
  int32_t* sends = h.pos[chip->pending].send;
  std::memset(sends, 0, 16 * sizeof(int32_t));
  return sends;
}

int32_t* sn_dsp_voice_flush(sn_chip* chip, int32_t* sends) {
  sn_dsp_flush_r(chip, k_flush_voice);
  // The flush left the queue empty: the sample is at position 0 now.
  int32_t* moved = chip->half[chip->active_half].pos[0].send;
  if (moved != sends) std::memcpy(moved, sends, 16 * sizeof(int32_t));
  return moved;
}

int sn_dsp_run_open(sn_chip* chip, int32_t (*out)[2]) {
  sn_dsp_half& h = chip->half[chip->active_half];
  if (chip->pending != 0 && h.out != out) sn_dsp_flush_r(chip, k_flush_other);
  h.out = out;
  return chip->pending;
}

void sn_dsp_run_queued(sn_chip* chip, int n) {
  chip->pending += n;
  if (chip->pending < g_sn_dsp_block) {
    sn_dsp_pend |= chip->dsp_bit;
  } else if (g_async.load(std::memory_order_acquire)) {
    hand_over(chip);
  } else {
    sn_dsp_flush_r(chip, k_flush_full);
  }
}

void sn_dsp_sample_end(sn_chip* chip, int32_t (*out)[2], uint32_t row, int32_t left, int32_t right) {
  if (g_sn_dsp_block <= 1) {
    const uint64_t start = sn_prof_on ? sn_prof_ns() : 0;
    dsp_run(chip, sn_dsp_loop_now());
    mix_output(chip, out, row, left, right);
    if (sn_prof_on) {
      chip->prof.dsp_passes++;
      chip->prof.dsp_ns += sn_prof_ns() - start;
    }
    return;
  }
  sn_dsp_pos& pos = chip->half[chip->active_half].pos[chip->pending];
  pos.direct[0] = left;
  pos.direct[1] = right;
  pos.row = row;
  sn_dsp_run_queued(chip, 1);
}

// ---- flushes ----

void sn_dsp_flush_r(sn_chip* chip, int reason) {
  // Waiting voices queue their passes first: they come before the flush's
  // cause. A full queue they fill is flushed there, as its last sample's
  // end would have.
  if (chip->run_lag) sn_voices_catch_up(chip);
  wait_all();
  const int n = chip->pending;
  sn_dsp_pend &= ~chip->dsp_bit;
  chip->handed = false;
  if (n == 0) return;
  chip->pending = 0;
  sn_dsp_fl[reason >= 0 && reason < k_sn_flush_reasons ? reason : k_flush_other]++;
  sn_dsp_fl_passes += uint64_t(n);
  const uint64_t start = kt_fine_on() ? kt_fine_stamp() : 0;
  run_positions_timed(chip, chip->half[chip->active_half], n, false);
  if (start) {
    const uint64_t ticks = kt_fine_stamp() - start;
    sn_dsp_fl_ticks += ticks;
    kt_fine_add(k_fine_dsp, ticks);
  }
}

void sn_dsp_ram_touch(sn_chip* chip, uint32_t offset) {
  // Waiting voices read the RAM as it is before the access.
  if (chip->run_lag && chip->run_page[(offset >> 12) & 0xFF]) sn_voices_catch_up(chip);
  if (!sn_dsp_pending(chip) || chip->st.stopped) return;
  if (!chip->decoded) dsp_decode(chip);
  if (!sn_dsp_pages_of(chip)[(offset >> 12) & 0xFF]) return;
  if (sn_dsp_reach_has(sn_dsp_reach_of(chip), offset)) sn_dsp_flush_r(chip, k_flush_68000);
}

// ---- the reach's pages ----

void sn_dsp_pages_build(sn_chip* chip, const sn_dsp_reach& reach) {
  constexpr uint32_t k_window_bytes = 0x100000;
  constexpr uint32_t k_page_bytes = 0x1000;
  constexpr uint32_t k_pages = k_window_bytes / k_page_bytes;
  std::memset(chip->reach_page, 0, sizeof chip->reach_page);
  // The pages of the bytes from..from + length - 1 after the ring base,
  // round the window's end.
  auto mark = [&](uint32_t from, uint32_t length) {
    if (length == 0) return;
    const uint32_t first = (reach.ring_base + from) % k_window_bytes;
    const uint64_t spanned = (uint64_t(first % k_page_bytes) + length - 1) / k_page_bytes + 1;
    const uint32_t pages = spanned < k_pages ? uint32_t(spanned) : k_pages;
    for (uint32_t i = 0; i < pages; i++) chip->reach_page[(first / k_page_bytes + i) % k_pages] = 1;
  };
  mark(0, reach.ring_bytes);
  mark(reach.window_start, reach.window_length);
  chip->pages_built = true;
}

void sn_dsp_quiesce(sn_chip* chip) {
  wait_for([chip] { return chip->in_flight == 0; });
  chip->handed = false;
}

// ---- the DSP's thread ----

int sn_dsp_async_start() {
  std::lock_guard<std::mutex> start(g_astart);
  if (g_async.load(std::memory_order_acquire)) return 0;
  {
    std::lock_guard<std::mutex> lock(g_al);
    g_astop = false;
  }
  if (os_thread_create(dsp_thread, nullptr, k_thread_stack, &g_athread) != 0) return -1;
  g_async.store(1, std::memory_order_release);
  return 0;
}

int sn_dsp_async_on() { return g_async.load(std::memory_order_acquire); }

void sn_dsp_async_stop() {
  std::lock_guard<std::mutex> start(g_astart);
  if (!g_async.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(g_al);
    g_astop = true;
  }
  g_acv.notify_all();
  os_thread_join(g_athread);
  g_async.store(0, std::memory_order_release);
}
