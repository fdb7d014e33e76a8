// The D9 checker's context, its table and the operations that only
// record. See check.h.
#include "render/check/check.h"

#include <cstdlib>
#include <cstring>

#include "render/d9/atlas.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"

namespace {

// Both capacity checks grow to one and a half times the request plus the slack in this group, so a
// small first request doesn't lead to a realloc at each later one. A request for 1000 vertices
// gives 1000 + 500 + 1024 = 2524.
constexpr uint32_t k_target_w = 496, k_target_h = 384;
constexpr float k_depth_k = 0.125f;
constexpr uint32_t k_vertex_slack = 1024, k_index_slack = 4096;

// One context and one table serve the whole run. The table's ctx member points at this context,
// and chk_reset_all empties both.
chk_ctx_t g_chk{};
r3d_d9_ops_t g_chk_b{};
// The copies of the core's atlas control tables and of its atlas.
uint32_t* g_ckctl;
uint32_t* g_cka;
uint32_t g_cka_w, g_cka_h;

// Undoes the cast made in chk_table_fill. The operations may therefore only be called with the ctx
// stored in this table, since any other context would be read with the wrong layout.
chk_ctx_t* ctx_of(r3d_d9_ctx_t* ctx) { return reinterpret_cast<chk_ctx_t*>(ctx); }

// A growth that fails stops the comparison for the run, with one line.
void grow_failed(chk_ctx_t* c, const char* what, uint64_t n) {
  // The flag is sticky, so later failures stay silent; chk_reset_all clears it along with the rest
  // of the context.
  if (!c->grow_failed)
    kt_log_write("[d9-check] out of memory for %llu %s of the arena copy: the check stops comparing\n",
                 (unsigned long long)n, what);
  c->grow_failed = 1;
}

// Makes room for n vertices in both the packed and the raw copy, which share one capacity. Returns
// 0 when they can't grow, and the caller must then write nothing.
int vertices_fit(chk_ctx_t* c, uint64_t n) {
  if (c->vertex_capacity >= n) return 1;
  const uint64_t capacity = n + n / 2 + k_vertex_slack;
  if (capacity > UINT32_MAX) {
    grow_failed(c, "vertices", n);
    return 0;
  }
  // Each block is stored as soon as its realloc succeeds, because the old pointer is dead by then.
  // If only one of the two grows, the capacity keeps its old value, which both blocks still
  // satisfy.
  auto* packed = static_cast<r3d_d9_vertex_t*>(std::realloc(c->packed, capacity * sizeof(r3d_d9_vertex_t)));
  if (packed) c->packed = packed;
  auto* raw = static_cast<gm_vertex_t*>(std::realloc(c->raw, capacity * sizeof(gm_vertex_t)));
  if (raw) c->raw = raw;
  if (!packed || !raw) {
    grow_failed(c, "vertices", n);
    return 0;
  }
  c->vertex_capacity = uint32_t(capacity);
  return 1;
}

int indices_fit(chk_ctx_t* c, uint64_t m) {
  if (c->index_capacity >= m) return 1;
  const uint64_t capacity = m + m / 2 + k_index_slack;
  // A capacity beyond 32 bits takes the same path as a failed realloc, and the old block stays in
  // place.
  auto* indices = capacity > UINT32_MAX ? nullptr
                                        : static_cast<uint32_t*>(std::realloc(c->indices, capacity * sizeof(uint32_t)));
  if (!indices) {
    grow_failed(c, "indices", m);
    return 0;
  }
  c->indices = indices;
  c->index_capacity = uint32_t(capacity);
  return 1;
}

void nothing_clear(r3d_d9_ctx_t*, int32_t) {}
void nothing_state(r3d_d9_ctx_t*, uint8_t) {}
void nothing_drop(r3d_d9_ctx_t*) {}
void nothing_end(r3d_d9_ctx_t*, const r3d_d9_packet_t*) {}

}  // namespace

chk_ctx_t* chk_context() { return &g_chk; }
r3d_d9_ops_t* chk_table() { return &g_chk_b; }

void chk_table_fill() {
  r3d_d9_ops_t& t = g_chk_b;
  // Cleared first, so an operation not assigned below is null and not left over from an earlier
  // fill.
  t = r3d_d9_ops_t{};
  t.ctx = reinterpret_cast<r3d_d9_ctx_t*>(&g_chk);
  t.reset = chk_reset;
  t.range = chk_range;
  t.begin = chk_begin;
  t.ctab = chk_ctab;
  t.clear_depth = nothing_clear;
  t.viewport = chk_viewport;
  t.state = nothing_state;
  t.draw = chk_draw;
  t.merge_ok.first = 1;
  t.prep = chk_prep;
  t.run = chk_run;
  t.tc_ok_budget = r3d_d9_pair_t{1, 0};
  t.tc_write = chk_tc_write;
  t.tc_ctl = chk_tc_ctl;
  t.tc_drop = nothing_drop;
  t.end = nothing_end;
  t.target_size = r3d_d9_pair_t{k_target_w, k_target_h};
  t.half_pixel_depth_k = r3d_d9_float_pair_t{0.0f, k_depth_k};
}

// ---- the operations ----

void chk_begin(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t*) { ctx_of(ctx)->frames++; }

void chk_reset(r3d_d9_ctx_t* ctx, const gm_vertex_t* vertices, uint32_t vertex_count, const uint32_t* indices,
               uint32_t index_count, const gm_mesh_range_t* meshes, uint32_t mesh_count) {
  chk_ctx_t* c = ctx_of(ctx);
  // When either copy can't grow, the old contents and high marks stay as they were.
  if (!vertices_fit(c, vertex_count) || !indices_fit(c, index_count)) return;
  if (vertex_count) {
    std::memcpy(c->raw, vertices, size_t(vertex_count) * sizeof(gm_vertex_t));
    r3d_d9_pack_vertices_at(vertices, c->packed, vertex_count, 0);
  }
  if (index_count) std::memcpy(c->indices, indices, size_t(index_count) * sizeof(uint32_t));
  // Every mesh's indices become arena vertices, in every index mode: the
  // comparison reads them as such.
  for (uint32_t m = 0; meshes && m < mesh_count; ++m) {
    const gm_mesh_range_t& r = meshes[m];
    // The sum is taken in 64 bits so it can't wrap. With 100 indices, a mesh at 90 with a range of
    // 20 would end at 110 and is skipped.
    if (uint64_t(r.first_index) + r.index_range > index_count) continue;
    r3d_d9_rebase(c->indices + r.first_index, c->indices + r.first_index, r.index_range, r.first_vertex);
  }
  // A reset sets the high marks outright and may lower them, while chk_range only raises them.
  c->vertex_high = vertex_count;
  c->index_high = index_count;
}

// Updates part of the arena copy. The two source pointers start at the range's own first element,
// while the destinations are offset into the arena: 50 vertices at 300 need room for 350.
void chk_range(r3d_d9_ctx_t* ctx, const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices) {
  chk_ctx_t* c = ctx_of(ctx);
  const uint64_t vertex_end = uint64_t(range->first_vertex) + range->vertex_count;
  const uint64_t index_end = uint64_t(range->first_index) + range->index_count;
  if (!vertices_fit(c, vertex_end) || !indices_fit(c, index_end)) return;
  if (range->vertex_count) {
    std::memcpy(c->raw + range->first_vertex, vertices, size_t(range->vertex_count) * sizeof(gm_vertex_t));
    r3d_d9_pack_vertices_at(vertices, c->packed + range->first_vertex, range->vertex_count, range->first_vertex);
  }
  uint32_t* to = c->indices + range->first_index;
  // Only mode 0 passes the indices through the rebase; in the other modes they are stored exactly
  // as they come.
  if (r3d_d9_idx_mode() == 0)
    r3d_d9_rebase(to, indices, range->index_count, range->first_vertex);
  else if (range->index_count)
    std::memcpy(to, indices, size_t(range->index_count) * sizeof(uint32_t));
  if (vertex_end > c->vertex_high) c->vertex_high = uint32_t(vertex_end);
  if (index_end > c->index_high) c->index_high = uint32_t(index_end);
}

void chk_ctab(r3d_d9_ctx_t* ctx, const uint32_t* tables, uint32_t count, uint32_t* rows) {
  chk_ctx_t* c = ctx_of(ctx);
  const uint32_t held = tables ? count : 0;
  // Room for at least one table is requested, so realloc is never called with size zero, where a
  // null result need not mean failure.
  const size_t bytes = size_t(held ? held : 1) * k_gd_ctab_words * sizeof(uint32_t);
  auto* copy = static_cast<uint32_t*>(std::realloc(c->ctab, bytes));
  if (copy) {
    c->ctab = copy;
    if (held) std::memcpy(c->ctab, tables, bytes);
    c->ctab_held = held;
  } else {
    c->ctab_held = 0;  // the old copy stays, but none of it is this frame's
  }
  // The row count is set and reported even when the copy failed or no tables came.
  c->ctab_rows = count + k_chk_ctab_extra_rows;
  if (rows) *rows = c->ctab_rows;
}

void chk_viewport(r3d_d9_ctx_t* ctx, const r3d_vp_t*, float, float, float, float, const r3d_d9_vp_consts_a_t* a,
                  const r3d_d9_vp_consts_b_t*) {
  ctx_of(ctx)->vc = *a;
}

void chk_prep(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t*, const r3d_d9_run_t*, uint32_t, const r3d_d9_inst_consts_t* rows,
              const uint32_t*, uint32_t) {
  // Only the pointer is kept, so the rows must outlive every later use through the context.
  ctx_of(ctx)->rows = rows;
}

// Copies control pages into a zero-filled block allocated on first use, and returns where
// first_page lies in it, or null without memory. Pages past the end are dropped: three pages
// starting at the last one copy just that one. A first_page out of range yields page 0, which
// keeps the pointer inside the block.
uint32_t* chk_tc_ctl_copy(r3d_d9_ctx_t*, const uint32_t* words, uint32_t first_page, uint32_t pages) {
  if (!g_ckctl) g_ckctl = static_cast<uint32_t*>(std::calloc(k_d9_tc_words, sizeof(uint32_t)));
  if (!g_ckctl) return nullptr;
  for (uint32_t p = 0; p < pages && first_page + p < k_d9_tc_pages; ++p) {
    std::memcpy(g_ckctl + size_t(first_page + p) * k_d9_tc_page_words, words + size_t(p) * k_d9_tc_page_words,
                k_d9_tc_page_words * sizeof(uint32_t));
  }
  return g_ckctl + size_t(first_page < k_d9_tc_pages ? first_page : 0) * k_d9_tc_page_words;
}

void chk_tc_ctl(r3d_d9_ctx_t* ctx, const uint32_t* words, uint32_t first_page, uint32_t pages) {
  (void)chk_tc_ctl_copy(ctx, words, first_page, pages);
}

void chk_tc_write(r3d_d9_ctx_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* pixels) {
  if (!g_cka) {
    (void)r3d_d9_tc_on();
    uint32_t w = 0, h = 0;
    (void)r3d_d9_tc_size(&w, &h);
    // The atlas size is taken once, here, and recorded only after the allocation succeeds, so a
    // null atlas goes with a size of 0 by 0.
    g_cka = static_cast<uint32_t*>(std::calloc(size_t(w) * h, sizeof(uint32_t)));
    if (!g_cka) return;
    g_cka_w = w;
    g_cka_h = h;
  }
  if (uint64_t(x) + width > g_cka_w || uint64_t(y) + height > g_cka_h) {
    chk_atlas_refused();
    return;
  }
  // Source rows are packed width words apart, while rows of the copy lie a full atlas width apart,
  // hence one memcpy a row.
  for (uint32_t i = 0; i < height; ++i)
    std::memcpy(g_cka + size_t(y + i) * g_cka_w + x, pixels + size_t(i) * width, size_t(width) * sizeof(uint32_t));
}

// Gives null and a zero size until the first write has allocated the copy.
const uint32_t* chk_atlas(uint32_t* width, uint32_t* height) {
  if (width) *width = g_cka_w;
  if (height) *height = g_cka_h;
  return g_cka;
}
const uint32_t* chk_control() { return g_ckctl; }

// Frees every copy the context owns; rows is merely dropped, as it was borrowed. Pointers handed
// out earlier by chk_atlas or chk_control dangle afterwards, and the table is empty until
// chk_table_fill runs again.
void chk_reset_all() {
  std::free(g_chk.packed);
  std::free(g_chk.raw);
  std::free(g_chk.indices);
  std::free(g_chk.ctab);
  g_chk = chk_ctx_t{};
  g_chk_b = r3d_d9_ops_t{};
  std::free(g_ckctl);
  std::free(g_cka);
  g_ckctl = g_cka = nullptr;
  g_cka_w = g_cka_h = 0;
  chk_counts_reset();
}
