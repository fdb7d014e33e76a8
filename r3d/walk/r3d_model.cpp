// The CPU model decode: the board's polygon words into clip-space vertices,
// lit per vertex, and batches of equal render state per viewport.
//
// A model's words are decoded once into what no node changes (positions,
// slot normals, texture coordinates, the header's fields), which the work
// state keeps with a copy of the words; each use compares the copy with the
// memory and decodes again only when they differ. A node then only places
// and lights the kept model. Everything the decode writes lies in the work
// state it is handed; beyond it the decode keeps only the merge switch's
// value.
#include "r3d/walk/r3d_model.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <xmmintrin.h>

#include "r3d/base/r3d_los_pass.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_model_words.h"
#include "runtime/core/hash.h"
#include "runtime/core/switches.h"

namespace {

using namespace r3d_model_words;

// ---- the word format ----

constexpr uint32_t k_poly_ram_index_mask = 0xFFFFF;

// First capacities of the growing arrays.
constexpr uint32_t k_first_vertices = 65536;
constexpr uint32_t k_first_batches = 256;

kt_switch_kept g_nomerge_switch;
int value_given(const char* value) { return value != nullptr; }

uint32_t poly_word(const r3d_mem_view_t& view, uint32_t index) {
  const uint64_t at = uint64_t(index & k_poly_ram_index_mask) * 4;
  if (!view.poly || at + 4 > view.poly_bytes) return 0;
  return view.poly[at / 4];
}

void rotate(const float* m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The sign flipped, a NaN's too, and never folded into a product.
float negated(float v) { return std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ 0x80000000u); }

uint32_t texture_span(uint32_t code) { return code < 6 ? 32u << code : 32u; }

void polygon_normal(const uint32_t h[k_header_words], float n[3]) {
  for (int c = 0; c < 3; c++) n[c] = float(signed24(h[1 + c])) * k_normal_scale;
}

void unpack_colour(uint32_t rgb, float out[3]) {
  out[0] = float((rgb >> 16) & 0xFF) / 255.0f;
  out[1] = float((rgb >> 8) & 0xFF) / 255.0f;
  out[2] = float(rgb & 0xFF) / 255.0f;
}

// ---- a model decoded from its words ----

// A polygon's slot: the position it takes and what it carries beside it.
struct slot_t {
  uint32_t position;  // index among the model's positions
  float normal[3];    // the polygon's own when it is flat
  float uv[2];        // texels
  float shade;
};

struct polygon_t {
  uint32_t h[k_header_words];
  uint32_t first_slot;  // among the model's slots
  uint32_t count;       // 3 or 4
  float normal[3];
  float colour[3];  // a direct colour
  uint32_t colour_index;  // into the colour table
  float material_alpha;   // before the node's opacity and the halving
  float fog_level;
  float specular_level;  // before the sun's level
  float specular_mult;
  int specular_squarings;
  // The render state without the node's texture offset and page, and
  // without the flags of an alpha below opaque.
  uint32_t state_flags, tex_x, tex_y, page, tex_size;
  uint8_t format;
  bool smooth, fixed, luminous, specular, double_sided, table_colour, half_alpha, never_drawn, textured;
  // Every vertex of a side is lit alike: no vertex normal or shade counts.
  bool even_light;
};

// Every new vertex a polygon reads is a position of its own; a reused slot
// names the position it came from.
struct position_t {
  float at[3];
};

// A growing array of the kept models. One that cannot grow is emptied,
// and the models are then all dropped.
template <class T>
struct pool_t {
  T* at;
  uint32_t count, capacity;
};

template <class T>
bool pool_room(pool_t<T>& p, uint64_t more, uint32_t first) {
  return r3d_dl_room(&p.at, &p.count, &p.capacity, uint64_t(p.count) + more, first);
}

template <class T>
void pool_free(pool_t<T>& p) {
  std::free(p.at);
  p = pool_t<T>{};
}

// Where a kept model lies in the pools.
struct span_t {
  uint32_t first, count;
};

// A model found by its memory and its start.
struct kept_t {
  const uint32_t* memory;
  uint64_t start;
  int32_t swap;
  bool kept;         // its words are in the pool: the decode may be reused
  uint32_t checked;  // the check round that last found them unchanged
  span_t words, polygons, slots, positions;
};

// A position placed by the node: its clip position, then its view
// position and the fog factor before the polygon's fog level.
struct placed_t {
  float clip[4];
  float view[3];
  float fog;
};
static_assert(sizeof(placed_t) == 32);

}  // namespace

struct r3d_model_cache_t {
  pool_t<kept_t> models;
  pool_t<uint32_t> index;  // open addressing: model number + 1, 0 empty
  pool_t<uint32_t> words;  // the kept models' words as they lie in memory
  pool_t<polygon_t> polygons;
  pool_t<slot_t> slots;
  pool_t<position_t> positions;
  // While a check round is open a kept model's words are compared with the
  // memory once; outside one, at every use.
  uint32_t round;
  bool round_open;
  r3d_model_cache_stats_t stats;
  // One node's drawing: the model's positions placed.
  pool_t<placed_t> placed;
};

namespace {

using cache_t = r3d_model_cache_t;

constexpr uint32_t k_first_models = 256;
constexpr uint32_t k_first_pool = 4096;
// The pools' words, slots and positions beyond which every kept model is
// dropped before another is decoded; a changed model that no longer fits
// its old place leaves it behind until then.
constexpr uint32_t k_pool_words_limit = 1u << 20;

// The work state's kept models, made at first use; null when they cannot
// be.
cache_t* cache_of(r3d_work_t* w) {
  if (!w->models) {
    w->models = static_cast<cache_t*>(std::calloc(1, sizeof(cache_t)));
    if (w->models) w->models->round = 1;
  }
  return w->models;
}

void drop_models(cache_t& c) {
  c.models.count = 0;
  if (c.index.at) std::memset(c.index.at, 0, c.index.capacity * sizeof(uint32_t));
  c.words.count = c.polygons.count = c.slots.count = c.positions.count = 0;
  c.stats.drops++;
}

uint64_t key_hash(const uint32_t* memory, uint64_t start, int32_t swap) {
  return kt_fmix64(uint64_t(reinterpret_cast<uintptr_t>(memory)) ^ (start << 20) ^ uint64_t(swap));
}

// The index slot of the model with this key, or of the empty slot where it
// would go.
uint32_t& index_slot(cache_t& c, const r3d_model_mem_t& mem) {
  const uint32_t mask = c.index.capacity - 1;
  uint32_t i = uint32_t(key_hash(mem.words, mem.start, mem.swap)) & mask;
  for (;; i = (i + 1) & mask) {
    uint32_t& slot = c.index.at[i];
    if (slot == 0) return slot;
    const kept_t& k = c.models.at[slot - 1];
    if (k.memory == mem.words && k.start == mem.start && k.swap == mem.swap) return slot;
  }
}

// Room in the index for one more model: at most half full.
bool index_room(cache_t& c) {
  if (2ull * (c.models.count + 1) <= c.index.capacity) return true;
  const uint32_t grown = c.index.capacity ? 2 * c.index.capacity : 2 * k_first_models;
  uint32_t* table = static_cast<uint32_t*>(r3d_dl_grow(nullptr, grown * sizeof(uint32_t)));
  if (!table) return false;
  std::free(c.index.at);
  c.index.at = table;
  c.index.capacity = grown;
  std::memset(table, 0, grown * sizeof(uint32_t));
  for (uint32_t m = 0; m < c.models.count; m++) {
    const kept_t& k = c.models.at[m];
    const r3d_model_mem_t key{k.memory, 0, k.swap, k.start};
    index_slot(c, key) = m + 1;
  }
  return true;
}

const uint8_t* first_byte(const r3d_model_mem_t& mem) {
  return reinterpret_cast<const uint8_t*>(mem.words) + mem.start;
}

bool words_unchanged(const cache_t& c, const kept_t& k, const r3d_model_mem_t& mem) {
  const uint64_t bytes = uint64_t(k.words.count) * 4;
  return mem.start + bytes <= mem.bytes &&
         std::memcmp(c.words.at + k.words.first, first_byte(mem), bytes) == 0;
}

// What the render state takes from the words: r3d_model_render_state
// without the node and the alpha.
void polygon_state(const uint32_t h[k_header_words], polygon_t& p) {
  p.textured = bit(h[6], 10);
  if (!p.textured) return;
  const r3d_model_state_t st = r3d_model_render_state(h, 1.0f, r3d_node_state_t{});
  p.state_flags = st.flags;
  p.tex_x = (h[4] & 0x1F) * 64 + ((h[5] >> 7) & 1) * 32;
  p.tex_y = (h[5] & 0x1F) * 32;
  p.page = (h[4] >> 6) & 1;
  p.tex_size = st.size;
  p.format = st.format;
}

polygon_t polygon_from(const uint32_t h[k_header_words], uint32_t first_slot) {
  polygon_t p{};
  std::memcpy(p.h, h, sizeof p.h);
  p.first_slot = first_slot;
  p.count = r3d_model_vertex_count(h);
  polygon_normal(h, p.normal);
  p.smooth = bit(h[1], 3);
  p.fixed = !p.smooth && bit(h[1], 5);
  p.luminous = bit(h[6], 16);
  p.specular = bit(h[0], 7);
  p.double_sided = bit(h[1], 4);
  p.table_colour = !bit(h[1], 1);
  if (p.table_colour) {
    p.colour_index = (h[4] >> 8) & 0xFFF;
  } else {
    unpack_colour(h[4] >> 8, p.colour);
  }
  p.material_alpha = bit(h[6], 23) ? 1.0f : float((h[6] >> 18) & 0x1F) / 32.0f;
  p.half_alpha = ((h[0] >> 8) & 3) == 2;
  p.never_drawn = ((h[0] >> 8) & 3) == 3;
  p.fog_level = float((h[6] >> 11) & 0x1F) / 16.0f;
  p.specular_level = float(h[0] >> 26) / 63.0f;
  const int sel = (h[6] >> 5) & 3;
  p.specular_mult = k_mult[sel];
  p.specular_squarings = squarings(k_exp[sel]);
  p.even_light = !p.fixed && (p.luminous || !p.smooth);
  polygon_state(h, p);
  return p;
}

// A remembered vertex that no polygon has set yet: it lies at the origin.
constexpr uint32_t k_unset = UINT32_MAX;

// One polygon's slots and new positions onto the pools' ends, with the
// slot rules the line-of-sight pass takes too. remembered_at follows the
// position each remembered vertex has. Answers false when a pool could not
// grow.
bool add_polygon(cache_t& c, const polygon_t& p, const r3d_model_slot_t s[4], uint32_t first_position,
                 uint32_t remembered_at[4]) {
  // At most one new position for each slot, and the origin.
  if (!pool_room(c.slots, p.count, k_first_pool) || !pool_room(c.positions, p.count + 1, k_first_pool) ||
      !pool_room(c.polygons, 1, k_first_pool)) {
    return false;
  }
  uint32_t position_of[4];
  uint32_t filled = 0;
  for (int i = 0; i < 4 && filled < p.count; i++) {
    if (!bit(p.h[0], i)) continue;
    if (remembered_at[i] == k_unset) {
      remembered_at[i] = c.positions.count - first_position;
      c.positions.at[c.positions.count++] = position_t{{0, 0, 0}};
    }
    position_of[filled++] = remembered_at[i];
  }
  for (uint32_t k = filled; k < p.count; k++) {
    position_of[k] = c.positions.count - first_position;
    std::memcpy(c.positions.at[c.positions.count++].at, s[k].pos, sizeof s[k].pos);
  }
  const float uv_scale = r3d_model_uv_scale(p.h);
  for (uint32_t k = 0; k < p.count; k++) {
    slot_t& slot = c.slots.at[c.slots.count++];
    slot.position = position_of[k];
    std::memcpy(slot.normal, s[k].normal, sizeof slot.normal);
    slot.uv[0] = float(s[k].uv >> 16) * uv_scale;
    slot.uv[1] = float(s[k].uv & 0xFFFF) * uv_scale;
    slot.shade = s[k].shade;
    remembered_at[k] = position_of[k];
  }
  c.polygons.at[c.polygons.count++] = p;
  return true;
}

// The decode's outcome.
enum decode_result { k_decode_failed, k_decode_bounded, k_decode_kept };

// Decodes the model's polygons onto the pools' ends, its words into
// k.words. A decode that depends on where its memory ends (a header cut by
// the end, words past it read as zeros) is not kept.
decode_result decode_words(cache_t& c, kept_t& k, const r3d_model_mem_t& mem) {
  k.polygons.first = c.polygons.count;
  k.slots.first = c.slots.count;
  k.positions.first = c.positions.count;
  r3d_model_slot_t remembered[4] = {};
  uint32_t remembered_at[4] = {k_unset, k_unset, k_unset, k_unset};
  uint64_t at = 0;
  bool bounded = false;
  for (uint32_t n = 0; n < k_max_polygons; n++) {
    if (!header_fits(mem, at)) {
      bounded = true;
      break;
    }
    uint32_t h[k_header_words];
    for (uint32_t i = 0; i < k_header_words; i++) h[i] = model_word(mem, at + i);
    if (h[6] == 0) {
      at += k_header_words;
      break;
    }
    const polygon_t p = polygon_from(h, c.slots.count - k.slots.first);
    r3d_model_slot_t s[4];
    at += r3d_model_slots(mem, at, h, remembered, s);
    if (!add_polygon(c, p, s, k.positions.first, remembered_at)) return k_decode_failed;
    if (bit(h[1], 2)) break;
  }
  k.polygons.count = c.polygons.count - k.polygons.first;
  k.slots.count = c.slots.count - k.slots.first;
  k.positions.count = c.positions.count - k.positions.first;
  bounded = bounded || mem.start + 4 * at > mem.bytes;
  k.words = span_t{c.words.count, bounded ? 0 : uint32_t(at)};
  if (bounded) return k_decode_bounded;
  if (!pool_room(c.words, at, k_first_pool)) return k_decode_failed;
  std::memcpy(c.words.at + c.words.count, first_byte(mem), at * 4);
  c.words.count += uint32_t(at);
  return k_decode_kept;
}

// Moves a span of a pool's end back into where the model's old span lay,
// when it fits there.
template <class T>
void move_back(pool_t<T>& p, span_t& now, span_t was) {
  if (now.count > was.count || now.first + now.count != p.count) return;
  std::memmove(p.at + was.first, p.at + now.first, now.count * sizeof(T));
  p.count = now.first;
  now.first = was.first;
}

// Decodes the model into k; a model decoded before takes its old place in
// the pools when it fits there.
bool decode_model(cache_t& c, kept_t& k, const r3d_model_mem_t& mem, bool again) {
  const kept_t was = k;
  const decode_result result = decode_words(c, k, mem);
  c.stats.decodes++;
  if (result == k_decode_failed) return false;
  if (again) {
    move_back(c.polygons, k.polygons, was.polygons);
    move_back(c.slots, k.slots, was.slots);
    move_back(c.positions, k.positions, was.positions);
    if (result == k_decode_kept) move_back(c.words, k.words, was.words);
  }
  k.kept = result == k_decode_kept;
  k.checked = c.round;
  return true;
}

bool pools_full(const cache_t& c) {
  return uint64_t(c.words.count) + c.slots.count + c.positions.count > k_pool_words_limit;
}

// The decoded model at mem: kept and unchanged, else decoded (again).
// Null when the pools could not hold it.
const kept_t* decoded_model(cache_t& c, const r3d_model_mem_t& mem) {
  if (!c.index.at && !index_room(c)) return nullptr;
  if (uint32_t found = index_slot(c, mem)) {
    kept_t& k = c.models.at[found - 1];
    if (k.kept && ((c.round_open && k.checked == c.round) || words_unchanged(c, k, mem))) {
      k.checked = c.round;
      c.stats.reuses++;
      return &k;
    }
    if (!pools_full(c)) {
      if (decode_model(c, k, mem, true)) return &k;
      drop_models(c);
      return nullptr;
    }
  }
  if (pools_full(c)) drop_models(c);
  if (!index_room(c) || !pool_room(c.models, 1, k_first_models)) {
    drop_models(c);
    return nullptr;
  }
  kept_t& k = c.models.at[c.models.count];
  k = kept_t{mem.words, mem.start, mem.swap, false, 0, {}, {}, {}, {}};
  if (!decode_model(c, k, mem, false)) {
    drop_models(c);
    return nullptr;
  }
  index_slot(c, mem) = ++c.models.count;
  return &k;
}

// ---- one node's drawing ----

using state_t = r3d_model_state_t;

struct decoder_t {
  r3d_work_t* w;
  const float* m;  // row-major 4 x 4
  r3d_node_state_t node;
  r3d_model_opts_t opts;
  uint32_t model;
  uint32_t viewport;
  bool spot_on;
  float inv_scale;
  const slot_t* slots;
  const placed_t* placed;
  // The matrix's columns without the translation, for rotate four lanes
  // wide: lane r of column c is m[4 r + c].
  __m128 columns[3];
};

// The polygon as this node draws it.
struct drawn_t {
  float colour[3];
  float alpha;
  state_t state;
  __m128 turned;  // the polygon's normal turned into the view (lanes 0-2)
  __m128 sum;     // the sum of its view positions (lanes 0-2)
};

// One position placed: the operations of r3d_model_place and
// r3d_model_to_clip, and the fog of the view depth.
void place_one(const float* m, const r3d_model_clip_t& clip, float density, float offset, const position_t& at,
               placed_t& q) {
  r3d_model_place(m, at.at, q.view);
  q.clip[0] = q.view[0] * clip.sx + q.view[2] * clip.ox;
  q.clip[1] = q.view[1] * clip.sy + q.view[2] * clip.oy;
  q.clip[2] = k_clip_z;
  q.clip[3] = negated(q.view[2]);
  const float fog = q.clip[3] * density + offset;
  q.fog = fog < 0 ? 0 : fog > 1 ? 1 : fog;
}

// Four positions placed at once, each lane with place_one's operations in
// its order; _mm_mul_ps and _mm_add_ps round as the single operations do.
void place_four(const __m128 m[12], const __m128 c[6], const position_t* at, placed_t* q) {
  // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3 into x, y and z of the four.
  const float* f = at->at;
  const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), d = _mm_loadu_ps(f + 8);
  const __m128 x2y2x3y3 = _mm_shuffle_ps(b, d, _MM_SHUFFLE(2, 1, 3, 2));
  const __m128 y0z0y1z1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));
  const __m128 x = _mm_shuffle_ps(a, x2y2x3y3, _MM_SHUFFLE(2, 0, 3, 0));
  const __m128 y = _mm_shuffle_ps(y0z0y1z1, x2y2x3y3, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 z = _mm_shuffle_ps(y0z0y1z1, d, _MM_SHUFFLE(3, 0, 3, 1));
  __m128 view[3];
  for (int r = 0; r < 3; r++) {
    __m128 v = _mm_add_ps(_mm_mul_ps(m[4 * r], x), _mm_mul_ps(m[4 * r + 1], y));
    v = _mm_add_ps(v, _mm_mul_ps(m[4 * r + 2], z));
    view[r] = _mm_add_ps(v, m[4 * r + 3]);
  }
  __m128 cx = _mm_add_ps(_mm_mul_ps(view[0], c[0]), _mm_mul_ps(view[2], c[1]));
  __m128 cy = _mm_add_ps(_mm_mul_ps(view[1], c[2]), _mm_mul_ps(view[2], c[3]));
  __m128 cz = _mm_set1_ps(k_clip_z);
  __m128 cw = _mm_xor_ps(view[2], _mm_set1_ps(-0.0f));
  // A NaN fog compares false both ways and stays.
  const __m128 fog = _mm_add_ps(_mm_mul_ps(cw, c[4]), c[5]);
  const __m128 below = _mm_cmplt_ps(fog, _mm_setzero_ps());
  const __m128 above = _mm_cmpgt_ps(fog, _mm_set1_ps(1.0f));
  __m128 fogs = _mm_andnot_ps(below, fog);
  fogs = _mm_or_ps(_mm_andnot_ps(above, fogs), _mm_and_ps(above, _mm_set1_ps(1.0f)));
  __m128 vx = view[0], vy = view[1], vz = view[2];
  _MM_TRANSPOSE4_PS(cx, cy, cz, cw);
  _MM_TRANSPOSE4_PS(vx, vy, vz, fogs);
  float* out = q->clip;
  _mm_storeu_ps(out, cx), _mm_storeu_ps(out + 4, vx);
  _mm_storeu_ps(out + 8, cy), _mm_storeu_ps(out + 12, vy);
  _mm_storeu_ps(out + 16, cz), _mm_storeu_ps(out + 20, vz);
  _mm_storeu_ps(out + 24, cw), _mm_storeu_ps(out + 28, fogs);
}

void place_positions(const r3d_work_t* w, const float* m, const position_t* at, uint32_t count,
                     placed_t* out) {
  const r3d_model_clip_t clip = r3d_model_clip(w->light);
  const float density = w->light.fog_density, offset = w->light.fog_offset;
  __m128 rows[12];
  for (int i = 0; i < 12; i++) rows[i] = _mm_set1_ps(m[i]);
  const __m128 c[6] = {_mm_set1_ps(clip.sx), _mm_set1_ps(clip.ox), _mm_set1_ps(clip.sy),
                       _mm_set1_ps(clip.oy), _mm_set1_ps(density),  _mm_set1_ps(offset)};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) place_four(rows, c, at + i, out + i);
  for (; i < count; i++) place_one(m, clip, density, offset, at[i], out[i]);
}

// The render state of the polygon for this node and alpha.
state_t node_state(const polygon_t& p, float alpha, r3d_node_state_t node) {
  state_t st{};
  const uint32_t alpha_flags = alpha < k_opaque_alpha ? k_batch_translucent | k_batch_poly_alpha : 0;
  st.flags = p.state_flags | alpha_flags;
  if (!p.textured) return st;
  const uint32_t x = (p.tex_x + uint32_t(node.tex_x)) & 2047;
  const uint32_t y = (p.tex_y + uint32_t(node.tex_y)) & 1023;
  const uint32_t page = (node.page_bits & 2) ? 2 : (p.page ^ (node.page_bits & 1));
  st.origin = x | (y + page * 1024) << 16;
  st.size = p.tex_size;
  st.format = p.format;
  return st;
}

// ---- lighting ----

float clamp_light(const decoder_t& d, float s, float alpha) {
  const bool no_negative = d.w->light.no_negative_light || alpha < k_opaque_alpha;
  if (s > 1) return 1;
  if (s < -1) return no_negative ? 0 : -1;
  if (s < 0 && no_negative) return 0;
  return s;
}

float specular_add(const decoder_t& d, const polygon_t& p, float s, const float n[3]) {
  const float* sun = d.w->light.sun;
  const float level = p.specular_level * d.w->light.sun_level;
  if (p.smooth) {
    float e = s > 0 ? s : 0;
    for (int i = p.specular_squarings; i > 0; i--) e *= e;
    return level * (e * p.specular_mult);
  }
  const float e = 2 * dot(sun, n) * n[2] - sun[2];
  return e > 0 ? level * e : 0.0f;
}

// A lit vertex as three of the four rows of 4 floats a vertex is stored
// in, the place, texture coordinates and fog left to the slot.
struct lit_rows_t {
  __m128 uv_colour;   // lanes 2-3: colour 0-1
  __m128 colour_fog;  // lanes 0-1: colour 2-3; lane 3: specular
  __m128 light;       // light colour and term
};

// The rows of colour 0-2 times scale with the given colour 3 and specular.
// The polygon's colours are finite, so a scale of 1 leaves them as they
// are.
lit_rows_t lit_of(const drawn_t& dr, float scale, float colour3, float specular, __m128 light) {
  const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(dr.colour), _mm_set1_ps(scale));
  // c0 c1 c2 colour3, then c2 colour3 specular specular.
  const __m128 high = _mm_shuffle_ps(scaled, _mm_set_ss(colour3), _MM_SHUFFLE(0, 0, 2, 2));
  const __m128 colour = _mm_shuffle_ps(scaled, high, _MM_SHUFFLE(2, 0, 1, 0));
  return {_mm_movelh_ps(_mm_setzero_ps(), colour),
          _mm_shuffle_ps(colour, _mm_set1_ps(specular), _MM_SHUFFLE(0, 0, 3, 2)), light};
}

// The light of a vertex of the given shade: its colour, specular and
// light colour and term; n is its normal turned, sided and scaled (unused
// for luminous polygons).
lit_rows_t light_vertex(const decoder_t& d, const polygon_t& p, const drawn_t& dr, float shade, const float n[3]) {
  const r3d_lighting_t& light = d.w->light;
  const __m128 no_spot = _mm_setr_ps(0, 0, 0, -1);
  if (p.luminous) {
    float k = 1;
    if (d.opts.step == k_step_luminous_boost) k = p.fixed ? 1 + shade + light.ambient : 1.5f;
    return lit_of(dr, k, dr.alpha, 0, no_spot);
  }
  const float lit = clamp_light(d, p.fixed ? shade : dot(light.sun, n), dr.alpha);
  const float level = lit * light.sun_level + light.ambient;
  // The light colour is the polygon's colour, beside its level.
  const __m128 spot = d.spot_on ? _mm_shuffle_ps(_mm_loadu_ps(dr.colour),
                                                 _mm_shuffle_ps(_mm_loadu_ps(dr.colour), _mm_set_ss(level),
                                                                _MM_SHUFFLE(0, 0, 2, 2)),
                                                 _MM_SHUFFLE(2, 0, 1, 0))
                                : no_spot;
  const bool unscaled = d.opts.step == k_step_light_clamp && level > 1;
  const float scale = unscaled ? 1.0f : level;
  if (!p.specular) return lit_of(dr, scale, dr.alpha, 0, spot);
  const float specular = specular_add(d, p, lit, n);
  const float colour3 = dr.alpha < 1 && specular > dr.alpha ? specular : dr.alpha;
  return lit_of(dr, scale, colour3, specular, spot);
}

// The light of a slot of its own: its normal, or its shade.
lit_rows_t slot_light(const decoder_t& d, const polygon_t& p, const drawn_t& dr, const slot_t& s, float sign,
                      const float flat_n[3]) {
  if (!p.smooth || p.luminous) return light_vertex(d, p, dr, s.shade, flat_n);
  float n[3];
  rotate(d.m, s.normal, n);
  for (float& c : n) c = sign * c * d.inv_scale;
  return light_vertex(d, p, dr, s.shade, n);
}

// The vertex of a slot into each of `to`: its light from lit, its place,
// texture coordinates and fog (the view's fog times the polygon's level).
template <int copies>
void put_vertex(const decoder_t& d, const polygon_t& p, const slot_t& s, const lit_rows_t& lit,
                r3d_vertex_t* const (&to)[copies]) {
  const placed_t& q = d.placed[s.position];
  const __m128 position = _mm_loadu_ps(q.clip);
  const __m128 uv_colour = _mm_loadl_pi(lit.uv_colour, reinterpret_cast<const __m64*>(s.uv));
  // fog fog specular specular, then colour 2-3 beside fog and specular.
  const __m128 fog = _mm_shuffle_ps(_mm_set_ss(q.fog * p.fog_level), lit.colour_fog, _MM_SHUFFLE(3, 3, 0, 0));
  const __m128 colour_fog = _mm_shuffle_ps(lit.colour_fog, fog, _MM_SHUFFLE(2, 0, 1, 0));
  for (r3d_vertex_t* v : to) {
    float* f = v->position;
    _mm_storeu_ps(f, position);
    _mm_storeu_ps(f + 4, uv_colour);
    _mm_storeu_ps(f + 8, colour_fog);
    _mm_storeu_ps(f + 12, lit.light);
  }
}

// The polygon's vertices from its slots' lights: a quad's triangles are
// slots 0 1 2 and 0 2 3, so slots 0 and 2 are stored twice.
template <class Light>
void put_vertices(const decoder_t& d, const polygon_t& p, const slot_t* s, r3d_vertex_t* out, Light light) {
  if (p.count == 4) {
    put_vertex<2>(d, p, s[0], light(0), {out, out + 3});
    put_vertex<1>(d, p, s[1], light(1), {out + 1});
    put_vertex<2>(d, p, s[2], light(2), {out + 2, out + 4});
    put_vertex<1>(d, p, s[3], light(3), {out + 5});
  } else {
    for (uint32_t i = 0; i < 3; i++) put_vertex<1>(d, p, s[i], light(i), {out + i});
  }
}

// ---- output ----

// Extends the list's last batch when the polygon's vertices follow it with
// the same render state, else appends one. A list that cannot grow is
// emptied and the polygon's vertices stay without a batch.
void add_batch(const decoder_t& d, const state_t& st, uint32_t first, uint32_t count) {
  r3d_batch_list_t& list =
      (st.flags & k_batch_translucent) ? d.w->translucent[d.viewport] : d.w->opaque[d.viewport];
  if (d.opts.merge && list.count && list.batches) {
    r3d_batch_t& last = list.batches[list.count - 1];
    if (last.flags == st.flags && last.tex_origin == st.origin && last.tex_size == st.size &&
        last.format == st.format && uint64_t(last.first_vertex) + last.vertex_count == first) {
      last.vertex_count += count;
      return;
    }
  }
  if (!r3d_dl_room(&list.batches, &list.count, &list.capacity, list.count + 1ull, k_first_batches)) return;
  r3d_batch_t& b = list.batches[list.count++];
  b = r3d_batch_t{};
  b.flags = st.flags;
  b.tex_origin = st.origin;
  b.tex_size = st.size;
  b.format = st.format;
  b.viewport = uint8_t(d.viewport);
  b.first_vertex = first;
  b.vertex_count = count;
  b.model = d.model;
}

// The product r3d_model_faces takes for the front side, lane by lane: the
// turned normal times the sum, added up as dot adds. The back side's is
// its negation exactly (negating each term negates each rounded sum), so a
// side faces away when its product is positive and a NaN product draws
// both.
float facing(const drawn_t& dr) {
  const __m128 p = _mm_mul_ps(dr.turned, dr.sum);
  const __m128 d = _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, 1)), _mm_shuffle_ps(p, p, 2));
  return _mm_cvtss_f32(d);
}

// One side of the polygon, which faces the view. Answers false when the
// vertex array could not grow, which ends the model.
bool emit_pass(const decoder_t& d, const polygon_t& p, const drawn_t& dr, float sign) {
  const __m128 sides = _mm_set1_ps(sign);
  const uint32_t emitted = p.count == 4 ? 6 : 3;
  r3d_work_t* w = d.w;
  const uint32_t first = w->vertex_count;
  if (!r3d_dl_room(&w->vertices, &w->vertex_count, &w->vertex_capacity, uint64_t(first) + emitted,
                   k_first_vertices)) {
    return false;
  }
  float flat_n[4];
  _mm_storeu_ps(flat_n, _mm_mul_ps(_mm_mul_ps(sides, dr.turned), _mm_set1_ps(d.inv_scale)));
  r3d_vertex_t* out = w->vertices + first;
  const slot_t* s = d.slots + p.first_slot;
  if (p.even_light) {
    const lit_rows_t rows = light_vertex(d, p, dr, s[0].shade, flat_n);
    put_vertices(d, p, s, out, [&](uint32_t) { return rows; });
  } else {
    put_vertices(d, p, s, out, [&](uint32_t i) { return slot_light(d, p, dr, s[i], sign, flat_n); });
  }
  w->vertex_count = first + emitted;
  add_batch(d, dr.state, first, emitted);
  w->polygon_count++;
  return true;
}

// Answers false when the model must end. A polygon with no side facing the
// view is passed over before its colour and state are worked out; of a
// double-sided one, the side that faces is chosen without a branch on the
// view, both sides drawing (front first) only on an edge-on or NaN product.
bool draw_polygon(const decoder_t& d, const polygon_t& p) {
  drawn_t dr;
  // rotate's operations, lane by lane.
  dr.turned = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d.columns[0], _mm_set1_ps(p.normal[0])),
                                    _mm_mul_ps(d.columns[1], _mm_set1_ps(p.normal[1]))),
                         _mm_mul_ps(d.columns[2], _mm_set1_ps(p.normal[2])));
  __m128 sum = _mm_setzero_ps();
  const slot_t* s = d.slots + p.first_slot;
  for (uint32_t i = 0; i < p.count; i++) sum = _mm_add_ps(sum, _mm_loadu_ps(d.placed[s[i].position].view));
  dr.sum = sum;
  const float product = facing(dr);
  const bool front = !(product > 0);
  const bool back = p.double_sided && !(product < 0);
  if (!front && !back) return true;
  if (p.table_colour) {
    unpack_colour(poly_word(d.w->mem, d.w->ctab + p.colour_index), dr.colour);
  } else {
    std::memcpy(dr.colour, p.colour, sizeof dr.colour);
  }
  dr.alpha = p.material_alpha * d.node.opacity;
  if (p.half_alpha) dr.alpha *= 0.5f;
  if (dr.alpha <= 0 || p.never_drawn) return true;
  dr.state = node_state(p, dr.alpha, d.node);
  if (front && back) return emit_pass(d, p, dr, 1.0f) && emit_pass(d, p, dr, -1.0f);
  return emit_pass(d, p, dr, front ? 1.0f : -1.0f);
}

}  // namespace

// ---- memories ----

int r3d_model_mem(const r3d_mem_view_t* view, uint32_t address, r3d_model_mem_t* out) {
  *out = r3d_model_mem_t{};
  const uint64_t offset = uint64_t(address & 0xFFFFFF) * 4;
  if ((address & k_vrom_select) == 0) {
    *out = {view->poly, view->poly ? view->poly_bytes : 0, 0, offset};
  } else if (view->vrom && view->vrom_bytes) {
    *out = {view->vrom, view->vrom_bytes, 1, offset % view->vrom_bytes};
  }
  return out->words && header_fits(*out, 0) ? 1 : 0;
}

int mem_model_at(uint32_t address, r3d_model_mem_t* out) {
  return r3d_model_mem(&r3d_work()->mem, address, out);
}

uint32_t mem_poly_word(uint32_t index) { return poly_word(r3d_work()->mem, index); }

// ---- pieces shared with the line-of-sight pass ----

void r3d_model_vertex(const r3d_model_mem_t& mem, uint64_t at, bool unsigned_shade, r3d_model_slot_t& s) {
  for (int c = 0; c < 3; c++) {
    const uint32_t word = model_word(mem, at + c);
    s.pos[c] = float(signed24(word)) * k_position_scale;
    s.normal[c] = signed_byte(word);
  }
  const uint32_t w0 = model_word(mem, at);
  s.shade = unsigned_shade ? float(w0 & 0xFF) / 255.0f : signed_byte(w0);
  s.uv = model_word(mem, at + 3);
  s.words_at = int32_t(at * 4);
}

// Reused vertices first, in the order of their flags, then new ones from
// the words after the header. A flat polygon's slots all take its normal.
uint64_t r3d_model_slots(const r3d_model_mem_t& mem, uint64_t at, const uint32_t h[k_header_words],
                         r3d_model_slot_t remembered[4], r3d_model_slot_t slots[4]) {
  const uint32_t count = r3d_model_vertex_count(h);
  uint32_t filled = 0;
  for (int i = 0; i < 4 && filled < count; i++) {
    if (bit(h[0], i)) slots[filled++] = remembered[i];
  }
  const uint32_t fresh = count - filled;
  for (uint32_t n = 0; n < fresh; n++) {
    r3d_model_vertex(mem, at + k_header_words + uint64_t(k_vertex_words) * n, bit(h[0], 7), slots[filled + n]);
  }
  if (!bit(h[1], 3)) {
    float normal[3];
    polygon_normal(h, normal);
    for (uint32_t i = 0; i < count; i++) std::memcpy(slots[i].normal, normal, sizeof normal);
  }
  std::memcpy(remembered, slots, count * sizeof(r3d_model_slot_t));
  return k_header_words + uint64_t(k_vertex_words) * fresh;
}

uint32_t r3d_model_vertex_count(const uint32_t h[k_header_words]) { return bit(h[0], 6) ? 4 : 3; }

float r3d_model_alpha(const uint32_t h[k_header_words], float opacity) {
  float alpha = bit(h[6], 23) ? 1.0f : float((h[6] >> 18) & 0x1F) / 32.0f;
  alpha *= opacity;
  if (((h[0] >> 8) & 3) == 2) alpha *= 0.5f;
  return alpha;
}

// Contour polygons of formats 1-4 use the contour variants 8-11 of those
// formats.
r3d_model_state_t r3d_model_render_state(const uint32_t h[k_header_words], float alpha, r3d_node_state_t node) {
  state_t st{};
  const bool translucent = alpha < k_opaque_alpha;
  if (!bit(h[6], 10)) {
    st.flags = translucent ? k_batch_translucent | k_batch_poly_alpha : 0;
    return st;
  }
  uint32_t format = (h[6] >> 7) & 7;
  const bool contour = bit(h[6], 31) && format != 7;
  if (contour && format >= 1 && format <= 4) format += 7;
  st.flags = k_batch_textured;
  if (bit(h[2], 1)) st.flags |= k_batch_mirror_u;
  if (bit(h[2], 0)) st.flags |= k_batch_mirror_v;
  if (contour) st.flags |= k_batch_contour;
  if (h[6] & 7) st.flags |= k_batch_translucent | k_batch_tex_alpha;
  if (translucent) st.flags |= k_batch_translucent | k_batch_poly_alpha;
  const uint32_t x = ((h[4] & 0x1F) * 64 + ((h[5] >> 7) & 1) * 32 + uint32_t(node.tex_x)) & 2047;
  const uint32_t y = ((h[5] & 0x1F) * 32 + uint32_t(node.tex_y)) & 1023;
  const uint32_t page = (node.page_bits & 2) ? 2 : (((h[4] >> 6) & 1) ^ (node.page_bits & 1));
  st.origin = x | (y + page * 1024) << 16;
  st.size = texture_span((h[3] >> 3) & 7) | texture_span(h[3] & 7) << 16;
  st.format = uint8_t(format);
  return st;
}

float r3d_model_uv_scale(const uint32_t h[k_header_words]) { return bit(h[1], 6) ? 1.0f : 0.125f; }

r3d_model_clip_t r3d_model_clip(const r3d_lighting_t& l) {
  return {2.0f / (l.right - l.left), (l.right + l.left) / (l.right - l.left), 2.0f / (l.top - l.bottom),
          (l.top + l.bottom) / (l.top - l.bottom)};
}

void r3d_model_place(const float m[16], const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) {
    out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3];
  }
}

void r3d_model_to_clip(const r3d_model_clip_t& c, const float q[3], float out[4]) {
  out[0] = q[0] * c.sx + q[2] * c.ox;
  out[1] = q[1] * c.sy + q[2] * c.oy;
  out[2] = k_clip_z;
  out[3] = -q[2];
}

bool r3d_model_faces(const float m[16], const uint32_t h[k_header_words], const float view[][3], uint32_t count,
                     float sign) {
  float normal[3], n[3];
  polygon_normal(h, normal);
  rotate(m, normal, n);
  for (float& c : n) c = sign * c;
  float sum[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; i++) {
    for (int c = 0; c < 3; c++) sum[c] += view[i][c];
  }
  // Facing away: the product is positive. A NaN product draws.
  return !(dot(n, sum) > 0);
}

// ---- the decode ----

void r3d_model_decode(r3d_work_t* w, uint32_t address, const float matrix[16], r3d_node_state_t state,
                      const r3d_model_opts_t& opts) {
  w->model_count++;
  if (w->current_viewport >= k_r3d_max_viewports) return;
  // The line-of-sight pass tests the ray against the triangles; it wants no
  // vertices.
  if (w->los_mode) {
    r3d_los_decode(w, address, matrix, state);
    return;
  }
  r3d_model_mem_t mem;
  if (!r3d_model_mem(&w->mem, address, &mem)) return;
  cache_t* c = cache_of(w);
  if (!c) return;
  const kept_t* k = decoded_model(*c, mem);
  if (!k || k->polygons.count == 0) return;
  if (!r3d_dl_room(&c->placed.at, &c->placed.count, &c->placed.capacity, k->positions.count, k_first_pool)) {
    return;
  }
  place_positions(w, matrix, c->positions.at + k->positions.first, k->positions.count, c->placed.at);
  decoder_t d{};
  d.w = w;
  d.m = matrix;
  d.node = state;
  d.opts = opts;
  d.model = address;
  d.viewport = w->current_viewport;
  d.spot_on = w->viewports[d.viewport].spot_on != 0;
  d.inv_scale = state.scale == 0 ? 1.0f : 1.0f / state.scale;
  d.slots = c->slots.at + k->slots.first;
  d.placed = c->placed.at;
  for (int col = 0; col < 3; col++) d.columns[col] = _mm_setr_ps(matrix[col], matrix[4 + col], matrix[8 + col], 0);
  const polygon_t* polygons = c->polygons.at + k->polygons.first;
  for (uint32_t i = 0; i < k->polygons.count; i++) {
    if (!draw_polygon(d, polygons[i])) return;
  }
}

r3d_model_opts_t r3d_model_options() {
  const int nomerge = kt_switch_keep(&g_nomerge_switch, kt_sw::R3D_NOMERGE, value_given);
  return r3d_model_opts_t{r3d_step(), nomerge ? 0 : 1};
}

void draw_model_impl(uint32_t model, const float matrix[16], r3d_node_state_t state) {
  r3d_model_decode(r3d_work(), model, matrix, state, r3d_model_options());
}

// ---- kept models ----

void r3d_model_round_begin(r3d_work_t* w) {
  if (!w->models) return;
  w->models->round++;
  w->models->round_open = true;
}

void r3d_model_round_end(r3d_work_t* w) {
  if (!w->models) return;
  w->models->round++;
  w->models->round_open = false;
}

r3d_model_cache_stats_t r3d_model_cache_stats(const r3d_work_t* w) {
  return w->models ? w->models->stats : r3d_model_cache_stats_t{};
}

void r3d_model_cache_drop(r3d_work_t* w) {
  if (w->models) drop_models(*w->models);
}

void r3d_model_cache_free(r3d_work_t* w) {
  cache_t* c = w->models;
  if (!c) return;
  pool_free(c->models);
  pool_free(c->index);
  pool_free(c->words);
  pool_free(c->polygons);
  pool_free(c->slots);
  pool_free(c->positions);
  pool_free(c->placed);
  std::free(c);
  w->models = nullptr;
}
