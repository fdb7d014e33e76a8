// The Direct3D 9 back end's arena buffers and uploads: one vertex buffer
// of 128-byte vertices and one index buffer mirror the scene model's
// arena, sized once from its reservation; the whole arena or its changed
// ranges are written through locks, with a CPU copy of the indices for the
// merged runs. See backend.h.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/d3d9/backend.h"
#include "render/d3d9/cpu_transform.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"

namespace {

// Keeps two GPU buffers in step with the scene model's arena. Both entry points, the whole reset
// and the changed range, first have arena_buffers make room, then write through checked locks.
// S.vn and S.in hold how many vertices and indices are valid; they decide what a growing buffer
// carries over, so they are raised after the uploads and zeroed before a reset. Index values
// depend on S.idx_mode: absolute ones also go to the mirror S.imir, while relative ones go up
// unchanged or cut to 16 bits.
d3d9_state_t& S = g_d3d9;

// Headroom in elements, not bytes, added on top of half as much again when a buffer or the mirror
// grows, so small additions don't reallocate each time.
constexpr uint32_t k_vertex_slack = 65536, k_index_slack = 262144, k_mirror_slack = 65536;
constexpr uint32_t k_mem_page = 4096;
constexpr double k_mb = 1024.0 * 1024.0;
constexpr uint32_t k_uv_offset = 64;  // the texture u and v, in both vertices

// Each byte size and offset of the index buffer is derived from this, so a live buffer can't
// survive a change of idx_mode between 2 and the others; 0 and 1 share four bytes.
uint32_t index_bytes() { return S.idx_mode == 2 ? 2 : 4; }

// For the accounting alone: 4,097 bytes count as 8,192 and 4,096 stay 4,096, while the buffer
// itself is created with the exact size.
uint64_t page_rounded(uint64_t bytes) { return (bytes + k_mem_page - 1) / k_mem_page * k_mem_page; }

// The reservation's vertex limit, when it applies.
bool vertex_reservation_applies() { return S.res_v != 0 && S.res_v < S.vb_max && !S.st_on; }

const char* trust_text() {
  return S.by_hand ? "the data is written at start + offset by hand" : "trusted (KT_D9_LOCK=0)";
}

}  // namespace

uint8_t* d3d9_buffer_lock(d3d9_buf buffer, uint8_t* base, uint32_t offset, uint32_t bytes, const char* what,
                          int* said) {
  // A failed lock returns before it is counted, and the caller must not unlock then; after a
  // non-null answer the caller owes the unlock.
  uint8_t* p = S.dev->lock_buffer(buffer, offset, bytes);
  if (!p) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (S.lock_sim) at -= offset;  // as a driver that ignores the offset would return it
  S.n.locks++;
  const uintptr_t expected = reinterpret_cast<uintptr_t>(base) + offset;
  // With base at 0x1000 and offset 0x100 the lock should give 0x1100. Under lock_sim it becomes
  // 0x1000, is counted as odd, and by_hand puts 0x1100 back. A null base, from a failed base_of,
  // leaves nothing to compare with, so the pointer passes unchanged.
  if (base && at != expected) {
    S.n.odd_locks++;
    // The counter belongs to the caller's buffer: the first odd lock of each is logged, while
    // odd_locks goes on counting.
    if (!(*said)++)
      kt_log_write("[d3d9] %s Lock(%u) returned start %+ld (expected start + %u): %s\n", what, offset,
                   long(intptr_t(at - reinterpret_cast<uintptr_t>(base))), offset, trust_text());
    if (S.by_hand) at = expected;
  }
  return reinterpret_cast<uint8_t*>(at);
}

namespace {

// A new buffer's whole lock gives its base.
uint8_t* base_of(d3d9_buf buffer) {
  // Offset 0 with size 0 locks the whole buffer in Direct3D 9. The address outlives the unlock as
  // the reference that later locks are measured against.
  uint8_t* p = S.dev->lock_buffer(buffer, 0, 0);
  if (p) S.dev->unlock_buffer(buffer);
  return p;
}

// The old buffer's first bytes copied into the new one, then the old one
// released with its accounting entry.
void carry_over(d3d9_buf* old_buffer, d3d9_buf fresh, uint64_t bytes) {
  // On the first creation there is no old buffer, so nothing is copied or released.
  if (!old_buffer->id) return;
  uint8_t* from = S.dev->lock_buffer(*old_buffer, 0, 0);
  uint8_t* to = S.dev->lock_buffer(fresh, 0, 0);
  if (from && to && bytes) std::memcpy(to, from, bytes);
  if (to) S.dev->unlock_buffer(fresh);
  if (from) S.dev->unlock_buffer(*old_buffer);
  d3d9_release_buf(old_buffer);
}

// Answers 0 once the buffer holds n vertices, growing it if needed, and -1 when n passes the limit
// or creation fails; in both failures the old buffer stays in place.
int vertex_buffer(uint32_t n) {
  const uint32_t limit = vertex_reservation_applies() ? S.res_v : S.vb_max;
  if (n > limit) {
    S.n.vertex_over++;
    if (!S.vb_over_said++)
      kt_log_write(
          "[d3d9] the arena needs %u vertices: past the vertex buffer's %u; the meshes beyond are not drawn until "
          "the arena is refilled\n",
          n, limit);
    return -1;
  }
  if (S.vb.id && S.vb_cap >= n) return 0;
  // Computed in 64 bits so that n plus its half can't wrap. With a limit of 524,000, n = 300,000
  // asks for 515,536 and n = 400,000 would ask for 665,536, so it is cut to 524,000.
  uint64_t capacity = S.nogrow ? limit : std::min<uint64_t>(uint64_t(n) + n / 2 + k_vertex_slack, limit);
  capacity = std::max<uint64_t>(capacity, n);
  const uint64_t bytes = capacity * k_d3d9_vertex_bytes;
  // The device takes a 32-bit size, so from 33,554,432 vertices of 128 bytes on the request counts
  // as a failed creation instead of wrapping to a small buffer.
  const d3d9_buf fresh = bytes <= UINT32_MAX ? S.dev->create_vertex_buffer(uint32_t(bytes)) : d3d9_buf{0};
  if (!fresh.id) {
    kt_log_write("[d3d9] vertex buffer of %u vertices (%.1f MB) could not be created\n", uint32_t(capacity),
                 double(bytes) / k_mb);
    return -1;
  }
  // The device holds a reference to a bound stream buffer, so the old one is unbound before
  // carry_over releases it; otherwise its memory would stay alive.
  if (S.vb.id) S.dev->set_stream(d3d9_buf{0}, 0);
  // Only the S.vn valid vertices are copied; after be_reset has zeroed the count this copies
  // nothing.
  carry_over(&S.vb, fresh, uint64_t(S.vn) * k_d3d9_vertex_bytes);
  S.vb = fresh;
  S.vb_cap = uint32_t(capacity);
  S.vb_base = base_of(fresh);
  d3d9_mem_add(d3d9_key_buf(fresh), "the vertex buffer", int64_t(page_rounded(bytes)));
  kt_log_write("[d3d9] vertex arena: %u vertices (%.1f MB)%s\n", S.vb_cap, double(bytes) / k_mb,
               S.nogrow ? " (the maximum, allocated once)" : "");
  return 0;
}

int index_over(uint32_t m, uint32_t limit) {
  S.n.index_over++;
  if (!S.ib_over_said++)
    kt_log_write(
        "[d3d9] the arena needs %u indices: past the index buffer's %u; the meshes beyond are not drawn until the "
        "arena is refilled\n",
        m, limit);
  return -1;
}

// Chooses a capacity by one of three policies: the self-test starts at the default and may grow
// past it, nogrow allocates a fixed limit once, and otherwise the buffer grows with headroom.
int index_buffer(uint32_t m) {
  const bool holds = S.ib.id && S.ib_cap >= m;
  uint64_t capacity;
  if (S.st_on) {
    if (holds) return 0;
    // Up to 2,097,152 indices get exactly that many; one more gives 2,097,153 + 1,048,576 +
    // 262,144 = 3,407,873.
    capacity = m <= k_d3d9_indices_default ? k_d3d9_indices_default : uint64_t(m) + m / 2 + k_index_slack;
  } else if (S.nogrow) {
    const bool reserved = S.res_i >= 1 && S.res_i < k_d3d9_indices_default;
    const uint32_t limit = reserved ? S.res_i : k_d3d9_indices_default;
    // Tested before holds, because the self-test may have left a buffer larger than this limit,
    // and the limit still applies to it.
    if (m > limit) return index_over(m, limit);
    if (holds) return 0;
    capacity = limit;
  } else {
    if (holds) return 0;
    capacity = uint64_t(m) + m / 2 + k_index_slack;
  }
  const uint64_t bytes = capacity * index_bytes();
  const d3d9_buf fresh = bytes <= UINT32_MAX ? S.dev->create_index_buffer(uint32_t(bytes), index_bytes()) : d3d9_buf{0};
  if (!fresh.id) {
    kt_log_write("[d3d9] index buffer of %u indices could not be created\n", uint32_t(capacity));
    return -1;
  }
  // cur_ib remembers the bound index buffer, so it is cleared together with the device's binding;
  // a stale value would name a released buffer.
  if (S.ib.id) {
    S.dev->set_indices(d3d9_buf{0});
    S.cur_ib = d3d9_buf{0};
  }
  carry_over(&S.ib, fresh, uint64_t(S.in) * index_bytes());
  S.ib = fresh;
  S.ib_cap = uint32_t(capacity);
  S.ib_base = base_of(fresh);
  d3d9_mem_add(d3d9_key_buf(fresh), "the index buffer", int64_t(page_rounded(bytes)));
  kt_log_write("[d3d9] index arena: %u indices (%.1f MB, %d-bit)%s\n", S.ib_cap, double(bytes) / k_mb,
               int(index_bytes() * 8),
               S.nogrow && S.ib_cap > k_d3d9_indices_default
                   ? " -- GREW past round 19's 2,097,152 (send this line: the size is set from the PC's peak)"
                   : "");
  return 0;
}

}  // namespace

// ---- buffers and locks ----

int arena_buffers(uint32_t vertices, uint32_t indices) {
  // Vertices come first, and a failure there leaves the index buffer untouched.
  if (vertex_buffer(vertices) != 0) return -1;
  return index_buffer(indices);
}

uint8_t* vb_lock(uint32_t offset, uint32_t bytes) {
  return d3d9_buffer_lock(S.vb, S.vb_base, offset, bytes, "vertex buffer", &S.lock_said_vb);
}

uint8_t* ib_lock(uint32_t offset, uint32_t bytes) {
  return d3d9_buffer_lock(S.ib, S.ib_base, offset, bytes, "index buffer", &S.lock_said_ib);
}

// ---- uploads ----

void upload_vertices(uint32_t first, const gm_vertex_t* vertices, uint32_t count) {
  // Runs ahead of the checks below, so it is handed empty and out-of-range uploads too.
  if (S.experiment == 3) x_keep_v(first, vertices, count);
  // Checked against the capacity, not S.vn, since the valid count is raised only after the upload.
  if (!count || !vertices || !d3d9_within(first, count, S.vb_cap)) return;
  uint8_t* p = vb_lock(first * k_d3d9_vertex_bytes, count * k_d3d9_vertex_bytes);
  if (!p) return;
  r3d_d9_vertex_t staging[k_d3d9_pack_chunk];
  // Packs through a small stack buffer: 600 vertices go as 256, 256 and 88. Each piece is told its
  // arena position, first + k, not its place in the upload.
  for (uint32_t k = 0; k < count; k += k_d3d9_pack_chunk) {
    const uint32_t n = std::min(k_d3d9_pack_chunk, count - k);
    r3d_d9_pack_vertices_at(vertices + k, staging, n, first + k);
    std::memcpy(p + size_t(k) * k_d3d9_vertex_bytes, staging, size_t(n) * k_d3d9_vertex_bytes);
  }
  S.dev->unlock_buffer(S.vb);
  S.n.vertices_up += count;
}

void upload_indices(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base) {
  if (!count || !indices) return;
  if (S.experiment == 3) x_keep_i(first, indices, count, S.idx_mode == 0 ? base : 0);
  // The mirror holds absolute indices. Mode 0 rebases them on the way in; the second case takes
  // be_reset's copy, which is already rebased and arrives with S.idx_mode set to 1 for the call.
  if (S.idx_mode == 0)
    imir_write(first, indices, count, base, 0);
  else if (S.idx_mode == 1 && r3d_d9_idx_mode() == 0)
    imir_write(first, indices, count, base, 1);
  if (!d3d9_within(first, count, S.ib_cap)) return;
  const uint32_t size = index_bytes();
  uint8_t* p = ib_lock(first * size, count * size);
  if (!p) return;
  if (S.idx_mode == 2) {
    auto* out = reinterpret_cast<uint16_t*>(p);
    for (uint32_t k = 0; k < count; ++k) {
      // A 16-bit buffer keeps the low half only: 65,541 is stored as 5, and over16 counts each
      // such index.
      if (indices[k] > 0xFFFF) S.n.over16++;
      out[k] = uint16_t(indices[k]);
    }
  } else if (S.idx_mode == 1) {
    std::memcpy(p, indices, size_t(count) * 4);
  } else {
    r3d_d9_rebase(reinterpret_cast<uint32_t*>(p), indices, count, base);
  }
  S.dev->unlock_buffer(S.ib);
}

void imir_write(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base, int plain) {
  const uint64_t end = uint64_t(first) + count;
  // realloc keeps what was written before. An end of 100,000 gives room for 215,536 indices.
  if (end > S.imir_cap) {
    const uint64_t capacity = end + end / 2 + k_mirror_slack;
    auto* grown = capacity <= UINT32_MAX
                      ? static_cast<uint32_t*>(std::realloc(S.imir, size_t(capacity) * sizeof(uint32_t)))
                      : nullptr;
    // A failed realloc leaves the old block allocated, so it is freed here, and pointer, capacity
    // and length are cleared together so that they agree on an empty mirror.
    if (!grown) {
      std::free(S.imir);
      S.imir = nullptr;
      S.imir_cap = S.imir_len = 0;
      return;
    }
    S.imir = grown;
    S.imir_cap = uint32_t(capacity);
  }
  if (!plain)
    r3d_d9_rebase(S.imir + first, indices, count, base);
  else if (S.imir + first != indices)
    std::memmove(S.imir + first, indices, size_t(count) * sizeof(uint32_t));
  // A high-water mark: rewriting an early range doesn't shorten the mirror.
  S.imir_len = std::max<uint32_t>(S.imir_len, uint32_t(end));
}

// ---- the table's arena slots ----

void be_reset(r3d_d9_ctx_t*, const gm_vertex_t* vertices, uint32_t vertex_count, const uint32_t* indices,
              uint32_t index_count, const gm_mesh_range_t* meshes, uint32_t mesh_count) {
  S.n.whole_uploads++;
  // Zeroed before the buffers are sized, so a growth doesn't copy contents about to be replaced,
  // and an early return leaves the arena marked empty.
  S.vn = S.in = 0;
  if (arena_buffers(vertex_count, index_count) != 0) return;
  if (S.vb.id) upload_vertices(0, vertices, vertex_count);
  if (S.idx_mode != 0) {
    upload_indices(0, indices, index_count, 0);
  } else if (index_count) {
    // Each mesh's indices rebased to arena vertices in a copy, which then
    // goes up as it is (the buffer and the mirror alike).
    auto* copy = static_cast<uint32_t*>(std::malloc(size_t(index_count) * sizeof(uint32_t)));
    if (!copy) {
      kt_log_write("[d3d9] out of memory (index rebase)\n");
      return;
    }
    std::memcpy(copy, indices, size_t(index_count) * sizeof(uint32_t));
    for (uint32_t k = 0; k < mesh_count; ++k) {
      const gm_mesh_range_t& m = meshes[k];
      // A mesh whose index range runs past the array is left as it is. Otherwise, with
      // first_vertex 1,000, its indices 0, 1, 2 become 1,000, 1,001, 1,002.
      if (d3d9_within(m.first_index, m.index_range, index_count))
        r3d_d9_rebase(copy + m.first_index, copy + m.first_index, m.index_range, m.first_vertex);
    }
    // Mode 1 sends values unchanged, which keeps the base from being applied twice; both modes use
    // four-byte indices, so the buffer's layout is the same. The mode must be put back before
    // anything else reads it.
    S.idx_mode = 1;
    upload_indices(0, copy, index_count, 0);
    S.idx_mode = 0;
    std::free(copy);
  }
  S.vn = vertex_count;
  S.in = index_count;
}

int be_range_result(const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices) {
  const gm_dirty_t& r = *range;
  S.n.range_uploads++;
  const uint64_t v_end = uint64_t(r.first_vertex) + r.vertex_count, i_end = uint64_t(r.first_index) + r.index_count;
  // Sums taken in 64 bits are refused here, before the casts below could wrap them.
  if (v_end > UINT32_MAX || i_end > UINT32_MAX) return -1;
  // The larger of range end and current count is asked for: with S.vn at 5,000, a range ending at
  // 4,500 asks for 5,000 and one ending at 5,800 asks for 5,800.
  const int rc = arena_buffers(std::max(uint32_t(v_end), S.vn), std::max(uint32_t(i_end), S.in));
  if (rc != 0) return rc;
  const int kept = S.ops && S.ops->rows_compact_range_kept.second;
  // The short path needs the rest of each vertex to be in the buffer already, hence the test
  // against S.vn and not the capacity. It sends no indices and leaves the counts alone.
  if (kept && !S.sync && S.experiment != 3 && vertices && d3d9_within(r.first_vertex, r.vertex_count, S.vn)) {
    // Only the texture coordinates moved: two floats a vertex.
    if (uint8_t* p = r.vertex_count ? vb_lock(r.first_vertex * k_d3d9_vertex_bytes,
                                              r.vertex_count * k_d3d9_vertex_bytes)
                                    : nullptr) {
      // Writes bytes 64 to 71 of each 128-byte vertex; the lock carries no discard flag, so the
      // other 120 bytes keep their contents.
      for (uint32_t k = 0; k < r.vertex_count; ++k)
        std::memcpy(p + size_t(k) * k_d3d9_vertex_bytes + k_uv_offset,
                    reinterpret_cast<const uint8_t*>(vertices + k) + k_uv_offset, 8);
      S.dev->unlock_buffer(S.vb);
    }
    S.n.uv_only++;
    return 0;
  }
  if (r.vertex_count && vertices) upload_vertices(r.first_vertex, vertices, r.vertex_count);
  // The range's indices count from its own first vertex, which is therefore the base in absolute
  // mode.
  if (r.index_count) upload_indices(r.first_index, indices, r.index_count, r.first_vertex);
  S.vn = std::max(S.vn, uint32_t(v_end));
  S.in = std::max(S.in, uint32_t(i_end));
  return 0;
}

// The table's slot returns nothing, so the result code is dropped here; callers that need it use
// be_range_result.
void be_range(r3d_d9_ctx_t*, const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices) {
  (void)be_range_result(range, vertices, indices);
}
