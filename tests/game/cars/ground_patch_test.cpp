// Curved ground patches: the location of a point in a quad, the edge cubic
// solve, the patch height at the corners, over a flat patch and over a
// three-sided patch; and the polygon at a point by reference height, with
// the guest entries' registers.
#include "game/cars/ground_patch.h"

#include <bit>
#include <cmath>
#include <utility>
#include <limits>
#include <vector>

#include "game/cars/ground_map.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::course_builder;
using kt_test::course_point;
using kt_test::flat_quad;
using kt_test::ground_polygon;
using kt_test::peek16;
using kt_test::plant32;

constexpr uint32_t k_patch = 0x300000;  // a patch record of the tests' own
constexpr float k_half = 0.625f;        // H: a fallback no real location gives

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

ground_corners corners(std::initializer_list<std::array<float, 3>> c) {
  ground_corners out{};
  int k = 0;
  for (const auto& p : c) {
    for (int a = 0; a < 3; a++) out.c[k][a] = p[a];
    k++;
  }
  return out;
}

void plant_normals(std::array<std::array<float, 3>, 4> n) {
  for (uint32_t k = 0; k < 4; k++) {
    for (uint32_t a = 0; a < 3; a++) plant_f(k_patch + patch_normal(k) + 4 * a, n[k][a]);
  }
}

class CarsGroundPatch : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    plant_f(k_image_zero, 0.0f);
    plant_f(k_image_one, 1.0f);
    plant_f(k_image_half, k_half);
    plant_f(k_patch_quadratic_min_k, 1e-4f);
    plant_f(k_patch_root_low_k, -0.01f);
    plant_f(k_patch_root_high_k, 1.01f);
    plant_f(k_patch_linear_low_k, -0.01f);
    plant_f(k_patch_linear_high_k, 1.01f);
    plant_f(k_patch_tangent_k, 1.0f);
    plant_f(k_ground_best_height_k, 100.0f);
    plant_normals({{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}});
  }
};

// ---- location ---------------------------------------------------------------------------

// A parallelogram (c3 - c0 = c2 - c1): a = 0. P(s, t) = s (0, 2) + t (2, 1).
const ground_corners k_parallelogram = corners({{0, 0, 0}, {0, 0, 2}, {2, 0, 3}, {2, 0, 1}});
// A quad whose t-quadratic is real: P(s, t) = (2t, 2s + 2st).
const ground_corners k_flared = corners({{0, 0, 0}, {0, 0, 2}, {2, 0, 4}, {2, 0, 0}});

TEST_F(CarsGroundPatch, LocationFindsTheBilinearParameters) {
  struct row {
    const ground_corners* quad;
    float min_a;  // K(0x62F0C)
    float x, z;
    double s, t;
  };
  const row rows[] = {
      // The parallelogram takes the linear branch: t = -c/b.
      {&k_parallelogram, 0.0f, 0.5f, 1.0f, 0.375, 0.25},
      {&k_parallelogram, 0.0f, 1.0f, 1.5f, 0.5, 0.5},
      // Told to take the quadratic branch even at a = 0 (threshold below 0),
      // the root is 2a = 0's: root 2 is NaN, which passes the range test and
      // clamps to 0 (s follows from t = 0).
      {&k_parallelogram, -1.0f, 0.5f, 1.0f, 0.5, 0.0},
      // The flared quad's quadratic branch.
      {&k_flared, 1e-4f, 1.0f, 0.75f, 0.25, 0.5},
      {&k_flared, 1e-4f, 0.5f, 1.25f, 0.5, 0.25},
      // A t past the accepted range (1.5) leaves both at H.
      {&k_parallelogram, 0.0f, 3.0f, 3.0f, k_half, k_half},
      {&k_flared, 1e-4f, 3.0f, 1.0f, k_half, k_half},
      // A t just inside the range is clamped to [0, 1], s with it.
      {&k_parallelogram, 0.0f, 2.01f, 2.0f, 0.5, 1.0},
  };
  for (const row& r : rows) {
    plant_f(k_patch_quadratic_min_k, r.min_a);
    double s = -7, t = -7;
    quad_locate(*r.quad, r.x, r.z, &s, &t);
    EXPECT_EQ(s, r.s) << r.x << ", " << r.z << " threshold " << r.min_a;
    EXPECT_EQ(t, r.t) << r.x << ", " << r.z << " threshold " << r.min_a;
  }
}

TEST_F(CarsGroundPatch, LocationOfADegenerateQuadFallsBack) {
  // All four corners on one point: a = b = 0, so the linear branch stops.
  const ground_corners point = corners({{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}});
  double s = 0, t = 0;
  quad_locate(point, 0.5, 0.5, &s, &t);
  EXPECT_EQ(s, k_half);
  EXPECT_EQ(t, k_half);
}

// ---- the cubic solve --------------------------------------------------------------------

// One Newton step in the routine's rounding.
float newton(float p, float q, float r, float g, float u) {
  const float pu_q = p * u + q;
  const float num = ((pu_q * u) + r) * u - g;
  const float den = (pu_q * 3.0f - q) * u + r;
  return u - num / den;
}

TEST_F(CarsGroundPatch, CubicSolveSteps) {
  cubic_trace tr;
  // Turning point q / -(3p) = 2, outside (0, 1): the target comes back
  // although the cubic is not at it there.
  EXPECT_EQ(cubic_solve({1, -6, 1}, 0.3, &tr), 0.3);
  EXPECT_FALSE(tr.inside);
  EXPECT_FALSE(tr.iterated);
  EXPECT_EQ(tr.turning, 2.0);
  // A turning point exactly 1 is not inside either; nor a NaN one (p = q = 0,
  // the straight edge).
  EXPECT_EQ(ground_cubic_solve(1, -3, 1, 0.4), 0.4);
  EXPECT_EQ(ground_cubic_solve(0, 0, 1, 0.4), 0.4);

  // u^3 - 1.5u^2 + u reaches 0.25 at its turning point 0.5 exactly.
  EXPECT_EQ(cubic_solve({1, -1.5, 1}, 0.25, &tr), 0.5);
  EXPECT_TRUE(tr.inside);
  EXPECT_FALSE(tr.iterated);
  EXPECT_EQ(tr.steps_left, 5);

  // Elsewhere Newton's method from the target converges and stops on a
  // step of exactly 0 with steps to spare.
  // (0.5u^3 - 0.75u^2 + u, turning point 0.5, reaches 0.2109375 at 0.25.)
  EXPECT_EQ(cubic_solve({0.5, -0.75, 1}, 0.2109375, &tr), 0.25);
  EXPECT_TRUE(tr.iterated);
  EXPECT_GT(tr.steps_left, 0);
  EXPECT_EQ(tr.last_step, 0.0);

  // (u - 0.5)^3 + 0.125: the derivative vanishes at the turning point and
  // Newton converges slowly, so the fifth step is the last.
  float expect = 0.2f;
  for (int i = 0; i < 5; i++) expect = newton(1, -1.5f, 0.75f, 0.2f, expect);
  const float sixth = newton(1, -1.5f, 0.75f, 0.2f, expect);
  ASSERT_NE(sixth, expect);
  EXPECT_EQ(cubic_solve({1, -1.5, 0.75}, 0.2, &tr), double(expect));
  EXPECT_EQ(tr.steps_left, 0);
  EXPECT_TRUE(tr.iterated);
}

TEST_F(CarsGroundPatch, CubicSolveEntryLeavesTheStepsLeft) {
  kt_ctx.r[3] = 0xDEADBEEF;
  kt_ctx.f[1] = 0.2;
  kt_ctx.f[2] = 1;
  kt_ctx.f[3] = -1.5;
  kt_ctx.f[4] = 0.75;
  cubic_solve_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.f[1], ground_cubic_solve(1, -1.5, 0.75, 0.2));
  // Outside (0, 1): r3 untouched, field 1 holds the turning point's
  // comparison with 1 (greater).
  kt_ctx.f[1] = 0.3;
  kt_ctx.f[3] = -6;
  kt_ctx.f[4] = 1;
  cubic_solve_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.f[1], double(0.3f));
  EXPECT_EQ(kt_crf(0), k_cr_gt);
  EXPECT_EQ(kt_crf(1), k_cr_gt);
}

// ---- edge tangents ----------------------------------------------------------------------

TEST_F(CarsGroundPatch, TangentsLieInTheSurfaceAlongTheEdge) {
  plant_f(k_patch_tangent_k, 1.5f);
  // Edge of horizontal length 5 along (3, 4); the normal at a tilts towards
  // -x, the one at b is straight up.
  plant_normals({{{-0.6f, 0.8f, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}});
  const edge_tangent_pair e =
      ground_edge_tangents(1, 2, 4, 6, k_patch + patch_normal(0), k_patch + patch_normal(1));
  for (const double* t : {e.ta, e.tb}) {
    EXPECT_NEAR(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 7.5, 1e-5);
    EXPECT_NEAR(t[0] * 4 - t[2] * 3, 0, 1e-5);  // along (3, 4)
    EXPECT_GT(t[0], 0);
  }
  EXPECT_NEAR(e.ta[0] * -0.6 + e.ta[1] * 0.8, 0, 1e-5);  // in the surface at a
  EXPECT_EQ(e.tb[1], 0.0);
  EXPECT_EQ(e.tb[0], 4.5);
  EXPECT_EQ(e.tb[2], 6.0);
  // A normal without a horizontal-edge component gives no tangent: an edge
  // of no length.
  const edge_tangent_pair none =
      ground_edge_tangents(1, 2, 1, 2, k_patch + patch_normal(0), k_patch + patch_normal(1));
  for (int a = 0; a < 3; a++) EXPECT_EQ(std::fabs(none.ta[a]) + std::fabs(none.tb[a]), 0.0);
}

// ---- patch heights ----------------------------------------------------------------------

// A 4 x 4 quad at x, z in [0, 4] with distinct corner heights.
const ground_corners k_hill = corners({{0, 1, 0}, {0, 3, 4}, {4, 7, 4}, {4, 2, 0}});

TEST_F(CarsGroundPatch, CornersGiveTheirHeights) {
  plant_f(k_patch_tangent_k, 1.25f);
  plant_normals({{{-0.25f, 1, 0.5f}, {0.5f, 1, -0.25f}, {0.25f, 1, 0.25f}, {-0.5f, 1, 0}}});
  patch_trace tr;
  EXPECT_EQ(ground_patch(k_hill, k_patch, 0, 0, &tr), 1.0);
  EXPECT_EQ(ground_patch(k_hill, k_patch, 1, 1, &tr), 7.0);
  // Between the corners the tilted normals bend the surface away from the
  // bilinear blend.
  const double mid = ground_patch(k_hill, k_patch, 0.5, 0.5, &tr);
  EXPECT_TRUE(std::isfinite(mid));
  EXPECT_NE(mid, 3.25);
  EXPECT_EQ(ground_patch_at(&k_hill, k_patch, 0.5, 0.5), mid);
}

TEST_F(CarsGroundPatch, EdgesOfThePatchAreTheirEdgeCurves) {
  plant_f(k_patch_tangent_k, 1.25f);
  plant_normals({{{-0.25f, 1, 0.5f}, {0.5f, 1, -0.25f}, {0.25f, 1, 0.25f}, {-0.5f, 1, 0.25f}}});
  // Each slope is the y of one end's tangent of one edge.
  struct slope_source {
    int from, to;
    bool at_end;
  };
  const slope_source sources[8] = {{0, 3, false}, {1, 2, false}, {1, 2, true}, {0, 3, true},
                                   {0, 1, false}, {0, 1, true},  {3, 2, true}, {3, 2, false}};
  patch_trace tr;
  ground_patch(k_hill, k_patch, 0.3, 0.6, &tr);
  for (int i = 0; i < 8; i++) {
    const slope_source& e = sources[i];
    const edge_tangent_pair p = ground_edge_tangents(
        k_hill.c[e.from][k_cx], k_hill.c[e.from][k_cz], k_hill.c[e.to][k_cx],
        k_hill.c[e.to][k_cz], k_patch + patch_normal(e.from), k_patch + patch_normal(e.to));
    EXPECT_EQ(tr.slope[i], e.at_end ? p.tb[1] : p.ta[1]) << "slope " << i;
    EXPECT_NE(tr.slope[i], 0.0) << "slope " << i;
  }

  // Along t = 0 only c0, c1 and the slopes of edge c0 -> c1 count; along
  // s = 0 only c0, c3 and edge c0 -> c3's.
  const auto y = [](int k) { return float(k_hill.c[k][k_cy]); };
  for (double along : {0.2, 0.45, 0.8}) {
    const double h_t0 = ground_patch(k_hill, k_patch, along, 0, &tr);
    float w[4], sl[8];
    for (int i = 0; i < 4; i++) w[i] = float(tr.wu[i]);
    for (int i = 0; i < 8; i++) sl[i] = float(tr.slope[i]);
    EXPECT_EQ(h_t0, double(((w[0] * y(0) + w[1] * y(1)) + w[2] * sl[4]) + w[3] * sl[5])) << along;

    const double h_s0 = ground_patch(k_hill, k_patch, 0, along, &tr);
    for (int i = 0; i < 4; i++) w[i] = float(tr.wv[i]);
    for (int i = 0; i < 8; i++) sl[i] = float(tr.slope[i]);
    EXPECT_EQ(h_s0, double(((w[0] * y(0) + w[1] * y(3)) + w[2] * sl[0]) + w[3] * sl[3])) << along;
  }
}

TEST_F(CarsGroundPatch, FlatPatchIsConstant) {
  // With T != 1 every edge cubic bends and Newton's method runs, but a flat
  // patch's slopes are all zero and its weights sum to one.
  plant_f(k_patch_tangent_k, 1.5f);
  const ground_corners flat = corners({{0, 2.5f, 0}, {0, 2.5f, 8}, {8, 2.5f, 8}, {8, 2.5f, 0}});
  bool iterated = false;
  for (double s : {0.0, 0.1, 0.37, 0.5, 0.83, 1.0}) {
    for (double t : {0.0, 0.21, 0.5, 0.66, 1.0}) {
      patch_trace tr;
      const double h = ground_patch(flat, k_patch, s, t, &tr);
      EXPECT_NEAR(h, 2.5, 4 * 2.5 * 0x1p-23) << s << ", " << t;
      for (double slope : tr.slope) EXPECT_EQ(slope, 0.0);
      iterated |= tr.iterated;
    }
  }
  EXPECT_TRUE(iterated);
}

TEST_F(CarsGroundPatch, ThreeSidedPatchUsesTheFirstEdgeAlone) {
  plant_f(k_patch_tangent_k, 1.5f);
  plant_normals({{{-0.25f, 1, 0.5f}, {0.5f, 1, -0.25f}, {0.25f, 1, 0.25f}, {0.25f, 1, 0.25f}}});
  const ground_corners three = corners({{0, 1, 0}, {0, 3, 4}, {4, 7, 4}, {4, 7, 4}});
  const double s = 0.3, t = 0.6;
  patch_trace tr;
  const double h = ground_patch(three, k_patch, s, t, &tr);
  EXPECT_TRUE(std::isfinite(h));
  EXPECT_FALSE(tr.has_e32);
  const double ua = edge_param(three.c[0], three.c[1], k_patch + patch_normal(0),
                               k_patch + patch_normal(1), s, nullptr);
  EXPECT_NE(ua, s);  // the edge cubic bends: blending would move U
  EXPECT_EQ(tr.u, ua);
  // The four-sided patch blends in the opposite edge's solve.
  ground_corners four = three;
  four.c[3][k_cx] = 4;
  four.c[3][k_cz] = 0;
  ground_patch(four, k_patch, s, t, &tr);
  EXPECT_TRUE(tr.has_e32);
  EXPECT_NE(tr.u, ua);
}

TEST_F(CarsGroundPatch, PatchEntryLeavesItsRegisters) {
  plant_f(k_patch_tangent_k, 1.5f);
  for (int k = 0; k < 4; k++) {
    for (int a = 0; a < 3; a++) kt_ctx.f[20 + 3 * k + a] = k_hill.c[k][a];
  }
  kt_ctx.r[30] = k_patch;
  kt_ctx.f[1] = 0.4;
  kt_ctx.f[2] = 0.7;
  kt_ctx.xer = 0;
  patch_trace tr;
  const double h = ground_patch(k_hill, k_patch, 0.4f, 0.7f, &tr);
  ground_patch_abi();
  EXPECT_EQ(kt_ctx.f[2], h);
  EXPECT_EQ(kt_ctx.r[2], k_patch_r2_base);
  EXPECT_EQ(kt_ctx.r[4], k_patch + 24);
  EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, tr.iterated);
  EXPECT_TRUE(tr.iterated);
  for (int i = 0; i < 8; i++) EXPECT_EQ(kt_ctx.f[k_patch_slope_reg[i]], tr.slope[i]);
  EXPECT_EQ(kt_ctx.f[21], 1.0);  // the heights stay
  EXPECT_EQ(kt_ctx.fpscr & 0x1F000u, 0x04000u);  // a positive normal height
}

// ---- the polygon at a point -------------------------------------------------------------

ground_polygon at_height(ground_polygon p, float reference_y, uint8_t attribute = 1,
                         uint32_t flags = 0) {
  p.reference.y = reference_y;
  p.attribute = attribute;
  p.entry_flags |= flags;
  return p;
}

TEST_F(CarsGroundPatch, PolygonAtAPointByReferenceHeight) {
  // Three polygons over the same 16 x 16 square, one cell.
  struct row {
    std::vector<ground_polygon> polygons;
    float y;
    int32_t polygon;
    uint32_t flag_half, mask;
  };
  const ground_polygon sq = flat_quad(0, 0, 16, 16, 0);
  const row rows[] = {
      {{at_height(sq, 10), at_height(sq, 20, 5)}, 14, 0, 0, 0x2},
      {{at_height(sq, 10), at_height(sq, 20, 5)}, 16, 1, 0, 0x20},
      // Equally far: the one listed first.
      {{at_height(sq, 10, 3), at_height(sq, 20, 5)}, 15, 0, 0, 0x8},
      // Bit 0x20 of the attribute: mask 0 (whatever the kind bits).
      {{at_height(sq, 10, 0x21)}, 10, 0, 0, 0},
      {{at_height(sq, 10, 0x3F)}, 10, 0, 0, 0},
      {{at_height(sq, 10, 31)}, 10, 0, 0, 0x80000000u},
      // A take-at-once entry ends the walk even though it is farther.
      {{at_height(sq, 10), at_height(sq, 90, 4, kt_test::k_entry_take_at_once),
        at_height(sq, 10, 2)},
       10, 1, 0x4, 0x10},
      // The flag half comes with the chosen entry.
      {{at_height(sq, 10, 1, kt_test::k_entry_split)}, 10, 0, 0x2, 0x2},
      // Farther than the starting distance (100): nothing.
      {{at_height(sq, 150)}, 10, -1, 0, 1},
  };
  for (const row& r : rows) {
    course_builder b;
    for (const ground_polygon& p : r.polygons) b.polygon(p);
    ASSERT_TRUE(b.plant());
    uint32_t flag_half = 0xDEAD, mask = 0xDEAD;
    EXPECT_EQ(ground_polygon_at(8, r.y, 8, &flag_half, &mask), r.polygon) << r.y;
    EXPECT_EQ(flag_half, r.flag_half) << r.y;
    EXPECT_EQ(mask, r.mask) << r.y;
  }
}

TEST_F(CarsGroundPatch, PolygonAtAPointTestsTheOutline) {
  // Two triangles splitting a square along its diagonal, as three-sided
  // entries; the point lies in the second only.
  course_builder b;
  b.polygon(kt_test::triangle({0, 5, 0}, {0, 5, 16}, {16, 5, 16}));
  b.polygon(at_height(kt_test::triangle({0, 7, 0}, {16, 7, 16}, {16, 7, 0}), 7, 6));
  ASSERT_TRUE(b.plant());
  uint32_t flag_half = 0, mask = 0;
  EXPECT_EQ(ground_polygon_at(12, 5, 3, &flag_half, &mask), 1);
  EXPECT_EQ(mask, 0x40u);
  EXPECT_EQ(flag_half, kt_test::k_entry_three_sided >> 16);
  EXPECT_EQ(ground_polygon_at(3, 5, 12, &flag_half, &mask), 0);
  // Outside the course's polygons: none.
  EXPECT_EQ(ground_polygon_at(40, 5, 40, &flag_half, &mask), -1);
  EXPECT_EQ(flag_half, 0u);
  EXPECT_EQ(mask, 1u);
}

TEST_F(CarsGroundPatch, PolygonAtEntryLeavesItsRegisters) {
  course_builder b;
  b.polygon(at_height(flat_quad(0, 0, 16, 16, 0), 4, 1, kt_test::k_entry_split));
  b.polygon(at_height(flat_quad(0, 0, 16, 16, 0), 9, 0x22));
  ASSERT_TRUE(b.plant());
  const auto list_of = [&](float x, float z) {
    const uint32_t index = peek16(b.cell_table() + 2 * course_builder::cell(x, z));
    return std::pair<uint32_t, uint32_t>{index, b.lists() + 4 * index};
  };
  const auto run = [](float x, float y, float z) {
    kt_ctx.f[1] = x;
    kt_ctx.f[2] = y;
    kt_ctx.f[3] = z;
    kt_ctx.f[20] = 0.1;  // not a single-precision value
    ground_polygon_at_abi();
  };

  // Polygon 0, kind 1 (mask 2): r4 holds the polygon.
  const auto [index, list] = list_of(8, 7.5f);
  run(8, 4, 7.5f);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[10], 0u);
  EXPECT_EQ(kt_ctx.r[5], 2u);
  EXPECT_EQ(kt_ctx.r[6], kt_test::k_entry_split >> 16);
  EXPECT_EQ(kt_ctx.r[2], 1u);
  EXPECT_EQ(kt_ctx.r[4], 0u);
  EXPECT_EQ(kt_ctx.r[7], list + 8);  // both entries read
  EXPECT_EQ(uint32_t(std::bit_cast<uint64_t>(kt_ctx.f[0])), 8u);  // 7.5 to even
  EXPECT_EQ(kt_ctx.f[20], double(0.1f));

  // Polygon 1, attribute 0x22 (mask 0): r4 holds the attribute table.
  run(8, 9, 8);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_ctx.r[4], b.attributes());

  // Nothing there: r3 = 4 x the list index, r4 the cell table.
  const auto [none_index, none_list] = list_of(40, 40);
  run(40, 4, 40);
  EXPECT_EQ(kt_ctx.r[3], 4 * none_index);
  EXPECT_EQ(kt_ctx.r[10], 0xFFFFFFFFu);
  EXPECT_EQ(kt_ctx.r[5], 1u);
  EXPECT_EQ(kt_ctx.r[6], 0u);
  EXPECT_EQ(kt_ctx.r[2], k_patch_r2_base);
  EXPECT_EQ(kt_ctx.r[4], b.cell_table());
  EXPECT_EQ(kt_ctx.r[7], none_list);
}

}  // namespace
