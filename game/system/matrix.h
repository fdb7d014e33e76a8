// The current matrix, kept in guest registers f20-f31 (X axis, Y axis, Z
// axis, translation; each a single-precision value held as a double), and
// the routines that load, store and combine it. Every routine fixes its
// order of operations and its rounding points, so results match the board
// bit for bit.
//
// A point p in the matrix's local space maps to T + x X + y Y + z Z in its
// parent's. A matrix in guest memory is 12 big-endian floats in register
// order (48 bytes); a rotation alone is the first 9. Combining multiplies on
// the right: the argument's transform is applied first.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The registers of the current matrix: X0 is f20, T2 is f31.
constexpr int k_mtx_first_reg = 20;
constexpr int k_mtx_values = 12;
constexpr int k_mtx_rot_values = 9;
constexpr uint32_t k_mtx_bytes = 4 * k_mtx_values;

// ---- load, store and the matrix stack ------------------------------------------------

// Loads the 12 big-endian floats at a guest address; stores them rounded.
void mtx_load(uint32_t address);
void mtx_store(uint32_t address);
// The same for the rotation alone; the translation is kept.
void mtx_load_rot(uint32_t address);
void mtx_store_rot(uint32_t address);
// The game's matrix stack on the guest stack: push lowers r1 by 48 and
// stores the matrix there, pop loads it back and raises r1 again.
void mtx_push();
void mtx_pop();

// ---- building and combining --------------------------------------------------------------

// Rotation = identity, made from the one in the program image with zeros
// computed as one - one; returns that zero. mtx_identity also zeroes T.
double mat_identity_rot();
void mtx_identity_rot();
void mtx_identity();
// Rotation = rotation x the 3 x 3 n (rows of three); T kept.
void mtx_rotate_by_m(const double n[9]);
// The same with the 3 x 3 at a guest address.
void mtx_rotate_by(uint32_t address);
// Current = current x the matrix at a guest address.
void mtx_concat(uint32_t address);
// Current = its inverse; mat_invert also hands out the unscaled cofactors
// C0-C11 (the inverse times the determinant). A singular matrix gives
// infinities and NaNs.
void mat_invert(double cofactors[12]);
void mtx_invert();

// Turns about the local axes by a 16-bit angle, and by a given sine and
// cosine (used as they are, not rounded first). The _neg forms turn the
// opposite way.
void mtx_rotate_x(uint32_t angle);
void mtx_rotate_x_neg(uint32_t angle);
void mtx_rotate_y(uint32_t angle);
void mtx_rotate_y_neg(uint32_t angle);
void mtx_rotate_z(uint32_t angle);
void mtx_rotate_z_neg(uint32_t angle);
void mtx_rotate_y_sc(double sine, double cosine);
void mtx_rotate_z_sc(double sine, double cosine);
// A turn about a unit axis; the translation is rounded to single precision.
void mtx_rotate_axis_sc(const double axis[3], double sine, double cosine);
void mtx_rotate_axis(double x, double y, double z, uint32_t angle);

// Scales the three axes.
void mtx_scale(double sx, double sy, double sz);
// Moves the origin along the local axes.
void mtx_translate(double x, double y, double z);
// Current = identity rotation with T = (x, y, z), not rounded. The zeros are
// z - z, so an infinite or NaN z makes them NaN.
void mtx_load_translation(double x, double y, double z);

// ---- transforms --------------------------------------------------------------------------

// Each takes in[0..2] into out[0..2]; in and out may be the same triple.
// The point through the current matrix.
void mtx_apply_point(const double* in, double* out);
// The direction through the rotation alone.
void mtx_apply_dir(const double* in, double* out);
// The point and the direction back into the matrix's local space (the
// rotation taken as orthonormal: its transpose).
void mtx_unapply_point(const double* in, double* out);
void mtx_unapply_dir(const double* in, double* out);

// ---- saving ------------------------------------------------------------------------------

// The current matrix as a routine that borrows f20-f31 saves it: each value
// rounded to single precision, and put back the same way.
struct mtx_saved {
  float values[k_mtx_values];
};
mtx_saved mtx_save();
void mtx_restore(const mtx_saved& saved);

// ---- rounding ----------------------------------------------------------------------------

// Rounds f20-f31 to single precision.
void mtx_round_single();
// The program's own copy of the rounding, which nothing calls.
void mtx_round_single_unused();
// The tail of a routine that restores its saved registers: rounds f20-f31,
// reloads r16-r31 from the 16 words at r1, r0 = lr, r1 += 64.
void unused_matrix_epilogue();
