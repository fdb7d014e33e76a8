// The older renderer's scene walk and model decode. Every address comes
// from guest memory, so every read is held to its memory first: an item
// that does not lie wholly inside is skipped, and the walk never fails.
#include "render/soft_old/walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"

namespace {

// The colour-table base (a word address in polygon RAM) stays until a node
// loads another; the texture offset holds inside the subtree of the node
// that set it.
uint32_t g_ctab;
// Offsets are in texels, in steps of 32. They are file globals and not part of r3dref_walk, so
// every walk shares them, and two walks must not run at the same time.
uint32_t g_texoff_x;
uint32_t g_texoff_y;
uint32_t g_texoff_page;

// The node and model dumps (KT_NODE_DUMP, KT_MODEL_DUMP from the field
// KT_NODE_FROM): how many are left to print, read at the first use.
struct dump_counts {
  bool read;
  int32_t nodes, models, from;
};
dump_counts g_dumps;

// The counts are zeroed before the switches are read, so a switch that stores nothing leaves its
// dump off. r3dref_walk_reset clears the read flag, which makes the next call read them again.
dump_counts& dumps() {
  if (!g_dumps.read) {
    g_dumps = {true, 0, 0, 0};
    (void)kt_switch_number(kt_sw::KT_NODE_DUMP, &g_dumps.nodes);
    (void)kt_switch_number(kt_sw::KT_MODEL_DUMP, &g_dumps.models);
    (void)kt_switch_number(kt_sw::KT_NODE_FROM, &g_dumps.from);
  }
  return g_dumps;
}

// A negative start field counts as 0; cast straight to uint64_t it would become a huge number and
// no field would ever reach it.
bool dump_due(const r3dref_walk* w, int32_t left) {
  return left > 0 && w->field >= uint64_t(g_dumps.from < 0 ? 0 : g_dumps.from);
}

// Sizes are in 32-bit words. A node is read only when all ten words fit, even if its flags use
// fewer.
constexpr uint32_t k_node_words = 10;
constexpr uint32_t k_matrix_words = 12;
constexpr uint32_t k_header_words = 7;
constexpr uint32_t k_vertex_words = 4;
constexpr uint32_t k_list_last = 0x02000000;
constexpr uint32_t k_null_node = 0x800800;

// The first mask drops bit 24, so 0x00000000 and 0x01000000 are both ignored, while 0x04000000
// still means a list at address 0. The null node is matched on its low 24 bits under any type
// byte.
bool ignored_pointer(uint32_t p) {
  return (p & 0xFEFFFFFFu) == 0 || p == 0x0FFFFFFFu || (p & 0xFFFFFFu) == k_null_node;
}

// A model's memory: VROM (big-endian words) or polygon RAM (little-endian).
struct model_source {
  const uint8_t* base;
  uint64_t bytes;
  uint64_t at;  // byte offset of the next word
  bool be;
  // The next n words, or null when they do not fit.
  const uint8_t* take(uint32_t n) {
    // Comparing with the bytes that remain, after ruling out a cursor past the end, keeps the
    // arithmetic from wrapping. A refused take leaves the cursor where it was.
    if (!base || at > bytes || uint64_t(n) * 4 > bytes - at) return nullptr;
    const uint8_t* p = base + at;
    at += uint64_t(n) * 4;
    return p;
  }
  uint32_t word(const uint8_t* p, uint32_t i) const { return be ? rd32be(p + 4 * i) : rd32le(p + 4 * i); }
};

// A decoded vertex in model space.
struct vertex {
  float pos[3];
  float normal[3];
  float uv[2];
};

// The value is the signed upper 24 bits; the low byte holds other data and is masked off. With a
// scale of 2048, 0x00080000 becomes 2048 / 2048 = 1.0 and 0xFFF80000 becomes -1.0.
float fixed24(uint32_t w, float scale) { return float(int32_t(w & 0xFFFFFF00u) >> 8) / scale; }
// Same layout with 22 fraction bits: 0x40000000 shifts down to 4194304, which is 1.0.
float normal24(uint32_t w) { return float(int32_t(w & 0xFFFFFF00u) >> 8) / 4194304.0f; }

// Each of the first three words packs a coordinate in its upper 24 bits and a signed normal
// component in its low byte. The normal keeps its raw range of -128 to 127, so it is not unit
// length here.
vertex decode_vertex(const model_source& src, const uint8_t* p, float scale, float uv_unit) {
  vertex v;
  for (int i = 0; i < 3; i++) {
    uint32_t w = src.word(p, uint32_t(i));
    v.pos[i] = fixed24(w, scale);
    v.normal[i] = float(int8_t(w & 0xFF));
  }
  uint32_t t = src.word(p, 3);
  // Both coordinates are unsigned 16-bit halves, u in the upper one. With a unit of 0.125, a
  // stored 256 is texel 32.
  v.uv[0] = float(t >> 16) * uv_unit;
  v.uv[1] = float(t & 0xFFFF) * uv_unit;
  return v;
}

void transform_point(const r3dref_matrix& m, const float in[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2] + m.m[r][3];
}

// Directions leave out the translation. The result is not normalised, so any scale in the matrix
// stays in the normals.
void rotate(const r3dref_matrix& m, const float in[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2];
}

// Codes 0 to 5 give 32 to 1024 texels; 6 and 7 fall back to 32.
uint16_t side_of(uint32_t code) { return uint16_t(code >= 6 ? 32 : 32u << code); }

// The fields every triangle of a polygon shares.
r3dref_tri_t polygon_fields(const r3dref_walk* w, const uint32_t h[7], const r3dref_matrix& m) {
  r3dref_tri_t t{};
  float face[3] = {normal24(h[1]), normal24(h[2]), normal24(h[3])};
  rotate(m, face, t.normal);
  // The column is a six-bit tile number whose lowest bit sits apart in h[5]: 3 in h[4] with that
  // bit set gives 7, or texel 224.
  uint32_t x_index = (h[4] & 0x1F) << 1 | ((h[5] >> 7) & 1);
  // The sum wraps inside the sheet: an offset of 1984 plus tile 3 is 2080, which becomes 32. The
  // row wraps at 1024 and never carries into the page.
  t.tex_x = uint16_t((g_texoff_x + 32 * x_index) & 0x7FF);
  t.tex_y = uint16_t((g_texoff_y + 32 * (h[5] & 0x1F)) & 0x3FF);
  // The node's page flips the polygon's own page bit instead of replacing it.
  t.page = uint8_t(((h[4] >> 6) & 1) ^ g_texoff_page);
  t.width = side_of((h[3] >> 3) & 7);
  t.height = side_of(h[3] & 7);
  t.textured = (h[6] & 0x400) && !w->options.no_textures ? 1 : 0;
  t.self_lit = uint8_t((h[6] >> 16) & 1);
  t.two_sided = uint8_t((h[1] >> 4) & 1);
  // Only the opaque bit gives 255. The five-bit level tops out at 31 * 255 >> 5 = 247, and 16
  // gives 127.
  t.alpha = (h[6] & 0x800000) ? 255 : uint8_t((((h[6] >> 18) & 0x1F) * 255) >> 5);
  t.format = uint8_t((h[6] >> 7) & 7);
  t.alpha_test = uint8_t(h[6] >> 31);
  t.tex_alpha = (h[6] & 7) ? 1 : 0;
  t.mirror = uint8_t(h[2] & 3);
  t.fog = uint8_t((h[6] >> 11) & 0x1F);
  t.specular = (h[0] & 0x80) && !w->options.no_specular ? uint8_t(h[0] >> 26) : 0;
  t.exponent_code = uint8_t((h[6] >> 5) & 3);
  uint32_t colour = h[4];
  // The header's own colour is the starting value. It stays when h[1] has bit 1 set, and also when
  // the table entry lies outside polygon RAM.
  uint32_t rgb = colour >> 8;
  if (!(h[1] & 2)) {
    const r3dref_mem& mem = *w->mem;
    // Base and index are in words and are summed in 64 bits so the bounds test sees the true
    // offset: base 0x1000 with entry 5 reads byte 0x4014.
    uint64_t at = (uint64_t(g_ctab) + ((h[4] >> 8) & 0xFFF)) * 4;
    if (mem.poly && at + 4 <= mem.poly_bytes) rgb = rd32le(mem.poly + at) & 0xFFFFFF;
  }
  t.red = uint8_t(rgb >> 16);
  t.green = uint8_t(rgb >> 8);
  t.blue = uint8_t(rgb);
  return t;
}

// Copies the shared fields, then fills in what differs per corner. Once the array is full, further
// triangles are dropped without a message.
void emit(r3dref_walk* w, const r3dref_tri_t& fields, const vertex* v[3], const r3dref_matrix& m) {
  if (*w->ntris >= k_ref_max_tris) return;
  r3dref_tri_t& t = w->tris[(*w->ntris)++];
  t = fields;
  for (int i = 0; i < 3; i++) {
    transform_point(m, v[i]->pos, t.pos[i]);
    rotate(m, v[i]->normal, t.vnormal[i]);
    t.uv[i][0] = v[i]->uv[0];
    t.uv[i][1] = v[i]->uv[1];
  }
}

// Prints the table entry before it is combined with the parent, so the row lengths show that
// entry's own scale. Only nodes that load a matrix reach this and use up the count.
void dump_node(const r3dref_walk* w, const uint32_t n[10], uint32_t index, const r3dref_matrix& e) {
  dump_counts& d = dumps();
  if (!dump_due(w, d.nodes)) return;
  d.nodes--;
  double rows[3];
  for (int r = 0; r < 3; r++) {
    rows[r] = std::sqrt(double(e.m[r][0]) * e.m[r][0] + double(e.m[r][1]) * e.m[r][1] + double(e.m[r][2]) * e.m[r][2]);
  }
  kt_log_write("[node] @%06X w0=%08X w1=%08X w2=%08X w3=%08X w9=%08X mo=%u  |rows| %.3g %.3g %.3g  t %.4g %.4g %.4g\n",
               w->node_address, n[0], n[1], n[2], n[3], n[9], index, rows[0], rows[1], rows[2], double(e.m[0][3]),
               double(e.m[1][3]), double(e.m[2][3]));
}

// What the model dump prints of one model.
struct model_account {
  uint32_t polys = 0;
  int32_t biggest = 0;
  uint32_t or_words[7] = {};
  // Starting from all ones lets the first header set the value. A bit that is equal in the "or"
  // and "and" lines was constant through the model.
  uint32_t and_words[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
};

void dump_model(const r3dref_walk* w, uint32_t address, const model_account& a, const r3dref_matrix& m) {
  kt_log_write("[model] @%06X %4u polys  biggest raw %8ld  (%.2f units at 1/%g)\n", address, a.polys,
               long(a.biggest), double(a.biggest) / w->options.vertex_scale, double(w->options.vertex_scale));
  kt_log_write("          placed at %.1f %.1f %.1f\n", double(m.m[0][3]), double(m.m[1][3]), double(m.m[2][3]));
  const uint32_t* o = a.or_words;
  const uint32_t* n = a.and_words;
  kt_log_write("          hdr or  %08X %08X %08X %08X %08X %08X %08X\n", o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
  kt_log_write("          hdr and %08X %08X %08X %08X %08X %08X %08X\n", n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
}

// The node's matrix: its translation, its table entry, or the parent's.
r3dref_matrix node_matrix(r3dref_walk* w, const uint32_t n[10], const r3dref_matrix& m) {
  r3dref_matrix out = m;
  // The translation flag wins over the matrix index. Index 0, or an entry that cannot be read,
  // leaves the parent's matrix unchanged and counts as a plain node.
  if (n[0] & 0x10) {
    r3dref_matrix t = r3dref_identity();
    t.m[0][3] = word_float(n[4]);
    t.m[1][3] = word_float(n[5]);
    t.m[2][3] = word_float(n[6]);
    mat_mul(&out, m, t);
    w->stats.nodes_translated++;
    return out;
  }
  uint32_t index = n[3] & 0xFFF;
  r3dref_matrix entry;
  if (index != 0 && mat_load(*w->mem, w->matbase, index, &entry)) {
    mat_mul(&out, m, entry);
    w->stats.nodes_matrix++;
    w->stats.matrix_loads++;
    if (index > w->stats.matrix_max_index) w->stats.matrix_max_index = index;
    // Only the first two rotation rows are tested, and the result feeds the counter alone: the
    // matrix is used either way.
    bool zero = true;
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 3; c++) zero = zero && entry.m[r][c] == 0.0f;
    if (zero) w->stats.matrix_zero++;
    dump_node(w, n, index, entry);
    for (int r = 0; r < 3; r++) {
      float t = std::fabs(entry.m[r][3]);
      if (t > w->stats.biggest_t) {
        w->stats.biggest_t = t;
        w->stats.biggest_t_index = index;
      }
    }
    return out;
  }
  w->stats.nodes_plain++;
  return out;
}

// Each entry is walked as a node from the same parent matrix. A zero word, or a type byte without
// the last bit, ends the list unwalked; 0x02001234 walks node 0x1234 and then ends it.
void walk_list(r3dref_walk* w, uint32_t address, const r3dref_matrix& m, int depth) {
  for (uint32_t i = 0; i < k_ref_max_list; i++) {
    const uint8_t* p = r3dref_cull_at(*w->mem, address + i, 1);
    // An unreadable entry is skipped, not taken as the end; the entry limit still bounds the loop.
    if (!p) continue;
    uint32_t entry = rd32le(p);
    if (entry == 0) return;
    if ((entry >> 24) != 0 && !(entry & k_list_last)) return;
    uint32_t node = entry & 0xFFFFFF;
    if (node != 0 && node != k_null_node) descend(w, node, m, depth + 1);
    if (entry & k_list_last) return;
  }
}

}  // namespace

r3dref_mem r3dref_board_mem() {
  r3dref_mem mem;
  mem.cull_lo = bus_cull_lo(&mem.cull_lo_bytes);
  mem.cull_hi = bus_cull_hi(&mem.cull_hi_bytes);
  mem.poly = bus_poly(&mem.poly_bytes);
  mem.vrom = bus_vrom(&mem.vrom_bytes);
  if (!mem.vrom) mem.vrom_bytes = 0;
  return mem;
}

const uint8_t* r3dref_cull_at(const r3dref_mem& mem, uint32_t a, uint32_t count) {
  const uint8_t* base;
  uint64_t bytes, at;
  // Two address windows are valid: 0x800000 to 0x83FFFF in the high memory and below 0x100000 in
  // the low one. Word address 0x800010 becomes byte 0x40 of the high memory.
  if (a >= 0x800000 && a <= 0x83FFFF) {
    base = mem.cull_hi;
    bytes = mem.cull_hi_bytes;
    at = uint64_t(a & 0x3FFFF) * 4;
  } else if (a & 0xFFF00000u) {
    return nullptr;
  } else {
    base = mem.cull_lo;
    bytes = mem.cull_lo_bytes;
    at = uint64_t(a) * 4;
  }
  if (!base || at > bytes || uint64_t(count) * 4 > bytes - at) return nullptr;
  return base + at;
}

r3dref_matrix r3dref_identity() {
  r3dref_matrix m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  return m;
}

void mat_mul(r3dref_matrix* out, const r3dref_matrix& a, const r3dref_matrix& b) {
  // The product is built in a local so that out may be the same matrix as a or b.
  r3dref_matrix r;
  for (int i = 0; i < 3; i++) {
    for (int c = 0; c < 3; c++) r.m[i][c] = a.m[i][0] * b.m[0][c] + a.m[i][1] * b.m[1][c] + a.m[i][2] * b.m[2][c];
    // The missing fourth row is taken as 0 0 0 1, so b's translation is turned by a before a's own
    // is added.
    r.m[i][3] = a.m[i][0] * b.m[0][3] + a.m[i][1] * b.m[1][3] + a.m[i][2] * b.m[2][3] + a.m[i][3];
  }
  *out = r;
}

// When the entry does not fit, out is left untouched, so callers must test the result before using
// it.
int mat_load(const r3dref_mem& mem, uint32_t base, uint32_t index, r3dref_matrix* out) {
  const uint8_t* p = r3dref_cull_at(mem, base + k_matrix_words * index, k_matrix_words);
  if (!p) return 0;
  float w[12];
  for (uint32_t i = 0; i < k_matrix_words; i++) w[i] = word_float(rd32le(p + 4 * i));
  // Words 0-2 the translation, 3-11 the rotation by rows.
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) out->m[r][c] = w[3 + 3 * r + c];
    out->m[r][3] = w[r];
  }
  return 1;
}

// The top byte selects the kind of target, and unlisted values are ignored. The depth limit stops
// recursion when guest nodes point back to themselves; models need no limit because they call
// nothing further.
void follow(r3dref_walk* w, uint32_t pointer, const r3dref_matrix& m, int depth) {
  if (ignored_pointer(pointer)) return;
  uint32_t low = pointer & 0xFFFFFF;
  switch (pointer >> 24) {
    case 0:
      if (depth + 1 <= k_ref_max_depth) descend(w, low, m, depth + 1);
      break;
    case 1:
    case 3:
      draw_model(w, low, m);
      break;
    case 4:
      if (depth < k_ref_max_depth) walk_list(w, low, m, depth);
      break;
    default:
      break;
  }
}

// Siblings are handled by the loop and only children recurse, so a long chain costs no stack.
// Every sibling starts from the caller's matrix m, not from the previous node's.
void descend(r3dref_walk* w, uint32_t address, const r3dref_matrix& m, int depth) {
  for (uint32_t count = 1;; count++) {
    const uint8_t* p = r3dref_cull_at(*w->mem, address, k_node_words);
    if (!p) return;
    uint32_t n[k_node_words];
    for (uint32_t i = 0; i < k_node_words; i++) n[i] = rd32le(p + 4 * i);
    w->stats.nodes++;
    w->node_address = address;
    const uint32_t kept_x = g_texoff_x, kept_y = g_texoff_y, kept_page = g_texoff_page;
    // The 20-bit base is gathered from three words: bits 0 to 12 from n[3], 13 to 16 from n[7] and
    // 17 to 19 from n[8]. It is not restored below, so later nodes inherit it.
    if (n[0] & 4) g_ctab = (n[3] >> 19) | (n[7] >> 28) << 13 | ((n[8] >> 25) & 7) << 17;
    const bool has_sibling = (n[0] & 7) != 6;
    const uint32_t sibling = n[8];
    // For n[2] = 0x8083 the offset is x 32, y 96, page 0. It replaces the inherited offset and
    // does not add to it.
    if (n[2] & 0x8000) {
      g_texoff_x = ((n[2] >> 7) & 0x3F) * 32;
      g_texoff_y = (n[2] & 0x1F) * 32;
      g_texoff_page = (n[2] >> 14) & 1;
    }
    const r3dref_matrix mine = node_matrix(w, n, m);
    if (n[0] & 8) {
      // Here n[7] points to a word holding the model address, and only that first word is used. If
      // it cannot be read, nothing is drawn but the chain goes on.
      if (const uint8_t* lod = r3dref_cull_at(*w->mem, n[7] & 0xFFFFFF, 1)) {
        draw_model(w, rd32le(lod) & 0xFFFFFF, mine);
      }
    } else {
      follow(w, n[7], mine, depth);
    }
    g_texoff_x = kept_x;
    g_texoff_y = kept_y;
    g_texoff_page = kept_page;
    // The 4,096th node of a chain ends it, whatever its sibling says.
    if (!has_sibling || count == k_ref_max_chain) return;
    // A sibling with a type byte is a model or list, not another node, so follow takes it and the
    // chain ends.
    if ((sibling >> 24) != 0) {
      follow(w, sibling, m, depth);
      return;
    }
    // This catches a node linked to itself; a longer loop runs until the chain limit.
    if (sibling == address || sibling == k_null_node || sibling == 0) return;
    address = sibling;
  }
}

namespace {

// One model's polygons from src, its triangles appended; the account (when
// asked for) gathers what the model dump prints.
void decode_polygons(r3dref_walk* w, model_source src, const r3dref_matrix& m, model_account* account) {
  vertex prev[4];
  uint32_t prev_n = 0;
  for (uint32_t polys = 0; polys < k_ref_max_polys; polys++) {
    const uint8_t* hp = src.take(k_header_words);
    if (!hp) return;
    uint32_t h[k_header_words];
    for (uint32_t i = 0; i < k_header_words; i++) h[i] = src.word(hp, i);
    // A normal of the wrong length is not a polygon: the model ends there
    // (which also ends models that lack the last-polygon bit).
    float nx = normal24(h[1]), ny = normal24(h[2]), nz = normal24(h[3]);
    float length2 = nx * nx + ny * ny + nz * nz;
    if (!(length2 >= 0.98f && length2 <= 1.02f)) return;
    const uint32_t count = (h[0] & 0x40) ? 4 : 3;
    vertex v[4];
    uint32_t slots = 0;
    // The low four bits of h[0] name corners reused from the previous polygon, packed in order.
    // Bits 0 and 2 put prev[0] and prev[2] in slots 0 and 1, leaving the rest to the stream. If
    // the previous polygon lacks the corner, bits 1 and 2 stop the scan while 0 and 3 are passed
    // over.
    for (uint32_t k = 0; k < 4; k++) {
      if (!(h[0] & (1u << k))) continue;
      if (prev_n > k) {
        if (slots == count) return;  // more shared than the polygon has
        v[slots++] = prev[k];
      } else if (k == 1 || k == 2) {
        break;
      }
    }
    const float uv_unit = (h[1] & 0x40) ? 1.0f : 0.125f;
    for (; slots < count; slots++) {
      const uint8_t* vp = src.take(k_vertex_words);
      // A cut-off polygon ends the model; triangles already emitted stay.
      if (!vp) return;
      v[slots] = decode_vertex(src, vp, w->options.vertex_scale, uv_unit);
      for (uint32_t i = 0; account && i < 3; i++) {
        const int32_t raw = int32_t(src.word(vp, i) & 0xFFFFFF00u) >> 8;
        account->biggest = std::max(account->biggest, raw < 0 ? -raw : raw);
      }
    }
    w->stats.polygons++;
    if (account) {
      account->polys++;
      for (uint32_t i = 0; i < k_header_words; i++) account->or_words[i] |= h[i], account->and_words[i] &= h[i];
    }
    // With both bits set the polygon is not drawn, but its vertices were still read and are kept
    // below, because the next polygon may share them.
    if ((h[0] & 0x300) != 0x300) {
      const r3dref_tri_t fields = polygon_fields(w, h, m);
      const vertex* first[3] = {&v[0], &v[1], &v[2]};
      // At 39,999 triangles the first half of a quad takes the last place and the second half is
      // left out.
      const bool room_for_second = *w->ntris + 1 < k_ref_max_tris;
      emit(w, fields, first, m);
      if (count == 4 && room_for_second) {
        const vertex* second[3] = {&v[0], &v[2], &v[3]};
        emit(w, fields, second, m);
      }
    }
    // After a triangle the fourth slot holds nothing usable; prev_n = 3 keeps it from being
    // shared.
    std::memcpy(prev, v, sizeof prev);
    prev_n = count;
    if (h[1] & 4) return;
  }
}

}  // namespace

// Bit 23 of the word address selects VROM and is then removed: 0x800010 starts at VROM byte 0x40.
// The start is not checked here, since take refuses any read outside the memory.
void draw_model(r3dref_walk* w, uint32_t address, const r3dref_matrix& m) {
  const r3dref_mem& mem = *w->mem;
  const model_source src = (address & 0x800000)
                               ? model_source{mem.vrom, mem.vrom_bytes, uint64_t(address & 0x7FFFFF) * 4, true}
                               : model_source{mem.poly, mem.poly_bytes, uint64_t(address) * 4, false};
  w->stats.models++;
  dump_counts& d = dumps();
  if (!dump_due(w, d.models)) {
    decode_polygons(w, src, m, nullptr);
    return;
  }
  d.models--;
  model_account account;
  decode_polygons(w, src, m, &account);
  dump_model(w, address, account, m);
}

void r3dref_walk_reset() {
  g_dumps = {};
  g_ctab = 0;
  g_texoff_x = g_texoff_y = g_texoff_page = 0;
}
