// The rigid body's contact solver: which corners of a body's box lie in or
// below a surface plane and how far the body is lifted out of it, where the
// contact point of the touching corners lies, which push at a body point
// gives a wanted change of that point's velocity (through the point's
// response matrix and a 3 x 3 LU decomposition), either a bouncing push
// with restitution and friction or a push that only cancels the velocity
// along a normal, and whether a body held by several corners has come to
// rest. The pushes go back to the caller, which adds them to the body's
// push list (rigid_body.h) or applies them itself; nothing here steps a
// body.
//
// Native vectors are three doubles and the response matrix K nine, row by
// row (K00, K01, K02, K10, ... K22), each holding a single-precision value;
// a guest entry keeps K in f20-f28 in the same order. Every product and sum
// is rounded to single precision in the order the routines below give.
// Every routine that borrows the current matrix puts it back (rounded to
// single precision) before it returns.
//
// Routine rows (CARS_CONTACT_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   body_point_response      point_response
//   body_push_between        push_between
//   body_contact_push        body_contact_push
//   body_contact_stop        body_contact_stop
//   body_box_lift_out        body_box_lift_out (lift_out with load flag 1)
//   body_box_lift_out_placed body_box_lift_out_placed (load flag 0)
//   body_rest_if_still       body_rest_if_still
//   box_contact              box_contact
//   box_to_world             box_to_world
//   mat3_lu_decompose        mtx_lu_decompose
#pragma once
#include <cfloat>
#include <cstdint>

#include "game/cars/car_routines.h"
#include "game/cars/contact_map.h"
#include "game/cars/rigid_body.h"

// ---- guest records ------------------------------------------------------------------------

// A box: u32 corner count n, then n corners (f32 x 3, body axes) from +4.
// The lift-out, the box contact and the rest test count ((n - 1) AND 31) + 1
// corners; box_to_world alone transforms n.
constexpr uint32_t k_box_count = 0;
constexpr uint32_t k_box_corners = 4;
constexpr uint32_t k_box_corner_bytes = 12;
constexpr uint32_t k_box_most_corners = 32;

// A plane block: unit normal (world axes, out of the surface), the contact
// plane's point P1 (a corner below it touches) and the surface's point P2
// (the lift-out depth is measured from it).
constexpr uint32_t k_plane_normal = 0;
constexpr uint32_t k_plane_contact = 12;
constexpr uint32_t k_plane_surface = 24;
constexpr uint32_t k_plane_bytes = 36;

// The guest entry of point_response finds the point (f32 x 3, body axes)
// at +12 of the record it is given.
constexpr uint32_t k_response_record_point = 12;

// A world corner block (box_to_world's output) has the box's layout.
// The lift-out's scratch block lies this far and more below the guest stack
// pointer, 16-byte aligned; r1 itself is not moved.
constexpr uint32_t k_lift_scratch_below = 144;
constexpr uint32_t k_lift_scratch_align = 16;

// The contact mask: corner i (0-based) is bit 0x80000000 >> i.
constexpr uint32_t contact_bit(uint32_t corner) { return 0x80000000u >> corner; }

// The corners the lift-out, box contact and rest test walk for a count word.
constexpr uint32_t box_corner_count(uint32_t count_word) {
  return ((count_word - 1) & (k_box_most_corners - 1)) + 1;
}
static_assert(box_corner_count(8) == 8 && box_corner_count(32) == 32 && box_corner_count(0) == 32 &&
              box_corner_count(33) == 1);

// The smallest normal float: a stopping push whose normal part lies below
// it gives no contact push.
constexpr double k_least_normal_float = FLT_MIN;

// ---- the routines -------------------------------------------------------------------------

// The response matrix K of the body point r (body axes): k I - [r]x D [r]x
// with k the pool's one and D the angular response (+8).
void point_response(uint32_t body, const double r[3], double k[9]);

// The LU decomposition (Doolittle, scaled partial pivoting) of the 3 x 3 a
// in place: the unit lower factor below the diagonal, the upper on and
// above it; sign is +-1 by the row swaps made (the permutation itself is
// not kept). Returns 1, or 0 when a row or a pivot is not above the
// tolerance (a matrix with a row that small is left as it was; a later
// failure keeps what was done).
int lu_decompose3(double a[9], double* sign);
// The same on the current matrix's registers f20-f28.
int mtx_lu_decompose(double* sign);

// The push that changes the velocity of a body point from present to
// wanted: K (the point's response) is replaced by its LU factors. Returns 1,
// or 0 with a zero push when K is singular.
int push_between(uint32_t body, double k[9], const double present[3], const double wanted[3],
                 double push[3]);

// The bouncing push at the point r for the unit normal n (both body axes):
// the normal stopping push times (1 + |restitution|) plus the tangential
// stopping push limited to |friction| times the normal push. Returns 1, or
// 0 with a zero push when the point does not approach the surface.
int body_contact_push(uint32_t body, const double n[3], const double r[3], double push[3]);
// The push that cancels the point's velocity along n, approaching or
// separating alike; returns push_between's result.
int body_contact_stop(uint32_t body, const double n[3], const double r[3], double push[3]);

// Lifts the body's box out of the plane block: moves the position (+56)
// along the normal by the depth of the deepest corner below the surface
// point and returns the mask of the corners below the contact point. With
// load flag 1 the body's matrix places the corners, with 0 the current
// matrix as the caller left it. Uses a scratch block below r1.
uint32_t lift_out(uint32_t body, uint32_t plane, uint32_t box, int load, double* depth);
uint32_t body_box_lift_out(uint32_t body, uint32_t plane, uint32_t box, double* depth);
uint32_t body_box_lift_out_placed(uint32_t body, uint32_t plane, uint32_t box, double* depth);

// Clears the awake bit when at least 3 of the box's corners are in the mask
// and the body's speed and spin are within the rest limits. The second
// argument is not read.
void body_rest_if_still(uint32_t body, uint32_t unused, uint32_t box, uint32_t mask);

// The contact point (body axes) of the masked corners that lie on the
// negative side of the direction at the guest address (world axes): their
// mean weighted by that distance. Returns 1, or 0 and (0, 0, 0) when no
// masked corner lies there.
int box_contact(uint32_t body, uint32_t direction, uint32_t box, uint32_t mask, double point[3]);

// The box's corners through the current matrix into the output block: the
// count word copied, then n corners (at least one).
void box_to_world(uint32_t box, uint32_t out);

// Native wrappers passing vectors by value.
struct contact_vec {
  double v[3];
};
struct contact_mat {
  double k[9];
};
contact_mat body_point_response(uint32_t body, contact_vec r);
int body_push_between(uint32_t body, contact_mat* k, contact_vec present, contact_vec wanted,
                      contact_vec* push);
