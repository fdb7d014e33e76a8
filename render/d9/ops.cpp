// The operations table's null row. See ops.h.
#include "render/d9/ops.h"

namespace {

// Builds an operations table that draws nothing. The core calls the required operations without a
// check, so each gets an empty body here.
void begin_nothing(r3d_d9_ctx_t*, const r3d_d9_packet_t*) {}
void clear_nothing(r3d_d9_ctx_t*, int32_t) {}
void viewport_nothing(r3d_d9_ctx_t*, const r3d_vp_t*, float, float, float, float, const r3d_d9_vp_consts_a_t*,
                      const r3d_d9_vp_consts_b_t*) {}
void state_nothing(r3d_d9_ctx_t*, uint8_t) {}
void draw_nothing(r3d_d9_ctx_t*, const r3d_gpu_draw_t*, const r3d_d9_inst_consts_t*) {}
void end_nothing(r3d_d9_ctx_t*, const r3d_d9_packet_t*) {}

}  // namespace

r3d_d9_ops_t r3d_d9_ops_null() {
  // Value-initialised first: the optional operations stay null and merge_ok stays 0, so pictures
  // go draw by draw.
  r3d_d9_ops_t ops{};
  ops.begin = begin_nothing;
  ops.clear_depth = clear_nothing;
  ops.viewport = viewport_nothing;
  ops.state = state_nothing;
  ops.draw = draw_nothing;
  ops.end = end_nothing;
  return ops;
}
