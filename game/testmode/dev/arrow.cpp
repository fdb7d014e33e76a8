// The arrow.
#include "game/testmode/dev/arrow.h"

#include <cfloat>

#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::madd;
using guest_single::mul;
using guest_single::quo;

// The registers arrow_draw_saved gives back as it found them: every
// volatile one but the results r3 and f1.
constexpr int k_saved_gprs_last = 12;
constexpr int k_saved_fprs_last = 13;

}  // namespace

// The sum of squares is narrowed to single before the root. The length then divides the direction
// into the unit vector the angles come from, and it is also the object's z scale, so (0, 3, 4)
// gives length 5 and the unit vector (0, 0.6, 0.8).
uint32_t arrow_draw(double x, double y, double z, double dx, double dy, double dz, double* length) {
  const mtx_saved saved = mtx_save();
  mtx_load_translation(x, y, z);
  const double l = vorn_sqrtf(static_cast<float>(madd(dz, dz, madd(dy, dy, mul(dx, dx)))));
  *length = l;
  // *length is already written, and returning here keeps the divisions below from a zero or
  // denormal length. The matrix saved on entry has to be put back on this path too.
  if (l < FLT_MIN) {
    mtx_restore(saved);
    return 0;
  }
  const double u[3] = {quo(dx, l), quo(dy, l), quo(dz, l)};
  const int32_t heading = vorn_atan2(-u[0], -u[2], k_arrow_default_heading);
  mtx_identity_rot();
  mtx_rotate_y_neg(static_cast<uint32_t>(-heading));
  double turned[3];
  // Measures the pitch on the direction as turned by the negated heading, so this call must come
  // before the next rotation changes the matrix.
  mtx_apply_dir(u, turned);
  const int32_t pitch = vorn_atan2(turned[1], -turned[2], static_cast<uint32_t>(-heading));
  mtx_rotate_y_neg(static_cast<uint32_t>(heading));
  mtx_rotate_x_neg(static_cast<uint32_t>(pitch));
  const double one = kt_rf32(k_image_one);
  mtx_scale(one, one, l);
  (void)node_add_object(k_arrow_object);
  mtx_restore(saved);
  return 1;
}

// ---- adapters -------------------------------------------------------------------------------

void arrow_draw_abi() {
  const double* f = kt_ctx.f;
  double length = 0;
  // Arguments are narrowed to single before the call, since the host's registers hold doubles.
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  kt_ctx.r[3] = arrow_draw(single(f[1]), single(f[2]), single(f[3]), single(f[4]), single(f[5]),
                           single(f[6]), &length);
  kt_ctx.f[1] = length;
}

void arrow_draw_saved_abi() {
  uint32_t gprs[k_saved_gprs_last + 1];
  double fprs[k_saved_fprs_last + 1];
  for (int i = 0; i <= k_saved_gprs_last; i++) gprs[i] = kt_ctx.r[i];
  for (int i = 0; i <= k_saved_fprs_last; i++) fprs[i] = kt_ctx.f[i];
  arrow_draw_abi();
  // Both results are taken before the loops below overwrite r3 and f1 with the caller's values.
  const uint32_t drawn = kt_ctx.r[3];
  const double length = kt_ctx.f[1];
  for (int i = 0; i <= k_saved_gprs_last; i++) {
    // r1 and r2 are left alone: the PowerPC ABI gives them fixed roles and does not count them as
    // volatile.
    if (i != 1 && i != 2) kt_ctx.r[i] = gprs[i];
  }
  for (int i = 0; i <= k_saved_fprs_last; i++) kt_ctx.f[i] = fprs[i];
  kt_ctx.r[3] = drawn;
  kt_ctx.f[1] = length;
}

TESTMODE_ARROW_ROUTINES(KT_ROUTINE_FORMS)
