// The scenery cell grid: the set-up's words and border, the ray walk over
// hand-built opacity rows (where a ray stops, what it marks and lists),
// the fan's edges, the depth buckets and the model list.
#include "game/course/scenery_grid.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using cell = std::pair<uint32_t, uint32_t>;  // (ix, iz)

constexpr float k_c = 128;  // the cell size of E = 4096

float f32_at(uint32_t address) { return kt_bits_float(peek32(address)); }

// The cells whose seen bit is set.
std::set<cell> seen_cells() {
  std::set<cell> cells;
  for (uint32_t iz = 0; iz < 32; iz++) {
    for (uint32_t ix = 0; ix < 32; ix++) {
      if (peek32(k_grid_seen + 4 * iz) & (0x80000000u >> ix)) cells.insert({ix, iz});
    }
  }
  return cells;
}

std::vector<uint32_t> cell_list() {
  std::vector<uint32_t> cells;
  for (uint32_t b = 0; b < peek32(k_grid_list_bytes); b += 4) cells.push_back(peek32(k_grid_list + b));
  return cells;
}

class SceneryGrid : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    grid({});
  }
  static void grid(const kt_test::scenery_grid& g) {
    kt_test::plant_scenery_grid(g);
    grid_set_up();
    grid_clear();
  }
  static void cast(float x0, float z0, float x1, float z1) {
    grid_cast_ray(x0, z0, x1, z1, f32_at(k_grid_inv_cell), f32_at(k_grid_cell), f32_at(k_grid_one));
  }
};

// ---- the set-up ------------------------------------------------------------------------

TEST_F(SceneryGrid, TheSetUpSizesTheGridFromItsExtent) {
  EXPECT_EQ(f32_at(k_grid_extent), 4096.0f);
  EXPECT_EQ(f32_at(k_grid_half_extent), 2048.0f);
  EXPECT_EQ(f32_at(k_grid_cell), 128.0f);
  EXPECT_EQ(f32_at(k_grid_half_cell), 64.0f);
  EXPECT_EQ(f32_at(k_grid_inv_cell), 1.0f / 128);
  EXPECT_EQ(f32_at(k_grid_one), 1.0f);
  const float corners[4][2] = {{4096, 0}, {0, 0}, {0, 4096}, {4096, 4096}};
  for (uint32_t q = 0; q < 4; q++) {
    EXPECT_EQ(f32_at(k_grid_corners + 8 * q), corners[q][0]) << q;
    EXPECT_EQ(f32_at(k_grid_corners + 8 * q + 4), corners[q][1]) << q;
  }
  const struct {
    uint32_t index;
    float x, z;
  } points[] = {{0, 0, 0}, {31, 0, 3968}, {32, 0, 4096}, {40, 1024, 4096},
                {64, 4096, 4096}, {95, 4096, 128}, {96, 4096, 0}, {127, 128, 0}};
  for (const auto& p : points) {
    EXPECT_EQ(f32_at(k_grid_border + 8 * p.index), p.x) << p.index;
    EXPECT_EQ(f32_at(k_grid_border + 8 * p.index + 4), p.z) << p.index;
  }
}

// Through its registered entry, the side takes its direction from the
// count register.
TEST_F(SceneryGrid, TheBorderSideMovesByTheCountRegister) {
  constexpr uint32_t k_table = 0x300000;
  const struct {
    uint32_t ctr;
    float x1, z1;
  } cases[] = {{0x33130, 12, 20}, {0x33138, 8, 20}, {0x33140, 10, 22}, {0x33148, 10, 18}};
  for (const auto& c : cases) {
    kt_ctx.ctr = c.ctr;
    kt_ctx.r[4] = k_table, kt_ctx.r[5] = 3, kt_ctx.r[3] = 4;
    kt_ctx.f[1] = 10, kt_ctx.f[2] = 20, kt_ctx.f[3] = 2;
    kt_call(k_fn_grid_edge_side);
    EXPECT_EQ(f32_at(k_table + 24), 10.0f) << std::hex << c.ctr;
    EXPECT_EQ(f32_at(k_table + 28), 20.0f) << std::hex << c.ctr;
    EXPECT_EQ(f32_at(k_table + 32), c.x1) << std::hex << c.ctr;
    EXPECT_EQ(f32_at(k_table + 36), c.z1) << std::hex << c.ctr;
  }
}

// ---- rays ------------------------------------------------------------------------------

// Each case a grid of its own: where the ray runs, what blocks it, and the
// cells it marks seen.
TEST_F(SceneryGrid, ARayMarksWhatItEntersUntilItIsStopped) {
  const float mid = 64;  // the middle of a cell
  const struct {
    const char* what;
    float x0, z0, x1, z1;
    std::vector<cell> opaque;
    std::set<cell> seen;
  } cases[] = {
      {"stops at the first opaque cell, which is seen", mid, mid, 10 * k_c + mid, mid,
       {{3, 0}, {5, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"an opaque start within half a cell goes on", 120, mid, 3 * k_c + mid, mid,
       {{0, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"an opaque start farther away ends at once", 10, mid, 3 * k_c + mid, mid,
       {{0, 0}}, {{0, 0}}},
      {"equal steps move along z first", mid, mid, 2 * k_c + mid, 2 * k_c + mid,
       {}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}},
      {"the end cell stops it", 5 * k_c + mid, 7 * k_c + mid, 5 * k_c + mid, 4 * k_c + mid,
       {{5, 2}}, {{5, 7}, {5, 6}, {5, 5}, {5, 4}}},
      {"the grid's edge stops it", 30 * k_c + mid, mid, 40 * k_c, mid, {}, {{30, 0}, {31, 0}}},
  };
  for (const auto& c : cases) {
    grid({.opaque = c.opaque});
    cast(c.x0, c.z0, c.x1, c.z1);
    EXPECT_EQ(seen_cells(), c.seen) << c.what;
  }
}

// The near rows copy the seen rows while a ray is within its first four
// steps; the cell list takes a seen cell with scenery once.
TEST_F(SceneryGrid, NearRowsAndTheCellList) {
  grid({.scenery = {{2, 7}, {6, 8}, {40, 9}}});
  cast(64, 64, 10 * k_c + 64, 64);
  EXPECT_EQ(peek32(k_grid_near), 0xF8000000u);  // cells 0..4
  EXPECT_EQ(peek32(k_grid_seen), 0xFFE00000u);  // cells 0..10
  cast(64, 64, 10 * k_c + 64, 64);
  EXPECT_EQ(cell_list(), (std::vector<uint32_t>{2, 6}));
  // The registered entry answers the opacity; a cell off the grid marks nothing.
  grid({.opaque = {{4, 1}}});
  const struct {
    uint32_t ix, iz, opaque;
  } marks[] = {{4, 1, 1}, {5, 1, 0}, {32, 1, 0}, {4, 32, 0}, {0xFFFFFFFF, 0, 0}};
  for (const auto& m : marks) {
    kt_ctx.r[3] = m.ix, kt_ctx.r[4] = m.iz;
    kt_call(k_fn_grid_start_in);
    EXPECT_EQ(kt_ctx.r[3], m.opaque) << m.ix << " " << m.iz;
  }
  EXPECT_EQ(seen_cells(), (std::set<cell>{{4, 1}, {5, 1}}));
}

// The heading-0 fan from the grid's middle runs from (0.707, -0.707) to
// (-0.707, -0.707): its edges end at the corners (E, 0) and (0, 0), the
// rays between them reach every cell of row 0, and nothing behind the
// start row is seen.
TEST_F(SceneryGrid, TheHeadingZeroFanCoversTheQuarterAhead) {
  const float one = 1.0f / 128;
  EXPECT_EQ(grid_fan_edge(0x2000, 2048, 2048, one, k_c, 1.0f), 96);
  EXPECT_EQ(grid_fan_edge(0x6000, 2048, 2048, one, k_c, 1.0f), 0);
  grid_clear();
  grid_cast_fan(0, 0, 0);
  EXPECT_EQ(peek32(k_grid_seen), 0xFFFFFFFFu);
  EXPECT_EQ(peek32(k_grid_seen + 4 * 16), 0x80000000u >> 16);
  for (uint32_t iz = 17; iz < 32; iz++) EXPECT_EQ(peek32(k_grid_seen + 4 * iz), 0u) << iz;
  // The sides of the wedge: row 8 sees from 8 to 24 at most.
  const uint32_t row8 = peek32(k_grid_seen + 4 * 8);
  EXPECT_NE(row8 & (0x80000000u >> 16), 0u);
  EXPECT_EQ(row8 & (0x80000000u >> 26), 0u);
  EXPECT_EQ(row8 & (0x80000000u >> 6), 0u);
}

// ---- buckets and models ------------------------------------------------------------------

// The current matrix maps a cell's centre to depth iz (plus a shift), so
// every cell of a row shares a depth.
void depth_by_row(float shift) {
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = 0;
  kt_ctx.f[k_mtx_first_reg + 8] = 1.0 / 128;  // Z axis, its z
  kt_ctx.f[k_mtx_first_reg + 11] = 15.5 + shift;
}

TEST_F(SceneryGrid, CellsSortIntoDepthBucketsOfEightNearestFirst) {
  std::vector<std::pair<uint32_t, uint16_t>> values;
  for (uint32_t k = 0; k < 1024; k++) values.push_back({k, uint16_t(k)});
  values.push_back({5 + 32 * 3, uint16_t(-5)});
  const struct {
    const char* what;
    float shift;
    std::vector<uint32_t> cells;
    std::vector<uint32_t> models;  // cell table value + the base
  } cases[] = {
      {"depths 0..7 share bucket 0", 0, {8 * 32, 5 + 7 * 32, 1, 5 + 3 * 32},
       {1005 + 7 * 32, 1001, 995, 1000 + 8 * 32}},
      {"a sixteenth cell in a bucket is dropped", 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
        1014}},
      {"a NaN depth goes last", std::numeric_limits<float>::quiet_NaN(), {64, 33}, {1064, 1033}},
      {"depths from 2^31 go last", 3e9f, {7, 40}, {1007, 1040}},
  };
  kt_test::plant_scenery_grid({.scenery = values});
  plant32(k_word_104030, 1000);
  grid_set_up();
  for (const auto& c : cases) {
    depth_by_row(c.shift);
    plant32(k_grid_list_bytes, 4 * uint32_t(c.cells.size()));
    for (uint32_t i = 0; i < c.cells.size(); i++) plant32(k_grid_list + 4 * i, c.cells[i]);
    kt_call(k_fn_grid_sort_cells);
    kt_call(k_fn_grid_cells_to_models);
    EXPECT_EQ(kt_ctx.r[3], c.models.size()) << c.what;
    EXPECT_EQ(peek32(k_grid_model_count), c.models.size()) << c.what;
    std::vector<uint32_t> models;
    for (uint32_t i = 0; i < c.models.size(); i++) models.push_back(peek32(k_grid_list + 4 * i));
    EXPECT_EQ(models, c.models) << c.what;
  }
  // The last case's cells went to bucket 127.
  EXPECT_EQ(peek8(k_grid_bucket_counts + 127), 2u);
  EXPECT_EQ(peek16(k_grid_buckets + 32 * 127 + 2), 40u);
}

// Under a turned view the depth is the point transform's z of the cell's
// centre, bucket by bucket in list order.
TEST_F(SceneryGrid, TheDepthIsTheViewsZOfTheCellsCentre) {
  std::vector<std::pair<uint32_t, uint16_t>> values;
  for (uint32_t k = 0; k < 1024; k++) values.push_back({k, uint16_t(k)});
  kt_test::plant_scenery_grid({.scenery = values});
  plant32(k_word_104030, 0);
  grid_set_up();
  const float view[12] = {0.8f, 0.1f, -0.6f, 0.0f, 1.0f, 0.3f, 0.6f, 0.2f, 0.8f, 7.5f, -3.0f, 250.25f};
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = view[i];
  std::vector<uint32_t> cells;
  for (uint32_t k = 3; k < 1024; k += 37) cells.push_back(k);
  plant32(k_grid_list_bytes, 4 * uint32_t(cells.size()));
  for (uint32_t i = 0; i < cells.size(); i++) plant32(k_grid_list + 4 * i, cells[i]);
  std::vector<std::vector<uint32_t>> buckets(128);
  for (uint32_t k : cells) {
    const double centre[3] = {float(float(k % 32) * k_c - 2048.0f) + 64.0f, 0.0,
                              float(float(k >> 5) * k_c - 2048.0f) + 64.0f};
    double seen[3];
    mtx_apply_point(centre, seen);
    const int32_t depth = kt_round_i32(std::fabs(seen[2]));
    buckets[depth < 0 || depth / 8 > 127 ? 127 : depth / 8].push_back(k);
  }
  std::vector<uint32_t> expected;
  for (const auto& b : buckets) expected.insert(expected.end(), b.begin(), b.end());
  grid_sort_cells();
  ASSERT_EQ(grid_cells_to_models(), expected.size());
  std::vector<uint32_t> models;
  for (uint32_t i = 0; i < expected.size(); i++) models.push_back(peek32(k_grid_list + 4 * i));
  EXPECT_EQ(models, expected);
}

// ---- counts past the lists -----------------------------------------------------------------

using std::chrono::steady_clock;

std::vector<uint8_t> ram_copy() { return {kt_ram_base, kt_ram_base + k_ram_size}; }

// Whether RAM outside [from, to) is as it was.
bool same_outside(const std::vector<uint8_t>& before, uint32_t from, uint32_t to) {
  return std::memcmp(before.data(), kt_ram_base, from) == 0 &&
         std::memcmp(before.data() + to, kt_ram_base + to, k_ram_size - to) == 0;
}

size_t occurrences(const std::string& log, const std::string& line) {
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
  return n;
}

// A cell list longer than its 2,336 words is sorted as far as its words
// go: the word after them (the model count, here a row-31 cell that alone
// would fill bucket 3) is never read, nothing outside the list's words is
// written, and the cut is said once across two fields.
TEST_F(SceneryGrid, ACellListPastItsWordsIsSortedToItsEnd) {
  std::vector<std::pair<uint32_t, uint16_t>> values;
  for (uint32_t k = 0; k < 1024; k++) values.push_back({k, uint16_t(k)});
  kt_test::plant_scenery_grid({.scenery = values});
  grid_set_up();
  const struct {
    uint32_t bytes;
    bool cut;
  } cases[] = {
      {4 * k_grid_list_words, false},
      {4 * k_grid_list_words + 4, true},
      {0xFFFF, true},
      {0xFFFFFFFF, true},
  };
  std::vector<uint8_t> at_size;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    grid_reset();
    depth_by_row(0);
    for (uint32_t i = 0; i < 1024; i++) plant32(k_grid_list + 4 * i, i % 32);  // row 0: bucket 0
    plant32(k_grid_model_count, 31 * 32);
    plant32(k_grid_list_bytes, c.bytes);
    const std::vector<uint8_t> before = ram_copy();
    kt_test::capture_log_begin();
    const auto start = steady_clock::now();
    grid_sort_cells();
    grid_sort_cells();
    const auto took = steady_clock::now() - start;
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(peek8(k_grid_bucket_counts + 3), 0u);
    EXPECT_TRUE(same_outside(before, k_grid_list, k_grid_model_count));
    const std::string said = "[scenery] the cell list holds " + std::to_string(c.bytes / 4) +
                             " cells, more than the 2336 of its words: 2336 sorted\n";
    EXPECT_EQ(occurrences(log, said), c.cut ? 1u : 0u) << log;
    if (!c.cut) EXPECT_EQ(log.find("[scenery]"), std::string::npos) << log;
    // Past the words the sort is the one at the list's size.
    std::vector<uint8_t> after = ram_copy();
    std::memset(after.data() + k_grid_list_bytes, 0, 4);  // the one word the cases differ in
    if (at_size.empty()) {
      at_size = after;
    } else {
      EXPECT_TRUE(after == at_size);
    }
  }
}

// A bucket count past the bucket's 16 slots is cut there: its cells are
// the bucket's own, never the next bucket's, and the model list stays
// within its words even when every bucket counts 255. Said once across two
// fields.
TEST_F(SceneryGrid, ABucketCountPastItsSlotsListsTheBucketAlone) {
  std::vector<std::pair<uint32_t, uint16_t>> values;
  for (uint32_t k = 0; k < 1024; k++) values.push_back({k, uint16_t(k)});
  kt_test::plant_scenery_grid({.scenery = values});
  plant32(k_word_104030, 0);
  const struct {
    uint32_t count;
    uint32_t buckets;  // the buckets that carry the count, from 0
  } cases[] = {{16, 4}, {17, 4}, {255, 4}, {255, k_grid_bucket_count}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " in " << c.buckets);
    grid_reset();
    for (uint32_t b = 0; b < k_grid_bucket_count; b++) {
      plant8(k_grid_bucket_counts + b, b < c.buckets ? c.count : 0);
      for (uint32_t i = 0; i < 16; i++) plant16(k_grid_buckets + k_grid_bucket_bytes * b + 2 * i, (16 * b + i) % 1024);
    }
    const std::vector<uint8_t> before = ram_copy();
    kt_test::capture_log_begin();
    const auto start = steady_clock::now();
    const uint32_t models = grid_cells_to_models();
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(same_outside(before, k_grid_list, k_grid_model_count + 4));
    EXPECT_LE(models, k_grid_bucket_count * k_grid_bucket_slots);
    if (c.buckets == 4) {
      ASSERT_EQ(models, 64u);
      for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(peek32(k_grid_list + 4 * i), i) << i;
    }
    const std::string said = "[scenery] depth bucket 0 holds " + std::to_string(c.count) +
                             " cells, more than its 16 slots: 16 listed\n";
    EXPECT_EQ(occurrences(log, said), c.count > 16 ? 1u : 0u) << log;
    // A second field says nothing more.
    for (uint32_t b = 0; b < 4; b++) plant8(k_grid_bucket_counts + b, c.count);
    kt_test::capture_log_begin();
    static_cast<void>(grid_cells_to_models());
    EXPECT_EQ(kt_test::capture_log_end().find("[scenery]"), std::string::npos);
  }
}

}  // namespace
