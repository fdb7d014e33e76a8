// The D9 packet producer. See packet.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_native_tex.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"

namespace {

// Turns one frame build and two pixel layers into a packet on the D9 queue. r3d_d9_submit takes a
// slot and copies the layers; for a build with a GPU frame, make_3d first works out a plan_t, then
// allocates and stages by it. State that fits is copied into the queue's pool, while a whole
// arena, or ranges too large for the pool, goes as pointers into the build, and d9q_publish then
// holds the producer until they are applied. The globals remember the generations already sent, so
// that later packets carry only changes; they have no lock, so submits must come one at a time.
constexpr float k_oracle_near = 0.125f;
constexpr int k_bad_ranges_logged = 8;
constexpr int k_private_sends_logged = 4;
constexpr int k_cut_packets_logged = 8;
constexpr uint32_t k_map_words = k_d9_sheet_rows / 32;
// Runs of set bits in the changed-rows map, and the private page.
constexpr uint32_t k_most_chunks = k_d9_sheet_rows / 2 + 1;
// The sizes of the listed records in a packet's lists.
constexpr uint64_t k_inst_bytes = sizeof(r3d_gpu_inst_t), k_meta_bytes = sizeof(r3d_gpu_meta_t);
constexpr uint64_t k_gvp_bytes = sizeof(r3d_gpu_vp_t), k_vp_bytes = sizeof(r3d_vp_t);
constexpr uint64_t k_ctab_bytes = uint64_t(k_gd_ctab_words) * 4, k_draw_bytes = sizeof(r3d_gpu_draw_t);
constexpr uint64_t k_pose_bytes = 48, k_proj_bytes = 16;
// With each list at its cap and the optional ones present, the lists take 1381888 bytes, and the
// next assertion keeps that within the reserved buffer. A larger record or a raised cap stops the
// build here, before copy_lists could run past its buffer.
static_assert(k_d9_cap_instances * (k_inst_bytes + k_meta_bytes + k_pose_bytes) +
                  k_d9_cap_viewports * (k_gvp_bytes + k_vp_bytes + k_proj_bytes) + k_d9_cap_ctabs * k_ctab_bytes +
                  k_d9_cap_draws * k_draw_bytes ==
              1381888);
static_assert(1381888 <= k_d9_lists_bytes);

// ---- the scene model's calls ----

const uint16_t* own_sheet() { return r3d_api_tex_sheet(); }
int32_t own_private_gen() { return r3d_api_tex_private_gen(); }
const r3d_d9_scene_t k_own_scene{own_sheet, r3d_api_tex_rows_take, own_private_gen, r3d_gpu_meshes, r3d_gpu_ack};
// Never null: r3d_d9_set_scene puts the own scene back when handed null, so the steps below call
// through it unchecked.
const r3d_d9_scene_t* g_scene = &k_own_scene;

const r3d_d9_oracle_t* g_oracle = nullptr;

// ---- the producer's memory of earlier packets ----

int64_t g_arena_gen = -1;
int64_t g_sheet_gen = -1;
int32_t g_private_gen = 0;
int g_bad_logged = 0, g_private_logged = 0, g_cut_logged = 0;
// Filled by add_chunk and read by stage_sheet within the same submit. Two runs have at least one
// clear row between them, so alternate rows give the most runs, half the rows, and the private
// page adds one.
uint64_t g_chunks[k_most_chunks];

// What this packet carries, worked out before anything is staged.
struct plan_t {
  const r3d_frame_t* build;
  const r3d_gpu_frame_t* g;
  uint64_t field;
  // Non-zero sends the entire vertex and index arenas by reference, and the listed ranges are then
  // not looked at.
  int whole;
  uint32_t viewports;  // V: the build's, at most 64
  // Sheet chunks in g_chunks.
  uint32_t chunks, chunk_rows;
  uint64_t sheet_bytes;
  int private_page;
  int32_t private_gen;
  // Ranges.
  uint32_t good_ranges, bad_ranges;
  uint64_t range_bytes, range_vertices, range_indices;
  // The geometry goes as pointers into the build instead of copies, so the packet becomes
  // synchronous. Sheet rows are staged in either case.
  int by_ref;
  // What the pool block must hold: the staged ranges and the sheet, or the sheet alone when the
  // geometry goes by reference.
  uint64_t state_bytes;
  // Caps.
  uint32_t instances, draws, ctabs;  // capped
  // Bits for the caps passed: 1 instances, 2 draws, 4 colour tables, 8 viewports. cap_note in the
  // queue reads them in this order.
  uint32_t over;
  uint64_t list_bytes;
  int lists_out;
};

// Rounds up to a multiple of 16 as the pool does: 100 gives 112, and 112 stays 112.
uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// ---- steps ----

void copy_layer(r3d_d9_pixels_t* buffer, const uint32_t* pixels, size_t bytes) {
  if (buffer->capacity < bytes) {
    // Growing by a quarter and 4096 bytes spares a reallocation at each small change of size. A
    // 640 by 480 layer of 1228800 bytes gets 1540096. The buffer stays with the slot and is not
    // shrunk here.
    const size_t want = bytes / 4 * 5 + 4096;
    void* grown = std::realloc(buffer->data, want);
    if (!grown) kt_fatal(1, "[d3d9] out of memory (%lu bytes)\n", (unsigned long)want);
    buffer->data = static_cast<uint32_t*>(grown);
    buffer->capacity = want;
  }
  std::memcpy(buffer->data, pixels, bytes);
  buffer->used = bytes;
}

void copy_layers(r3d_d9_packet_t* p, const uint32_t* canvas, const uint32_t* overlay, int w, int h) {
  p->canvas = p->overlay = nullptr;
  // Both layers or neither: with one missing, the packet keeps both pointers null.
  if (!canvas || !overlay) return;
  // A negative width or height counts as zero before the cast, which would otherwise make it a
  // huge size.
  const size_t bytes = size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4;
  r3d_d9_staging_t* s = p->staging;
  copy_layer(&s->canvas, canvas, bytes);
  copy_layer(&s->overlay, overlay, bytes);
  p->canvas = s->canvas.data;
  p->overlay = s->overlay.data;
}

// Packs a run into one word, the first row in the low 32 bits and the row count in the high 32:
// first 5 with 3 rows is 0x300000005. stage_sheet unpacks it the same way.
void add_chunk(plan_t* plan, uint32_t first, uint32_t rows) {
  g_chunks[plan->chunks++] = uint64_t(first) | (uint64_t(rows) << 32);
  plan->chunk_rows += rows;
}

// Picks the sheet rows to send. The native sheet can tell its changed rows through a bit map; any
// other sheet, or a native one whose rows_take answers zero, is sent whole when its generation
// differs from the last one sent.
void plan_sheet(plan_t* plan) {
  const r3d_frame_t* b = plan->build;
  if (!b->sheet) return;
  const int native = b->sheet == g_scene->native_sheet();
  uint32_t map[k_map_words] = {};
  if (native && g_scene->rows_take(map)) {
    uint32_t row = 0;
    while (row < k_d9_sheet_rows) {
      // Row 37 is bit 5 of word 1. A run of set bits becomes one chunk, so bits 5, 6 and 7 alone
      // give the single chunk of first row 5 and 3 rows.
      if (!(map[row >> 5] >> (row & 31) & 1)) {
        ++row;
        continue;
      }
      const uint32_t first = row;
      while (row < k_d9_sheet_rows && (map[row >> 5] >> (row & 31) & 1)) ++row;
      add_chunk(plan, first, row - first);
    }
    // Recorded on this path too, so that a later packet falling back to the generation test does
    // not resend the whole sheet for a generation already covered.
    g_sheet_gen = b->sheet_generation;
  } else if (int64_t(b->sheet_generation) != g_sheet_gen) {
    g_sheet_gen = b->sheet_generation;
    add_chunk(plan, 0, k_d9_sheet_rows);
  }
  if (native && b->sheet_rows == int32_t(k_d9_private_first + k_d9_private_rows)) {
    const int32_t gen = g_scene->private_gen();
    // With more rows than a private page already planned, the page is put off. g_private_gen
    // changes only in stage_sheet, once the page is really staged, so a later packet tries again.
    if (gen != g_private_gen && plan->chunk_rows <= k_d9_private_rows) {
      add_chunk(plan, k_d9_private_first, k_d9_private_rows);
      plan->private_page = 1;
      plan->private_gen = gen;
    }
  }
  // Each chunk costs its rows and 8 bytes for its word in the chunk list. plan_ranges starts from
  // this sum, so plan_sheet must run first.
  plan->sheet_bytes = uint64_t(plan->chunk_rows) * k_d9_row_bytes + uint64_t(plan->chunks) * 8;
}

// A range inside both arenas, in 64 bits so that no sum wraps.
int range_inside(const gm_dirty_t& r, const r3d_gpu_frame_t* g) {
  return uint64_t(r.first_vertex) + r.vertex_count <= g->nverts && uint64_t(r.first_index) + r.index_count <= g->nidx;
}

// A count of zero or below, the whole-arena mark of -1 among them, or a missing list reads as no
// ranges.
uint32_t listed_ranges(const r3d_gpu_frame_t* g) { return g->ndirty > 0 && g->dirty ? uint32_t(g->ndirty) : 0; }

// Sums what the good ranges need and decides between copies and references. plan_ranges and
// stage_ranges must pass over the same ranges, because the block is sized here and laid out there.
void plan_ranges(plan_t* plan) {
  const r3d_gpu_frame_t* g = plan->g;
  plan->state_bytes = plan->sheet_bytes;
  if (plan->whole) {
    plan->by_ref = 1;
    return;
  }
  for (uint32_t i = 0; i < listed_ranges(g); ++i) {
    const gm_dirty_t& r = g->dirty[i];
    if (!range_inside(r, g)) {
      plan->bad_ranges++;
      if (g_bad_logged < k_bad_ranges_logged) {
        g_bad_logged++;
        kt_log_write(
            "[d9-queue] field %llu: an upload range past the arena (vertices %u + %u of %u, indices %u + %u of "
            "%u): left out\n",
            (unsigned long long)plan->field, r.first_vertex, r.vertex_count, g->nverts, r.first_index, r.index_count,
            g->nidx);
      }
      continue;
    }
    plan->good_ranges++;
    plan->range_vertices += r.vertex_count;
    plan->range_indices += r.index_count;
    plan->range_bytes += sizeof(gm_dirty_t) + uint64_t(r.vertex_count) * sizeof(gm_vertex_t) + uint64_t(r.index_count) * 4;
  }
  plan->state_bytes = plan->range_bytes + plan->sheet_bytes;
  const uint64_t pool = d9q_pool_capacity();
  // Repeats the pool's own arithmetic, where a block is the rounded size and a 16-byte header: 100
  // bytes of state need 128. When even an empty pool could not hold the block, the ranges go by
  // reference and only the sheet is left to allocate.
  if (pool == 0 || round16(plan->state_bytes) + 16 > pool) {
    if (plan->good_ranges) plan->by_ref = 1;
    plan->state_bytes = plan->sheet_bytes;
  }
}

// Cuts each count to its cap, notes the caps passed and sizes the lists. The terms here must match
// what copy_lists writes, since list_bytes sizes the heap buffer when a slot has no reserved one.
void plan_caps(plan_t* plan) {
  const r3d_gpu_frame_t* g = plan->g;
  const uint32_t V = plan->viewports;
  plan->instances = std::min(g->ninst, k_d9_cap_instances);
  plan->draws = std::min(g->ndraws, k_d9_cap_draws);
  plan->ctabs = std::min(g->nctab, k_d9_cap_ctabs);
  if (g->ninst > k_d9_cap_instances) plan->over |= 1;
  if (g->ndraws > k_d9_cap_draws) plan->over |= 2;
  if (g->nctab > k_d9_cap_ctabs) plan->over |= 4;
  if (plan->build->viewport_count > k_d9_cap_viewports) plan->over |= 8;
  const uint64_t n = plan->instances;
  plan->list_bytes = n * k_inst_bytes + V * (k_gvp_bytes + k_vp_bytes) + plan->ctabs * k_ctab_bytes +
                     plan->draws * k_draw_bytes;
  if (g->meta) plan->list_bytes += n * k_meta_bytes;
  // Previous poses are of use only with their projections, so both lists are counted, and later
  // copied, or neither.
  if (g->pmv && g->pproj) plan->list_bytes += n * k_pose_bytes + V * k_proj_bytes;
  if (!plan->over && plan->list_bytes > k_d9_lists_bytes) {
    plan->lists_out = 1;
    kt_log_write("[d9-queue] field %llu: the picture's lists at their caps take %lu bytes, past the packet's %lu: its "
                 "3D is left out\n",
                 (unsigned long long)plan->field, (unsigned long)plan->list_bytes, (unsigned long)k_d9_lists_bytes);
  }
}

// Copies bytes for the crash note's sake.
uint8_t* copy_noted(uint8_t* to, const void* from, uint64_t bytes, const char* what, uint32_t a, uint32_t b) {
  // The note comes before the copy, so that a crash inside memcpy finds its source and size in
  // r3d_d9_crash_note.
  d9q_note_copy(what, bytes, from, a, b);
  if (bytes) std::memcpy(to, from, bytes);
  return to + bytes;
}

// The chunk list, then each chunk's rows.
uint8_t* stage_sheet(r3d_d9_upload_t* u, uint8_t* at, const plan_t& plan) {
  // Writes exactly plan.sheet_bytes from at on. stage_ranges relies on that when it places the
  // indices right after the sheet.
  std::memcpy(at, g_chunks, size_t(plan.chunks) * 8);
  u->chunks = reinterpret_cast<const uint64_t*>(at);
  u->n_chunks = int32_t(plan.chunks);
  at += size_t(plan.chunks) * 8;
  u->rows = reinterpret_cast<const uint16_t*>(at);
  const uint16_t* sheet = plan.build->sheet;
  for (uint32_t c = 0; c < plan.chunks; ++c) {
    const uint32_t first = uint32_t(g_chunks[c]), rows = uint32_t(g_chunks[c] >> 32);
    const char* what = first >= k_d9_private_first ? "private page" : "sheet rows";
    at = copy_noted(at, sheet + size_t(first) * k_r3d_sheet_width, uint64_t(rows) * k_d9_row_bytes, what, first, rows);
  }
  if (plan.private_page) {
    // Remembered only now that the page is in the packet. A packet whose allocation gave no block
    // does not get here and leaves the old generation in place.
    g_private_gen = plan.private_gen;
    if (g_private_logged < k_private_sends_logged) {
      g_private_logged++;
      kt_log_write("[d9-queue] field %llu: the private texture page (rows 2048..3071, generation %u) sent with the "
                   "packet\n",
                   (unsigned long long)plan.field, unsigned(plan.private_gen));
    }
  }
  return at;
}

// Staged ranges: the records, their vertices, the sheet, their indices.
void stage_ranges(r3d_d9_packet_t* p, r3d_d9_upload_t* u, uint8_t* at, const plan_t& plan) {
  const r3d_gpu_frame_t* g = plan.g;
  // The offsets come from the plan's totals before anything is copied, and the loop below then
  // moves one cursor through the vertices and another through the indices.
  gm_dirty_t* records = reinterpret_cast<gm_dirty_t*>(at);
  gm_vertex_t* vertices = reinterpret_cast<gm_vertex_t*>(at + size_t(plan.good_ranges) * sizeof(gm_dirty_t));
  uint8_t* after_vertices = reinterpret_cast<uint8_t*>(vertices + plan.range_vertices);
  uint8_t* sheet_at = after_vertices;
  uint8_t* after_sheet = plan.chunks ? sheet_at + plan.sheet_bytes : sheet_at;
  uint32_t* indices = reinterpret_cast<uint32_t*>(after_sheet);
  u->ranges = records;
  u->vertices = vertices;
  u->indices = indices;
  uint8_t* vertex_at = reinterpret_cast<uint8_t*>(vertices);
  uint8_t* index_at = reinterpret_cast<uint8_t*>(indices);
  uint32_t n = 0;
  for (uint32_t i = 0; i < listed_ranges(g); ++i) {
    const gm_dirty_t& r = g->dirty[i];
    if (!range_inside(r, g)) continue;
    gm_dirty_t record = r;
    // The flag goes into the staged copy of the record alone. The byte count of the copy below
    // uses the build's untouched vertex_count.
    if (g->dirty_uv && g->dirty_uv[i]) record.vertex_count |= k_d9_uv_only;
    records[n++] = record;
    vertex_at = copy_noted(vertex_at, g->verts + r.first_vertex, uint64_t(r.vertex_count) * sizeof(gm_vertex_t),
                           "range vertices", r.first_vertex, r.vertex_count);
    index_at = copy_noted(index_at, g->idx + r.first_index, uint64_t(r.index_count) * 4, "range indices",
                          r.first_index, r.index_count);
  }
  u->n_ranges = int32_t(n);
  if (plan.chunks) {
    stage_sheet(u, sheet_at, plan);
    p->staging->has_sheet = 1;
  }
}

// Upload entry 0 of a fresh packet.
void stage_entry(r3d_d9_packet_t* p, const plan_t& plan, uint8_t* data, int32_t heap, int* whole_packet) {
  r3d_d9_staging_t* s = p->staging;
  const r3d_gpu_frame_t* g = plan.g;
  s->n_uploads = 1;
  r3d_d9_upload_t* u = &s->uploads[0];
  *u = r3d_d9_upload_t{};
  u->data = data;
  u->heap = heap;
  u->by_ref = plan.by_ref;
  u->whole = plan.whole;
  if (!plan.by_ref) {
    // Without a block the entry stays empty: no ranges and no sheet.
    if (data) stage_ranges(p, u, data, plan);
    return;
  }
  // Both kinds by reference point into the build's own arrays. A whole arena also marks the packet
  // so that fold_locked refuses it, and gets the mesh list only in index mode 0.
  if (plan.whole) {
    u->arena = g->verts;
    u->index_arena = g->idx;
    if (r3d_d9_idx_mode() == 0) u->n_meshes = int32_t(g_scene->meshes(&u->meshes));
    s->whole = 1;
    *whole_packet = 1;
  } else {
    u->ranges_ref = 1;
    u->ranges = g->dirty;
    u->n_ranges = g->ndirty;
    u->vertices = g->verts;
    u->indices = g->idx;
    u->uv_only = g->dirty_uv;
  }
  u->n_vertices = g->nverts;
  u->n_indices = g->nidx;
  if (plan.chunks && data) {
    stage_sheet(u, data, plan);
    s->has_sheet = 1;
  }
  // The entry points at memory the producer will go on using, so d9q_publish has to wait until the
  // consumer has applied it.
  s->sync = 1;
}

// A draw kept by the caps' cut: in order, below the capped counts.
int draw_kept(const r3d_gpu_draw_t& d, const plan_t& plan, const r3d_gpu_inst_t* inst, uint32_t kept) {
  // The order of the tests matters: d.instance is checked against the capped count before it
  // indexes inst, and only then is the instance's colour table number compared with the tables
  // kept.
  return kept < plan.draws && d.instance < plan.instances && d.viewport < plan.viewports &&
         inst[d.instance].iu[0] < plan.ctabs;
}

// The lists into the lists buffer; answers the draws dropped by the cut.
uint64_t copy_lists(r3d_d9_packet_t* p, const plan_t& plan, uint8_t* lists) {
  // Lays the lists end to end in one buffer and points the packet's own gframe and frame at them,
  // so the picture can be drawn after the build has moved on. The optional lists keep the null
  // pointers set by r3d_d9_submit when the build lacks them.
  const r3d_gpu_frame_t* g = plan.g;
  const r3d_frame_t* b = plan.build;
  r3d_gpu_frame_t& out = p->gframe;
  const uint32_t n = plan.instances, V = plan.viewports;
  uint8_t* at = lists;
  out.inst = reinterpret_cast<const r3d_gpu_inst_t*>(at);
  at = copy_noted(at, g->inst, n * k_inst_bytes, "the frame's lists", n, plan.draws);
  out.ninst = n;
  if (g->meta) {
    out.meta = reinterpret_cast<const r3d_gpu_meta_t*>(at);
    at = copy_noted(at, g->meta, n * k_meta_bytes, "the frame's lists", n, plan.draws);
  }
  if (g->pmv && g->pproj) {
    out.pmv = reinterpret_cast<const float*>(at);
    at = copy_noted(at, g->pmv, n * k_pose_bytes, "the previous poses", n, V);
    out.pproj = reinterpret_cast<const float*>(at);
    at = copy_noted(at, g->pproj, V * k_proj_bytes, "the previous poses", n, V);
  }
  out.field = g->field;
  out.prev_field = g->prev_field;
  out.nnewest = g->nnewest;
  out.vp = reinterpret_cast<const r3d_gpu_vp_t*>(at);
  at = copy_noted(at, g->vp, V * k_gvp_bytes, "the frame's lists", V, V);
  p->frame.viewports = reinterpret_cast<const r3d_vp_t*>(at);
  at = copy_noted(at, b->viewports, V * k_vp_bytes, "the frame's lists", V, V);
  p->frame.viewport_count = V;
  out.ctab = reinterpret_cast<const uint32_t*>(at);
  at = copy_noted(at, g->ctab, plan.ctabs * k_ctab_bytes, "the frame's lists", plan.ctabs, plan.ctabs);
  out.nctab = plan.ctabs;
  r3d_gpu_draw_t* draws = reinterpret_cast<r3d_gpu_draw_t*>(at);
  out.draws = draws;
  uint64_t dropped = 0;
  // Within the caps the draws are copied as one block. Past any cap they are tested one by one,
  // because a draw may name an instance, viewport or colour table that was cut away.
  if (!plan.over) {
    copy_noted(at, g->draws, plan.draws * k_draw_bytes, "the frame's lists", plan.draws, plan.draws);
    out.ndraws = plan.draws;
  } else {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g->ndraws; ++i) {
      if (draw_kept(g->draws[i], plan, g->inst, kept))
        draws[kept++] = g->draws[i];
      else
        dropped++;
    }
    out.ndraws = kept;
    // Replaces the value make_3d set from the uncut count: when no draw survives, the packet has
    // no 3D.
    p->has_3d = kept > 0;
    if (g_cut_logged < k_cut_packets_logged) {
      g_cut_logged++;
      kt_log_write("[d9-queue] round 27: field %llu: the picture's lists past a cap (%u instances, %u draws, %u "
                   "colour tables, %u viewports; caps %u / %u / %u / %u): cut there, %llu draws dropped, %u drawn\n",
                   (unsigned long long)plan.field, g->ninst, g->ndraws, g->nctab, b->viewport_count,
                   k_d9_cap_instances, k_d9_cap_draws, k_d9_cap_ctabs, k_d9_cap_viewports,
                   (unsigned long long)dropped, kept);
    }
  }
  out.nverts = g->nverts;
  out.nidx = g->nidx;
  out.step = g->step;
  p->frame.gpu = &out;
  return dropped;
}

void fill_parameters(r3d_d9_packet_t* p, int shot, int canvas_w, int canvas_h, int view_x, int view_y, int view_w,
                     int view_h, int smooth, int internal_w, int internal_h, int bb_w, int bb_h, double aspect) {
  p->shot = shot ? 1 : 0;
  p->canvas_w = canvas_w;
  p->canvas_h = canvas_h;
  p->view_x = view_x;
  p->view_y = view_y;
  p->view_w = view_w;
  p->view_h = view_h;
  p->smooth = smooth;
  p->internal_w = internal_w;
  p->internal_h = internal_h;
  p->bb_w = bb_w;
  p->bb_h = bb_h;
  p->aspect = aspect;
  p->has_3d = 0;
  r3d_d9_staging_t* s = p->staging;
  // Clearing applied matters most: a value left from the slot's last use would let d9q_publish
  // return before a new synchronous packet is applied.
  s->applied = s->n_uploads = s->has_sheet = s->whole = s->sync = 0;
}

// The lists buffer: the reserved one, else one of the heap that replaces
// the last; null when none can be had.
uint8_t* lists_buffer(r3d_d9_staging_t* s, uint64_t bytes) {
  if (s->lists) return s->lists;
  // The new buffer is had before the old one is freed, so a failure leaves the slot's last buffer
  // in place. At least one byte is asked for, because malloc may answer null for zero.
  uint8_t* heap = static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(bytes, 1)));
  if (!heap) return nullptr;
  std::free(s->lists_heap);
  s->lists_heap = heap;
  return heap;
}

// Steps 7 to 18 for a build with a GPU frame.
void make_3d(r3d_d9_packet_t* p, const r3d_frame_t* build, int canvas_w, d9q_figures_t* f) {
  const r3d_gpu_frame_t* g = build->gpu;
  plan_t plan{};
  plan.build = build;
  plan.g = g;
  plan.field = p->field;
  // The whole arena goes when the build says so with -1, or when its generation differs from the
  // last one sent, since ranges only make sense on top of the same arena.
  plan.whole = g->ndirty == -1 || int64_t(g->arena_gen) != g_arena_gen;
  plan.viewports = std::min(build->viewport_count, k_d9_cap_viewports);
  // A non-zero answer implies that g_oracle and its callback are set, so the call below needs no
  // test.
  if (r3d_d9_shot_wanted(p->field)) {
    uint64_t vertices = plan.whole ? g->nverts : 0;
    for (uint32_t i = 0; !plan.whole && i < listed_ranges(g); ++i) vertices += g->dirty[i].vertex_count;
    g_oracle->oracle(build, p->field, canvas_w, plan.whole ? 0 : int32_t(listed_ranges(g)), vertices, plan.whole,
                     k_oracle_near);
  }
  p->has_3d = g->ndraws > 0;
  plan_sheet(&plan);
  plan_ranges(&plan);
  plan_caps(&plan);

  uint8_t* data = nullptr;
  int32_t heap = 0;
  // A packet with no changed state takes no block. A null block without the failed flag means the
  // queue was stopped, and that is not logged.
  if (plan.state_bytes) {
    int failed = 0;
    data = d9q_state_alloc(size_t(plan.state_bytes), &heap, &failed);
    if (failed)
      kt_log_write("[d9-queue] out of memory for a packet's state (%lu bytes, %s): the packet carries none\n",
                   (unsigned long)plan.state_bytes, d9q_inline() ? "in-line" : "no pool");
  }
  uint8_t* lists = plan.lists_out ? nullptr : lists_buffer(p->staging, plan.list_bytes);
  // The staged state still goes out without the lists; only the picture's 3D is dropped.
  if (!lists) p->has_3d = 0;

  int whole_packet = 0;
  stage_entry(p, plan, data, heap, &whole_packet);
  const int sheet_staged = p->staging->has_sheet;
  g_arena_gen = g->arena_gen;
  g_scene->ack();

  uint64_t dropped = lists ? copy_lists(p, plan, lists) : 0;
  // The figures take the build's uncut counts, so the statistics show how far past a cap a picture
  // went. Byte figures count only what was really staged.
  f->instances = g->ninst;
  f->draws = g->ndraws;
  f->ctabs = g->nctab;
  f->viewports = build->viewport_count;
  f->ranges = plan.whole ? 0 : plan.good_ranges;
  f->state_bytes = data ? plan.state_bytes : 0;
  f->sheet_bytes = sheet_staged ? plan.sheet_bytes : 0;
  f->sheet_rows = sheet_staged ? plan.chunk_rows : 0;
  f->list_bytes = lists ? plan.list_bytes : 0;
  f->whole_bytes = plan.whole ? uint64_t(g->nverts) * sizeof(gm_vertex_t) + uint64_t(g->nidx) * 4 : 0;
  f->over = plan.over;
  f->dropped_draws = dropped;
  f->bad_ranges = plan.bad_ranges;
  f->whole = whole_packet;
  f->sheet = sheet_staged;
  f->private_page = sheet_staged && plan.private_page;
  f->lists_cut = plan.over || plan.lists_out || !lists;
}

}  // namespace

void r3d_d9_submit(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int canvas_w,
                   int canvas_h, int view_x, int view_y, int view_w, int view_h, int smooth, int internal_w,
                   int internal_h, int bb_w, int bb_h, double aspect, uint64_t field, int shot) {
  r3d_d9_queue_init();
  d9q_note_field(field);
  r3d_d9_packet_t* p = d9q_take_slot(field);
  // No slot means a stopped queue, or an in-line one with none free; the field is then skipped.
  if (!p) return;
  fill_parameters(p, shot, canvas_w, canvas_h, view_x, view_y, view_w, view_h, smooth, internal_w, internal_h, bb_w,
                  bb_h, aspect);
  copy_layers(p, canvas, overlay, canvas_w, canvas_h);
  // Slots are reused, so list pointers from the slot's last picture are cleared here. A build
  // without a GPU frame then publishes the two layers alone.
  p->frame = r3d_frame_t{};
  p->gframe = r3d_gpu_frame_t{};
  d9q_figures_t figures{};
  figures.field = field;
  if (build && build->gpu) make_3d(p, build, canvas_w, &figures);
  figures.sync = p->staging->sync;
  // The copies are done, so the crash note must stop naming one before d9q_publish, which may
  // block for long.
  d9q_note_clear();
  d9q_publish(p, figures);
}

void r3d_d9_set_scene(const r3d_d9_scene_t* scene) { g_scene = scene ? scene : &k_own_scene; }

void r3d_d9_set_oracle(const r3d_d9_oracle_t* oracle) { g_oracle = oracle; }

int r3d_d9_shot_wanted(uint64_t field) {
  // Both callbacks must be set for an answer other than zero.
  return g_oracle && g_oracle->shot_wanted && g_oracle->oracle ? g_oracle->shot_wanted(field) : 0;
}

// Forgets what was sent, so the next packet is built as if it were the first. The scene and oracle
// hooks are dropped as well.
void r3d_d9_producer_reset() {
  g_scene = &k_own_scene;
  g_oracle = nullptr;
  g_arena_gen = -1;
  g_sheet_gen = -1;
  g_private_gen = 0;
  g_bad_logged = g_private_logged = g_cut_logged = 0;
}
