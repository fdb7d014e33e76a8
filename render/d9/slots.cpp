// The D9 mesh slots, vertex packing and index mode. See slots.h.
#include "render/d9/slots.h"

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// A vertex number times this odd constant, cut to its top 12 bits, picks the memo entry: vertex 1
// lands on 0x9E3, entry 2531. The index reaches 4,095, so the memo must hold at least 4,096
// entries.
constexpr uint32_t k_memo_hash = 0x9E3779B1u;
constexpr int k_memo_shift = 20;  // the product's top 12 bits
constexpr uint64_t k_owner_slack = 65536;
// Keeps the owner count within 32 bits, which r3d_d9_slot_counts relies on when it narrows it.
constexpr uint64_t k_owner_most = 0xFFFFFFFFull;
// What the later tables of the consumer are made with at start (the
// atlas's decode buffers and resident list, the run records).
constexpr uint32_t k_decode_texels_a = 135168, k_decode_texels_b = 136708;
constexpr uint32_t k_resident_least = 8192;
constexpr uint32_t k_prealloc_runs = k_d9_prealloc_runs;

// Vertex flag and texture word fields the packing reads.
constexpr uint32_t k_flag_textured = 1u << 4;
constexpr uint32_t k_flag_mirror_u = 1u << 5, k_flag_mirror_v = 1u << 6, k_flag_alpha_test = 1u << 7;

// One remembered answer of r3d_d9_slot_of_mesh, "no slot" included. It counts only while its epoch
// equals memo_epoch; zeroed entries carry epoch 0, so the running epoch must not be 0.
struct memo_entry {
  uint32_t vertex;
  uint16_t slot;
  uint32_t epoch;
};

// A slot records one vertex range, and owners maps each vertex back to a slot. An owner entry may
// be stale, since freeing a slot leaves owners alone, so every reader also checks the slot's own
// range. All zero is the state before set-up, which r3d_d9_mesh_reset restores.
struct slot_tables_t {
  int ready;
  r3d_d9_slot_t slot[k_d9_slots];
  uint16_t free_stack[k_d9_slots];
  uint32_t free_count;
  uint32_t live, most_live;
  uint64_t failures, textures_past;
  uint16_t* owners;
  uint64_t owner_count;
  int fixed;  // r3d_d9_prealloc made the tables: they never grow
  // Allocated on first use.
  r3d_d9_tex_pair_t* pairs;  // k_d9_slot_textures a slot
  uint8_t* pair_count;
  uint32_t* tc_epoch;
  memo_entry memo[k_d9_memo_entries];
  uint32_t memo_epoch;
};
slot_tables_t g_s{};
int g_prealloc_done = 0;

std::atomic<int> g_idx_mode{-1};

// Forgets every memo entry at once by moving the epoch on. When the counter wraps to 0 the entries
// are really cleared, or very old ones could match again.
void memo_advance() {
  if (++g_s.memo_epoch == 0) {
    std::memset(g_s.memo, 0, sizeof g_s.memo);
    g_s.memo_epoch = 1;
  }
}

void refill_slots() {
  for (uint32_t i = 0; i < k_d9_slots; ++i) {
    g_s.slot[i] = r3d_d9_slot_t{};
    g_s.free_stack[i] = uint16_t(k_d9_slots - 1 - i);  // 0 on top
  }
  g_s.free_count = k_d9_slots;
  g_s.live = 0;
  if (g_s.owners) std::fill(g_s.owners, g_s.owners + g_s.owner_count, k_d9_no_slot);
}

void ensure_ready() {
  if (g_s.ready) return;
  g_s.ready = 1;
  if (!g_s.memo_epoch) g_s.memo_epoch = 1;
  refill_slots();
}

// wanted must not be below owner_count, as the fill starts at the old end. When realloc fails, the
// old table and its count stay valid.
int owners_grow(uint64_t wanted) {
  if (wanted > k_owner_most) return 0;
  uint16_t* grown = static_cast<uint16_t*>(std::realloc(g_s.owners, size_t(wanted) * sizeof(uint16_t)));
  if (!grown) return 0;
  std::fill(grown + g_s.owner_count, grown + wanted, k_d9_no_slot);
  g_s.owners = grown;
  g_s.owner_count = wanted;
  return 1;
}

// Half as much again plus the slack, so that ranges added one after another seldom reallocate: an
// end of 1,000 asks for 67,036 entries. Ends above about 2.86 billion pass k_owner_most and are
// refused.
uint64_t owners_for(uint64_t end) { return end + end / 2 + k_owner_slack; }

// Makes all three tables or none, so a test of one pointer is enough for the readers.
int textures_make() {
  if (g_s.pairs) return 1;
  g_s.pairs = static_cast<r3d_d9_tex_pair_t*>(std::calloc(size_t(k_d9_slots) * k_d9_slot_textures,
                                                          sizeof(r3d_d9_tex_pair_t)));
  g_s.pair_count = static_cast<uint8_t*>(std::calloc(k_d9_slots, 1));
  g_s.tc_epoch = static_cast<uint32_t*>(std::calloc(k_d9_slots, sizeof(uint32_t)));
  if (g_s.pairs && g_s.pair_count && g_s.tc_epoch) return 1;
  std::free(g_s.pairs);
  std::free(g_s.pair_count);
  std::free(g_s.tc_epoch);
  g_s.pairs = nullptr;
  g_s.pair_count = nullptr;
  g_s.tc_epoch = nullptr;
  return 0;
}

// The sum is taken in 64 bits, so a range ending at the top of the 32-bit numbers does not wrap.
int slot_holds(uint32_t slot, uint64_t vertex) {
  const r3d_d9_slot_t& s = g_s.slot[slot];
  return s.count && vertex >= s.first && vertex < uint64_t(s.first) + s.count;
}

// The zero count makes slot_holds fail for the rest of the range, so a caller walking vertex by
// vertex pushes the slot only once.
void free_slot(uint16_t slot) {
  g_s.slot[slot].count = 0;
  g_s.live--;
  g_s.free_stack[g_s.free_count++] = slot;
}

// Mirror u is 4, mirror v 2 and alpha test 1: a vertex with mirror u and alpha test gives 5.
uint32_t wrap_code(uint32_t flags) {
  return (flags & k_flag_mirror_u ? 4u : 0u) | (flags & k_flag_mirror_v ? 2u : 0u) | (flags & k_flag_alpha_test ? 1u : 0u);
}

// The distinct texture pairs of the range's textured vertices, up to 16.
void learn_textures(uint16_t slot, const gm_vertex_t* vertices, uint32_t count) {
  if (!textures_make()) kt_fatal(1, "[d9-tc] out of memory\n");
  r3d_d9_tex_pair_t* list = g_s.pairs + size_t(slot) * k_d9_slot_textures;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const gm_vertex_t& v = vertices[i];
    if (!(v.state & k_flag_textured)) continue;
    const r3d_d9_tex_pair_t pair{v.texture, wrap_code(v.state)};
    // Neighbouring vertices mostly share a texture, so the newest pair is tried before the whole
    // list.
    if (n && list[n - 1].texture == pair.texture && list[n - 1].wrap == pair.wrap) continue;
    int known = 0;
    for (uint32_t k = 0; k < n && !known; ++k) known = list[k].texture == pair.texture && list[k].wrap == pair.wrap;
    if (known) continue;
    if (n == k_d9_slot_textures) {
      // Counts vertices, not pairs: one pair that found no room adds one for each vertex using it.
      g_s.textures_past++;
      continue;
    }
    list[n++] = pair;
  }
  g_s.pair_count[slot] = uint8_t(n);
  // The epoch noted for the slot's former range must not pass for this one.
  g_s.tc_epoch[slot] = 0;
}

// ---- the packing ----

// The whole numbers 0 to 4,096 as floats, so that packing converts none.
struct float_table {
  // 4,096 itself is needed: the largest size code, 7, gives 32 << 7.
  float at[4097];
  float_table() {
    for (int i = 0; i <= 4096; ++i) at[i] = float(i);
  }
};
const float_table& numbers() {
  static const float_table table;
  return table;
}

// The vertex as 88 raw bytes. gm_vertex_t must be exactly that size, since r3d_d9_pack_check
// copies the other way by sizeof the vertex.
struct words_t {
  uint32_t w[22];
};

words_t words_of(const gm_vertex_t* in) {
  words_t out;
  std::memcpy(out.w, in, sizeof out.w);
  return out;
}

// One less than the base-2 logarithm of the smaller side, capped at 10. Codes 3 and 1 (256 by 64)
// give 5; codes 6 and 7 (2,048 and 4,096) both give 10.
uint32_t size_level(uint32_t width_code, uint32_t height_code) {
  const uint32_t smaller = std::min(width_code, height_code);
  return smaller == 7 ? 10 : smaller + 4;
}

// The same rules with plain conversions, for the self-check.
void pack_plain(const gm_vertex_t* in, r3d_d9_vertex_t* out) {
  const words_t v = words_of(in);
  // The first 18 words are copied bit for bit. Any change to a field here must be made in
  // r3d_d9_pack_vertex too, or the self-check counts mismatches.
  std::memcpy(out->f, v.w, 18 * 4);
  out->f[18] = float(v.w[20] & 0xFFF);
  out->f[19] = float(v.w[21] & 0xFFFFFF);
  out->f[20] = float(v.w[18] & 0x7FF);
  out->f[21] = float(v.w[18] >> 12 & 3);
  out->f[22] = float(v.w[18] >> 14 & 0x1F);
  out->f[23] = float(v.w[18] >> 19 & 0x3F);
  out->f[24] = float(v.w[19] & 0x7FF);
  out->f[25] = float(v.w[19] >> 11 & 0x3FF);
  out->f[26] = float(v.w[19] >> 21 & 1);
  out->f[27] = float(v.w[19] >> 22 & 0xF);
  const uint32_t wc = v.w[19] >> 26 & 7, hc = v.w[19] >> 29 & 7;
  out->f[28] = float(32u << wc);
  out->f[29] = float(32u << hc);
  out->f[30] = float(size_level(wc, hc));
  out->f[31] = 0.0f;
}

// The state must not start at 0, which would stay 0 for ever.
uint32_t xorshift(uint32_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  return *x;
}

}  // namespace

// ---- the index mode ----

int r3d_d9_idx_mode() {
  int mode = g_idx_mode.load();
  if (mode >= 0) return mode;
  const char* idx16 = kt_switch_value(kt_sw::KT_D9_IDX16);
  const char* base = kt_switch_value(kt_sw::KT_D9_BASE);
  // KT_D9_IDX16 wins over KT_D9_BASE when both are on. Only the first character is looked at, and
  // the answer is kept until r3d_d9_mesh_reset.
  mode = idx16 && idx16[0] == '1' ? 2 : base && base[0] == '1' ? 1 : 0;
  g_idx_mode.store(mode);
  return mode;
}

// ---- slots ----

void r3d_d9_slots_reset() {
  ensure_ready();
  refill_slots();
  memo_advance();
}

// Gives the range a slot of its own, freeing those it overlaps. The memo is advanced first, even
// for an empty range, because its answers may name slots freed here.
void r3d_d9_slot_range_with(uint32_t first, uint32_t count, const gm_vertex_t* vertices) {
  ensure_ready();
  memo_advance();
  if (count == 0) return;
  const uint64_t end = uint64_t(first) + count;
  // Fixed tables do not grow: a range past their end returns here, before any slot is freed or
  // owner changed.
  if (end > g_s.owner_count && (g_s.fixed || !owners_grow(owners_for(end)))) return;
  for (uint64_t v = first; v < end; ++v) {
    const uint16_t owner = g_s.owners[v];
    // An overlapped slot is freed whole. If a slot covers 0 to 99 and the new range is 50 to 149,
    // vertices 0 to 49 lose their slot too.
    if (owner != k_d9_no_slot && slot_holds(owner, v)) free_slot(owner);
  }
  uint16_t slot = k_d9_no_slot;
  if (g_s.free_count == 0) {
    g_s.failures++;
  } else {
    slot = g_s.free_stack[--g_s.free_count];
    g_s.slot[slot] = r3d_d9_slot_t{first, count};
    g_s.live++;
    g_s.most_live = std::max(g_s.most_live, g_s.live);
    if (vertices) learn_textures(slot, vertices, count);
  }
  // Written without a free slot as well: the range then holds k_d9_no_slot instead of stale
  // owners.
  std::fill(g_s.owners + first, g_s.owners + end, slot);
}

void r3d_d9_slot_range(uint32_t first, uint32_t count) { r3d_d9_slot_range_with(first, count, nullptr); }

// Answers only for the first vertex of a range; a vertex inside one gets k_d9_no_slot. Vertices
// sharing a memo entry simply replace each other.
uint16_t r3d_d9_slot_of_mesh(uint32_t vertex) {
  memo_entry& e = g_s.memo[uint32_t(vertex * k_memo_hash) >> k_memo_shift];
  if (e.epoch == g_s.memo_epoch && e.vertex == vertex) return e.slot;
  uint16_t slot = k_d9_no_slot;
  if (vertex < g_s.owner_count) {
    const uint16_t owner = g_s.owners[vertex];
    if (owner != k_d9_no_slot && g_s.slot[owner].count && g_s.slot[owner].first == vertex) slot = owner;
  }
  e = memo_entry{vertex, slot, g_s.memo_epoch};
  return slot;
}

int r3d_d9_mesh_slot(uint32_t vertex) {
  const uint16_t slot = r3d_d9_slot_of_mesh(vertex);
  return slot == k_d9_no_slot ? -1 : int(slot);
}

// Unlike r3d_d9_mesh_slot this accepts any vertex of the range: with slot 3 on 100 to 149, vertex
// 120 gives 3.0 here and -1 there.
float r3d_d9_vertex_slot(uint32_t vertex) {
  if (vertex >= g_s.owner_count) return -1.0f;
  const uint16_t owner = g_s.owners[vertex];
  return owner != k_d9_no_slot && slot_holds(owner, vertex) ? float(owner) : -1.0f;
}

void r3d_d9_memo_advance() {
  ensure_ready();
  memo_advance();
}

r3d_d9_slot_t r3d_d9_slot_at(uint32_t slot) { return slot < k_d9_slots ? g_s.slot[slot] : r3d_d9_slot_t{}; }

// out needs room for k_d9_slot_textures pairs; it is left untouched when the answer is 0.
uint32_t r3d_d9_slot_textures(uint32_t slot, r3d_d9_tex_pair_t* out) {
  if (slot >= k_d9_slots || !g_s.pairs) return 0;
  const uint32_t n = g_s.pair_count[slot];
  std::memcpy(out, g_s.pairs + size_t(slot) * k_d9_slot_textures, n * sizeof(r3d_d9_tex_pair_t));
  return n;
}

uint32_t r3d_d9_slot_epoch(uint32_t slot) { return slot < k_d9_slots && g_s.tc_epoch ? g_s.tc_epoch[slot] : 0; }

void r3d_d9_slot_set_epoch(uint32_t slot, uint32_t epoch) {
  if (slot < k_d9_slots && g_s.tc_epoch) g_s.tc_epoch[slot] = epoch;
}

void r3d_d9_slot_counts(r3d_d9_slot_counts_t* out) {
  out->live = g_s.live;
  out->most_live = g_s.most_live;
  out->failures = g_s.failures;
  out->textures_past = g_s.textures_past;
  out->owners = uint32_t(g_s.owner_count);
}

// ---- the 128-byte vertex ----

void r3d_d9_pack_vertex(const gm_vertex_t* in, r3d_d9_vertex_t* out) {
  const float* t = numbers().at;
  const words_t v = words_of(in);
  std::memcpy(out->f, v.w, 18 * 4);
  const uint32_t colour = v.w[21] & 0xFFFFFF;
  out->f[18] = t[v.w[20] & 0xFFF];
  // 24 bits exceed the table, so the colour goes in two halves: 0x123456 is 291 * 4096 + 1110 =
  // 1193046.
  out->f[19] = t[colour >> 12] * 4096.0f + t[colour & 0xFFF];  // exact: below 2^24
  out->f[20] = t[v.w[18] & 0x7FF];
  out->f[21] = t[v.w[18] >> 12 & 3];
  out->f[22] = t[v.w[18] >> 14 & 0x1F];
  out->f[23] = t[v.w[18] >> 19 & 0x3F];
  out->f[24] = t[v.w[19] & 0x7FF];
  out->f[25] = t[v.w[19] >> 11 & 0x3FF];
  out->f[26] = t[v.w[19] >> 21 & 1];
  out->f[27] = t[v.w[19] >> 22 & 0xF];
  const uint32_t wc = v.w[19] >> 26 & 7, hc = v.w[19] >> 29 & 7;
  out->f[28] = t[32u << wc];
  out->f[29] = t[32u << hc];
  out->f[30] = t[size_level(wc, hc)];
  out->f[31] = 0.0f;
}

void r3d_d9_pack_vertices(const gm_vertex_t* in, r3d_d9_vertex_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) r3d_d9_pack_vertex(in + i, out + i);
}

// first is the vertex number of in[0]. The range must have its slot before this runs, as the slot
// number is baked into the last float, -1 without one.
void r3d_d9_pack_vertices_at(const gm_vertex_t* in, r3d_d9_vertex_t* out, uint32_t count, uint32_t first) {
  for (uint32_t i = 0; i < count; ++i) {
    r3d_d9_pack_vertex(in + i, out + i);
    out[i].f[31] = r3d_d9_vertex_slot(first + i);
  }
}

uint32_t r3d_d9_pack_check() {
  constexpr uint32_t k_vertices = 2000000;
  uint32_t x = 0x12345678u, mismatches = 0;
  for (uint32_t i = 0; i < k_vertices; ++i) {
    uint32_t w[22];
    for (uint32_t& word : w) word = xorshift(&x);
    gm_vertex_t vertex;
    std::memcpy(&vertex, w, sizeof vertex);
    r3d_d9_vertex_t fast, plain;
    r3d_d9_pack_vertex(&vertex, &fast);
    pack_plain(&vertex, &plain);
    // Bytes are compared, not floats: random words can form NaNs, which never equal themselves.
    if (std::memcmp(&fast, &plain, sizeof fast) != 0) mismatches++;
  }
  return mismatches;
}

// The sum wraps at 32 bits, and out may be the same array as indices.
void r3d_d9_rebase(uint32_t* out, const uint32_t* indices, uint32_t count, uint32_t base) {
  for (uint32_t i = 0; i < count; ++i) out[i] = indices[i] + base;
}

// ---- the tables made at start ----

int r3d_d9_prealloc(uint32_t vertex_count) {
  if (g_prealloc_done) return 0;
  ensure_ready();
  const uint64_t owners = owners_for(vertex_count);
  int ok = textures_make();
  if (owners > g_s.owner_count && !owners_grow(owners)) ok = 0;
  // The results are joined bit by bit, so each step still runs after an earlier one failed.
  ok &= d9_apply_prealloc();
  ok &= d9_tc_prealloc();
  ok &= d9_merge_prealloc(k_prealloc_runs);
  (void)numbers();
  kt_log_write(
      "[d9] round 25: the consumer's tables made at the boot%s (the sheet 8 MB, the slots' textures, the instance "
      "rows, the texture cache's tables and decode buffers (round 26: %u + %u texels, %u resident), %u vertex "
      "owners, %u runs)\n",
      ok ? "" : " -- SOME FAILED: they grow as before", k_decode_texels_a, k_decode_texels_b, k_resident_least,
      uint32_t(g_s.owner_count), k_prealloc_runs);
  if (!ok) return -1;
  // Set only on full success; otherwise the owners can still grow and a later call tries again.
  g_s.fixed = 1;
  g_prealloc_done = 1;
  return 0;
}

int r3d_d9_tables_fixed() { return g_s.fixed; }

int r3d_d9_slot_textures_ready() { return g_s.pairs != nullptr; }

// ---- tests ----

void r3d_d9_mesh_reset() {
  // The frees come first, since the memset wipes the pointers.
  std::free(g_s.owners);
  std::free(g_s.pairs);
  std::free(g_s.pair_count);
  std::free(g_s.tc_epoch);
  std::memset(&g_s, 0, sizeof g_s);
  g_prealloc_done = 0;
  g_idx_mode.store(-1);
}
