// The recording row of the D9 operations table. See d9_ops_fake.h.
#include "tests/support/render/d9_ops_fake.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/d9/packet.h"
#include "runtime/core/hash.h"

namespace kt_test {
namespace {

// Valid only for a context set by the d9_ops_record constructor, which stores the record's own
// address there.
d9_ops_record* record_of(r3d_d9_ctx_t* ctx) { return reinterpret_cast<d9_ops_record*>(ctx); }

// Gives '#' and 16 hex digits, so buffers compare by content as it stood at the call. A null
// pointer gives sixteen zeros and reads nothing.
std::string hash_of(const void* bytes, size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "#%016" PRIx64, bytes ? kt_fnv1a64(bytes, n) : uint64_t(0));
  return text;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void note(r3d_d9_ctx_t* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(r3d_d9_ctx_t* ctx, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off, not overrun.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  record_of(ctx)->calls.emplace_back(text);
}

void rec_sheet(r3d_d9_ctx_t* ctx, const uint16_t* shadow) {
  note(ctx, "sheet %s", hash_of(shadow, size_t(2048) * 2048 * 2).c_str());
}
void rec_sheet_rows(r3d_d9_ctx_t* ctx, const uint16_t*, uint32_t first, uint32_t rows) {
  note(ctx, "sheet_rows %u %u", first, rows);
}
// One 64-bit mask per row, so 3 rows hash 24 bytes. The texels themselves are not noted.
void rec_sheet_tiles(r3d_d9_ctx_t* ctx, const uint16_t*, uint32_t first, uint32_t rows, const uint64_t* masks) {
  note(ctx, "sheet_tiles %u %u masks %s", first, rows, hash_of(masks, size_t(rows) * 8).c_str());
}
void rec_sheet_done(r3d_d9_ctx_t* ctx, const uint16_t*) { note(ctx, "sheet_done"); }
void rec_sheet_private(r3d_d9_ctx_t* ctx, const uint16_t* rows, uint32_t first, uint32_t count) {
  // A row is 4096 bytes: 2048 texels of two bytes, the width that rec_sheet hashes in full.
  note(ctx, "sheet_private %u %u %s", first, count, hash_of(rows, size_t(count) * 4096).c_str());
}
// Vertices and indices are noted by content, the mesh ranges only by their count.
void rec_reset(r3d_d9_ctx_t* ctx, const gm_vertex_t* v, uint32_t nv, const uint32_t* i, uint32_t ni,
               const gm_mesh_range_t*, uint32_t meshes) {
  note(ctx, "reset %u %u meshes %u %s %s", nv, ni, meshes, hash_of(v, size_t(nv) * sizeof *v).c_str(),
       hash_of(i, size_t(ni) * 4).c_str());
}
// The hashes start at v and i themselves, not at first_vertex or first_index past them, so both
// must point at the range's own data. The kept count is read from the table, as it stands at this
// call.
void rec_range(r3d_d9_ctx_t* ctx, const gm_dirty_t* r, const gm_vertex_t* v, const uint32_t* i) {
  note(ctx, "range %u %u %u %u kept %u %s %s", r->first_vertex, r->vertex_count, r->first_index, r->index_count,
       record_of(ctx)->ops.rows_compact_range_kept.second, hash_of(v, size_t(r->vertex_count) * sizeof *v).c_str(),
       hash_of(i, size_t(r->index_count) * 4).c_str());
}
void rec_begin(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* p) {
  d9_ops_record* rec = record_of(ctx);
  // The test's settings are copied into the table at each begin, so a change made between frames
  // takes effect with the next one.
  rec->ops.merge_ok.first = rec->merge_ok;
  rec->ops.tc_ok_budget.first = rec->tc_ok;
  rec->ops.target_size = r3d_d9_pair_t{rec->target_w, rec->target_h};
  note(ctx, "begin field %llu serial %llu u %g", (unsigned long long)p->field, (unsigned long long)p->serial,
       double(rec->ops.blend_u.value));
}
void rec_ctab(r3d_d9_ctx_t* ctx, const uint32_t* tables, uint32_t count, uint32_t* rows) {
  // A table is 4096 words of four bytes, so two tables hash 32768 bytes. The row count handed back
  // is the one the test set in the record.
  note(ctx, "ctab %u %s", count, hash_of(tables, size_t(count) * 4096 * 4).c_str());
  *rows = record_of(ctx)->ctab_rows;
}
void rec_clear_depth(r3d_d9_ctx_t* ctx, int32_t viewport) { note(ctx, "clear_depth %d", viewport); }
void rec_viewport(r3d_d9_ctx_t* ctx, const r3d_vp_t*, float x, float y, float w, float h,
                  const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b) {
  // Hashes cover the whole structs, any padding included, so both must be fully initialised for
  // equal constants to give equal text.
  note(ctx, "viewport %g %g %g %g %s %s", double(x), double(y), double(w), double(h), hash_of(a, sizeof *a).c_str(),
       hash_of(b, sizeof *b).c_str());
}
void rec_state(r3d_d9_ctx_t* ctx, uint8_t state) { note(ctx, "state %u", unsigned(state)); }
void rec_draw(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* d, const r3d_d9_inst_consts_t* c) {
  // Only whether prev_row is set is noted, not what it points to.
  note(ctx, "draw %u %u %u %u %u prev %d %s", d->first_index, d->index_count, d->base_vertex, d->instance,
       unsigned(d->viewport), record_of(ctx)->ops.prev_row ? 1 : 0, hash_of(c, sizeof *c).c_str());
}
// Counts only: a change in the runs' contents leaves this line the same.
void rec_prep(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t*, const r3d_d9_run_t*, uint32_t runs,
              const r3d_d9_inst_consts_t*, const uint32_t*, uint32_t rows) {
  note(ctx, "prep %u runs %u rows", runs, rows);
}
void rec_run(r3d_d9_ctx_t* ctx, uint32_t index, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
             const r3d_d9_inst_consts_t* c) {
  // Constants may be null here; the line says whether they came, without hashing them.
  note(ctx, "run %u %u %u %u %u constants %d", index, first->first_index, run->draws, run->indices, run->merged,
       c ? 1 : 0);
}
void rec_tc_write(r3d_d9_ctx_t* ctx, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t* pixels) {
  // Takes the pixels as packed rows with no gap, w * h words in all.
  note(ctx, "tc_write %u %u %u %u %s", x, y, w, h, hash_of(pixels, size_t(w) * h * 4).c_str());
}
void rec_tc_ctl(r3d_d9_ctx_t* ctx, const uint32_t*, uint32_t first, uint32_t pages) {
  note(ctx, "tc_ctl %u %u", first, pages);
}
void rec_tc_drop(r3d_d9_ctx_t* ctx) { note(ctx, "tc_drop"); }
void rec_end(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* p) { note(ctx, "end field %llu", (unsigned long long)p->field); }

}  // namespace

d9_ops_record::d9_ops_record() {
  // The context is this object's address, so the record must stay where it is while the table is
  // in use.
  ops.ctx = reinterpret_cast<r3d_d9_ctx_t*>(this);
  ops.sheet = rec_sheet;
  ops.sheet_rows = rec_sheet_rows;
  ops.sheet_tiles = rec_sheet_tiles;
  ops.sheet_done = rec_sheet_done;
  ops.sheet_private = rec_sheet_private;
  ops.reset = rec_reset;
  ops.range = rec_range;
  ops.begin = rec_begin;
  ops.ctab = rec_ctab;
  ops.clear_depth = rec_clear_depth;
  ops.viewport = rec_viewport;
  ops.state = rec_state;
  ops.draw = rec_draw;
  ops.prep = rec_prep;
  ops.run = rec_run;
  ops.tc_write = rec_tc_write;
  ops.tc_ctl = rec_tc_ctl;
  ops.tc_drop = rec_tc_drop;
  ops.end = rec_end;
}

// Matches plain text starts: "sheet" also counts sheet_rows and sheet_done, while "sheet " with a
// space counts full sheets alone. An empty prefix counts every call.
int d9_ops_record::count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& call : calls) n += call.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Reads the table as 64-bit words and returns the numbers of the empty operation slots in
// ascending order; an empty result means all are filled. The numbers are positions in the struct,
// so moving or adding a slot there means renumbering the list.
std::vector<int> d9_null_operations(const r3d_d9_ops_t& ops) {
  // The operation slots: all but the context and the slots of numbers.
  static const int k_operation_slots[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 20, 21, 22, 23};
  std::vector<int> null;
  uint64_t words[k_d9_ops_slots];
  // Copying to words avoids reading function pointers through another type; the struct must be at
  // least k_d9_ops_slots words long.
  std::memcpy(words, &ops, sizeof words);
  for (int slot : k_operation_slots)
    if (words[slot] == 0) null.push_back(slot);
  return null;
}

}  // namespace kt_test
