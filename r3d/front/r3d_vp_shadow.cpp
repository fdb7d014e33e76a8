// The viewport shadow: the game keeps one image of the viewport node it is
// about to emit and refreshes only its dirty parts before each scene slot.
// The shadow repeats each of those partial updates from the values the game
// computed, so the fast feed can read them unpacked; the game's finished
// image then checks it, and a disagreement is healed by taking that image.
// The commit turns the shadow into the field's viewport record and the
// viewport's header node into a root record.
#include "r3d/front/r3d_vp_shadow.h"

#include <cstring>
#include <iterator>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/walk/r3d_walk.h"
#include "runtime/core/log.h"
#include "runtime/ppc/bits.h"

namespace {

// ---- state ------------------------------------------------------------------------------

uint32_t g_vw[k_vp_words];     // the shadow
int g_vw_seeded;               // seeded since power-on or the last state load
int g_vw_wset;                 // the rectangle call ran since the seed or heal
float g_vw_wpx;                // the rectangle's width, not cut to 12 bits
int g_vw_stale;                // the last verification found a difference
uint32_t g_nodew[k_vp_words];  // the game's image at the last verification
uint32_t g_vw_mismatches;      // differing words over the run, for the log's limit

// ---- where each field of a partial update goes -----------------------------------------

// One field of a partial update: the bits it replaces in one shadow word.
struct vp_field {
  uint8_t word;
  uint8_t shift;
  uint8_t width;  // 32: the whole word
};

constexpr uint32_t field_mask(const vp_field& f) {
  return f.width >= 32 ? 0xFFFFFFFFu : ((1u << f.width) - 1) << f.shift;
}

// The flags land in word 0 and again, bit for bit, in word 27.
constexpr uint8_t k_vp_flags_copy = 27;
constexpr vp_field k_flags_fields[] = {
    {0, 3, 2},  // priority
    {0, 8, 2},
    {0, 2, 1},
    {0, 5, 1},  // viewport not walked
    {0, 7, 1},
};
static_assert(std::size(k_flags_fields) * 4 == sizeof(r3d_api_vp_flags_t));

// r1, r2 the origin in 1/16 pixel; r3, r4 the extents in 1/4 pixel.
constexpr vp_field k_rect_fields[] = {
    {26, 16, 14},
    {26, 0, 14},
    {20, 16, 12},
    {20, 0, 12},
};

constexpr vp_field k_projection_fields[] = {{8, 0, 32}, {9, 0, 32}, {10, 0, 32}, {11, 0, 32}};
constexpr vp_field k_sun_level_fields[] = {{7, 0, 32}};
constexpr vp_field k_sun_dir_fields[] = {{4, 0, 32}, {5, 0, 32}, {6, 0, 32}};

// In the order of r3d_api_fog_spot_t.
constexpr vp_field k_fog_spot_fields[] = {
    {28, 16, 14},  // line-of-sight pixel y
    {28, 0, 14},   // line-of-sight pixel x
    {29, 0, 16},   // spot centre y
    {30, 0, 16},   // spot centre x
    {29, 16, 8},   // spot extent y
    {30, 16, 8},   // spot extent x
    {31, 0, 32},   // spot attenuation
    {32, 11, 3},   // spot colour bits
    {32, 8, 3},    // spot fog colour bits
    {32, 0, 8},    // low byte of word 32
    {33, 0, 32},   // spot depth term
    {34, 16, 8},   // fog red
    {34, 8, 8},    // fog green
    {34, 0, 8},    // fog blue
    {35, 0, 32},   // fog density
    {36, 16, 8},   // spot fog level
    {36, 8, 8},    // ambient level
    {36, 0, 8},    // low byte of word 36
    {37, 16, 8},   // fog-colour level
    {37, 0, 16},   // fog offset
    {23, 0, 24},   // LOD-table base
};
static_assert(std::size(k_fog_spot_fields) * 4 == sizeof(r3d_api_fog_spot_t));

// Each value replaces its field's bits, base words further on; the rest of
// the word is kept.
template <size_t n>
void place_fields(const vp_field (&fields)[n], const uint32_t* values, uint32_t base = 0) {
  for (size_t i = 0; i < n; i++) {
    const vp_field& f = fields[i];
    uint32_t mask = field_mask(f);
    uint32_t& word = g_vw[base + f.word];
    word = (word & ~mask) | ((values[i] << f.shift) & mask);
  }
}

// A partial update: the call's words hashed in argument order, then, while
// recording, each placed into its field. 1 when it took effect.
template <size_t n>
int update(uint32_t tag, const vp_field (&fields)[n], const uint32_t (&values)[n]) {
  r3d_hash_call(tag, values, n);
  if (!r3d_rec_on()) return 0;
  place_fields(fields, values);
  return 1;
}

// ---- verification ----------------------------------------------------------------------

// Words that the shadow models in full or in part: 0, 4-11, 20, 23, 26 and
// 28-37. The others are carried from the seed or the last heal unchecked.
constexpr uint64_t k_vp_compared_words = 0x3FF4900FF1ull;
// Of word 0 only the priority and the not-walked bit are checked.
constexpr uint32_t k_vp_word0_compared = 0x38;
// While the rectangle call has run, word 20's low 12 bits hold only the
// low bits of a width that may need more; the record's width float has it.
constexpr uint32_t k_vp_rect_word = 20;
constexpr uint32_t k_vp_rect_word_compared = 0xFFFFF000;
constexpr uint32_t k_vp_mismatches_logged = 6;

uint32_t compared_bits(uint32_t word) {
  if (word == 0) return k_vp_word0_compared;
  if (word == k_vp_rect_word && g_vw_wset) return k_vp_rect_word_compared;
  return 0xFFFFFFFFu;
}

// The number of compared words in which the shadow and image differ; the
// first few of the run are logged.
uint32_t count_differences(const uint32_t image[k_vp_words]) {
  uint32_t differing = 0;
  for (uint32_t w = 0; w < k_vp_words; w++) {
    if (!((k_vp_compared_words >> w) & 1)) continue;
    if (((g_vw[w] ^ image[w]) & compared_bits(w)) == 0) continue;
    differing++;
    if (g_vw_mismatches++ < k_vp_mismatches_logged)
      kt_log_write("[r3d-game] viewport node word %02X: shadow %08X node %08X\n", w, g_vw[w],
                   image[w]);
  }
  return differing;
}

// ---- the commit --------------------------------------------------------------------------

void hash_commit(uint32_t address, const r3d_api_root_t* root) {
  r3d_hash_call(k_tag_viewport_commit, &address, 1);
  r3d_hash_mix(root ? 1 : 0);
  if (!root) return;
  uint32_t words[1 + k_cull_node_words];
  words[0] = root->address;
  std::memcpy(words + 1, root->node, sizeof root->node);
  r3d_hash_words(words, std::size(words));
}

void add_viewport_record(uint32_t address) {
  r3d_vp_rec_t record;
  record.address = address;
  std::memcpy(record.shadow, g_vw, sizeof g_vw);
  std::memcpy(record.node, g_nodew, sizeof g_nodew);
  record.rect_set = uint32_t(g_vw_wset);
  record.width_px = g_vw_wpx;
  r3d_rec_viewport_add(&record);  // a field past 64 viewports keeps the board's words
}

// The header node as a root record, with the matrix of its slot. Slot 0
// carries no matrix; a slot never written has none to give, and the root is
// left out, so the slot is looked at before a record is taken.
void add_root_record(const r3d_api_root_t* root) {
  constexpr uint32_t k_slot_word = 3;
  constexpr uint32_t k_slot_mask = 0xFFF;
  uint32_t slot = root->node[k_slot_word] & k_slot_mask;
  const r3d_mtx_latest_t* latest = slot ? r3d_rec_latest(slot) : nullptr;
  if (slot && !(latest && latest->written)) return;
  r3d_node_rec_t* record = r3d_rec_root_take();
  if (!record) return;
  record->generation = r3d_rec_field_generation();
  record->kind = k_node_root;
  record->address = root->address;
  std::memcpy(record->words, root->node, sizeof root->node);
  if (!latest) return;
  record->has_matrix = 1;
  r3d_sc_mat_from_words(latest->words, record->matrix);
}

}  // namespace

// ---- the game's calls --------------------------------------------------------------------

int r3d_api_game_vp_seeded() { return g_vw_seeded; }

int r3d_api_game_vp_seed(const uint32_t words[k_vp_words]) {
  r3d_hash_call(k_tag_vp_seed, words, k_vp_words);
  if (!r3d_rec_on()) return 0;
  std::memcpy(g_vw, words, sizeof g_vw);
  g_vw_seeded = 1;
  g_vw_wset = 0;
  return 1;
}

int r3d_api_game_vp_flags(const r3d_api_vp_flags_t* flags) {
  uint32_t values[std::size(k_flags_fields)];
  std::memcpy(values, flags, sizeof values);
  if (!update(k_tag_vp_flags, k_flags_fields, values)) return 0;
  place_fields(k_flags_fields, values, k_vp_flags_copy);
  return 1;
}

int r3d_api_game_vp_rect(uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4) {
  const uint32_t values[] = {r1, r2, r3, r4};
  if (!update(k_tag_vp_rect, k_rect_fields, values)) return 0;
  g_vw_wset = 1;
  g_vw_wpx = float(r4) * 0.25f;
  return 1;
}

int r3d_api_game_vp_projection(float a, float b, float c, float d) {
  const uint32_t values[] = {kt_float_bits(a), kt_float_bits(b), kt_float_bits(c),
                             kt_float_bits(d)};
  return update(k_tag_vp_projection, k_projection_fields, values);
}

int r3d_api_game_vp_sun_level(float level) {
  const uint32_t values[] = {kt_float_bits(level)};
  return update(k_tag_vp_sun_level, k_sun_level_fields, values);
}

int r3d_api_game_vp_sun_dir(float x, float y, float z) {
  const uint32_t values[] = {kt_float_bits(x), kt_float_bits(y), kt_float_bits(z)};
  return update(k_tag_vp_sun_dir, k_sun_dir_fields, values);
}

int r3d_api_game_vp_fog_spot(const r3d_api_fog_spot_t* fields) {
  uint32_t values[std::size(k_fog_spot_fields)];
  std::memcpy(values, fields, sizeof values);
  return update(k_tag_vp_fog_spot, k_fog_spot_fields, values);
}

// Not hashed: the image is the game's own packing of what the setters
// already hashed.
int r3d_api_game_vp_verify(const uint32_t image[k_vp_words]) {
  if (!r3d_rec_on() || !g_vw_seeded) {
    g_vw_stale = 0;
    return 0;
  }
  std::memcpy(g_nodew, image, sizeof g_nodew);
  uint32_t differing = count_differences(image);
  g_vw_stale = differing ? 1 : 0;
  if (differing) {
    g_vw_wset = 0;
    std::memcpy(g_vw, image, sizeof g_vw);
  }
  return 1;
}

int r3d_api_game_viewport_commit(uint32_t address, const r3d_api_root_t* root) {
  hash_commit(address, root);
  if (!r3d_rec_on()) return 0;
  if (root) {
    for (uint32_t i = 0; i < k_cull_node_words; i++) r3d_rec_put(root->address + i, root->node[i]);
  }
  if (!g_vw_seeded) return 1;
  // A stale shadow was healed from the game's image after the setters ran;
  // the fast feed then takes this viewport from the board's words instead.
  if (!g_vw_stale) add_viewport_record(address);
  if (root) add_root_record(root);
  return 1;
}

// ---- lifecycle -------------------------------------------------------------------------------

void r3d_vp_shadow_unseed() { g_vw_seeded = 0; }

void r3d_vp_shadow_reset() {
  std::memset(g_vw, 0, sizeof g_vw);
  std::memset(g_nodew, 0, sizeof g_nodew);
  g_vw_seeded = 0;
  g_vw_wset = 0;
  g_vw_wpx = 0.0f;
  g_vw_stale = 0;
  g_vw_mismatches = 0;
}
