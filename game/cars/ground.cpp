// The course ground grid and its probes: the cell of a point, and the
// polygon, height and surface kind under a point in the planar or the
// curved search mode (ground_search.cpp does the search).
#include "game/cars/ground.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"

namespace {

// The guest conversion's integer as it lies in an FPR: the low word.
double integer_in_fpr(int32_t v) {
  return std::bit_cast<double>(uint64_t(0xFFF80000u) << 32 | uint32_t(v));
}

// The probe, with the cell's list index for the adapters.
void probe(ground_probe_result* result, int mode, double x, double y, double z,
           int32_t default_polygon, int32_t default_road_polygon, uint32_t* list_index) {
  const mtx_saved saved = mtx_save();
  const uint32_t cell = uint32_t(ground_grid_cell(x, z));
  *list_index = kt_r16(kt_r32(k_ground_cell_table_word) + 2 * cell);
  if (ground_search_left_on()) ground_search_left_note(0, integer_in_fpr(ground_round(z)));
  double height = 0;
  uint32_t flags = 0;
  const int32_t polygon = ground_search(*list_index, x, y, z, mode, &height, &flags);
  if (polygon < 0) {
    result->height = float(kt_rf32(k_ground_default_height_k));
    result->polygon = default_polygon;
    result->road_polygon = default_road_polygon;
    result->kind_mask = 1;
    result->found = false;
  } else {
    const uint32_t kind =
        kt_r8(kt_r32(k_ground_attributes_word) + uint32_t(polygon)) & k_ground_kind_bits;
    result->height = float(height);
    result->polygon = polygon;
    result->road_polygon = int32_t(kind) == k_ground_kind_road ? polygon : default_road_polygon;
    result->kind_mask = 1u << kind;
    result->found = true;
  }
  mtx_restore(saved);
}

}  // namespace

int32_t ground_round(double v) {
  const double r = std::nearbyint(v);
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
  return int32_t(r);
}

int32_t ground_grid_cell(double x, double z) {
  const uint32_t col =
      ((uint32_t(ground_round(x)) + uint32_t(k_ground_grid_origin)) >> k_ground_cell_shift) &
      k_ground_cell_mask;
  const uint32_t row =
      ((uint32_t(ground_round(z)) + uint32_t(k_ground_grid_origin)) >> k_ground_cell_shift) &
      k_ground_cell_mask;
  return int32_t(col | row << k_ground_row_shift);
}

void ground_probe_mode(ground_probe_result* result, int mode, double x, double y, double z,
                       int32_t default_polygon, int32_t default_road_polygon) {
  uint32_t list_index;
  probe(result, mode, x, y, z, default_polygon, default_road_polygon, &list_index);
}

void ground_probe_car(ground_probe_result* result, double x, double y, double z,
                      int32_t default_polygon, int32_t default_road_polygon) {
  ground_probe_mode(result, k_ground_mode_planar, x, y, z, default_polygon, default_road_polygon);
}

void ground_probe_fine(ground_probe_result* result, double x, double y, double z,
                       int32_t default_polygon, int32_t default_road_polygon) {
  ground_probe_mode(result, k_ground_mode_curved, x, y, z, default_polygon, default_road_polygon);
}

// ---- adapters written by hand -----------------------------------------------------------

namespace {

// r3, r4 = the default polygons, f1-f3 = the point; the guest probe calls
// the search by guest address, charged here like that call.
void probe_abi(int mode) {
  uint32_t before[32];
  std::memcpy(before, kt_ctx.r, sizeof before);
  const double x = kt_ctx.f[1], y = kt_ctx.f[2], z = kt_ctx.f[3];
  const int32_t default_polygon = int32_t(kt_ctx.r[3]);
  const int32_t default_road = int32_t(kt_ctx.r[4]);
  ground_probe_result result;
  uint32_t list_index = 0;
  ground_probe_result* out = &result;
  uint32_t* index_out = &list_index;
  const bool charged = ground_search_charge_patches(true);
  kt_dcall(k_fn_ground_search, [=] {
    probe(out, mode, x, y, z, default_polygon, default_road, index_out);
  });
  ground_search_charge_patches(charged);
  for (int i = 0; i < 32; i++) {
    if (kt_ctx.r[i] == k_host_return && before[i] != k_host_return)
      kt_ctx.r[i] = k_ground_probe_search_return;
  }
  kt_ctx.r[3] = uint32_t(result.polygon);
  kt_ctx.r[4] = uint32_t(result.road_polygon);
  kt_ctx.r[5] = result.kind_mask;
  kt_ctx.f[2] = result.height;
  kt_ctx.f[0] = integer_in_fpr(ground_round(z));
  kt_ctx.r[10] = uint32_t(mode) << 20;
  if (result.found) {
    kt_ctx.r[0] = 1;
    kt_set_crf_cmp(0, int32_t(result.kind_mask), 2);
  } else {
    kt_ctx.r[2] = k_patch_r2_base;
    kt_ctx.r[6] = 0;
    kt_set_crf_cmp(0, int32_t(list_index), 0);
  }
  for (int i = 12; i <= 14; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

}  // namespace

void ground_probe_abi() { probe_abi(k_ground_mode_planar); }
void ground_probe_fine_abi() { probe_abi(k_ground_mode_curved); }

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_ground_cell KT_NATIVE(ground_grid_cell)
CARS_GROUND_ROUTINES(KT_ROUTINE_FORMS)
