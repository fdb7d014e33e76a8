// The static scene: the course blocks the game loads once into culling RAM
// lo and hi, so that the decoder reads static nodes from an image instead
// of walking the board's memory.
//
// It owns the pending block list, the static hi image (the lo image is the
// recorder's, r3d_api_native_lo), the root table and the master LOD table
// that the scene header locates, the flags that say whether static reads
// may be served, and the consistency check of the captured tree against
// the game's memory. Blocks pass through the call hash as they arrive;
// their bytes reach the images only at a commit, so a build worker that
// holds the resource lock never sees the images change under it.
#include "r3d/walk/r3d_static.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_call_hash.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/base/r3d_records.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_walk.h"
#include "runtime/core/hash.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

constexpr int k_undecided = -1;
constexpr int k_mode_checked_reads = 2;
constexpr uint32_t k_tag_scene_block = 0x16;
constexpr uint32_t k_tag_scene_roots = 0x17;

// The scene header is the first viewport's words: word 2 holds the root
// table's word address, word 23 the LOD table's.
constexpr uint32_t k_header_words = 24;
constexpr uint32_t k_header_root_word = 2;
constexpr uint32_t k_header_lod_word = 23;
constexpr uint32_t k_root_address_mask = 0x7FFFFF;
constexpr uint32_t k_lod_offset_mask = 0x1FFFFFC;
constexpr uint32_t k_root_mask = 0xFFFFFF;

// The LOD table of culling RAM hi: the first and the last slot's entry.
constexpr uint32_t k_lod_entry_first = k_cull_lod_table;
constexpr uint32_t k_lod_entry_last = k_cull_lod_table + k_cull_lod_slot_words * (k_cull_lod_slots - 1);
constexpr uint32_t k_lod_entry_offset_max = 0xFFFE0;
constexpr uint32_t k_hi_word_mask = 0x3FFFF;
constexpr uint32_t k_lod_levels = 4;

// Positions of a saved block list.
constexpr uint32_t k_load_hi_first = 16;
constexpr uint32_t k_load_hi_last = 0x5FFFF;
constexpr uint32_t k_load_lo_first = 0xC0000;

constexpr uint32_t k_foreign_bits = 0x00F00000;
constexpr uint32_t k_read_difference_logs = 8;
constexpr uint32_t k_check_every = 256;
constexpr uint32_t k_check_lasting = 600;

// ---- state ------------------------------------------------------------------------------

int g_mode = k_undecided;  // 0 off, 1 on, above 1 on with checked reads
bool g_report_registered;  // once a process: exit handlers cannot be removed
bool g_fail_allocs;

r3d_scene_chunk_t* g_pending;
r3d_scene_chunk_t* g_pending_tail;

bool g_loaded;
bool g_invalid;
bool g_override;
uint32_t g_version;
uint32_t g_image_version;
int64_t g_root_offset = -1;
int64_t g_lod_offset = -1;
uint32_t g_roots[k_static_roots];
uint32_t g_root_count;
uint32_t g_lod[k_static_lod_words];
uint32_t g_lod_count;

uint32_t g_blocks;
uint32_t g_commits;
uint32_t g_read_differences;
uint32_t g_check_calls;
int64_t g_checked_version = -1;  // the image version the last check saw
uint32_t g_checks;
uint32_t g_check_run;  // consecutive differing checks
uint32_t g_check_differences;

uint32_t g_memory_roots[k_static_roots];  // the game's, for the check

// ---- the mode ---------------------------------------------------------------------------

// Silent when the game handed over no scene (a run that ended early).
void report_at_exit() {
  if (g_blocks == 0 && g_checks == 0 && g_read_differences == 0) return;
  kt_sum_write("[r3d-static] %u blocks, scene version %u (images at %u), %u commits; %u roots, "
               "%u LOD words%s\n",
               g_blocks, g_version, g_image_version, g_commits, g_root_count, g_lod_count,
               g_invalid ? "; images invalid" : "");
  if (g_checks || g_read_differences) {
    kt_sum_write("[r3d-static] %u consistency checks, %u lasting differences; %u reads differing "
                 "from culling RAM\n",
                 g_checks, g_check_differences, g_read_differences);
  }
}

int decide_mode() {
  if (g_mode != k_undecided) return g_mode;
  int32_t forced = 0;
  if (kt_switch_number(kt_sw::KT_R3D_STATIC, &forced)) {
    g_mode = std::max<int32_t>(forced, 0);
  } else {
    g_mode = r3d_rec_on() ? 1 : 0;
  }
  if (g_mode > 0 && !g_report_registered) {
    g_report_registered = true;
    std::atexit(report_at_exit);
  }
  return g_mode;
}

// Until the mode is decided the static scene counts as off.
bool static_on() { return g_mode > 0; }

// ---- blocks -----------------------------------------------------------------------------

uint64_t image_bytes(bool hi) { return hi ? k_cull_hi_bytes : k_cull_lo_bytes; }

// The part of a block that lands inside its image: nothing past the image
// is ever copied, so nothing past it is kept.
uint64_t inside_bytes(bool hi, uint32_t position, uint64_t bytes) {
  uint64_t size = image_bytes(hi);
  return position < size ? std::min(bytes, size - position) : 0;
}

r3d_scene_chunk_t* chunk_new(bool hi, uint32_t position, const uint32_t* words, uint64_t bytes) {
  if (g_fail_allocs) return nullptr;
  auto* c = static_cast<r3d_scene_chunk_t*>(std::malloc(sizeof(r3d_scene_chunk_t) + bytes));
  if (!c) return nullptr;
  *c = r3d_scene_chunk_t{nullptr, hi ? 1u : 0u, position, bytes};
  if (bytes != 0) std::memcpy(c->bytes(), words, bytes);
  return c;
}

void pending_append(r3d_scene_chunk_t* c) {
  if (g_pending_tail) {
    g_pending_tail->next = c;
  } else {
    g_pending = c;
  }
  g_pending_tail = c;
}

// A hi block reaches both native copies of culling RAM hi at once, as if
// the game had written and DMA'd it: the board copy's blocks take the
// current block generation, so the next flush's snapshot carries them.
// The copies are written word by word, so a block at an offset that is not
// a whole word is left to the image.
void native_hi_copy(uint32_t position, const uint32_t* words, uint32_t count) {
  if (!r3d_api_native_hi(nullptr) || position >= k_cull_hi_bytes || position % 4 != 0) return;
  uint32_t n = uint32_t(std::min<uint64_t>(count, (k_cull_hi_bytes - position) / 4));
  uint32_t first = k_cull_hi_word_base + position / 4;
  for (uint32_t i = 0; i < n; i++) r3d_rec_put(first + i, words[i]);
  r3d_api_board_dma_hi(position, n * 4);
}

// The scene header says where the root and LOD tables lie; the blocks at
// those offsets (the header itself when an offset is 0) fill them.
void read_tables(uint32_t position, const uint32_t* words, uint32_t count) {
  if (position == 0 && count >= k_header_words) {
    g_root_offset = int64_t(words[k_header_root_word] & k_root_address_mask) * 4;
    g_lod_offset = int64_t((words[k_header_lod_word] * 4) & k_lod_offset_mask);
  }
  if (position == g_root_offset) {
    g_root_count = std::min(count, k_static_roots);
    for (uint32_t i = 0; i < g_root_count; i++) g_roots[i] = words[i] & k_root_mask;
  }
  if (position == g_lod_offset) {
    g_lod_count = std::min(count, k_static_lod_words);
    std::memcpy(g_lod, words, size_t(g_lod_count) * 4);
  }
}

// ---- commits ----------------------------------------------------------------------------

// The hi image, the recorder's (allocated zero-filled at first need).
uint8_t* hi_image() { return reinterpret_cast<uint8_t*>(r3d_api_native_hi_image(nullptr)); }

void chunk_apply(const r3d_scene_chunk_t* c) {
  uint8_t* image = c->hi ? hi_image() : r3d_api_native_lo(nullptr);
  if (!image) {
    // The block is lost, so the image no longer holds the scene.
    g_invalid = true;
    return;
  }
  uint64_t size = image_bytes(c->hi != 0);
  if (c->position >= size) return;
  std::memcpy(image + c->position, c->bytes(), std::min(c->length, size - c->position));
  if (!c->hi) g_loaded = true;
}

// ---- reads ------------------------------------------------------------------------------

// With checked reads every static read is compared with culling RAM as the
// walk reads it.
void check_read(uint32_t address, uint32_t count, const uint32_t* image) {
  const uint32_t* board = r3d_sc_cull(address, count);
  bool same = image && board ? std::memcmp(image, board, size_t(count) * 4) == 0 : image == board;
  if (same) return;
  g_read_differences++;
  if (g_read_differences <= k_read_difference_logs) {
    kt_log_write("[r3d-static] read %06X x%u: image and culling RAM differ\n", address & 0xFFFFFF, count);
  }
}

float lod_word(int64_t index) {
  if (index < 0 || index >= int64_t(g_lod_count)) return 0.0f;
  return std::bit_cast<float>(g_lod[index]);
}

// ---- the consistency check ----------------------------------------------------------------

// The board's culling RAM lo, under the same bounds as the image's reader.
const uint32_t* rd_board_lo(uint32_t address, uint32_t count) {
  if (address & k_foreign_bits) return nullptr;
  uint64_t size = 0;
  const uint8_t* lo = bus_cull_lo(&size);
  uint64_t offset = uint64_t(address & 0xFFFFFF) * 4;
  if (!lo || offset + uint64_t(count) * 4 > size) return nullptr;
  return reinterpret_cast<const uint32_t*>(lo + offset);
}

// A walk's hash with the counts that say how much of the scene it covers.
uint64_t tree_hash(const tw_state_t& walk, uint32_t roots, uint32_t lod_words) {
  return kt_fnv1a64_u32(kt_fnv1a64_u32(walk.hash, roots), lod_words);
}

void check_outcome(int result, uint64_t native, uint64_t memory) {
  if (result == 1) {
    g_check_run = 0;
    return;
  }
  if (result != 0 || ++g_check_run != k_check_lasting) return;
  g_check_differences++;
  kt_log_write("[r3d-static] the static tree has differed from the game's for %u checks: "
               "%016llX against %016llX\n",
               k_check_lasting, static_cast<unsigned long long>(native),
               static_cast<unsigned long long>(memory));
}

}  // namespace

// ---- the mode -----------------------------------------------------------------------------

int r3d_api_scene_wanted() { return decide_mode() > 0 ? 1 : 0; }

int r3d_api_scene_invalidate() {
  g_invalid = true;
  return decide_mode();
}

void r3d_static_state_loaded() {
  g_loaded = true;
  g_invalid = false;
}

// ---- blocks -------------------------------------------------------------------------------

void r3d_static_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count) {
  if (!words || count == 0) return;
  const uint32_t args[3] = {kind, position, count};
  r3d_hash_call(k_tag_scene_block, args, 3);
  r3d_hash_words(words, count);
  bool hi = kind == k_static_hi;
  r3d_scene_chunk_t* c = chunk_new(hi, position, words, inside_bytes(hi, position, uint64_t(count) * 4));
  if (!c) {
    g_invalid = true;
    kt_log_write("[r3d-static] out of memory for a block of %u words: static reads stop\n", count);
    return;
  }
  pending_append(c);
  if (hi) {
    native_hi_copy(position, words, count);
    read_tables(position, words, count);
  }
  g_blocks++;
  g_version++;
}

uint32_t r3d_api_scene_roots(uint32_t index, const uint32_t* words, uint32_t count) {
  if (!words) count = 0;
  const uint32_t args[2] = {index, count};
  r3d_hash_call(k_tag_scene_roots, args, 2);
  r3d_hash_words(words, count);
  if (index < k_static_roots) {
    uint32_t n = std::min(count, k_static_roots - index);
    for (uint32_t i = 0; i < n; i++) g_roots[index + i] = words[i] & k_root_mask;
  }
  g_root_count = uint32_t(std::min<uint64_t>(uint64_t(g_root_count) + count, k_static_roots));
  g_version++;
  return g_root_count;
}

void r3d_api_scene_commit() {
  r3d_scene_chunk_t* chunks = g_pending;
  g_pending = g_pending_tail = nullptr;
  if (!chunks) return;
  g_commits++;
  r3d_res_scene_commit(chunks, g_version);
}

uint32_t r3d_api_scene_load(const uint32_t* data, uint64_t length) {
  const uint64_t words = data ? length / 4 : 0;
  uint64_t at = 0;
  while (words - at >= 2) {
    uint32_t position = data[at];
    uint64_t count = data[at + 1];
    if (position == k_scene_load_end || count > words - at - 2) break;
    const uint32_t* body = data + at + 2;
    if (position >= k_load_hi_first && position <= k_load_hi_last) {
      r3d_static_block(k_static_hi, position - k_load_hi_first, body, uint32_t(count));
    } else if (position >= k_load_lo_first) {
      r3d_static_block(k_static_lo, position, body, uint32_t(count));
    }
    at += 2 + count;
  }
  r3d_api_scene_commit();
  return g_version;
}

uint32_t r3d_api_scene_version() { return g_version; }

// ---- reads --------------------------------------------------------------------------------

int r3d_api_static_active() {
  return static_on() && g_loaded && !g_invalid && !g_override && r3d_api_native_lo(nullptr) ? 1 : 0;
}

const uint32_t* r3d_api_static_cull(uint32_t address, uint32_t count) {
  const uint32_t* words = rd_image(address, count);
  if (g_mode >= k_mode_checked_reads) check_read(address, count, words);
  return words;
}

int r3d_api_static_lod(uint32_t address, uint32_t slot, float starts[4], float scales[4]) {
  if (!r3d_api_static_active() || g_lod_offset < 0) return 0;
  uint32_t entry = (address + k_cull_lod_slot_words * slot) & 0xFFFFFF;
  if (entry < k_lod_entry_first || entry > k_lod_entry_last) return 0;
  uint32_t offset = (entry & k_hi_word_mask) * 4;
  if (offset > k_lod_entry_offset_max) return 0;
  // Both offsets are whole words, so the difference is too.
  int64_t first = (int64_t(offset) - g_lod_offset) / 4;
  for (uint32_t k = 0; k < k_lod_levels; k++) {
    starts[k] = lod_word(first + 2 * k);
    scales[k] = lod_word(first + 2 * k + 1);
  }
  return 1;
}

void r3d_api_static_override(int on) { g_override = on != 0; }

// ---- the consistency check ------------------------------------------------------------------

int r3d_api_static_hash(uint64_t* native_hash, uint64_t* memory_hash, uint32_t* nodes) {
  if (!r3d_api_native_lo(nullptr) || !bus_in_ram(k_guest_static_roots, k_static_roots * 4) ||
      !bus_in_ram(k_guest_static_lod_count, 4) || !bus_cull_lo(nullptr)) {
    return -1;
  }
  uint32_t memory_roots = std::min(bus_read32(k_guest_static_root_count), k_static_roots);
  uint32_t memory_lod = std::min(bus_read32(k_guest_static_lod_count), k_static_lod_words);
  for (uint32_t i = 0; i < memory_roots; i++) g_memory_roots[i] = bus_read32(k_guest_static_roots + 4 * i);

  tw_state_t native{};
  tw_run(&native, rd_image, g_roots, g_root_count);
  tw_state_t memory{};
  tw_run(&memory, rd_board_lo, g_memory_roots, memory_roots);
  uint64_t nh = tree_hash(native, g_root_count, g_lod_count);
  uint64_t mh = tree_hash(memory, memory_roots, memory_lod);
  if (native_hash) *native_hash = nh;
  if (memory_hash) *memory_hash = mh;
  if (nodes) *nodes = native.nodes;
  return nh == mh && native.nodes == memory.nodes ? 1 : 0;
}

int r3d_api_static_check() {
  g_check_calls++;
  if (g_checked_version == int64_t(g_image_version) && g_check_calls % k_check_every != 0) {
    return k_static_check_not_due;
  }
  g_checked_version = g_image_version;
  g_checks++;
  uint64_t native = 0, memory = 0;
  int result = r3d_api_static_hash(&native, &memory, nullptr);
  check_outcome(result, native, memory);
  return result;
}

// ---- the journal's side ---------------------------------------------------------------------

void r3d_static_commit_apply(r3d_scene_chunk_t* chunks, uint32_t version) {
  for (r3d_scene_chunk_t* c = chunks; c; c = c->next) chunk_apply(c);
  r3d_static_chunks_free(chunks);
  g_image_version = version;
}

void r3d_static_chunks_free(r3d_scene_chunk_t* chunks) {
  while (chunks) {
    r3d_scene_chunk_t* next = chunks->next;
    std::free(chunks);
    chunks = next;
  }
}

// ---- counts and reset -----------------------------------------------------------------------

r3d_static_stats_t r3d_static_stats() {
  r3d_static_stats_t s{};
  s.blocks = g_blocks;
  s.image_version = g_image_version;
  s.root_count = g_root_count;
  s.lod_count = g_lod_count;
  s.root_offset = g_root_offset;
  s.lod_offset = g_lod_offset;
  s.commits = g_commits;
  s.read_differences = g_read_differences;
  s.checks = g_checks;
  s.check_differences = g_check_differences;
  s.loaded = g_loaded;
  s.invalid = g_invalid;
  return s;
}

const uint32_t* r3d_static_roots() { return g_roots; }

void r3d_static_reset() {
  r3d_static_chunks_free(g_pending);
  g_pending = g_pending_tail = nullptr;
  g_mode = k_undecided;
  g_fail_allocs = false;
  g_loaded = g_invalid = g_override = false;
  g_version = g_image_version = 0;
  g_root_offset = g_lod_offset = -1;
  std::memset(g_roots, 0, sizeof g_roots);
  std::memset(g_lod, 0, sizeof g_lod);
  g_root_count = g_lod_count = 0;
  g_blocks = g_commits = g_read_differences = 0;
  g_check_calls = g_checks = g_check_run = g_check_differences = 0;
  g_checked_version = -1;
}

void r3d_static_fail_allocs(int on) { g_fail_allocs = on != 0; }
