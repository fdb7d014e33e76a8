// A property of the curved ground: over a course of adjacent curved quads
// that share their edges and their corner normals, the height that the
// curved probe reports is continuous. Drawn from a fixed seed, a lattice of
// jittered (non-parallelogram) quads with random corner heights and tilted
// corner normals is planted with the course builder across several grid
// cells; then
//   - every sample of ground_probe_fine along dense lines that cross cell
//     borders, polygon edges and shared corners is found and finite, and
//     two neighbouring samples never differ by more than the slope that the
//     corner data allow over their distance;
//   - at every lattice corner the probe and each polygon meeting there give
//     the corner's height;
//   - on every shared edge the two neighbours' patch heights agree.
// A failing pair is narrowed by bisection to the smallest interval that
// still jumps, and reported with the polygons and their own patch heights
// on each side.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/ground_patch.h"
#include "game/system/system_map.h"
#include "runtime/ppc/bits.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/rng.h"

namespace {

using kt_test::course_builder;
using kt_test::course_point;
using kt_test::ground_polygon;
using kt_test::plant32;

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

// The constants the test chooses. The location's accepted ranges admit t a
// little outside [0, 1] on either side, so that a point on a quad's edge,
// whose t rounding may carry just past 0 or 1, is still located; every
// point the lines probe lies inside the lattice, so no true t leaves them.
constexpr float k_default_height = -777.0f; // K(0x62F08): nothing found
constexpr float k_best_height = 1.0e6f;     // K(0x62F2C): any polygon is nearer
constexpr float k_quadratic_min = 1e-4f;    // K(0x62F0C)
constexpr float k_root_low = -0.01f;        // K(0x62F10)
constexpr float k_root_high = 1.01f;        // K(0x62F14)
constexpr float k_linear_low = -0.01f;      // K(0x62F18)
constexpr float k_linear_high = 1.01f;      // K(0x62F1C)

// The lattice: kQuads x kQuads quads of nominal side kSide from (kX0, kZ0),
// every vertex moved by up to kJitter in x and z (the quads stay convex and
// far from parallelograms), heights in [-kRise, kRise], normals tilted by
// up to kTilt in x and z before normalising. The side is not a multiple of
// the 16-unit cell and the origin lies off the cell borders (x = 16k - 0.5),
// so edges, corners and cell borders fall everywhere relative to each other.
constexpr int kQuads = 4;
constexpr int kVerts = kQuads + 1;
constexpr float kSide = 21.0f;
constexpr float kX0 = -41.3125f;
constexpr float kZ0 = 7.6875f;
constexpr float kJitter = 3.0f;
constexpr float kRise = 4.0f;
constexpr float kTilt = 0.35f;
// Samples along a line, units apart (a power of two: exact steps).
constexpr double kStep = 1.0 / 64;
// Where a step crosses an edge, it is sampled again in this many parts.
constexpr int kFine = 32;

struct lattice {
  course_point v[kVerts][kVerts]; // vertex (i along x, j along z), y its height
  course_point n[kVerts]
                [kVerts]; // its normal, as drawn (curved_quad normalises)
};

lattice draw_lattice(uint32_t seed) {
  kt_test::rng_t rng(seed);
  lattice l{};
  for (int i = 0; i < kVerts; i++) {
    for (int j = 0; j < kVerts; j++) {
      course_point &p = l.v[i][j];
      p.x = kX0 + kSide * float(i) + rng.uniform(-kJitter, kJitter);
      p.z = kZ0 + kSide * float(j) + rng.uniform(-kJitter, kJitter);
      p.y = rng.uniform(-kRise, kRise);
      l.n[i][j] = {rng.uniform(-kTilt, kTilt), 1.0f,
                   rng.uniform(-kTilt, kTilt)};
    }
  }
  return l;
}

// Quad (i, j), polygon i + kQuads j: c0 = v(i, j), c1 = v(i, j + 1),
// c2 = v(i + 1, j + 1), c3 = v(i + 1, j), clockwise with x to the right and
// z upward as the inside test wants. Its edge c3 -> c2 is the edge c0 -> c1
// of quad (i + 1, j), its edge c1 -> c2 the edge c0 -> c3 of quad (i, j + 1),
// each run in the same direction by both, with the same corner normals.
constexpr int kCornerOf[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

uint32_t polygon_of(int i, int j) { return uint32_t(i + kQuads * j); }

ground_polygon quad_of(const lattice &l, int i, int j) {
  std::array<float, 4> y{};
  std::array<course_point, 4> n{};
  for (int k = 0; k < 4; k++) {
    y[k] = l.v[i + kCornerOf[k][0]][j + kCornerOf[k][1]].y;
    n[k] = l.n[i + kCornerOf[k][0]][j + kCornerOf[k][1]];
  }
  ground_polygon p = kt_test::curved_quad(0, 0, 1, 1, y, n);
  double rx = 0, rz = 0;
  for (int k = 0; k < 4; k++) {
    const course_point &v = l.v[i + kCornerOf[k][0]][j + kCornerOf[k][1]];
    p.corner[k].x = v.x;
    p.corner[k].z = v.z;
    rx += v.x;
    rz += v.z;
  }
  p.reference.x = float(rx / 4);
  p.reference.z = float(rz / 4);
  return p;
}

ground_corners corners_of(const ground_polygon &p) {
  ground_corners c{};
  for (int k = 0; k < 4; k++) {
    c.c[k][k_cx] = p.corner[k].x;
    c.c[k][k_cy] = p.corner[k].y;
    c.c[k][k_cz] = p.corner[k].z;
  }
  return c;
}

double horizontal(const course_point &a, const course_point &b) {
  return std::hypot(double(b.x) - a.x, double(b.z) - a.z);
}
// Distance from p to the line through a and b, horizontally.
double to_line(const course_point &p, const course_point &a,
               const course_point &b) {
  const double dx = double(b.x) - a.x, dz = double(b.z) - a.z;
  return std::fabs(dx * (double(p.z) - a.z) - dz * (double(p.x) - a.x)) /
         std::hypot(dx, dz);
}
double ulp(double v) {
  const float f = float(std::fabs(v));
  return double(std::nextafter(f, std::numeric_limits<float>::infinity())) - f;
}

// The slope bound, from the course's own corner data.
//
// Along one patch parameter the height is a Hermite cubic in U between two
// corner heights y0, y1 with end slopes m0, m1 (the tangents' y). Its rate
// is |dH/dU| <= 1.5 |y1 - y0| + |m0| + |m1| (6U(1 - U) <= 1.5 and the
// tangent weights' rates are at most 1 on [0, 1]); the other parameter's
// tangent terms add their weights' rates (at most 4/27 each) times their
// change along U (at most 1.5 x 2 m): under 1 m more. So
//   |dH/dU| <= 1.5 dy + 3 m,
// dy the largest corner height difference along an edge, m the largest
// tangent rise: a tangent is T times the edge's horizontal length long and
// lies in its corner's surface, so its rise is at most T L g, g the steepest
// surface slope that a corner normal asks for (|(nx, nz)| / ny).
// The edge cubic's correction of a parameter is the inverse of a cubic
// whose end slopes are at least T / sqrt(1 + g^2) and which is concave in
// between (its mean slope is 1), so dU/ds <= c = max(1, sqrt(1 + g^2) / T);
// U also moves with t by ub - ua, at most 1, so |grad U| <= (c + 1) |grad s|
// and likewise for V. The bilinear parameters change at most 1 / w over a
// unit of distance, w the quad's least width (a corner's distance to the
// line of an opposite edge). Adding the two parameters' parts:
//   slope <= 2 (c + 1) (1.5 dy + 3 m) / w.
// Rounding: the 12-term height sum and its weights round some 40 times at
// the size of the largest term (64 ulps of it), and the location's few
// roundings of the coordinates move the parameters by a few ulps of the
// largest coordinate over w (8 ulps of it, at the slope bound).
struct bound {
  double slope = 0; // per unit of horizontal distance
  double epsilon = 0;
  double dy = 0, g = 0, m = 0, w = 0, c = 0; // the terms, for the report
};

bound bound_of(const lattice &l, float tangent) {
  bound b;
  double longest = 0, coords = 0, heights = 0;
  b.w = std::numeric_limits<double>::infinity();
  for (int i = 0; i < kVerts; i++) {
    for (int j = 0; j < kVerts; j++) {
      const course_point &n = l.n[i][j];
      b.g = std::max(b.g, std::hypot(double(n.x), double(n.z)) / n.y);
      coords = std::max({coords, std::fabs(double(l.v[i][j].x)),
                         std::fabs(double(l.v[i][j].z))});
      heights = std::max(heights, std::fabs(double(l.v[i][j].y)));
    }
  }
  for (int i = 0; i < kQuads; i++) {
    for (int j = 0; j < kQuads; j++) {
      const course_point *c[4];
      for (int k = 0; k < 4; k++)
        c[k] = &l.v[i + kCornerOf[k][0]][j + kCornerOf[k][1]];
      for (int k = 0; k < 4; k++) {
        const course_point &a = *c[k];
        const course_point &e = *c[(k + 1) % 4];
        longest = std::max(longest, horizontal(a, e));
        b.dy = std::max(b.dy, std::fabs(double(e.y) - a.y));
        // The two corners off edge k, against its line.
        b.w = std::min({b.w, to_line(*c[(k + 2) % 4], a, e),
                        to_line(*c[(k + 3) % 4], a, e)});
      }
    }
  }
  b.m = tangent * longest * b.g;
  b.c = std::max(1.0, std::sqrt(1 + b.g * b.g) / tangent);
  b.slope = 2 * (b.c + 1) * (1.5 * b.dy + 3 * b.m) / b.w;
  b.epsilon = 64 * ulp(heights + 2 * b.m) + b.slope * 8 * ulp(coords);
  return b;
}

struct sample {
  double x = 0, z = 0;
  ground_probe_result r{};
};

class CarsGroundProperty : public kt_test::GuestTest {
protected:
  void SetUp() override {
    GuestTest::SetUp();
    ground_search_reset();
    plant_f(k_image_zero, 0.0f);
    plant_f(k_image_one, 1.0f);
    plant_f(k_image_half, 0.5f);
    plant_f(k_ground_default_height_k, k_default_height);
    plant_f(k_ground_best_height_k, k_best_height);
    plant_f(k_patch_quadratic_min_k, k_quadratic_min);
    plant_f(k_patch_root_low_k, k_root_low);
    plant_f(k_patch_root_high_k, k_root_high);
    plant_f(k_patch_linear_low_k, k_linear_low);
    plant_f(k_patch_linear_high_k, k_linear_high);
  }

  // Plants the lattice's quads; false when the course does not fit.
  bool plant(const lattice &l, float tangent) {
    plant_f(k_patch_tangent_k, tangent);
    course_builder b;
    for (int j = 0; j < kQuads; j++) {
      for (int i = 0; i < kQuads; i++) {
        polys_[polygon_of(i, j)] = quad_of(l, i, j);
      }
    }
    for (const ground_polygon &p : polys_)
      b.polygon(p);
    patches_ = b.patches();
    return b.plant();
  }

  // The probe at a point, the caller's height y 0 (no polygons overlap).
  static sample probe(double x, double z) {
    sample s;
    s.x = float(x);
    s.z = float(z);
    ground_probe_fine(&s.r, s.x, 0.0, s.z, -1, -1);
    return s;
  }

  double own_height(uint32_t polygon, double x, double z) const {
    return patch_height(corners_of(polys_[polygon]),
                        patches_ + kt_test::k_patch_bytes * polygon, x, z);
  }

  // Narrows a jump between a and b by bisection to the smallest interval
  // that still jumps past the bound, and describes it.
  std::string describe_jump(sample a, sample b, const bound &bd) const {
    for (int round = 0; round < 48; round++) {
      const sample mid = probe((a.x + b.x) / 2, (a.z + b.z) / 2);
      if ((mid.x == a.x && mid.z == a.z) || (mid.x == b.x && mid.z == b.z))
        break;
      const double left = std::fabs(double(mid.r.height) - a.r.height);
      const double right = std::fabs(double(b.r.height) - mid.r.height);
      if (left >= right) {
        b = mid;
      } else {
        a = mid;
      }
    }
    const double d = std::hypot(b.x - a.x, b.z - a.z);
    char line[512];
    std::snprintf(line, sizeof line,
                  "narrowed: (%.9g, %.9g) height %.9g polygon %d found %d -> "
                  "(%.9g, %.9g) "
                  "height %.9g polygon %d found %d: jump %.9g over %.3g (bound "
                  "there %.3g)\n",
                  a.x, a.z, double(a.r.height), a.r.polygon, int(a.r.found),
                  b.x, b.z, double(b.r.height), b.r.polygon, int(b.r.found),
                  std::fabs(double(b.r.height) - a.r.height), d,
                  d * bd.slope + bd.epsilon);
    std::string out = line;
    for (int32_t p : {a.r.polygon, b.r.polygon}) {
      if (p < 0 || p >= int32_t(polys_.size()))
        continue;
      double sa, ta, sb, tb;
      const ground_corners c = corners_of(polys_[uint32_t(p)]);
      quad_locate(c, a.x, a.z, &sa, &ta);
      quad_locate(c, b.x, b.z, &sb, &tb);
      std::snprintf(line, sizeof line,
                    "  polygon %d: patch_height %.9g (s %.9g, t %.9g) -> %.9g "
                    "(s %.9g, t %.9g)\n",
                    p, own_height(uint32_t(p), a.x, a.z), sa, ta,
                    own_height(uint32_t(p), b.x, b.z), sb, tb);
      out += line;
    }
    return out;
  }

  std::array<ground_polygon, kQuads * kQuads> polys_{};
  uint32_t patches_ = 0;
};

// The cases: a handful of seeds, each with the natural tangent length
// (T = 1, the Hermite tangents span their edges) and a short one (T = 1/2,
// whose edge cubics always bend and send every parameter through the
// Newton solve).
struct property_case {
  uint32_t seed;
  float tangent;
};
constexpr property_case kCases[] = {
    {1, 1.0f},      {2, 0.5f},        {3, 1.0f},
    {0x5EED, 0.5f}, {20240611, 1.0f}, {77, 0.5f},
};

// The lines: rows and columns between and through the lattice's vertices,
// diagonals through vertices, and lines along the lattice's interior edges
// (through both their ends, so they cross the shared corners), each clipped
// to the box inside the lattice's jittered outline.
struct segment {
  double x0, z0, x1, z1;
};

std::vector<segment> lines_of(const lattice &l) {
  const double lo_x = kX0 + kJitter + 0.5,
               hi_x = kX0 + kSide * kQuads - kJitter - 0.5;
  const double lo_z = kZ0 + kJitter + 0.5,
               hi_z = kZ0 + kSide * kQuads - kJitter - 0.5;
  // The part of the line through p in direction d inside the box.
  auto clip = [&](double px, double pz, double dx, double dz) {
    double t0 = -1e9, t1 = 1e9;
    auto slab = [&](double p, double d, double lo, double hi) {
      if (d == 0)
        return;
      double a = (lo - p) / d, b = (hi - p) / d;
      if (a > b)
        std::swap(a, b);
      t0 = std::max(t0, a);
      t1 = std::min(t1, b);
    };
    slab(px, dx, lo_x, hi_x);
    slab(pz, dz, lo_z, hi_z);
    return segment{px + t0 * dx, pz + t0 * dz, px + t1 * dx, pz + t1 * dz};
  };
  std::vector<segment> out;
  for (int k = 1; k < kQuads; k++) {
    const double mid = kSide * (k - 0.5) + 0.37;
    out.push_back(clip(kX0, kZ0 + mid, 1, 0));
    out.push_back(clip(kX0 + mid, kZ0, 0, 1));
  }
  for (int i = 1; i < kQuads; i++) {
    for (int j = 1; j < kQuads; j++) {
      const course_point &v = l.v[i][j];
      out.push_back(clip(v.x, v.z, 1, 0)); // through the vertex
      out.push_back(clip(v.x, v.z, 0.6, 0.8));
      // Along the edges to the next vertices in x and z.
      const course_point &vx = l.v[i + 1][j];
      const course_point &vz = l.v[i][j + 1];
      out.push_back(clip(v.x, v.z, double(vx.x) - v.x, double(vx.z) - v.z));
      out.push_back(clip(v.x, v.z, double(vz.x) - v.x, double(vz.z) - v.z));
    }
  }
  return out;
}

// The crack along a shared edge: its two neighbours run the edge in
// opposite directions from different corners, so their inside tests round
// differently, and a point within rounding of the edge can lie outside both
// (the guest's own inside test, single precision throughout). Its width:
// the test's s is two products of at most the longest edge times the
// lattice's span and their difference, three roundings of at most half an
// ulp of that size each; over the edge's length that is a distance.
double crack_width(const lattice &l) {
  double longest = 0, shortest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < kQuads; i++) {
    for (int j = 0; j < kVerts; j++) {
      for (const double d : {horizontal(l.v[i][j], l.v[i + 1][j]),
                             horizontal(l.v[j][i], l.v[j][i + 1])}) {
        longest = std::max(longest, d);
        shortest = std::min(shortest, d);
      }
    }
  }
  return 1.5 * ulp(2 * longest * longest) / shortest;
}

// The horizontal distance from (x, z) to the nearest interior edge of the
// lattice (edges shared by two quads).
double to_shared_edge(const lattice &l, double x, double z) {
  double best = std::numeric_limits<double>::infinity();
  auto seg = [&](const course_point &a, const course_point &b) {
    const double dx = double(b.x) - a.x, dz = double(b.z) - a.z;
    const double u = std::clamp(
        ((x - a.x) * dx + (z - a.z) * dz) / (dx * dx + dz * dz), 0.0, 1.0);
    best = std::min(best, std::hypot(x - (a.x + u * dx), z - (a.z + u * dz)));
  };
  for (int i = 1; i < kQuads; i++) {
    for (int j = 0; j < kQuads; j++) {
      seg(l.v[i][j], l.v[i][j + 1]);
      seg(l.v[j][i], l.v[j + 1][i]);
    }
  }
  return best;
}

TEST_F(CarsGroundProperty, CurvedProbeHeightIsContinuousAcrossEdgesAndCells) {
  for (const property_case &pc : kCases) {
    SCOPED_TRACE("seed " + std::to_string(pc.seed) + ", T " +
                 std::to_string(pc.tangent));
    const lattice l = draw_lattice(pc.seed);
    ASSERT_TRUE(plant(l, pc.tangent));
    const bound bd = bound_of(l, pc.tangent);
    const double crack = crack_width(l);

    int failures = 0;
    double worst_ratio =
        0; // the largest (|jump| - epsilon) over the bound's slope part
    uint64_t samples = 0, crossings = 0, cell_crossings = 0, cracked = 0;
    // A sample is found and finite, or lies in a shared edge's crack.
    auto check_sample = [&](const sample &s) {
      samples++;
      if (s.r.found && std::isfinite(s.r.height))
        return true;
      const double d = to_shared_edge(l, s.x, s.z);
      if (!s.r.found && d <= crack) {
        cracked++;
        return false;
      }
      if (failures++ < 3) {
        ADD_FAILURE() << "no finite height at (" << s.x << ", " << s.z << "), "
                      << d << " from a shared edge: found " << s.r.found
                      << ", height " << s.r.height;
      }
      return false;
    };
    auto check_pair = [&](const sample &a, const sample &b) {
      const double d = std::hypot(b.x - a.x, b.z - a.z);
      const double jump = std::fabs(double(b.r.height) - a.r.height);
      const double allowed = d * bd.slope + bd.epsilon;
      if (d > 0)
        worst_ratio =
            std::max(worst_ratio, (jump - bd.epsilon) / (d * bd.slope));
      if (!(jump <= allowed) && failures++ < 3) {
        ADD_FAILURE() << "jump " << jump << " over " << d << " > " << allowed
                      << "\n"
                      << describe_jump(a, b, bd);
      }
    };
    for (const segment &sg : lines_of(l)) {
      const double len = std::hypot(sg.x1 - sg.x0, sg.z1 - sg.z0);
      const int n = int(len / kStep);
      auto at = [&](double f) {
        return probe(sg.x0 + f * (sg.x1 - sg.x0), sg.z0 + f * (sg.z1 - sg.z0));
      };
      sample prev;
      bool prev_ok = false;
      for (int k = 0; k <= n; k++) {
        const sample s = at(double(k) / n);
        const bool ok = check_sample(s);
        if (k > 0 && course_builder::cell(float(s.x), float(s.z)) !=
                         course_builder::cell(float(prev.x), float(prev.z))) {
          cell_crossings++;
        }
        if (k > 0 && (!ok || !prev_ok || s.r.polygon != prev.r.polygon)) {
          // An edge lies between the two: sample the step again, finer, so
          // that a seam's jump cannot hide in the step's share of the bound.
          crossings++;
          sample a = prev;
          bool a_ok = prev_ok;
          for (int m = 1; m <= kFine; m++) {
            const sample b = at((double(k - 1) + double(m) / kFine) / n);
            const bool b_ok = m == kFine ? ok : check_sample(b);
            if (a_ok && b_ok)
              check_pair(a, b);
            a = b;
            a_ok = b_ok;
          }
        } else if (k > 0 && ok && prev_ok) {
          check_pair(prev, s);
        }
        prev = s;
        prev_ok = ok;
      }
    }
    // The lines did cross what they are meant to cross.
    EXPECT_GT(crossings, 100u);
    EXPECT_GT(cell_crossings, 100u);
    EXPECT_EQ(failures, 0) << "slope bound " << bd.slope << " (dy " << bd.dy
                           << ", g " << bd.g << ", m " << bd.m << ", w " << bd.w
                           << ", c " << bd.c << "), epsilon " << bd.epsilon
                           << ", crack " << crack;
  }
}

TEST_F(CarsGroundProperty, SharedCornersAndEdgesAgree) {
  for (const property_case &pc : kCases) {
    SCOPED_TRACE("seed " + std::to_string(pc.seed) + ", T " +
                 std::to_string(pc.tangent));
    const lattice l = draw_lattice(pc.seed);
    ASSERT_TRUE(plant(l, pc.tangent));
    const bound bd = bound_of(l, pc.tangent);

    // Every vertex: the probe and every quad meeting there give its height.
    double worst_corner = 0;
    for (int i = 0; i < kVerts; i++) {
      for (int j = 0; j < kVerts; j++) {
        const course_point &v = l.v[i][j];
        const sample s = probe(v.x, v.z);
        ASSERT_TRUE(s.r.found) << "vertex " << i << ", " << j;
        EXPECT_NEAR(s.r.height, v.y, bd.epsilon)
            << "probe at vertex " << i << ", " << j << " (" << v.x << ", "
            << v.z << "), polygon " << s.r.polygon;
        for (int k = 0; k < 4; k++) {
          const int qi = i - kCornerOf[k][0], qj = j - kCornerOf[k][1];
          if (qi < 0 || qj < 0 || qi >= kQuads || qj >= kQuads)
            continue;
          const double h = own_height(polygon_of(qi, qj), v.x, v.z);
          worst_corner = std::max(worst_corner, std::fabs(h - v.y));
          EXPECT_NEAR(h, v.y, bd.epsilon)
              << "patch_height of polygon " << polygon_of(qi, qj)
              << " at its corner " << k << " (" << v.x << ", " << v.z << ")";
        }
      }
    }

    // Every shared edge: both neighbours' patch heights at points along it
    // (rounded to floats, so within an ulp of the edge).
    double worst_edge = 0;
    auto edge = [&](uint32_t p, uint32_t q, const course_point &a,
                    const course_point &b) {
      for (int k = 0; k <= 64; k++) {
        const double f = k / 64.0;
        const float x = float(a.x + f * (double(b.x) - a.x));
        const float z = float(a.z + f * (double(b.z) - a.z));
        const double hp = own_height(p, x, z), hq = own_height(q, x, z);
        ASSERT_TRUE(std::isfinite(hp) && std::isfinite(hq)) << x << ", " << z;
        worst_edge = std::max(worst_edge, std::fabs(hp - hq));
        EXPECT_NEAR(hp, hq, bd.epsilon)
            << "polygons " << p << " and " << q << " on their shared edge at ("
            << x << ", " << z << ")";
      }
    };
    for (int i = 0; i < kQuads; i++) {
      for (int j = 0; j < kQuads; j++) {
        if (i + 1 < kQuads)
          edge(polygon_of(i, j), polygon_of(i + 1, j), l.v[i + 1][j],
               l.v[i + 1][j + 1]);
        if (j + 1 < kQuads)
          edge(polygon_of(i, j), polygon_of(i, j + 1), l.v[i][j + 1],
               l.v[i + 1][j + 1]);
      }
    }
  }
}

// The inside test on floats gives the answer of the one on doubles for
// every polygon and point of single x and z: random quads and triangles,
// points near their edges and corners (where the rounding decides), far
// outside, on huge and tiny scales, and with infinities and NaNs among the
// corners, for a zero of 0 and of -0.
TEST_F(CarsGroundProperty, InsideTestOnFloatsAnswersAsOnDoubles) {
  kt_test::rng_t rng(0x1D5EED);
  const float specials[] = {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 0x1p-140f, 3.0e38f};
  int inside = 0;
  for (int n = 0; n < 200000; n++) {
    const float scale = n % 7 == 0 ? 1.0e30f : n % 5 == 0 ? 1.0e-30f : 100.0f;
    float cx[4], cz[4];
    ground_corners c{};
    for (int k = 0; k < 4; k++) {
      cx[k] = rng.uniform(-scale, scale);
      cz[k] = rng.uniform(-scale, scale);
      if (rng.chance(0.01f)) cx[k] = specials[rng.bits(8) % 5];
      c.c[k][k_cx] = cx[k];
      c.c[k][k_cz] = cz[k];
    }
    // A point near a corner or an edge's middle, or anywhere.
    const int k = int(rng.bits(2));
    const int next = (k + 1) & 3;
    float x = rng.uniform(-scale, scale), z = rng.uniform(-scale, scale);
    if (rng.chance(0.6f)) {
      const float t = rng.chance(0.5f) ? 0.5f : 0.0f;
      x = cx[k] + t * (cx[next] - cx[k]) + rng.uniform(-1e-3f, 1e-3f) * scale * 1e-3f;
      z = cz[k] + t * (cz[next] - cz[k]) + rng.uniform(-1e-3f, 1e-3f) * scale * 1e-3f;
    }
    const bool three_sided = rng.chance(0.3f);
    const float zero = rng.chance(0.5f) ? 0.0f : -0.0f;
    plant_f(k_image_zero, zero);
    const bool expected = ground_inside(c, x, z, three_sided);
    inside += expected;
    ASSERT_EQ(ground_inside_singles(cx, cz, x, z, three_sided, zero), expected)
        << "case " << n << " at (" << x << ", " << z << ")";
  }
  EXPECT_GT(inside, 1000) << "the cases reach inside polygons";
}

} // namespace
