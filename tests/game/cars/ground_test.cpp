// The course ground grid, probes and search on synthetic courses: the cell
// of a point (rounding and wrap), the probes' defaults and kinds, the
// search's choice among overlapping, take-at-once, shared-edge, split and
// three-sided entries, the bilinear map, the quadratic, and the guest
// entries' registers.
#include "game/cars/ground.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/cars/ground_patch.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::course_builder;
using kt_test::course_point;
using kt_test::ground_polygon;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant32;

constexpr float k_default_height = -777.0f;  // K(0x62F08)
constexpr float k_best_height = 1.0e6f;      // K(0x62F2C)
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

class CarsGround : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    ground_search_reset();
    kt_test::plant_ground_constants(k_default_height, k_best_height);
  }

  // Plants the polygons listed in the cell of (8, 8) in this order; returns
  // that cell's list index.
  static uint32_t plant_stack(const std::vector<ground_polygon>& polygons) {
    course_builder b;
    b.stack(course_builder::cell(8, 8), polygons);
    EXPECT_TRUE(b.plant());
    return peek16(b.cell_table() + 2 * course_builder::cell(8, 8));
  }
};

// ---- the grid ------------------------------------------------------------------------------

TEST_F(CarsGround, CellRoundsTiesToEvenAndWraps) {
  struct row {
    double x, z;
    int32_t col, row;
  };
  const row rows[] = {
      {-1024, -1024, 0, 0},   {1023.4, -1024, 127, 0}, {1024, -1024, 0, 0},
      {-1024.5, -1024, 0, 0}, {-1025.5, -1024, 127, 0}, {-1008.5, -1024, 1, 0},
      {-1007.5, 0, 1, 64},    {0, 1023.6, 64, 0},       {k_nan, -1024, 64, 0},
      // Outside the 32-bit range on either side: 0x80000000, as NaN gives.
      {3e9, -1024, 64, 0},    {-3e9, 3e9, 64, 64},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "x " << r.x << " z " << r.z);
    EXPECT_EQ(ground_grid_cell(r.x, r.z), r.col | r.row << 7);
    kt_ctx.f[1] = r.x;
    kt_ctx.f[3] = r.z;
    ground_cell_abi();
    EXPECT_EQ(kt_ctx.r[3], uint32_t(r.col | r.row << 7));
  }
}

// ---- the probes ----------------------------------------------------------------------------

TEST_F(CarsGround, ProbeKindsAndDefaults) {
  struct row {
    uint8_t attribute;  // 0xFF: the point's cell lists nothing
    int32_t polygon, road;
    uint32_t mask;
    bool found;
  };
  const row rows[] = {
      {0xFF, 7, 9, 1, false},       {1, 0, 0, 0x2, true},  {5, 0, 9, 0x20, true},
      {31, 0, 9, 0x80000000, true}, {0x21, 0, 0, 0x2, true}, {0, 0, 9, 1, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "attribute " << int(r.attribute));
    kt_test::reset_board();
    SetUp();
    course_builder b;
    b.polygon(kt_test::with_attribute(kt_test::flat_quad(0, 0, 16, 16, 3.5f),
                                      r.attribute == 0xFF ? 1 : r.attribute));
    if (r.attribute == 0xFF) b.empty_cell(course_builder::cell(8, 8));
    ASSERT_TRUE(b.plant());
    for (int mode : {k_ground_mode_planar, k_ground_mode_curved}) {
      ground_probe_result got{};
      ground_probe_mode(&got, mode, 8, 3, 8, 7, 9);
      if (mode == k_ground_mode_planar || !r.found) {
        EXPECT_EQ(got.height, r.found ? 3.5f : k_default_height);
      } else {
        EXPECT_NEAR(got.height, 3.5f, 1e-5);
      }
      EXPECT_EQ(got.polygon, r.polygon);
      EXPECT_EQ(got.road_polygon, r.road);
      EXPECT_EQ(got.kind_mask, r.mask);
      EXPECT_EQ(got.found, r.found);
    }
  }
}

// The guest entry: results, the leftovers of a found and of a missed probe,
// and the current matrix rounded back.
TEST_F(CarsGround, ProbeEntryRegisters) {
  course_builder b;
  b.polygon(kt_test::with_attribute(kt_test::flat_quad(0, 0, 16, 16, 2.0f), 5));
  b.empty_cell(course_builder::cell(40, 8));
  ASSERT_TRUE(b.plant());
  const double third = 1.0 / 3.0;
  for (bool found : {true, false}) {
    SCOPED_TRACE(found);
    for (int i = 0; i < 32; i++) kt_ctx.f[i] = third;
    kt_ctx.r[2] = 0x1234;
    kt_ctx.r[6] = 0x5678;
    kt_ctx.r[3] = 7;
    kt_ctx.r[4] = 9;
    kt_ctx.f[1] = found ? 8.25 : 40.25;
    kt_ctx.f[2] = 1.0;
    kt_ctx.f[3] = 8.5;
    kt_ctx.xer = k_xer_so;
    ground_probe_abi();
    EXPECT_EQ(kt_ctx.r[3], found ? 0u : 7u);
    EXPECT_EQ(kt_ctx.r[4], 9u);
    EXPECT_EQ(kt_ctx.r[5], found ? 0x20u : 1u);
    EXPECT_EQ(kt_ctx.f[2], found ? 2.0 : double(k_default_height));
    EXPECT_EQ(kt_ctx.f[1], found ? 8.25 : 40.25);
    EXPECT_EQ(kt_ctx.f[3], 8.5);
    EXPECT_EQ(kt_ctx.r[10], 8u << 20);
    EXPECT_EQ(uint32_t(std::bit_cast<uint64_t>(kt_ctx.f[0])), 8u);  // 8.5 to even
    EXPECT_EQ(kt_ctx.f[12], double(float(third)));
    EXPECT_EQ(kt_ctx.f[25], double(float(third)));
    if (found) {
      EXPECT_EQ(kt_ctx.r[0], 1u);
      EXPECT_EQ(kt_crf(0), k_cr_gt | k_cr_so);  // 0x20 against 2
      EXPECT_EQ(kt_ctx.r[2], 0x1234u);
    } else {
      EXPECT_EQ(kt_ctx.r[2], 0x60000u);
      EXPECT_EQ(kt_ctx.r[6], 0u);
      EXPECT_EQ(kt_crf(0), k_cr_eq | k_cr_so);  // the empty list is list 0
    }
  }
}

// ---- the search ----------------------------------------------------------------------------

TEST_F(CarsGround, SearchChoosesAmongEntries) {
  using kt_test::flat_quad;
  using kt_test::take_at_once;
  struct row {
    const char* what;
    std::vector<ground_polygon> polygons;
    double x, y, z;
    int32_t polygon;
    double height;
    uint32_t flags;  // 0xDEAD: left as it was
  };
  const ground_polygon nan_quad = flat_quad(0, 0, 16, 16, k_nan);
  // x <= z inside [0, 16] x [0, 16], at height 10.
  const ground_polygon tri = kt_test::triangle({0, 10, 0}, {0, 10, 16}, {16, 10, 16});
  const std::vector<row> rows = {
      {"empty list", {}, 8, 0, 8, -1, k_best_height, 0xDEAD},
      {"nearer of 10 and 20", {flat_quad(0, 0, 16, 16, 10), flat_quad(0, 0, 16, 16, 20)}, 8, 14,
       8, 0, 10, 0},
      {"a tie keeps the first", {flat_quad(0, 0, 16, 16, 20), flat_quad(0, 0, 16, 16, 10)}, 8,
       15, 8, 0, 20, 0},
      {"the second when nearer", {flat_quad(0, 0, 16, 16, 10), flat_quad(0, 0, 16, 16, 20)}, 8,
       16, 8, 1, 20, 0},
      {"take at once beats a nearer entry",
       {flat_quad(0, 0, 16, 16, 10), take_at_once(flat_quad(0, 0, 16, 16, 20)),
        flat_quad(0, 0, 16, 16, 10)},
       8, 10, 8, 1, 20, 4},
      {"outside every polygon", {flat_quad(0, 0, 4, 4, 10)}, 8, 10, 8, -1, k_best_height, 0xDEAD},
      {"shared edge: both inside, the nearer",
       {flat_quad(0, 0, 8, 16, 10), flat_quad(8, 0, 16, 16, 20)}, 8, 19, 8, 1, 20, 0},
      {"shared edge: a tie keeps the earlier",
       {flat_quad(0, 0, 8, 16, 10), flat_quad(8, 0, 16, 16, 20)}, 8, 15, 8, 0, 10, 0},
      {"a NaN height never wins", {nan_quad, flat_quad(0, 0, 16, 16, 10), nan_quad}, 8, 10, 8, 1,
       10, 0},
      {"a NaN height alone", {nan_quad}, 8, 10, 8, -1, k_best_height, 0xDEAD},
      {"none nearer than the start", {flat_quad(0, 0, 16, 16, 10)}, 8, float(k_best_height) + 10,
       8, -1, k_best_height, 0xDEAD},
      {"three-sided skips edge c2-c3",
       {kt_test::with_entry_flags(flat_quad(0, 0, 16, 16, 10), k_ground_entry_three_sided)}, 17,
       10, 8, 0, 10, 1},
      {"a triangle: inside", {tri}, 4, 10, 12, 0, 10, 1},
      {"a triangle: past its long edge", {tri}, 12, 10, 4, -1, k_best_height, 0xDEAD},
      {"without the flag the edge holds", {flat_quad(0, 0, 16, 16, 10)}, 17, 10, 8, -1,
       k_best_height, 0xDEAD},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::reset_board();
    SetUp();
    const uint32_t list = plant_stack(r.polygons);
    double height = 0;
    uint32_t flags = 0xDEAD;
    EXPECT_EQ(ground_search(list, r.x, r.y, r.z, k_ground_mode_planar, &height, &flags),
              r.polygon);
    EXPECT_EQ(height, r.height);
    EXPECT_EQ(flags, r.flags);
  }
}

// A split quad, non-planar: the triangles (c0, c1, c2) and (c0, c2, c3)
// give different heights off the diagonal; a point on it takes the first.
TEST_F(CarsGround, SplitQuadTriangles) {
  // Corners (0,0) y 0, (0,16) y 16, (16,16) y 0, (16,0) y 8.
  ground_polygon p = kt_test::split(kt_test::flat_quad(0, 0, 16, 16, 0));
  p.corner[1].y = 16;
  p.corner[3].y = 8;
  const uint32_t list = plant_stack({p});
  struct row {
    double x, z, height;
  };
  // Triangle (c0, c1, c2): y = z - x. Triangle (c0, c2, c3): y = (x - z) / 2.
  const row rows[] = {{4, 12, 8}, {12, 4, 4}, {6, 6, 0}, {8, 8, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << ", " << r.z);
    double height = 0;
    uint32_t flags = 0;
    EXPECT_EQ(ground_search(list, r.x, 0, r.z, k_ground_mode_planar, &height, &flags), 0);
    EXPECT_EQ(height, r.height);
    EXPECT_EQ(flags, k_ground_entry_split >> 16);
  }
  // The diagonal point's leftovers: the split test compared zero with -f = 0.
  kt_ctx.f[1] = 6;
  kt_ctx.f[2] = 0;
  kt_ctx.f[3] = 6;
  kt_ctx.r[3] = list;
  kt_set_crf_bits(2, k_cr_lt);  // mode 8
  ground_search_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.f[2], 0.0);
}

// Plane heights on ramps, and the bilinear map (mode 4 with a split entry).
TEST_F(CarsGround, PlaneAndBilinearHeights) {
  const uint32_t list = plant_stack({kt_test::ramp_quad(0, 0, 16, 16, 1, 9)});
  double height = 0;
  uint32_t flags = 0;
  EXPECT_EQ(ground_search(list, 4, 0, 8, k_ground_mode_planar, &height, &flags), 0);
  EXPECT_EQ(height, 3.0);
  EXPECT_EQ(ground_search(list, 4, 0, 8, k_ground_mode_bilinear, &height, &flags), 0);
  EXPECT_EQ(height, 3.0);  // no split flag: the plane

  kt_test::reset_board();
  SetUp();
  // The unit square with corner heights 0, 1, 2, 1: 1 at its centre.
  ground_polygon sq = kt_test::split(kt_test::flat_quad(0, 0, 1, 1, 0));
  sq.corner[1].y = 1;
  sq.corner[2].y = 2;
  sq.corner[3].y = 1;
  course_builder b;
  b.stack(course_builder::cell(0.5f, 0.5f), {sq});
  ASSERT_TRUE(b.plant());
  const uint32_t unit = peek16(b.cell_table() + 2 * course_builder::cell(0.5f, 0.5f));
  EXPECT_EQ(ground_search(unit, 0.5, 0, 0.5, k_ground_mode_bilinear, &height, &flags), 0);
  EXPECT_EQ(height, 1.0);
  // Bilinear at (0.25, 0.75): s = 0.75 along c0->c1, t = 0.25 along c0->c3:
  // 0.75 * 0.25 * 0 + 0.75 * 0.75 * 1 + 0.75 * 0.25 * 2 + 0.25 * 0.25 * 1 = 1.
  EXPECT_EQ(ground_search(unit, 0.25, 0, 0.75, k_ground_mode_bilinear, &height, &flags), 0);
  EXPECT_EQ(height, 1.0);
  // The split triangles there instead: (c0, c1, c2) gives y = z + x = 1 too,
  // so take (0.25, 0.5): bilinear 0.5*0.75*1 + 0.5*0.25*2 + 0.5*0.25*1 = 0.75.
  EXPECT_EQ(ground_search(unit, 0.25, 0, 0.5, k_ground_mode_bilinear, &height, &flags), 0);
  EXPECT_EQ(height, 0.75);
  EXPECT_EQ(ground_search(unit, 0.25, 0, 0.5, k_ground_mode_planar, &height, &flags), 0);
  EXPECT_EQ(height, 0.75);
}

TEST_F(CarsGround, CurvedProbeOnFlatPatch) {
  course_builder b;
  b.polygon(kt_test::flat_quad(0, 0, 16, 16, 0));
  b.polygon(kt_test::curved_quad(16, 0, 32, 16, {4, 4, 4, 4},
                                 {{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}}));
  ASSERT_TRUE(b.plant());
  ground_probe_result got{};
  ground_probe_fine(&got, 5, 1, 7, -1, -1);
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.height, 0.0f);
  ground_probe_fine(&got, 21, 1, 7, -1, -1);
  EXPECT_EQ(got.polygon, 1);
  EXPECT_NEAR(got.height, 4.0f, 1e-5);
}

// ---- the quadratic -------------------------------------------------------------------------

TEST_F(CarsGround, Quadratic) {
  struct row {
    double a, b, c;
    int roots;
    double r1, r2;
  };
  const row rows[] = {
      {1, -3, 2, 2, 1, 2},  {0, 2, -4, 1, 2, 2}, {1, 0, -4, 1, 2, 2}, {1, 0, 4, 0, 0, 0},
      {0, 0, 5, 0, 0, 0},   {2, -4, 0, 2, 2, 0}, {1, -2, 1, 1, 1, 1}, {1, 1, 1, 0, 0, 0},
      {1, 3, 2, 2, -1, -2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " " << r.b << " " << r.c);
    double r1 = 99, r2 = 99;
    EXPECT_EQ(ground_solve_quadratic(r.a, r.b, r.c, &r1, &r2), r.roots);
    EXPECT_EQ(r1, r.r1);
    EXPECT_EQ(r2, r.r2);
    kt_ctx.f[1] = r.a;
    kt_ctx.f[2] = r.b;
    kt_ctx.f[3] = r.c;
    solve_quadratic_abi();
    EXPECT_EQ(kt_ctx.r[3], uint32_t(r.roots));
    EXPECT_EQ(kt_ctx.f[1], r.r1);
    EXPECT_EQ(kt_ctx.f[2], r.r2);
  }
}

// ---- guest entries -------------------------------------------------------------------------

TEST_F(CarsGround, SearchEntryRegisters) {
  const uint32_t list = plant_stack({kt_test::flat_quad(0, 0, 16, 16, 10),
                                     kt_test::flat_quad(0, 0, 4, 4, 30)});
  for (bool hit : {true, false}) {
    SCOPED_TRACE(hit);
    for (int i = 20; i < 32; i++) kt_ctx.f[i] = -1;
    kt_ctx.r[3] = list;
    kt_ctx.r[23] = 0xABCD;
    kt_ctx.f[1] = hit ? 8 : 100;
    kt_ctx.f[2] = 11;
    kt_ctx.f[3] = 8;
    kt_set_crf_bits(2, k_cr_lt);
    ground_search_abi();
    EXPECT_EQ(kt_ctx.r[3], hit ? 0u : 0xFFFFFFFFu);
    EXPECT_EQ(kt_ctx.r[6], hit ? 0u : 0xABCDu);
    EXPECT_EQ(kt_ctx.f[2], hit ? 10.0 : double(k_best_height));
    // The last polygon examined: the small quad (0,0),(0,4),(4,4),(4,0) at 30.
    const double last[12] = {0, 30, 0, 0, 30, 4, 4, 30, 4, 4, 30, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], last[i]) << i;
    // The last edge test's notes: the small quad's edge 1 rejects the point.
    EXPECT_EQ(kt_ctx.f[4], 4.0);
    EXPECT_EQ(kt_ctx.f[5], 0.0);
  }
}

// The search's curved branch: the height of the corners in f20-f31, then
// the search's epilogue from the frame at r1.
TEST_F(CarsGround, PatchHeightEntryEndsTheSearch) {
  course_builder b;
  b.polygon(kt_test::flat_quad(0, 0, 16, 16, 0));
  ASSERT_TRUE(b.plant());
  constexpr uint32_t k_frame = 0x300000;
  for (uint32_t i = 0; i < 16; i++) plant32(k_frame + 4 * i, 0x1000 + i);
  for (uint32_t i = 0; i < 8; i++) plant_f(k_frame + 64 + 4 * i, 0.25f * float(i));
  const double corners[12] = {0, 0, 0, 0, 0, 16, 16, 0, 16, 16, 0, 0};
  for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = corners[i];
  kt_ctx.r[1] = k_frame;
  kt_ctx.r[4] = b.patch(0);
  kt_ctx.lr = 0x21700;
  kt_ctx.f[1] = 5.1;  // not a single: comes back rounded
  kt_ctx.f[3] = 7.0;
  patch_height_abi();
  EXPECT_EQ(kt_ctx.f[2], 0.0);
  EXPECT_EQ(kt_ctx.f[1], double(5.1f));
  EXPECT_EQ(kt_ctx.f[3], 7.0);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(kt_ctx.r[16 + i], 0x1000 + i);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(kt_ctx.f[12 + i], 0.25 * i);
  EXPECT_EQ(kt_ctx.r[1], k_frame + 96);
  EXPECT_EQ(kt_ctx.r[0], 0x21700u);
}

// The guest probe charges its call of the search, and the guest search one
// call of the patch routine a curved polygon holding the point; native
// probes charge nothing.
TEST_F(CarsGround, GuestEntriesChargeTheirCalls) {
  kt_test::freeze_registry();
  const uint32_t list = plant_stack({kt_test::flat_quad(0, 0, 16, 16, 1),
                                     kt_test::flat_quad(0, 0, 16, 16, 2),
                                     kt_test::flat_quad(0, 0, 4, 4, 3)});
  const kt_decomp_entry* search = kt_decomp_get(kt_hook_find(k_fn_ground_search));
  const kt_decomp_entry* patch = kt_decomp_get(kt_hook_find(k_fn_ground_patch));
  ASSERT_NE(search, nullptr);
  ASSERT_NE(patch, nullptr);
  const uint64_t searches = search->charged, patches = patch->charged;
  ground_probe_result got{};
  ground_probe_fine(&got, 8, 0, 8, -1, -1);
  EXPECT_EQ(search->charged, searches);
  EXPECT_EQ(patch->charged, patches);
  kt_ctx.lr = 0x4444;
  kt_ctx.f[1] = 8;
  kt_ctx.f[2] = 0;
  kt_ctx.f[3] = 8;
  ground_probe_fine_abi();
  EXPECT_EQ(search->charged, searches + 1);
  EXPECT_EQ(patch->charged, patches + 2);
  EXPECT_EQ(kt_ctx.lr, 0x4444u);
  kt_ctx.r[3] = list;
  kt_set_crf_bits(2, k_cr_eq);  // curved
  ground_search_abi();
  EXPECT_EQ(patch->charged, patches + 4);
  EXPECT_EQ(kt_ctx.r[3], 0u);
}

TEST_F(CarsGround, EdgeSideEntry) {
  struct row {
    double f4, f5, f6, f7, f18;
    bool jumps;
  };
  // f7 f4 - f6 f5 against f18.
  const row rows[] = {{2, 3, 1, 2, 0, true}, {2, 3, 2, 1, 0, false}, {2, 2, 2, 2, 0, false},
                      {2, 2, 2, 2, -1, true}};
  for (const row& r : rows) {
    kt_ctx.f[4] = r.f4;
    kt_ctx.f[5] = r.f5;
    kt_ctx.f[6] = r.f6;
    kt_ctx.f[7] = r.f7;
    kt_ctx.f[18] = r.f18;
    kt_ctx.ctr = 0x21903;
    kt_cret = 0x11110;
    edge_side_abi();
    EXPECT_EQ(kt_cret, r.jumps ? 0x21900u : 0x11110u);
  }
}

}  // namespace
