// Curved ground patches and the polygon at a point.
//
// In curved mode the ground search takes a polygon's height from a bicubic
// Hermite patch built from its four corners (x, y, z), their heights and one
// surface normal per corner (the patch record). The point's (x, z) is first
// turned into the quad's bilinear parameters (s, t) (quad_locate); each
// parameter is then corrected by solving the cubic that the patch's edge
// makes of it (edge_tangents, the edge cubic, cubic_solve), and the
// corrected parameters weight the corner heights and the edge slopes
// (ground_patch). The polygon at a point (ground_spot_at) is a simpler
// lookup by the polygons' single reference heights, for the walls, props
// and scenery.
//
// Every difference, product and sum is rounded to single precision in the
// order the routines below give; native values are doubles holding
// single-precision values. Constants come from guest memory at run time.
//
// Routine rows (CARS_PATCH_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   edge_tangents        edge_tangents (a leaf)
//   edge_tangents_body   edge_tangents, ending as its guest caller ends
//   edge_cubic           ground_edge_cubic
//   cubic_solve          cubic_solve
//   ground_patch         ground_patch (a leaf)
//   ground_patch_body    ground_patch, ending as its guest caller ends
//   ground_polygon_at    ground_spot_at
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"
#include "game/cars/ground.h"

// ---- the patch record (guest memory, big-endian f32) -------------------------------------

// Four corner normals (x, y, z), corner k's at +12k (k_patch_record_bytes,
// ground.h, is the whole record).
constexpr uint32_t k_patch_normal_bytes = 12;
constexpr uint32_t k_patch_normal_x = 0;
constexpr uint32_t k_patch_normal_y = 4;
constexpr uint32_t k_patch_normal_z = 8;
constexpr uint32_t patch_normal(uint32_t corner) { return k_patch_normal_bytes * corner; }
static_assert(patch_normal(3) + k_patch_normal_bytes == k_patch_record_bytes);
static_assert(k_patch_normal_z + 4 == k_patch_normal_bytes);

// The native view of a patch record (what the guest record holds, read
// field by field; never laid over guest memory).
struct ground_patch_record {
  float normal[4][3];
};
static_assert(sizeof(ground_patch_record) == k_patch_record_bytes);

// ---- traces (the leftovers of the guest entries) ------------------------------------------

// One cubic solve: its turning point, whether that lay inside (0, 1), the
// Newton steps left of the 5 allowed when it did (a step found exactly 0
// counts as taken), the last step (or the cubic's value at the turning point
// minus the target), and whether Newton's method ran.
struct cubic_trace {
  double turning = 0;
  bool inside = false;
  int32_t steps_left = 0;
  double last_step = 0;
  bool iterated = false;
};

// A patch height: its four cubic solves in the order E01, E32, E03, E12
// (E32's absent for a three-sided patch), the corrected parameters U and V
// and their Hermite weights (h00, h01, h10, h11), the eight tangent slopes
// in the order the height adds them, and whether any cubic iterated.
struct patch_trace {
  cubic_trace cubic[4];
  bool has_e32 = false;
  int32_t last_cubic = 0;  // index of the last solve made
  double u = 0, v = 0;
  double wu[4] = {};
  double wv[4] = {};
  double slope[8] = {};
  bool iterated = false;
};
// The registers the eight slopes are left in, in the height's order.
inline constexpr int k_patch_slope_reg[8] = {20, 23, 26, 29, 22, 25, 28, 31};

// Edge tangents of one edge, with the intermediates the guest entry leaves:
// nb, the edge differences, the two scale factors, the squared tangent
// length and |V|^2 at b.
struct tangent_trace {
  double nb[3] = {};
  double dx = 0, dz = 0;
  double ka = 0, kb = 0;
  double length2 = 0;
  double vb2 = 0;
};

// The polygon at a point: the address of the last list entry read (the
// count word's when none was), the cell's list index, and whether a polygon
// was found.
struct spot_trace {
  uint32_t last_entry_address = 0;
  uint32_t list_index = 0;
  bool found = false;
};

// Attribute bit: the polygon at a point reports kind mask 0 for it.
constexpr uint32_t k_ground_attribute_no_kind = 0x20;

// ---- the routines -------------------------------------------------------------------------

// The bilinear parameters (s along c0->c1, t along c0->c3) of (x, z) in
// the quad; both stay K(k_image_half) when the location fails.
void quad_locate(const ground_corners& c, double x, double z, double* s, double* t);

// The two tangents of the edge from a to b, out = Ta (x, y, z), Tb (x, y, z):
// each in the surface of its corner's normal (guest addresses na, nb),
// along the edge's horizontal direction, K(k_patch_tangent_k) times the
// edge's horizontal length long.
void edge_tangents(double out[6], double xa, double za, double xb, double zb, uint32_t na,
                   uint32_t nb, tangent_trace* trace);

// The edge cubic p u^3 + q u^2 + r u from the edge's ends and tangents.
struct edge_cubic_coeffs {
  double p = 0, q = 0, r = 0;
};
edge_cubic_coeffs ground_edge_cubic(double xa, double za, double xb, double zb, const double ta[3],
                                    const double tb[3]);
// Native wrapper of edge_tangents returning the six values.
struct edge_tangent_pair {
  double ta[3] = {}, tb[3] = {};
};
edge_tangent_pair ground_edge_tangents(double xa, double za, double xb, double zb, uint32_t na,
                                       uint32_t nb);

// The edge parameter u at which the cubic reaches the target: the target
// itself when the turning point lies outside (0, 1), the turning point when
// the cubic is exactly at the target there, else at most 5 Newton steps from
// the target.
double cubic_solve(const edge_cubic_coeffs& k, double target, cubic_trace* trace);
double ground_cubic_solve(double p, double q, double r, double target);

// The edge parameter of the edge a -> b (normals at na, nb) whose cubic
// reaches the target; sets *turning when the cubic's turning point lies
// inside (0, 1) and was not itself the solution.
// a and b are corners (x, y, z) as ground_corners holds them.
double edge_param(const double a[3], const double b[3], uint32_t na, uint32_t nb, double target,
                  bool* turning);

// The curved height at (s, t): the 12-term Hermite sum over the corners'
// heights and the edges' tangent slopes, in its fixed order.
double ground_patch(const ground_corners& c, uint32_t patch, double s, double t,
                    patch_trace* trace);
// The same from a corner record the caller keeps (copied first).
double ground_patch_at(const ground_corners* c, uint32_t patch, double s, double t);

// The polygon under (x, z) whose reference height (quad +52) lies nearest
// y (a take-at-once entry ends the search), its entry's flag half and its
// kind mask: 1 << kind, 0 for an attribute with 0x20, 1 when none (-1).
struct ground_spot {
  int32_t polygon = -1;
  uint32_t flag_half = 0;
  uint32_t kind_mask = 1;
};
void ground_spot_at(ground_spot* result, double x, double y, double z, spot_trace* trace);
int32_t ground_polygon_at(double x, double y, double z, uint32_t* flag_half, uint32_t* kind_mask);
