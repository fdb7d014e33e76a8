// The GPU mesh arenas and the mesh builder. gm_build decodes a model by the
// same word rules as the CPU decode, but without any node: positions stay in
// model space and every per-pixel decision that depends on the node (matrix,
// opacity, texture offset, back faces) is left to the vertex program, so a
// mesh can be drawn by any instance. The arenas only grow (doubling from
// 65,536 entries) unless a reservation fixes their size; a growth that
// fails leaves the mesh undrawn for the field and asks the mesh cache to
// start again from nothing, because the arenas' live meshes must stay where
// they are. The working lists of a build cannot fail that gently: without
// them no mesh can ever be built, so their failure ends the program.
#include "r3d/gpu/r3d_gpu_mesh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_alloc.h"
#include "r3d/base/r3d_pool.h"
#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_model_words.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

using namespace r3d_model_words;

// ---- sizes ----

constexpr uint32_t k_first_arena = 65536;
// Extra entries added to need + need / 8 when doubling fails, so that even the smaller growth
// leaves room for further polygons before the next reallocation.
constexpr uint32_t k_fallback_slack = 4096;
constexpr uint32_t k_default_vert_limit = 3000000;
constexpr uint32_t k_reserve_slack = 0x4000;
constexpr uint32_t k_reserve_indices = 0x160000;
constexpr uint32_t k_reserved_table = 0x8000;
constexpr double k_mib = 1048576.0;

// Growth failures are logged for the first few and then every 1000th.
constexpr uint64_t k_logged_first = 8;
constexpr uint64_t k_logged_every = 1000;

// Minimum capacities gm_reserve_lists gives the lists this module owns.
constexpr uint32_t k_min_dirty = 8192;
constexpr uint32_t k_min_uv_words = 0x4000;
constexpr uint32_t k_min_opaque = 0x4000;
constexpr uint32_t k_min_translucent = 8192;
constexpr uint32_t k_min_build_runs = 512;
constexpr uint32_t k_min_frame_runs = 2048;
// First capacities of the working lists when they grow on demand.
constexpr uint32_t k_first_list = 1024;

// ---- a working list ----

template <class T>
struct list_t {
  T* at;
  uint32_t count, capacity;
};

// Grows by doubling from 1,024 entries: a need of 3,000 on an empty list gives 4,096. The
// arithmetic is 64-bit, so doubling cannot wrap, and a size past 32 bits counts as out of memory.
// The block may move and is copied bytewise by realloc, so T must be trivially copyable and
// element pointers must be fetched again afterwards.
template <class T>
void list_reserve(list_t<T>& list, uint64_t need, const char* name) {
  if (need <= list.capacity) return;
  uint64_t grown = list.capacity ? list.capacity : k_first_list;
  while (grown < need) grown *= 2;
  void* p = grown <= UINT32_MAX ? std::realloc(list.at, grown * sizeof(T)) : nullptr;
  if (!p) gm_oom(name, grown * sizeof(T));
  list.at = static_cast<T*>(p);
  list.capacity = uint32_t(grown);
}

// value must not refer to an element of the same list, because the reserve may free the old block
// before the value is copied.
template <class T>
void list_push(list_t<T>& list, const T& value, const char* name) {
  list_reserve(list, list.count + 1ull, name);
  list.at[list.count++] = value;
}

template <class T>
void list_free(list_t<T>& list) {
  std::free(list.at);
  list = list_t<T>{};
}

// ---- state ----

gm_vertex_t* g_gv;
// The first is the entries allocated, the second the end of those in use. Building appends at the
// end, and a failed build moves it back to where the mesh began.
uint32_t g_gcapv, g_gnv;
uint32_t* g_gi;
uint32_t g_gcapi, g_gni;
list_t<gm_run_t> g_gruns;

// Until a limit is applied, this default stands while both reservations below are 0, so the arenas
// simply keep doubling.
uint32_t g_gvert_limit = k_default_vert_limit;
uint32_t g_greserve, g_greserve_i;
bool g_limit_read, g_limit_forced;

// Raised by a refused arena growth and held until gm_drop_done, so one failure late in a field
// still reaches whoever asks through gm_drop_requested.
int g_drop;
uint64_t g_fail_reserve, g_fail_oom, g_fail_pool;
uint32_t g_peak_v, g_peak_i;
uint64_t g_built_meshes, g_built_vertices;
gm_dirty_list_t g_dirty{nullptr, nullptr, 0, 0, 0, 1};
int g_want_batches;
gm_cache_hooks_t g_hooks;

// KT_R3D_GPU_FAILGROW: one vertex growth past this count fails.
bool g_failgrow_read, g_failgrow_armed;
uint32_t g_failgrow_at;

// The lists one build fills before its indices reach the arena: indices
// relative to the mesh's first vertex, runs relative to the translucent
// list, and the uv words.
list_t<uint32_t> g_opaque, g_translucent, g_all;
list_t<gm_run_t> g_build_runs;
list_t<int32_t> g_uv_words;
list_t<gm_mesh_range_t> g_mesh_ranges;

// ---- limits and switches ----

void apply_vert_limit(uint32_t vertices) {
  // The reservation is the limit plus an eighth plus 16,384 entries: 800,000 vertices reserve
  // 916,384. A limit of 0 clears both reservations, which makes r3d_gpu_reserve do nothing and
  // lifts the ceiling in arena_room.
  g_gvert_limit = vertices;
  g_greserve = vertices ? vertices + vertices / 8 + k_reserve_slack : 0;
  g_greserve_i = vertices ? k_reserve_indices : 0;
}

// KT_R3D_GPU_VLIMIT, read once, stands in for the limit the back end sets.
void read_limit_switch() {
  if (g_limit_read) return;
  g_limit_read = true;
  int32_t value = 0;
  // Zero or a negative number counts as not set, so the back end's own limit still applies.
  g_limit_forced = kt_switch_number(kt_sw::KT_R3D_GPU_VLIMIT, &value) && value > 0;
  if (g_limit_forced) apply_vert_limit(uint32_t(value));
}

// Fires once per arming. arena_room asks only when the vertex arena really has to grow, so with a
// count of 70,000 the step from 65,536 to 131,072 entries for a need of 65,540 passes, and the
// next growth, past 131,072, is the one that fails.
bool failgrow_fires(uint64_t need) {
  if (!g_failgrow_read) {
    g_failgrow_read = true;
    int32_t value = 0;
    g_failgrow_armed = kt_switch_number(kt_sw::KT_R3D_GPU_FAILGROW, &value) && value >= 0;
    g_failgrow_at = uint32_t(value);
  }
  if (!g_failgrow_armed || need <= g_failgrow_at) return false;
  g_failgrow_armed = false;
  return true;
}

// ---- arena growth ----

struct arena_t {
  // Lets both arenas share one growth path. It points at the globals rather than copying them, so
  // a growth updates g_gv or g_gi directly, but reserve is a copy; build a new one per use, as
  // vertex_arena and index_arena do.
  const char* name;  // "vertex" or "index"
  void** data;
  uint32_t* capacity;
  size_t entry_bytes;
  uint32_t reserve;
  bool vertices;  // KT_R3D_GPU_FAILGROW counts vertices
};

arena_t vertex_arena() {
  return {"vertex", reinterpret_cast<void**>(&g_gv), &g_gcapv, sizeof(gm_vertex_t), g_greserve, true};
}
arena_t index_arena() {
  return {"index", reinterpret_cast<void**>(&g_gi), &g_gcapi, sizeof(uint32_t), g_greserve_i, false};
}

// True for counts 1 to 8, then for 1000, 2000 and so on.
bool logged(uint64_t count) { return count <= k_logged_first || count % k_logged_every == 0; }
double megabytes(uint64_t entries, size_t entry_bytes) {
  return double(entries) * double(entry_bytes) / k_mib;
}

// Answers false in every case so that arena_room can return it directly; the log line is what is
// rationed, not the drop request.
bool refuse_at_reservation(const arena_t& a, uint64_t need) {
  g_drop = 1;
  if (logged(++g_fail_reserve)) {
    kt_log_write(
        "[r3d-gpu] the %s arena is at its reservation of %u entries (%.1f MB) and needs %llu -- the mesh "
        "cache is dropped at the next build (%llu times so far)\n",
        a.name, *a.capacity, megabytes(*a.capacity, a.entry_bytes), (unsigned long long)need,
        (unsigned long long)g_fail_reserve);
  }
  return false;
}

bool refuse_out_of_memory(const arena_t& a, uint64_t to) {
  g_drop = 1;
  if (logged(++g_fail_oom)) {
    kt_log_write(
        "[r3d-gpu] the %s arena could not grow from %u to %u entries (%.1f MB): out of memory -- the mesh "
        "cache is dropped at the next build and refilled from nothing (%llu times so far)\n",
        a.name, *a.capacity, uint32_t(to), megabytes(to, a.entry_bytes), (unsigned long long)g_fail_oom);
  }
  return false;
}

// Capacities are 32-bit, so a larger entry count is refused here instead of being truncated when
// it is stored.
void* arena_realloc(const arena_t& a, uint64_t entries) {
  return entries <= UINT32_MAX ? r3d_realloc(k_r3d_alloc_mesh, *a.data, entries * a.entry_bytes) : nullptr;
}

// Room for need entries. A failed reallocation leaves the old block, and
// every live mesh in it, as it was.
bool arena_room(const arena_t& a, uint64_t need) {
  if (need <= *a.capacity) return true;
  // The ceiling takes effect once the capacity has reached the reservation. An arena still growing
  // on demand may overshoot: with 916,384 reserved it doubles from 524,288 to 1,048,576, and the
  // growth after that is refused.
  if (a.reserve && *a.capacity >= a.reserve) return refuse_at_reservation(a, need);
  uint64_t doubled = *a.capacity ? *a.capacity : k_first_arena;
  while (doubled < need) doubled *= 2;
  // The second, smaller try when the doubled size cannot be had. For a need of 1,048,580 on a full
  // arena of 1,048,576 the first try is 2,097,152 entries and this one is 1,183,748.
  const uint64_t fallback = need + need / 8 + k_fallback_slack;
  if (a.vertices && failgrow_fires(need)) return refuse_out_of_memory(a, fallback);
  uint64_t grown = doubled;
  // Success may move the block, so pointers into the arena taken before this call are stale after
  // it.
  void* p = arena_realloc(a, grown);
  if (!p) p = arena_realloc(a, grown = fallback);
  if (!p) return refuse_out_of_memory(a, fallback);
  *a.data = p;
  *a.capacity = uint32_t(grown);
  return true;
}

// ---- reading the model ----


bool word_inside(const r3d_model_mem_t& m, uint64_t index) { return m.start + 4 * index + 4 <= m.bytes; }

// Codes 6 and 7, which three bits can also hold, fall back to 0.
uint32_t texture_code(uint32_t code) { return code < 6 ? code : 0; }

// A remembered vertex, with where its texture-coordinate word lay.
constexpr int64_t k_uv_unknown = -1;

// One decoded vertex. It is kept whole so that a later polygon can reuse it without its words
// being present again in the model.
struct slot_t {
  float pos[3];
  float normal[3];
  uint32_t uv;
  float shade;
  int64_t uv_word;  // word index past the model start, k_uv_unknown or k_gm_uv_missing
};

// Filled in stages: read_polygon sets the count, slots, face normal and texture scale,
// draw_polygon the alpha and position sum, and polygon_words the state and texture words, which
// depend on the alpha already being there.
struct polygon_t {
  uint32_t h[k_header_words];
  uint32_t count;
  slot_t s[4];
  float normal[3];
  float sum[3];
  float alpha;
  float uv_scale;
  uint32_t state, texture;
  bool textured, translucent, tex_alpha, contour;
};

// What carries over from one polygon to the next during a build. limits is null when the mesh is
// appended at the arena ends, and set when the caller confines it to given ranges.
struct builder_t {
  r3d_model_mem_t mem;
  bool poly_ram;
  const gm_limits_t* limits;
  uint32_t first_vertex;
  bool contour;
  bool uv_known;
  slot_t remembered[4];
};

// Bits 0 to 3 of the first header word pick remembered vertices, which take the first slots in
// ascending order; the rest are read from the model. A quad with bits 1 and 3 set gets
// remembered[1], remembered[3] and two new vertices, and the answer is 2. Picks beyond the
// polygon's count are ignored.
uint32_t fill_slots(builder_t& b, uint64_t at, polygon_t& p) {
  uint32_t filled = 0;
  for (int i = 0; i < 4 && filled < p.count; i++) {
    if (bit(p.h[0], i)) p.s[filled++] = b.remembered[i];
  }
  const uint32_t fresh = p.count - filled;
  const bool unsigned_shade = bit(p.h[0], 7);
  for (uint32_t n = 0; n < fresh; n++) {
    const uint64_t v = at + k_header_words + uint64_t(k_vertex_words) * n;
    slot_t& s = p.s[filled + n];
    // Each of the first three vertex words yields both a position and a normal component, and the
    // first word also supplies the shade.
    for (int c = 0; c < 3; c++) {
      const uint32_t word = model_word(b.mem, v + c);
      s.pos[c] = float(signed24(word)) * k_position_scale;
      s.normal[c] = signed_byte(word);
    }
    const uint32_t w0 = model_word(b.mem, v);
    // The unsigned reading maps 0 to 255 onto 0 to 1, so a byte of 128 becomes about 0.502.
    s.shade = unsigned_shade ? float(w0 & 0xFF) / 255.0f : signed_byte(w0);
    s.uv = model_word(b.mem, v + 3);
    s.uv_word = word_inside(b.mem, v + 3) ? int64_t(v + 3) : k_gm_uv_missing;
  }
  // A polygon without the smooth bit gives its face normal to reused and new vertices alike.
  // read_polygon remembers the slots after this, so a later smooth polygon that reuses them
  // inherits this face normal, not the one in the vertex words.
  if (!bit(p.h[1], 3)) {
    for (uint32_t i = 0; i < p.count; i++) std::memcpy(p.s[i].normal, p.normal, sizeof p.normal);
  }
  return fresh;
}

// Without bit 23 the opacity is a 5-bit level over 32: level 16 gives 0.5, and 0.25 when the two
// mode bits hold 2. The highest level gives 31/32, so full opacity needs bit 23.
float material_alpha(const polygon_t& p) {
  float alpha = bit(p.h[6], 23) ? 1.0f : float((p.h[6] >> 18) & 0x1F) / 32.0f;
  if (((p.h[0] >> 8) & 3) == 2) alpha *= 0.5f;
  return alpha;
}

// Texture origin, size and format; the node's offset and page bits are the
// instance's to add. Contour polygons of formats 1-4 use formats 8-11.
void texture_words(polygon_t& p) {
  uint32_t format = (p.h[6] >> 7) & 7;
  p.contour = bit(p.h[6], 31) && format != 7;
  // Contour formats 1 to 4 become 8 to 11. Format 7 was already excluded when p.contour was set,
  // and the others keep their number.
  if (p.contour && format >= 1 && format <= 4) format += 7;
  p.tex_alpha = (p.h[6] & 7) != 0;
  // The origin moves in steps of 32 across and down. Five-bit field 3 with the extra bit set gives
  // x = 3 * 64 + 32 = 224, and a y field of 2 gives 64.
  const uint32_t x = ((p.h[4] & 0x1F) * 64 + ((p.h[5] >> 7) & 1) * 32) & 2047;
  const uint32_t y = (p.h[5] & 0x1F) * 32;
  p.texture = x | y << k_gm_tex_y_shift | (bit(p.h[4], 6) ? k_gm_tex_page : 0) |
              format << k_gm_tex_format_shift | texture_code((p.h[3] >> 3) & 7) << k_gm_tex_width_shift |
              texture_code(p.h[3] & 7) << k_gm_tex_height_shift;
  p.state |= k_gm_textured;
  if (bit(p.h[2], 1)) p.state |= k_gm_mirror_u;
  if (bit(p.h[2], 0)) p.state |= k_gm_mirror_v;
  if (p.contour) p.state |= k_gm_contour;
  if (p.tex_alpha) p.state |= k_gm_tex_alpha;
}

// Needs p.alpha to be set, since the translucency decision at the end reads it. Several header
// bits are inverted: a clear bit 16 of word 6 means lit, and a clear bit 1 of word 1 means the
// colour comes from the table.
void polygon_words(polygon_t& p) {
  const bool smooth = bit(p.h[1], 3);
  p.state = 0;
  if (!bit(p.h[6], 16)) p.state |= k_gm_lit;
  if (!smooth && bit(p.h[1], 5)) p.state |= k_gm_fixed;
  if (smooth) p.state |= k_gm_smooth;
  if (bit(p.h[0], 7)) p.state |= k_gm_specular;
  if (!bit(p.h[1], 1)) p.state |= k_gm_table_colour;
  p.state |= ((p.h[6] >> 5) & 3) << k_gm_spec_exp_shift | ((p.h[6] >> 11) & 0x1F) << k_gm_fog_shift |
             (p.h[0] >> 26) << k_gm_spec_level_shift;
  p.texture = 0;
  p.textured = bit(p.h[6], 10);
  p.tex_alpha = p.contour = false;
  if (p.textured) texture_words(p);
  // A polygon at full material opacity still counts as translucent when its texture carries alpha;
  // push_translucent later separates the two cases by run kind.
  p.translucent = p.alpha < k_opaque_alpha || p.tex_alpha;
}

// Reads the header at word index at and its vertices, and remembers its
// slots. Answers the words the polygon occupies.
uint64_t read_polygon(builder_t& b, uint64_t at, polygon_t& p) {
  p.count = bit(p.h[0], 6) ? 4 : 3;
  // The face normal has to be ready before fill_slots, which copies it into the vertices of flat
  // polygons.
  for (int c = 0; c < 3; c++) p.normal[c] = float(signed24(p.h[1 + c])) * k_normal_scale;
  p.uv_scale = bit(p.h[1], 6) ? 1.0f : 0.125f;
  const uint32_t fresh = fill_slots(b, at, p);
  // Done for each polygon read, even one draw_polygon then skips, because later polygons may refer
  // to its vertices. A triangle replaces the first three entries and leaves the fourth from an
  // earlier quad.
  std::memcpy(b.remembered, p.s, p.count * sizeof(slot_t));
  // Reused vertices occupy no words, so only the newly read ones move the position on. Counting
  // them wrongly would make the next header start in the middle of vertex data.
  return k_header_words + uint64_t(k_vertex_words) * fresh;
}

// ---- writing the mesh ----

void fill_vertex(const polygon_t& p, const slot_t& s, float side, gm_vertex_t& v) {
  std::memcpy(v.position, s.pos, sizeof v.position);
  v.shade = s.shade;
  std::memcpy(v.normal, s.normal, sizeof v.normal);
  // Stored with each vertex beside the position sum; the sum divided by this count is the
  // polygon's centre.
  v.vertex_count = float(p.count);
  std::memcpy(v.face_normal, p.normal, sizeof v.face_normal);
  v.side = side;
  std::memcpy(v.position_sum, p.sum, sizeof v.position_sum);
  v.material_alpha = p.alpha;
  // The upper half of the word is u and the lower half v. With the 0.125 scale, 0x00500020 gives u
  // = 80 / 8 = 10 and v = 32 / 8 = 4.
  v.uv[0] = float(s.uv >> 16) * p.uv_scale;
  v.uv[1] = float(s.uv & 0xFFFF) * p.uv_scale;
  v.state = p.state;
  v.texture = p.texture;
  const bool table = (p.state & k_gm_table_colour) != 0;
  // The same header word holds either a 12-bit table index or a 24-bit colour above its low byte.
  // The one not in use is written as 0.
  v.colour_index = table ? (p.h[4] >> 8) & 0xFFF : 0;
  v.direct_colour = table ? 0 : p.h[4] >> 8;
}

// Expects the polygon's count indices to be at the end of g_translucent already. Adjoining
// polygons of one kind merge: an alpha triangle followed by an alpha quad gives one run of 9
// indices. Low material opacity decides the kind even if the texture has alpha too.
void push_translucent(const polygon_t& p, uint32_t count) {
  const uint8_t kind = p.alpha < k_opaque_alpha ? k_gm_run_alpha : k_gm_run_texture;
  if (g_build_runs.count) {
    gm_run_t& last = g_build_runs.at[g_build_runs.count - 1];
    if (last.kind == kind && last.first_index + last.count == g_translucent.count - count) {
      last.count += count;
      return;
    }
  }
  gm_run_t run{};
  run.first_index = g_translucent.count - count;
  run.count = count;
  run.kind = kind;
  list_push(g_build_runs, run, "the build runs");
}

// Each triangle is stored twice, in the opaque or translucent list and in the list of all
// triangles. A quad at base 4 becomes 4, 5, 6 and 4, 6, 7. Both lists are reserved before the
// loop, which then writes without checks.
void push_indices(const polygon_t& p, uint32_t base) {
  static constexpr uint32_t k_order[6] = {0, 1, 2, 0, 2, 3};
  const uint32_t count = p.count == 4 ? 6 : 3;
  list_t<uint32_t>& sorted = p.translucent ? g_translucent : g_opaque;
  list_reserve(sorted, uint64_t(sorted.count) + count,
               p.translucent ? "the translucent list" : "the opaque list");
  list_reserve(g_all, uint64_t(g_all.count) + count, "the all-triangles list");
  for (uint32_t i = 0; i < count; i++) {
    sorted.at[sorted.count++] = base + k_order[i];
    g_all.at[g_all.count++] = base + k_order[i];
  }
  if (p.translucent) push_translucent(p, count);
}

// Adds one entry per emitted vertex, the second side included, so that the entries run parallel to
// the mesh's vertices. keep_uv_list relies on that match.
void push_uv_words(builder_t& b, const polygon_t& p) {
  if (!b.poly_ram) return;
  list_reserve(g_uv_words, uint64_t(g_uv_words.count) + p.count, "the uv list");
  const uint32_t whole = p.uv_scale == 1.0f ? k_gm_uv_whole : 0;
  for (uint32_t i = 0; i < p.count; i++) {
    const int64_t word = p.s[i].uv_word;
    // This vertex reused a slot no polygon had filled yet, so its texture word has no known place;
    // the whole list is then given up for this mesh.
    if (word == k_uv_unknown) b.uv_known = false;
    // The missing marker is stored without the scale flag, so it stays recognisable by its exact
    // value.
    const uint32_t entry = word == k_gm_uv_missing ? uint32_t(k_gm_uv_missing) : uint32_t(word) | whole;
    g_uv_words.at[g_uv_words.count++] = int32_t(entry);
  }
}

// One side of the polygon at the vertex end.
int emit_pass(builder_t& b, const polygon_t& p, float side) {
  const uint64_t need = uint64_t(g_gnv) + p.count;
  // vertex_limit is an absolute arena position, not a vertex count. Overflow is kept apart from
  // failure: the mesh outgrew the caller's range, while the arena itself has refused nothing.
  if (b.limits && need > b.limits->vertex_limit) return k_gm_overflow;
  if (!arena_room(vertex_arena(), need)) return k_gm_failed;
  // g_gv is read after arena_room because the growth may have moved the arena.
  for (uint32_t i = 0; i < p.count; i++) fill_vertex(p, p.s[i], side, g_gv[g_gnv + i]);
  push_indices(p, g_gnv - b.first_vertex);
  push_uv_words(b, p);
  // Advanced last, since the vertex writes and the index base above both use the old end.
  g_gnv += p.count;
  return k_gm_built;
}

int draw_polygon(builder_t& b, polygon_t& p) {
  p.alpha = material_alpha(p);
  // Nothing is emitted for zero opacity or mode 3, yet the answer is success so that decoding goes
  // on with the next polygon.
  if (p.alpha <= 0 || ((p.h[0] >> 8) & 3) == 3) return k_gm_built;
  polygon_words(p);
  for (int c = 0; c < 3; c++) p.sum[c] = 0;
  for (uint32_t i = 0; i < p.count; i++) {
    for (int c = 0; c < 3; c++) p.sum[c] += p.s[i].pos[c];
  }
  // Records contours on opaque polygons; a translucent contour polygon does not set the mesh's
  // flag.
  if (p.contour && !p.translucent) b.contour = true;
  const int first = emit_pass(b, p, 1.0f);
  // Bit 4 of the second header word asks for both sides. The second pass repeats the vertices and
  // indices with side -1, so a two-sided quad costs 8 vertices and 12 indices in the all-triangles
  // list.
  if (first != k_gm_built || !bit(p.h[1], 4)) return first;
  return emit_pass(b, p, -1.0f);
}

// Decodes the polygons into the vertex arena and the working lists.
// Answers the build result and, through end_words, the words the model
// occupies from its start (the terminating header included).
int decode_polygons(builder_t& b, uint64_t* end_words) {
  uint64_t at = 0;
  // The polygon cap and the header check bound the loop on data that has no end mark.
  for (uint32_t n = 0; n < k_max_polygons && header_fits(b.mem, at); n++) {
    polygon_t p{};
    for (uint32_t i = 0; i < k_header_words; i++) p.h[i] = model_word(b.mem, at + i);
    if (p.h[6] == 0) {
      at += k_header_words;
      break;
    }
    at += read_polygon(b, at, p);
    const int result = draw_polygon(b, p);
    // The vertices emitted so far stay behind g_gnv here; gm_build_from passes the result to
    // fail_build, which takes them back.
    if (result != k_gm_built) return result;
    // This bit ends the model with the current polygon, without a terminating header, so the word
    // count stops right after its vertices.
    if (bit(p.h[1], 2)) break;
  }
  *end_words = at;
  return k_gm_built;
}

// ---- the model copy and the uv list ----

void keep_copy(const builder_t& b, gm_mesh_t* mesh, uint64_t end_words) {
  const uint64_t bytes = end_words * 4;
  // header_fits covers headers only, so the last polygon's vertices could still reach past the
  // memory. Copying needs the full length to be inside.
  const bool inside = b.poly_ram && b.mem.start + bytes <= b.mem.bytes;
  if (!inside) {
    lp_put(mesh->copy);
    mesh->copy = nullptr;
    mesh->model_start = 0;
    mesh->model_bytes = 0;
    return;
  }
  // An old block is reused when the recorded length covers the new one. model_bytes then takes the
  // new, possibly shorter length, so a later longer model may get a new block although the old one
  // would have held it.
  if (!mesh->copy || mesh->model_bytes < bytes) {
    lp_put(mesh->copy);
    // Without a copy the cache cannot prove the words unchanged and simply
    // rebuilds the mesh next time. Copies come from the small-block pool,
    // or from the heap when it has no room.
    void* block = lp_get(bytes ? bytes : 4);
    if (!block) block = std::malloc(bytes ? bytes : 4);
    mesh->copy = static_cast<uint32_t*>(block);
  }
  mesh->model_start = uint32_t(b.mem.start);
  mesh->model_bytes = uint32_t(bytes);
  if (mesh->copy) std::memcpy(mesh->copy, reinterpret_cast<const uint8_t*>(b.mem.words) + b.mem.start, bytes);
}

void keep_uv_list(const builder_t& b, gm_mesh_t* mesh, uint32_t vertices) {
  mesh->uv_valid = 0;
  mesh->uv_count = 0;
  // The list is kept when it describes each vertex of the mesh; a partial one would patch texture
  // coordinates onto the wrong vertices.
  if (!b.poly_ram || !b.uv_known || g_uv_words.count != vertices || vertices == 0) {
    std::free(mesh->uv);
    mesh->uv = nullptr;
    return;
  }
  void* p = std::realloc(mesh->uv, size_t(vertices) * sizeof(int32_t));
  // The old list no longer matches the rebuilt mesh, so it is freed instead of kept; uv_valid
  // stays 0 and the build still succeeds.
  if (!p) {
    std::free(mesh->uv);
    mesh->uv = nullptr;
    return;
  }
  mesh->uv = static_cast<int32_t*>(p);
  std::memcpy(mesh->uv, g_uv_words.at, size_t(vertices) * sizeof(int32_t));
  mesh->uv_count = vertices;
  mesh->uv_valid = 1;
}

// ---- the index range and the runs ----

// A list that never grew has no block to copy from.
uint32_t* copy_list(uint32_t* out, const list_t<uint32_t>& list) {
  if (list.count) std::memcpy(out, list.at, list.count * sizeof(uint32_t));
  return out + list.count;
}

// Where the mesh's indices go, or false when the index arena cannot take
// them.
bool place_indices(const builder_t& b, uint32_t span, uint32_t* start, bool* moved) {
  *start = g_gni;
  *moved = false;
  // The confined range is too short for the new indices, so they go to index_real_end instead.
  // With g_gni at 1,000, a limit of 1,300 and a span of 360, 1,360 exceeds the limit and the mesh
  // moves.
  if (b.limits && uint64_t(g_gni) + span > b.limits->index_limit) {
    *start = b.limits->index_real_end;
    *moved = true;
  }
  // Checked before anything is written, so a refusal leaves g_gni and the existing indices
  // untouched.
  if (!arena_room(index_arena(), uint64_t(*start) + span)) return false;
  uint32_t* out = g_gi + *start;
  // record_ranges computes its offsets from this order: opaque, translucent, then all triangles.
  out = copy_list(out, g_opaque);
  out = copy_list(out, g_translucent);
  copy_list(out, g_all);
  g_gni = *start + span;
  return true;
}

// Turns the runs from positions in the translucent list into arena positions: with the translucent
// part starting at 1,300, a run at 6 becomes 1,306. Without a usable range from the caller they
// are appended to the run table, which may move it.
uint32_t place_runs(const builder_t& b, uint32_t translucent_start) {
  uint32_t first;
  // The caller's range is used only when it lies inside the run table.
  if (b.limits && b.limits->run_room >= g_build_runs.count &&
      uint64_t(b.limits->first_run) + b.limits->run_room <= g_gruns.count) {
    first = b.limits->first_run;
  } else {
    first = g_gruns.count;
    list_reserve(g_gruns, uint64_t(first) + g_build_runs.count, "the frame runs");
    g_gruns.count = first + g_build_runs.count;
  }
  for (uint32_t i = 0; i < g_build_runs.count; i++) {
    gm_run_t run = g_build_runs.at[i];
    run.first_index += translucent_start;
    g_gruns.at[first + i] = run;
  }
  return first;
}

// Marks the mesh present but incomplete, and only the end of gm_build_from clears the second mark,
// so a failed mesh keeps its entry and r3d_gpu_meshes skips it. Building starts at the current
// g_gnv, which must already be where the mesh belongs.
void start_build(builder_t& b, gm_mesh_t* mesh, uint32_t address, const gm_limits_t* limits) {
  mesh->model = address;
  mesh->present = 1;
  mesh->incomplete = 1;
  mesh->poly_ram = (address & k_vrom_select) == 0;
  mesh->has_contour = 0;
  b.poly_ram = mesh->poly_ram;
  b.limits = limits;
  b.first_vertex = g_gnv;
  b.contour = false;
  b.uv_known = true;
  // Remembered vertices do not carry over between models. One that is reused before being set
  // yields zeros and an unknown texture word.
  for (slot_t& s : b.remembered) s = slot_t{{0, 0, 0}, {0, 0, 0}, 0, 0, k_uv_unknown};
  // The counts restart while the blocks stay allocated, so later builds seldom need to grow them.
  g_opaque.count = g_translucent.count = g_all.count = 0;
  g_build_runs.count = 0;
  g_uv_words.count = 0;
}

void record_ranges(const builder_t& b, gm_mesh_t* mesh, uint32_t start, bool moved) {
  const uint32_t vertices = g_gnv - b.first_vertex;
  const uint32_t span = g_opaque.count + g_translucent.count + g_all.count;
  mesh->first_vertex = b.first_vertex;
  mesh->vertex_count = vertices;
  // vertex_range is the room the mesh owns and vertex_count what it uses. A confined rebuild keeps
  // the old room even when the new mesh is smaller.
  if (!b.limits) mesh->vertex_range = vertices;
  mesh->first_opaque = start;
  mesh->opaque_count = g_opaque.count;
  // For a start of 1,000 with 300 opaque and 60 translucent indices, this is 1,360 and the span is
  // 720, as the last part repeats the 360 before it.
  mesh->first_all = start + g_opaque.count + g_translucent.count;
  mesh->all_count = g_all.count;
  // Indices that moved occupy a new range of exactly their own length; those that stayed keep the
  // recorded room.
  if (!b.limits || moved) mesh->index_range = span;
  mesh->run_count = g_build_runs.count;
  mesh->first_run = place_runs(b, start + g_opaque.count);
  mesh->has_contour = b.contour ? 1 : 0;
}

// Takes back the vertices of this build. The index end needs no undoing, because place_indices
// advances it only on success. incomplete remains 1.
int fail_build(const builder_t& b, gm_mesh_t* mesh, int result) {
  g_gnv = b.first_vertex;
  mesh->vertex_count = 0;
  mesh->opaque_count = mesh->all_count = mesh->run_count = 0;
  return result;
}

}  // namespace

// ---- the builder ----

int gm_build_from(const r3d_mem_view_t* view, gm_mesh_t* mesh, uint32_t address, const gm_limits_t* limits) {
  builder_t b{};
  start_build(b, mesh, address, limits);
  uint64_t end_words = 0;
  if (r3d_model_mem(view, address, &b.mem)) {
    const int decoded = decode_polygons(b, &end_words);
    if (decoded != k_gm_built) return fail_build(b, mesh, decoded);
  } else {
    // The build goes on and produces an empty mesh. Clearing the builder's flag, not the mesh's,
    // makes keep_copy and keep_uv_list drop words left from an earlier build.
    b.poly_ram = false;  // nothing to copy or patch
  }
  keep_copy(b, mesh, end_words);
  keep_uv_list(b, mesh, g_gnv - b.first_vertex);
  const uint32_t span = g_opaque.count + g_translucent.count + g_all.count;
  uint32_t start = 0;
  bool moved = false;
  if (!place_indices(b, span, &start, &moved)) return fail_build(b, mesh, k_gm_failed);
  record_ranges(b, mesh, start, moved);
  // Cleared after the ranges and runs are recorded, so a complete mesh has all of them filled in.
  mesh->incomplete = 0;
  g_built_meshes++;
  g_built_vertices += mesh->vertex_count;
  return k_gm_built;
}

int gm_build(gm_mesh_t* mesh, uint32_t address, const gm_limits_t* limits) {
  return gm_build_from(&r3d_work()->mem, mesh, address, limits);
}

// Zeroing model_bytes and uv_valid matters as much as the frees: the mesh must not claim words it
// no longer has. Its arena ranges are left alone.
void gm_release_words(gm_mesh_t* mesh) {
  lp_put(mesh->copy);
  std::free(mesh->uv);
  mesh->copy = nullptr;
  mesh->uv = nullptr;
  mesh->model_bytes = 0;
  mesh->uv_count = 0;
  mesh->uv_valid = 0;
}

// ---- the arenas ----

gm_vertex_t* gm_vertex_arena(uint32_t* end, uint32_t* capacity) {
  if (end) *end = g_gnv;
  if (capacity) *capacity = g_gcapv;
  return g_gv;
}

uint32_t* gm_index_arena(uint32_t* end, uint32_t* capacity) {
  if (end) *end = g_gni;
  if (capacity) *capacity = g_gcapi;
  return g_gi;
}

gm_run_t* gm_runs(uint32_t* count) {
  if (count) *count = g_gruns.count;
  return g_gruns.at;
}

// Sets the place where the next build writes, forwards or backwards. Values past a capacity are
// clamped so that an end never lies outside its block.
void gm_set_ends(uint32_t vertex_end, uint32_t index_end, uint32_t run_count) {
  g_gnv = vertex_end < g_gcapv ? vertex_end : g_gcapv;
  g_gni = index_end < g_gcapi ? index_end : g_gcapi;
  g_gruns.count = run_count < g_gruns.capacity ? run_count : g_gruns.capacity;
}

uint32_t gm_vert_limit() {
  read_limit_switch();
  return g_gvert_limit;
}

int gm_drop_requested() { return g_drop; }
void gm_drop_done() { g_drop = 0; }

// Samples the ends at the time of the call, so vertices taken back by a failed build do not count
// unless they were sampled before.
void gm_note_peaks() {
  if (g_gnv > g_peak_v) g_peak_v = g_gnv;
  if (g_gni > g_peak_i) g_peak_i = g_gni;
}

void gm_built_counts(uint64_t* meshes, uint64_t* vertices) {
  if (meshes) *meshes = g_built_meshes;
  if (vertices) *vertices = g_built_vertices;
}

// Adds to r3d_gpu_grow_failures without asking for a drop, unlike the two arena refusals.
void gm_note_pool_exhausted() { g_fail_pool++; }

gm_dirty_list_t* gm_dirty() { return &g_dirty; }

// Growing ahead is optional: a failed allocation keeps the old block and capacity, and the working
// lists can still grow on demand in list_reserve, where failure ends the program.
void gm_reserve_lists() {
  auto grow = [](void** block, uint32_t* capacity, uint32_t need, size_t entry) {
    if (*capacity >= need) return;
    void* p = std::realloc(*block, size_t(need) * entry);
    if (!p) return;
    *block = p;
    *capacity = need;
  };
  grow(reinterpret_cast<void**>(&g_dirty.ranges), &g_dirty.capacity, k_min_dirty, sizeof(gm_dirty_t));
  grow(reinterpret_cast<void**>(&g_dirty.uv_only), &g_dirty.uv_capacity, k_min_dirty, 1);
  grow(reinterpret_cast<void**>(&g_uv_words.at), &g_uv_words.capacity, k_min_uv_words, sizeof(int32_t));
  grow(reinterpret_cast<void**>(&g_opaque.at), &g_opaque.capacity, k_min_opaque, sizeof(uint32_t));
  grow(reinterpret_cast<void**>(&g_all.at), &g_all.capacity, k_min_opaque, sizeof(uint32_t));
  grow(reinterpret_cast<void**>(&g_translucent.at), &g_translucent.capacity, k_min_translucent,
       sizeof(uint32_t));
  grow(reinterpret_cast<void**>(&g_build_runs.at), &g_build_runs.capacity, k_min_build_runs,
       sizeof(gm_run_t));
  grow(reinterpret_cast<void**>(&g_gruns.at), &g_gruns.capacity, k_min_frame_runs, sizeof(gm_run_t));
}

void gm_list_capacities(gm_list_caps_t* out) {
  *out = gm_list_caps_t{g_dirty.capacity, g_dirty.uv_capacity, g_opaque.capacity,
                        g_translucent.capacity, g_all.capacity, g_build_runs.capacity, g_gruns.capacity};
}

void gm_oom(const char* list, uint64_t bytes) {
  kt_fatal(1,
           "[r3d-gpu] out of memory: %s could not grow to %lu bytes -- stopping (the log above: what filled the "
           "memory)\n",
           list, (unsigned long)bytes);
}

// The table is copied, so the caller's structure need not outlive the call; null removes the
// hooks.
void gm_set_cache_hooks(const gm_cache_hooks_t* hooks) { g_hooks = hooks ? *hooks : gm_cache_hooks_t{}; }

// ---- the back ends' operations ----

void r3d_gpu_want_batches(int on) { g_want_batches = on != 0; }
int r3d_gpu_batches_wanted() { return g_want_batches; }

void r3d_gpu_set_vert_limit(uint32_t vertices) {
  read_limit_switch();
  if (!g_limit_forced) apply_vert_limit(vertices);
}

void r3d_gpu_reserve_sizes(uint32_t* vertices, uint32_t* indices) {
  read_limit_switch();
  if (vertices) *vertices = g_greserve;
  if (indices) *indices = g_greserve_i;
}

namespace {

// Grows an arena straight to its reservation, once.
void reserve_arena(const arena_t& a, const char* entries) {
  // An arena already at or past its reservation is left as it is, without a log line, which makes
  // repeated calls of r3d_gpu_reserve harmless.
  if (*a.capacity >= a.reserve) return;
  void* p = arena_realloc(a, a.reserve);
  if (p) {
    *a.data = p;
    *a.capacity = a.reserve;
  }
  kt_log_write("[r3d-gpu] the %s arena allocated at %u %s (%.1f MB) once%s\n", a.name, a.reserve, entries,
               megabytes(a.reserve, a.entry_bytes), p ? "" : ": out of memory, it grows on demand");
}

}  // namespace

void r3d_gpu_reserve() {
  read_limit_switch();
  // With a limit of 0, or before one has been applied, nothing is allocated ahead, the working
  // lists included.
  if (!g_greserve) return;
  reserve_arena(vertex_arena(), "vertices");
  if (g_hooks.reserve_table) g_hooks.reserve_table(k_reserved_table);
  reserve_arena(index_arena(), "indices");
  gm_reserve_lists();
}

// Call it after the dirty ranges have been consumed, since it forgets them; without it they would
// remain pending and be handed out again.
void r3d_gpu_ack() {
  g_dirty.count = 0;
  g_dirty.all = 0;
}

uint64_t r3d_gpu_grow_failures() { return g_fail_reserve + g_fail_oom + g_fail_pool; }

void r3d_gpu_arena_peaks(uint32_t* peak_vertices, uint32_t* peak_indices, uint32_t* vertex_capacity,
                         uint32_t* index_capacity, double* mib) {
  if (peak_vertices) *peak_vertices = g_peak_v;
  if (peak_indices) *peak_indices = g_peak_i;
  if (vertex_capacity) *vertex_capacity = g_gcapv;
  if (index_capacity) *index_capacity = g_gcapi;
  if (mib) *mib = (double(g_gcapv) * sizeof(gm_vertex_t) + double(g_gcapi) * sizeof(uint32_t)) / k_mib;
}

// The list is rebuilt at each call in one shared block, so the answer lasts until the next call.
// Without a table hook it is empty, and the pointer may then be null.
uint32_t r3d_gpu_meshes(const gm_mesh_range_t** out) {
  *out = nullptr;
  g_mesh_ranges.count = 0;
  uint32_t slots = 0;
  const gm_mesh_t* table = g_hooks.table ? g_hooks.table(&slots) : nullptr;
  for (uint32_t i = 0; table && i < slots; i++) {
    const gm_mesh_t& m = table[i];
    if (!m.present || m.incomplete || m.index_range == 0) continue;
    // first_opaque serves as the start of the whole index range because the opaque indices come
    // first in it.
    const gm_mesh_range_t range{m.first_vertex, m.vertex_range, m.first_opaque, m.index_range};
    list_push(g_mesh_ranges, range, "the mesh list");
  }
  *out = g_mesh_ranges.at;
  return g_mesh_ranges.count;
}

// ---- tests, benchmarks and start-up ----

void r3d_gpu_mesh_reset() {
  // The copies and uv lists belong to the individual meshes and are not freed here;
  // gm_release_words does that.
  std::free(g_gv);
  std::free(g_gi);
  g_gv = nullptr;
  g_gi = nullptr;
  g_gcapv = g_gnv = g_gcapi = g_gni = 0;
  list_free(g_gruns);
  list_free(g_opaque);
  list_free(g_translucent);
  list_free(g_all);
  list_free(g_build_runs);
  list_free(g_uv_words);
  list_free(g_mesh_ranges);
  std::free(g_dirty.ranges);
  std::free(g_dirty.uv_only);
  g_dirty = gm_dirty_list_t{nullptr, nullptr, 0, 0, 0, 1};
  apply_vert_limit(k_default_vert_limit);
  // apply_vert_limit has just computed reservations for the default limit; clearing them restores
  // the start-up state, in which the arenas grow on demand.
  g_greserve = g_greserve_i = 0;
  g_limit_read = g_limit_forced = false;
  g_drop = 0;
  g_fail_reserve = g_fail_oom = g_fail_pool = 0;
  g_peak_v = g_peak_i = 0;
  g_built_meshes = g_built_vertices = 0;
  g_want_batches = 0;
  g_hooks = gm_cache_hooks_t{};
  g_failgrow_read = g_failgrow_armed = false;
  g_failgrow_at = 0;
}
