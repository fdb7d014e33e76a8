// The D9 packet apply. See apply.h.
#include "render/d9/apply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/d9/atlas.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"

namespace {

// Carries a packet's staged data to the back end in three timed passes: sheet rows, whole arenas,
// then changed ranges. Sheet rows are compared with the shadow first, which yields a tile mask for
// each row and a dirty map of blocks; the masks steer the upload and the map tells the atlas what
// to evict. Arena passes also renew the mesh slots in index mode 0. The whole pass must come
// before the ranges, which refine the arena it replaces. The time of each pass feeds the
// slowest-apply record.
constexpr uint32_t k_rows = k_d9_sheet_rows;  // the shadow sheet's rows and texels a row
// 2,048 / 32 gives 64 tiles a row, just the number of bits in one row mask; smaller tiles would
// not fit the uint64_t.
constexpr uint32_t k_tiles = k_rows / k_d9_tile_texels;
constexpr size_t k_text = 301;

uint16_t* g_shadow = nullptr;
uint8_t g_dirty[k_d9_blocks];
// Counts dirty blocks, not tiles: 32 changed rows of one block add 1.
uint32_t g_dirty_count = 0;
uint64_t g_masks[k_rows];

// The slowest apply since the window was last read.
double g_worst_ms = -1.0;
char g_worst[k_text];
int g_slow_logged = 0;

// What one apply took, part by part.
struct apply_times_t {
  double sheet, compare, backend, drops, whole, ranges, slots, uploads;
  uint64_t rows, whole_vertices, live_vertices, range_vertices;
  uint32_t kept;
};

// The stamps are microseconds, so 12,500 apart gives 12.5 ms. The difference is unsigned: from
// must not be later than to.
double ms_between(uint64_t from, uint64_t to) { return double(to - from) / 1000.0; }

int shadow_ready() {
  if (g_shadow) return 1;
  // About 8 MB of zeros. When it fails, the next call tries again.
  g_shadow = static_cast<uint16_t*>(std::calloc(size_t(k_rows) * k_rows, sizeof(uint16_t)));
  if (!g_shadow) return 0;
  // What the atlas holds was made from a sheet the new shadow does not
  // know.
  r3d_d9_tc_drop_all();
  return 1;
}

// One staged row into shadow row r, tile by tile; its tile mask.
uint64_t copy_row(uint32_t r, const uint16_t* staged) {
  uint16_t* row = g_shadow + size_t(r) * k_rows;
  uint64_t mask = 0;
  for (uint32_t k = 0; k < k_tiles; ++k) {
    uint16_t* tile = row + k * k_d9_tile_texels;
    const uint16_t* from = staged + k * k_d9_tile_texels;
    if (std::memcmp(tile, from, k_d9_tile_texels * 2) == 0) continue;
    std::memcpy(tile, from, k_d9_tile_texels * 2);
    mask |= uint64_t(1) << k;
    uint8_t& block = g_dirty[(r / k_d9_tile_texels) * k_d9_block_side + k];
    if (!block) {
      block = 1;
      g_dirty_count++;
    }
  }
  return mask;
}

// A chunk of the first 2,048 rows: copied into the shadow (a row past
// 2,047 lands at its row mod 2,048), then uploaded; no tile call passes
// row 2,047.
void apply_chunk(r3d_d9_ops_t* ops, uint32_t first, uint32_t count, const uint16_t* rows, apply_times_t* t) {
  const uint64_t from = kt_stage_now_us();
  // All masks of the chunk are made before the upload reads them. The chunk goes up at once
  // because a later chunk may hold the same rows and overwrite their masks.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t r = (first + k) % k_rows;
    g_masks[r] = copy_row(r, rows + size_t(k) * k_rows);
  }
  const uint64_t copied = kt_stage_now_us();
  if (ops->sheet_tiles) {
    const uint32_t start = first % k_rows;
    const uint32_t head = std::min(count, k_rows - start);
    // A chunk that passes the last row goes up in two calls. With first 2,040 and count 16, head
    // is 8: rows 2,040 to 2,047 go first, then rows 0 to 7.
    ops->sheet_tiles(ops->ctx, g_shadow, start, head, g_masks + start);
    if (count > head) ops->sheet_tiles(ops->ctx, g_shadow, 0, count - head, g_masks);
  } else if (ops->sheet_rows) {
    ops->sheet_rows(ops->ctx, g_shadow, first, count);
  }
  const uint64_t sent = kt_stage_now_us();
  t->compare += ms_between(from, copied);
  t->backend += ms_between(copied, sent);
  t->rows += count;
}

// Walks every upload's chunks in order, so a row staged twice ends with its later content. Without
// a shadow none of the packet's sheet rows are applied, private ones included.
void apply_sheet(const r3d_d9_staging_t* s, r3d_d9_ops_t* ops, apply_times_t* t) {
  if (!shadow_ready()) return;
  // The map describes one packet only, so it starts empty; it then stays readable until the next
  // packet with a sheet.
  std::memset(g_dirty, 0, sizeof g_dirty);
  g_dirty_count = 0;
  int uploaded = 0;
  for (int e = 0; e < s->n_uploads; ++e) {
    const r3d_d9_upload_t& u = s->uploads[e];
    const uint16_t* rows = u.rows;
    for (int c = 0; c < u.n_chunks; ++c) {
      // A chunk is packed into 64 bits: the first row in the low half, the row count in the high
      // half. 0x0000000200000010 is two rows from row 16.
      const uint32_t first = uint32_t(u.chunks[c]), count = uint32_t(u.chunks[c] >> 32);
      if (first < k_rows) {
        apply_chunk(ops, first, count, rows, t);
        uploaded = 1;
      } else if (ops->sheet_private) {
        const uint64_t from = kt_stage_now_us();
        // Rows from 2,048 up bypass the shadow, get no masks or dirty marks, and are renumbered
        // from 0.
        ops->sheet_private(ops->ctx, rows, first - k_rows, count);
        t->backend += ms_between(from, kt_stage_now_us());
      }
      // Staged rows lie back to back, so the pointer moves past a chunk even when no back end call
      // took it.
      rows += size_t(count) * k_rows;
    }
  }
  const uint64_t from = kt_stage_now_us();
  // Closes a tile upload once for the packet. A back end with neither tile nor row uploads gets
  // the whole shadow instead, also just once.
  if (uploaded && ops->sheet_tiles && ops->sheet_done) ops->sheet_done(ops->ctx, g_shadow);
  if (uploaded && !ops->sheet_tiles && !ops->sheet_rows && ops->sheet) ops->sheet(ops->ctx, g_shadow);
  const uint64_t sent = kt_stage_now_us();
  // Eviction waits until every chunk is copied, since only then is the dirty map complete. It is
  // skipped while the atlas has no tables, as nothing can be resident then.
  if (g_dirty_count && r3d_d9_tc_ready()) r3d_d9_tc_evict_stale(g_dirty);
  t->backend += ms_between(from, sent);
  t->drops += ms_between(sent, kt_stage_now_us());
}

// Index mode 0: every slot given up, then one a live mesh.
void apply_whole(const r3d_d9_upload_t& u, r3d_d9_ops_t* ops, apply_times_t* t) {
  if (r3d_d9_idx_mode() == 0) {
    r3d_d9_slots_reset();
    for (int m = 0; m < u.n_meshes; ++m) {
      const gm_mesh_range_t& mesh = u.meshes[m];
      // Summed in 64 bits so that a large first vertex cannot wrap past the check. A mesh reaching
      // beyond the arena still gets a slot, but with null vertices.
      const int inside = uint64_t(mesh.first_vertex) + mesh.vertex_range <= u.n_vertices;
      r3d_d9_slot_range_with(mesh.first_vertex, mesh.vertex_range, inside ? u.arena + mesh.first_vertex : nullptr);
      if (inside) t->live_vertices += mesh.vertex_range;
    }
  }
  if (ops->reset)
    ops->reset(ops->ctx, u.arena, u.n_vertices, u.index_arena, u.n_indices, u.meshes, uint32_t(std::max(u.n_meshes, 0)));
  t->whole_vertices += u.n_vertices;
}

// Whether a range keeps its mesh slot; one that does not gets a new slot.
int range_keeps_slot(const gm_dirty_t& r, int uv_only, const gm_vertex_t* vertices, apply_times_t* t) {
  // Other index modes have no slots to renew, so the range's own flag is the answer.
  if (r3d_d9_idx_mode() != 0) return uv_only;
  const uint64_t from = kt_stage_now_us();
  int keep = 0;
  if (uv_only) {
    const uint16_t slot = r3d_d9_slot_of_mesh(r.first_vertex);
    // A slot survives only when just texture coordinates changed and it covers the same vertex
    // count. The test for no slot must come first, as r3d_d9_slot_at needs a real one.
    keep = slot != k_d9_no_slot && r3d_d9_slot_at(slot).count == r.vertex_count;
  }
  if (!keep) r3d_d9_slot_range_with(r.first_vertex, r.vertex_count, vertices);
  t->slots += ms_between(from, kt_stage_now_us());
  t->kept += uint32_t(keep);
  return keep;
}

void send_range(r3d_d9_ops_t* ops, const gm_dirty_t& r, int keep, const gm_vertex_t* v, const uint32_t* i,
                apply_times_t* t) {
  const uint64_t from = kt_stage_now_us();
  // Passes the keep answer to the back end beside the call's arguments. It is set back to 0
  // straight after, so it holds for this one range only.
  ops->rows_compact_range_kept.second = uint32_t(keep);
  ops->range(ops->ctx, &r, v, i);
  ops->rows_compact_range_kept.second = 0;
  t->uploads += ms_between(from, kt_stage_now_us());
  t->range_vertices += r.vertex_count;
}

// Handles two layouts. Referenced ranges index into full arrays with flags of their own; otherwise
// the vertices and indices of all ranges are staged back to back and the flag sits inside
// vertex_count.
void apply_ranges(const r3d_d9_upload_t& u, r3d_d9_ops_t* ops, apply_times_t* t) {
  if (u.ranges_ref) {
    for (int k = 0; k < u.n_ranges; ++k) {
      const gm_dirty_t r = u.ranges[k];
      if (uint64_t(r.first_vertex) + r.vertex_count > u.n_vertices ||
          uint64_t(r.first_index) + r.index_count > u.n_indices)
        continue;
      const gm_vertex_t* v = u.vertices + r.first_vertex;
      const int keep = range_keeps_slot(r, u.uv_only && u.uv_only[k], v, t);
      send_range(ops, r, keep, v, u.indices + r.first_index, t);
    }
    return;
  }
  const gm_vertex_t* v = u.vertices;
  const uint32_t* i = u.indices;
  for (int k = 0; k < u.n_ranges; ++k) {
    gm_dirty_t r = u.ranges[k];
    const int uv_only = (r.vertex_count & k_d9_uv_only) != 0;
    // The flag bit has to go before the count is used, both for the slot and for stepping v to the
    // next range.
    r.vertex_count &= ~k_d9_uv_only;
    const int keep = range_keeps_slot(r, uv_only, v, t);
    send_range(ops, r, keep, v, i, t);
    v += r.vertex_count;
    i += r.index_count;
  }
}

void note_time(const r3d_d9_packet_t* p, const apply_times_t& t, double total) {
  // Formats text only when it will be used. With a record of 9 ms, 8.5 is dropped, 9.5 becomes the
  // record unlogged, and 13 is recorded and logged.
  if (total <= g_worst_ms && total <= k_d9_slow_apply_ms) return;
  char text[k_text];
  std::snprintf(text, sizeof text,
                "field %llu %.1f ms = the sheet %.1f (%llu rows: compare + copy %.1f, the backend %.1f, the drops "
                "%.1f), the whole arena %.1f (%llu vertices, %llu of them in live meshes), ranges %.1f (%llu "
                "vertices; of it the slots %.1f, the backend's uploads %.1f; %u uv-only kept their slots)",
                (unsigned long long)p->field, total, t.sheet, (unsigned long long)t.rows, t.compare, t.backend,
                t.drops, t.whole, (unsigned long long)t.whole_vertices, (unsigned long long)t.live_vertices,
                t.ranges, (unsigned long long)t.range_vertices, t.slots, t.uploads, t.kept);
  if (total > g_worst_ms) {
    g_worst_ms = total;
    // Copies the full buffer, so text and g_worst must keep the same size.
    std::memcpy(g_worst, text, sizeof g_worst);
  }
  if (total > k_d9_slow_apply_ms && g_slow_logged < k_d9_slow_lines) {
    g_slow_logged++;
    kt_log_write("[d9-apply] %s\n", text);
  }
}

}  // namespace

void r3d_d9_apply(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops) {
  r3d_d9_staging_t* s = packet->staging;
  // The staged memory is released at the end of the first apply, so a second one must stop here.
  if (s->applied) return;
  apply_times_t t{};
  const uint64_t start = kt_stage_now_us();
  if (s->has_sheet) apply_sheet(s, ops, &t);
  const uint64_t sheet_end = kt_stage_now_us();
  for (int e = 0; e < s->n_uploads; ++e)
    if (s->uploads[e].whole) apply_whole(s->uploads[e], ops, &t);
  const uint64_t whole_end = kt_stage_now_us();
  if (ops->range) {
    for (int e = 0; e < s->n_uploads; ++e)
      if (s->uploads[e].n_ranges > 0 && s->uploads[e].ranges) apply_ranges(s->uploads[e], ops, &t);
  }
  const uint64_t end = kt_stage_now_us();
  // Neighbouring parts share a time stamp, so the three add up to the total.
  t.sheet = ms_between(start, sheet_end);
  t.whole = ms_between(sheet_end, whole_end);
  t.ranges = ms_between(whole_end, end);
  note_time(packet, t, ms_between(start, end));
  // Has to be last: the passes above read straight from the staged memory.
  r3d_d9_uploads_done(packet);
}

void r3d_d9_apply_window(char* text, size_t size) {
  if (!text || size == 0) return;
  std::snprintf(text, size, "%s", g_worst_ms < 0 ? "none" : g_worst);
  g_worst_ms = -1.0;
  g_worst[0] = 0;
}

const uint16_t* r3d_d9_shadow() { return g_shadow; }
const uint64_t* r3d_d9_tile_masks() { return g_masks; }
const uint8_t* r3d_d9_dirty_blocks() { return g_dirty; }

// Allocating early moves the shadow's cost, and the atlas drop that goes with it, out of the first
// packet.
int d9_apply_prealloc() { return shadow_ready(); }

// Frees the shadow, so pointers from r3d_d9_shadow die here. The next use makes a zeroed one and
// empties the atlas.
void r3d_d9_apply_reset() {
  std::free(g_shadow);
  g_shadow = nullptr;
  std::memset(g_dirty, 0, sizeof g_dirty);
  std::memset(g_masks, 0, sizeof g_masks);
  g_dirty_count = 0;
  g_worst_ms = -1.0;
  g_worst[0] = 0;
  g_slow_logged = 0;
}
