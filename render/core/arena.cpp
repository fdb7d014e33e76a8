// The render side's arena mirror, the GPU arenas made from it, the
// per-field instance and colour-table resources, and the packets' growable
// byte buffers. See arena.h.
#include "render/core/arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

constexpr uint64_t k_vertex_bytes = sizeof(gm_vertex_t);
constexpr uint64_t k_instance_bytes = sizeof(r3d_gpu_inst_t);
// Spare instances added on each growth, so that a slowly rising count does not remake the buffer
// every time.
constexpr uint32_t k_instance_step = 1024;
constexpr uint32_t k_ctab_row_step = 8;

// It starts as the null device and is never a null pointer, so calls made before arena_use_device
// still have a table to go through.
const render_device_ops* g_dev = render_device_null();

// The mirror: vertices with their texture words and flag bytes, indices.
gm_vertex_t* g_m_v = nullptr;
// This and the flag bytes run parallel to g_m_v: the same index, the same count g_m_nv and the
// same capacity g_m_cv. All three must grow and be filled together.
uint32_t* g_m_tex = nullptr;
uint8_t* g_m_fl = nullptr;
uint32_t g_m_nv = 0, g_m_cv = 0;
uint32_t* g_m_idx = nullptr;
uint32_t g_m_ni = 0, g_m_ci = 0;
// Raised by each mirror write and handed out with the mirror view, so a holder of derived data can
// tell that the contents may have changed.
uint32_t g_tmemo_ep = 0;

// The GPU copies; a capacity is 0 while its resource is missing.
rd_buffer g_gvb{0}, g_gib{0}, g_ginst{0};
uint32_t g_gvb_cap = 0, g_gib_cap = 0, g_ginst_cap = 0;
rd_texture g_gctab{0};
uint32_t g_gctab_cap = 0;
// Counts bytes sent by buffer writes, instance fills and table writes. Data given to a buffer at
// its creation is not counted.
uint64_t g_pf_up_bytes = 0;

[[noreturn]] void mirror_out_of_memory() {
  kt_fatal(1, "[%s-tex] out of memory\n", g_dev->tag);
}

// realloc that stops the program instead of failing.
template <typename T>
T* grow_block(T* block, uint64_t count, void (*fail)()) {
  // At least one element is asked for, since realloc of zero bytes may return null and would look
  // like a failure. The bytes are moved as they are, so T must be trivially copyable.
  void* grown = std::realloc(block, std::max<uint64_t>(count, 1) * sizeof(T));
  if (!grown) fail();
  return static_cast<T*>(grown);
}

// Half again of the need plus a step, kept in 32 bits.
uint32_t grown_count(uint64_t need, uint32_t step, uint32_t minimum) {
  // A need of 1,000 with a step of 1,024 gives 1,000 + 500 + 1,024 = 2,524. The sum is formed in
  // 64 bits and then capped, so a large need cannot wrap to a small count.
  uint64_t n = std::max<uint64_t>(need + need / 2 + step, minimum);
  return uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

// A new default-usage buffer with the source at its start (mk_buf_init).
rd_buffer mk_buf_init(uint64_t bytes, rd_buffer_kind kind, const uint8_t* source,
                      uint64_t source_bytes) {
  // With nothing to copy the buffer is made without initial contents, and the caller has to write
  // it before use.
  if (!source || source_bytes == 0) return g_dev->create_buffer(kind, bytes, nullptr, 0);
  return g_dev->create_buffer(kind, bytes, source, std::min(source_bytes, bytes));
}

// ---- the upload ring (KT_GPU_UPLOAD=ring) ----

// Writes go through one CPU-writable staging buffer and a GPU copy. The
// ring is mapped without overwrite while a chunk fits behind the position,
// so the GPU may still read what earlier chunks left there; at the end it
// starts over with discard. When it cannot be made or mapped, writes take
// the sub-range update for good.
constexpr uint64_t k_ring_bytes = uint64_t(16) << 20;
// Chunks start on multiples of this. The ring's size is itself a multiple, so the rounded position
// can reach the end but not pass it.
constexpr uint64_t k_ring_align = 256;

rd_buffer g_ring{0};
uint64_t g_ring_at = 0;
// Once set it stays set until arena_use_device clears it, so a failing ring is not tried again on
// each write.
int g_ring_failed = 0;
kt_switch_kept g_sw_upload;

int ring_wanted() {
  return kt_switch_keep(&g_sw_upload, kt_sw::KT_GPU_UPLOAD,
                        [](const char* v) { return int(v && std::strcmp(v, "ring") == 0); });
}

bool ring_ready() {
  if (g_ring_failed || !ring_wanted()) return false;
  // The ring is made on the first write that wants it, so it costs nothing while the switch is
  // off.
  if (rd_none(g_ring)) g_ring = g_dev->create_buffer(k_rd_upload, k_ring_bytes, nullptr, 0);
  if (rd_none(g_ring)) g_ring_failed = 1;
  return !g_ring_failed;
}

// Through the ring in chunks of at most its size; what a failed map leaves
// goes the default way.
void ring_write(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes) {
  while (bytes) {
    uint64_t chunk = std::min(bytes, k_ring_bytes);
    // With the position at 16,777,000 a chunk of 1,000 would pass the end at 16,777,216, so it
    // goes to 0 with discard. A chunk of the full ring size fits only at 0.
    int discard = g_ring_at + chunk > k_ring_bytes;
    if (discard) g_ring_at = 0;
    if (!g_dev->map_write(g_ring, g_ring_at, source, chunk, discard)) {
      kt_log_write("[%s] upload ring: map failed, writing buffers directly\n", g_dev->tag);
      g_ring_failed = 1;
      // The offset, source and byte count have already moved past the chunks that went through, so
      // exactly the remainder is written here.
      g_dev->write_buffer(buffer, offset, source, bytes);
      return;
    }
    g_dev->copy_buffer(buffer, offset, g_ring, g_ring_at, chunk);
    // The position is rounded up to the alignment: a chunk of 1,000 bytes advances it by 1,024.
    g_ring_at += (chunk + k_ring_align - 1) / k_ring_align * k_ring_align;
    offset += chunk;
    source += chunk;
    bytes -= chunk;
  }
}

// Arena writes go through here so that the choice of path and the byte count stay in one place.
void buf_write(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes) {
  if (ring_ready())
    ring_write(buffer, offset, source, bytes);
  else
    g_dev->write_buffer(buffer, offset, source, bytes);
  g_pf_up_bytes += bytes;
}

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

// ---- the vertex watch ----

// KT_TEST_WATCH_V "first,count": the vertices whose GPU writes are read
// back and checked. Count 0 watches nothing.
struct watch_t {
  // Kept for kt_switches_stale, which decides whether the switch text has to be parsed again.
  uint32_t read_at;
  uint32_t first, count;
};
watch_t g_watch{};

const watch_t& watch() {
  if (!kt_switches_stale(&g_watch.read_at)) return g_watch;
  // Cleared before parsing, so absent text or text without the comma leaves nothing watched rather
  // than the previous range.
  g_watch.first = g_watch.count = 0;
  const char* text = kt_switch_text(kt_sw::KT_TEST_WATCH_V);
  if (!text) return g_watch;
  char* end = nullptr;
  unsigned long first = std::strtoul(text, &end, 0);
  if (!end || *end != ',') return g_watch;
  unsigned long count = std::strtoul(end + 1, nullptr, 0);
  g_watch.first = uint32_t(std::min<unsigned long>(first, 0xFFFFFFFFu));
  // The count is cut so that first + count still fits in 32 bits.
  g_watch.count = uint32_t(std::min<unsigned long>(count, 0xFFFFFFFFu - g_watch.first));
  return g_watch;
}

// After a write of count vertices at first: reads the watched part of it
// back from the GPU and says whether it holds what was written.
void watch_vwrite(const char* name, uint32_t first, const uint8_t* source, uint32_t count) {
  const watch_t& w = watch();
  // The checked part is the overlap of the two ranges. A write of 50 vertices at 100 under a watch
  // of "140,20" checks 140 up to but not including 150, logged as 140-149.
  uint32_t from = std::max(first, w.first);
  uint64_t to = std::min<uint64_t>(uint64_t(first) + count, uint64_t(w.first) + w.count);
  if (w.count == 0 || from >= to) return;
  uint64_t bytes = (to - from) * k_vertex_bytes;
  uint8_t* back = grow_block<uint8_t>(nullptr, bytes, mirror_out_of_memory);
  // This verdict stands if the read below fails; otherwise the comparison replaces it.
  const char* verdict = "cannot be read back";
  if (g_dev->read_buffer(g_gvb, uint64_t(from) * k_vertex_bytes, back, bytes))
    verdict = std::memcmp(back, source + uint64_t(from - first) * k_vertex_bytes, bytes) == 0 ? "match"
                                                                                                : "differ";
  std::free(back);
  kt_log_write("[%s] watch %s: vertices %u-%llu %s\n", g_dev->tag, name, from, (unsigned long long)(to - 1), verdict);
}

// A vertex write into the vertex arena, watched.
void vertex_write(const char* name, uint32_t first, const uint8_t* source, uint32_t count) {
  // The write has to come before the watch, which reads the same range back from the buffer.
  buf_write(g_gvb, uint64_t(first) * k_vertex_bytes, source, uint64_t(count) * k_vertex_bytes);
  watch_vwrite(name, first, source, count);
}

}  // namespace

void rc_out_of_memory(uint64_t bytes) {
  kt_fatal(1, "[%s] out of memory (%lu bytes)\n", g_dev->tag, (unsigned long)bytes);
}

// ---- growable byte buffers ----

void rb_reserve(rb_t* b, uint64_t need) {
  if (b->capacity >= need) return;
  // A quarter more than the need plus 4,096 bytes keeps repeated small appends from reallocating
  // each time: a need of 10,000 gives 16,596.
  uint64_t capacity = need + need / 4 + 4096;
  void* grown = std::realloc(b->data, capacity);
  if (!grown) rc_out_of_memory(capacity);
  b->data = static_cast<uint8_t*>(grown);
  b->capacity = capacity;
}

// The source must not lie inside the same buffer, because making room may move the data before the
// copy. Adding nothing returns early and accepts a null source.
void rb_add(rb_t* b, const uint8_t* source, uint64_t n) {
  if (n == 0) return;
  rb_reserve(b, b->length + n);
  std::memcpy(b->data + b->length, source, n);
  b->length += n;
}

// The buffer ends up empty with no storage, so it can be filled again or freed a second time
// without harm.
void rb_free(rb_t* b) {
  std::free(b->data);
  *b = rb_t{};
}

// The storage changes owner without its bytes being copied.
void rb_swap(rb_t* a, rb_t* b) { std::swap(*a, *b); }

// ---- the device ----

namespace {
// Declared ahead because arena_use_device has to drop the timing queries, which are defined
// further down.
void pt_forget();
}  // namespace

// The old handles are forgotten, not released, so whoever still has a live device must release
// them first, as arena_shutdown does. The mirror is kept, and the next arena_ensure fills the new
// device's buffers from it.
void arena_use_device(const render_device_ops* device) {
  g_dev = device ? device : render_device_null();
  g_gvb = g_gib = g_ginst = rd_buffer{0};
  g_gctab = rd_texture{0};
  g_gvb_cap = g_gib_cap = g_ginst_cap = g_gctab_cap = 0;
  g_ring = rd_buffer{0};
  g_ring_at = 0;
  g_ring_failed = 0;
  pt_forget();
}

// ---- the mirror ----

uint8_t arena_vertex_flags(uint32_t state) {
  // An untextured vertex gives 0 whatever its other bits. A textured one mirrored in u with
  // contour gives 8 + 4 + 1 = 13.
  if (!(state & k_gm_textured)) return 0;
  return uint8_t(8 + ((state & k_gm_mirror_u) ? 4 : 0) + ((state & k_gm_mirror_v) ? 2 : 0) +
                 ((state & k_gm_contour) ? 1 : 0));
}

// Makes room only: existing entries survive, new ones are uninitialised, and the counts in use do
// not move. It never shrinks.
void arena_m_grow(uint32_t vertices, uint32_t indices) {
  if (g_m_cv < vertices) {
    uint32_t capacity = grown_count(vertices, k_arena_vertex_step, 0);
    g_m_v = grow_block(g_m_v, capacity, mirror_out_of_memory);
    g_m_tex = grow_block(g_m_tex, capacity, mirror_out_of_memory);
    g_m_fl = grow_block(g_m_fl, capacity, mirror_out_of_memory);
    g_m_cv = capacity;
  }
  if (g_m_ci < indices) {
    uint32_t capacity = grown_count(indices, k_arena_index_step, 0);
    g_m_idx = grow_block(g_m_idx, capacity, mirror_out_of_memory);
    g_m_ci = capacity;
  }
}

void arena_m_verts(uint32_t first, const gm_vertex_t* source, uint32_t count) {
  // The end, first + count, must fit in 32 bits; place_ranges checks this for packet ranges before
  // they arrive here.
  arena_m_grow(first + count, 0);
  if (count) std::memcpy(g_m_v + first, source, count * k_vertex_bytes);
  for (uint32_t k = 0; k < count; ++k) {
    g_m_tex[first + k] = source[k].texture;
    g_m_fl[first + k] = arena_vertex_flags(source[k].state);
  }
  // The count is a high-water mark, so rewriting vertices in the middle leaves it alone. A
  // replacement of the whole arena sets it to 0 first.
  g_m_nv = std::max(g_m_nv, first + count);
  ++g_tmemo_ep;
}

void arena_m_idx(uint32_t first, const uint32_t* source, uint32_t count) {
  arena_m_grow(0, first + count);
  if (count) std::memcpy(g_m_idx + first, source, count * sizeof(uint32_t));
  g_m_ni = std::max(g_m_ni, first + count);
  ++g_tmemo_ep;
}

// ---- the GPU arenas ----

int arena_ensure(uint32_t vertices, uint32_t indices, const arena_growth& growth) {
  // Collects which buffers were made anew. Callers use it to skip uploads, as a new buffer already
  // holds the mirror.
  int made = 0;
  if (rd_none(g_gvb) || g_gvb_cap < vertices) {
    uint32_t n = grown_count(vertices, k_arena_vertex_step, growth.min_vertices);
    // The contents come from the mirror, so the mirror must be up to date before this call.
    // Changes put into it afterwards still have to be written to the buffer.
    rd_buffer fresh = mk_buf_init(uint64_t(n) * k_vertex_bytes, k_rd_vertex_arena, bytes_of(g_m_v),
                                  g_m_nv * k_vertex_bytes);
    g_dev->release_buffer(g_gvb);
    g_gvb = fresh;
    // A failed creation leaves capacity 0 and no handle, so the next call tries again.
    g_gvb_cap = rd_none(fresh) ? 0 : n;
    made |= k_arena_new_vertices;
  }
  if (rd_none(g_gib) || g_gib_cap < indices) {
    uint32_t n = grown_count(indices, k_arena_index_step, growth.min_indices);
    rd_buffer fresh = mk_buf_init(uint64_t(n) * 4, k_rd_index_arena, bytes_of(g_m_idx),
                                  uint64_t(g_m_ni) * 4);
    g_dev->release_buffer(g_gib);
    g_gib = fresh;
    // As with the vertices, capacity must say 0 when there is no buffer, or arena_gpu would report
    // room that does not exist.
    g_gib_cap = rd_none(fresh) ? 0 : n;
    made |= k_arena_new_indices;
  }
  // The old buffers may still be read by draws in flight.
  if (made && growth.wait_for_gpu) g_dev->wait_idle(k_arena_fence_ms);
  return made;
}

int arena_fits(uint32_t vertices, uint32_t indices) {
  // Both buffers must exist as well as be large enough; an empty need does not make a missing
  // buffer fit.
  return !rd_none(g_gvb) && g_gvb_cap >= vertices && !rd_none(g_gib) && g_gib_cap >= indices;
}

void arena_apply_whole_items(const gm_vertex_t* vertices, uint32_t n, const uint32_t* indices, uint32_t k,
                             const arena_growth& growth) {
  // Only the counts are reset; the storage is kept and reused. Without this, a smaller new arena
  // would keep the old, larger count.
  g_m_nv = 0;
  g_m_ni = 0;
  arena_m_verts(0, vertices, n);
  arena_m_idx(0, indices, k);
  // Done after the mirror writes, so that a buffer made here takes the new contents at creation
  // and the two writes below can be skipped.
  int made = arena_ensure(n, k, growth);
  if (!rd_none(g_gvb) && n > 0 && !(made & k_arena_new_vertices)) vertex_write("whole", 0, bytes_of(vertices), n);
  if (k > 0 && !rd_none(g_gib) && !(made & k_arena_new_indices))
    buf_write(g_gib, 0, bytes_of(indices), uint64_t(k) * 4);
}

void arena_apply_whole(const rb_t& vertices, const rb_t& indices) {
  // Counts come from whole elements, so trailing bytes short of a full vertex or index are
  // ignored.
  arena_apply_whole_items(rb_items<gm_vertex_t>(vertices), uint32_t(vertices.length / k_vertex_bytes),
                          rb_items<uint32_t>(indices), uint32_t(indices.length / 4), k_arena_growth_packets);
}

int arena_upload_frame(const r3d_gpu_frame_t* frame, int whole) {
  // Buffers made anew on this path hold only what the mirror had; the
  // frame's whole arenas make them complete.
  if (!whole && !arena_fits(frame->nverts, frame->nidx)) whole = 1;
  // The result tells the caller which way was taken: 1 for a whole upload, even when only dirty
  // ranges were asked for, 0 for ranges.
  if (whole) {
    arena_apply_whole_items(frame->verts, frame->nverts, frame->idx, frame->nidx, k_arena_growth_direct);
    return 1;
  }
  // No growth of the GPU buffers is needed here, since the frame was found to fit. The frame's
  // arrays are indexed by arena position, unlike a packet's, where the ranges' data is packed end
  // to end.
  for (int32_t r = 0; r < frame->ndirty; ++r) {
    const gm_dirty_t& d = frame->dirty[r];
    arena_m_verts(d.first_vertex, frame->verts + d.first_vertex, d.vertex_count);
    arena_m_idx(d.first_index, frame->idx + d.first_index, d.index_count);
    if (d.vertex_count) vertex_write("direct", d.first_vertex, bytes_of(frame->verts + d.first_vertex), d.vertex_count);
    if (d.index_count)
      buf_write(g_gib, uint64_t(d.first_index) * 4, bytes_of(frame->idx + d.first_index),
                uint64_t(d.index_count) * 4);
  }
  return 0;
}

namespace {

// One dirty range with where its data starts in the packet's buffers.
struct placed_range {
  gm_dirty_t range;
  uint64_t vertex_at, index_at;  // byte offsets into the range buffers
};

// The ranges whose data the buffers hold and whose ends fit in 32 bits, in
// order; the walk stops at the first that does not.
uint32_t place_ranges(const rb_t& ranges, const rb_t& vertices, const rb_t& indices,
                      placed_range* out, uint32_t count) {
  uint64_t vertex_at = 0, index_at = 0;
  for (uint32_t r = 0; r < count; ++r) {
    gm_dirty_t d;
    // Copied out as bytes, so nothing is assumed about the alignment or type of the packet's
    // storage.
    std::memcpy(&d, ranges.data + uint64_t(r) * sizeof d, sizeof d);
    // Widened before multiplying, so a huge count in the packet cannot wrap and pass the length
    // test.
    uint64_t vertex_bytes = uint64_t(d.vertex_count) * k_vertex_bytes;
    uint64_t index_bytes = uint64_t(d.index_count) * 4;
    bool fits = vertex_at + vertex_bytes <= vertices.length && index_at + index_bytes <= indices.length &&
                uint64_t(d.first_vertex) + d.vertex_count <= 0xFFFFFFFFu &&
                uint64_t(d.first_index) + d.index_count <= 0xFFFFFFFFu;
    if (!fits) {
      kt_log_write("[%s] dirty range %u of %u runs past the packet's data: the rest is dropped\n", g_dev->tag, r,
                   count);
      // Later ranges cannot be rescued, because where their data starts depends on the sizes of
      // the ones before. The return value is the number of usable entries in out.
      return r;
    }
    // If the first range has 3 vertices, the second one's data starts 3 x k_vertex_bytes into the
    // vertex buffer, wherever its vertices go in the arena.
    out[r] = placed_range{d, vertex_at, index_at};
    vertex_at += vertex_bytes;
    index_at += index_bytes;
  }
  return count;
}

void write_range_vertices(const placed_range& p, const rb_t& vertices) {
  if (p.range.vertex_count == 0) return;
  vertex_write("range", p.range.first_vertex, vertices.data + p.vertex_at, p.range.vertex_count);
}

void write_range_indices(const placed_range& p, const rb_t& indices) {
  if (p.range.index_count == 0) return;
  buf_write(g_gib, uint64_t(p.range.first_index) * 4, indices.data + p.index_at,
            uint64_t(p.range.index_count) * 4);
}

// After arena_ensure: a buffer made anew already holds the mirror, and so
// every range; the other one still needs them.
void write_ranges(const placed_range* placed, uint32_t count, int made, const rb_t& vertices,
                  const rb_t& indices) {
  // With new indices, at most the vertices remain to be written: none if that buffer is new too,
  // or if it is missing.
  if (made & k_arena_new_indices) {
    if (made & k_arena_new_vertices) return;
    if (rd_none(g_gvb)) return;
    for (uint32_t r = 0; r < count; ++r) write_range_vertices(placed[r], vertices);
    return;
  }
  // The index buffer is an old one here or missing. The vertex buffer may be new, in which case
  // only the indices are sent.
  for (uint32_t r = 0; r < count; ++r) {
    if (!rd_none(g_gvb) && !(made & k_arena_new_vertices)) write_range_vertices(placed[r], vertices);
    if (!rd_none(g_gib)) write_range_indices(placed[r], indices);
  }
}

}  // namespace

void arena_apply_ranges(const rb_t& ranges, const rb_t& vertices, const rb_t& indices) {
  uint32_t count = uint32_t(ranges.length / sizeof(gm_dirty_t));
  if (count == 0) {
    // Even a packet without ranges makes sure that both buffers exist.
    arena_ensure(0, 0);
    return;
  }
  placed_range* placed = grow_block<placed_range>(nullptr, count, mirror_out_of_memory);
  // From here count covers only the placed ranges; entries past it are uninitialised and must not
  // be read.
  count = place_ranges(ranges, vertices, indices, placed, count);
  uint32_t vertex_end = 0, index_end = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const gm_dirty_t& d = placed[r].range;
    // These sums cannot wrap, as place_ranges has already refused ends past 32 bits.
    vertex_end = std::max(vertex_end, d.first_vertex + d.vertex_count);
    index_end = std::max(index_end, d.first_index + d.index_count);
    arena_m_verts(d.first_vertex, reinterpret_cast<const gm_vertex_t*>(vertices.data + placed[r].vertex_at),
                  d.vertex_count);
    arena_m_idx(d.first_index, reinterpret_cast<const uint32_t*>(indices.data + placed[r].index_at),
                d.index_count);
  }
  // Called once after all ranges are in the mirror. Growing inside the loop could make a buffer
  // that lacks the later ranges, and write_ranges would then skip them.
  int made = arena_ensure(vertex_end, index_end);
  write_ranges(placed, count, made, vertices, indices);
  std::free(placed);
}

// ---- the arena check ----

namespace {

constexpr int k_check_runs = 6;

// Mismatches of count elements of size bytes, logged under the name: the
// count, the first and up to 6 runs of consecutive mismatching elements.
uint64_t compare_elements(const char* name, const uint8_t* want, const uint8_t* have, uint64_t count,
                          uint64_t size) {
  uint64_t mismatches = 0, run_from = 0;
  uint64_t runs[k_check_runs][2];
  int nruns = 0;
  bool in_run = false;
  // Runs one step past the last element, where differs is false, so that a run reaching the end is
  // closed and recorded too.
  for (uint64_t k = 0; k <= count; ++k) {
    bool differs = k < count && std::memcmp(want + k * size, have + k * size, size) != 0;
    if (differs && !in_run) run_from = k;
    // Mismatches at 2, 3 and 7 give the runs 2-3 and 7-7 and a count of 3. Runs beyond the limit
    // are not stored, but their elements still count.
    if (!differs && in_run && nruns < k_check_runs) {
      runs[nruns][0] = run_from;
      runs[nruns++][1] = k - 1;
    }
    in_run = differs;
    mismatches += differs;
  }
  if (mismatches == 0) {
    kt_log_write("[%s] arena check %s: %llu match\n", g_dev->tag, name, (unsigned long long)count);
    return 0;
  }
  // At least one mismatch means at least one closed run, so runs[0] is filled here.
  kt_log_write("[%s] arena check %s: %llu of %llu differ, first at %llu\n", g_dev->tag, name,
               (unsigned long long)mismatches, (unsigned long long)count, (unsigned long long)runs[0][0]);
  for (int r = 0; r < nruns; ++r)
    kt_log_write("[%s] arena check %s: run %llu-%llu\n", g_dev->tag, name, (unsigned long long)runs[r][0],
                 (unsigned long long)runs[r][1]);
  return mismatches;
}

// Reads count elements of a GPU arena back and compares them with want.
uint64_t check_buffer(const char* name, rd_buffer buffer, uint32_t capacity, const uint8_t* want,
                      uint64_t count, uint64_t size) {
  if (count == 0) return 0;
  uint8_t* back = grow_block<uint8_t>(nullptr, count * size, mirror_out_of_memory);
  // Starts at the full count, so a buffer that is missing, too small or unreadable counts as
  // entirely wrong rather than as a match.
  uint64_t mismatches = count;
  if (rd_none(buffer) || capacity < count || !g_dev->read_buffer(buffer, 0, back, count * size))
    kt_log_write("[%s] arena check %s: the buffer cannot be read back (%llu elements)\n", g_dev->tag, name,
                 (unsigned long long)count);
  else
    mismatches = compare_elements(name, want, back, count, size);
  std::free(back);
  return mismatches;
}

// The mirror against the packet's copy: texture words and indices.
uint64_t check_mirror(const gm_vertex_t* vertices, uint32_t nv, const uint32_t* indices, uint32_t ni) {
  uint64_t mismatches = 0;
  if (g_m_nv < nv || g_m_ni < ni) {
    kt_log_write("[%s] arena check mirror: holds %u vertices and %u indices of %u and %u\n", g_dev->tag, g_m_nv,
                 g_m_ni, nv, ni);
    // Each element the mirror lacks counts as one mismatch: 90 held of 100 adds 10. The counts are
    // then cut to what is held, so the comparisons stay inside the mirror.
    mismatches += (nv - std::min(nv, g_m_nv)) + (ni - std::min(ni, g_m_ni));
    nv = std::min(nv, g_m_nv);
    ni = std::min(ni, g_m_ni);
  }
  // The texture words sit inside the vertices, while the mirror keeps them as an array of their
  // own, so they are gathered first to be compared like with like.
  uint32_t* words = grow_block<uint32_t>(nullptr, nv, mirror_out_of_memory);
  for (uint32_t k = 0; k < nv; ++k) words[k] = vertices[k].texture;
  mismatches += compare_elements("texture words", bytes_of(words), bytes_of(g_m_tex), nv, 4);
  std::free(words);
  mismatches += compare_elements("mirror indices", bytes_of(indices), bytes_of(g_m_idx), ni, 4);
  return mismatches;
}

}  // namespace

// The GPU buffers are checked in full, the mirror only for texture words and indices. An index
// wrong in both places therefore counts twice in the sum.
uint64_t arena_verify(const rb_t& vertices, const rb_t& indices) {
  uint32_t nv = uint32_t(vertices.length / k_vertex_bytes);
  uint32_t ni = uint32_t(indices.length / 4);
  uint64_t mismatches = check_buffer("vertices", g_gvb, g_gvb_cap, vertices.data, nv, k_vertex_bytes);
  mismatches += check_buffer("indices", g_gib, g_gib_cap, indices.data, ni, 4);
  mismatches += check_mirror(rb_items<gm_vertex_t>(vertices), nv, rb_items<uint32_t>(indices), ni);
  return mismatches;
}

// ---- the field's instances and colour tables ----

void gpu_frame_upload(const r3d_gpu_frame_t* frame, int instances_only) {
  if (rd_none(g_ginst) || g_ginst_cap < frame->ninst) {
    uint32_t capacity = grown_count(frame->ninst, k_instance_step, 0);
    // The old buffer is released before the new one is made, since nothing is carried over: all of
    // the frame's instances are written again below.
    g_dev->release_buffer(g_ginst);
    g_ginst = g_dev->create_buffer(k_rd_dynamic_vertex, capacity * k_instance_bytes, nullptr, 0);
    g_ginst_cap = rd_none(g_ginst) ? 0 : capacity;
  }
  if (!instances_only && (rd_none(g_gctab) || g_gctab_cap < frame->nctab)) {
    // The table grows by a fixed 8 rows, not by half like the buffers: a need of 5 tables makes 13
    // rows.
    uint32_t rows = frame->nctab + k_ctab_row_step;
    g_dev->release_texture(g_gctab);
    g_gctab = g_dev->create_texture(k_rd_r32ui, int(k_gd_ctab_words), int(rows), k_rd_tex_dynamic);
    g_gctab_cap = rd_none(g_gctab) ? 0 : rows;
  }
  if (!rd_none(g_ginst) && frame->ninst > 0) {
    uint64_t bytes = frame->ninst * k_instance_bytes;
    // Only a fill that succeeded is added to the byte count.
    if (g_dev->fill_dynamic(g_ginst, bytes_of(frame->inst), bytes)) g_pf_up_bytes += bytes;
  }
  if (!instances_only && !rd_none(g_gctab) && frame->nctab > 0) {
    // Bytes from one table to the next in the source, at 4 bytes a word; the tables lie back to
    // back.
    const uint32_t pitch = k_gd_ctab_words * 4;
    if (g_dev->write_texture(g_gctab, 0, 0, int(k_gd_ctab_words), int(frame->nctab), bytes_of(frame->ctab),
                             pitch))
      g_pf_up_bytes += uint64_t(pitch) * frame->nctab;
  }
}

// ---- GPU pass timing ----

namespace {

// One name for each interval between neighbouring marks, hence one fewer than the marks.
const char* const k_pt_pass_names[k_pt_marks - 1] = {"2D upload + MMPX + texture decode", "scene (2D + 3D)",
                                                      "3D resample", "post"};

struct pt_set {
  // Encloses the picture's stamps. Its result gives the tick frequency and says whether the ticks
  // can be compared at all.
  rd_query disjoint;
  rd_query stamps[k_pt_marks];
  int pending;  // stamped and not yet read
};
pt_set g_pt[k_pt_sets];
int g_pt_made = 0;  // 1 once the queries exist, -1 when they cannot be made
int g_pt_cur = 0;   // the set the marks go to
pt_view g_pt_view{};
kt_switch_kept g_sw_pass_times;

int pass_times_on() {
  return kt_switch_keep(&g_sw_pass_times, kt_sw::KT_D3D_PASS_TIMES,
                        [](const char* v) { return int(v && std::strcmp(v, "1") == 0); });
}

// Drops the handles without releasing them, for use when their device is no longer current or
// after pt_release has released them.
void pt_forget() {
  for (pt_set& set : g_pt) set = pt_set{};
  g_pt_made = 0;
  g_pt_cur = 0;
  g_pt_view = pt_view{};
}

// The device that made the queries must still be current, so this has to run before
// arena_use_device switches it.
void pt_release() {
  for (pt_set& set : g_pt) {
    g_dev->release_query(set.disjoint);
    for (rd_query& q : set.stamps) g_dev->release_query(q);
  }
  pt_forget();
}

bool pt_make() {
  // Success and failure are both remembered, so the queries are made once and a failure is logged
  // once until pt_forget.
  if (g_pt_made) return g_pt_made > 0;
  g_pt_made = 1;
  for (pt_set& set : g_pt) {
    set.disjoint = g_dev->create_query(k_rd_query_disjoint);
    for (rd_query& q : set.stamps) q = g_dev->create_query(k_rd_query_timestamp);
    bool none = rd_none(set.disjoint);
    for (rd_query q : set.stamps) none = none || rd_none(q);
    // Queries that were made stay in their sets even after a failure, and pt_release gives them
    // back.
    if (none) g_pt_made = -1;
  }
  if (g_pt_made < 0) kt_log_write("[%s] pass times: the GPU cannot make timing queries\n", g_dev->tag);
  return g_pt_made > 0;
}

// The set's pass durations in milliseconds: false when it is not ready or
// its ticks cannot be trusted.
bool pt_read(const pt_set& set, double* ms) {
  uint64_t frequency = 0, ticks[k_pt_marks];
  int disjoint = 0;
  // A zero frequency is refused along with unfinished and disjoint results, since it is the
  // divisor below.
  if (!g_dev->query_result(set.disjoint, &frequency, &disjoint) || disjoint || frequency == 0) return false;
  for (int k = 0; k < k_pt_marks; ++k)
    if (!g_dev->query_result(set.stamps[k], &ticks[k], nullptr)) return false;
  // Stamps of 1,000 and 3,000 ticks at 1,000,000 ticks a second give 2 ms. The difference is taken
  // as signed, so stamps in reverse order give a small negative time, not an enormous one.
  for (int k = 0; k + 1 < k_pt_marks; ++k)
    ms[k] = double(int64_t(ticks[k + 1] - ticks[k])) * 1000.0 / double(frequency);
  return true;
}

void pt_report() {
  // Not zero, because pt_collect reports only when the window has just filled.
  const double n = double(g_pt_view.in_window);
  kt_log_write("[%s] pass times (ms, %u pictures): %s %.3f, %s %.3f, %s %.3f, %s %.3f\n", g_dev->tag,
               g_pt_view.in_window,
               k_pt_pass_names[0], g_pt_view.sums_ms[0] / n, k_pt_pass_names[1], g_pt_view.sums_ms[1] / n,
               k_pt_pass_names[2], g_pt_view.sums_ms[2] / n, k_pt_pass_names[3], g_pt_view.sums_ms[3] / n);
  // Only the averaging window starts over; the totals of sets read and dropped go on counting.
  g_pt_view.in_window = 0;
  for (double& sum : g_pt_view.sums_ms) sum = 0.0;
}

// The oldest set, the one the next picture will stamp, read without
// waiting: it was stamped five pictures ago.
void pt_collect() {
  pt_set& set = g_pt[g_pt_cur];
  // During the first round the sets ahead have not been stamped yet, so there is nothing to read.
  if (!set.pending) return;
  // Cleared before reading, so a set that is not ready is dropped instead of waited for; the next
  // picture needs its queries.
  set.pending = 0;
  double ms[k_pt_marks - 1];
  if (!pt_read(set, ms)) {
    ++g_pt_view.dropped;
    return;
  }
  ++g_pt_view.read;
  for (int k = 0; k + 1 < k_pt_marks; ++k) g_pt_view.sums_ms[k] += ms[k];
  if (++g_pt_view.in_window == k_pt_average_over) pt_report();
}

}  // namespace

void pt_mark(int mark) {
  // Marks of one picture must come in rising order from 0 to the last, as 0 opens the enclosing
  // query and the last one closes it. With the switch off no query is even made.
  if (mark < 0 || mark >= k_pt_marks || !pass_times_on() || !pt_make()) return;
  pt_set& set = g_pt[g_pt_cur];
  // The enclosing query has to be open before the first stamp is taken and closed after the last.
  if (mark == 0) g_dev->begin_query(set.disjoint);
  g_dev->end_query(set.stamps[mark]);
  if (mark != k_pt_marks - 1) return;
  g_dev->end_query(set.disjoint);
  set.pending = 1;
  // Advancing first makes pt_collect look at the set the next picture will overwrite, which has
  // had the longest time to finish.
  g_pt_cur = (g_pt_cur + 1) % k_pt_sets;
  pt_collect();
}

void pt_state(pt_view* out) { *out = g_pt_view; }

// ---- views ----

void arena_mirror(arena_mirror_view* out) {
  *out = arena_mirror_view{g_m_v, g_m_tex, g_m_fl, g_m_nv, g_m_cv, g_m_idx, g_m_ni, g_m_ci, g_tmemo_ep};
}

void arena_gpu(arena_gpu_view* out) {
  *out = arena_gpu_view{g_gvb, g_gvb_cap, g_gib, g_gib_cap, g_ginst, g_ginst_cap, g_gctab, g_gctab_cap,
                        g_pf_up_bytes};
}

void arena_shutdown() {
  // Everything on the device is released before arena_use_device clears the handles; the other way
  // round they would be lost.
  g_dev->release_buffer(g_gvb);
  g_dev->release_buffer(g_gib);
  g_dev->release_buffer(g_ginst);
  g_dev->release_texture(g_gctab);
  g_dev->release_buffer(g_ring);
  pt_release();
  // Passing the current device again keeps it selected and only resets the handles, capacities and
  // ring state.
  arena_use_device(g_dev);
  std::free(g_m_v);
  std::free(g_m_tex);
  std::free(g_m_fl);
  std::free(g_m_idx);
  // Pointers and capacities are cleared together, so a later arena_m_grow starts from null and
  // allocates afresh.
  g_m_v = nullptr;
  g_m_tex = nullptr;
  g_m_fl = nullptr;
  g_m_idx = nullptr;
  g_m_nv = g_m_cv = g_m_ni = g_m_ci = 0;
  g_tmemo_ep = 0;
  g_pf_up_bytes = 0;
}
