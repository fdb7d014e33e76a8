// The tile generator's snapshot and the layers' self-check against it.
//
// Three buffers are enough: one is the newest, a reader holds at most one
// other, and the third is free for the next publish. A held buffer is never
// refilled and the newest is never refilled in place, so a reader always
// sees one whole field. The lock guards only the newest index and the reader
// counts and is never held while copying; the master copy, its stamps and
// the bus's dirty marks belong to the publisher alone.
#include "render/tg_snap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

static_assert(k_tgs_blocks == int(k_vram_pages) && k_tgs_block_size == k_vram_page);

namespace {

constexpr int k_misses_logged = 10;
constexpr uint64_t k_check_log_every = 2000;  // layers between the self-check's lines

uint8_t* g_m;  // the master copy
uint32_t g_mstamp[k_tgs_blocks];
tgs_snap_t g_b[k_tgs_buffers];
int g_latest = -1;
uint64_t g_gen;
std::mutex g_lk;
bool g_on;
bool g_check;  // compare blocks without a dirty mark too
int g_fail_allocation = -1;

uint32_t st_pubs, st_mb, st_bb;
int32_t st_miss;
uint64_t st_us;

// ---- start ---------------------------------------------------------------------------------

uint8_t* allocate(int n) {
  if (n == g_fail_allocation) return nullptr;
  return new (std::nothrow) uint8_t[k_vram_size]();
}

void free_copies() {
  delete[] g_m;
  g_m = nullptr;
  for (tgs_snap_t& b : g_b) {
    delete[] b.vram_copy;
    b.vram_copy = nullptr;
  }
}

kt_switch_kept g_dirtycheck_switch;
int dirty_check_of(const char* value) { return value && value[0] == '1'; }

// ---- publish -------------------------------------------------------------------------------

void take_block(uint8_t* to, const uint8_t* from, int block) {
  std::memcpy(to + size_t(block) * k_tgs_block_size, from + size_t(block) * k_tgs_block_size, k_tgs_block_size);
}

void note_miss(int block, uint64_t field) {
  if (st_miss++ >= k_misses_logged) return;
  kt_log_write("[2d] the tilegen snapshot: block %d (offset 0x%06X) changed without a dirty mark, field %llu\n",
               block, unsigned(block) * k_tgs_block_size, (unsigned long long)field);
}

// The master takes the blocks the guest wrote; under the dirty check also
// those that changed without a mark.
void update_master(const uint8_t* vram, uint8_t* dirty, uint64_t dirty_count, uint64_t field) {
  const uint32_t stamp = uint32_t(g_gen);
  for (int i = 0; i < k_tgs_blocks; i++) {
    const size_t at = size_t(i) * k_tgs_block_size;
    if (uint64_t(i) < dirty_count && dirty[i]) {
      dirty[i] = 0;
      st_mb++;
    } else if (!g_check || std::memcmp(g_m + at, vram + at, k_tgs_block_size) == 0) {
      continue;
    } else {
      note_miss(i, field);
    }
    take_block(g_m, vram, i);
    g_mstamp[i] = stamp;
  }
}

// The lowest buffer that is neither the newest nor held, or -1.
int free_buffer() {
  std::lock_guard<std::mutex> hold(g_lk);
  for (int i = 0; i < k_tgs_buffers; i++) {
    if (i != g_latest && g_b[i].readers == 0) return i;
  }
  return -1;
}

void fill_hud(tgs_snap_t* b) {
  const int count = tilegen_hud_table(b->hud_rows);
  std::memset(b->hud_rows + count, 0, sizeof(tilegen_hud_row) * size_t(k_tilegen_hud_rows - count));
  b->hud_count = b->hud_row_count = count;
}

// No reader can reach the buffer while it is filled.
void fill_buffer(tgs_snap_t* b, uint64_t field) {
  for (int i = 0; i < k_tgs_blocks; i++) {
    if (b->block_stamps[i] == g_mstamp[i]) continue;
    take_block(b->vram_copy, g_m, i);
    b->block_stamps[i] = g_mstamp[i];
    st_bb++;
  }
  if (const uint32_t* regs = bus_tilegen_regs()) {
    std::memcpy(b->reg_image, regs, sizeof b->reg_image);
  } else {
    std::memset(b->reg_image, 0, sizeof b->reg_image);
  }
  fill_hud(b);
  b->field = field;
  b->generation = g_gen;
  b->vram = b->vram_copy;
  b->regs = b->reg_image;
  b->hud = b->hud_rows;
}

// ---- the self-check ------------------------------------------------------------------------

kt_switch_kept g_snapcheck_switch;
bool g_snapcheck_failed;  // the snapshot could not be started: the check stays off
uint64_t g_checked_layers, g_differing_layers;
std::vector<uint32_t> g_live, g_held;

void log_check() {
  uint32_t pubs = 0, master = 0, buffers = 0;
  int32_t misses = 0;
  double us = 0;
  tgs_stats(&pubs, &master, &buffers, &misses, &us);
  kt_log_write("[2d] snapshot check: %llu layers, %llu differ; %u publishes, %u master blocks, %u buffer blocks, "
               "%d misses, %.1f us a publish\n",
               (unsigned long long)g_checked_layers, (unsigned long long)g_differing_layers, pubs, master, buffers,
               misses, us);
}

// Both passes from the live state and from the snapshot, into buffers that
// start different so that a pixel neither render writes cannot pass.
void check_passes(const tgs_snap_t* snap, int width, int height) {
  const size_t n = size_t(width) * size_t(height);
  for (int pass = 0; pass < 2; pass++) {
    g_live.assign(n, 0x5A5A5A5A);
    g_held.assign(n, 0xA5A5A5A5);
    tilegen_render_layer(pass, g_live.data(), width, height);
    tilegen_render_layer_state(pass, g_held.data(), width, height, snap);
    g_differing_layers += g_live != g_held;
    if (++g_checked_layers % k_check_log_every == 0) log_check();
  }
}

}  // namespace

int tgs_on() { return g_on ? 1 : 0; }

int tgs_init() {
  if (g_on) return 0;
  g_m = allocate(0);
  for (int i = 0; i < k_tgs_buffers; i++) {
    g_b[i] = tgs_snap_t{};
    g_b[i].vram_copy = allocate(1 + i);
  }
  bool failed = !g_m;
  for (const tgs_snap_t& b : g_b) failed = failed || !b.vram_copy;
  if (failed) {
    free_copies();
    kt_log_write("[2d] the tilegen snapshot: out of memory (the layers read the live state)\n");
    return -1;
  }
  std::fill(std::begin(g_mstamp), std::end(g_mstamp), 0u);
  for (tgs_snap_t& b : g_b) std::fill(std::begin(b.block_stamps), std::end(b.block_stamps), k_tgs_never_copied);
  g_check = kt_switch_keep(&g_dirtycheck_switch, kt_sw::KT_2D_DIRTYCHECK, dirty_check_of) != 0;
  g_on = true;
  return 0;
}

void tgs_publish(uint64_t field) {
  uint64_t dirty_count = 0, size = 0;
  uint8_t* dirty = bus_vram_dirty(&dirty_count);
  const uint8_t* vram = bus_vram(&size);
  if (!g_on || !vram || size < k_vram_size || !dirty) return;
  const uint64_t start = kt_stage_now_us();
  g_gen++;
  update_master(vram, dirty, dirty_count, field);
  const int chosen = free_buffer();
  if (chosen < 0) {
    kt_log_write("[2d] the tilegen snapshot: no free buffer (cannot happen: 3 buffers, a reader holds at most one)\n");
    return;
  }
  fill_buffer(&g_b[chosen], field);
  {
    std::lock_guard<std::mutex> hold(g_lk);
    g_latest = chosen;
  }
  st_pubs++;
  st_us += kt_stage_now_us() - start;
}

const tgs_snap_t* tgs_acquire() {
  std::lock_guard<std::mutex> hold(g_lk);
  if (!g_on || g_latest < 0) return nullptr;
  g_b[g_latest].readers++;
  return &g_b[g_latest];
}

void tgs_release(const tgs_snap_t* snap) {
  if (!snap) return;
  std::lock_guard<std::mutex> hold(g_lk);
  for (tgs_snap_t& b : g_b) {
    if (&b == snap && b.readers > 0) b.readers--;
  }
}

void tgs_stats(uint32_t* publishes, uint32_t* master_blocks, uint32_t* buffer_blocks, int32_t* misses,
               double* average_us) {
  if (publishes) *publishes = st_pubs;
  if (master_blocks) *master_blocks = st_mb;
  if (buffer_blocks) *buffer_blocks = st_bb;
  if (misses) *misses = st_miss;
  if (average_us) *average_us = st_pubs ? double(st_us) / double(st_pubs) : 0.0;
  st_pubs = st_mb = st_bb = 0;
  st_us = 0;
}

void tilegen_snap_check(int width, int height) {
  if (!kt_switch_keep(&g_snapcheck_switch, kt_sw::KT_2D_SNAPCHECK, kt_switch_value_on)) return;
  if (g_snapcheck_failed || width < 1 || height < 1) return;
  if (tgs_init() != 0) {
    g_snapcheck_failed = true;
    return;
  }
  tgs_publish(kaltorrecomp_frame_count());
  const tgs_snap_t* snap = tgs_acquire();
  if (!snap) return;
  check_passes(snap, width, height);
  tgs_release(snap);
}

void tgs_reset() {
  free_copies();
  for (tgs_snap_t& b : g_b) b = tgs_snap_t{};
  std::fill(std::begin(g_mstamp), std::end(g_mstamp), 0u);
  g_latest = -1;
  g_gen = 0;
  g_on = false;
  g_check = false;
  g_fail_allocation = -1;
  st_pubs = st_mb = st_bb = 0;
  st_miss = 0;
  st_us = 0;
  g_snapcheck_failed = false;
  g_checked_layers = g_differing_layers = 0;
}

void tgs_fail_allocation(int n) { g_fail_allocation = n; }
