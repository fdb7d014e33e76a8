// The rigid body's contact solver: the 3 x 3 decomposition and the solve on
// hand-solved matrices (values chosen so that every step is exact), the
// bouncing and stopping pushes with their restitution and friction, the
// lift-out's depth, mask and scratch block, the box contact point, the rest
// test, and a box body dropped onto a flat plane until it rests.
#include "game/cars/contacts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "game/cars/rigid_body.h"
#include "game/system/matrix.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

using vec = std::array<double, 3>;
using mat = std::array<double, 9>;

constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_box = 0x21000;
constexpr uint32_t k_plane = 0x21400;
constexpr uint32_t k_direction = 0x21480;
constexpr uint32_t k_list = 0x22000;
constexpr uint32_t k_out = 0x23000;
constexpr uint32_t k_stack = 0x30000;
constexpr uint32_t k_response_record = 0x21500;

// The program image's constants the solver reads.
constexpr uint32_t k_tolerance_cell = 0x896CC;
constexpr uint32_t k_rest_speed_cell = 0x896C8;
constexpr uint32_t k_rest_spin_cell = 0x77D00;
constexpr float k_tolerance = 0x1p-20f;
constexpr float k_rest_speed = 0.05f;
constexpr float k_rest_spin = 0.02f;

constexpr mat k_identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A quarter turn about z: X axis (0, 1, 0), Y axis (-1, 0, 0).
constexpr mat k_quarter_z = {0, 1, 0, -1, 0, 0, 0, 0, 1};

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(static_cast<float>(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (int i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}

struct body_setup {
  uint32_t flags = k_body_awake;
  double inv_mass = 1;
  vec response = {0, 0, 0};
  mat rotation = k_identity;
  vec position = {0, 0, 0};
  vec spin = {0, 0, 0};
  vec velocity = {0, 0, 0};
  vec gravity = {0, 0, 0};
  double restitution = 0;
  double friction = 0;
};

void plant_body(const body_setup& b) {
  plant32(k_body + k_body_flags, b.flags);
  plant_f(k_body + k_body_inv_mass, b.inv_mass);
  plant_vec(k_body + k_body_ang_response, b.response);
  for (int k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, b.rotation[k]);
  plant_vec(k_body + k_body_position, b.position);
  plant_vec(k_body + k_body_spin, b.spin);
  plant_vec(k_body + k_body_velocity, b.velocity);
  plant_vec(k_body + k_body_gravity, b.gravity);
  plant_f(k_body + k_body_restitution, b.restitution);
  plant_f(k_body + k_body_friction, b.friction);
}

void plant_box(uint32_t count_word, const std::vector<vec>& corners) {
  plant32(k_box + k_box_count, count_word);
  for (size_t i = 0; i < corners.size(); i++) plant_vec(k_box + k_box_corners + 12 * i, corners[i]);
}

// The eight corners of the cube of half side h about the body's origin.
std::vector<vec> cube(double h) {
  std::vector<vec> c;
  for (int i = 0; i < 8; i++) c.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h});
  return c;
}

void plant_plane(const vec& normal, const vec& contact, const vec& surface) {
  plant_vec(k_plane + k_plane_normal, normal);
  plant_vec(k_plane + k_plane_contact, contact);
  plant_vec(k_plane + k_plane_surface, surface);
}

// A current matrix of single-precision values that the routines must give
// back as they found it.
void set_marker_matrix() {
  for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = 0.125 * (k + 1);
}
void expect_marker_matrix() {
  for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[20 + k], 0.125 * (k + 1)) << "f" << 20 + k;
}

void expect_vec(const vec& got, const vec& want) {
  for (int i = 0; i < 3; i++) EXPECT_EQ(got[i], want[i]) << "component " << i;
}

class CarsContacts : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    plant_f(k_tolerance_cell, k_tolerance);
    plant_f(k_rest_speed_cell, k_rest_speed);
    plant_f(k_rest_spin_cell, k_rest_spin);
    kt_ctx.r[1] = k_stack;
    push_list_reset();
  }
};

// ---- decomposition and solve ------------------------------------------------------------

struct lu_case {
  const char* what;
  mat a;
  int result;
  mat factors;  // the matrix afterwards
  double sign;
};

TEST_F(CarsContacts, DecompositionPivotsByScaledColumnAndFindsSingularRows) {
  const lu_case cases[] = {
      // Column 0: row 1 has the largest scaled magnitude and leads; the
      // old row 0 takes row 1's place with its scale.
      {"swap in column 0", {0, 2, 1, 4, 2, 2, 2, 4, 4}, 1, {4, 2, 2, 0, 2, 1, 0.5, 1.5, 1.5}, -1},
      // Column 1: the eliminated A11 is 0, so rows 1 and 2 change places,
      // multipliers included.
      {"swap in column 1", {4, 2, 2, 2, 1, 4, 2, 4, 4}, 1, {4, 2, 2, 0.5, 3, 3, 0.5, 0, 3}, -1},
      // Both column-0 rivals tie above row 0: the tie goes to row 2. In
      // column 1, a tie of the scaled magnitudes swaps as well.
      {"ties", {0.5, 1, 0, 2, 2, 0, 2, 0, 1}, 1, {2, 0, 1, 0.25, 1, -0.25, 1, 2, -0.5}, 1},
      {"no swap", {2, 1, 0, 1, 2, 0, 0, 0, 4}, 1, {2, 1, 0, 0.5, 1.5, 0, 0, 0, 4}, 1},
      // A row of zeros: singular before anything is changed.
      {"zero row", {1, 2, 3, 0, 0, 0, 4, 5, 6}, 0, {1, 2, 3, 0, 0, 0, 4, 5, 6}, 1},
      // Rows 0 and 1 equal: the second pivot vanishes (the swap it made
      // is kept).
      {"zero pivot", {1, 1, 0, 1, 1, 0, 0, 0, 1}, 0, {1, 1, 0, 0, 0, 1, 1, 0, 0}, -1},
      // Row 2 the sum of rows 0 and 1: the last pivot vanishes.
      {"rank two", {2, 0, 0, 0, 2, 0, 2, 2, 0}, 0, {2, 0, 0, 1, 2, 0, 0, 1, 0}, -1},
  };
  for (const lu_case& c : cases) {
    SCOPED_TRACE(c.what);
    mat a = c.a;
    double sign = 0;
    EXPECT_EQ(lu_decompose3(a.data(), &sign), c.result);
    for (int k = 0; k < 9; k++) EXPECT_EQ(a[k], c.factors[k]) << "element " << k;
    EXPECT_EQ(sign, c.sign);
    // The guest entry decomposes f20-f28 in place.
    for (int k = 0; k < 9; k++) kt_ctx.f[20 + k] = c.a[k];
    kt_call(k_fn_mat3_lu_decompose);
    for (int k = 0; k < 9; k++) EXPECT_EQ(kt_ctx.f[20 + k], c.factors[k]) << "register " << k;
  }
}

TEST_F(CarsContacts, DecompositionTakesItsToleranceFromTheImage) {
  plant_f(k_tolerance_cell, 1.0f);  // the identity's rows are no longer above it
  mat a = k_identity;
  double sign;
  EXPECT_EQ(lu_decompose3(a.data(), &sign), 0);
  plant_f(k_tolerance_cell, 0.5f);
  EXPECT_EQ(lu_decompose3(a.data(), &sign), 1);
}

struct solve_case {
  const char* what;
  mat k;
  vec present;
  vec wanted;
  vec push;
};

TEST_F(CarsContacts, SolveSkipsSmallLeadingTermsAndScalesByTheMass) {
  plant_f(k_tolerance_cell, 0.01f);
  plant_body({.inv_mass = 0.5});
  const mat swap0 = {0, 2, 1, 4, 2, 2, 2, 4, 4};
  const mat swap1 = {4, 2, 2, 2, 1, 4, 2, 4, 4};
  const solve_case cases[] = {
      // The factors of swap1 solve d = (8, 10, 10) to z = (1, 0, 2), d
      // taken in its own order although rows 1 and 2 were exchanged.
      {"full forward", swap1, {1, 1, 1}, {9, 11, 11}, {2, 0, 4}},
      // d.x = 2^-8 is below the tolerance: its terms are left out of y1
      // and y2, but it stays in the backward step.
      {"small x", swap0, {0, 0, 0}, {0x1p-8, 6, 6}, {-1.998046875, 8, -4}},
      // d.x and d.y below it: y2 = d.z.
      {"small x and y", swap0, {0, 0, 0}, {0, 0x1p-8, 6}, {-2.001953125, -3.99609375, 8}},
  };
  for (const solve_case& c : cases) {
    SCOPED_TRACE(c.what);
    mat k = c.k;
    vec push;
    EXPECT_EQ(push_between(k_body, k.data(), c.present.data(), c.wanted.data(), push.data()), 1);
    expect_vec(push, c.push);
    // The guest entry: K in f20-f28 (left as its factors), the velocities
    // in f1-f6, the push in f1-f3.
    for (int i = 0; i < 9; i++) kt_ctx.f[20 + i] = c.k[i];
    for (int i = 0; i < 3; i++) {
      kt_ctx.f[1 + i] = c.present[i];
      kt_ctx.f[4 + i] = c.wanted[i];
    }
    kt_ctx.r[3] = k_body;
    kt_call(k_fn_body_push_between);
    expect_vec({kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]}, c.push);
    for (int i = 0; i < 9; i++) EXPECT_EQ(kt_ctx.f[20 + i], k[i]) << "factor " << i;
  }
}

TEST_F(CarsContacts, SingularResponseGivesNoPush) {
  plant_body({});
  mat k = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  const vec a = {1, 2, 3}, b = {4, 5, 6};
  vec push = {9, 9, 9};
  EXPECT_EQ(push_between(k_body, k.data(), a.data(), b.data(), push.data()), 0);
  expect_vec(push, {0, 0, 0});
  // A response with a row of zeros at the point r = (0, 1, 0): the contact
  // push of an approaching point is none.
  plant_body({.response = {-1, -1, -1}, .velocity = {0, -1, 0}, .restitution = 1});
  const vec n = {0, 1, 0}, r = {0, 1, 0};
  push = {9, 9, 9};
  EXPECT_EQ(body_contact_push(k_body, n.data(), r.data(), push.data()), 0);
  expect_vec(push, {0, 0, 0});
}

TEST_F(CarsContacts, ResponseMatrixOfAPoint) {
  plant_body({.response = {1, 2, 4}});
  plant_vec(k_response_record + 12, {1, 2, 3});
  kt_ctx.r[3] = k_body;
  kt_ctx.r[4] = k_response_record;
  kt_call(k_fn_body_point_response);
  // K = I - [r]x D [r]x: diagonal 1 + Dy z^2 + Dz y^2 and so on.
  const mat want = {35, -8, -6, -8, 14, -6, -6, -6, 7};
  for (int k = 0; k < 9; k++) EXPECT_EQ(kt_ctx.f[20 + k], want[k]) << "element " << k;
}

// ---- contact pushes ----------------------------------------------------------------------

struct push_case {
  const char* what;
  double restitution;
  double friction;
  vec velocity;
  int result;
  vec push;
};

// A point at the body's origin (K = I) sliding at (1, -1, 0) into a floor
// of normal (0, 1, 0): its stopping push is (-1, 1, 0), normal part 1.
TEST_F(CarsContacts, ContactPushBouncesAndLimitsFriction) {
  const push_case cases[] = {
      {"no friction: along the normal", 1, 0, {1, -1, 0}, 1, {0, 2, 0}},
      {"friction limits the tangent", 1, 0.25, {1, -1, 0}, 1, {-0.5, 2, 0}},
      {"magnitudes count", -1, -0.25, {1, -1, 0}, 1, {-0.5, 2, 0}},
      {"large friction: the whole stop", 1, 100, {1, -1, 0}, 1, {-1, 2, 0}},
      {"no bounce", 0, 100, {1, -1, 0}, 1, {-1, 1, 0}},
      {"separating", 1, 100, {1, 1, 0}, 0, {0, 0, 0}},
      {"resting", 1, 100, {0, 0, 0}, 0, {0, 0, 0}},
  };
  const vec n = {0, 1, 0}, r = {0, 0, 0};
  for (const push_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_body({.velocity = c.velocity, .restitution = c.restitution, .friction = c.friction});
    set_marker_matrix();
    vec push;
    EXPECT_EQ(body_contact_push(k_body, n.data(), r.data(), push.data()), c.result);
    expect_vec(push, c.push);
    expect_marker_matrix();
    // The guest entry: r3 = body, f1-f3 = normal, f4-f6 = point; the push
    // in f1-f3.
    kt_ctx.r[3] = k_body;
    for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = n[i], kt_ctx.f[4 + i] = r[i];
    kt_call(k_fn_body_contact_push);
    expect_vec({kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]}, c.push);
  }
}

// A point off the centre of a turned, spinning body: the push must take the
// point's velocity in body axes and its response into account, and a
// push that stops it leaves the point with no normal velocity.
TEST_F(CarsContacts, ContactStopCancelsTheNormalVelocityOfAnyPoint) {
  plant_body({.inv_mass = 0.5,
              .response = {0.25, 0.5, 0.125},
              .rotation = k_quarter_z,
              .spin = {0.125, -0.25, 0.5},
              .velocity = {0.5, -1, 0.25}});
  const vec n = {0, 1, 0}, r = {1, -0.5, 0.75};
  for (double sign : {1.0, -1.0}) {
    if (sign < 0) plant_vec(k_body + k_body_velocity, {-0.5, 1, -0.25});
    vec push;
    ASSERT_EQ(body_contact_stop(k_body, n.data(), r.data(), push.data()), 1);
    // Apply it as the step would: velocity change s R p, spin change s D (r x p).
    const double s = 0.5;
    vec vp;
    body_point_velocity_own(vp.data(), k_body, r.data());
    vec rp = {r[1] * push[2] - r[2] * push[1], r[2] * push[0] - r[0] * push[2],
              r[0] * push[1] - r[1] * push[0]};
    vec dw = {s * 0.25 * rp[0], s * 0.5 * rp[1], s * 0.125 * rp[2]};
    vec dv_body = {s * push[0], s * push[1], s * push[2]};
    // The point's new velocity in body axes: old + dv + dw x r.
    vec after = {vp[0] + dv_body[0] + (dw[1] * r[2] - dw[2] * r[1]),
                 vp[1] + dv_body[1] + (dw[2] * r[0] - dw[0] * r[2]),
                 vp[2] + dv_body[2] + (dw[0] * r[1] - dw[1] * r[0])};
    const double normal = after[0] * n[0] + after[1] * n[1] + after[2] * n[2];
    const double tangent_before = vp[0] * vp[0] + vp[2] * vp[2];
    const double tangent_after = after[0] * after[0] + after[2] * after[2];
    EXPECT_NEAR(normal, 0, 1e-5) << "sign " << sign;
    EXPECT_NEAR(tangent_after, tangent_before, 1e-4) << "sign " << sign;
  }
}

// ---- lift-out ------------------------------------------------------------------------------

TEST_F(CarsContacts, LiftOutMovesByTheDeepestCornerAndMasksTheTouchingOnes) {
  // A cube of half side 1 at height 0.5: its corners with even index bit 1
  // (corners 0, 1, 4, 5) lie at -0.5, the others at 1.5.
  constexpr uint32_t k_bottom = 0x80000000u | 0x40000000u | 0x08000000u | 0x04000000u;
  struct lift_case {
    const char* what;
    double contact_y, surface_y;
    uint32_t mask;
    double depth;
  };
  const lift_case cases[] = {
      {"no corner below the surface", 0, -10, k_bottom, 0},
      {"bottom corners 0.5 deep", 0, 0, k_bottom, 0.5},
      {"contact plane below every corner", -1, 0.25, 0, 0.75},
      {"contact plane above every corner", 2, -10, 0xFF000000u, 0},
  };
  for (const lift_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_body({.position = {3, 0.5, -2}});
    plant_box(8, cube(1));
    plant_plane({0, 1, 0}, {7, c.contact_y, 9}, {-4, c.surface_y, 5});
    set_marker_matrix();
    kt_ctx.r[3] = k_body;
    kt_ctx.r[4] = k_plane;
    kt_ctx.r[5] = k_box;
    kt_call(k_fn_body_box_lift_out);
    EXPECT_EQ(kt_ctx.r[3], c.mask);
    EXPECT_EQ(kt_ctx.f[1], c.depth);
    expect_vec(peek_vec(k_body + k_body_position), {3, 0.5 + c.depth, -2});
    expect_marker_matrix();
    EXPECT_EQ(kt_ctx.r[1], k_stack);
  }
}

TEST_F(CarsContacts, PlacedLiftOutUsesTheCallersMatrix) {
  plant_body({.position = {0, 0.5, 0}});
  plant_box(8, cube(1));
  plant_plane({0, 1, 0}, {0, 0, 0}, {0, 0, 0});
  // The caller's matrix holds the box 3 higher than the body's: no contact.
  mtx_load(k_body + k_body_matrix);
  kt_ctx.f[30] = 3.5;
  double depth = -1;
  EXPECT_EQ(body_box_lift_out_placed(k_body, k_plane, k_box, &depth), 0u);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(kt_ctx.f[30], 3.5);
  // With the body's own matrix the bottom corners are 0.5 deep.
  EXPECT_NE(body_box_lift_out(k_body, k_plane, k_box, &depth), 0u);
  EXPECT_EQ(depth, 0.5);
}

// The world corners go to a 16-byte aligned block at least 144 bytes below
// r1, with room for the corners the mask counts: a count word above 32
// walks ((n - 1) AND 31) + 1 corners and writes nothing nearer r1.
TEST_F(CarsContacts, LiftOutScratchStaysBelowTheStackPointer) {
  for (uint32_t count : {8u, 40u}) {
    SCOPED_TRACE(count);
    plant_body({.position = {0, 0.5, 0}});
    std::vector<vec> corners = cube(1);
    corners.resize(40, vec{5, 5, 5});
    plant_box(count, corners);
    plant_plane({0, 1, 0}, {0, 0, 0}, {0, -10, 0});
    for (uint32_t a = k_stack - 1024; a < k_stack + 64; a += 4) plant32(a, 0xA5A5A5A5);
    double depth;
    (void)body_box_lift_out(k_body, k_plane, k_box, &depth);
    const uint32_t scratch = (k_stack - 144 - 12 * 7) & ~15u;
    EXPECT_EQ(peek32(scratch), count);
    for (uint32_t i = 0; i < 8; i++) {
      vec want = cube(1)[i];
      want[1] += 0.5;
      expect_vec(peek_vec(scratch + 4 + 12 * i), want);
    }
    for (uint32_t a = scratch + 4 + 12 * 8; a < k_stack + 64; a += 4) {
      EXPECT_EQ(peek32(a), 0xA5A5A5A5u) << std::hex << a;
    }
    for (uint32_t a = k_stack - 1024; a < scratch; a += 4) {
      EXPECT_EQ(peek32(a), 0xA5A5A5A5u) << std::hex << a;
    }
  }
}

TEST_F(CarsContacts, BoxToWorldTransformsAtLeastOneCorner) {
  plant_box(3, {{1, 2, 3}, {-1, 0, 0.5}, {0, 0, 0}, {7, 7, 7}});
  plant32(k_out + 4 + 36, 0xDEADBEEF);
  // The quarter turn about z at (1, 2, 3).
  for (int k = 0; k < 9; k++) kt_ctx.f[20 + k] = k_quarter_z[k];
  kt_ctx.f[29] = 1, kt_ctx.f[30] = 2, kt_ctx.f[31] = 3;
  kt_ctx.r[3] = k_box;
  kt_ctx.r[4] = k_out;
  kt_call(k_fn_box_to_world);
  EXPECT_EQ(peek32(k_out), 3u);
  expect_vec(peek_vec(k_out + 4), {-1, 3, 6});
  expect_vec(peek_vec(k_out + 16), {1, 1, 3.5});
  expect_vec(peek_vec(k_out + 28), {1, 2, 3});
  EXPECT_EQ(peek32(k_out + 40), 0xDEADBEEFu);
  // A count of 0 still transforms the first corner.
  plant32(k_box, 0);
  plant32(k_out + 16, 0xDEADBEEF);
  box_to_world(k_box, k_out);
  EXPECT_EQ(peek32(k_out), 0u);
  expect_vec(peek_vec(k_out + 4), {-1, 3, 6});
  EXPECT_EQ(peek32(k_out + 16), 0xDEADBEEFu);
}

// ---- box contact -------------------------------------------------------------------------

TEST_F(CarsContacts, BoxContactWeighsTheMaskedCornersByTheirDistance) {
  // The body is turned a quarter about z: the world's up is its X axis, so
  // the corners of negative x (body axes) lie below its centre.
  plant_body({.rotation = k_quarter_z});
  plant_box(4, {{-1, 1, 0}, {-3, -1, 2}, {2, 0, 0}, {-8, 0, 0}});
  plant_vec(k_direction, {0, 1, 0});
  struct contact_case {
    const char* what;
    uint32_t mask;
    int result;
    vec point;
  };
  const contact_case cases[] = {
      // t = -1 and -3: ((-1, 1, 0) + 3 (-3, -1, 2)) / 4.
      {"two corners", 0xC0000000u, 1, {-2.5, -0.5, 1.5}},
      {"one corner", 0x40000000u, 1, {-3, -1, 2}},
      {"the masked corner lies above", 0x20000000u, 0, {0, 0, 0}},
      {"nothing masked", 0, 0, {0, 0, 0}},
      // Corner 3 is masked only by a bit beyond the box's count.
      {"bits beyond the count", 0x20000000u | 0x10000000u, 0, {0, 0, 0}},
  };
  for (const contact_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mask & 0x10000000u) plant32(k_box, 3);
    set_marker_matrix();
    vec point = {9, 9, 9};
    EXPECT_EQ(box_contact(k_body, k_direction, k_box, c.mask, point.data()), c.result);
    expect_vec(point, c.point);
    expect_marker_matrix();
  }
}

// ---- rest --------------------------------------------------------------------------------

TEST_F(CarsContacts, RestNeedsThreeCornersAndLowSpeedAndSpin) {
  struct rest_case {
    const char* what;
    uint32_t count;
    uint32_t mask;
    vec velocity;
    vec spin;
    bool asleep;
  };
  const double v = k_rest_speed, w = k_rest_spin;
  const rest_case cases[] = {
      {"two corners", 8, 0x81000000u, {0, 0, 0}, {0, 0, 0}, false},
      {"three corners", 8, 0x83000000u, {0, 0, 0}, {0, 0, 0}, true},
      {"at the limits", 8, 0xFF000000u, {0, -v, 0}, {w, 0, 0}, true},
      {"too fast", 8, 0xFF000000u, {0, -v * 1.01, 0}, {0, 0, 0}, false},
      {"spinning", 8, 0xFF000000u, {0, 0, 0}, {0, 0, w * 1.01}, false},
      // Only the box's own corners count: two of its four and a bit beyond.
      {"bits beyond the count", 4, 0xC8000000u, {0, 0, 0}, {0, 0, 0}, false},
  };
  for (const rest_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_body({.flags = k_body_awake | k_body_constants, .spin = c.spin, .velocity = c.velocity});
    plant_box(c.count, cube(1));
    kt_ctx.r[3] = k_body;
    kt_ctx.r[4] = 0xFFFFFFF0;  // not read
    kt_ctx.r[5] = k_box;
    kt_ctx.r[6] = c.mask;
    kt_call(k_fn_body_rest_if_still);
    EXPECT_EQ(peek32(k_body), c.asleep ? k_body_constants : k_body_awake | k_body_constants);
  }
}

// ---- a box dropped onto a floor ----------------------------------------------------------

// A tilted box body falls under gravity onto a flat floor; each field, as a
// prop's update does it: lift it out of the floor, try the rest test, push
// at the contact point of the touching corners, step it. It must come to
// rest, never sink below the floor by more than one field's motion, and
// keep finite values.
TEST_F(CarsContacts, DroppedBoxComesToRest) {
  const double g = 0.01;
  const double half = 0.5;
  const double tilt = 0.3;
  body_setup b;
  b.inv_mass = 0.5;
  b.response = {1.5, 1.5, 1.5};
  b.rotation = {1, 0, 0, 0, std::cos(tilt), std::sin(tilt), 0, -std::sin(tilt), std::cos(tilt)};
  b.position = {0, 2, 0};
  b.velocity = {0.02, 0, 0};
  b.spin = {0, 0.01, 0};
  b.gravity = {0, -g, 0};
  b.restitution = 0.2;
  b.friction = 0.6;
  plant_body(b);
  plant_box(8, cube(half));
  plant_plane({0, 1, 0}, {0, 0.005, 0}, {0, 0, 0});
  const double radius = std::sqrt(3.0) * half;

  int rest_field = -1;
  double last_motion = 0;
  for (int field = 0; field < 2000 && rest_field < 0; field++) {
    SCOPED_TRACE(field);
    kt_test::plant8(k_list, 0);
    double depth;
    const uint32_t mask = body_box_lift_out(k_body, k_plane, k_box, &depth);
    ASSERT_LE(depth, last_motion + 1e-4);
    body_rest_if_still(k_body, k_plane, k_box, mask);
    vec point;
    if (box_contact(k_body, k_plane + k_plane_normal, k_box, mask, point.data())) {
      mtx_load_rot(k_body + k_body_matrix);
      vec normal;
      const vec up = {0, 1, 0};
      mtx_unapply_dir(up.data(), normal.data());
      vec push;
      if (body_contact_push(k_body, normal.data(), point.data(), push.data())) {
        ASSERT_EQ(push_list_add(k_list, k_push_moves | k_push_turns, push.data(), point.data()), 1);
      }
    }
    if (!(peek32(k_body) & k_body_awake)) {
      rest_field = field;
      break;
    }
    body_step(k_list, k_body);
    const vec v = peek_vec(k_body + k_body_velocity);
    const vec w = peek_vec(k_body + k_body_spin);
    for (uint32_t k = 0; k < 12; k++) ASSERT_TRUE(std::isfinite(peek_f(k_body + 20 + 4 * k)));
    for (int i = 0; i < 3; i++) ASSERT_TRUE(std::isfinite(v[i]) && std::isfinite(w[i]));
    // How far a corner can have moved in this step.
    last_motion = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                  radius * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  }
  ASSERT_GE(rest_field, 0) << "the box never came to rest";
  // At rest it lies on one of its faces on the floor: one of its axes is
  // upright, its centre half a side above the floor.
  const double y = peek_f(k_body + k_body_position + 4);
  EXPECT_NEAR(y, half, 0.02);
  double upright = 0;
  for (uint32_t axis : {k_body_axis_x, k_body_axis_y, k_body_axis_z}) {
    upright = std::max(upright, std::fabs(peek_f(k_body + axis + 4)));
  }
  EXPECT_NEAR(upright, 1.0, 0.01);
}

}  // namespace
