// The level-of-detail table in guest memory, its copy into the culling
// copy, and the slots the game sets at power-on and per course.
#include "game/world/lod.h"

#include "game/system/fprf.h"
#include "game/system/system_map.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

// ---- the power-on table ------------------------------------------------------------------

namespace {

// The power-on slots as their distances' sources: 'A' the image's half,
// 'B' its tenth, 'c' the next word of the distance run.
struct lod_init_pattern {
  uint32_t slot;
  char sources[k_lod_distances + 1];
};

constexpr lod_init_pattern k_lod_init_patterns[k_lod_init_rows] = {
    {0, "Accccccc"},   {1, "ccccBBcc"},  {2, "cccccccc"},  {3, "cccccccc"},  {4, "cccccccc"},
    {5, "BBcccccc"},   {6, "cccccccc"},  {7, "cccccccc"},  {8, "cccccccc"},  {9, "cccccccc"},
    {10, "ccccccBc"},  {11, "ccccccBc"}, {12, "BBcccccc"}, {13, "ccccBBcc"}, {14, "BBcccccc"},
    {15, "ccccBBcc"},  {16, "cccccccc"}, {17, "ccBBcccc"}, {18, "cccccccc"}, {20, "cccccccc"},
    {21, "BBcccccc"},  {22, "BBcccccc"}, {23, "ccBBcccc"}, {24, "ccBBcccc"}, {25, "cccccccc"},
    {26, "AAcccccc"},  {27, "cccccccc"}, {28, "cccccccc"}, {30, "ccccccBc"}, {31, "cccccccc"},
    {32, "ccccccBc"},  {33, "ccccccBc"}, {35, "cccccccc"}, {36, "cccccccc"}, {37, "cccccccc"},
    {40, "Accccccc"},  {42, "Accccccc"}, {127, "AAcccccc"},
};

constexpr bool patterns_well_formed() {
  for (const lod_init_pattern& p : k_lod_init_patterns) {
    if (p.slot >= k_cull_lod_slots || p.sources[k_lod_distances] != '\0') return false;
    for (uint32_t i = 0; i < k_lod_distances; i++) {
      char s = p.sources[i];
      if (s != 'A' && s != 'B' && s != 'c') return false;
    }
  }
  return true;
}
static_assert(patterns_well_formed());

constexpr std::array<lod_init_row, k_lod_init_rows> rows_from_patterns() {
  std::array<lod_init_row, k_lod_init_rows> rows{};
  uint32_t next = k_lod_distance_run;
  for (uint32_t r = 0; r < k_lod_init_rows; r++) {
    rows[r].slot = k_lod_init_patterns[r].slot;
    for (uint32_t i = 0; i < k_lod_distances; i++) {
      char s = k_lod_init_patterns[r].sources[i];
      if (s == 'c') {
        rows[r].distances[i] = next;
        next += 4;
      } else {
        rows[r].distances[i] = s == 'A' ? k_image_half : k_image_tenth;
      }
    }
  }
  return rows;
}

constexpr std::array<lod_init_row, k_lod_init_rows> k_rows = rows_from_patterns();

// The rows take the whole run, each of its words once and none beyond.
constexpr uint32_t last_run_word() {
  uint32_t last = 0;
  for (const lod_init_row& row : k_rows) {
    for (uint32_t address : row.distances) {
      if (address >= k_lod_distance_run && address > last) last = address;
    }
  }
  return last;
}
constexpr uint32_t run_words_taken() {
  uint32_t n = 0;
  for (const lod_init_row& row : k_rows) {
    for (uint32_t address : row.distances) n += address >= k_lod_distance_run;
  }
  return n;
}
static_assert(last_run_word() == k_lod_distance_run_last);
static_assert(run_words_taken() == (k_lod_distance_run_last - k_lod_distance_run) / 4 + 1);

}  // namespace

const std::array<lod_init_row, k_lod_init_rows> k_lod_inits = k_rows;

// ---- slots ------------------------------------------------------------------------------

namespace {

uint32_t slot_address(uint32_t slot) { return k_lod_table + k_lod_slot_bytes * slot; }

// A board word into the table, byte-reversed as the board reads it.
void put_board_word(uint32_t address, float value) {
  kt_w32(address, __builtin_bswap32(kt_float_bits(value)));
}

// K / max(end - start, m): the span rounded to single precision, taken when
// its difference from m is zero or more and m otherwise, so that a NaN span
// fades over m too; the quotient in double precision, rounded to single.
float fade_scale(double start, double end) {
  double k = kt_rf32(k_image_one);
  double m = kt_rf32(k_lod_min_span);
  double span = kt_single(end - start);
  double over = kt_single(span - m) >= 0 ? span : m;
  return static_cast<float>(k / over);
}

}  // namespace

void lod_mark(uint32_t bitmap, uint32_t slot) {
  uint32_t word = bitmap + 4 * (slot / 32);
  kt_w32(word, kt_r32(word) | (0x80000000u >> (slot % 32)));
}

void r3d_lod_set(uint32_t slot, const double distances[8]) {
  float starts[k_lod_pairs];
  float scales[k_lod_pairs];
  for (uint32_t i = 0; i < k_lod_pairs; i++) {
    starts[i] = static_cast<float>(distances[2 * i]);
    scales[i] = fade_scale(distances[2 * i], distances[2 * i + 1]);
  }
  lod_mark(k_lod_changed_0, slot);
  lod_mark(k_lod_changed_1, slot);
  uint32_t at = slot_address(slot);
  for (uint32_t i = 0; i < k_lod_pairs; i++) {
    put_board_word(at + 8 * i, starts[i]);
    put_board_word(at + 8 * i + 4, scales[i]);
  }
  world_scene().lod_set(slot, starts, scales);
}

// ---- the table as a whole ---------------------------------------------------------------

void r3d_lod_table_init() {
  // The count comes with the course scene's data. The table and the
  // culling copy's LOD area each hold 1,024 words, and a larger count would
  // copy from past the table over the node pool behind the area: a count
  // above 1,024 copies the whole table, and 0 copies nothing.
  uint32_t count = kt_r32(k_lod_table_count);
  if (count > k_lod_table_words) count = k_lod_table_words;
  uint32_t base = kt_r32(k_cull_copy_base);
  for (uint32_t i = 0; i < count; i++) {
    kt_w32(cull_guest(base, k_cull_lod_table + i), kt_r32(k_lod_table + 4 * i));
  }
  // Every slot marked: every bit of both bitmaps set.
  for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
    kt_w32(k_lod_changed_0 + 4 * w, 0xFFFFFFFF);
    kt_w32(k_lod_changed_1 + 4 * w, 0xFFFFFFFF);
  }
}

void lod_table_setup() {
  for (const lod_init_row& row : k_lod_inits) {
    double distances[k_lod_distances];
    for (uint32_t i = 0; i < k_lod_distances; i++) distances[i] = kt_rf32(row.distances[i]);
    r3d_lod_set(row.slot, distances);
  }
}

void lod_course_distances(double out[8]) {
  uint32_t at = k_lod_course_far + k_lod_course_far_bytes * kt_r8(k_course);
  for (uint32_t i = 0; i < k_lod_distances; i++) out[i] = kt_rf32(at + 4 * i);
}

void lod_set_course_far() {
  double distances[k_lod_distances];
  lod_course_distances(distances);
  r3d_lod_set(k_lod_course_slot, distances);
}

// ---- adapters ---------------------------------------------------------------------------

void lod_set_abi() {
  double distances[k_lod_distances];
  for (uint32_t i = 0; i < k_lod_distances; i++) distances[i] = kt_ctx.f[1 + i];
  r3d_lod_set(kt_ctx.r[3], distances);
}

// The guest routine ends on the last scale's single-precision rounding,
// which leaves its class in FPSCR: the scale just written to the slot.
void lod_set_course_far_abi() {
  lod_set_course_far();
  uint32_t last_scale = slot_address(k_lod_course_slot) + 8 * (k_lod_pairs - 1) + 4;
  sc_fprf(kt_bits_float(__builtin_bswap32(kt_r32(last_scale))));
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_lod_table_init KT_NATIVE(r3d_lod_table_init)
WORLD_LOD_ROUTINES(KT_ROUTINE_FORMS)
